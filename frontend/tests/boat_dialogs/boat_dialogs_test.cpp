// The boat equipment and inventory transfer dialogs, opened through the
// registry as the boat menus open them, against scripted backend answers:
// the squares and their taps, equipping, removing and switching ammunition,
// the transfer's headings, tiles, hover, moves and quantity dialog, and the
// answers that cannot be read.
#include "boat_dialogs/boat_dialog_data.h"
#include "dialogs/dialog_fixture.h"

#include "global_state_container.h"
#include "helper/numbers.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/boat_equipment/boat_equipment.h"
#include "widgets/common_widgets/boat_inventory_transfer/inventory_transfer.h"
#include "widgets/common_widgets/filtered_line_edit.h"
#include "widgets/common_widgets/quantity_picker.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/game/boat_actions.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace tlk::test {
namespace {

using namespace boat_dialogs;
using namespace widgets::common_widgets;
namespace be = widgets::common_widgets::boat_equipment;
namespace bt = widgets::common_widgets::boat_inventory_transfer;
namespace ep = models::providers::error_provider;

// The tests and the dialogs use one container, which is how a test can read an error or a hovered
// stack that a dialog has set.
frontend::GlobalStateContainer& state() { return frontend::globalStateContainer(); }

class BoatDialogs : public DialogFixture {
protected:
    // An error left by an earlier test would pass for one raised in this one, so it is emptied
    // after the base class has set up.
    void SetUp() override {
        DialogFixture::SetUp();
        state().read(ep::errorProvider).set(ep::Error{});
    }

    // Lets queued taps run and deferred deletions happen.
    static void settle() {
        // Taps come first because they may schedule deletions. processEvents alone does not carry
        // out deleteLater outside a running event loop, so those events are sent explicitly.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString raised() { return state().read(ep::errorProvider).value().errorDescription; }

    // The names in the order of the calls. M91 and M57 are left out so that they cannot disturb
    // the sequences the tests compare.
    std::vector<std::string> callNames() {
        std::vector<std::string> out;
        for (const FakeCall& call : fake.calls())
            if (call.name != "M91" && call.name != "M57") out.push_back(call.name);
        return out;
    }
    // Gives the arguments of the first call with this name, not the latest, and an empty vector
    // when there was none. A test that repeats a call must reset the fake or read the arguments in
    // between.
    std::vector<std::string> argsOf(const std::string& name) {
        for (const FakeCall& call : fake.calls())
            if (call.name == name) {
                std::vector<std::string> out;
                for (const auto& a : call.args) out.push_back(a.value_or("<null>"));
                return out;
            }
        return {};
    }

    // The last dialog in the list counts as the topmost. The result is null when none is open, so
    // tests assert it before use where opening is in question.
    OverlayDialog* topDialog() {
        const auto dialogs = openDialogs();
        return dialogs.isEmpty() ? nullptr : dialogs.last();
    }

    // --- equipment ---

    OverlayDialog* openEquipment(const std::string& boatJson, const std::vector<std::string>& freeCannons = {},
                                 const std::vector<std::string>& freeHulls = {}) {
        // Answers are queued by method name, pushed here in the order the dialog reads them: the
        // boat first, then the free parts. M86 holds engines, M84 hull plates and M83 cannons.
        fake.push("M87", boatJson);
        fake.push("M85", freeParts({}));
        fake.push("M86", freeParts({}));
        fake.push("M84", freeParts(freeHulls));
        fake.push("M83", freeParts(freeCannons));
        // The dialog outlives this call, and so must what its closing writes.
        equipmentClosed = false;
        widgets::game::openRegisteredDialog("showBoatEquipDialog", window.get(), {"B7"},
                                            [this] { equipmentClosed = true; });
        settle();
        // The step also runs at once when the dialog cannot open, so a set flag here would mean
        // that nothing was opened.
        EXPECT_FALSE(equipmentClosed);
        return topDialog();
    }
    bool equipmentClosed = false;
    // Squares are named by kind and number, such as "weaponSlot3". Look one up again after each
    // change instead of keeping the pointer, because settle() carries out pending deletions.
    be::EquipmentSlot* slot(const QString& name) {
        return window->findChild<be::EquipmentSlot*>(name);
    }
    QString labelText(const QString& name) {
        // A missing label gives a text no test expects, so the comparison fails readably instead
        // of crashing on a null pointer.
        auto* label = window->findChild<QLabel*>(name);
        return label ? label->text() : QString("<none>");
    }
    void tap(QWidget* widget) {
        // An assertion in a helper leaves only the helper. The test goes on after a null widget,
        // marked as failed and without the click.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(10, 40));
        settle();
    }

    // --- transfer ---

    OverlayDialog* openTransfer(const std::vector<std::string>& boatItems, const std::vector<std::string>& cityItems,
                                const std::string& boatCapacity = capacity(12.5, 40),
                                const std::string& cityCapacity = capacity(40, 40)) {
        // Two answers under one name are handed out in order, so the boat's must be pushed before
        // the city's, both for the lists and for the capacities.
        fake.push("M28", inventory("B7", "Boat B7", boatItems));
        fake.push("M28", inventory("AL", "Alderon", cityItems));
        fake.push("M82", boatCapacity);
        fake.push("M82", cityCapacity);
        widgets::game::openRegisteredDialog("showInventoryTransferDialog", window.get(), {"B7", "AL"}, [] {});
        settle();
        return topDialog();
    }
    bt::TransferListItem* tile(const QString& side, const QString& code) {
        // The same code can lie on both sides, so the search starts in one panel and not in the
        // window.
        auto* panel = window->findChild<QWidget*>(side);
        return panel ? panel->findChild<bt::TransferListItem*>("transferItem_" + code) : nullptr;
    }
    void click(bt::TransferListItem* item) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(5, 5));
        settle();
    }
    void hover(bt::TransferListItem* item) {
        ASSERT_NE(item, nullptr);
        // The enter event is sent by hand, so hovering does not depend on where the real pointer
        // is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(item, &enter);
        settle();
    }
    // Scripts everything a move will read and so must be called before the tap or confirmation
    // that starts it.
    void answerMove(const std::string& answer, const std::vector<std::string>& boatAfter,
                    const std::vector<std::string>& cityAfter) {
        fake.push("M41", answer);
        // Capacities are read only after an accepted move. Queued after a refusal, they would be
        // left over for a later read.
        if (answer == "OK") {
            fake.push("M82", capacity(10, 40));
            fake.push("M82", capacity(12, 40));
        }
        fake.push("M28", inventory("B7", "Boat B7", boatAfter));
        fake.push("M28", inventory("AL", "Alderon", cityAfter));
    }
};

