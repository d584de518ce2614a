// The control centre against the fake backend: the ships page's filter,
// groups and mass routing, the cities page's columns and facility cards, and
// cards kept across world refreshes.
#include "global_state_container.h"
#include "helper/boat_route_helper.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "models/providers/view_providers.h"
#include "platform/tilekit/image_store.h"
#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/common_widgets/wait_dialog.h"
#include "widgets/game/control_center/control_item.h"
#include "widgets/game/control_center/facility_item.h"
#include "widgets/game/control_center/vehicle_control.h"
#include "widgets/game/control_center/world_control.h"
#include "widgets/game/control_center/world_control_dialog.h"
#include "widgets/game/sea_map.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace tlk::test {
namespace {

using namespace std::chrono_literals;
namespace sp = widgets::game::sea_map_providers;
namespace vp = models::providers::view_providers;
namespace wl = models::game::world_loop;
namespace tk = platform::tilekit;
using widgets::common_widgets::DialogHost;
using widgets::common_widgets::OverlayDialog;
using widgets::game::ControlItem;
using widgets::game::FacilityItem;
using widgets::game::VehicleControl;
using widgets::game::WorldControl;
using widgets::game::WorldControlDialog;

// One container serves the whole process, so values set by one test are still there in the next;
// SetUp() puts back the ones these tests depend on.
frontend::GlobalStateContainer& state() { return frontend::globalStateContainer(); }

// JSON for a boat lying at the harbour `at`. The code also makes the label, so "b1" is labelled
// "Boat b1"; arguments are inserted unescaped and must not contain quotes.
std::string anchored(const std::string& code, const std::string& at) {
    return R"({"base":{"code":")" + code + R"(","label":"Boat )" + code +
           R"(","level":1},"health":90,"maxHealth":100,"isAnchored":true,"anchoredAt":")" + at + R"("})";
}
// JSON for a boat under way; `done` is the distance covered, which a card shows as a percentage,
// 20 as "20%". The health fields are left out.
std::string travelling(const std::string& code, const std::string& from, const std::string& to, int done) {
    return R"({"base":{"code":")" + code + R"(","label":"Boat )" + code + R"(","level":1},"isAnchored":false,)" +
           R"("route":{"startPoint":")" + from + R"(","destinationPoint":")" + to +
           R"(","distanceDone":)" + std::to_string(done) + "}}";
}
// The product and the completeness of 45 sit in "work"; its presence is what tells a busy factory
// from an idle one.
const std::string kFactoryAtWork =
    R"({"type":"factory","base":{"label":"Hook works","level":2,"image":"assets/constructs/factory-lvl-2.png"},)"
    R"("rate":3,"work":{"product":{"label":"Steel hook","image":"assets/icons/fe.png"},"workCompletness":45}})";
// Without a "work" object the card reads "Not working".
const std::string kIdleResearch =
    R"({"type":"research-centre","base":{"label":"Lab","level":1,"image":"assets/constructs/research-centre-lvl-1.png"},"rate":1})";
const std::string kMine = R"({"type":"mine","base":{"label":"Pit","level":1},"rate":5,"oreType":"FE"})";

// The facilities are JSON objects already joined by commas; an empty string gives a city with
// none, whose cards offer building instead.
std::string city(const std::string& code, const std::string& label, const std::string& facilities) {
    return R"({"base":{"code":")" + code + R"(","label":")" + label + R"("},"facilities":[)" + facilities + "]}";
}
// Passing false for boatList leaves the "vechicles" key out, which is a different input from an
// empty array. The odd spelling matches the parsed field of that name and has to stay.
std::string world(const std::vector<std::string>& boats, const std::vector<std::string>& cities = {},
                  bool boatList = true) {
    auto join = [](const std::vector<std::string>& parts) {
        std::string list;
        // Puts a comma before each part but the first, so "a" and "b" give "a,b" and an empty
        // vector gives an empty string.
        for (const auto& p : parts) list += (list.empty() ? "" : ",") + p;
        return list;
    };
    return R"({"proffesion":{"code":"FISHERMAN"},"cities":[)" + join(cities) + "]" +
           (boatList ? R"(,"vechicles":[)" + join(boats) + "]" : std::string()) + "}";
}
// The four research costs differ, so a text such as 221 can be traced to the aluminium figure
// alone. The factory flag is false for the test that taps a card which may not be built.
const std::string kCityOptions =
    R"({"canAddMine":true,"canAddFactory":false,"canAddResearchCentre":true,)"
    R"("costOfAddingMine":{"fe":250},"costOfAddingFactory":{"fe":800},)"
    R"("costOfAddingResearchCentre":{"fe":220,"al":221,"cu":222,"ti":223}})";
