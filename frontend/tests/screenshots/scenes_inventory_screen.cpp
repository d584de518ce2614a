// The inventory screen in its page as the player sees it: a city with the
// city choice, the lake, a collapsed tier, every type hidden, and an item's
// ring open at the top left corner and in the middle of the list.
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/city_providers.h"
#include "models/providers/game_data_provider.h"
#include "screenshots/scene.h"
#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"
#include "widgets/moduls/inventory/inventory_list.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_inventory_screen {

namespace inv = widgets::moduls::inventory;
namespace rm = widgets::common_widgets::radial_menu;
using Type = models::backend::inventory_content_data::Type;

// Shows the inventory page filled from a fixed table of items, in the states a player can bring it
// to. The table becomes a JSON view, a Setup says which city, load, collapsed tiers and hidden
// types to use, and inventoryPage writes these to the global store and fetches the view before it
// builds the page. Ring scenes go on from the finished page: they click a tile and move the ring's
// animation to its end.
struct Line {
    const char* code;
    const char* label;
    const char* image;
    int quantity;
    int tier;
    const char* type;
};

// The rows cover four tiers and four item types, with one overlong name and quantities from 1 to
// 300. The order matters to the ring scenes, which pick a tile by where it lands in the list.
const Line kLines[] = {
    {"rudd", "Rudd", "assets/fishes/01-rudd.png", 12, 1, "FISH"},
    {"sunfish", "Sunfish", "assets/fishes/03-sunfish.png", 4, 1, "FISH"},
    {"fe-ore", "Iron ore", "constructs/fe_100.png", 300, 1, "RESOURCE"},
    {"braid-line", "Braid line", "constructs/braid-line.png", 1, 1, "EQUIPMENT"},
    {"broken-rod", "Broken rod with a very long name indeed", "constructs/broken-rod.png", 2, 1, "SALVAGE"},
    {"zander", "Zander", "assets/fishes/05-zander.png", 7, 2, "FISH"},
    {"pike", "Pike", "assets/fishes/09-pike.png", 1, 2, "FISH"},
    {"inventory-expansion-lvl-2", "Inventory expansion", "constructs/inventory-expansion-lvl-2.png", 1, 2,
     "EQUIPMENT"},
    {"catfish", "Catfish", "assets/fishes/08-catfish.png", 3, 3, "FISH"},
    {"carp", "Carp", "assets/fishes/10-carp.png", 25, 3, "FISH"},
    {"salmon", "Salmon", "assets/fishes/15-salmon.png", 2, 4, "FISH"},
};

std::string view(const char* code, const char* label, double current, double maximum) {
    // The ID is the array's size before the push plus one, so the rows are numbered 1 to 11.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const Line& l : kLines)
        items.push_back({{"ID", items.size() + 1},
                         {"Code", l.code},
                         {"Label", l.label},
                         {"Description", "#VOL# #tier#"},
                         {"Image", l.image},
                         {"Quantity", l.quantity},
                         {"Tier", l.tier},
                         {"XpValue", 5},
                         {"Type", l.type},
                         {"Volume", 0.5}});
    return nlohmann::ordered_json{{"LocationCode", code},
                                  {"LocationLabel", label},
                                  {"MaxCapacity", maximum},
                                  {"CurrentCapacity", current},
                                  {"Items", items}}
        .dump();
}

// The defaults describe the plain city scene, so a scene names just what differs. Designated
// initialisers must follow the order of these fields.
struct Setup {
    const char* code = "AL";
    const char* label = "Alderon";
    double current = 7.25;
    double maximum = 12;
    // False leaves the city provider empty, for the hint and for the lake.
    bool chosen = true;
    std::vector<std::int64_t> collapsed{};
    std::vector<Type> hidden{};
};