// --- The equipment dialog ---------------------------------------------------------

TEST_F(BoatDialogs, EquipmentReadsBoatThenEveryListWithTheBoatsCodeAndShowsEmptySlots) {
    // A boat with an engine but no other part and no radar, whose lists arrive as null and not as
    // empty arrays.
    OverlayDialog* dialog = openEquipment(boat("Sea Bass", {}, {}, {}, kEngine, false, false));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), "boatEquipDialog");
    EXPECT_EQ(dialog->options().size, QSize(900, 550));
    EXPECT_EQ(callNames(), (std::vector<std::string>{"M87", "M85", "M86", "M84", "M83"}));
    // Each of these reads must name the boat as its first argument; M91 is not bound to it.
    for (const FakeCall& call : fake.calls())
        if (call.name != "M91") {
            EXPECT_EQ(call.args.at(0), "B7") << call.name;
        }

    EXPECT_EQ(labelText("header"), "Equip boat: Sea Bass");
    EXPECT_EQ(labelText("attackPoints"), "Total attack points: 0");
    EXPECT_EQ(labelText("maxHealth"), "Max health: 21");
    EXPECT_EQ(labelText("maxInventory"), "Max inventory: 20");
    // This is the engine's speedModifier of 1.25, not the boat record's "speed" of 21.
    EXPECT_EQ(labelText("boatSpeed"), "Boat speed: 1.25");
    // All seven squares of each kind are there even though the boat lists no parts for them.
    for (int n = 1; n <= 7; ++n) {
        for (const QString kind : {"weapon", "hull", "expansion"}) {
            be::EquipmentSlot* square = slot(kind + "Slot" + QString::number(n));
            ASSERT_NE(square, nullptr);
            EXPECT_FALSE(square->spec().code);
            EXPECT_NE(square->findChild<QWidget*>("addSign"), nullptr) << kind.toStdString() << n;
            EXPECT_EQ(square->findChild<QPushButton*>("removeButton"), nullptr);
        }
        // An ammunition square depends on the cannon of the same number. Without one it offers
        // neither the add sign nor a tap.
        be::EquipmentSlot* ammo = slot("ammoSlot" + QString::number(n));
        ASSERT_NE(ammo, nullptr);
        EXPECT_EQ(ammo->findChild<QWidget*>("addSign"), nullptr);
        EXPECT_FALSE(ammo->spec().tap);
    }
}