const std::string kFacilityOptions =
    R"({"canDismantle":true,"canUpgrade":true,"canAssignNewWork":false,"canCancelWork":false,)"
    R"("costOfUpgrade":{"fe":300},"dismantleGain":{"fe":150}})";

// Opens the real control centre over the fake backend and reads its widgets by object name. open()
// feeds the first world through a backend answer, while setWorld() puts later worlds straight into
// the provider, so a refresh by itself makes no world call. The container, image store and dialog
// registry are shared between tests, which is why SetUp() and TearDown() clean them.
class ControlCentreTest : public testing::Test {
protected:
    void SetUp() override {
        fake.reset();
        fake.serveAssets();
        // Defaults answer calls for which a test queues nothing of its own, such as the option
        // reads made by each card.
        fake.setDefault("M57", "FALSE");
        fake.setDefault("M59", kCityOptions);
        fake.setDefault("M60", kFacilityOptions);
        fake.setDefault("M61", R"({"canEquip":false,"canEmbark":false})");
        tk::ImageStore::instance().clear();
        frontend::LaterScreens::instance().clear();
        // An empty group means no harbour or route position narrows the list of boats.
        state().read(sp::selectedBoatGroupProvider).set(QString());
        // 1 is the cities page and 2 the ships page; tests that need ships set 2 before open().
        state().read(sp::selectedControlMenuProvider).set(1);
        state().read(vp::localIsDirtyProvider).set(false);
        state().read(models::providers::error_provider::errorFlagProvider).set(false);
        window = std::make_unique<QWidget>();
        window->resize(1100, 650);
        window->show();
    }
    void TearDown() override {
        // Dialogs are closed while their window still exists, and the objects left for later
        // deletion are flushed once it is gone.
        for (OverlayDialog* d : DialogHost::of(window.get()).dialogs()) d->close();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frontend::LaterScreens::instance().clear();
    }

    // Opens the control centre on `json` (the world it reads first).
    WorldControlDialog* open(const std::string& json) {
        // The answer has to be queued first, because the world is read in the course of opening.
        fake.push("M58", json);
        frontend::LaterScreens::instance().openDialog("showControlCenterDialog", window.get());
        // The centre is the first dialog of the host, with confirmations stacked after it;
        // value(0) gives null when nothing opened.
        dialog = DialogHost::of(window.get()).dialogs().value(0);
        return dialog ? dialog->findChild<WorldControlDialog*>() : nullptr;
    }
    void setWorld(const std::string& json) {
        // The parse result is dereferenced unchecked, so the text must be a valid world. A new
        // object is made each time, so the provider never gets the previous pointer again.
        state().read(vp::worldLoopProvider).set(std::make_shared<wl::WorldLoop>(*wl::worldLoopFromJson(json)));
    }
    int callsOf(const std::string& name) const {
        // Counts by projecting each recorded call onto its name.
        return static_cast<int>(std::ranges::count(fake.calls(), name, &FakeCall::name));
    }
    template <class T = QWidget>
    T* find(const char* name) const {
        return dialog ? dialog->findChild<T*>(name) : nullptr;
    }
    // False for a hidden widget and for one that does not exist, so a negative check covers both
    // cases.
    bool shown(const char* name) const {
        QWidget* w = find(name);
        return w && w->isVisibleTo(dialog);
    }
    QString message() const { return shown("message") ? find<QLabel>("message")->text() : QString(); }
    // Needs an open dialog on the ships page, since the grid is dereferenced without a check.
    int cards() const { return static_cast<int>(find<widgets::common_widgets::TileGrid>("boatGrid")->tiles().size()); }
    // Lets the queued work run: dialog ends, new card faces showing.
    static void settle() {
        // Deferred deletes are requested by type because, with no event loop running, the general
        // call leaves them queued. Several rounds are made since handling one event may post
        // another.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    QString error() const {
        return state().read(models::providers::error_provider::errorProvider).value().errorDescription;
    }
    // Ordinary labels count only when visible within w, while auto-size labels are taken whether
    // they show or not; hidden text can therefore still match for the latter.
    static QStringList texts(QWidget* w) {
        QStringList all;
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->isVisibleTo(w)) all << l->text();
        for (auto* l : w->findChildren<widgets::common_widgets::AutoSizeLabel*>()) all << l->text();
        return all;
    }

    FakeBackend fake;
    ManualScheduler scheduler;
    std::unique_ptr<QWidget> window;
    QPointer<OverlayDialog> dialog;
};

