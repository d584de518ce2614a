// The radial menus as the player sees them: the map menu over the sea map,
// the facility and boat card menus, and an inventory card's menu, each with
// five items half way out (value 0.5) and fully out; and an inventory card
// at each corner of the screen, where the ring bends to stay on it.
#include "screenshots/scene.h"
#include "widgets/common_widgets/radial_menu/control_radial_menu.h"
#include "widgets/common_widgets/radial_menu/game_radial_menu.h"
#include "widgets/common_widgets/radial_menu/radial_menu.h"
#include "widgets/common_widgets/radial_menu/vehicle_radial_menu.h"
#include "widgets/game/sea_map.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace tlk::test {
namespace {
namespace scenes_radial_menu {

using namespace std::chrono_literals;
using namespace widgets::common_widgets;
namespace rm = widgets::common_widgets::radial_menu;

// The adjacent raw literals join into one JSON document, so the commas and brackets at the end of
// each piece belong to it. The keys keep the spelling that the other sea map fixtures use.
const std::string kWorld =
    R"({"proffesion":{"code":"FISHERMAN"},"cities":[)"
    R"({"base":{"code":"AL","label":"Alo"},"isHomeCity":true,"facilities":[{"type":"mine"},{"type":"factory","work":{}}]},)"
    R"({"base":{"code":"CU","label":"Cuv"},"facilities":[{"type":"mine"}]}],)"
    R"("vechicles":[{"base":{"code":"b1","label":"Boat 1"},"isAnchored":true,"anchoredAt":"AL"}]})";

// The share of the opening at which the bounce-out curve gives `value`
// (its first arc, which rises to 1 at 1 / 2.75).
double shareFor(double value) { return value >= 1 ? 1 : std::sqrt(value / 7.5625); }

// Builds one item per icon, in the order given. With `tooltips` set, each item also takes a text
// by its position, so the order of the icons decides which text goes with which icon.
std::vector<rm::RadialMenuItem> items(std::initializer_list<const char*> icons, bool tooltips = false) {
    static const char* const texts[] = {"Meld item", "Create listing", "Drop item", "Set autorelease",
                                        "Recycle item"};
    std::vector<rm::RadialMenuItem> out;
    for (const char* icon : icons) {
        rm::RadialMenuItem item;
        item.icon = icon;
        item.tooltipMode = tooltips;
        // The item is not in `out` yet, so out.size() is its own index: the first icon gets "Meld
        // item", the fifth "Recycle item", and a sixth would start again at the first text.
        if (tooltips) item.tooltipText = texts[out.size() % 5];
        out.push_back(std::move(item));
    }
    return out;
}

// A card of the control centre or the inventory: the game panel with a
// picture and a title.
QWidget* card(const QString& title, const QString& picture, QSize size) {
    // Built without a parent. The scene builders pass the card straight to a menu's constructor.
    auto* panel = new GamePanel;
    panel->setFixedSize(size);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 12, 14, 12);
    // Stretch 1 against the title's 0 gives the picture the height that the title leaves over,
    // within the fixed panel size.
    layout->addWidget(new PictureView(picture, "cardPicture"), 1);
    layout->addWidget(plainLabel(title, dialogFont(14, true), Qt::AlignCenter, "cardTitle"));
    return panel;
}

// Sets the opening animation to the point where its curve reads `value`, rather than waiting for
// it to run. For 0.5 the share is sqrt(0.5 / 7.5625), about 0.257, which lies inside the first arc
// (up to about 0.364). For 1 the share is 1, the end of the animation, and not 0.364, where the
// curve first touches 1. A null overlay, or a panel of another type, is left as it is.
void jumpTo(OverlayDialog* overlay, double value) {
    if (auto* detail = overlay ? qobject_cast<rm::RadialMenuDetail*>(overlay->panel()) : nullptr)
        detail->animation().jumpTo(shareFor(value));
}

// The builder captures `value` by copy, because this function's parameters are gone by the time a
// stored builder runs.
SceneRegistration gameScene(const char* name, double value) {
    return SceneRegistration({name, false, [value](SceneContext& ctx) -> std::unique_ptr<QWidget> {
                                  // Both answers are set before the map is constructed, so they
                                  // are there for whatever it asks while it is built and shown.
                                  ctx.fake.setDefault("M57", "FALSE");
                                  ctx.fake.push("M58", kWorld);
                                  auto map = std::make_unique<widgets::game::SeaMap>();
                                  // The map gets its size, is shown and has its pending events
                                  // handled before the menu opens, so the menu opens over a map
                                  // that already has its final geometry.
                                  map->resize(1100, 650);
                                  map->show();
                                  QCoreApplication::processEvents();
                                  auto& store = frontend::globalStateContainer();
                                  // The store is shared by all scenes, so the open flag is put
                                  // into a known state before this menu opens.
                                  store.read(widgets::game::sea_map_providers::radialMenuOpenProvider).set(false);
                                  store.read(rm::providers::infoWidgetProvider).set(rm::textPanel("Alo"));
                                  rm::GameRadialMenu menu(items({"assets/icons/CanAddMine.png",
                                                                 "assets/icons/CanAddFactory-non-active.png",
                                                                 "assets/icons/CanAddResearchCentre.png",
                                                                 "assets/icons/market-non-active.png",
                                                                 "assets/icons/inventory-non-active.png"}),
                                                          {});
                                  menu.openMenu(map.get());
                                  // Has to follow openMenu: jumpTo does nothing while there is no
                                  // overlay.
                                  jumpTo(menu.overlay(), value);
                                  // The next scene opens its own map menu.
                                  store.read(widgets::game::sea_map_providers::radialMenuOpenProvider).set(false);
                                  return map;
                              }});
}

// A backdrop with `menu` (holding its card) at `at`, shown, then opened.
std::unique_ptr<QWidget> cardScene(const QString& title, rm::CardRadialMenu* menu, QPoint at, double value) {
    auto window = backdrop(title);
    // The window becomes the owner and deletes the menu and its card along with itself. The order
    // matters: setParent hides a widget and puts it at (0, 0) of the new parent, so the move comes
    // after it, and the window's show() then brings the menu up too.
    menu->setParent(window.get());
    menu->move(at);
    window->show();
    // Handles the show and layout events first, so that the card has its real place in the window
    // when the menu opens around it.
    QCoreApplication::processEvents();
    // Uses the overlay that openMenu returns, where the map scene asks its menu for overlay()
    // instead.
    jumpTo(menu->openMenu(), value);
    return window;
}

// The facility card's text goes through a provider of its own, set before the menu is built. The
// menu is allocated without a parent and handed to cardScene, which gives it to the window.
SceneRegistration controlScene(const char* name, double value) {
    return SceneRegistration({name, false, [value](SceneContext&) {
                                  frontend::globalStateContainer()
                                      .read(rm::providers::controlInfoWidgetProvider)
                                      .set(rm::textPanel("AL\nfactory"));
                                  auto* menu = new rm::ControlRadialMenu(
                                      card("AL factory", "constructs/factory-lvl-2.png", QSize(300, 230)),
                                      items({"assets/icons/CanUpgrade.png", "assets/icons/CanDismantle.png",
                                             "assets/icons/CanAssignNewWork.png",
                                             "assets/icons/CanCancelWork-non-active.png",
                                             "assets/icons/CanSetAutoWork.png"}),
                                      {}, {}, 1200ms, QSize(1100, 650));
                                  // Centres the card in 1100 x 650: 400 + 300 / 2 = 550 and 210 +
                                  // 230 / 2 = 325. A change of the card's size needs a new point
                                  // here.
                                  return cardScene("Facility card menu", menu, QPoint(400, 210), value);
                              }});
}

// Works like controlScene, with the boat's own menu type and info provider; setting the facility
// provider would not be a substitute.
SceneRegistration vehicleScene(const char* name, double value) {
    return SceneRegistration({name, false, [value](SceneContext&) {
                                  frontend::globalStateContainer()
                                      .read(rm::providers::vehicleInfoWidgetProvider)
                                      .set(rm::textPanel("Boat 1"));
                                  auto* menu = new rm::VehicleRadialMenu(
                                      card("Boat 1", "constructs/13-fishing-boat.png", QSize(360, 240)),
                                      items({"assets/icons/CanEquip.png", "assets/icons/inventory-non-active.png",
                                             "assets/icons/CanRepair-non-active.png",
                                             "assets/icons/CanPayForRepair.png",
                                             "assets/icons/transfer-inventory.png"}),
                                      {}, {}, 1200ms, QSize(1100, 650));
                                  // The 360 x 240 card is centred across, 370 + 180 = 550, and its
                                  // middle stands at 200 + 120 = 320, five pixels above that of
                                  // the facility card.
                                  return cardScene("Boat card menu", menu, QPoint(370, 200), value);
                              }});
}

// Takes the card's top left corner as a parameter, so that one builder serves both the centred
// scenes and the corner ones. It sets no info provider; the texts come from the items, which are
// built with tooltips on and whose icons follow the order of the texts in items().
SceneRegistration inventoryScene(const char* name, QPoint at, double value) {
    return SceneRegistration({name, false, [at, value](SceneContext&) {
                                  auto* menu = new rm::RadialMenu(
                                      card("Titanium rod", "constructs/titanium-rod.png", QSize(150, 200)),
                                      items({"assets/icons/meld-active.png", "assets/icons/listing-non-active.png",
                                             "assets/icons/drop-active.png", "assets/icons/auto-release.png",
                                             "assets/icons/recycle.png"},
                                            true),
                                      {}, {}, 1200ms, QSize(1100, 650));
                                  return cardScene("Inventory item menu", menu, at, value);
                              }});
}

// Constructing these constants is what makes the registrations, so a scene needs no call elsewhere
// in this file.
const SceneRegistration kGameHalf = gameScene("radial_menu_map_opening", 0.5);
const SceneRegistration kGame = gameScene("radial_menu_map", 1);
const SceneRegistration kControlHalf = controlScene("radial_menu_facility_card_opening", 0.5);
const SceneRegistration kControl = controlScene("radial_menu_facility_card", 1);
const SceneRegistration kVehicleHalf = vehicleScene("radial_menu_boat_card_opening", 0.5);
const SceneRegistration kVehicle = vehicleScene("radial_menu_boat_card", 1);
// The 150 x 200 card is centred here: 475 + 75 = 550 and 225 + 100 = 325.
const SceneRegistration kCardHalf = inventoryScene("radial_menu_inventory_card_opening", {475, 225}, 0.5);
const SceneRegistration kCard = inventoryScene("radial_menu_inventory_card", {475, 225}, 1);
const SceneRegistration kTopLeft = inventoryScene("radial_menu_inventory_card_top_left", {10, 10}, 1);
// Ten pixels are left on the right, since 940 + 150 = 1090 of 1100.
const SceneRegistration kTopRight = inventoryScene("radial_menu_inventory_card_top_right", {940, 10}, 1);
// The card ends exactly on the lower edge, since 450 + 200 = 650, while the upper corners keep ten
// pixels of distance.
const SceneRegistration kBottomLeft = inventoryScene("radial_menu_inventory_card_bottom_left", {10, 450}, 1);
const SceneRegistration kBottomRight = inventoryScene("radial_menu_inventory_card_bottom_right", {940, 450}, 1);

}  // namespace scenes_radial_menu
}  // namespace
}  // namespace tlk::test