TEST_F(BoatDialogs, CannonInSlotThreeShowsItsAmmunitionAndATapSwitchesIt) {
    struct Case {
        int loaded;
        const char* caption;
        const char* sent;
    };
    // Both directions of the switch: with 1 loaded the square shows "AP" and a tap asks for the
    // anti-infantry kind, with 2 it shows "AI" and asks for the armour-piercing one.
    for (const Case c : {Case{1, "AP", "anti-infantry-ammo"}, Case{2, "AI", "armor-piercing-ammo"}}) {
        SCOPED_TRACE(c.caption);
        // argsOf finds the first call of a name, so the first round's M71 has to be gone before
        // the second. The assets are served anew after the reset.
        fake.reset();
        fake.serveAssets();
        OverlayDialog* dialog = openEquipment(boat("Sea Bass", {cannon(3, c.loaded, 12)}));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText("attackPoints"), "Total attack points: 12");
        // The only cannon is first in the list yet belongs on square 3, which shows that the
        // slotId decides the square and not the position.
        for (int n = 1; n <= 7; ++n) EXPECT_EQ(slot("weaponSlot" + QString::number(n))->spec().code.has_value(), n == 3);
        be::EquipmentSlot* ammo = slot("ammoSlot3");
        EXPECT_EQ(ammo->getAmmoType(), c.caption);
        EXPECT_EQ(ammo->caption(), c.caption);
        EXPECT_EQ(ammo->spec().code, QString::number(c.loaded));
        // Attack points and accuracy, taken from the record's 12 and 0.75.
        EXPECT_EQ(slot("weaponSlot3")->caption(), "+12 / 0.75");
        EXPECT_NE(slot("weaponSlot3")->findChild<QPushButton*>("removeButton"), nullptr);

        fake.push("M71", "OK");
        // The boat answered after the switch carries the other ammunition, so the caption must
        // change from "AP" to "AI" or back.
        fake.push("M87", boat("Sea Bass", {cannon(3, c.loaded == 1 ? 2 : 1, 12)}));
        tap(ammo);
        EXPECT_EQ(argsOf("M71"), (std::vector<std::string>{"B7", "ammo", "3", c.sent}));
        EXPECT_EQ(slot("ammoSlot3")->getAmmoType(), c.loaded == 1 ? "AI" : "AP");
        // Closed before the next round, so that the lookup by name cannot find a square of the old
        // dialog.
        dialog->close();
        settle();
        EXPECT_TRUE(equipmentClosed);
    }
}