// One dialog is taken through a row of worlds, filters and groups. The filter stays in force when
// the world changes, so the count after each setWorld() depends on the last filter set above it.
TEST_F(ControlCentreTest, TheShipsPageFollowsTheFilterAndTheGroup) {
    state().read(sp::selectedControlMenuProvider).set(2);
    // No boat list at all.
    WorldControlDialog* centre = open(world({}, {}, false));
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(dialog->panel()->size(), WorldControlDialog::kSize);
    EXPECT_EQ(message(), "You have no vehicles");
    EXPECT_FALSE(shown("filterDropDown"));
    EXPECT_FALSE(shown("massRouting"));
    EXPECT_TRUE(shown("citiesButton"));
    EXPECT_FALSE(shown("shipsButton"));

    // Every boat anchored, "On route": nothing matches.
    setWorld(world({anchored("b1", "AL"), anchored("b2", "CU")}));
    EXPECT_TRUE(shown("filterDropDown"));
    EXPECT_EQ(find<QComboBox>("filterDropDown")->currentText(), "All");
    EXPECT_EQ(cards(), 2);
    // Set through the provider and not the drop-down, which also allows values that the drop-down
    // may not offer.
    centre->selectedFilterProvider.set("On route");
    EXPECT_EQ(message(), "No vehicles match the filter.");
    EXPECT_FALSE(shown("massRouting"));

    // One anchored boat among travellers.
    setWorld(world({travelling("t1", "AL", "X", 30), anchored("b1", "AL"), travelling("t2", "CU", "Y", 60)}));
    // "On route" is still selected, so t1 and t2 count and b1 does not. The routing buttons stay
    // hidden although b1 is anchored.
    EXPECT_EQ(cards(), 2);
    EXPECT_FALSE(shown("massRouting"));
    centre->selectedFilterProvider.set("Anchored");
    EXPECT_EQ(cards(), 1);
    EXPECT_TRUE(shown("massRouting"));
    // An unknown filter matches no boat instead of falling back to showing them all.
    centre->selectedFilterProvider.set("Sunk");
    EXPECT_EQ(message(), "No vehicles match the filter.");
    centre->selectedFilterProvider.set("All");

    // A group at a position on a route: its boats, no drop-down, no buttons.
    const auto at = helper::BoatRouteHelper::boatLocation("AL", "X", 30);
    ASSERT_TRUE(at);
    // The name of a position doubles as the group key. t1 is 30 along AL to X and so belongs to
    // this group; t2 is on another route and b1 lies in harbour, which leaves one card.
    state().read(sp::selectedBoatGroupProvider).set(at->anchorName);
    EXPECT_EQ(cards(), 1);
    EXPECT_NE(find<VehicleControl>("vehicleControl")->card("t1"), nullptr);
    EXPECT_FALSE(shown("filterDropDown"));
    EXPECT_FALSE(shown("massRouting"));

    // A harbour group whose boats have all left: an empty grid, and the
    // buttons while any boat of the world is anchored.
    state().read(sp::selectedBoatGroupProvider).set("FE");
    // No boat is at FE, but b1 is still anchored at AL, and that keeps the routing buttons.
    EXPECT_EQ(cards(), 0);
    EXPECT_TRUE(shown("massRouting"));
}

