// Scenes of the boat equipment dialog (fully fitted and empty), its part
// chooser, the inventory transfer dialog with a stack hovered, and the
// transfer's quantity dialog.
#include "boat_dialogs/boat_dialog_data.h"
#include "global_state_container.h"
#include "screenshots/scene.h"
#include "widgets/common_widgets/boat_equipment/boat_equipment.h"
#include "widgets/common_widgets/boat_inventory_transfer/inventory_transfer.h"

namespace tlk::test {
namespace {
namespace scenes_boat_dialogs {

using namespace boat_dialogs;
namespace be = widgets::common_widgets::boat_equipment;
namespace bt = widgets::common_widgets::boat_inventory_transfer;

// Builds the boat dialogs from scripted replies. Each scene queues its replies on the fake backend
// first, then opens the dialog over a backdrop, and last drives it into the wanted state, through
// the equipment list's own method or through the shared store. That order matters, because the
// dialogs are opened against whatever has been queued by then.
void scriptEquipment(FakeBackend& fake, const std::string& boatJson) {
    fake.push("M87", boatJson);
    fake.push("M85", freeParts({}));
    fake.push("M86", freeParts({}));
    fake.push("M84", freeParts({}));
    // The one free-parts reply with entries; the other three are empty.
    fake.push("M83", freeParts({equipItem("cannon-lvl-3", "Cannon Mk 3"), equipItem("cannon-lvl-5", "Long range cannon Mk 5"),
                                equipItem("cannon-lvl-7", "Cannon Mk 7")}));
}

std::string fittedBoat() {
    std::vector<std::string> cannons, hulls, expansions;
    for (int n = 1; n <= 7; ++n) {
        // Even n passes 2 and odd n passes 1, and the last argument runs from 11 to 17, so
        // neighbouring cannons differ.
        cannons.push_back(cannon(n, n % 2 == 0 ? 2 : 1, 10 + n));
        hulls.push_back(hullPlate(n));
        expansions.push_back(expansionPlate(n));
    }
    return boat("Sea Bass", cannons, hulls, expansions, kEngine, true, true);
}

// With chooser set, the equipment list must already exist under the window when the dialog call
// returns, since the search result is used directly.
std::unique_ptr<QWidget> equipment(SceneContext& ctx, const std::string& boatJson, bool chooser) {
    scriptEquipment(ctx.fake, boatJson);
    auto window = backdrop("Boat equipment");
    be::showBoatEquipDialog(window.get(), "B7");
    if (chooser) window->findChild<be::BoatEquipmentList*>()->openEquip("weapon", 3);
    return window;
}

const SceneRegistration kFitted({"boat_equip_fitted", false,
                                 [](SceneContext& ctx) { return equipment(ctx, fittedBoat(), false); }});
const SceneRegistration kEmpty({"boat_equip_empty", false, [](SceneContext& ctx) {
                                    return equipment(ctx, boat("Sea Bass", {}, {}, {}, "null", false, false), false);
                                }});
// The single cannon is built with number 3, the same number openEquip is given.
const SceneRegistration kChooser({"boat_equip_chooser", false, [](SceneContext& ctx) {
                                      return equipment(ctx, boat("Sea Bass", {cannon(3, 1)}), true);
                                  }});

std::unique_ptr<QWidget> transfer(SceneContext& ctx, bool quantityDialog) {
    std::vector<std::string> boatItems{stack("zander", "Zander", 1, 1), stack("pike", "Pike", 12, 2, 1.5),
                                       stack("perch", "Perch with a rather long name", 3, 2)};
    std::vector<std::string> cityItems;
    // Fourteen stacks with quantities 1 to 14, against three on the boat: a long list beside a
    // short one.
    for (int i = 0; i < 14; ++i) cityItems.push_back(stack("fish" + std::to_string(i), "Catch " + std::to_string(i), i + 1, 1));
    // Two replies go to the same code, boat first and then city, in the order the dialog is given
    // "B7" and "AL". The capacities below are likewise a pair: one partly used, one at its limit.
    ctx.fake.push("M28", inventory("B7", "Sea Bass", boatItems));
    ctx.fake.push("M28", inventory("AL", "Alderon", cityItems));
    ctx.fake.push("M82", capacity(12.125, 40));
    ctx.fake.push("M82", capacity(120, 120));
    auto window = backdrop("Inventory transfer");
    bt::showInventoryTransferDialog(window.get(), "B7", "AL");
    auto& store = frontend::globalStateContainer();
    // Hovering is set through the store rather than by a mouse event. Both values must match the
    // scripted data: B7 is the boat's inventory and pike one of its stacks.
    store.read(bt::transferInventoryProvider).set(QString("B7"));
    store.read(bt::transferItemProvider).set(QString("pike"));
    if (quantityDialog) {
        // Filled by hand to mirror the scripted pike stack; keep code, label and quantity 12 in
        // step with it.
        models::backend::inventory_content_data::Item pike;
        pike.code = "pike";
        pike.label = "Pike";
        pike.image = "assets/fishes/05-zander.png";
        pike.quantity = 12;
        bt::showTransferQuantityDialog(window.get(), pike, {});
    }
    return window;
}

const SceneRegistration kTransfer({"inventory_transfer_hovered", false,
                                   [](SceneContext& ctx) { return transfer(ctx, false); }});
// The quantity dialog opens on the same window after the transfer dialog, so both are present.
const SceneRegistration kQuantity({"inventory_transfer_quantity", false,
                                   [](SceneContext& ctx) { return transfer(ctx, true); }});

}  // namespace scenes_boat_dialogs
}  // namespace
}  // namespace tlk::test