TEST_F(BoatDialogs, EmptyHullSquareWithoutFreePlatesTellsThePlayerAndOpensNoChooser) {
    ASSERT_NE(openEquipment(boat("Sea Bass", {})), nullptr);
    // Counted before the tap, so the check is that exactly one dialog was added on top of the
    // equipment dialog.
    const auto before = openDialogs().size();
    tap(slot("hullSlot2"));
    ASSERT_EQ(openDialogs().size(), before + 1);
    OverlayDialog* info = topDialog();
    EXPECT_NE(info->objectName(), "slotItemsDialog");
    QStringList texts;
    // The texts are gathered from all labels of the notice, so the test does not depend on their
    // names or order.
    for (QLabel* label : info->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("No available items")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Try transferring hull plates to your ship inventory!")) << texts.join('|').toStdString();
}

TEST_F(BoatDialogs, ChoosingACannonForAFilledSlotEquipsThatSlotAndReadsBoatAndCannonsOnce) {
    ASSERT_NE(openEquipment(boat("Sea Bass", {cannon(3, 1)}), {equipItem("cannon-lvl-3", "Cannon Mk 3")}), nullptr);
    tap(slot("weaponSlot3"));
    OverlayDialog* chooser = topDialog();
    ASSERT_EQ(chooser->objectName(), "slotItemsDialog");
    EXPECT_EQ(chooser->options().size, QSize(450, 350));
    auto* grid = chooser->findChild<TileGrid*>("grid");
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->tiles().size(), 1u);

    // Opening has already made calls, so the names from this index on are the ones the choice
    // caused.
    const auto callsBefore = callNames().size();
    fake.push("M71", "OK");
    // The new cannon has 20 attack points where the old had 12, so the total shows that the
    // re-read boat is on display.
    fake.push("M87", boat("Sea Bass", {cannon(3, 1, 20, "cannon-lvl-3")}));
    fake.push("M83", freeParts({}));
    tap(grid->tiles().front());
    EXPECT_EQ(argsOf("M71"), (std::vector<std::string>{"B7", "weapon", "3", "cannon-lvl-3"}));
    const auto names = callNames();
    // After equipping, the boat is read first and then the cannons alone; the other three lists
    // are not fetched again.
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(callsBefore), names.end()),
              (std::vector<std::string>{"M71", "M87", "M83"}));
    // The chooser may already be deleted here. Its pointer is only compared, never followed.
    EXPECT_FALSE(openDialogs().contains(chooser));
    EXPECT_EQ(labelText("attackPoints"), "Total attack points: 20");
}

TEST_F(BoatDialogs, RefusedEquipRaisesTheAnswerAndReadsNothing) {
    ASSERT_NE(openEquipment(boat("Sea Bass", {}), {equipItem("cannon-lvl-3", "Cannon Mk 3")}), nullptr);
    tap(slot("weaponSlot1"));
    auto* grid = topDialog()->findChild<TileGrid*>("grid");
    ASSERT_NE(grid, nullptr);
    const auto callsBefore = callNames().size();
    // An answer other than "OK" is raised word for word as the error.
    fake.push("M71", "there is no equipment:cannon-lvl-3");
    tap(grid->tiles().front());
    EXPECT_EQ(raised(), "there is no equipment:cannon-lvl-3");
    // One call more, the refused M71 itself: neither the boat nor the cannon list is read after a
    // refusal.
    EXPECT_EQ(callNames().size(), callsBefore + 1);
}

TEST_F(BoatDialogs, EngineCannotBeTakenOutAndRadarsIgnoreTaps) {
    ASSERT_NE(openEquipment(boat("Sea Bass", {}, {}, {}, kEngine, true, false)), nullptr);
    be::EquipmentSlot* engine = slot("engineSlot1");
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->findChild<QPushButton*>("removeButton"), nullptr);
    // Taken from the level in the engine's base record.
    EXPECT_EQ(engine->caption(), "Lvl 2");

    be::EquipmentSlot* fish = window->findChild<be::EquipmentSlot*>("fishRadarSlot");
    be::EquipmentSlot* ship = window->findChild<be::EquipmentSlot*>("shipRadarSlot");
    ASSERT_TRUE(fish && ship);
    // A fitted radar shows as a square with a code, a lacking one as a square without. The second
    // has no add sign either, because radars are not chosen in this dialog.
    EXPECT_EQ(fish->spec().code, "fish-radar");
    EXPECT_FALSE(ship->spec().code);
    EXPECT_EQ(ship->findChild<QWidget*>("addSign"), nullptr);
    // Both counts are taken before the taps, since a tap on either radar must neither open a
    // dialog nor call the backend.
    const auto dialogs = openDialogs().size();
    const auto calls = callNames().size();
    tap(fish);
    tap(ship);
    EXPECT_EQ(openDialogs().size(), dialogs);
    EXPECT_EQ(callNames().size(), calls);
}

