// Scenes of the game's facility dialogs over the screen stand-in: build,
// upgrade and dismantle with one, two and four metal badges.
#include "screenshots/scene.h"
#include "widgets/common_widgets/add_facility_dialog.h"
#include "widgets/common_widgets/dismantle_facility_dialog.h"
#include "widgets/common_widgets/upgrade_facility_dialog.h"

namespace tlk::test {
namespace {
namespace scenes_game_dialogs {

using namespace widgets::common_widgets;

// Opens the build, upgrade and dismantle dialogs with fixed costs, so that pictures cover
// different numbers of metal badges. The helper wraps a callback in a SceneRegistration; when the
// scene runs, it makes a backdrop, lets the callback open a dialog on it and hands the window to
// the caller. The callbacks pass empty braces as the last argument, since the pictures need no
// reaction to the dialog.
SceneRegistration scene(const char* name, const char* title, std::function<void(QWidget*)> open) {
    return SceneRegistration({name, false, [title, open](SceneContext&) {
                                  auto window = backdrop(title);
                                  open(window.get());
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

// One of the four amounts, 250, is above zero, which makes this the single badge case.
const SceneRegistration kAddOne = scene("facility_build_one_metal", "Build a mine, one metal", [](QWidget* w) {
    showAddFacilityDialog(w, "Build a mine?", "assets/constructs/mine-lvl-1.png", "Salt Lake City mine", 0, 0, 250,
                          0, FacilityType::MINE, {});
});

// Four amounts above zero give the widest row of badges.
const SceneRegistration kAddFour = scene("facility_build_four_metals", "Build a research centre", [](QWidget* w) {
    showAddFacilityDialog(w, "Build a research centre?", "assets/constructs/research-centre-lvl-1.png",
                          "Port Cuprum research centre", 1200, 800, 450, 90, FacilityType::RESEARCH_CENTRE, {});
});

// The level passed is the current one, 6, and the images run from level 6 to level 7; keep the
// three in step.
const SceneRegistration kUpgradeTwo = scene("facility_upgrade_two_metals", "Upgrade a factory", [](QWidget* w) {
    showUpgradeFacilityDialog(w, "Upgrade the factory?", 6, "assets/constructs/factory-lvl-6.png",
                              "assets/constructs/factory-lvl-7.png", 0, 0, 3400, 120, {});
});

// Four zero amounts cover the upgrade that costs nothing.
const SceneRegistration kUpgradeNone = scene("facility_upgrade_free", "Upgrade a mine at no cost", [](QWidget* w) {
    showUpgradeFacilityDialog(w, "Upgrade the mine?", 2, "assets/constructs/mine-lvl-2.png",
                              "assets/constructs/mine-lvl-3.png", 0, 0, 0, 0, {});
});

// Takes a single image, of level 3, as there is no next level to show.
const SceneRegistration kDismantle = scene("facility_dismantle_four_metals", "Dismantle a factory", [](QWidget* w) {
    showDismantleFacilityDialog(w, "Dismantle the factory?", 3, "assets/constructs/factory-lvl-3.png",
                                "SAT-LAKE factory", 60, 35, 120, 8, {});
});

}  // namespace scenes_game_dialogs
}  // namespace
}  // namespace tlk::test
