// The facility actions from each host: the sea map's facility menus, a test
// city menu, the sea map's city menu (with its price panels and its open
// actions) and the control centre's card hooks. The three facility dialogs
// of the registry are recording fakes, driven through a small driver (yes,
// no, a click beside) that the real dialogs answer to as well.
#include "global_state_container.h"
#include "later_screens.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/view_providers.h"
#include "platform/tilekit/image_store.h"
#include "support/map_menu_fixture.h"
#include "widgets/common_widgets/assign_work/assign_work_dialog.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"
#include "widgets/game/facility_actions.h"
#include "widgets/game/help_widgets/facility_price.h"
#include "widgets/game/sea_map.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tlk::test {
namespace {
namespace facility_actions_test {

using namespace std::chrono_literals;
namespace rm = widgets::common_widgets::radial_menu;
namespace tk = platform::tilekit;
namespace vp = models::providers::view_providers;
namespace wl = models::game::world_loop;
namespace aw = widgets::common_widgets::assign_work;
using frontend::LaterScreens;
using widgets::common_widgets::DialogHost;
using widgets::common_widgets::DialogOptions;
using widgets::common_widgets::GamePanel;
using widgets::common_widgets::OverlayDialog;
using widgets::game::CardFacilityActions;
using widgets::game::FacilityActions;
using widgets::game::FacilityKind;

// The container that the actions, the map and these tests share: tests put the world in through it
// and read back the panels and pages that were written.
frontend::GlobalStateContainer& state() { return frontend::globalStateContainer(); }

// A world with one home city, AL or "Alderon": a factory of level 3 that is 45% through its work,
// a mine of level 2 with rate 5 and an idle research centre of the given level. Without the
// factory it stands for a facility that has gone since its options were read.
std::string world(int researchLevel = 1, bool withFactory = true) {
    std::string factory = withFactory ? R"({"type":"factory","base":{"code":"factory","level":3},"work":)"
                                        R"({"product":{"label":"Steel hook","image":"assets/icons/fe.png"},)"
                                        R"("workCompletness":45}},)"
                                      : "";
    return R"({"proffesion":{"code":"FISHERMAN"},"cities":[{"base":{"code":"AL","label":"Alderon"},"isHomeCity":true,)"
           R"("facilities":[)" +
           factory + R"({"type":"mine","base":{"level":2},"rate":5},)" +
           R"({"type":"research-centre","base":{"level":)" + std::to_string(researchLevel) + "}}]}],\"vechicles\":[]}";
}

// One facility's options as JSON, with a flag for each menu item. Costs and gains are fixed and
// mostly differ per metal, so a dialog that mixed up two metals would show it: an upgrade is al
// 10, cu 20, fe 300, ti 0.
std::string options(bool dismantle, bool upgrade, bool assign, bool cancel, bool canAuto = false,
                    bool autoSet = false) {
    auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
    return R"({"canDismantle":)" + b(dismantle) + R"(,"canUpgrade":)" + b(upgrade) + R"(,"canAssignNewWork":)" +
           b(assign) + R"(,"canCancelWork":)" + b(cancel) + R"(,"canViewStats":false,"canSetAutoWork":)" + b(canAuto) +
           R"(,"isAutoWorkSet":)" + b(autoSet) + R"(,"costOfUpgrade":{"fe":300,"al":10,"cu":20,"ti":0},)"
           R"("dismantleGain":{"fe":150,"al":5,"cu":0,"ti":1},"currentWork":null})";
}
// Everything allowed, with auto work possible but not yet set.
const std::string kAll = options(true, true, true, true, true);
const std::string kNone = options(false, false, false, false);
// Every build is allowed. The research centre's costs run from 220 to 223, one value per metal, so
// their order in the dialog can be checked.
const std::string kCityOptions =
    R"({"canAddMine":true,"canAddFactory":true,"canAddResearchCentre":true,"canOpenInventory":true,)"
    R"("canOpenMarket":true,"costOfAddingMine":{"fe":250,"al":0,"cu":0,"ti":0},)"
    R"("costOfAddingFactory":{"fe":800,"al":0,"cu":0,"ti":0},)"
    R"("costOfAddingResearchCentre":{"fe":220,"al":221,"cu":222,"ti":223}})";
// Two items, so that choosing the second shows that the selection counts and not the list's first
// entry.
const std::string kItems =
    R"([{"code":"hook","label":"Hook","imgUrl":"assets/icons/fe.png","tier":1,"workRequired":10,"cost":{"fe":1}},)"
    R"({"code":"net","label":"Net","imgUrl":"assets/icons/cu.png","tier":1,"workRequired":20,"cost":{"cu":2}}])";

// Replaces the world that the actions look their facility up in. The text must decode, since the
// result is dereferenced at once.
void setWorld(const std::string& json) {
    state().read(vp::worldLoopProvider).set(std::make_shared<wl::WorldLoop>(*wl::worldLoopFromJson(json)));
}

// A dialog may already be deleted, which empties the QPointer, or still be on its way out; both
// count as closed.
bool closed(const QPointer<OverlayDialog>& dialog) { return !dialog || dialog->isClosing(); }

// Drives an open facility dialog the way a player does.
enum class Choice { Yes, No, Beside };
// Finds the buttons by object name, so it works for the recording fakes and for the cancel-work
// question alike. A click beside goes to the overlay at (3, 3), outside the panel. Posted events
// are delivered at the end, so callers can check the result straight away.
void drive(OverlayDialog* dialog, Choice choice) {
    if (choice == Choice::Beside) {
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    } else {
        auto* button = dialog->panel()->findChild<QPushButton*>(choice == Choice::Yes ? "yesButton" : "noButton");
        ASSERT_NE(button, nullptr);
        button->click();
    }
    QCoreApplication::sendPostedEvents();
}

// The city menu's column of the hooks: closeMenu for the disabled and
// dialog-closed hooks, nothing more on success or failure.
class CityMenuActions final : public FacilityActions {
public:
    CityMenuActions(QString code, QString label, FacilityKind kind, QWidget* host)
        : FacilityActions(std::move(code), std::move(label), kind), host_(host) {}
    // Counts the hooks that close the menu: a disabled item, a closed dialog and switched auto
    // work. Success and failure do not add to it, so a finished build counts once, through its
    // dialog.
    int closeMenus = 0;
    // The actions that went through, in order; it must stay empty when a start is refused.
    std::vector<Action> successes;

protected:
    void disabled() override { ++closeMenus; }
    void dialogClosed() override { ++closeMenus; }
    void succeeded(Action action) override { successes.push_back(action); }
    void failed() override {}
    void autoWorkSwitched() override { ++closeMenus; }
    // The city menu's panel goes to infoWidgetProvider, while the cards of these tests are read
    // from controlInfoWidgetProvider.
    void writePanel(rm::InfoPanelPtr panel) const override {
        state().read(rm::providers::infoWidgetProvider).set(std::move(panel));
    }
    QWidget* hostWidget() const override { return host_; }

private:
    QWidget* host_;
};

class FacilityActionsTest : public MapMenuFixture {
protected:
    void SetUp() override {
        MapMenuFixture::SetUp();
        // Registered again in every set-up, because the lambdas hold this fixture, which is a new
        // object for each test.
        for (const char* name : {LaterScreens::kAddFacilityDialog, LaterScreens::kUpgradeFacilityDialog,
                                 LaterScreens::kDismantleFacilityDialog})
            LaterScreens::instance().registerDialog(name, [this, name](QWidget* context, const QVariantList& args) {
                record(name, context, args);
            });
        setWorld(world());
        window->show();
    }

