#include "models/providers/event_provider.h"

#include "models/providers/city_providers.h"

namespace tlk::models::providers::event_provider {

namespace {

QString locationOf(frontend::GlobalStateContainer& container,
                   const frontend::Provider<frontend::Observable<city_providers::Location>>& provider) {
    return container.read(provider).value().value_or(QString());
}

}  // namespace

template <class Change>
void EventCountNotifier::update(Change change) {
    EventCounters counters = value().clone();
    change(counters);
    set(counters);
}

void EventCountNotifier::setListingCount(std::int64_t n) {
    if (n <= 0) return;
    update([n](EventCounters& c) { c.listingCounter += n; });
    api::logLoadFailure("getMarketData",
                        fetch_.getMarketData(locationOf(container_, city_providers::cityProviderMarket)));
}

void EventCountNotifier::setWalletCount(std::int64_t n) {
    if (n <= 0) return;
    update([n](EventCounters& c) { c.walletCounter += n; });
    api::logLoadFailure("getWalletData", fetch_.getWalletData());
}

void EventCountNotifier::setShopCount(std::int64_t n) {
    if (n <= 0 || n == value().shopCounter) return;
    update([n](EventCounters& c) { c.shopCounter = n; });
    api::logLoadFailure("getShopData", fetch_.getShopData());
}

void EventCountNotifier::setInventoryCount(std::int64_t n) {
    if (n <= 0) return;
    update([n](EventCounters& c) { c.inventoryCounter += n; });
    api::logLoadFailure("getInventoryData",
                        fetch_.getInventoryData(locationOf(container_, city_providers::cityProvider)));
    api::logLoadFailure("getMeldData", fetch_.getMeldData());
}

void EventCountNotifier::setAchievementCount(std::int64_t n) {
    if (n <= 0) return;
    update([n](EventCounters& c) { c.achievementCounter += n; });
    api::logLoadFailure("getAchievementData", fetch_.getAchievementData());
    api::logLoadFailure("getMeldData", fetch_.getMeldData());
}

void EventCountNotifier::setChatCount() {
    if (!container_.read(chatHiddenProvider).value()) return;
    update([](EventCounters& c) { c.chatCounter += 1; });
}

void EventCountNotifier::setFightCount() {
    update([](EventCounters& c) { c.fightCounter += 1; });
}

void EventCountNotifier::resetInventoryCount() {
    update([](EventCounters& c) { c.inventoryCounter = 0; });
}
void EventCountNotifier::resetListingCount() {
    update([](EventCounters& c) { c.listingCounter = 0; });
}
void EventCountNotifier::resetWalletCount() {
    update([](EventCounters& c) { c.walletCounter = 0; });
}
void EventCountNotifier::resetAchievementCount() {
    update([](EventCounters& c) { c.achievementCounter = 0; });
}
void EventCountNotifier::resetChatCount() {
    update([](EventCounters& c) { c.chatCounter = 0; });
}

}  // namespace tlk::models::providers::event_provider