// The inventory page on a backdrop, filled from the scripted view.
std::unique_ptr<QWidget> inventoryPage(SceneContext& ctx, const Setup& s) {
    // The store is shared by the scenes, so the providers below are set on each run, defaults
    // included; otherwise a collapsed tier or hidden type would carry over into the next picture.
    auto& store = frontend::globalStateContainer();
    ctx.fake.setDefault("M30", R"({"isMeldable":true,"isListable":true,"isDroppable":true,"isAutoReleasable":true,)"
                               R"("IsRecycleable":true,"isBidable":true,"melds":[{"meldCode":"m"}]})");
    // Must be queued before getInventoryData is called further down.
    ctx.fake.push("M28", view(s.code, s.label, s.current, s.maximum));
    store.read(models::providers::game_data_provider::canSeeCitiesProvider).set(true);
    store.read(models::providers::city_providers::cityProvider)
        .set(s.chosen ? std::optional<QString>(s.code) : std::nullopt);
    store.read(inv::tierVisibility).set(s.collapsed);
    store.read(inv::invTypeVisibility).set(s.hidden);
    (void)api::FetchDataApi().getInventoryData(s.code);
    // The page is created after the store is filled, so it is built on the state of this scene.
    auto window = backdrop("Inventory");
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new widgets::pages::Inventory(store));
    window->show();
    // Handles the show and layout events, so tiles have their real size and place before ringScene
    // clicks one.
    QCoreApplication::processEvents();
    return window;
}

SceneRegistration pageScene(const char* name, Setup setup) {
    return SceneRegistration({name, false, [setup](SceneContext& ctx) { return inventoryPage(ctx, setup); }});
}

// Opens the ring of the item with this code on the default city page. The code is kept as a
// pointer, so pass a string literal.
SceneRegistration ringScene(const char* name, const char* code) {
    return SceneRegistration({name, false, [code](SceneContext& ctx) {
                                  auto window = inventoryPage(ctx, {});
                                  // Tiles are found by object name, "tile:" followed by the item
                                  // code, as in "tile:rudd".
                                  QWidget* tile = window->findChild<QWidget*>(QString("tile:") + code);
                                  // With no such tile the page is returned as it is, without a
                                  // ring.
                                  if (!tile) return window;
                                  // The point is relative to the tile, not to the window.
                                  QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(60, 40));
                                  const auto dialogs =
                                      widgets::common_widgets::DialogHost::of(window.get()).dialogs();
                                  // The newest dialog is at the back of the list. The cast gives
                                  // null for another kind of panel, and then nothing is moved; for
                                  // the ring, jumping to 1 skips the opening animation so the
                                  // picture shows it fully open.
                                  if (!dialogs.isEmpty())
                                      if (auto* detail = qobject_cast<rm::RadialMenuDetail*>(dialogs.back()->panel()))
                                          detail->animation().jumpTo(1);
                                  return window;
                              }});
}

const SceneRegistration kCity = pageScene("inventory_screen_city", {});
const SceneRegistration kHint = pageScene("inventory_screen_city_hint", {.chosen = false});
// The maximum stays at the default 12, so a load of 12.5 shows the lake slightly over its
// capacity.
const SceneRegistration kLake =
    pageScene("inventory_screen_lake", {.code = "SAT-LAKE", .label = "Lake", .current = 12.5, .chosen = false});
// Tier 1 holds five of the eleven rows, so the other tiers move up visibly.
const SceneRegistration kCollapsed = pageScene("inventory_screen_collapsed_tier", {.collapsed = {1}});
// These are the four types used in the table, so no row is left to show.
const SceneRegistration kHidden = pageScene(
    "inventory_screen_all_types_hidden", {.hidden = {Type::EQUIPMENT, Type::FISH, Type::SALVAGE, Type::RESOURCE}});
// Rudd is the first row, which puts its ring against the top left corner, where room is tightest.
const SceneRegistration kRingCorner = ringScene("inventory_screen_ring_top_left", "rudd");
// Pike comes seventh of eleven, so its ring has neighbours around it.
const SceneRegistration kRingMiddle = ringScene("inventory_screen_ring_middle", "pike");

}  // namespace scenes_inventory_screen
}  // namespace
}  // namespace tlk::test
