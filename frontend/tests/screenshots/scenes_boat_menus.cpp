// The boat menus as the player sees them: a damaged boat's menu on the sea
// map with its health bar, the control centre's boat cards (anchored at an
// island and in a city, under way, with each cargo sign), and the boat
// menu around a card.
#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "screenshots/scene.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"
#include "widgets/common_widgets/radial_menu/vehicle_radial_menu.h"
#include "widgets/game/control_center/boat_item.h"
#include "widgets/game/sea_map.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QTest>

namespace tlk::test {
namespace {
namespace scenes_boat_menus {

using namespace std::chrono_literals;
namespace wl = models::game::world_loop;
namespace rm = widgets::common_widgets::radial_menu;

// Three places use this boat: the map world below, the last card of kCards and the card menu
// scene, so a change here shows in all three. Its 40 of 100 health makes it the damaged boat, and
// it is the one fixture with both cargo flags set.
const std::string kBoat =
    R"({"base":{"code":"b1","label":"Sea Lark","level":3},"health":40,"maxHealth":100,"maxInventoryCapacity":50,)"
    R"("crewCount":4,"isAnchored":true,"anchoredAt":"AL","hasFish":true,"hasResource":true})";
// The boat's anchoredAt and the only city's code are both AL; the map scene looks its decoration
// up by that code. kBoat is spliced in while this string is initialised, so it has to stay defined
// above.
const std::string kWorld = R"({"proffesion":{"code":"FISHERMAN"},"cities":[{"base":{"code":"AL","label":"Alderon"},)"
                           R"("isHomeCity":true,"facilities":[{"type":"mine"}]}],"vechicles":[)" +
                           kBoat + "]}";
// Reply for M61 in both menu scenes. Its 40 of 100 repeats the health in kBoat, so change the two
// together. Repair is refused while paying for it is allowed, and the two routes give the menu
// more than one destination.
const std::string kDamagedInCity =
    R"({"canEquip":true,"canOpenInventory":true,"canEmbark":true,"canRepair":false,"canPayForRepair":true,)"
    R"("canViewStats":false,"maxHealth":100,"currentHealth":40,"embarkableRoutes":[)"
    R"({"startPoint":"AL","destinationPoint":"CU","distance":300,"destinationName":"Cudworth"},)"
    R"({"startPoint":"AL","destinationPoint":"X","distance":120,"destinationName":"Beach bar"}]})";

// The cases by position: full health at a named island without cargo, damaged in a city with fish,
// under way with a resource and an overlong label, and kBoat with both kinds of cargo.
const std::string kCards[] = {
    R"({"base":{"code":"c1","label":"Beach Runner","level":2},"health":21,"maxHealth":21,"maxInventoryCapacity":30,)"
    R"("crewCount":2,"isAnchored":true,"anchoredAt":"X","anchoringPointName":"Beach bar"})",
    R"({"base":{"code":"c2","label":"Sea Lark","level":3},"health":40,"maxHealth":100,"maxInventoryCapacity":50,)"
    R"("crewCount":4,"isAnchored":true,"anchoredAt":"CU","hasFish":true})",
    R"({"base":{"code":"c3","label":"The Long Voyage of the Northern Star","level":7},"health":88,"maxHealth":90,)"
    R"("maxInventoryCapacity":120,"crewCount":9,"isAnchored":false,"hasResource":true,"route":{"startPoint":"FE",)"
    R"("startPointName":"Fengxiang","destinationPoint":"Y","destinationPointName":"Lighthouse","distanceDone":40}})",
    kBoat,
};

// Wraps one boat in a world, because the decoder takes whole worlds, and returns the boat by value
// since that world ends with the function. The text must be one valid boat object: the decoded
// world and its list are used without a check.
wl::Vechicle vechicle(const std::string& json) {
    auto world = wl::worldLoopFromJson(R"({"vechicles":[)" + json + "]}");
    return world->vechicles->front();
}

// Writes into the global container, not one of the scene's own, so a scene that depends on the
// world has to set it before it builds its widgets. The text must decode, as the result is
// dereferenced at once.
void setWorld(const std::string& json) {
    frontend::globalStateContainer()
        .read(models::providers::view_providers::worldLoopProvider)
        .set(std::make_shared<wl::WorldLoop>(*wl::worldLoopFromJson(json)));
}

const SceneRegistration kMapMenu({"boat_menu_map", false, [](SceneContext& ctx) -> std::unique_ptr<QWidget> {
    // Local to the scene, so whatever is to happen by stepping the time has to happen before the
    // return.
    ManualScheduler scheduler;
    ctx.fake.setDefault("M57", "FALSE");
    ctx.fake.push("M58", kWorld);
    auto map = std::make_unique<widgets::game::SeaMap>();
    map->resize(1100, 650);
    map->show();
    // Lets the events from show() arrive before the map is searched for a decoration.
    QCoreApplication::processEvents();
    // The flag lives in the global container, so it is cleared before the tap in case something
    // before it left a menu marked as open.
    frontend::globalStateContainer().read(widgets::game::sea_map_providers::radialMenuOpenProvider).set(false);
    ctx.fake.push("M61", kDamagedInCity);
    // The name is the boat's anchoredAt code plus a suffix: AL gives AL_anchor. If no such
    // decoration is found, the tap is skipped and the picture shows the map without a menu.
    if (auto* boat = map->gameView().findDecoration("AL_anchor")) boat->tap();
    scheduler.advance(2s);
    // The next scene opens its own map menu.
    frontend::globalStateContainer().read(widgets::game::sea_map_providers::radialMenuOpenProvider).set(false);
    return map;
}});

const SceneRegistration kCardsScene({"boat_cards", false, [](SceneContext&) -> std::unique_ptr<QWidget> {
    // Only the profession is given: the cards get their boats directly through vechicle(), not
    // from the stored world.
    setWorld(R"({"proffesion":{"code":"FISHERMAN"}})");
    auto window = backdrop("Boat cards");
    auto* grid = new QGridLayout(window.get());
    grid->setContentsMargins(150, 120, 150, 120);
    grid->setSpacing(30);
    int i = 0;
    for (const std::string& json : kCards) {
        // Made without a parent; adding it to the grid makes the window its parent and owner.
        auto* card = new widgets::game::BoatItem(vechicle(json), [] {});
        card->setFixedSize(260, 140);
        // Fills two columns row by row: card 0 goes to row 0, column 0, card 1 to row 0, column 1,
        // card 2 to row 1, column 0, and card 3 to row 1, column 1.
        grid->addWidget(card, i / 2, i % 2);
        ++i;
    }
    window->show();
    QCoreApplication::processEvents();
    return window;
}});

const SceneRegistration kCardMenu({"boat_card_menu", false, [](SceneContext& ctx) -> std::unique_ptr<QWidget> {
    ManualScheduler scheduler;
    setWorld(R"({"proffesion":{"code":"PIRATE"}})");
    auto window = backdrop("Boat card menu");
    // Has to be in place before the click below, which is what opens the menu.
    ctx.fake.push("M61", kDamagedInCity);
    auto* card = new widgets::game::BoatItem(vechicle(kBoat), [] {}, window.get());
    card->setFixedSize(260, 140);
    // No layout is used here, so the place is set by hand: 420 + 260 / 2 = 550 and 255 + 140 / 2 =
    // 325, the middle of an 1100 by 650 window.
    card->move(420, 255);
    window->show();
    QCoreApplication::processEvents();
    // The point is relative to the menu widget, not to the card or the window.
    QTest::mouseClick(&card->menu(), Qt::LeftButton, {}, QPoint(20, 20));
    scheduler.advance(2s);
    return window;
}});

}  // namespace scenes_boat_menus
}  // namespace
}  // namespace tlk::test
