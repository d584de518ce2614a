// The view loaders and the start-up load against the fake backend, and the
// unread counters with their reloads.
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/view_providers.h"
#include "support/fake_backend.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace tlk::api {
namespace {
namespace loaders_test {

namespace vp = models::providers::view_providers;
using frontend::GlobalStateContainer;
using frontend::ObservableBase;
using models::providers::error_provider::allDataLoadedProvider;
using models::providers::event_provider::EventCountNotifier;

// The two documents spell their location key differently, LocationCode here and locationCode for
// the market. The start-up test reads the "AL" of this one back from the loaded inventory.
constexpr const char* kInventory = R"({"LocationCode": "AL", "Items": []})";
constexpr const char* kMarket = R"({"locationCode": "AL", "items": []})";

// Every view of the start-up load answers a small valid document.
void answerStartupViews(test::FakeBackend& fake) {
    // Defaults answer repeated calls, so a view may load several times in one test. An answer
    // given with push is served once and goes before the default, which lets a test spoil a single
    // load.
    fake.setDefault("M28", kInventory);
    fake.setDefault("M89", "[]");
    fake.setDefault("M43", kMarket);
    fake.setDefault("M21", R"({"MonetaryItems": [], "OreItems": []})");
    fake.setDefault("M88", "[]");
    fake.setDefault("M11", R"({"CurrentBalanceMonetary": 0.5})");
}

// Names in call order. The tests compare the whole list, so an extra, missing or reordered call
// fails them.
std::vector<std::string> callNames(const test::FakeBackend& fake) {
    std::vector<std::string> names;
    for (const auto& c : fake.calls()) names.push_back(c.name);
    return names;
}

// Each test gets its own container, and the fake is reset before the body runs because the tests
// compare the complete call log. The container must stay declared above fetch, which is
// constructed from it.
class Loaders : public testing::Test {
protected:
    void SetUp() override { fake.reset(); }