TEST_F(BoatDialogs, RemovingAPart) {
    ASSERT_NE(openEquipment(boat("Sea Bass", {}, {hullPlate(2)})), nullptr);
    auto* remove = slot("hullSlot2")->findChild<QPushButton*>("removeButton");
    ASSERT_NE(remove, nullptr);

    // Refused: the part stays and the answer is shown.
    fake.push("M72", "ship not anchored in the city");
    remove->click();
    settle();
    EXPECT_EQ(raised(), "ship not anchored in the city");
    // Read before the second removal. It holds the kind, the slot number as text and the code of
    // the part to take out.
    EXPECT_EQ(argsOf("M72"), (std::vector<std::string>{"B7", "hull", "2", "hull-plate-lvl-2"}));
    EXPECT_TRUE(slot("hullSlot2")->spec().code);

    // Taken out: the list, then the boat; a boat read that fails keeps the
    // part taken off the shown boat.
    fake.push("M72", "OK");
    fake.push("M84", freeParts({equipItem("hull-plate-lvl-2", "Hull plate")}));
    // With this read failing, the emptied square can only come from the dialog's own change to the
    // boat it shows.
    fake.push("M87", "no such vehicle:B7");
    const auto before = callNames().size();
    // The button is looked up again because the one found at the start may have gone with a
    // rebuilt square.
    slot("hullSlot2")->findChild<QPushButton*>("removeButton")->click();
    settle();
    const auto names = callNames();
    // The list is read before the boat here, the reverse of the order after equipping.
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(before), names.end()),
              (std::vector<std::string>{"M72", "M84", "M87"}));
    EXPECT_FALSE(slot("hullSlot2")->spec().code);
    EXPECT_EQ(raised(), "no such vehicle:B7");
}

TEST_F(BoatDialogs, BoatWithoutEngineShowsTheEmptyEngineSquareThatOpensTheEngineChooser) {
    // Scripted by hand because openEquipment offers no engines and no unreadable list.
    fake.push("M87", boat("Sea Bass", {}, {}, {}, "null"));
    fake.push("M85", freeParts({}));
    fake.push("M86", freeParts({equipItem("vehicle-engine-lvl-2", "Engine Mk 2")}));
    fake.push("M84", freeParts({}));
    fake.push("M83", "not json");  // a list that cannot be read offers nothing
    frontend::LaterScreens::instance().openDialog("showBoatEquipDialog", window.get(), {"B7"});
    settle();
    be::EquipmentSlot* engine = slot("engineSlot1");
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->spec().code);
    EXPECT_NE(engine->findChild<QWidget*>("addSign"), nullptr);
    // Without an engine there is no modifier to show, so the heading stays with its trailing
    // blank.
    EXPECT_EQ(labelText("boatSpeed"), "Boat speed: ");
    tap(engine);
    EXPECT_EQ(topDialog()->objectName(), "slotItemsDialog");
    // Closed first, so that topDialog() below means whatever the second tap opened.
    topDialog()->close();
    settle();
    // The unreadable cannon list counts as empty, so the tap gives the notice and not the chooser.
    tap(slot("weaponSlot1"));
    EXPECT_NE(topDialog()->objectName(), "slotItemsDialog");
}

TEST_F(BoatDialogs, UnknownBoatIsRaisedAndNoDialogOpensButTheCallersStepRuns) {
    // One answer is enough, because a boat that cannot be read ends the opening before any parts
    // list is asked for.
    fake.push("M87", "no such vehicle:B7");
    bool closed = false;
    widgets::game::openRegisteredDialog("showBoatEquipDialog", window.get(), {"B7"}, [&closed] { closed = true; });
    // Checked without settle(): the step has run by the time the call returns, which is also why
    // it may write to a local variable.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_EQ(raised(), "no such vehicle:B7");
    EXPECT_EQ(callNames(), (std::vector<std::string>{"M87"}));
}

TEST_F(BoatDialogs, LabelsFromTheChainArePlainText) {
    ASSERT_NE(openEquipment(boat("<b>Fish</b>", {})), nullptr);
    auto* header = window->findChild<QLabel*>("header");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), "Equip boat: <b>Fish</b>");
    // text() returns the tags in either format, so this is the check that shows they are not
    // rendered as markup.
    EXPECT_EQ(header->textFormat(), Qt::PlainText);
}

// --- The transfer dialog ------------------------------------------------------------