TEST_F(ControlCentreTest, FilterBoatsKeepsTheWorldsOrder) {
    const auto boats = *wl::worldLoopFromJson(
        world({anchored("a", "AL"), travelling("r", "AL", "X", 10), anchored("b", "X")}))->vechicles;
    // Lists the codes that pass the filter in the order returned; each boat must have a base with
    // a code, as both are dereferenced.
    auto codes = [&](const QString& filter) {
        QStringList c;
        for (const auto& b : VehicleControl::filterBoats(boats, filter)) c << QString::fromStdString(*b.base->code);
        return c;
    };
    EXPECT_EQ(codes("All"), (QStringList{"a", "r", "b"}));
    EXPECT_EQ(codes("Anchored"), (QStringList{"a", "b"}));
    EXPECT_EQ(codes("On route"), (QStringList{"r"}));
    // Filter names are compared with their case, so "all" is not "All" and matches nothing.
    EXPECT_EQ(codes("all"), QStringList{});
}

// Runs the same path twice: press a routing button, confirm, let the worker call M98, then check
// that both dialogs close. The "OK" round must leave no error, and the other round must show the
// backend's answer word for word.
TEST_F(ControlCentreTest, MassRoutingRunsInAWorkerThenClosesBothDialogsAndShowsARefusal) {
    struct Case {
        const char* button;
        QString group;
        std::string answer;
        // The expected M98 arguments: the kind of routing, then the group. A null group is sent as
        // an empty string, not as a missing argument.
        std::vector<std::optional<std::string>> sent;
    };
    for (const Case& c : {Case{"autoRouteButton", "AL", "OK", {"last", "AL"}},
                          Case{"randomRouteButton", QString(), "The crew of Boat b1 refuses to go on journey with overloaded ship!",
                               {"random", ""}}}) {
        SCOPED_TRACE(c.button);
        fake.reset();
        fake.serveAssets();
        fake.setDefault("M61", "{}");
        state().read(sp::selectedControlMenuProvider).set(2);
        state().read(sp::selectedBoatGroupProvider).set(c.group);
        ASSERT_NE(open(world({anchored("b1", "AL"), anchored("b2", "AL")})), nullptr);
        // A QPointer turns null when the dialog is deleted, so the wait below accepts both a
        // closing centre and one already gone.
        QPointer<OverlayDialog> centre = dialog;
        find<QPushButton>(c.button)->click();
        const QList<OverlayDialog*> open = DialogHost::of(window.get()).dialogs();
        ASSERT_EQ(open.size(), 2);
        QPointer<OverlayDialog> confirm = open.last();
        // One side is made a std::string so that the characters are compared; two char pointers
        // would compare addresses.
        EXPECT_TRUE(texts(confirm).contains(c.button == std::string("autoRouteButton")
                                                ? "Send all anchored ships to previous route?"
                                                : "Send ships to a random location (connected to anchoring harbor)?"));
        // Queued before Yes is clicked, because from then on the worker may ask at any moment.
        fake.push("M98", c.answer);
        confirm->findChild<QPushButton*>("yesButton")->click();
        // The wait dialog has to be up as soon as the click returns, before the worker's result is
        // handled.
        EXPECT_TRUE(widgets::common_widgets::WaitDialog::isShowing());
        // qWaitFor() keeps processing events while it polls, so the GUI thread is not blocked
        // while the worker runs; it gives up after five seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return callsOf("M98") == 1; }, 5000));
        // Time in the manual scheduler moves only when told to, so work scheduled after a delay
        // would otherwise stay pending and the dialogs would not close.
        scheduler.advance(200ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !centre || centre->isClosing(); }, 5000));
        EXPECT_TRUE(!confirm || confirm->isClosing());
        for (const FakeCall& call : fake.calls())
            if (call.name == "M98") {
                EXPECT_EQ(call.args, c.sent);
                // The first recorded call comes from opening the centre on the test's own thread,
                // which makes it the reference for the GUI thread.
                EXPECT_NE(call.thread, fake.calls().front().thread) << "not the GUI thread";
            }
        EXPECT_EQ(error(), c.answer == "OK" ? QString() : QString::fromStdString(c.answer));
        // The error lives in the shared container, so it is emptied before the next case.
        state().read(models::providers::error_provider::errorProvider).set({});
        // The old dialogs must be gone before the next round, as open() takes the first one in the
        // host's list.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Checks the layout and texts of the three columns, then replaces the world and requires the same
