// The inventory's drop, recycle and install dialogs, and the fishing dialog
// with and without its room line and with the release quantity dialog over
// it.
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "later_screens.h"
#include "screenshots/scene.h"
#include "widgets/common_widgets/filtered_line_edit.h"
#include "widgets/common_widgets/quantity_picker.h"
#include "widgets/moduls/inventory/equip_in_city_dialog.h"
#include "widgets/moduls/inventory/inventory_list.h"
#include "widgets/moduls/inventory/recycle_dialog.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

namespace tlk::test {
namespace {
namespace scenes_inventory_fishing_dialogs {

namespace cw = widgets::common_widgets;
namespace inv = widgets::moduls::inventory;

// Builds the inventory's drop, recycle and install dialogs and the fishing dialog from JSON shaped
// like the server's replies. The helpers make items, catch entries and whole inventory views; a
// scene queues views in ctx.fake and fetches one through FetchDataApi, so the stores are filled
// before a dialog opens. Some scenes then act as the player, typing an amount or pressing a
// release button. The order of the queued views counts, because two different views go out under
// the same M28 key.
nlohmann::ordered_json item(const char* code, const char* label, const char* image, int quantity, const char* type,
                            const char* description) {
    return {{"ID", 1},          {"Code", code},  {"Label", label},          {"Description", description},
            {"Image", image},   {"Quantity", quantity}, {"Tier", 2},        {"XpValue", 5},
            {"Type", type},     {"Volume", 1.5}};
}

// The code serves as the label too. Both capacities are taken as given and not added up from the
// items, and the arguments run current first, then maximum.
std::string view(const char* code, double current, double maximum, const nlohmann::ordered_json& items) {
    return nlohmann::ordered_json{{"LocationCode", code},
                                  {"LocationLabel", code},
                                  {"MaxCapacity", maximum},
                                  {"CurrentCapacity", current},
                                  {"Items", items}}
        .dump();
}

const nlohmann::ordered_json kZander =
    item("zander", "Zander", "assets/fishes/05-zander.png", 7, "FISH", "A lake predator. #VOL# #tier#");
const nlohmann::ordered_json kBox = item("inventory-expansion-lvl-2", "Inventory expansion",
                                         "constructs/inventory-expansion-lvl-2.png", 1, "EQUIPMENT",
                                         "Adds room to this city's inventory.");

// The inventory at Alderon holding both items.
void loadInventory(SceneContext& ctx) {
    // The reply has to be queued before the fetch that uses it. The fetch is made for its effect
    // on the stores, so its result is dropped.
    ctx.fake.push("M28", view("AL", 7.25, 12, nlohmann::ordered_json::array({kZander, kBox})));
    (void)api::FetchDataApi().getInventoryData("AL");
}

// Turns one JSON item into the type the dialogs take. The decoder works on a whole inventory, so
// the item is wrapped in a view with an array of one and taken out again.
inv::Item decoded(const nlohmann::ordered_json& json) {
    auto content = models::backend::inventory_content_data::inventoryContentFromJson(
        view("AL", 0, 0, nlohmann::ordered_json::array({json})));
    // A view that fails to decode gives a default item; otherwise front() has the single wrapped
    // item to return.
    return content ? content->items->front() : inv::Item{};
}

// Kind 0 opens the drop dialog, 1 the recycle dialog and other values the install dialog. A null
// typed leaves the dialog as it opened.
SceneRegistration itemScene(const char* name, int kind, const char* typed) {
    return SceneRegistration({name, false, [kind, typed](SceneContext& ctx) {
                                  loadInventory(ctx);
                                  auto window = backdrop("Inventory item");
                                  cw::OverlayDialog* d =
                                      kind == 0 ? inv::showDropDialog(window.get(), decoded(kZander), "zander")
                                      : kind == 1 ? inv::showRecycleDialog(window.get(), decoded(kZander))
                                                  : inv::showInventoryExtendDialog(window.get(), decoded(kBox));
                                  if (typed) {
                                      auto* field = d->findChild<cw::QuantityPicker*>()->field();
                                      // Clears the preset amount first. Without this, typing 4
                                      // after a preset 1 would read 14.
                                      field->selectAll();
                                      QTest::keyClick(field, Qt::Key_Backspace);
                                      // Sends key events instead of setting the text, so the field
                                      // handles the input as it would a player's.
                                      QTest::keyClicks(field, typed);
                                  }
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}
// Four is below the seven zanders held, so the amount is a possible one.
const SceneRegistration kDrop = itemScene("inventory_drop_dialog", 0, "4");
const SceneRegistration kRecycle = itemScene("inventory_recycle_dialog", 1, nullptr);
const SceneRegistration kInstall = itemScene("inventory_install_dialog", 2, nullptr);

// The label doubles as the event code. The keys mix upper and lower case first letters, and JSON
// keys are case sensitive, so keep them as written.
nlohmann::ordered_json entry(int id, const char* label, const char* image, int quantity, double volume, int tier) {
    return {{"eventId", id},       {"eventCode", label}, {"EventLabel", label}, {"eventTier", tier},
            {"eventVolume", volume}, {"EventImageUrl", image}, {"quantity", quantity}, {"isObtainable", true}};
}

// Quantity times volume adds up to 2 + 12 + 0.5 + 4 + 4.5 = 23, the figure that the capacities of
// the scenes below play against.
const nlohmann::ordered_json kCatch = nlohmann::ordered_json::array(
    {entry(0, "Rudd", "assets/fishes/01-rudd.png", 4, 0.5, 1),
     entry(1, "Zander", "assets/fishes/05-zander.png", 12, 1, 2),
     entry(2, "Sunfish", "assets/fishes/03-sunfish.png", 1, 0.5, 1),
     entry(3, "Catfish with a rather long name", "assets/fishes/08-catfish.png", 2, 2, 3),
     entry(4, "Pike", "assets/fishes/09-pike.png", 3, 1.5, 2)});

SceneRegistration fishingScene(const char* name, double current, bool askQuantity) {
    return SceneRegistration({name, false, [current, askQuantity](SceneContext& ctx) {
                                  // The inventory loaded first belongs to another city, CU, with
                                  // plenty of room, so the stores start out with a view other than
                                  // AL's.
                                  ctx.fake.push("M28", view("CU", 3, 50, nlohmann::ordered_json::array()));
                                  (void)api::FetchDataApi().getInventoryData("CU");
                                  ctx.fake.setDefault("M56", "AL");
                                  // Queued after the CU view has been fetched, so that the next
                                  // M28 request is answered with AL and the scene's own current
                                  // load out of 77.
                                  ctx.fake.push("M28", view("AL", current, 77, nlohmann::ordered_json::array()));
                                  auto window = backdrop("Fishing");
                                  // The dialog is opened by its key, with the catch passed as JSON
                                  // text in a list of one argument.
                                  frontend::LaterScreens::instance().openDialog(frontend::LaterScreens::kFishingDialog,
                                                                                window.get(), {QString::fromStdString(kCatch.dump())});
                                  if (askQuantity) {
                                      // The last dialog in the host is the one just opened. Tile 1
                                      // is the Zander entry with 12 fish, so there is a quantity
                                      // to ask about.
                                      cw::OverlayDialog* d = cw::DialogHost::of(window.get()).dialogs().last();
                                      d->findChild<QWidget*>("fishTile:1")
                                          ->findChild<QPushButton*>("releaseButton")
                                          ->click();
                                      // Lets events posted by the click run before the window is
                                      // handed over for its picture.
                                      QCoreApplication::processEvents();
                                  }
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}
// With 20 in store the catch of 23 makes 43, well within 77.
const SceneRegistration kFishing = fishingScene("fishing_dialog", 20, false);
// With 60.5 in store the same catch makes 83.5, which is over 77 and brings up the room line.
const SceneRegistration kFishingFull = fishingScene("fishing_dialog_room_line", 60.5, false);
const SceneRegistration kFishQuantity = fishingScene("fish_quantity_dialog", 20, true);

}  // namespace scenes_inventory_fishing_dialogs
}  // namespace
}  // namespace tlk::test