TEST_F(BoatDialogs, TransferReadsBothSidesAndShowsTheirCapacity) {
    OverlayDialog* dialog = openTransfer({stack("pike", "Pike", 1), stack("zander", "Zander", 2)}, {});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->options().size, QSize(800, 550));
    // Both inventories are read before both capacities, and the arguments below show the boat
    // ahead of the city in each pair.
    EXPECT_EQ(callNames(), (std::vector<std::string>{"M28", "M28", "M82", "M82"}));
    std::vector<std::string> firstArgs;
    for (const FakeCall& call : fake.calls())
        if (call.name != "M91") firstArgs.push_back(call.args.at(0).value_or(""));
    EXPECT_EQ(firstArgs, (std::vector<std::string>{"B7", "AL", "B7", "AL"}));

    auto* boatSide = window->findChild<QWidget*>("boatSide");
    auto* citySide = window->findChild<QWidget*>("citySide");
    ASSERT_TRUE(boatSide && citySide);
    EXPECT_EQ(boatSide->findChild<QLabel*>("heading")->text(), "Boat B7 inventory ");
    // The current value has two decimals and the maximum none when it is whole, so 12.5 of 40
    // reads "(12.50/40)".
    EXPECT_EQ(boatSide->findChild<QLabel*>("capacity")->text(), "(12.50/40)");
    EXPECT_TRUE(boatSide->findChild<QLabel*>("capacity")->styleSheet().isEmpty());
    EXPECT_EQ(citySide->findChild<QLabel*>("capacity")->text(), "(40.00/40)");
    // The city is at 40 of 40 and its figure is coloured; the boat at 12.5 of 40 has no style of
    // its own.
    EXPECT_TRUE(citySide->findChild<QLabel*>("capacity")->styleSheet().contains("#C62828"));
    // isVisibleTo asks whether the label would show along with the dialog, so the result does not
    // depend on the window being on screen.
    EXPECT_TRUE(citySide->findChild<QLabel*>("noItems")->isVisibleTo(dialog));
    EXPECT_EQ(citySide->findChild<QLabel*>("noItems")->text(), "No items in inventory");

    // A single piece is shown by its name alone; the count appears from two pieces on.
    EXPECT_EQ(tile("boatSide", "pike")->getTitle(), "Pike");
    EXPECT_EQ(tile("boatSide", "zander")->getTitle(), "Zander (2)");
    EXPECT_EQ(window->findChild<QLabel*>("help")->text(),
              "Hover over items to display more information. Click items to transfer them to the other inventory.");
}

TEST_F(BoatDialogs, NumbersInTheirShownForms) {
    // 12.125 is exact in binary, so this pins the rounding of a true half: it goes up to 12.13,
    // where rounding to even would give 12.12.
    EXPECT_EQ(bt::capacityText({12.125, 40.0}), "(12.13/40)");
    EXPECT_EQ(helper::twoDecimalsText(12.125), "12.13");
    // Rounds to zero and must not keep its minus sign.
    EXPECT_EQ(helper::twoDecimalsText(-0.004), "0.00");
    EXPECT_EQ(helper::twoDecimalsText(0.5), "0.50");
    // Whole numbers keep one decimal here, while other values show as many digits as they need.
    EXPECT_EQ(helper::defaultDecimalText(1), "1.0");
    EXPECT_EQ(helper::defaultDecimalText(1.25), "1.25");
    EXPECT_EQ(helper::defaultDecimalText(2), "2.0");
    EXPECT_EQ(helper::defaultDecimalText(0.1), "0.1");
}

