// The boat menus: the buttons the options give, every boat action from the
// sea map's boat and from the control centre's boat card, their failures,
// and the card's faces. The registered dialogs are recording fakes that open
// a plain overlay; the clock is the test's.
#include "global_state_container.h"
#include "later_screens.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/view_providers.h"
#include "platform/tilekit/image_store.h"
#include "support/map_menu_fixture.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"
#include "widgets/common_widgets/radial_menu/vehicle_radial_menu.h"
#include "widgets/common_widgets/wait_dialog.h"
#include "widgets/game/boat_actions.h"
#include "widgets/game/control_center/boat_item.h"
#include "widgets/game/decoration_tap.h"
#include "widgets/game/sea_map.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>

namespace tlk::test {
namespace {

using namespace std::chrono_literals;
namespace rm = widgets::common_widgets::radial_menu;
namespace sp = widgets::game::sea_map_providers;
namespace vp = models::providers::view_providers;
namespace wl = models::game::world_loop;
using widgets::common_widgets::DialogHost;
using widgets::common_widgets::DialogOptions;
using widgets::common_widgets::OverlayDialog;
using widgets::game::Boat;
using widgets::game::BoatItem;

// Each test and the widgets it drives go through this one container, so a value set here is what
// the card and the map read next.
frontend::GlobalStateContainer& state() { return frontend::globalStateContainer(); }

// Builds the record of an anchored boat with 40 of 100 health. The extra text is spliced in
// between the anchoredAt value and the closing brace, so it has to start with a comma, as in
// R"(,"hasFish":true)", or the record no longer parses.
std::string boatJson(const std::string& code, const std::string& at, const std::string& extra = "") {
    return R"({"base":{"code":")" + code + R"(","label":"Boat )" + code +
           R"(","level":3},"health":40,"maxHealth":100,"maxInventoryCapacity":50,"crewCount":4,)" +
           R"("isAnchored":true,"anchoredAt":")" + at + R"(")" + extra + "}";
}
// Joins finished boat records with commas; an empty vector gives "vechicles":[], a world without
// boats. The odd key spellings are what the decoder is fed, so correcting them here alone would
// change what is decoded.
std::string world(const std::vector<std::string>& boats, const std::string& profession = "FISHERMAN") {
    std::string list;
    for (const auto& b : boats) list += (list.empty() ? "" : ",") + b;
    return R"({"proffesion":{"code":")" + profession + R"("},"cities":[],"vechicles":[)" + list + "]}";
}

// Writes an options answer for M61. The routes go in as raw JSON, so a caller passes a whole array
// or leaves the default null for no routes.
std::string options(bool equip, bool inventory, bool embark, bool repair, bool pay, int health,
                    const std::string& routes = "null") {
    auto b = [](bool v) { return v ? "true" : "false"; };
    // The first literal is wrapped in std::string because b() returns a plain char pointer, and
    // two char pointers cannot be joined with +.
    return std::string(R"({"canEquip":)") + b(equip) + R"(,"canOpenInventory":)" + b(inventory) +
           R"(,"canEmbark":)" + b(embark) + R"(,"canRepair":)" + b(repair) + R"(,"canPayForRepair":)" + b(pay) +
           R"(,"canViewStats":false,"maxHealth":100,"currentHealth":)" + std::to_string(health) +
           R"(,"embarkableRoutes":)" + routes + "}";
}
// Three routes from X. The buttons test expects pictures for the first two and an empty icon for
// the third, whose destination is QQ.
const std::string kRoutesFromX =
    R"([{"startPoint":"X","startPointName":"Beach bar","destinationPoint":"TI","distance":530,"destinationName":"Tijuana"},)"
    R"({"startPoint":"X","startPointName":"Beach bar","destinationPoint":"FE","distance":190,"destinationName":"Fengxiang"},)"
    R"({"startPoint":"X","startPointName":"Beach bar","destinationPoint":"QQ","distance":120,"destinationName":"Nowhere"}])";
