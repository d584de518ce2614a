// Scenes of the control centre: the cities page with built and unbuilt
// facility cards, a facility card's menu open, and the ships page filtered,
// for one boat group, and without boats.
#include "global_state_container.h"
#include "later_screens.h"
#include "screenshots/scene.h"
#include "support/manual_scheduler.h"
#include "widgets/game/control_center/control_item.h"
#include "widgets/game/control_center/world_control.h"
#include "widgets/game/control_center/world_control_dialog.h"
#include "widgets/game/sea_map.h"

#include <QCoreApplication>

namespace tlk::test {
namespace {
namespace scenes_control_center {

using namespace std::chrono_literals;
namespace sp = widgets::game::sea_map_providers;

// Builds one boat object around place, which must be bare JSON members without outer braces or a
// leading comma. An empty place would leave a comma before the closing brace. The texts are
// inserted unescaped, so they must not contain quotes or backslashes.
std::string boat(const std::string& code, const std::string& label, const std::string& place) {
    return R"({"base":{"code":")" + code + R"(","label":")" + label +
           R"(","level":2},"health":80,"maxHealth":100,"maxInventoryCapacity":60,"crewCount":5,)" + place + "}";
}
// Gives the members for an anchored boat, to be passed as place: "X" and "Beach bar" become
// "isAnchored":true,"anchoredAt":"X","anchoringPointName":"Beach bar".
std::string anchoredAt(const std::string& at, const std::string& name) {
    return R"("isAnchored":true,"anchoredAt":")" + at + R"(","anchoringPointName":")" + name + R"(")";
}
// The counterpart for a boat under way. The distance goes in as a bare number, without quotes, and
// the end points are given as codes only.
std::string onRoute(const std::string& from, const std::string& to, int done) {
    return R"("isAnchored":false,"route":{"startPoint":")" + from + R"(","destinationPoint":")" + to +
           R"(","distanceDone":)" + std::to_string(done) + "}";
}

// The four cities cover the card states: AL has a factory with work 45 done and a mine whose work
// has no completeness, CU has only a research centre, and FE and TI have nothing built.
const std::string kCities =
    R"([{"base":{"code":"AL","label":"Alderon"},"facilities":[)"
    R"({"type":"factory","base":{"label":"Alderon shipyard","level":3,"image":"assets/constructs/factory-lvl-3.png"},)"
    R"("rate":4,"work":{"product":{"label":"Fishing boat","image":"assets/constructs/13-fishing-boat.png"},)"
    R"("workCompletness":45}},)"
    R"({"type":"mine","base":{"label":"Alderon iron mine","level":2,"image":"assets/constructs/mine-lvl-2.png"},)"
    R"("rate":12,"oreType":"FE","work":{"product":{"label":"Iron","image":"assets/constructs/fe.png"}}}]},)"
    R"({"base":{"code":"CU","label":"Cudworth"},"facilities":[)"
    R"({"type":"research-centre","base":{"label":"Cudworth institute","level":1,)"
    R"("image":"assets/constructs/research-centre-lvl-1.png"},"rate":1}]},)"
    R"({"base":{"code":"FE","label":"Fengxiang"},"facilities":[]},)"
    R"({"base":{"code":"TI","label":"Tijuana"},"facilities":[]}])";

// The argument is placed directly after the cities array, so it must be empty or begin with a
// comma, as kBoats does. With an empty one the world has no "vechicles" key at all, which differs
// from an empty list.
std::string world(const std::string& boats) {
    return R"({"proffesion":{"code":"FISHERMAN"},"cities":)" + kCities + boats + "}";
}
// Three boats are anchored, two of them at AL and one at X, and two are under way, one of those
// starting from AL. This mix gives both the filter and the group scene something to keep and
// something to drop.
const std::string kBoats =
    R"(,"vechicles":[)" + boat("b1", "Sea Swift", anchoredAt("AL", "Alderon")) + "," +
    boat("b2", "Morning Star", onRoute("AL", "X", 40)) + "," + boat("b3", "Old Salt", anchoredAt("AL", "Alderon")) +
    "," + boat("b4", "Gull", anchoredAt("X", "Beach bar")) + "," + boat("b5", "Drifter", onRoute("CU", "Y", 75)) + "]";

