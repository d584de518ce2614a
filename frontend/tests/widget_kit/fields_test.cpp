// Filtered text fields and the quantity picker built on them.
#include "widgets/common_widgets/filtered_line_edit.h"
#include "widgets/common_widgets/quantity_picker.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QSlider>
#include <QTest>

namespace tlk::widgets::common_widgets {
namespace {
namespace fields_test {

// Replaces the field's whole text as a paste would.
void paste(FilteredLineEdit& field, const QString& text) {
    // insert() replaces the selection, so the old text goes and the new text arrives as a single
    // edit. An empty string just deletes what was selected.
    field.selectAll();
    field.insert(text);
}

// The filter drops what the pattern doesn't match and joins the rest, without checking that a
// sensible number comes out: kDecimalRuns keeps "1.2.3" and ".." whole, and "1,000.5" becomes
// "1000.5" because the comma alone falls outside a match.
TEST(FilteredFields, KeepTheMatchesOfTheirPattern) {
    const struct {
        const char* pattern;
        QString typed;
        QString kept;
    } cases[] = {
        {kDigits, "a1-2.3", "123"},
        {kDigits, "1,000", "1000"},
        {kDigits, QString::fromUtf8("\u0663"), ""},    // Arabic-Indic three
        {kDigits, QString::fromUtf8("4\uFF15"), "4"},  // a full-width five
        {kDigits, "", ""},
        {kDecimalRuns, "a1.5b", "1.5"},
        {kDecimalRuns, "1.2.3", "1.2.3"},
        {kDecimalRuns, "1,000.5", "1000.5"},
        {kDecimalRuns, "..", ".."},
        {kDecimalRuns, QString::fromUtf8("\u0663.5"), ".5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        FilteredLineEdit field(c.pattern);
        field.setText("7");  // so that every case changes the text
        // Both signals are recorded because neither may leak the unfiltered text, such as "a1-2.3"
        // before it is cut to "123".
        QStringList reported;
        QStringList changed;
        QObject::connect(&field, &QLineEdit::textEdited, [&](const QString& t) { reported << t; });
        QObject::connect(&field, &QLineEdit::textChanged, [&](const QString& t) { changed << t; });
        paste(field, c.typed);
        EXPECT_EQ(field.text(), c.kept);
        // Only the kept text is ever announced.
        for (const QString& t : reported + changed) EXPECT_EQ(t, c.kept);
        // If no signal fired at all, the loop above would have nothing to compare and would pass.
        EXPECT_FALSE(reported.isEmpty());
    }
    // Text set by the program is filtered too.
    FilteredLineEdit field(kDigits);
    // QLineEdit's setText() emits textChanged but not textEdited, so a filter hooked to edits
    // alone would miss this text.
    field.setText("1 000");
    EXPECT_EQ(field.text(), "1000");
}

TEST(FilteredFields, CursorStaysAfterTheKeptTextBeforeIt) {
    const struct {
        const char* pattern;
        QString text;
        int cursor;
        QString kept;
        int keptCursor;
    } cases[] = {
        {kDigits, "12a34", 3, "1234", 2},
        {kDigits, "1,000", 2, "1000", 1},
        {kDigits, "x", 1, "", 0},
        {kDecimalRuns, "1,000.5", 7, "1000.5", 6},
        {kDecimalRuns, "1.25", 3, "1.25", 3},  // inside a match
    };
    for (const auto& c : cases) {
        // The new cursor is the count of kept characters that stood before the old one: in "12a34"
        // the three before position 3 are "12a", two of them are kept, so it lands on 2. A match
        // that the cursor splits counts only up to the cursor, as in "1.25" at 3.
        const FilteredText got = filterText(QRegularExpression(c.pattern), c.text, c.cursor);
        EXPECT_EQ(got.text, c.kept) << c.text.toStdString();
        EXPECT_EQ(got.cursor, c.keptCursor) << c.text.toStdString();
    }
    // Typing a letter in the middle of a number leaves the cursor where it was.
    FilteredLineEdit field(kDigits);
    paste(field, "1234");
    // Typing x here makes "12x34" with the cursor at 3; filtering has to bring it back to 2 rather
    // than to the end of the text.
    field.setCursorPosition(2);
    QTest::keyClicks(&field, "x");
    EXPECT_EQ(field.text(), "1234");
    EXPECT_EQ(field.cursorPosition(), 2);
    // A second key shows that 2 is the real insertion point: the 9 goes in after "12" and the
    // cursor moves past it.
    QTest::keyClicks(&field, "9");
    EXPECT_EQ(field.text(), "12934");
    EXPECT_EQ(field.cursorPosition(), 3);
}

// A quantity above the limit is refused, not clamped: 8 gives 0 and clears the field. A typed "0"
// has the same quantity but stays visible. The twenty nines exceed a 64-bit integer and have to be
// refused too, not wrapped to some other number.
TEST(QuantityPicker, TypingTableWithLimitSeven) {
    const struct {
        QString typed;
        std::uint64_t quantity;
        QString shown;
    } cases[] = {
        {"", 0, ""},
        {"5", 5, "5"},
        {"7", 7, "7"},
        {"8", 0, ""},
        {"99", 0, ""},
        {"0", 0, "0"},
        {"99999999999999999999", 0, ""},
        {"a5", 5, "5"},
        {QString::fromUtf8("\u0663"), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // A new picker starts at 1 and no case types a 1, so each case has to change the quantity.
        QuantityPicker picker(7, 7);
        EXPECT_EQ(picker.field()->text(), "1");
        EXPECT_EQ(picker.quantity(), 1u);
        std::vector<std::uint64_t> told;
        QObject::connect(&picker, &QuantityPicker::quantityChanged, [&](std::uint64_t q) { told.push_back(q); });
        paste(*picker.field(), c.typed);
        EXPECT_EQ(picker.quantity(), c.quantity);
        EXPECT_EQ(picker.field()->text(), c.shown);
        EXPECT_EQ(picker.slider()->value(), static_cast<int>(c.quantity));
        // One edit moves the slider and may clear the field as well, yet listeners are to hear a
        // single quantityChanged, carrying the final value.
        EXPECT_EQ(told, std::vector<std::uint64_t>{c.quantity});
        // An empty field shows the hint in its own font.
        EXPECT_EQ(picker.field()->font().family(), c.shown.isEmpty() ? "OpenSans" : "Baloo");
    }
}

TEST(QuantityPicker, SliderWritesTheFieldAndTakesTheFocus) {
    QWidget window;
    auto* picker = new QuantityPicker(7, 7, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    picker->field()->setFocus();
    // Focus arrives asynchronously. Without this wait, the later check that the field lost focus
    // could pass on a field that never had it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->field()->hasFocus(); }, 2000));
    picker->slider()->setValue(3);
    EXPECT_EQ(picker->quantity(), 3u);
    EXPECT_EQ(picker->field()->text(), "3");
    EXPECT_FALSE(picker->field()->hasFocus());

    // An owner's quantity beyond the slider shows at its end.
    picker->setQuantity(9);
    // The slider stops at 7 but must not write that back: the quantity stays 9. The field still
    // says "3", so setQuantity() leaves its text alone.
    EXPECT_EQ(picker->slider()->value(), 7);
    EXPECT_EQ(picker->quantity(), 9u);
    EXPECT_EQ(picker->field()->text(), "3");
    EXPECT_EQ(picker->findChild<QLabel*>("quantityMaximum")->text(), "7");
    EXPECT_EQ(picker->findChild<QLabel*>("quantityZero")->text(), "0");
}

// The first argument bounds what may be typed and the second is the slider's end. A typed 5 is
// over 3 and refused, while the slider may still reach 8.
TEST(QuantityPicker, LimitAndSliderMaximumAreSeparate) {
    QuantityPicker picker(3, 10);
    paste(*picker.field(), "5");
    EXPECT_EQ(picker.quantity(), 0u);
    EXPECT_EQ(picker.field()->text(), "");
    picker.slider()->setValue(8);
    EXPECT_EQ(picker.quantity(), 8u);
    EXPECT_EQ(picker.field()->text(), "8");
}

TEST(QuantityPicker, LargeHoldingsMapOntoAMillionPositions) {
    constexpr std::uint64_t trillion = 1'000'000'000'000;
    QuantityPicker picker(trillion, trillion);
    // Slider positions are ints, so a trillion units can't have one each. Over a million positions
    // each step is worth 1,000,000, and the last one has to give the whole holding.
    EXPECT_EQ(picker.slider()->maximum(), QuantityPicker::kMaxSliderPositions);
    picker.slider()->setValue(picker.slider()->maximum());
    EXPECT_EQ(picker.quantity(), trillion);
    EXPECT_EQ(picker.field()->text(), "1000000000000");
    picker.slider()->setValue(1);
    EXPECT_EQ(picker.quantity(), 1'000'000u);

    // Cut toward zero: position 1 of a million over 1,000,003 is 1.000003.
    QuantityPicker odd(1'000'003, 1'000'003);
    odd.slider()->setValue(1);
    EXPECT_EQ(odd.quantity(), 1u);

    // Position times holding overflows 64 bits here, and a double has only 53 bits of precision,
    // so these exact results rule out both shortcuts.
    QuantityPicker uneven(UINT64_MAX, UINT64_MAX);
    uneven.slider()->setValue(uneven.slider()->maximum());
    EXPECT_EQ(uneven.quantity(), UINT64_MAX);
    uneven.slider()->setValue(uneven.slider()->maximum() / 2);
    EXPECT_EQ(uneven.quantity(), UINT64_MAX / 2);

    // A holding of 0: the slider has one position and gives 0.
    QuantityPicker empty(0, 0);
    EXPECT_EQ(empty.slider()->maximum(), 0);
    paste(*empty.field(), "1");
    EXPECT_EQ(empty.quantity(), 0u);
}

}  // namespace fields_test
}  // namespace
}  // namespace tlk::widgets::common_widgets
