// The inventory's drop, recycle and install dialogs, opened from the item
// ring of the inventory page, and what the screen does with their answers.
#include "inventory_screen/inventory_screen_fixture.h"

#include "notification_audio.h"
#include "widgets/common_widgets/filtered_line_edit.h"
#include "widgets/common_widgets/quantity_picker.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"
#include "widgets/moduls/inventory/item_dialog_frame.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

namespace tlk::test {
namespace {

using widgets::common_widgets::OverlayDialog;
namespace cw = widgets::common_widgets;
namespace ep = models::providers::error_provider;
namespace cp = models::providers::city_providers;

// Stock success answer: the empty errorDescription marks success, and Content is itself a string
// holding JSON, hence the quoted {}.
const std::string kOk = R"({"errorDescription":"","Content":"{}"})";

// Each test opens a dialog through open(), enters a quantity with type() where there is a picker,
// presses confirm() and compares callsSince() with the exact backend traffic expected. The fake
// backend records calls in order, so one comparison covers which calls were made, their arguments
// and their sequence.
class InventoryDialogs : public InventoryScreenFixture {
protected:
    void SetUp() override {
        InventoryScreenFixture::SetUp();
        // The prefix is why the expected sound calls below read "M99 audio/...".
        frontend::NotificationAudio::instance().setPrefix("audio/");
        // All three flags are on, so the ring can offer drop, recycle and equip. The defaults are
        // set before load() and showPage() so that they are in place for whatever those call.
        fake.setDefault("M30", R"({"isDroppable":true,"IsRecycleable":true,"isEquipable":true})");
        for (const char* name : {"M99", "M101"}) fake.setDefault(name, kOk);
        load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH", 7), inventoryItem("box", 1, "EQUIPMENT", 1)}));
        showPage();
    }

    static QString raised() {
        return frontend::globalStateContainer().read(ep::errorProvider).value().errorDescription;
    }

    // Opens the ring of `code` and chooses `entry`; answers the dialog it opened.
    OverlayDialog* open(const std::string& code, const QString& entry, const QString& dialogName) {
        OverlayDialog* ring = openRing(code);
        if (!ring) return nullptr;
        choose(ring, entry);
        // Deferred deletes normally wait for the event loop. Flushing them here removes a ring
        // already scheduled for deletion before the open dialogs are searched.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (OverlayDialog* d : openDialogs())
            if (d->objectName() == dialogName) return d;
        // Records a failure as well as returning null, so callers still need ASSERT_TRUE before
        // using the pointer.
        ADD_FAILURE() << "no " << dialogName.toStdString();
        return nullptr;
    }

    static cw::QuantityPicker* picker(OverlayDialog* d) { return d->findChild<cw::QuantityPicker*>("quantityPicker"); }
    // Clears the field, then sends real key presses, so the text passes through the field's own
    // input handling one character at a time instead of being set in one go.
    static void type(OverlayDialog* d, const QString& text) {
        auto* field = picker(d)->field();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    static void confirm(OverlayDialog* d) { d->findChild<QPushButton*>("confirmButton")->click(); }
    // The list is checked first because d may already be deleted; the pointer is dereferenced only
    // if it is still among the open dialogs.
    bool isOpen(OverlayDialog* d) { return openDialogs().contains(d) && !d->isClosing(); }

    void pin(const std::string& code) {
        tile(code)->findChild<QAbstractButton*>("infoButton")->click();
    }
    // Matches on the item code alone; the city is not compared.
    bool pinned(const QString& code) const {
        for (const auto& p : frontend::globalStateContainer().read(inv::infoInvItemsProvider).value())
            if (p.code == code) return true;
        return false;
    }

    // The names (and first arguments) of the calls since `from`, sounds and
    // loads included, options reads left out.
    std::vector<std::string> callsSince(std::size_t from) const {
        std::vector<std::string> out;
        const auto all = fake.calls();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].name == "M30" || all[i].name == "M101" || all[i].name == "M91") continue;
            std::string line = all[i].name;
            // An absent argument shows up as "null". A drop of 7 pikes from AL becomes "M29 AL
            // pike 7".
            for (const auto& a : all[i].args) line += " " + a.value_or("null");
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(InventoryDialogs, DropPickerKeepsTheDialogOpenUntilTheQuantityIsValid) {
    OverlayDialog* d = open("pike", "drop", "dropDialog");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->panel()->size(), QSize(400, 325));
    EXPECT_EQ(d->findChild<QLabel*>("title")->text(), "Drop quantity");
    EXPECT_EQ(picker(d)->field()->text(), "1");
    EXPECT_EQ(d->findChild<QLabel*>("quantityMaximum")->text(), "7");
    // Counted after the dialog is open, so calls made while opening it are not part of the
    // comparison.
    const std::size_t before = fake.calls().size();

