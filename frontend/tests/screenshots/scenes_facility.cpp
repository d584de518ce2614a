// Scenes of the facility screens: the facility menus of the sea map (a
// working factory with its product, a mine, a research centre), the work
// assignment dialog with a selected tile, and its research list with
// nothing to research.
#include "global_state_container.h"
#include "screenshots/scene.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/assign_work/assign_work_dialog.h"
#include "widgets/game/sea_map.h"

#include <QCoreApplication>

namespace tlk::test {
namespace {
namespace scenes_facility {

using namespace widgets::common_widgets;
using namespace widgets::common_widgets::assign_work;
using namespace std::chrono_literals;

// Puts the facility menus and the work assignment dialog on screen with scripted replies, so that
// a picture can be taken without a server. Constants of type SceneRegistration are built at static
// initialisation, and their lambdas build the widget later, when called with a SceneContext. The
// map scenes queue JSON in ctx.fake, show a SeaMap and tap a facility; the dialog scenes open over
// a backdrop instead. The option strings must stay above the registrations, because mapMenu copies
// them while those constants are initialised and a file's constants are initialised in order of
// definition.
const std::string kWorld =
    R"({"proffesion":{"code":"FISHERMAN"},"cities":[{"base":{"code":"AL","label":"Alderon"},"isHomeCity":true,)"
    R"("facilities":[{"type":"factory","base":{"level":3},"work":{"product":{"label":"Fishing boat",)"
    R"("image":"assets/constructs/13-fishing-boat.png"},"workCompletness":45}},)"
    R"({"type":"mine","base":{"level":2},"rate":12},{"type":"research-centre","base":{"level":4}}]}],)"
    R"("vechicles":[]})";
// The busy factory can be cancelled, upgraded, dismantled or set to auto work, but takes no new
// work.
const std::string kFactoryOptions =
    R"({"canDismantle":true,"canUpgrade":true,"canAssignNewWork":false,"canCancelWork":true,"canViewStats":false,)"
    R"("canSetAutoWork":true,"isAutoWorkSet":false,"costOfUpgrade":{"fe":900,"al":0,"cu":0,"ti":0},)"
    R"("dismantleGain":{"fe":400,"al":0,"cu":0,"ti":0},"currentWork":null})";
// Dismantling is the one action allowed here; the upgrade cost is still filled in although
// canUpgrade is false.
const std::string kMineOptions =
    R"({"canDismantle":true,"canUpgrade":false,"canAssignNewWork":false,"canCancelWork":false,"canViewStats":false,)"
    R"("canSetAutoWork":false,"isAutoWorkSet":false,"costOfUpgrade":{"fe":500,"al":0,"cu":0,"ti":0},)"
    R"("dismantleGain":{"fe":100,"al":0,"cu":0,"ti":0},"currentWork":null})";
// The idle centre is the one facility of the three with canAssignNewWork set.
const std::string kResearchOptions =
    R"({"canDismantle":true,"canUpgrade":true,"canAssignNewWork":true,"canCancelWork":false,"canViewStats":false,)"
    R"("canSetAutoWork":false,"isAutoWorkSet":false,"costOfUpgrade":{"fe":300,"al":300,"cu":300,"ti":300},)"
    R"("dismantleGain":{"fe":110,"al":110,"cu":110,"ti":110},"currentWork":null})";

// The sea map with the menu of the facility `id` open.
SceneRegistration mapMenu(const char* name, const char* id, const std::string& options) {
    // The lambda copies options but keeps id as a bare pointer, so id must outlive the
    // registration; the string literals passed below do.
    return SceneRegistration({name, false, [id, options](SceneContext& ctx) -> std::unique_ptr<QWidget> {
                                  // A local that is gone once the map is returned, so whatever
                                  // depends on its time has to be advanced before then.
                                  ManualScheduler scheduler;
                                  // Replies are scripted before the SeaMap exists, so they are
                                  // ready for what it asks while being built and shown.
                                  ctx.fake.setDefault("M57", "FALSE");
                                  ctx.fake.push("M58", kWorld);
                                  auto map = std::make_unique<widgets::game::SeaMap>();
                                  map->resize(1100, 650);
                                  map->show();
                                  // Handles the pending events before a decoration is looked up.
                                  QCoreApplication::processEvents();
                                  // This state lives in the global container, not in the map, so
                                  // it outlasts the scene and is set to false both before and
                                  // after use.
                                  auto& open = frontend::globalStateContainer().read(
                                      widgets::game::sea_map_providers::radialMenuOpenProvider);
                                  open.set(false);
                                  // Queued ahead of the tap, so the options are in place when the
                                  // menu opens.
                                  ctx.fake.push("M60", options);
                                  // An id that matches no decoration skips the tap, and the scene
                                  // then shows the map without a menu.
                                  if (auto* facility = map->gameView().findDecoration(id)) facility->tap();
                                  // Moves the scheduler's time by two seconds at once, so the
                                  // picture does not wait on the real clock.
                                  scheduler.advance(2s);
                                  // The next scene opens its own map menu.
                                  open.set(false);
                                  return map;
                              }});
}

// The ids join the city code and the facility type from kWorld with an underscore: "AL" and
// "factory" give "AL_factory". Change them together with kWorld.
const SceneRegistration kFactoryMenu = mapMenu("facility_menu_factory", "AL_factory", kFactoryOptions);
const SceneRegistration kMineMenu = mapMenu("facility_menu_mine", "AL_mine", kMineOptions);
const SceneRegistration kResearchMenu = mapMenu("facility_menu_research", "AL_research-centre", kResearchOptions);

WorkItem workItem(const char* code, const char* label, const char* image, std::int64_t tier, std::int64_t work,
                  models::OreAmounts cost) {
    WorkItem item;
    item.code = code;
    item.label = label;
    item.imgUrl = image;
    item.tier = tier;
    item.workRequired = work;
    item.cost = cost;
    return item;
}

// The callback gets a plain pointer and the window stays owned here. The explicit conversion at
// the end gives the lambda the QWidget pointer type that a scene returns.
SceneRegistration scene(const char* name, const char* title, std::function<void(QWidget*)> open) {
    return SceneRegistration({name, false, [title, open](SceneContext&) {
                                  auto window = backdrop(title);
                                  open(window.get());
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

const SceneRegistration kAssignWork = scene("facility_assign_work", "Assign work, one tile selected", [](QWidget* w) {
    // The list mixes a short label, one long enough to strain the layout, and an item with zero
    // work and zero cost.
    WorkItems items{
        workItem("hook", "Steel hook", "assets/icons/fe.png", 1, 120, {20, 5, 0, 0}),
        workItem("net", "Copper-threaded fishing net", "assets/icons/cu.png", 1, 240, {0, 10, 30, 0}),
        workItem("hull", "Aluminium hull plating for the larger trawlers of the fleet", "assets/icons/al.png", 2, 600,
                 {10, 60, 0, 5}),
        workItem("free", "Sample", "assets/icons/ti.png", 3, 0, {0, 0, 0, 0}),
    };
    OverlayDialog* dialog = showAssignWorkDialog(w, {}, WorkLists::factory(std::move(items)));
    // The list is found by its object name and the tile by its item code, so "net" must match a
    // code above.
    dialog->findChild<WorkItemsList*>("workList")->selectWorkItem("net");
});

const SceneRegistration kNoResearch = scene("facility_assign_work_no_research", "Assign work, nothing to research",
                                            [](QWidget* w) { showAssignWorkDialog(w, {}, WorkLists::research({})); });

}  // namespace scenes_facility
}  // namespace
}  // namespace tlk::test
