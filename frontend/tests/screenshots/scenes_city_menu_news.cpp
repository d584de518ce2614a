// Scenes of the city menu and the news feed: a harbour town's radial menu on
// the sea map with the factory's price hovered, and the news feed dialog
// with three routes, one of them with cargo.
#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "screenshots/scene.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"
#include "widgets/game/news_feed/news_feed_dialog.h"
#include "widgets/game/sea_map.h"

#include <QCoreApplication>

namespace tlk::test {
namespace {
namespace scenes_city_menu_news {

using namespace std::chrono_literals;
namespace rm = widgets::common_widgets::radial_menu;

// The boat list is empty, so the city is the only thing to tap. It already has a mine, which the
// options below agree with.
const std::string kWorld =
    R"({"proffesion":{"code":"FISHERMAN"},"cities":[{"base":{"code":"AL","label":"Alderon"},"isHomeCity":true,)"
    R"("facilities":[{"type":"mine","base":{"level":2},"rate":12}]}],"vechicles":[]})";
// Adding a mine is refused and costs nothing, while the factory is allowed. The research centre's
// four prices, 220 to 223, all differ, so a mix-up of two ores would be visible in a picture of
// it.
const std::string kCityOptions =
    R"({"canAddMine":false,"canAddFactory":true,"canAddResearchCentre":true,"canOpenInventory":true,)"
    R"("canOpenMarket":true,"costOfAddingMine":{"fe":0,"al":0,"cu":0,"ti":0},)"
    R"("costOfAddingFactory":{"fe":800,"al":250,"cu":120,"ti":0},)"
    R"("costOfAddingResearchCentre":{"fe":220,"al":221,"cu":222,"ti":223}})";

const SceneRegistration kCityMenu({"city_menu_price", false, [](SceneContext& ctx) -> std::unique_ptr<QWidget> {
    ManualScheduler scheduler;
    ctx.fake.setDefault("M57", "FALSE");
    // Queued before the map is built, so that the world is there when the map asks for it.
    ctx.fake.push("M58", kWorld);
    auto map = std::make_unique<widgets::game::SeaMap>();
    map->resize(1100, 650);
    map->show();
    QCoreApplication::processEvents();
    // Kept as a reference because the flag is cleared twice: here, so that a value left over from
    // before does not count, and again at the end.
    auto& open = frontend::globalStateContainer().read(widgets::game::sea_map_providers::radialMenuOpenProvider);
    open.set(false);
    ctx.fake.push("M59", kCityOptions);
    // Finds the home city by its code, AL. If the decoration is missing, no dialog opens and the
    // loop below has nothing to do.
    if (auto* city = map->gameView().findDecoration("AL_home")) city->tap();
    // Steps the menu through its opening before an item is hovered.
    scheduler.advance(2s);
    // Looks through all open dialogs, and the cast gives null for a panel that is not a radial
    // menu. Positions start at 0, so at(1) is the second item, and the menu must have at least
    // two. The hover handler is called directly, so no real pointer is involved.
    for (auto* dialog : widgets::common_widgets::DialogHost::of(map.get()).dialogs())
        if (auto* menu = qobject_cast<rm::RadialMenuDetail*>(dialog->panel())) menu->itemViews().at(1)->item().onEnter();
    QCoreApplication::processEvents();
    // The next scene opens its own map menu.
    open.set(false);
    return map;
}});

const SceneRegistration kNewsFeed({"news_feed", false, [](SceneContext&) -> std::unique_ptr<QWidget> {
    auto window = backdrop("News feed, three routes");
    // Only the second route has an inventoryInfo, so the dialog has to draw routes with and
    // without cargo. The tiers 1, 3 and 99 are not consecutive, and zero counts appear among both
    // the boats and the losses.
    const std::string feed =
        R"({"routeInfo":[)"
        R"({"startPoint":"Alderon","destinationPoint":"Beach bar","totalFishingBoats":3,"totalPirateBoats":1,)"
        R"("totalDestroyedFishingBoats":2,"totalDestroyedPirateBoats":0},)"
        R"({"startPoint":"Cuprum","destinationPoint":"Lighthouse","totalFishingBoats":5,"totalPirateBoats":2,)"
        R"("totalDestroyedFishingBoats":0,"totalDestroyedPirateBoats":4,)"
        R"("inventoryInfo":[{"tier":1,"totalQuantity":10},{"tier":3,"totalQuantity":4},{"tier":99,"totalQuantity":1}]},)"
        R"({"startPoint":"Ferrum","destinationPoint":"Alderon","totalFishingBoats":0,"totalPirateBoats":2,)"
        R"("totalDestroyedFishingBoats":1,"totalDestroyedPirateBoats":1}]})";
    // The feed has to be in the store before the dialog is opened, since the dialog is handed only
    // the window. The text must decode, because the result is dereferenced without a check.
    frontend::globalStateContainer()
        .read(models::providers::view_providers::newsFeedProvider)
        .set(std::make_shared<models::game::news_feed::NewsFeed>(*models::game::news_feed::newsFeedFromJson(feed)));
    widgets::game::news_feed::showNewsFeedDialog(window.get());
    return std::unique_ptr<QWidget>(std::move(window));
}});

}  // namespace scenes_city_menu_news
}  // namespace
}  // namespace tlk::test