TEST_F(BoatDialogs, HoveringDescribesTheStackAndLeavingClearsIt) {
    ASSERT_NE(openTransfer({}, {stack("zander", "<b>Zander</b>", 7, 3, 2)}), nullptr);
    hover(tile("citySide", "zander"));
    EXPECT_EQ(state().read(bt::transferItemProvider).value(), "zander");
    // The hovered stack is held as an item code together with its location's code, since the same
    // item may lie on both sides.
    EXPECT_EQ(state().read(bt::transferInventoryProvider).value(), "AL");
    EXPECT_EQ(labelText("hoverLabel"), "<b>Zander</b>");
    EXPECT_EQ(window->findChild<QLabel*>("hoverLabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(labelText("hoverQuantity"), "Quantity: 7");
    EXPECT_EQ(labelText("hoverTier"), "Tier: 3");
    // The volume placeholder became "Volume: 2.0" and the tier placeholder nothing, which leaves
    // the blank at the end. The tier has its own line.
    EXPECT_EQ(labelText("hoverDescription"), "Caught fresh. Volume: 2.0 ");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tile("citySide", "zander"), &leave);
    settle();
    EXPECT_FALSE(state().read(bt::transferItemProvider).value());
    EXPECT_EQ(window->findChild<QLabel*>("hoverLabel"), nullptr);
    // The help text returns in the place of the description once nothing is hovered.
    EXPECT_NE(window->findChild<QLabel*>("help"), nullptr);
}

TEST_F(BoatDialogs, SmallStackMovesOnePieceThenReadsCapacitiesAndBothLists) {
    ASSERT_NE(openTransfer({stack("pike", "Pike", 5)}, {}), nullptr);
    // The answers describe the state after one piece has moved: four left on the boat and one in
    // the city.
    answerMove("OK", {stack("pike", "Pike", 4)}, {stack("pike", "Pike", 1)});
    const auto before = callNames().size();
    click(tile("boatSide", "pike"));
    // A stack of five still moves one piece at a tap, without asking; six pieces bring up the
    // quantity dialog, as a later test shows.
    EXPECT_EQ(argsOf("M41"), (std::vector<std::string>{"B7", "AL", "pike", "1"}));
    const auto names = callNames();
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(before), names.end()),
              (std::vector<std::string>{"M41", "M82", "M82", "M28", "M28"}));
    EXPECT_EQ(tile("boatSide", "pike")->getTitle(), "Pike (4)");
    EXPECT_EQ(tile("citySide", "pike")->getTitle(), "Pike");
    // From the first of the two capacities that answerMove queues, the boat's 10 of 40.
    EXPECT_EQ(window->findChild<QWidget*>("boatSide")->findChild<QLabel*>("capacity")->text(), "(10.00/40)");
}

TEST_F(BoatDialogs, MovingTheLastPieceClearsTheHoveredStackAndTheStackGoes) {
    // The item lies on both sides, so the move has to add to an existing stack and not create one.
    ASSERT_NE(openTransfer({stack("pike", "Pike", 1)}, {stack("pike", "Pike", 2)}), nullptr);
    hover(tile("boatSide", "pike"));
    // The re-read fails: the lists keep what the move made of them.
    fake.push("M41", "OK");
    // Queued by hand, not through answerMove, because the list read has to fail after the
    // capacities have been read.
    fake.push("M82", capacity(10, 40));
    fake.push("M82", capacity(12, 40));
    fake.push("M28", "database is locked");
    click(tile("boatSide", "pike"));
    EXPECT_FALSE(state().read(bt::transferItemProvider).value());
    EXPECT_EQ(tile("boatSide", "pike"), nullptr);
    // The two pieces already there and the one moved, added up by the dialog itself as no new list
    // arrived.
    EXPECT_EQ(tile("citySide", "pike")->getTitle(), "Pike (3)");
    EXPECT_EQ(raised(), "database is locked");
}

