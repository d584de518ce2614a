// The asking-price and offering-price dialogs: titles, digit-only fields,
// the three ways of closing, and the unit line under the price in both
// unit preferences.
#include "dialogs/dialog_fixture.h"

#include "global_state_container.h"
#include "models/providers/preferences.h"
#include "widgets/moduls/market/price_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace tlk::test {
namespace {
namespace price_dialog_test {

using namespace widgets::common_widgets;
using namespace widgets::moduls::market;
using models::backend::inventory_content_data::Item;

// The quantity of 7 and the label "Pike" are read back by the title test, as "Available quantity:
// 7" and as the name label, so a change here has to be made there too.
Item pike() {
    Item item;
    item.code = "pike";
    item.label = "Pike";
    item.image = "assets/fishes/05-zander.png";
    item.quantity = 7;
    return item;
}

// One row describes a way of opening a dialog and what it should then show. The parent window is
// passed in at the call, because the table outlives the window of a single test.
struct Opener {
    const char* title;
    std::function<OverlayDialog*(QWidget*)> open;
    bool showsAvailable;
    const char* priceHint;
};

// The table is a function-local static, built on the first call and kept afterwards, so the
// returned reference stays valid. The lambdas capture nothing and make a fresh pike() at each
// opening.
const std::vector<Opener>& openers() {
    static const std::vector<Opener> table{
        {"Create listing", [](QWidget* w) { return showBidDialog(w, pike(), "Create listing"); }, true,
         "Enter asking price (min 2200)"},
        {"Create listing", [](QWidget* w) { return showBidDialog(w, pike(), "Create listing"); }, true,
         "Enter asking price (min 2200)"},
        {"Make a bid", [](QWidget* w) { return showCreateOfferDialog(w, "assets/fishes/05-zander.png", "Pike"); },
         false, "Enter offering price (min 2200)"},
    };
    return table;
}

// The name goes into the failure message, since a bare null pointer would not tell which child was
// looked for. The type is part of the search: a label with the name of a field is not found as a
// QLineEdit.
template <typename T>
T* child(OverlayDialog* dialog, const char* name) {
    T* found = dialog->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
}

using PriceDialogs = DialogFixture;

TEST_F(PriceDialogs, ShowTheirTitlesLabelsAndStartingFields) {
    for (const Opener& o : openers()) {
        SCOPED_TRACE(o.title);
        OverlayDialog* dialog = o.open(window.get());
        EXPECT_EQ(dialog->panelGeometry(window->size()).size(), kPriceDialogSize);
        EXPECT_EQ(child<QLabel>(dialog, "title")->text(), o.title);
        EXPECT_EQ(child<QLabel>(dialog, "name")->text(), "Pike");
        // This search does not go through child(), because a missing label is the right result for
        // the offering dialog and child() would record it as a failure.
        QLabel* available = dialog->findChild<QLabel*>("availableQuantity");
        EXPECT_EQ(available != nullptr, o.showsAvailable);
        if (available) {
            EXPECT_EQ(available->text(), "Available quantity: 7");
        }
        auto* price = child<QLineEdit>(dialog, "priceField");
        EXPECT_EQ(price->placeholderText(), o.priceHint);
        EXPECT_EQ(price->text(), "");
        // The test sets no focus itself, so this shows that a user can type the price as soon as
        // the dialog opens.
        EXPECT_EQ(window->focusWidget(), price);
        EXPECT_EQ(child<QLineEdit>(dialog, "quantityField")->text(), "1");
        EXPECT_EQ(child<QLineEdit>(dialog, "quantityField")->placeholderText(), "Enter quantity");
        EXPECT_EQ(child<QLabel>(dialog, "priceUnit")->text(), "Sat");
        EXPECT_EQ(child<QLabel>(dialog, "priceUnitLine")->text(), "");
        // Closed before the next row opens its own dialog on the same window.
        dialog->close();
    }
    OverlayDialog* bid = showBidDialog(window.get(), pike(), "Create listing");
    EXPECT_EQ(child<QLabel>(bid, "priceHeader")->text(), "You want this much");
    EXPECT_EQ(child<QLabel>(bid, "quantityHeader")->text(), "to sell this many items");
    OverlayDialog* offer = showCreateOfferDialog(window.get(), "assets/fishes/05-zander.png", "Pike");
    EXPECT_EQ(child<QLabel>(offer, "priceHeader")->text(), "You want to pay this much");
    EXPECT_EQ(child<QLabel>(offer, "quantityHeader")->text(), "to buy this many items");
}

TEST_F(PriceDialogs, FieldsKeepDigitsOnlyWhetherTypedOrPasted) {
    OverlayDialog* dialog = showBidDialog(window.get(), pike(), "Create listing");
    for (const char* name : {"priceField", "quantityField"}) {
        SCOPED_TRACE(name);
        auto* field = child<QLineEdit>(dialog, name);
        // The quantity starts as "1", and typing into it uncleared would mix that digit into the
        // result.
        field->clear();
        field->setFocus();
        // The letter, the minus and the point are dropped one by one while 1 and 5 stay, which
        // gives "15" and not 1.5 or a refused input.
        QTest::keyClicks(field, "a-1.5");
        EXPECT_EQ(field->text(), "15");
        field->clear();
        // A paste arrives as one string, not key by key. Filtering has to keep its digits;
        // refusing the string as a whole would leave the field empty.
        QApplication::clipboard()->setText("a-1.5");
        field->paste();
        EXPECT_EQ(field->text(), "15");
    }
}

TEST_F(PriceDialogs, ConfirmCancelAndAClickBesideGiveTheirResults) {
    OverlayDialog* dialog = showCreateOfferDialog(window.get(), "assets/fishes/05-zander.png", "Pike");
    // The spy has to exist before the click, as it records only signals sent after it was
    // connected.
    QSignalSpy confirmed(dialog, &OverlayDialog::closed);
    child<QLineEdit>(dialog, "priceField")->setText("2500");
    child<QLineEdit>(dialog, "quantityField")->setText("3");
    child<QPushButton>(dialog, "confirmButton")->click();
    ASSERT_EQ(confirmed.size(), 1);
    // The result lists the quantity before the price, the reverse of the order in which the fields
    // were filled: 3, then 2500. The order flows take the list in this shape.
    EXPECT_EQ(confirmed.front().front().toStringList(), QStringList({"success", "3", "2500"}));

    dialog = showBidDialog(window.get(), pike(), "Create listing");
    QSignalSpy cancelled(dialog, &OverlayDialog::closed);
    child<QPushButton>(dialog, "cancelButton")->click();
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_EQ(cancelled.front().front().toStringList(), QStringList({"cancel"}));

    dialog = showBidDialog(window.get(), pike(), "Create listing");
    QSignalSpy beside(dialog, &OverlayDialog::closed);
    // The click goes to the dialog widget itself, near its top left corner and outside the panel.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(beside.size(), 1);
    // An invalid variant tells a click beside the panel from the Cancel button, which gives a list
    // holding "cancel".
    EXPECT_FALSE(beside.front().front().isValid());
}

TEST_F(PriceDialogs, UnitLineShowsSatoshisAndCoinsInEitherPreference) {
    auto& prefs = frontend::globalStateContainer().read(models::providers::preferences::sharedPrefsProvider);
    // The preference lives in the global container and would carry over into later tests, so the
    // old value is put back at the end.
    const bool before = prefs.showSatoshi();
    // Both passes expect the same texts: the line names both units, whichever one is preferred.
    for (bool showSatoshi : {true, false}) {
        SCOPED_TRACE(showSatoshi);
        prefs.setShowSatoshi(showSatoshi);
        OverlayDialog* dialog = showBidDialog(window.get(), pike(), "Create listing");
        auto* price = child<QLineEdit>(dialog, "priceField");
        auto* line = child<QLabel>(dialog, "priceUnitLine");
        QTest::keyClicks(price, "1234");
        EXPECT_EQ(line->text(), "= 1,234 Sat (0.00001234 B)");
        // Beside the satoshis the coins are exact, past 4 decimals too.
        price->setText("150000001");
        // One coin is 100,000,000 satoshis, so 150,000,001 of them are 1.50000001 coins, with all
        // eight decimals kept.
        EXPECT_EQ(line->text(), "= 150,000,001 Sat (1.50000001 BCH)");
        price->clear();
        EXPECT_EQ(line->text(), "");
        dialog->close();
    }
    prefs.setShowSatoshi(before);
    // Too many digits for an amount: no line rather than a wrong one.
    EXPECT_EQ(priceUnitLine(QString(25, '9')), "");
}

}  // namespace price_dialog_test
}  // namespace
}  // namespace tlk::test