const std::string kCityOptions =
    R"({"canAddMine":true,"canAddFactory":true,"canAddResearchCentre":true,)"
    R"("costOfAddingMine":{"fe":250},"costOfAddingFactory":{"fe":800},)"
    R"("costOfAddingResearchCentre":{"fe":220,"al":120,"cu":90,"ti":40}})";
const std::string kFacilityOptions =
    R"({"canDismantle":true,"canUpgrade":true,"canAssignNewWork":false,"canCancelWork":true,)"
    R"("canSetAutoWork":true,"isAutoWorkSet":false,"costOfUpgrade":{"fe":900},"dismantleGain":{"fe":400}})";

using Prepare = std::function<void(widgets::game::WorldControlDialog&)>;

// Builds a registration whose scene runs later, so the lambda captures copies of everything. The
// name is copied only as a pointer and must therefore be a string literal or live just as long.
// Page 1 is the cities page and page 2 the ships page.
SceneRegistration centre(const char* name, int page, QString group, std::string json, Prepare prepare = {}) {
    return SceneRegistration({name, false, [=](SceneContext& ctx) {
                                  ManualScheduler scheduler;
                                  auto window = backdrop(name);
                                  // The menu options are defaults shared by the scenes, while the
                                  // world is pushed for this scene alone. All of it is in place
                                  // before the dialog opens.
                                  ctx.fake.setDefault("M59", kCityOptions);
                                  ctx.fake.setDefault("M60", kFacilityOptions);
                                  ctx.fake.setDefault("M61", R"({"canEquip":true,"canEmbark":true})");
                                  ctx.fake.push("M58", json);
                                  auto& store = frontend::globalStateContainer();
                                  // The page and the group are global state, so each scene writes
                                  // both before opening the dialog. An empty group is written too,
                                  // which clears one chosen by an earlier scene.
                                  store.read(sp::selectedControlMenuProvider).set(page);
                                  store.read(sp::selectedBoatGroupProvider).set(group);
                                  window->show();
                                  widgets::game::showControlCenterDialog(window.get());
                                  // Handles the pending events first, so that prepare gets a
                                  // dialog that has had the chance to take in its world.
                                  QCoreApplication::processEvents();
                                  // Without a prepare step, or if the dialog is not found, the
                                  // scene goes on and shows the window as it is.
                                  if (prepare)
                                      if (auto* dialog = window->findChild<widgets::game::WorldControlDialog*>())
                                          prepare(*dialog);
                                  // A second round for the changes made by prepare, before the
                                  // time is stepped on.
                                  QCoreApplication::processEvents();
                                  scheduler.advance(2s);
                                  return window;
                              }});
}

const SceneRegistration kCitiesPage = centre("control_centre_cities", 1, QString(), world(kBoats));
const SceneRegistration kFacilityMenu =
    centre("control_centre_facility_menu", 1, QString(), world(kBoats), [](widgets::game::WorldControlDialog& d) {
        auto* page = d.findChild<widgets::game::WorldControl*>();
        if (!page) return;
        // Columns count from 0, so this is the second one, and within it the card of the city AL.
        // A card may be missing or have no menu; then nothing is opened and the plain page is
        // shown.
        if (auto* card = page->columns()[1]->card("AL"); card && card->menu()) {
            // The info part is built by hand with the card's own title before the menu is opened,
            // so that it is there when the menu appears.
            card->actions().buildInfoWidget(card->actions().title(), true);
            card->menu()->openMenu();
        }
    });
const SceneRegistration kShipsFiltered = centre("control_centre_ships_anchored", 2, QString(), world(kBoats),
                                                [](widgets::game::WorldControlDialog& d) {
                                                    // The filter belongs to the dialog, not to the
                                                    // global store, so it can be set only once the
                                                    // dialog exists. That is why it is done in the
                                                    // prepare step and not beside the page and the
                                                    // group.
                                                    d.selectedFilterProvider.set("Anchored");
                                                });
// The group is a place code, and it must be one that occurs in kBoats; two boats are anchored
// there.
const SceneRegistration kShipsGroup = centre("control_centre_ships_group", 2, "AL", world(kBoats));
// The empty text leaves the boat list out of the world altogether.
const SceneRegistration kShipsEmpty = centre("control_centre_ships_empty", 2, QString(), world(""));

}  // namespace scenes_control_center
}  // namespace
}  // namespace tlk::test
