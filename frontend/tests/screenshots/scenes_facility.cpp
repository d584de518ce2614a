// Scenes of the facility screens: the work assignment dialog with a selected
// tile, and its research list with nothing to research.
#include "screenshots/scene.h"
#include "widgets/common_widgets/assign_work/assign_work_dialog.h"


namespace tlk::test {
namespace {

using namespace widgets::common_widgets;
using namespace widgets::common_widgets::assign_work;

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

SceneRegistration scene(const char* name, const char* title, std::function<void(QWidget*)> open) {
    return SceneRegistration({name, false, [title, open](SceneContext&) {
                                  auto window = backdrop(title);
                                  open(window.get());
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

const SceneRegistration kAssignWork = scene("facility_assign_work", "Assign work, one tile selected", [](QWidget* w) {
    WorkItems items{
        workItem("hook", "Steel hook", "assets/icons/fe.png", 1, 120, {20, 5, 0, 0}),
        workItem("net", "Copper-threaded fishing net", "assets/icons/cu.png", 1, 240, {0, 10, 30, 0}),
        workItem("hull", "Aluminium hull plating for the larger trawlers of the fleet", "assets/icons/al.png", 2, 600,
                 {10, 60, 0, 5}),
        workItem("free", "Sample", "assets/icons/ti.png", 3, 0, {0, 0, 0, 0}),
    };
    OverlayDialog* dialog = showAssignWorkDialog(w, {}, WorkLists::factory(std::move(items)));
    dialog->findChild<WorkItemsList*>("workList")->selectWorkItem("net");
});

const SceneRegistration kNoResearch = scene("facility_assign_work_no_research", "Assign work, nothing to research",
                                            [](QWidget* w) { showAssignWorkDialog(w, {}, WorkLists::research({})); });

}  // namespace
}  // namespace tlk::test