    struct Case {
        const char* typed;
        const char* field;
        std::uint64_t quantity;
    };
    // With 7 in stock, 8 is over the limit and leaves the field empty, as do characters that are
    // not digits and a number too large for 64 bits. A typed 0 stays visible but still counts as
    // no valid quantity.
    for (const Case& c : {Case{"8", "", 0}, Case{"a-+.", "", 0}, Case{"7", "7", 7}, Case{"0", "0", 0},
                          Case{"99999999999999999999999", "", 0}}) {
        SCOPED_TRACE(c.typed);
        type(d, c.typed);
        EXPECT_EQ(picker(d)->field()->text(), c.field);
        EXPECT_EQ(picker(d)->quantity(), c.quantity);
        // Only the invalid quantities are confirmed; confirming 7 would carry out the drop and end
        // the dialog.
        if (c.quantity == 0) {
            confirm(d);
            EXPECT_TRUE(isOpen(d));
        }
    }
    // The slider's left end is 0 too.
    type(d, "5");
    // Starting from 5 makes this a real change: QSlider emits valueChanged only when the value
    // differs from the current one.
    picker(d)->slider()->setValue(0);
    EXPECT_EQ(picker(d)->field()->text(), "0");
    confirm(d);
    EXPECT_TRUE(isOpen(d));
    EXPECT_EQ(callsSince(before), std::vector<std::string>{});
}

TEST_F(InventoryDialogs, DropCallsTheBackendPlaysItsSoundUnpinsAUsedUpItemAndReloads) {
    struct Case {
        const char* quantity;
        std::optional<QString> city;
        bool unpinned;
        const char* reloaded;
    };
    // Dropping 7 of 7 uses the item up, so its pin goes; dropping 3 leaves 4 and the pin stays.
    // The drop itself names AL in both cases, but the reload follows cityProvider: CU when it is
    // set, AL when it is empty.
    for (const Case& c : {Case{"7", std::nullopt, true, "AL"}, Case{"3", QString("CU"), false, "CU"}}) {
        SCOPED_TRACE(c.quantity);
        frontend::globalStateContainer().read(cp::cityProvider).set(c.city);
        pin("pike");
        fake.push("M29", kOk);
        // Answers the reload after the drop with 7 pikes again, so the next case starts from the
        // same stock.
        fake.push("M28", inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH", 7)}));
        OverlayDialog* d = open("pike", "drop", "dropDialog");
        ASSERT_TRUE(d);
        const std::size_t before = fake.calls().size();
        type(d, c.quantity);
        confirm(d);
        EXPECT_EQ(callsSince(before),
                  (std::vector<std::string>{std::string("M29 AL pike ") + c.quantity, "M99 audio/drop_asset.mp3",
                                            std::string("M28 ") + c.reloaded}));
        EXPECT_EQ(pinned("pike"), !c.unpinned);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(openDialogs().isEmpty());
    }
}

TEST_F(InventoryDialogs, ARefusedDropRaisesItsTextAndReloadsNothing) {
    // A non-empty errorDescription makes this a refusal. The single expected call below also shows
    // that no sound is played.
    fake.push("M29", R"({"errorDescription":"the item is locked in a listing","Content":""})");
    OverlayDialog* d = open("pike", "drop", "dropDialog");
    ASSERT_TRUE(d);
    const std::size_t before = fake.calls().size();
    type(d, "3");
    confirm(d);
    EXPECT_EQ(callsSince(before), std::vector<std::string>{"M29 AL pike 3"});
    EXPECT_EQ(raised(), "the item is locked in a listing");
}

TEST_F(InventoryDialogs, RecycleAcceptsOnlyOkAndUnpinsAUsedUpItem) {
    OverlayDialog* d = open("pike", "recycle", "recycleDialog");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->panel()->size(), QSize(450, 425));
    EXPECT_EQ(d->findChild<QLabel*>("title")->text(), "Recycle quantity");
    EXPECT_EQ(d->findChild<QLabel*>("itemDescription")->text(), "A catch. Volume: 0.5 Tier: 1");
    d->close();

    struct Case {
        const char* answer;
        const char* quantity;
        bool accepted;
        bool unpinned;
    };
    // Recycle answers with bare text, not JSON, and the match is exact: lower-case "ok" counts as
    // a refusal and is itself raised as the error text. A refused 7 of 7 keeps its pin.
    for (const Case& c : {Case{"OK", "7", true, true}, Case{"OK", "3", true, false},
                          Case{"ok", "7", false, false}, Case{"not enough room for the resources", "7", false, false}}) {
        SCOPED_TRACE(std::string(c.answer) + " " + c.quantity);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Clears the text left by an earlier case, since an accepted one expects an empty error.
        frontend::globalStateContainer().read(ep::errorProvider).set({});
        // The case of 3 leaves its pin in place, so the next case clicks the button on an item
        // already pinned and relies on it staying pinned.
        pin("pike");
        fake.push("M40", c.answer);
        // A refused case makes no reload and leaves this answer queued; those cases come last, so
        // no later one picks it up.
        fake.push("M28", inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH", 7)}));
        d = open("pike", "recycle", "recycleDialog");
        ASSERT_TRUE(d);
        const std::size_t before = fake.calls().size();
        type(d, c.quantity);
        confirm(d);
        std::vector<std::string> expected{std::string("M40 AL pike ") + c.quantity};
        if (c.accepted) {
            expected.push_back("M99 audio/recycle.mp3");
            expected.push_back("M28 AL");
        }
        EXPECT_EQ(callsSince(before), expected);
        EXPECT_EQ(pinned("pike"), !c.unpinned);
        EXPECT_EQ(raised(), c.accepted ? QString() : QString(c.answer));
    }
}

TEST_F(InventoryDialogs, InstallCallsTheBackendAndThenNothing) {
    // Either answer leads to the same single M31 call, with no sound and no reload; only the
    // raised text differs.
    for (const char* answer : {"OK", "no expansion slot left in this city"}) {
        SCOPED_TRACE(answer);
        frontend::globalStateContainer().read(ep::errorProvider).set({});
        fake.push("M31", answer);
        OverlayDialog* d = open("box", "equip", "inventoryExtendDialog");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->panel()->size(), QSize(450, 325));
        EXPECT_EQ(d->findChild<QLabel*>("title")->text(), "Install inventory expansion?");
        // Installing takes no quantity, so the dialog has no picker.
        EXPECT_FALSE(d->findChild<cw::QuantityPicker*>());
        const std::size_t before = fake.calls().size();
        confirm(d);
        EXPECT_EQ(callsSince(before), std::vector<std::string>{"M31 AL box"});
        // Wrapping "OK" in std::string compares the characters; two const char pointers would
        // compare addresses.
        EXPECT_EQ(raised(), answer == std::string("OK") ? QString() : QString(answer));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(InventoryDialogs, CancelAndAClickBesideCallNothing) {
    OverlayDialog* d = open("pike", "drop", "dropDialog");
    ASSERT_TRUE(d);
    // Taken once for both dialogs, so the range also spans opening the second one. That works
    // because callsSince() skips the options reads.
    const std::size_t before = fake.calls().size();
    d->findChild<QPushButton*>("cancelButton")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    d = open("pike", "recycle", "recycleDialog");
    ASSERT_TRUE(d);
    // The click goes to the overlay itself near its corner, beside the panel, which dismisses the
    // dialog as Cancel does.
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_EQ(callsSince(before), std::vector<std::string>{});
}

TEST_F(InventoryDialogs, TheDropSliderFollowsTheShownContent) {
    OverlayDialog* d = open("pike", "drop", "dropDialog");
    ASSERT_TRUE(d);
    type(d, "6");
    // New content arrives while the dialog is open and cuts the stock from 7 to 4, below the 6
    // already typed.
    load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH", 4)}));
    EXPECT_EQ(d->findChild<QLabel*>("quantityMaximum")->text(), "4");
    EXPECT_EQ(picker(d)->slider()->value(), picker(d)->slider()->maximum()) << "clamped to its range";
    // Typing and Confirm still follow the dialog's item.
    EXPECT_EQ(picker(d)->quantity(), 6u);
}

}  // namespace
}  // namespace tlk::test