// This boat can pay for a repair but not repair for itself, so on the ring button 2 is disabled
// and button 3 works. kDamagedWithFactory differs just in canRepair, which turns button 2 on.
const std::string kDamagedInCity = options(true, true, false, false, true, 40);
const std::string kDamagedWithFactory = options(true, true, false, true, true, 40);
// A healthy boat that can embark: five fixed buttons and three routes make a ring of eight.
const std::string kAtX = options(false, true, true, false, false, 100, kRoutesFromX);
const std::string kUnderWay = options(false, false, false, false, false, 100);

// Decodes one boat by wrapping it in a whole world, so the record takes the same path as those the
// map gets. The json has to be a record the decoder accepts. The boat is returned by value and
// outlives the decoded world.
wl::Vechicle vechicle(const std::string& json) {
    auto decoded = wl::worldLoopFromJson(world({json}));
    return decoded->vechicles->front();
}

// The fixture for both homes of the ring: boat() and openBoatMenu() work on the map, showCard()
// and openCardMenu() on the card. Answers are queued in the fake backend before the step that asks
// for them, and dialogs that open are noted in opened and pages.
class BoatMenusTest : public MapMenuFixture {
protected:
    void SetUp() override {
        MapMenuFixture::SetUp();
        for (const char* name : {"showBoatEquipDialog", "showInventoryTransferDialog", "showControlCenterDialog"}) {
            frontend::LaterScreens::instance().registerDialog(name, [this, name](QWidget* context,
                                                                                 const QVariantList& args) {
                // A real overlay is opened, so a test can close it and see what the menu does once
                // its dialog is gone.
                auto* dialog = DialogHost::of(context).open(new QWidget, DialogOptions{.size = QSize(300, 200)});
                opened.push_back({name, args, dialog});
                // The control page is noted at the moment of opening, because it is set back after
                // the dialog closes and could not be checked later.
                pages.push_back(state().read(sp::selectedControlMenuProvider).value());
            });
        }
        // The starting values matter: the group test expects exactly this null group and page 1 to
        // come back, and the card test expects the dirty flag to turn from false to true.
        state().read(sp::selectedBoatGroupProvider).set(QString());
        state().read(sp::selectedControlMenuProvider).set(1);
        state().read(vp::localIsDirtyProvider).set(false);
    }
    // Looks the boat up afresh on each call, so a test sees its removal or return at once. The
    // result is null when no such decoration exists or when it is no Boat. Ids are made of the
    // anchoring code, as in "CU_anchor", so two boats at AL share "AL_anchor".
    Boat* boat(const QString& id = "AL_anchor") const {
        return dynamic_cast<Boat*>(map->gameView().findDecoration(id));
    }
    // The options answer is queued first because the card asks for it with M61 when it is made.
    // The fixture keeps just the latest card, so a test deletes one before it shows the next;
    // otherwise the older card stays in the window's layout.
    BoatItem& showCard(const std::string& boat, const std::string& answer) {
        fake.push("M61", answer);
        card = new BoatItem(vechicle(boat), [this] { ++controlCentreClosings; }, window.get());
        window->layout()->addWidget(card);
        window->show();
        return *card;
    }

    // The question of the open confirmation dialog ("" when none).
    QString question() const {
        // A confirmation is told from other overlays by its yesButton, and its question is the
        // first label with any text in it.
        for (OverlayDialog* d : overlays())
            if (d->panel()->findChild<QPushButton*>("yesButton"))
                for (QLabel* l : d->panel()->findChildren<QLabel*>())
                    if (!l->text().isEmpty()) return l->text();
        // A null QString compares equal to "", so callers can check for no question with
        // EXPECT_EQ(question(), "").
        return {};
    }
    // Presses yes or no in the first overlay that has the button. With no confirmation open
    // nothing is pressed and nothing fails, so a test checks question() when that matters.
    void answer(bool yes) {
        for (OverlayDialog* d : overlays())
            if (auto* button = d->panel()->findChild<QPushButton*>(yes ? "yesButton" : "noButton")) {
                // The loop ends right after the click, since the click may change the set of open
                // overlays.
                button->click();
                break;
            }
        // Delivers what the click posted, so that the queued work has run before the next check.
        QCoreApplication::sendPostedEvents();
    }
    // Taps the boat, lets the camera arrive and the ring open.
    void openBoatMenu(const std::string& answer, const QString& id = "AL_anchor") {
        // The tap itself sends M61, so the answer has to be waiting by then.
        fake.push("M61", answer);
        tapAndOpenMenu(boat(id));
    }
    // The card's ring, opened.
    void openCardMenu() {
        QTest::mouseClick(&card->menu(), Qt::LeftButton, {}, QPoint(20, 20));
        // The ring opens on the test's clock, not in real time; without this step openMenu() would
        // still be null.
        scheduler.advance(1300ms);
        // A failed ASSERT in a helper leaves the helper, not the test that called it.
        ASSERT_NE(openMenu(), nullptr);
    }