// card objects to stay without reading their options again.
TEST_F(ControlCentreTest, TheCitiesPageHasAColumnPerKindWithACardPerCity) {
    WorldControlDialog* centre = open(world(
        {}, {city("AL", "Alderon", kFactoryAtWork + "," + kMine), city("CU", "Cudworth", kIdleResearch),
             city("FE", "Fengxiang", ""), city("TI", "Tijuana", "")}));
    ASSERT_NE(centre, nullptr);
    EXPECT_TRUE(shown("shipsButton"));
    EXPECT_FALSE(shown("citiesButton"));
    auto* page = find<WorldControl>("worldControl");
    ASSERT_NE(page, nullptr);
    for (ControlItem* column : page->columns()) {
        const QList<QWidget*> entries = column->entries();
        // Four cities and one empty entry at each end make six.
        ASSERT_EQ(entries.size(), 6);
        EXPECT_EQ(entries.front()->objectName(), "emptyEntry");
        EXPECT_EQ(entries.back()->objectName(), "emptyEntry");
    }
    // The columns come in a fixed order: mines, factories, research centres.
    ControlItem* mines = page->columns()[0];
    ControlItem* factories = page->columns()[1];
    ControlItem* research = page->columns()[2];

    // A factory at work, then idle.
    FacilityItem* factory = factories->card("AL");
    ASSERT_TRUE(factory->isBuilt());
    EXPECT_TRUE(texts(factory).contains("Work: 45%"));
    EXPECT_TRUE(texts(factory).contains("Steel hook"));
    EXPECT_TRUE(texts(factory).contains("(Alderon)"));
    EXPECT_TRUE(texts(factory).contains("Lvl: 2"));
    // A mine shows its ore, a city without a factory its price.
    EXPECT_TRUE(texts(mines->card("AL")).contains("Ore: FE"));
    FacilityItem* unbuilt = factories->card("CU");
    EXPECT_FALSE(unbuilt->isBuilt());
    EXPECT_TRUE(texts(unbuilt).contains("Build Cudworth factory"));
    // 800 is the factory's iron cost in the city options; the research card below shows the
    // aluminium and titanium figures, 221 and 223, from the same answer.
    EXPECT_TRUE(texts(unbuilt).contains("Cost: 800"));
    EXPECT_TRUE(texts(research->card("AL")).contains("Cost: 221"));
    EXPECT_TRUE(texts(research->card("AL")).contains("223"));
    EXPECT_TRUE(texts(research->card("CU")).contains("Not working"));
    // canAddFactory is false: a tap opens nothing.
    unbuilt->findChild<QPushButton*>("buildCard")->click();
    // The one dialog left is the control centre itself.
    EXPECT_EQ(DialogHost::of(window.get()).dialogs().size(), 1);

    // A world refresh keeps every card and reads no options again.
    const int options = callsOf("M59") + callsOf("M60") + callsOf("M61");
    const QPointer<FacilityItem> kept = factory;
    // Alderon loses its factory here but remains a city, so its card has to change its face and
    // not be replaced.
    setWorld(world({}, {city("AL", "Alderon", kMine), city("CU", "Cudworth", kIdleResearch), city("FE", "Fengxiang", ""),
                        city("TI", "Tijuana", "")}));
    // Flushed before comparing, so that a card scheduled for deletion would already have turned
    // the QPointer null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(factories->card("AL"), kept.data());
    EXPECT_FALSE(kept->isBuilt());
    EXPECT_EQ(callsOf("M59") + callsOf("M60") + callsOf("M61"), options);
}

