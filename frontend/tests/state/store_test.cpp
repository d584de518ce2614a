// The store: values made on first use with their initial states, the
// publication rules of the view providers, the chat, navigation and error
// values, and the watch helper.
#include "global_state_container.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QSignalSpy>

namespace tlk::frontend {
namespace {
namespace store_test {

namespace vp = models::providers::view_providers;
using models::backend::market_items::MarketItems;
using models::backend::meld_content_data::MeldContent;

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own
// container and sees the initial values, whatever an earlier test has set.
class Store : public testing::Test {
protected:
    GlobalStateContainer container;
};

TEST_F(Store, ValuesAreMadeOnFirstUseAndKept) {
    auto& first = container.read(vp::inventoryDataProvider);
    // Compares addresses, not contents: a second read has to return the very object of the first,
    // or signals connected through one reference would miss changes made through the other.
    EXPECT_EQ(&first, &container.read(vp::inventoryDataProvider));
    // The three stock and lottery providers share a class, not a value.
    EXPECT_NE(static_cast<void*>(&container.read(vp::stockItemsProvider)),
              static_cast<void*>(&container.read(vp::goldLotteryProvider)));
    EXPECT_NE(&container.read(models::providers::event_provider::chatHiddenProvider),
              &container.read(models::providers::event_provider::canHideChatProvider));
}

TEST_F(Store, InitialStates) {
    EXPECT_FALSE(container.read(vp::inventoryDataProvider).value());
    EXPECT_FALSE(container.read(vp::shopDataProvider).value());
    EXPECT_FALSE(container.read(vp::walletDataProvider).value());
    EXPECT_FALSE(container.read(vp::marketDataProvider).value());
    EXPECT_FALSE(container.read(vp::marketItemsProvider).value());
    EXPECT_FALSE(container.read(vp::stockItemsProvider).value());
    EXPECT_FALSE(container.read(vp::goldLotteryProvider).value());
    EXPECT_FALSE(container.read(vp::silverLotteryProvider).value());
    // Unlike the views above, which start null, these three start as lists that exist and are
    // empty, so they can be dereferenced before the first fill.
    EXPECT_TRUE(container.read(vp::meldDataProvider).value()->empty());
    EXPECT_TRUE(container.read(vp::achievementDataProvider).value()->empty());
    EXPECT_TRUE(container.read(vp::autoreleaseDataProvider).value()->empty());
    const auto& world = *container.read(vp::worldLoopProvider).value();
    // The comparison goes through toJson, so it covers just the fields that toJson writes.
    EXPECT_EQ(world.toJson(), models::game::world_loop::WorldLoop().toJson());
    EXPECT_FALSE(container.read(vp::newsFeedProvider).value()->routeInfo);

    EXPECT_FALSE(container.read(models::providers::city_providers::cityProvider).value());
    EXPECT_FALSE(container.read(models::providers::city_providers::cityProviderMarket).value());
    EXPECT_FALSE(container.read(models::providers::event_provider::chatHiddenProvider).value());
    EXPECT_TRUE(container.read(models::providers::event_provider::canHideChatProvider).value());
    EXPECT_FALSE(container.read(models::providers::error_provider::errorFlagProvider).value());
    EXPECT_FALSE(container.read(models::providers::error_provider::allDataLoadedProvider).value());
    EXPECT_TRUE(container.read(models::providers::error_provider::errorProvider).value().errorDescription.isEmpty());
    EXPECT_EQ(container.read(widgets::navigation_bloc::navigationProvider).value(),
              widgets::navigation_bloc::NavigationEvents::HomePageClickedEvent);
    // The watch test at the end of this file relies on this 1 as its first label text.
    EXPECT_EQ(container.read(widgets::navigation_bloc::activeMenuProvider).value(), 1);
    EXPECT_EQ(container.read(models::providers::event_provider::eventCountProvider).value().fightCounter, 0);
}

TEST_F(Store, ReplaceUnlessSameComparesIdentity) {
    auto& shop = container.read(vp::shopDataProvider);
    QSignalSpy spy(&shop, &ObservableBase::changed);
    auto view = std::make_shared<models::backend::shop_content_data::ShopContent>();
    shop.fillShop(view);
    shop.fillShop(view);
    // Two fills, one signal: the first replaces the initial null, the second passes the pointer
    // already held and is dropped.
    EXPECT_EQ(spy.count(), 1);
    // The copy has equal contents but another address, and that alone is enough to publish again,
    // which takes the count to 2.
    shop.fillShop(std::make_shared<models::backend::shop_content_data::ShopContent>(*view));
    EXPECT_EQ(spy.count(), 2);

    auto& stock = container.read(vp::stockItemsProvider);
    QSignalSpy stockSpy(&stock, &ObservableBase::changed);
    // The value is still null here, so this fills null over null; the identity rule holds for null
    // as well and nothing is published.
    stock.fillMarketData(stock.value());  // none again
    EXPECT_EQ(stockSpy.count(), 0);
    // Despite its name, setNull leaves a default-constructed object behind, not a null pointer,
    // and publishes it once.
    stock.setNull();
    ASSERT_TRUE(stock.value());
    EXPECT_EQ(stock.value()->toJson(), models::backend::shop_market_items::ShopMarketItems().toJson());
    EXPECT_EQ(stockSpy.count(), 1);

    // The wallet publishes every fill, the same object too.
    auto& wallet = container.read(vp::walletDataProvider);
    QSignalSpy walletSpy(&wallet, &ObservableBase::changed);
    auto walletView = std::make_shared<models::backend::wallet_data::WalletData>();
    wallet.fillWalletData(walletView);
    wallet.fillWalletData(walletView);
    EXPECT_EQ(walletSpy.count(), 2);
}

TEST_F(Store, CopyAndPublishMakesANewListEachTime) {
    auto& melds = container.read(vp::meldDataProvider);
    QSignalSpy spy(&melds, &ObservableBase::changed);
    std::vector<MeldContent> list(2);
    melds.fillMelds(list);
    // Holding the first list keeps it alive, so the second cannot be allocated at the same address
    // and the pointer comparison below is reliable.
    auto first = melds.value();
    melds.fillMelds(list);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_NE(first.get(), melds.value().get());
    EXPECT_EQ(melds.value()->size(), 2u);
}

TEST_F(Store, RemoveItemDropsEveryListingWithTheNumber) {
    auto& items = container.read(vp::marketItemsProvider);
    QSignalSpy spy(&items, &ObservableBase::changed);

    items.removeItem(1);  // no list yet: nothing to drop, nothing published
    EXPECT_FALSE(items.value());
    EXPECT_EQ(spy.count(), 0);

    auto listing = [](std::int64_t id) {
        MarketItems m;
        m.id = id;
        return m;
    };
    // Number 1 appears twice, at the first and third place. Removing it must drop both and keep
    // the order of the rest, so 2, 1 and 3 after the first entry become 2, 3.
    items.fillMarketData(std::make_shared<std::vector<MarketItems>>(
        std::vector<MarketItems>{listing(1), listing(2), listing(1), listing(3)}));
    items.removeItem(1);
    ASSERT_EQ(items.value()->size(), 2u);
    EXPECT_EQ(items.value()->at(0).id, 2);
    EXPECT_EQ(items.value()->at(1).id, 3);

    auto before = items.value();
    items.removeItem(99);
    // The three signals are the fill, the removal of 1 and the removal of 99. The last matched
    // nothing, yet once a list exists a removal publishes a new one with the same contents.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_NE(items.value().get(), before.get());
    EXPECT_EQ(items.value()->size(), 2u);

    items.setNull();
    // As with the stock items, setNull gives an empty value that exists; the pointer is tested
    // first so that a null fails the check instead of being dereferenced.
    EXPECT_TRUE(items.value() && items.value()->empty());
}

TEST_F(Store, ChatHiddenNotifiesEvenWhenUnchanged) {
    auto& hidden = container.read(models::providers::event_provider::chatHiddenProvider);
    QSignalSpy spy(&hidden, &ObservableBase::changed);
    // The value starts as false, so neither call changes it, yet each one must emit: a listener
    // may be told of a set that left the value as it was.
    hidden.set(false);
    hidden.set(false);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(Store, NavigationTextForms) {
    using widgets::navigation_bloc::NavigationEvents;
    // The spelling is not uniform: the first two names end in "ClickedEvent", the others in
    // "ClickEvent". The text has to follow each enumerator exactly.
    const std::pair<NavigationEvents, const char*> rows[] = {
        {NavigationEvents::HomePageClickedEvent, "NavigationEvents.HomePageClickedEvent"},
        {NavigationEvents::SettingsPageClickedEvent, "NavigationEvents.SettingsPageClickedEvent"},
        {NavigationEvents::InventoryPageClickEvent, "NavigationEvents.InventoryPageClickEvent"},
        {NavigationEvents::ShopPageClickEvent, "NavigationEvents.ShopPageClickEvent"},
        {NavigationEvents::MarketPageClickEvent, "NavigationEvents.MarketPageClickEvent"},
        {NavigationEvents::WalletPageClickEvent, "NavigationEvents.WalletPageClickEvent"},
        {NavigationEvents::AchievementPageClickEvent, "NavigationEvents.AchievementPageClickEvent"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(widgets::navigation_bloc::toString(value), text);
}

TEST_F(Store, RaiseSetsTheFlagFirstAndAQueuedListenerReadsTheNewText) {
    using namespace models::providers::error_provider;
    auto& flag = container.read(errorFlagProvider);
    auto& errors = container.read(errorProvider);
    QString seenDirectly = "unset";
    QString seenQueued = "unset";
    // With no context object this is a direct connection, so the lambda runs inside the flag's
    // emit, before raiseErrorWithParams goes on to store the text.
    QObject::connect(&flag, &ObservableBase::changed, [&] { seenDirectly = errors.value().errorDescription; });
    // A queued connection needs a context object; the call is posted to the event loop of the
    // flag's thread and reads the error only when that loop runs.
    QObject::connect(&flag, &ObservableBase::changed, &flag,
                     [&] { seenQueued = errors.value().errorDescription; }, Qt::QueuedConnection);

    errors.raiseErrorWithParams("Not enough coins");
    // The empty text, rather than "unset", proves that the listener did run and found the initial
    // error still in place.
    EXPECT_EQ(seenDirectly, "");  // the flag rose before the state changed
    EXPECT_TRUE(flag.value());
    EXPECT_EQ(errors.value().errorDescription, "Not enough coins");
    // Delivers the posted call; without it seenQueued would still be "unset".
    QCoreApplication::processEvents();
    EXPECT_EQ(seenQueued, "Not enough coins");
    // Both stay until the dialog's host takes the error.
    EXPECT_TRUE(flag.value());
    EXPECT_EQ(errors.value().errorDescription, "Not enough coins");

    // A second error raised while the first is still pending replaces it, so only the newest text
    // is kept.
    errors.raiseError(models::providers::error_provider::Error{"second"});
    EXPECT_EQ(errors.value().errorDescription, "second");
}

TEST_F(Store, WatchRefreshesNowAndOnEveryChangeWhileTheWidgetLives) {
    auto& menu = container.read(widgets::navigation_bloc::activeMenuProvider);
    int refreshes = 0;
    {
        QLabel label;
        // watch runs the callback once at once, which gives "1" before any change, and again for
        // menu.set(7), so refreshes reaches 2 inside this block.
        watch(menu, &label, [&] {
            ++refreshes;
            label.setText(QString::number(menu.value()));
        });
        EXPECT_EQ(label.text(), "1");
        menu.set(7);
        EXPECT_EQ(label.text(), "7");
    }
    // The label is gone by now and the callback holds a reference to it, so the watch must have
    // ended with the widget. The count staying at 2 shows that this set no longer reached it.
    menu.set(2);
    EXPECT_EQ(refreshes, 2);
}

}  // namespace store_test
}  // namespace
}  // namespace tlk::frontend