TEST_F(BoatDialogs, LargeStackAsksForTheQuantityFirst) {
    ASSERT_NE(openTransfer({stack("pike", "Pike", 6)}, {}), nullptr);
    hover(tile("boatSide", "pike"));
    // One pair of lists is queued for the tap and answerMove queues another for the move. They are
    // handed out in order, so this pair must come first and still show all six pieces.
    fake.push("M28", inventory("B7", "Boat B7", {stack("pike", "Pike", 6)}));
    fake.push("M28", inventory("AL", "Alderon", {}));
    click(tile("boatSide", "pike"));
    OverlayDialog* quantity = topDialog();
    ASSERT_EQ(quantity->objectName(), "transferQuantityDialog");
    EXPECT_EQ(quantity->options().size, QSize(400, 325));
    // Nothing may be sent before the quantity is confirmed.
    EXPECT_TRUE(argsOf("M41").empty());
    auto* picker = quantity->findChild<QuantityPicker*>("quantityPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->field()->text(), "1");

    // The whole stack: the hovered stack is cleared and the stack goes.
    picker->field()->selectAll();
    QTest::keyClicks(picker->field(), "6");
    answerMove("OK", {}, {stack("pike", "Pike", 6)});
    quantity->findChild<QPushButton*>("confirmButton")->click();
    settle();
    EXPECT_EQ(argsOf("M41"), (std::vector<std::string>{"B7", "AL", "pike", "6"}));
    // With the whole stack gone the hover must be cleared too, or it would point at an item that
    // is no longer listed.
    EXPECT_FALSE(state().read(bt::transferItemProvider).value());
    EXPECT_EQ(tile("boatSide", "pike"), nullptr);
    EXPECT_EQ(tile("citySide", "pike")->getTitle(), "Pike (6)");
}

TEST_F(BoatDialogs, QuantityDialogThatGivesNothingSendsNothing) {
    ASSERT_NE(openTransfer({}, {stack("pike", "Pike", 9)}), nullptr);
    enum class Way { Cancel, Beside, ZeroTyped, SliderAtZero };
    for (const Way way : {Way::Cancel, Way::Beside, Way::ZeroTyped, Way::SliderAtZero}) {
        SCOPED_TRACE(static_cast<int>(way));
        // A default answers the list reads of all four rounds without counting them. It goes to
        // both sides alike, so only the city's tile is used here.
        fake.setDefault("M28", inventory("AL", "Alderon", {stack("pike", "Pike", 9)}));
        click(tile("citySide", "pike"));
        OverlayDialog* quantity = topDialog();
        ASSERT_EQ(quantity->objectName(), "transferQuantityDialog");
        auto* picker = quantity->findChild<QuantityPicker*>("quantityPicker");
        switch (way) {
            case Way::Cancel:
                quantity->findChild<QPushButton*>("cancelButton")->click();
                break;
            case Way::Beside:
                // The point is near the corner of the overlay, beside its panel, and a click there
                // dismisses the dialog.
                QTest::mouseClick(quantity, Qt::LeftButton, {}, QPoint(3, 3));
                break;
            case Way::ZeroTyped:
                picker->field()->selectAll();
                QTest::keyClicks(picker->field(), "0");
                // The field accepts a zero and passes it on to the provider, so it is the
                // confirmation that must refuse to send it.
                EXPECT_EQ(picker->field()->text(), "0");
                EXPECT_EQ(state().read(bt::selectedTransferQtyProvider).value(), 0u);
                quantity->findChild<QPushButton*>("confirmButton")->click();
                break;
            case Way::SliderAtZero:
                // The same zero reached through the slider, without any typing.
                picker->slider()->setValue(0);
                quantity->findChild<QPushButton*>("confirmButton")->click();
                break;
        }
        settle();
        // As with the chooser, the pointer is only compared, since the dialog may be deleted by
        // now.
        EXPECT_FALSE(openDialogs().contains(quantity));
        EXPECT_TRUE(argsOf("M41").empty());
    }
}

TEST_F(BoatDialogs, RefusedMoveShowsTheNoSpaceTextAndReadsTheListsAgain) {
    ASSERT_NE(openTransfer({stack("pike", "Pike", 2)}, {}), nullptr);
    // The player sees a fixed sentence about space instead of this answer, unlike a refused equip,
    // whose answer is shown as it is.
    answerMove("not enought quantity on old location to move to new location, code:pike", {stack("pike", "Pike", 2)},
               {});
    const auto before = callNames().size();
    click(tile("boatSide", "pike"));
    EXPECT_EQ(raised(), "There is not enough free inventory space to move the desired item(s).");
    const auto names = callNames();
    // The lists are read again after a refusal but the capacities are not, which matches what
    // answerMove scripts for it.
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(before), names.end()),
              (std::vector<std::string>{"M41", "M28", "M28"}));
    EXPECT_EQ(tile("boatSide", "pike")->getTitle(), "Pike (2)");
}

TEST_F(BoatDialogs, UnreadableInventoryAtOpeningIsRaisedAndNoDialogOpens) {
    // The first side is readable and the second is not, which shows that one failure is enough to
    // keep the dialog from opening.
    fake.push("M28", inventory("B7", "Boat B7", {}));
    fake.push("M28", "no such location:QQ");
    bool closed = false;
    widgets::game::openRegisteredDialog("showInventoryTransferDialog", window.get(), {"B7", "QQ"},
                                        [&closed] { closed = true; });
    // The caller's step still runs, and before the call returns, as it does for an unknown boat.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_EQ(raised(), "no such location:QQ");
}

}  // namespace
}  // namespace tlk::test