// The text cannot be parsed, so the dialog has to open on the world already in the provider, whose
// single boat gives one card.
TEST_F(ControlCentreTest, AFailedWorldReadOpensOnTheLastWorld) {
    setWorld(world({anchored("b1", "AL")}));
    state().read(sp::selectedControlMenuProvider).set(2);
    ASSERT_NE(open("not json"), nullptr);
    EXPECT_EQ(cards(), 1);
}

// Follows b1 from anchored to under way, further along, and anchored elsewhere. The card must stay
// the same object throughout, because rebuilding it would read its options again.
TEST_F(ControlCentreTest, BoatCardsAreKeptAcrossWorldRefreshes) {
    state().read(sp::selectedControlMenuProvider).set(2);
    ASSERT_NE(open(world({anchored("b1", "AL"), anchored("b2", "CU")})), nullptr);
    auto* ships = find<VehicleControl>("vehicleControl");
    const QPointer<widgets::game::BoatItem> b1 = ships->card("b1");
    // Option reads after opening; the number must not grow when b1 sets sail.
    const int reads = callsOf("M61");
    setWorld(world({travelling("b1", "AL", "X", 20), anchored("b2", "CU")}));
    EXPECT_EQ(ships->card("b1"), b1.data());
    EXPECT_EQ(callsOf("M61"), reads);
    EXPECT_TRUE(b1->boat().route != nullptr);

    // Further along the same route: the card's texts change in place.
    const QPointer<QLabel> progress = b1->findChild<QLabel*>("progress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->text(), "20%");
    setWorld(world({travelling("b1", "AL", "X", 45), anchored("b2", "CU")}));
    settle();
    EXPECT_EQ(b1->findChild<QLabel*>("progress"), progress.data());
    EXPECT_EQ(progress->text(), "45%");
    EXPECT_TRUE(b1->isVisibleTo(dialog));

    // Anchored again: the route's texts go.
    setWorld(world({anchored("b1", "FE"), anchored("b2", "CU")}));
    settle();
    EXPECT_EQ(ships->card("b1"), b1.data());
    // findChild() also finds hidden widgets, so null proves that the label was removed and not
    // just hidden.
    EXPECT_EQ(b1->findChild<QLabel*>("progress"), nullptr);
    EXPECT_EQ(b1->findChild<QLabel*>("location")->text(), "FE");
}

// The facility dialogs as recording fakes: Yes hands the confirm its value,
// No closes.
TEST_F(ControlCentreTest, ACardsActionsReloadTheWorldAndTurnTheCard) {
    using frontend::LaterScreens;
    // Records which dialog was asked for, in order, so that back() names the latest one.
    std::vector<QString> names;
    for (const char* name : {LaterScreens::kAddFacilityDialog, LaterScreens::kUpgradeFacilityDialog,
                             LaterScreens::kDismantleFacilityDialog})
        LaterScreens::instance().registerDialog(name, [&names, name](QWidget* context, const QVariantList& args) {
            auto* panel = new widgets::common_widgets::GamePanel;
            auto* yes = new QPushButton("Yes", panel);
            yes->setObjectName("fakeYes");
            auto* no = new QPushButton("No", panel);
            no->setObjectName("fakeNo");
            OverlayDialog* d = DialogHost::of(context).open(panel, {.size = QSize(300, 200)});
            // The confirm callback is the last argument. The value it needs sits at index 7 in the
            // longer argument lists and at index 1 in the shorter ones.
            const auto confirm = args.last().value<LaterScreens::FacilityConfirm>();
            const QVariant value = args.size() > 7 ? args.at(7) : args.at(1);
            // Captured by copy, since the click comes after this function has returned. The dialog
            // is the receiver, so the connection ends with it.
            QObject::connect(yes, &QPushButton::clicked, d, [=] { confirm(context, d, value); });
            QObject::connect(no, &QPushButton::clicked, d, [d] { d->close(); });
            names.push_back(name);
        });
    const std::string before = world({}, {city("AL", "Alderon", kIdleResearch)});
    ASSERT_NE(open(before), nullptr);
    auto* page = find<WorldControl>("worldControl");
    const QPointer<FacilityItem> factory = page->columns()[1]->card("AL");
    const QPointer<FacilityItem> research = page->columns()[2]->card("AL");
    auto top = [&] { return DialogHost::of(window.get()).dialogs().last(); };

    // Build a factory: add dialog, yes, then the world shows it.
    fake.reset();
    fake.serveAssets();
    // Unlike the options used on opening, these allow a factory. The research costs 1 to 4 are
    // distinct so that the dismantling step can look for each of them.
    fake.setDefault("M59", R"({"canAddFactory":true,"costOfAddingFactory":{"fe":800},)"
                           R"("costOfAddingResearchCentre":{"fe":1,"al":2,"cu":3,"ti":4}})");
    fake.setDefault("M60", kFacilityOptions);
    fake.setDefault("M58", before);
    factory->updateWorldData();  // reads the new flag (and the world, which has none)
    ASSERT_TRUE(factory->actions().cityOptions.canAddFactory.value_or(false));
    const std::string built = world(
        {}, {city("AL", "Alderon",
                  kIdleResearch + R"(,{"type":"factory","base":{"label":"New works","level":1},"rate":1})")});
    // The new world is made the default before the click, because confirming reloads the world and
    // the card must find its factory there.
    fake.setDefault("M58", built);
    fake.push("M62", "OK");
    // Tapping the card now opens the add dialog, which the false flag had ruled out before
    // updateWorldData().
    factory->findChild<QPushButton*>("buildCard")->click();
    ASSERT_EQ(names.back(), LaterScreens::kAddFacilityDialog);
    top()->findChild<QPushButton*>("fakeYes")->click();
    settle();
    // The QPointer shows that the card survived the reload and was turned into its built face,
    // menu included.
    ASSERT_TRUE(factory);
    EXPECT_TRUE(factory->isBuilt());
    EXPECT_TRUE(texts(factory).contains("Lvl: 1"));
    EXPECT_TRUE(texts(factory).contains("Not working"));
    EXPECT_NE(factory->menu(), nullptr);
    EXPECT_FALSE(factory->menu()->items().empty());

    // No on an upgrade still reloads the world and the options.
    for (OverlayDialog* d : DialogHost::of(window.get()).dialogs())
        if (d != dialog) d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Lowered here so that finding it raised below can only come from the declined upgrade.
    state().read(vp::localIsDirtyProvider).set(false);
    // Taken just before the action; exactly one more world read and one more option read are
    // expected.
    const int worlds = callsOf("M58"), options = callsOf("M60");
    factory->menu()->items().at(1).action();  // Upgrade
    ASSERT_EQ(names.back(), LaterScreens::kUpgradeFacilityDialog);
    // No merely closes the dialog without calling confirm, so the reload has to hang on the
    // dialog's end; that work is queued and runs in the flush below.
    top()->findChild<QPushButton*>("fakeNo")->click();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(callsOf("M58"), worlds + 1);
    EXPECT_EQ(callsOf("M60"), options + 1);
    EXPECT_TRUE(state().read(vp::localIsDirtyProvider).value());

    // Dismantling the research centre turns it into its build card.
    fake.setDefault("M58", world({}, {city("AL", "Alderon", "")}));
    fake.push("M64", "OK");
    research->menu()->items().at(0).action();  // Dismantle
    ASSERT_EQ(names.back(), LaterScreens::kDismantleFacilityDialog);
    top()->findChild<QPushButton*>("fakeYes")->click();
    settle();
    ASSERT_TRUE(research);
    EXPECT_FALSE(research->isBuilt());
    const QStringList shownTexts = texts(research);
    // The costs come from the options set earlier in this test: iron 1, aluminium 2, copper 3 and
    // titanium 4, the last two without the "Cost:" prefix.
    for (const char* t : {"Build Alderon research", "Cost: 1", "Cost: 2", "3", "4"})
        EXPECT_TRUE(shownTexts.contains(t)) << t;
    // Both confirmed actions were answered "OK", so no error may be left in the shared provider.
    EXPECT_EQ(error(), QString());
}

}  // namespace
}  // namespace tlk::test