    // The recording fake: a panel with Yes and No; Yes hands the confirm the
    // context it was given and the dialog's value, and does not close.
    void record(const QString& name, QWidget* context, const QVariantList& args) {
        auto* panel = new GamePanel;
        auto* yes = new QPushButton("Yes", panel);
        yes->setObjectName("yesButton");
        auto* no = new QPushButton("No", panel);
        no->setObjectName("noButton");
        no->move(100, 0);
        // The fixed size leaves room around the panel for the click beside it.
        OverlayDialog* dialog = DialogHost::of(context).open(panel, DialogOptions{.size = QSize(450, 320)});
        // The confirm comes last in the arguments of each of the three dialogs.
        const auto confirm = args.last().value<LaterScreens::FacilityConfirm>();
        // The value a real dialog would hand back: the kind's text for a build, the next level for
        // an upgrade (3 gives 4) and the current level for a dismantling.
        const QVariant value = name == LaterScreens::kAddFacilityDialog       ? args.at(7)
                               : name == LaterScreens::kUpgradeFacilityDialog ? QVariant(args.at(1).toLongLong() + 1)
                                                                              : args.at(1);
        // The fake does not close itself here, so a dialog that is closed after Yes was closed by
        // the confirm. With the dialog as the connection's context, the lambda goes when the
        // dialog does.
        QObject::connect(yes, &QPushButton::clicked, dialog, [=] { confirm(context, dialog, value); });
        QObject::connect(no, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
        opened.push_back({name, args, dialog});
    }
    // The arguments without the confirm.
    static QVariantList shown(const Opened& o) { return o.args.mid(0, o.args.size() - 1); }

    // A control centre card for the facility, with its options already decoded, so no read is
    // needed first. Its update callback just counts. Building depends on the city's options, which
    // allow it even if facilityOptions forbids the rest.
    std::shared_ptr<CardFacilityActions> card(FacilityKind kind, const std::string& facilityOptions = kAll) {
        auto actions = std::make_shared<CardFacilityActions>("AL", "Alderon", kind, window.get(),
                                                             [this] { ++worldUpdates; });
        actions->options = *models::game::facility_options::facilityOptionsFromJson(facilityOptions);
        actions->cityOptions = *models::game::city_options::cityOptionsFromJson(kCityOptions);
        return actions;
    }

    // The arguments of the first call with this name, or an empty list if there was none. Tests
    // that repeat a call reset the fake in between.
    std::vector<std::optional<std::string>> argsOf(const std::string& name) const {
        for (const FakeCall& c : fake.calls())
            if (c.name == name) return c.args;
        return {};
    }
    // Every text of the open dialogs.
    QStringList dialogTexts() const {
        QStringList texts;
        for (OverlayDialog* d : overlays())
            for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
        return texts;
    }
    // Closes what is open and delivers the posted events, so hooks that wait for a dialog's end
    // have run when this returns.
    void closeAll() {
        for (OverlayDialog* d : overlays()) d->close();
        QCoreApplication::sendPostedEvents();
    }
    // The texts and pictures of the panel a host wrote last.
    static QStringList panelTexts(const rm::providers::Provider<frontend::Observable<rm::InfoPanelPtr>>& provider) {
        // Builds the panel anew from what was written and owns the widget for the time of the
        // read. Labels give their text and pictures their path; no panel gives an empty list.
        const rm::InfoPanelPtr panel = state().read(provider).value();
        if (!panel) return {};
        std::unique_ptr<QWidget> widget(panel->build());
        QStringList texts;
        for (QObject* child : widget->findChildren<QObject*>()) {
            if (auto* label = qobject_cast<QLabel*>(child)) texts << label->text();
            else if (auto* picture = dynamic_cast<widgets::common_widgets::PictureView*>(child))
                texts << picture->path();
        }
        return texts;
    }

    // How often a card asked for the world to be refreshed.
    int worldUpdates = 0;
};

TEST_F(FacilityActionsTest, TheItemsFollowTheKindAndTheOptions) {
    // A mine has two items, a research centre adds assigning and cancelling work, and a factory
    // adds auto work as its fifth. An item that is off keeps its place and changes its picture, so
    // the index of an item does not depend on the options.
    const struct {
        const char* name;
        FacilityKind kind;
        std::string options;
        std::vector<QString> icons;
        QString autoHover;
    } cases[] = {
        {"mine", FacilityKind::MINE, kAll, {"assets/icons/CanDismantle.png", "assets/icons/CanUpgrade.png"}, ""},
        {"research centre, nothing allowed", FacilityKind::RESEARCH_CENTRE, kNone,
         {"assets/icons/CanDismantle-non-active.png", "assets/icons/CanUpgrade-non-active.png",
          "assets/icons/CanAssignNewWork-non-active.png", "assets/icons/CanCancelWork-non-active.png"},
         ""},
        {"factory, auto work can be set", FacilityKind::FACTORY, kAll,
         {"assets/icons/CanDismantle.png", "assets/icons/CanUpgrade.png", "assets/icons/CanAssignNewWork.png",
          "assets/icons/CanCancelWork.png", "assets/icons/CanSetAutoWork.png"},
         "Auto work:\nOFF"},
        {"factory, auto work set", FacilityKind::FACTORY, options(false, false, false, true, false, true),
         {"assets/icons/CanDismantle-non-active.png", "assets/icons/CanUpgrade-non-active.png",
          "assets/icons/CanAssignNewWork-non-active.png", "assets/icons/CanCancelWork.png",
          "assets/icons/IsAutoWorkSet.png"},
         "Auto work:\nON"},
        {"factory, no auto work", FacilityKind::FACTORY, kNone,
         {"assets/icons/CanDismantle-non-active.png", "assets/icons/CanUpgrade-non-active.png",
          "assets/icons/CanAssignNewWork-non-active.png", "assets/icons/CanCancelWork-non-active.png",
          "assets/icons/CanSetAutoWork-non-active.png"},
         "Auto work:\nunavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = card(c.kind, c.options)->menuItems();
        std::vector<QString> icons;
        for (const auto& item : items) icons.push_back(item.icon);
        EXPECT_EQ(icons, c.icons);
        // The last item is auto work for a factory alone; the other kinds leave autoHover empty
        // and skip the check.
        items.back().onEnter();
        if (!c.autoHover.isEmpty()) {
            EXPECT_EQ(panelTexts(rm::providers::controlInfoWidgetProvider), QStringList{c.autoHover});
        }
        items.front().onEnter();
        EXPECT_EQ(panelTexts(rm::providers::controlInfoWidgetProvider), QStringList{"Dismantle"});
    }
}

TEST_F(FacilityActionsTest, ThePanelShowsTheWorkTheLevelOrTheMinesFacts) {
    // A facility with work shows the product and its progress, an idle one its name and level, and
    // a mine what it produces. One that the world does not hold is left with its name, which is
    // made from the city's code and not its label.
    const struct {
        const char* name;
        std::string world;
        FacilityKind kind;
        QStringList texts;
    } cases[] = {
        {"working factory", world(), FacilityKind::FACTORY, {"Steel hook", "assets/icons/fe.png", "45%"}},
        {"idle research centre", world(), FacilityKind::RESEARCH_CENTRE, {"AL research centre", "Level 1"}},
        {"mine", world(), FacilityKind::MINE, {"Produces:", "assets/icons/AL.png", "Level: 2", "Rate: 5"}},
        {"factory missing from the world", world(1, false), FacilityKind::FACTORY, {"AL factory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setWorld(c.world);
        auto actions = card(c.kind);
        // Leaving an item puts the title panel back, which makes it a way to get that panel
        // written.
        actions->menuItems().front().onExit();  // the title panel
        EXPECT_EQ(panelTexts(rm::providers::controlInfoWidgetProvider), c.texts);
    }
}

TEST_F(FacilityActionsTest, EachDialogGetsItsArgumentsAndYesClosesItThenCallsTheBackend) {
    // Metals are passed in the order al, cu, fe, ti: the upgrade's fe 300, al 10, cu 20, ti 0
    // become 10, 20, 300, 0. Level 3 gives the pictures of level 3 and 4. The action is a pointer
    // to member, so one loop can run the three of them.
    const struct {
        const char* name;
        FacilityKind kind;
        void (FacilityActions::*action)();
        const char* dialog;
        QVariantList shown;
        std::string exportName;
        std::string kindText;
    } cases[] = {
        {"factory upgrade", FacilityKind::FACTORY, &FacilityActions::upgrade, LaterScreens::kUpgradeFacilityDialog,
         {"Upgrade the factory?", 3, "assets/constructs/factory-lvl-3.png", "assets/constructs/factory-lvl-4.png", 10,
          20, 300, 0},
         "M63", "factory"},
        {"factory dismantle", FacilityKind::FACTORY, &FacilityActions::dismantle,
         LaterScreens::kDismantleFacilityDialog,
         {"Dismantle the factory?", 3, "assets/constructs/factory-lvl-3.png", "AL factory", 5, 0, 150, 1}, "M64",
         "factory"},
        {"research centre build", FacilityKind::RESEARCH_CENTRE, &FacilityActions::build,
         LaterScreens::kAddFacilityDialog,
         {"Build a research centre?", "assets/constructs/research-centre-lvl-1.png", "Alderon research centre", 221,
          222, 220, 223, "research-centre"},
         "M62", "research-centre"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each pass, so that index 0 is the dialog of this case.
        opened.clear();
        worldUpdates = 0;
        auto actions = card(c.kind);
        ((*actions).*c.action)();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].name, c.dialog);
        EXPECT_EQ(shown(opened[0]), c.shown);
        // The answers are queued before Yes, since the confirm calls the backend while the click
        // is still being handled. Those for M60 and M59 are there for option reads that may
        // follow.
        fake.push(c.exportName, "OK");
        fake.push("M60", kAll);
        fake.push("M59", kCityOptions);
        drive(opened[0].dialog, Choice::Yes);
        EXPECT_TRUE(closed(opened[0].dialog)) << "the yes-callback closes its dialog";
        EXPECT_EQ(argsOf(c.exportName), (std::vector<std::optional<std::string>>{"AL", c.kindText}));
        EXPECT_EQ(worldUpdates, 1) << "the card refreshes once the dialog has closed";
        EXPECT_FALSE(errorRaised());
        closeAll();
        // Drops this case's calls and any answer that was not read, so the next case starts clean;
        // the asset answers are then put back.
        fake.reset();
        fake.serveAssets();
    }
}

TEST_F(FacilityActionsTest, NoOrAClickBesideCallsNothingAndTheCardStillRefreshes) {
    // Two ways out of three dialogs. The calls are checked once after the six rounds, as none of
    // them may reach the backend.
    for (Choice choice : {Choice::No, Choice::Beside}) {
        for (auto action : {&FacilityActions::build, &FacilityActions::upgrade, &FacilityActions::dismantle}) {
            opened.clear();
            worldUpdates = 0;
            auto actions = card(FacilityKind::MINE);
            ((*actions).*action)();
            ASSERT_EQ(opened.size(), 1u);
            drive(opened[0].dialog, choice);
            EXPECT_TRUE(closed(opened[0].dialog));
            // The card refreshes when the dialog closes, whatever the choice was.
            EXPECT_EQ(worldUpdates, 1);
        }
    }
    EXPECT_EQ(callNames(), std::vector<std::string>{});
}

TEST_F(FacilityActionsTest, ACardsBuildPlaysTheSoundOnlyForAFactoryAndReadsItsOptionsAfterTheDialog) {
    for (FacilityKind kind : {FacilityKind::FACTORY, FacilityKind::MINE}) {
        SCOPED_TRACE(widgets::game::facilityKindText(kind).toStdString());
        fake.reset();
        fake.serveAssets();
        opened.clear();
        // Starts with options that allow nothing, so a canUpgrade that is true at the end can only
        // come from the M60 answer read after the build.
        auto actions = card(kind, kNone);
        actions->build();
        fake.push("M62", "OK");
        fake.push("M60", kAll);
        drive(opened[0].dialog, Choice::Yes);
        // The sound (with its volume) comes between the build and the
        // options read after the complete dialog.
        std::vector<std::string> calls = callNames();
        // The volume call is taken out, as the order of the build, the sound and the read is what
        // counts here.
        std::erase(calls, "M101");
        std::vector<std::string> expected{"M62"};
        if (kind == FacilityKind::FACTORY) expected.push_back("M99");
        expected.push_back("M60");
        EXPECT_EQ(calls, expected);
        if (kind == FacilityKind::FACTORY) {
            EXPECT_TRUE(argsOf("M99").at(0)->ends_with("facility_built.mp3"));
        }
        EXPECT_TRUE(dialogTexts().contains("Your facility has been built"));
        EXPECT_TRUE(actions->options.canUpgrade.value_or(false)) << "the options were read again";
        closeAll();
    }
}

TEST_F(FacilityActionsTest, TheCityMenuHooksAndADisabledOrMissingFacility) {
    // The options are left at their defaults, which do not allow a build.
    auto actions = std::make_shared<CityMenuActions>("AL", "Alderon", FacilityKind::FACTORY, window.get());
    CityMenuActions& city = *actions;
    // A disabled build: the disabled hook, nothing opened.
    actions->build();
    EXPECT_EQ(city.closeMenus, 1);
    EXPECT_TRUE(opened.empty());

    // A refused build: raised, no complete dialog, the menu closed once the
    // dialog has.
    actions->cityOptions = *models::game::city_options::cityOptionsFromJson(kCityOptions);
    actions->build();
    // An answer other than "OK" is itself the message that is raised.
    fake.push("M62", "facility already present");
    drive(opened.at(0).dialog, Choice::Yes);
    EXPECT_EQ(error(), "facility already present");
    EXPECT_FALSE(dialogTexts().contains("Your facility has been built"));
    EXPECT_EQ(city.closeMenus, 2);

    // A facility the world no longer holds opens nothing.
    setWorld(world(1, false));
    // Everything is allowed here, so the missing facility is what stops the two actions. Both run
    // the disabled hook, which takes the count from 2 to 4, and the one dialog opened so far stays
    // the only one.
    actions->options = *models::game::facility_options::facilityOptionsFromJson(kAll);
    actions->upgrade();
    actions->dismantle();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(city.closeMenus, 4);
    EXPECT_TRUE(city.successes.empty());
}

TEST_F(FacilityActionsTest, AutoWorkSwitchesByItsFlagsAndAlwaysRunsTheHook) {
    // The last two flags are "can be set" and "is set". With both true the set work is taken off
    // by M68, with just the first it is set by M67, and with neither there is no call, though the
    // hook still runs.
    const struct {
        std::string options;
        std::vector<std::string> calls;
    } cases[] = {
        {options(false, false, false, false, true, true), {"M68"}},
        {options(false, false, false, false, true, false), {"M67"}},
        {kNone, {}},
    };
    for (const auto& c : cases) {
        fake.reset();
        worldUpdates = 0;
        card(FacilityKind::FACTORY, c.options)->callAutoWork();
        EXPECT_EQ(callNames(), c.calls);
        EXPECT_EQ(worldUpdates, 1);
    }
    // Through the menu, an item that is off runs only the disabled hook.
    card(FacilityKind::FACTORY, kNone)->menuItems().back().action();
    // Still 1 from the loop's last pass: a card's disabled hook does not refresh the world.
    EXPECT_EQ(worldUpdates, 1);
    EXPECT_EQ(callNames(), std::vector<std::string>{});
}

TEST_F(FacilityActionsTest, AssignWorkFetchesTheListAndTheDialogAssignsTheChosenItem) {
    auto actions = card(FacilityKind::FACTORY);
    // A factory's items come from M66 and a research centre's from M65, as the next test shows.
    fake.push("M66", kItems);
    actions->assignWork();
    ASSERT_EQ(overlays().size(), 1);
    auto* list = overlays()[0]->findChild<aw::WorkItemsList*>("workList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->grid()->tiles().size(), 2u);
    // The fetched list is also kept on the actions object.
    ASSERT_TRUE(actions->workItems);
    EXPECT_EQ(actions->workItems->size(), 2u);
    // Selects through the list instead of a click on a tile; the tile's own toggle is covered by
    // the work dialog's tests.
    list->selectWorkItem("net");
    fake.push("M69", "OK");
    overlays()[0]->findChild<QPushButton*>("confirmButton")->click();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(overlays().isEmpty()) << "the assign action closes the work dialog";
    // The city's code and the item's code, without the facility's kind; cancelling below names the
    // kind instead of an item.
    EXPECT_EQ(argsOf("M69"), (std::vector<std::optional<std::string>>{"AL", "net"}));
    EXPECT_EQ(worldUpdates, 1);

    // Cancel work asks the kind's question first.
    actions->cancelWork();
    EXPECT_TRUE(dialogTexts().contains("Are you sure you want to cancel factory production?"));
    fake.push("M70", "OK");
    // The question is a common dialog and not one of the fakes, but has the same button names.
    drive(overlays().last(), Choice::Yes);
    EXPECT_EQ(argsOf("M70"), (std::vector<std::optional<std::string>>{"AL", "factory"}));
    EXPECT_EQ(worldUpdates, 2);
}

TEST_F(FacilityActionsTest, WorkListsThatAreNullOrNoJson) {
    // "null": an empty factory grid under its instruction.
    fake.push("M66", "null");
    card(FacilityKind::FACTORY)->assignWork();
    ASSERT_EQ(overlays().size(), 1);
    auto* list = overlays()[0]->findChild<aw::WorkItemsList*>("workList");
    // Asserted because the next line goes through the grid: an empty grid is expected here, where
    // research without items has none.
    ASSERT_NE(list->grid(), nullptr);
    EXPECT_TRUE(list->grid()->tiles().empty());
    EXPECT_NE(list->findChild<QLabel*>("instruction"), nullptr);
    closeAll();

    // "null" for research: only "No researchable items".
    fake.push("M65", "null");
    card(FacilityKind::RESEARCH_CENTRE)->assignWork();
    ASSERT_EQ(overlays().size(), 1);
    EXPECT_EQ(overlays()[0]->findChild<aw::WorkItemsList*>("workList")->grid(), nullptr);
    EXPECT_TRUE(dialogTexts().contains("No researchable items"));
    closeAll();

    // Text that is no JSON: raised, no dialog, the disabled hook.
    auto actions = std::make_shared<CityMenuActions>("AL", "Alderon", FacilityKind::RESEARCH_CENTRE, window.get());
    CityMenuActions& city = *actions;
    // Work may be assigned by these options, so the hook that is counted below comes from the
    // unreadable list and not from a disabled item.
    actions->options = *models::game::facility_options::facilityOptionsFromJson(kAll);
    fake.push("M65", "research centre not found");
    actions->assignWork();
    EXPECT_EQ(error(), "research centre not found");
    EXPECT_TRUE(overlays().isEmpty());
    EXPECT_EQ(city.closeMenus, 1);
}

TEST_F(FacilityActionsTest, AnUnregisteredDialogShowsItsPlaceholderAndTheHookStillRuns) {
    // Registering an empty function takes the fake out again, which leads to the placeholder
    // dialog.
    LaterScreens::instance().registerDialog(LaterScreens::kUpgradeFacilityDialog, {});
    card(FacilityKind::MINE)->upgrade();
    EXPECT_TRUE(dialogTexts().contains(LaterScreens::notAvailable("showUpgradeFacilityDialog")));
    closeAll();
    // Closing the placeholder counts as the dialog's end, so the card refreshes as usual.
    EXPECT_EQ(worldUpdates, 1);
    EXPECT_EQ(callNames(), std::vector<std::string>{});
}

// The sea map's facility menus.
class FacilityMenusTest : public FacilityActionsTest {
protected:
    // Looks the decoration up by city and kind, as in "AL_factory", and gives null if it has gone.
    // Ask again after an upgrade or a new world instead of keeping the pointer.
    tk::Decoration* decoration(const QString& id) const { return map->gameView().findDecoration(id); }
    // Queues the options first, because the tap itself reads them, then taps and waits for the
    // menu.
    void openFacilityMenu(const QString& id, const std::string& answer) {
        fake.push("M60", answer);
        tapAndOpenMenu(decoration(id));
    }
};

TEST_F(FacilityMenusTest, TwoQuickTapsOpenOneMenuAndAMineWaitsForTheMove) {
    showMap(world());
    fake.push("M60", kAll);
    decoration("AL_factory")->tap();
    decoration("AL_factory")->tap();
    decoration("AL_mine")->tap();
    // The first tap holds the others back until the menu is open, so neither the second tap nor
    // the one on the mine reads any options.
    EXPECT_EQ(callsOf("M60"), 1);
    EXPECT_EQ(argsOf("M60"), (std::vector<std::optional<std::string>>{"AL", "factory"}));
    // The move and the opening together: openCityMenu takes the same time in two steps, 816 ms and
    // 500 ms.
    scheduler.advance(1316ms);
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_EQ(openMenu()->itemViews().size(), 5);
    EXPECT_EQ(panelTexts(rm::providers::infoWidgetProvider),
              (QStringList{"Steel hook", "assets/icons/fe.png", "45%"}));
    EXPECT_EQ(callsOf("M60"), 1);
}

TEST_F(FacilityMenusTest, AMinesMenuHasTwoItemsAndADisabledOneLeavesItTappable) {
    showMap(world());
    openFacilityMenu("AL_mine", kNone);
    EXPECT_EQ(argsOf("M60"), (std::vector<std::optional<std::string>>{"AL", "mine"}));
    EXPECT_EQ(openMenu()->itemViews().size(), 2);
    EXPECT_EQ(panelTexts(rm::providers::infoWidgetProvider),
              (QStringList{"Produces:", "assets/icons/AL.png", "Level: 2", "Rate: 5"}));
    // Item 1 is the upgrade, which is off: the menu closes without a dialog and the map is free
    // again.
    click(1);
    EXPECT_TRUE(mapFree());
    EXPECT_TRUE(decoration("AL_mine")->tapEnabled);
    EXPECT_TRUE(opened.empty());
    scheduler.advance(500ms);
    // Opening the menu a second time proves that the mine still takes taps.
    openFacilityMenu("AL_mine", kNone);
}

TEST_F(FacilityMenusTest, AnUpgradeRemovesTheDecorationUntilTheNextWorldAndAFailureLeavesIt) {
    showMap(world());
    openFacilityMenu("AL_research-centre", kAll);
    EXPECT_EQ(openMenu()->itemViews().size(), 4);
    click(1);
    ASSERT_EQ(opened.size(), 1u);
    fake.push("M63", "OK");
    drive(opened[0].dialog, Choice::Yes);
    // Taken off at once on success, as its picture no longer fits the level. It returns with the
    // next world below.
    EXPECT_EQ(decoration("AL_research-centre"), nullptr);
    EXPECT_TRUE(mapFree());

    // The map asks M57 and, on "TRUE", loads the world from M58. One second on the clock is enough
    // for that, and the research centre comes back at level 2.
    fake.push("M57", "TRUE");
    fake.push("M58", world(2));
    scheduler.advance(1s);
    ASSERT_NE(decoration("AL_research-centre"), nullptr);
    openFacilityMenu("AL_research-centre", kAll);
    EXPECT_EQ(panelTexts(rm::providers::infoWidgetProvider), (QStringList{"AL research centre", "Level 2"}));

    click(1);
    ASSERT_EQ(opened.size(), 2u);
    // The dialog's level is read from the new world, not kept from the first menu.
    EXPECT_EQ(shown(opened[1]).at(1), 2);
    fake.push("M63", "max facility level reached!");
    drive(opened[1].dialog, Choice::Yes);
    EXPECT_EQ(error(), "max facility level reached!");
    EXPECT_NE(decoration("AL_research-centre"), nullptr);
    EXPECT_TRUE(mapFree());
    EXPECT_TRUE(decoration("AL_research-centre")->tapEnabled);
}

TEST_F(FacilityMenusTest, BadAnswersAreRaisedAndTheMapStaysTappable) {
    showMap(world());
    fake.push("M60", "city not found");
    decoration("AL_factory")->tap();
    EXPECT_EQ(error(), "city not found");
    EXPECT_TRUE(mapFree());
    // The time in which a menu would have opened, to show that none comes late.
    scheduler.advance(1316ms);
    EXPECT_EQ(openMenu(), nullptr);

    openFacilityMenu("AL_research-centre", kAll);
    fake.push("M65", "not json");
    // Item 2 assigns work, which fetches its list first. The list does not decode, so no dialog
    // opens and the menu closes through the disabled hook.
    click(2);
    EXPECT_EQ(error(), "not json");
    EXPECT_TRUE(overlays().isEmpty());
    EXPECT_TRUE(mapFree());
    EXPECT_TRUE(decoration("AL_research-centre")->tapEnabled);

    // Auto work closes the menu and removes nothing.
    openFacilityMenu("AL_factory", kAll);
    // Item 4 is auto work. kAll has it allowed but not set, so M67 is called.
    click(4);
    EXPECT_EQ(callsOf("M67"), 1);
    EXPECT_TRUE(mapFree());
    EXPECT_NE(decoration("AL_factory"), nullptr);
}

// The texts and pictures of a widget, in layout order.
QStringList widgetTexts(QWidget* widget) {
    QStringList texts;
    for (QObject* child : widget->findChildren<QObject*>()) {
        if (auto* label = qobject_cast<QLabel*>(child)) texts << label->text();
        else if (auto* picture = dynamic_cast<widgets::common_widgets::PictureView*>(child)) texts << picture->path();
    }
    return texts;
}

TEST(FacilityPriceTest, OneRowPerMetalAboveZeroInTheOrderAlFeCuTi) {
    // The arguments come as al, cu, fe, ti while the rows follow al, fe, cu, ti: 1, 2, 3, 4 is
    // shown as al 1, fe 3, cu 2, ti 4. Zero and negative amounts get no row, so fe -3 is left out.
    const struct {
        std::int64_t al, cu, fe, ti;
        QStringList rows;
    } cases[] = {
        {0, 0, 0, 0, {}},
        {5, 0, 0, 2, {"assets/icons/Al.png", "5", "assets/icons/ti.png", "2"}},
        {0, 4, -3, 0, {"assets/icons/cu.png", "4"}},
        {1, 2, 3, 4,
         {"assets/icons/Al.png", "1", "assets/icons/fe.png", "3", "assets/icons/cu.png", "2", "assets/icons/ti.png",
          "4"}},
    };
    for (const auto& c : cases) {
        // The column comes without a parent, so the test owns and deletes it.
        std::unique_ptr<QWidget> column(widgets::game::help_widgets::getFacilityPrice(c.al, c.cu, c.fe, c.ti));
        EXPECT_EQ(widgetTexts(column.get()), c.rows) << c.al << " " << c.cu << " " << c.fe << " " << c.ti;
    }
}

// The sea map's city menu.
class CityMenuTest : public FacilityMenusTest {
protected:
    static constexpr const char* kCity = "AL_home";
    // A city with a mine, lacking a factory and a research centre.
    static std::string cityOptions(bool mine, bool factory, bool research, bool inventory = true) {
        auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
        // The costs are fixed: nothing for a mine, fe 800 for a factory, and for a research centre
        // al 221, fe 220 and ti 223 with cu at 0, so one row is missing from its price.
        return R"({"canAddMine":)" + b(mine) + R"(,"canAddFactory":)" + b(factory) + R"(,"canAddResearchCentre":)" +
               b(research) + R"(,"canOpenInventory":)" + b(inventory) +
               R"(,"canOpenMarket":true,"costOfAddingMine":{"fe":0,"al":0,"cu":0,"ti":0},)"
               R"("costOfAddingFactory":{"fe":800,"al":0,"cu":0,"ti":0},)"
               R"("costOfAddingResearchCentre":{"fe":220,"al":221,"cu":0,"ti":223}})";
    }
    void openCityMenu(const std::string& answer) {
        fake.push("M59", answer);
        decoration(kCity)->tap();
        // The first step covers the map's move to the city and the second the opening of the menu.
        // The options must be queued before the tap, which reads them.
        scheduler.advance(816ms);
        scheduler.advance(500ms);
        ASSERT_NE(openMenu(), nullptr);
    }
    // The panel's text, or its rows' pictures and amounts.
    QStringList panel() const {
        const rm::InfoPanelPtr written = state().read(rm::providers::infoWidgetProvider).value();
        if (!written) return {};
        std::unique_ptr<QWidget> widget(written->build());
        // A plain text panel is the label itself, and findChildren leaves out the widget it is
        // called on, so this case is handled before the rows are collected.
        if (auto* label = qobject_cast<QLabel*>(widget.get())) return {label->text()};
        return widgetTexts(widget.get());
    }
    // The item behind a view of the open menu, so its hover functions can be run without a mouse.
    // The reference is good while that menu exists.
    const rm::RadialMenuItem& item(int i) const { return openMenu()->itemViews().at(i)->item(); }
};

TEST_F(CityMenuTest, TheMenuShowsTheLabelAndEachItemItsPriceOrText) {
    showMap(world());
    openCityMenu(cityOptions(false, true, true));
    EXPECT_EQ(argsOf("M59"), (std::vector<std::optional<std::string>>{"AL"}));
    QStringList icons;
    for (rm::RadialMenuItemView* view : openMenu()->itemViews()) icons << view->item().icon;
    // The market and inventory items carry "non-active" in their picture names even though both
    // can be opened here; a city whose inventory is closed has another picture, as a later test
    // shows.
    EXPECT_EQ(icons, (QStringList{"assets/icons/CanAddMine-non-active.png", "assets/icons/CanAddFactory.png",
                                  "assets/icons/CanAddResearchCentre.png", "assets/icons/market-non-active.png",
                                  "assets/icons/inventory-non-active.png"}));
    EXPECT_EQ(panel(), QStringList{"Alderon"});
    // A build that is possible shows its price on hover, here fe 800 for the factory. The mine,
    // which cannot be added, shows its text, as do the two open actions.
    const struct {
        int item;
        QStringList hover;
    } cases[] = {
        {0, {"Add\nmine"}},
        {1, {"assets/icons/fe.png", "800"}},
        {2, {"assets/icons/Al.png", "221", "assets/icons/fe.png", "220", "assets/icons/ti.png", "223"}},
        {3, {"Open\nmarket"}},
        {4, {"Open\ninventory"}},
    };
    for (const auto& c : cases) {
        item(c.item).onEnter();
        EXPECT_EQ(panel(), c.hover) << c.item;
        item(c.item).onExit();
        EXPECT_EQ(panel(), QStringList{"Alderon"}) << c.item;
    }
}

TEST_F(CityMenuTest, TapsDuringTheMoveAndWhileAnotherMenuIsOpen) {
    showMap(world());
    fake.push("M59", cityOptions(false, true, true));
    decoration(kCity)->tap();
    decoration(kCity)->tap();
    decoration("AL_mine")->tap();
    // One read for the two taps on the city and none for the mine: the lock taken by the first tap
    // covers the other decorations too.
    EXPECT_EQ(callsOf("M59"), 1);
    EXPECT_EQ(callsOf("M60"), 0);
    scheduler.advance(1316ms);
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_EQ(openMenu()->itemViews().size(), 5);
    click(0);
    EXPECT_TRUE(mapFree());
    scheduler.advance(500ms);

    // A factory's menu stays; the city takes taps again.
    openFacilityMenu("AL_factory", kAll);
    rm::RadialMenuDetail* factoryMenu = openMenu();
    fake.push("M59", cityOptions(true, true, true));
    decoration(kCity)->tap();
    scheduler.advance(1316ms);
    // The same menu object, so it was neither closed nor replaced by the city's tap. That tap must
    // still give back what it took, or the city could not be tapped again.
    EXPECT_EQ(openMenu(), factoryMenu);
    EXPECT_TRUE(decoration(kCity)->tapEnabled);
    EXPECT_FALSE(map->decorationTapLock);
}

TEST_F(CityMenuTest, BuildingFromTheCity) {
    showMap(world());
    openCityMenu(cityOptions(false, true, true));
    click(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].name, LaterScreens::kAddFacilityDialog);
    // Leaves out the question in front and the kind at the end: picture, name, then al 0, cu 0, fe
    // 800, ti 0.
    EXPECT_EQ(shown(opened[0]).mid(1, 6), (QVariantList{"assets/constructs/factory-lvl-1.png", "Alderon factory",
                                                       qint64(0), qint64(0), qint64(800), qint64(0)}));
    EXPECT_FALSE(mapFree()) << "the menu waits for the dialog";
    fake.push("M62", "OK");
    drive(opened[0].dialog, Choice::Yes);
    EXPECT_EQ(argsOf("M62"), (std::vector<std::optional<std::string>>{"AL", "factory"}));
    EXPECT_TRUE(dialogTexts().contains("Your facility has been built"));
    EXPECT_EQ(callsOf("M99"), 0) << "no sound from the city menu";
    EXPECT_TRUE(mapFree());
    EXPECT_TRUE(decoration(kCity)->tapEnabled);
    closeAll();

    // The second round has the backend refuse the build: the message is raised and no complete
    // dialog is shown, yet the menu closes as it did on success.
    openCityMenu(cityOptions(false, true, true));
    click(2);
    ASSERT_EQ(opened.size(), 2u);
    fake.push("M62", "not enough metals");
    drive(opened[1].dialog, Choice::Yes);
    EXPECT_EQ(error(), "not enough metals");
    EXPECT_FALSE(dialogTexts().contains("Your facility has been built"));
    EXPECT_TRUE(mapFree());
}

TEST_F(CityMenuTest, ACityWithEveryFacilityOnlyClosesTheMenu) {
    showMap(world());
    // Items 0 to 2 are the mine, the factory and the research centre. Each one that is off closes
    // the menu, so the menu is opened again for the next.
    for (int i = 0; i < 3; ++i) {
        openCityMenu(cityOptions(false, false, false));
        EXPECT_TRUE(item(i).icon.endsWith("-non-active.png")) << i;
        click(i);
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(mapFree());
        EXPECT_TRUE(decoration(kCity)->tapEnabled);
        scheduler.advance(500ms);
    }
    EXPECT_EQ(callsOf("M62"), 0);
}

TEST_F(CityMenuTest, OpenMarketLoadsTheCitysViewsThenSwitchesThePage) {
    namespace ev = models::providers::event_provider;
    namespace nav = widgets::navigation_bloc;
    namespace cp = models::providers::city_providers;
    showMap(world());
    // A market city other than AL, page 1, a visible chat and three listings: starting values that
    // differ from what opening the market would set, so a change can be seen.
    state().read(cp::cityProviderMarket).set(QString("CU"));
    state().read(nav::activeMenuProvider).set(1);
    state().read(nav::navigationProvider).set(nav::NavigationEvents::HomePageClickedEvent);
    state().read(ev::chatHiddenProvider).set(false);
    state().read(ev::eventCountProvider).set(models::providers::event_provider::EventCounters{.listingCounter = 3});

    // A failed load: raised, nothing switched, the counter kept.
    openCityMenu(cityOptions(true, true, true));
    fake.push("M43", "market closed");
    click(3);
    EXPECT_TRUE(mapFree());
    EXPECT_TRUE(errorRaised());
    // The market is loaded first; when that fails, the inventory is not asked for.
    EXPECT_EQ(callsOf("M28"), 0);
    EXPECT_EQ(state().read(nav::activeMenuProvider).value(), 1);
    EXPECT_EQ(state().read(nav::navigationProvider).value(), nav::NavigationEvents::HomePageClickedEvent);
    EXPECT_EQ(state().read(ev::eventCountProvider).value().listingCounter, 3);

    scheduler.advance(500ms);
    openCityMenu(cityOptions(true, true, true));
    // The failed attempt has left an M43 call behind, so the calls to look at start from here.
    const std::size_t before = fake.calls().size();
    fake.push("M43", "{}");
    fake.push("M28", "{}");
    click(3);
    std::vector<std::pair<std::string, std::optional<std::string>>> loads;
    for (std::size_t i = before; i < fake.calls().size(); ++i)
        if (fake.calls()[i].name == "M43" || fake.calls()[i].name == "M28")
            loads.emplace_back(fake.calls()[i].name, fake.calls()[i].args.at(0));
    // The market's view and then the inventory's, both for the tapped city.
    EXPECT_EQ(loads, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"M43", "AL"}, {"M28", "AL"}}));
    EXPECT_TRUE(mapFree());
    EXPECT_EQ(state().read(nav::activeMenuProvider).value(), 2);
    EXPECT_EQ(state().read(nav::navigationProvider).value(), nav::NavigationEvents::MarketPageClickEvent);
    EXPECT_TRUE(state().read(ev::canHideChatProvider).value());
    // The switch hides the chat, which was shown until now, and clears the listing counter.
    EXPECT_TRUE(state().read(ev::chatHiddenProvider).value());
    EXPECT_EQ(state().read(ev::eventCountProvider).value().listingCounter, 0);
    // The views were loaded for AL, but the market's own city choice is left as it was.
    EXPECT_EQ(state().read(cp::cityProviderMarket).value(), QString("CU"));
}

TEST_F(CityMenuTest, OpenInventoryShowsTheCitysInventoryOrOnlyClosesTheMenu) {
    namespace nav = widgets::navigation_bloc;
    namespace cp = models::providers::city_providers;
    showMap(world());
    state().read(nav::navigationProvider).set(nav::NavigationEvents::HomePageClickedEvent);
    openCityMenu(cityOptions(true, true, true, false));
    // A closed inventory has its own picture; a click on it closes the menu, loads nothing and
    // stays on the page.
    EXPECT_EQ(item(4).icon, "assets/icons/CanInventory-disabled.png");
    click(4);
    EXPECT_TRUE(mapFree());
    EXPECT_EQ(callsOf("M28"), 0);
    EXPECT_EQ(state().read(nav::navigationProvider).value(), nav::NavigationEvents::HomePageClickedEvent);

    scheduler.advance(500ms);
    openCityMenu(cityOptions(true, true, true));
    fake.push("M28", "{}");
    click(4);
    EXPECT_EQ(argsOf("M28"), (std::vector<std::optional<std::string>>{"AL"}));
    // Unlike the market, the inventory page takes over the tapped city as its choice.
    EXPECT_EQ(state().read(cp::cityProvider).value(), QString("AL"));
    EXPECT_EQ(state().read(nav::activeMenuProvider).value(), 3);
    EXPECT_EQ(state().read(nav::navigationProvider).value(), nav::NavigationEvents::InventoryPageClickEvent);
}

TEST_F(CityMenuTest, OptionsThatDoNotDecodeAreRaisedAndTheMapStaysTappable) {
    showMap(world());
    fake.push("M59", "city not found");
    decoration(kCity)->tap();
    EXPECT_EQ(error(), "city not found");
    EXPECT_TRUE(mapFree());
    EXPECT_TRUE(decoration(kCity)->tapEnabled);
    scheduler.advance(1316ms);
    EXPECT_EQ(openMenu(), nullptr);
    // A good answer opens the menu, so the failed read has left no lock behind.
    openCityMenu(cityOptions(true, true, true));
}

}  // namespace facility_actions_test
}  // namespace
}  // namespace tlk::test