    // Owned by the window through its parent, yet deleted by the tests themselves, which also
    // takes it out of the layout.
    BoatItem* card = nullptr;
    std::vector<int> pages;
    int controlCentreClosings = 0;
};

// Fixes the order of the buttons, on which every click(n) in this file rests: 0 equip, 1
// inventory, 2 repair, 3 paid repair, 4 transfer, and from 5 on one button for each route. The
// inventory picture named non-active is the one for a usable button; the disabled one is
// CanInventory-disabled.
TEST_F(BoatMenusTest, TheButtonsFollowTheOptions) {
    const struct {
        const char* name;
        std::string answer;
        std::string at;
        std::vector<QString> icons;
    } cases[] = {
        {"damaged, no factory", kDamagedInCity, "AL",
         {"assets/icons/CanEquip.png", "assets/icons/inventory-non-active.png", "assets/icons/CanRepair-non-active.png",
          "assets/icons/CanPayForRepair.png", "assets/icons/transfer-inventory.png"}},
        {"damaged, with a factory", kDamagedWithFactory, "AL",
         {"assets/icons/CanEquip.png", "assets/icons/inventory-non-active.png", "assets/icons/CanRepair.png",
          "assets/icons/CanPayForRepair.png", "assets/icons/transfer-inventory.png"}},
        {"at X", kAtX, "X",
         {"assets/icons/CanEquip-non-active.png", "assets/icons/inventory-non-active.png",
          "assets/icons/CanRepair-non-active.png", "assets/icons/CanPayForRepair-non-active.png",
          "assets/icons/transfer-inventory-disabled.png", "assets/icons/CanEmbarkTijuana.png",
          "assets/icons/CanEmbarkFengxiang.png", ""}},
        {"under way", kUnderWay, "",
         {"assets/icons/CanEquip-non-active.png", "assets/icons/CanInventory-disabled.png",
          "assets/icons/CanRepair-non-active.png", "assets/icons/CanPayForRepair-non-active.png",
          "assets/icons/transfer-inventory-disabled.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case under way has no anchoring code, so its record is written by hand: not anchored
        // and without a label, health or route.
        const std::string record = c.at.empty() ? R"({"base":{"code":"b1"},"isAnchored":false})" : boatJson("b1", c.at);
        BoatItem& item = showCard(record, c.answer);
        std::vector<QString> icons;
        for (const auto& i : item.menu().items()) icons.push_back(i.icon);
        EXPECT_EQ(icons, c.icons);
        // Also ends the life of item, which refers to the same card.
        delete card;
    }
}

// Two boats at different anchors stand apart on the map, so a tap on the second can be tried while
// the first one's menu is still on its way.
TEST_F(BoatMenusTest, AMapTapReadsOptionsFirstShowsTheHealthAndADisabledButtonOnlyFreesTheMap) {
    showMap(world({boatJson("b1", "AL"), boatJson("b2", "CU")}));
    fake.push("M61", kDamagedInCity);
    boat()->tap();
    EXPECT_EQ(callsOf("M61"), 1) << "before the camera moves";
    // Either sign will do: the other boat's own tap is switched off, or the whole map is locked.
    EXPECT_FALSE(boat("CU_anchor")->tapEnabled && !map->decorationTapLock) << "another boat waits";
    boat("CU_anchor")->tap();
    // Still one call: the tap on the second boat was swallowed and asked for no options.
    EXPECT_EQ(callsOf("M61"), 1);
    scheduler.advance(1316ms);
    ASSERT_NE(openMenu(), nullptr);
    auto* bar = openMenu()->middle()->findChild<QProgressBar*>("healthBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->format(), "HP: 40/100");
    // The bar counts in thousandths of full health: 40 of 100 is 400.
    EXPECT_EQ(bar->value(), 400);
    EXPECT_EQ(bar->size(), QSize(100, 28));

    click(2);  // repair, disabled
    EXPECT_TRUE(mapFree());
    EXPECT_TRUE(boat()->tapEnabled);
    EXPECT_EQ(callsOf("M73"), 0);
    EXPECT_FALSE(errorRaised());
}

// The answer is no JSON, and its text is raised word for word. The lock must be released on this
// path too, or one bad answer would leave the map dead.
TEST_F(BoatMenusTest, OptionsThatDoNotDecodeAreRaisedAndTheMapStaysTappable) {
    showMap(world({boatJson("b1", "AL")}));
    fake.push("M61", "boat not found");
    boat()->tap();
    EXPECT_EQ(error(), "boat not found");
    EXPECT_TRUE(mapFree());
    EXPECT_TRUE(boat()->tapEnabled);
    // As long as a good answer needs to bring up the ring, to show that none comes late.
    scheduler.advance(1316ms);
    EXPECT_EQ(openMenu(), nullptr);
    // A second tap with a good answer goes through the whole opening again, which a lock left
    // behind would stop.
    openBoatMenu(kDamagedInCity);
}

TEST_F(BoatMenusTest, APaidRepairOnTheMapQuotesStartsAndRemovesTheBoatUntilTheNextRefresh) {
    showMap(world({boatJson("b1", "AL")}));
    openBoatMenu(kDamagedInCity);
    // The quote fits the damage: 100 - 40 = 60 points at 200 each make 12000, the two numbers the
    // question has to show.
    fake.push("M74", R"({"currentHealth":40,"maxHealth":100,"pricePerUnitOfRepair":200,"total":12000})");
    click(3);
    EXPECT_EQ(question(), "Start damage repair of 60 points for total of 12000 Sats?");
    // M75 is queued just before the yes, since nothing may be paid while the question is still
    // open.
    fake.push("M75", "OK");
    answer(true);
    EXPECT_EQ(boat(), nullptr) << "removed at once";
    // The notice is found by its text among all overlays, as it has no name to look for here.
    bool event = false;
    for (OverlayDialog* d : overlays())
        for (QLabel* l : d->panel()->findChildren<QLabel*>()) event = event || l->text() == "Your boat is being repaired!";
    EXPECT_TRUE(event);
    EXPECT_FALSE(state().read(sp::radialMenuOpenProvider).value());
    EXPECT_FALSE(map->decorationTapLock);

    // The refresh needs both answers, M57 and then a world from M58 that has the boat again. The
    // clock's step of one second sets it off.
    fake.push("M57", "TRUE");
    fake.push("M58", world({boatJson("b1", "AL")}));
    scheduler.advance(1s);
    EXPECT_NE(boat(), nullptr) << "back after the next refresh";
    // The first M58 loaded the map and the last one is the refresh. M57 does not show up in the
    // names that callNames() gives.
    EXPECT_EQ((std::vector<std::string>{"M58", "M61", "M74", "M75", "M58"}), callNames());
}

// A plain repair asks first and fails after the yes; a paid one fails at the quote, before there
// is a question. confirmFirst tells the two apart. In each case the text is raised unchanged, the
// map is freed and the boat stays.
TEST_F(BoatMenusTest, RefusalsAndBadQuotesAreRaisedAsTheyCame) {
    showMap(world({boatJson("b1", "AL")}));
    const struct {
        const char* name;
        int button;
        const char* exportName;
        std::optional<std::string> answer;
        QString raised;
        bool confirmFirst;
    } cases[] = {
        {"a repair refused", 2, "M73", "no damage to repair", "no damage to repair", true},
        {"dust", 3, "M74", "hey, I cant repair for less than dust amount",
         "hey, I cant repair for less than dust amount", false},
        {"an empty quote", 3, "M74", "", "", false},
        {"a quote that does not decode", 3, "M74", "{bad", "{bad", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or the error of the case before would satisfy the check. The flag
        // is checked besides the text because an empty quote raises an empty text.
        state().read(models::providers::error_provider::errorFlagProvider).set(false);
        openBoatMenu(kDamagedWithFactory);
        fake.push(c.exportName, c.answer);
        click(c.button);
        if (c.confirmFirst) answer(true);
        EXPECT_TRUE(errorRaised());
        EXPECT_EQ(error(), c.raised);
        EXPECT_EQ(question(), "") << "no question left open";
        EXPECT_TRUE(mapFree());
        EXPECT_NE(boat(), nullptr);
        scheduler.advance(1s);
    }
}

TEST_F(BoatMenusTest, AJourneyRunsInAWorkerBehindTheWaitDialog) {
    showMap(world({boatJson("b1", "X")}));
    boat("X_anchor");
    openBoatMenu(kAtX, "X_anchor");
    // Five fixed buttons and the three routes of kRoutesFromX.
    ASSERT_EQ(openMenu()->itemViews().size(), 8);
    // Route buttons start at 5, so 6 is the second route, the one to Fengxiang with the code FE.
    click(6);
    EXPECT_EQ(question(), "Start boat journey to Fengxiang?");
    fake.push("M78", "OK");
    answer(true);
    EXPECT_TRUE(widgets::common_widgets::WaitDialog::isShowing());
    // The worker runs in real time, which the test's clock does not drive, so this wait has to be
    // a real one with a limit of five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsOf("M78") == 1; }, 5000));
    // The test's clock has to move as well before the wait dialog goes away.
    scheduler.advance(200ms);
    // qWaitFor keeps the event loop turning, so what the worker hands back to the GUI thread can
    // arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boat("X_anchor") == nullptr; }, 5000));
    EXPECT_FALSE(widgets::common_widgets::WaitDialog::isShowing());
    for (const FakeCall& c : fake.calls()) {
        if (c.name != "M78") continue;
        EXPECT_EQ(c.args, (std::vector<std::optional<std::string>>{"b1", "FE"}));
        // The first call came from loading the map on the test's own thread, which makes it the
        // one to compare with.
        EXPECT_NE(c.thread, fake.calls().front().thread) << "not the GUI thread";
    }
    EXPECT_TRUE(mapFree());
}

TEST_F(BoatMenusTest, AGroupOpensTheControlCentreOnItsBoatsAndResetsItAfterwards) {
    showMap(world({boatJson("b1", "AL"), boatJson("b2", "AL")}));
    boat()->tap();
    // A group has no options of its own: no M61 is sent and no ring opens, the control centre
    // comes up instead.
    EXPECT_EQ(callsOf("M61"), 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].name, "showControlCenterDialog");
    // Page 2 was already chosen when the dialog opened, so the control centre can start on it.
    EXPECT_EQ(pages, std::vector<int>{2});
    EXPECT_EQ(state().read(sp::selectedBoatGroupProvider).value(), "AL");
    scheduler.advance(2s);
    EXPECT_TRUE(map->decorationTapLock) << "locked while the control centre is open";
    opened[0].dialog->close();
    EXPECT_TRUE(mapFree());
    // The map is free at once, but page and group are set back 500 ms after closing: at 499 ms the
    // page is still 2, one more millisecond makes it 1.
    scheduler.advance(499ms);
    EXPECT_EQ(state().read(sp::selectedControlMenuProvider).value(), 2);
    scheduler.advance(1ms);
    EXPECT_EQ(state().read(sp::selectedControlMenuProvider).value(), 1);
    // Null is asked for, not just empty, as that is the value for no group.
    EXPECT_TRUE(state().read(sp::selectedBoatGroupProvider).value().isNull());
}

// The three buttons that lead to another screen. Two wait for a dialog and free the map when it
// closes; the inventory button opens no dialog and frees the map at once. Each step opens a new
// ring because a click uses the old one up.
TEST_F(BoatMenusTest, TheMapsInventoryAndTransferAndEquipment) {
    showMap(world({boatJson("b1", "AL")}));
    openBoatMenu(kDamagedInCity);
    click(4);
    ASSERT_EQ(opened.size(), 1u);
    // The boat's code and the code of the place it is anchored at, in that order.
    EXPECT_EQ(opened[0].args, (QVariantList{"b1", "AL"}));
    EXPECT_FALSE(mapFree() && boat()->tapEnabled) << "the menu waits for the dialog";
    opened[0].dialog->close();
    EXPECT_TRUE(mapFree());

    openBoatMenu(kDamagedInCity);
    click(0);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].name, "showBoatEquipDialog");
    EXPECT_EQ(opened[1].args, QVariantList{"b1"});
    opened[1].dialog->close();
    EXPECT_TRUE(mapFree());

    openBoatMenu(kDamagedInCity);
    // Filled with one name per change signal, in the order the signals come. The recorders are
    // connected after the ring is open, so what the tap itself wrote is not in the list.
    std::vector<std::string> writes;
    auto record = [this, &writes](const frontend::ObservableBase& o, const char* name) {
        QObject::connect(&o, &frontend::ObservableBase::changed, window.get(), [&writes, name] { writes.push_back(name); });
    };
    namespace ev = models::providers::event_provider;
    namespace nav = widgets::navigation_bloc;
    record(state().read(models::providers::city_providers::cityProvider), "city");
    record(state().read(nav::activeMenuProvider), "menu");
    record(state().read(ev::canHideChatProvider), "canHide");
    record(state().read(ev::chatHiddenProvider), "hidden");
    record(state().read(ev::eventCountProvider), "count");
    record(state().read(nav::navigationProvider), "page");
    fake.push("M28", "{}");
    click(1);
    EXPECT_TRUE(mapFree());
    // The whole list is compared, so a changed order, a second change or a missing one fails. The
    // page comes last: by then the city and the chat values are already in place.
    EXPECT_EQ(writes, (std::vector<std::string>{"city", "menu", "canHide", "hidden", "count", "page"}));
    // The city provider takes the boat's code, b1, so the inventory page opens on the boat.
    EXPECT_EQ(state().read(models::providers::city_providers::cityProvider).value(), QString("b1"));
    EXPECT_EQ(state().read(nav::navigationProvider).value(), nav::NavigationEvents::InventoryPageClickEvent);
}

// X shows the name of its anchoring point, while CU and AL, which have none here, show their code.
// Under way the start is given as a code and the destination Y by name. Fish and resource together
// give the mixed picture, one alone its own, neither no picture at all.
TEST_F(BoatMenusTest, TheCardShowsWhereTheBoatIsAndItsCargo) {
    const struct {
        const char* name;
        std::string boat;
        std::vector<QString> texts;  // location, then "anchor" or arrow, destination, progress
        bool green;
        QString cargo;
    } cases[] = {
        {"at X", boatJson("b", "X", R"(,"anchoringPointName":"Beach bar","hasFish":true,"hasResource":true)"),
         {"Beach bar", "anchor"}, true, "assets/constructs/mixed-cargo.png"},
        {"at CU", boatJson("b", "CU", R"(,"hasFish":true)"), {"CU", "anchor"}, true, "assets/fishes/15-salmon.png"},
        {"FE to Y", R"({"base":{"code":"b","label":"B"},"isAnchored":false,"hasResource":true,"route":{"startPoint":"FE",)"
                    R"("startPointName":"Fengxiang","destinationPoint":"Y","destinationPointName":"Lighthouse","distanceDone":40}})",
         {"FE", "→", "Lighthouse", "40%"}, false, "assets/constructs/fe.png"},
        {"empty", boatJson("b", "AL"), {"AL", "anchor"}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoatItem& item = showCard(c.boat, kUnderWay);
        // Adding the card to the layout posts a layout request; delivering it here settles the
        // card before its labels are read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        std::vector<QString> texts;
        // Labels that do not exist are skipped, so the length of the list tells the two faces
        // apart: two texts when anchored, four under way.
        for (const char* name : {"location", "anchor", "arrow", "destination", "progress"})
            if (auto* label = item.findChild<QLabel*>(name)) texts.push_back(label->text());
        EXPECT_EQ(texts, c.texts);
        const QString colour = item.findChild<QLabel*>("location")->styleSheet();
        // The colour is looked for as a part of the style sheet, so other style rules beside it do
        // no harm.
        EXPECT_EQ(colour.contains("54792a"), c.green) << colour.toStdString();
        auto* cargo = item.findChild<widgets::common_widgets::PictureView*>("cargo");
        // No picture counts as a null path, which equals the "" of the case without cargo.
        EXPECT_EQ(cargo ? cargo->path() : QString(), c.cargo);
        delete card;
    }
}

TEST_F(BoatMenusTest, TheCardReloadsAfterAPaidRepairAndKeepsItsButtonsWithNoDecodableOptions) {
    // The loaded world starts without boats, so the M58 after the repair is what brings b1 into
    // it.
    state().read(vp::worldLoopProvider).set(std::make_shared<wl::WorldLoop>(*wl::worldLoopFromJson(world({}))));
    showCard(boatJson("b1", "AL"), kDamagedWithFactory);
    openCardMenu();
    fake.push("M74", R"({"currentHealth":40,"maxHealth":100,"total":12000})");
    click(3);
    fake.push("M75", "OK");
    // Paying sets off two more reads, the world and then this card's options, and both answers
    // have to be queued before the yes.
    fake.push("M58", world({boatJson("b1", "AL")}));
    fake.push("M61", options(true, true, false, false, false, 100));
    answer(true);
    EXPECT_EQ((std::vector<std::string>{"M61", "M74", "M75", "M58", "M61"}), callNames());
    EXPECT_TRUE(state().read(vp::localIsDirtyProvider).value());
    // The new options show full health and allow neither repair, so buttons 2 and 3 are both
    // disabled without the card being made anew.
    EXPECT_EQ(card->menu().items()[2].icon, "assets/icons/CanRepair-non-active.png");
    EXPECT_EQ(card->menu().items()[3].icon, "assets/icons/CanPayForRepair-non-active.png");
    EXPECT_EQ(controlCentreClosings, 0);
    delete card;

    // Options that do not decode: every button disabled, nothing raised.
    showCard(boatJson("b1", "AL"), "boat not found");
    // The five fixed buttons are there even without options. On the map the same answer raises an
    // error; the card stays quiet.
    const auto& items = card->menu().items();
    ASSERT_EQ(items.size(), 5u);
    for (int i : {0, 2, 3}) EXPECT_TRUE(items[i].icon.endsWith("-non-active.png")) << i;
    EXPECT_EQ(items[1].icon, "assets/icons/CanInventory-disabled.png");
    EXPECT_FALSE(errorRaised());
}

// The first round has one boat at X and the second has two. When the last boat of the group
// leaves, nothing is left to show and the closing callback runs once; with b2 still there it must
// not run.
TEST_F(BoatMenusTest, ACardsJourneyClosesTheControlCentreOnlyForTheGroupsLastBoat) {
    for (int boats : {1, 2}) {
        SCOPED_TRACE(boats);
        std::vector<std::string> list{boatJson("b1", "X")};
        if (boats == 2) list.push_back(boatJson("b2", "X"));
        state().read(vp::worldLoopProvider).set(std::make_shared<wl::WorldLoop>(*wl::worldLoopFromJson(world(list))));
        state().read(sp::selectedBoatGroupProvider).set("X");
        // Set back by hand because both rounds run in one test and share the counter.
        controlCentreClosings = 0;
        showCard(boatJson("b1", "X"), kAtX);
        openCardMenu();
        click(5);
        fake.push("M78", "OK");
        answer(true);
        scheduler.advance(200ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !widgets::common_widgets::WaitDialog::isShowing(); }, 5000));
        EXPECT_EQ(controlCentreClosings, boats == 1 ? 1 : 0);
        // The fake is not reset between rounds, so the count adds up: one read for the first card,
        // two after the second. That happens to equal the number of boats in each round.
        EXPECT_EQ(callsOf("M61"), boats) << "not read again after a journey";
        delete card;
        // Overlays left over from this round would otherwise be found by the next one.
        for (OverlayDialog* d : overlays()) d->close();
    }
}

}  // namespace
}  // namespace tlk::test