    test::FakeBackend fake;
    GlobalStateContainer container;
    FetchDataApi fetch{container};
};

TEST_F(Loaders, LoadAllRunsTheSixLoadsInOrderThenRaisesTheFlag) {
    answerStartupViews(fake);
    auto& loaded = container.read(allDataLoadedProvider);
    bool walletWasThere = false;
    // The lambda runs inside the flag's own change signal, so it records whether the wallet, the
    // last of the six loads, was already published at that moment. A check after loadAll could not
    // tell which of the two came first.
    QObject::connect(&loaded, &ObservableBase::changed,
                     [&] { walletWasThere = container.read(vp::walletDataProvider).value() != nullptr; });
    fetch.loadAll();
    EXPECT_EQ(callNames(fake), (std::vector<std::string>{"M28", "M89", "M43", "M21", "M88", "M11"}));
    EXPECT_TRUE(loaded.value());
    EXPECT_TRUE(walletWasThere);
    EXPECT_EQ(container.read(vp::inventoryDataProvider).value()->locationCode, "AL");
    EXPECT_EQ(container.read(vp::walletDataProvider).value()->currentBalanceMonetary, 0.5);
}

TEST_F(Loaders, AFailedLoadKeepsItsViewAndTheOthersStillLoad) {
    answerStartupViews(fake);
    // Fills the market once from the default answer, so that there is a shown view for the later
    // failure to leave alone.
    ASSERT_TRUE(fetch.getMarketData());
    auto shown = container.read(vp::marketDataProvider).value();

    // An error text instead of JSON, served to the next M43 only.
    fake.push("M43", "sql: no rows in result set");
    fetch.loadAll();
    // One call from getMarketData above and six from loadAll: the failed third load does not cut
    // the run short.
    EXPECT_EQ(callNames(fake).size(), 7u);
    // Compares pointers, so even a new record with equal contents would fail here. The failed load
    // must not publish at all.
    EXPECT_EQ(container.read(vp::marketDataProvider).value(), shown);
    EXPECT_TRUE(container.read(vp::shopDataProvider).value());
    EXPECT_TRUE(container.read(vp::walletDataProvider).value());
    EXPECT_TRUE(container.read(allDataLoadedProvider).value());
}

TEST_F(Loaders, ALibraryWithoutAnExportStillRaisesTheFlag) {
    test::FakeBackend partialFake(test::partialFakeLibraryPath());
    partialFake.reset();
    answerStartupViews(partialFake);
    // This backend is opened on the partial library and handed to its own loader, while the
    // results still go to the fixture's container.
    Backend partial(test::partialFakeLibraryPath().string());
    FetchDataApi partialFetch(container, partial);
    partialFetch.loadAll();
    // The same order as a full load without M88: the export that is not there leaves no call, and
    // M11 after it still runs.
    EXPECT_EQ(callNames(partialFake), (std::vector<std::string>{"M28", "M89", "M43", "M21", "M11"}));
    EXPECT_TRUE(container.read(vp::achievementDataProvider).value()->empty());
    EXPECT_TRUE(container.read(vp::walletDataProvider).value());
    EXPECT_TRUE(container.read(allDataLoadedProvider).value());
}

TEST_F(Loaders, ArgumentsReachTheExports) {
    answerStartupViews(fake);
    fake.setDefault("M44", "[]");
    ASSERT_TRUE(fetch.getInventoryData());
    ASSERT_TRUE(fetch.getInventoryData("CU"));
    ASSERT_TRUE(fetch.getMarketItems("pike", "AL"));
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    // Called without a location, the loader passes an empty string and not a null argument.
    EXPECT_EQ(calls[0].args, (std::vector<std::optional<std::string>>{""}));
    EXPECT_EQ(calls[1].args, (std::vector<std::optional<std::string>>{"CU"}));
    EXPECT_EQ(calls[2].name, "M44");
    // The export takes the location first and the item second, the reverse of getMarketItems' own
    // parameters.
    EXPECT_EQ(calls[2].args, (std::vector<std::optional<std::string>>{"AL", "pike"}));
}

TEST_F(Loaders, EmptyAnswersAndDecodeFailures) {
    // "" from the stock view drops a shown view for an empty record.
    fake.push("M47", R"({"assetCode": "stock", "volume": 0, "items": [{"ID": 1}]})");
    // Loads a filled record first; without it the empty answer below would have nothing to
    // replace.
    ASSERT_TRUE(fetch.getStockItems());
    EXPECT_EQ(container.read(vp::stockItemsProvider).value()->assetCode, "stock");
    fake.push("M47", "");
    ASSERT_TRUE(fetch.getStockItems());
    // The provider still holds a record, which is dereferenced here; only its fields are unset.
    EXPECT_FALSE(container.read(vp::stockItemsProvider).value()->assetCode);
    EXPECT_FALSE(container.read(vp::stockItemsProvider).value()->items);

    // The lotteries read "" alike, each into its own provider.
    fake.push("M45", "");
    // The two lotteries get different answers, so a load that wrote to the other one's provider
    // would show.
    fake.push("M46", R"({"assetCode": "silver"})");
    ASSERT_TRUE(fetch.getGoldLotteryItems());
    ASSERT_TRUE(fetch.getSilverLotteryItems());
    EXPECT_FALSE(container.read(vp::goldLotteryProvider).value()->assetCode);
    EXPECT_EQ(container.read(vp::silverLotteryProvider).value()->assetCode, "silver");

    // "null" from the listings view is an empty list, not none.
    fake.push("M44", "null");
    ASSERT_TRUE(fetch.getMarketItems("pike", "AL"));
    // Asserted before the next line dereferences it, as a null list would crash the test instead
    // of failing it.
    ASSERT_TRUE(container.read(vp::marketItemsProvider).value());
    EXPECT_TRUE(container.read(vp::marketItemsProvider).value()->empty());

    // "null" to an object or list decoder is a failure that fills nothing.
    auto& melds = container.read(vp::meldDataProvider);
    // Attached before the failing loads, so a publish of any kind by the meld load would be
    // counted.
    QSignalSpy spy(&melds, &ObservableBase::changed);
    fake.push("M89", "null");
    fake.push("M43", "null");
    // Here Code is a number and IsAutoReleaseSet is absent. The document further down, with a
    // string Code and the flag, loads.
    fake.push("M32", "[{\"Code\": 3}]");
    EXPECT_FALSE(fetch.getMeldData());
    EXPECT_FALSE(fetch.getMarketData());
    EXPECT_FALSE(fetch.getAutoReleaseData());
    EXPECT_EQ(spy.count(), 0);
    // No market load has succeeded in this test, so the provider is still null rather than holding
    // an empty record.
    EXPECT_FALSE(container.read(vp::marketDataProvider).value());

    fake.push("M32", R"([{"Code": "pike", "IsAutoReleaseSet": true}])");
    ASSERT_TRUE(fetch.getAutoReleaseData());
    EXPECT_EQ(container.read(vp::autoreleaseDataProvider).value()->size(), 1u);
}

TEST_F(Loaders, EveryLoadPublishesAFreshRecord) {
    answerStartupViews(fake);
    auto& inventory = container.read(vp::inventoryDataProvider);
    QSignalSpy spy(&inventory, &ObservableBase::changed);
    ASSERT_TRUE(fetch.getInventoryData());
    ASSERT_TRUE(fetch.getInventoryData());
    // Both loads get the same document, yet each one notifies: equal contents do not suppress the
    // signal.
    EXPECT_EQ(spy.count(), 2);
}

// Adds the counter notifier of the fixture's container. The base class is constructed first, so
// the container exists when this reference is bound, and the reloads the counters cause land in
// the same fake's log.
class Counters : public Loaders {
protected:
    EventCountNotifier& counters = container.read(models::providers::event_provider::eventCountProvider);
};

TEST_F(Counters, ShopCountIsSetAndReloadsOnlyOnAChange) {
    answerStartupViews(fake);
    QSignalSpy spy(&counters, &ObservableBase::changed);
    counters.setShopCount(4);
    counters.setShopCount(4);
    counters.setShopCount(0);
    // The shop count is set, not summed: 4 is taken, the second 4 is no change, and 0 is ignored
    // instead of clearing the counter. That leaves one signal and one M21.
    EXPECT_EQ(counters.value().shopCounter, 4);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(callNames(fake), (std::vector<std::string>{"M21"}));
}

TEST_F(Counters, ListingEventsAddUpAndReloadTheShownMarket) {
    answerStartupViews(fake);
    container.read(models::providers::city_providers::cityProviderMarket).set(QString("CU"));
    counters.setListingCount(2);
    counters.setListingCount(1);
    counters.setListingCount(-1);
    // 2 + 1 = 3; the -1 is neither subtracted nor followed by a reload, hence two calls below.
    EXPECT_EQ(counters.value().listingCounter, 3);
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& c : calls) {
        EXPECT_EQ(c.name, "M43");
        EXPECT_EQ(c.args, (std::vector<std::optional<std::string>>{"CU"}));
    }
}

TEST_F(Counters, ReloadsFollowTheirViews) {
    answerStartupViews(fake);
    counters.setInventoryCount(2);  // the home location: none gives ""
    container.read(models::providers::city_providers::cityProvider).set(QString("TI"));
    counters.setInventoryCount(1);
    counters.setAchievementCount(1);
    counters.setWalletCount(5);
    counters.setWalletCount(0);
    // By event: each inventory count gives M28 then M89, the achievement count M88 then M89, and
    // the wallet count of 5 gives M11. The wallet count of 0 reloads nothing.
    EXPECT_EQ(callNames(fake), (std::vector<std::string>{"M28", "M89", "M28", "M89", "M88", "M89", "M11"}));
    auto calls = fake.calls();
    EXPECT_EQ(calls[0].args, (std::vector<std::optional<std::string>>{""}));
    // Index 2 is the second inventory reload, made after the city was set to "TI".
    EXPECT_EQ(calls[2].args, (std::vector<std::optional<std::string>>{"TI"}));
    const auto& c = counters.value();
    EXPECT_EQ(c.inventoryCounter, 3);
    EXPECT_EQ(c.achievementCounter, 1);
    EXPECT_EQ(c.walletCounter, 5);
}

TEST_F(Counters, ChatCountsOnlyWhileHidden) {
    auto& hidden = container.read(models::providers::event_provider::chatHiddenProvider);
    // The chat is not hidden at first, so this message is not counted.
    counters.setChatCount();
    EXPECT_EQ(counters.value().chatCounter, 0);
    hidden.set(true);
    counters.setChatCount();
    counters.setChatCount();
    EXPECT_EQ(counters.value().chatCounter, 2);
    counters.resetChatCount();
    EXPECT_EQ(counters.value().chatCounter, 0);
}

TEST_F(Counters, ResetsPublishEvenAtZeroAndFightsOnlyRise) {
    QSignalSpy spy(&counters, &ObservableBase::changed);
    counters.resetInventoryCount();
    counters.resetListingCount();
    counters.resetWalletCount();
    counters.resetAchievementCount();
    counters.resetChatCount();
    // All five counters are still zero, and each reset signals nonetheless.
    EXPECT_EQ(spy.count(), 5);
    counters.setFightCount();
    counters.setFightCount();
    EXPECT_EQ(counters.value().fightCounter, 2);
    // Neither the resets nor the fight counts reload a view.
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Counters, AFailedReloadStopsNothing) {
    // The achievements reload gets a text that is not JSON. The counter keeps its 2, and the meld
    // reload that follows is still made.
    fake.push("M88", "open database: locked");
    fake.setDefault("M89", "[]");
    counters.setAchievementCount(2);
    EXPECT_EQ(counters.value().achievementCounter, 2);
    EXPECT_EQ(callNames(fake), (std::vector<std::string>{"M88", "M89"}));
}

}  // namespace loaders_test
}  // namespace
}  // namespace tlk::api
