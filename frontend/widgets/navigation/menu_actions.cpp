#include "widgets/navigation/menu_actions.h"

#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QDebug>

namespace tlk::widgets::navigation {

namespace {

namespace ep = models::providers::error_provider;
namespace ev = models::providers::event_provider;
namespace gd = models::providers::game_data_provider;
namespace vp = models::providers::view_providers;
namespace cp = models::providers::city_providers;
using navigation_bloc::NavigationEvents;

// The lake's inventory location: a player without a home city keeps
// everything there, and the lists keep showing what they showed.
constexpr const char* kSatLake = "SAT-LAKE";

using helper::appString;

NavigationEvents pageOf(int menu) {
    switch (menu) {
        case 2: return NavigationEvents::MarketPageClickEvent;
        case 3: return NavigationEvents::InventoryPageClickEvent;
        case 4: return NavigationEvents::ShopPageClickEvent;
        case 5: return NavigationEvents::WalletPageClickEvent;
        case 6: return NavigationEvents::AchievementPageClickEvent;
        case 7: return NavigationEvents::SettingsPageClickedEvent;
        default: return NavigationEvents::HomePageClickedEvent;
    }
}

}  // namespace

std::optional<QString> MenuActions::homeCity() {
    auto city = backend_.game().gGetHomeCity();
    if (!city) {
        container_.read(ep::errorProvider).raiseErrorWithParams(QString::fromStdString(city.error().message()));
        return std::nullopt;
    }
    return *city;
}

bool MenuActions::loaded(std::initializer_list<std::function<Status()>> loads) {
    for (const auto& load : loads) {
        if (Status status = load(); !status) {
            container_.read(ep::errorProvider).raiseErrorWithParams(QString::fromStdString(status.error().message()));
            return false;
        }
    }
    return true;
}

void MenuActions::open(int menu, bool canHideChat) {
    container_.read(navigation_bloc::activeMenuProvider).set(menu);
    if (canHideChat) container_.read(ev::canHideChatProvider).set(true);
}

void MenuActions::home() {
    if (container_.read(navigation_bloc::activeMenuProvider).value() == 1) return;
    open(1, true);
    container_.read(navigation_bloc::navigationProvider).set(NavigationEvents::HomePageClickedEvent);
}

void MenuActions::market() {
    const auto city = homeCity();
    if (!city) return;
    if (!loaded({[&] { return fetch_.getMarketData(*city); }, [&] { return fetch_.getInventoryData(*city); }})) return;
    if (*city != kSatLake) container_.read(cp::cityProviderMarket).set(*city);
    open(2, true);
    container_.read(ev::eventCountProvider).resetListingCount();
    container_.read(navigation_bloc::navigationProvider).set(pageOf(2));
}

void MenuActions::inventory() {
    const auto city = homeCity();
    if (!city) return;
    if (!loaded({[&] { return fetch_.getInventoryData(*city); }})) return;
    if (*city != kSatLake) container_.read(cp::cityProvider).set(*city);
    open(3, true);
    container_.read(ev::eventCountProvider).resetInventoryCount();
    container_.read(navigation_bloc::navigationProvider).set(pageOf(3));
}

void MenuActions::shop() {
    if (!loaded({[&] { return fetch_.getShopData(); }, [&] { return fetch_.getGoldLotteryItems(); },
                 [&] { return fetch_.getSilverLotteryItems(); }, [&] { return fetch_.getStockItems(); }}))
        return;
    open(4, true);
    container_.read(navigation_bloc::navigationProvider).set(pageOf(4));
}

void MenuActions::wallet() {
    if (!loaded({[&] { return fetch_.getWalletData(); }})) return;
    open(5, true);
    container_.read(ev::eventCountProvider).resetWalletCount();
    container_.read(navigation_bloc::navigationProvider).set(pageOf(5));
}

void MenuActions::achievements() {
    if (!loaded({[&] { return fetch_.getMeldData(); }})) return;
    open(6, true);
    container_.read(ev::eventCountProvider).resetAchievementCount();
    container_.read(navigation_bloc::navigationProvider).set(pageOf(6));
}

void MenuActions::settings() {
    open(7, false);
    container_.read(navigation_bloc::navigationProvider).set(pageOf(7));
}

void MenuActions::newsFeed(QWidget* context) {
    auto answer = backend_.game().gGetNewsFeed();
    if (answer && *answer == "null") {
        common_widgets::showInfoDialog(context, appString("research_center_required_header"),
                                       appString("research_center_required_content"));
        return;
    }
    auto feed = answer ? models::game::news_feed::newsFeedFromJson(answer->toStdString())
                       : Result<models::game::news_feed::NewsFeed>(fail(answer.error()));
    if (!feed) {
        container_.read(ep::errorProvider).raiseErrorWithParams(QString::fromStdString(feed.error().message()));
        return;
    }
    container_.read(vp::newsFeedProvider).set(std::make_shared<models::game::news_feed::NewsFeed>(std::move(*feed)));
    frontend::LaterScreens::instance().openDialog(frontend::LaterScreens::kNewsFeedDialog, context);
}

void MenuActions::switchProfession(QWidget* context) {
    const auto& world = container_.read(vp::worldLoopProvider).value();
    if (!world || !world->canChangeProffesion.value_or(false)) {
        common_widgets::showInfoDialog(context, appString("profession_unchanged_header"),
                                       appString("profession_unchanged_text"));
        return;
    }
    const bool fisherman = world->proffesion && world->proffesion->code == "FISHERMAN";
    const QString profession = fisherman ? "PIRATE" : "FISHERMAN";
    auto answer = backend_.game().gSwitchProfession(profession);
    if (!answer || *answer != "OK") {
        container_.read(ep::errorProvider)
            .raiseErrorWithParams(answer ? *answer : QString::fromStdString(answer.error().message()));
        return;
    }
    common_widgets::showInfoDialog(
        context, appString("profession_changed_header"),
        appString("profession_changed_text").replace("#PROFESSION#", profession.toLower()));
    auto read = backend_.game().gGetWorld();
    auto decoded = read ? models::game::world_loop::worldLoopFromJson(read->toStdString())
                        : Result<models::game::world_loop::WorldLoop>(fail(read.error()));
    if (decoded)
        container_.read(vp::worldLoopProvider)
            .set(std::make_shared<models::game::world_loop::WorldLoop>(std::move(*decoded)));
    else
        qWarning().noquote() << "TideLurker: the world after the profession switch:"
                             << QString::fromStdString(decoded.error().message());
    container_.read(vp::localIsDirtyProvider).set(true);
}

void MenuActions::switchEcoSystem() {
    const auto& snapshot = container_.read(gd::gameDataProvider).value();
    const std::int64_t next = snapshot && snapshot->currentEcoSystem == 1 ? 2 : 1;
    // The answer is not looked at: the next snapshot sets the eco-system again.
    (void)backend_.game().gSetEcoSystem(static_cast<int>(next));
    container_.read(gd::ecoSystemProvider).set(next);
    open(1, true);
    container_.read(navigation_bloc::navigationProvider).set(NavigationEvents::HomePageClickedEvent);
    container_.read(ev::eventCountProvider).resetInventoryCount();
    api::logLoadFailure("inventory load", fetch_.getInventoryData());
}

}  // namespace tlk::widgets::navigation
