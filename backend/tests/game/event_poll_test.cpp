// The loop snapshot from a scripted sequence of fakes: nothing drained before
// the timer's eleventh tick, drained after, one toast and one lottery win per
// snapshot, summaries cached for 3 seconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "game/event_poll.h"
#include "game/event_poll_hooks.h"
#include "support/fake_peers.h"
#include "support/fake_wallet.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "timer/in_app_timer.h"

namespace tlk::game {
namespace {
namespace event_poll_test {

// Timer environment without stored settings: reads give empty or zero values and writes are
// dropped. Its meld count is fixed at 3 and does not follow the fixture's melds.
class NoSettings final : public timer::TimerEnvironment {
public:
    std::string GetConfiguration(const std::string&) override { return ""; }
    int64_t GetConfigurationAsInt(const std::string&) override { return 0; }
    void SetConfiguration(const std::string&, const std::string&) override {}
    bool IsTransactionExecuting() override { return false; }
    int64_t MeldCount() override { return 3; }
    int64_t DefaultCoolDownSeconds() override { return 75600; }
};

std::string golden(const std::string& name, const std::string& produced) {
    return test::golden("backend/tests/game/golden/" + name, produced);
}

// Runs a real EventPoll with real tier, snack and timer services, and fakes for wallet, peers and
// chat. Time moves only when a test advances the manual clock, and timer ticks come from ticks(),
// so each snapshot is repeatable.
class EventPollTest : public ::testing::Test {
protected:
    EventPollTest() {
        // The pair is a value and an error, of which one is set. The two balances agree: 0.5 coins
        // are 50,000,000 satoshi.
        wallet->setInfo({chainmote::WalletInfo{.playerID = 1,
                                               .walletID = 1,
                                               .currencyID = 1,
                                               .currencyCode = "BCH",
                                               .balance = 0.5,
                                               .balanceInSatoshi = 50'000'000,
                                               .walletStatus = "RUNNING",
                                               .chainStatus = "RUNNING",
                                               .currentBlockHeight = 812345,
                                               .currentBlockHash = "00ab",
                                               .currentBlockTimeStampUnix = 1'700'000'000,
                                               .scanClientStatus = "RUNNING",
                                               .scanClientProgress = 100,
                                               .noOfChainPeers = 8,
                                               .networkName = "mainnet",
                                               .syncReason = "waiting for the filter of block 812346"},
                         std::nullopt});
        // The poll gets plain pointers to fixture members, so these have to outlive it.
        PollSources s;
        s.clock = clock;
        s.timer = &timer;
        s.tiers = &tierService;
        s.snacks = &snackStore;
        s.achievements = &achievements;
        s.inventory = &inventory;
        // Records the code instead of granting anything, so tests can check which achievements the
        // poll asked for and how often.
        s.fireAchievement = [this](const std::string& code) {
            granted.push_back(code);
            return Status{};
        };
        s.newShopItemCount = [] { return int64_t{2}; };
        // Reads the member at call time, so a test can change melds between two snapshots.
        s.meldCount = [this] { return melds; };
        s.maxMeldCount = [] { return int64_t{77}; };
        s.resources = [] { return inv::PlayerResources{12, 3, 0, 1}; };
        s.player = [] { return PlayerSummary{1, "captain", 3}; };
        poll = std::make_unique<EventPoll>(s);
        timer.Start();
        setWorldDirtyMarker([this] { ++worldDirtyMarks; });
    }
    ~EventPollTest() override {
        // These hooks are global and the marker captures this fixture. Left in place, it would be
        // called on a destroyed object, and the other two would leak their answers into later
        // tests.
        setWorldDirtyMarker(nullptr);
        setNextFightEntryKeySource(nullptr);
        setRestartRequiredSource(nullptr);
    }

    void ticks(int n) {
        for (int i = 0; i < n; ++i) timer.tick();
    }

    // The braces value-initialise the event, so a field the caller does not set has its default
    // and not a random value, which the golden files depend on.
    template <class T>
    static T named(std::string name, int64_t time = 1'700'000'000) {
        T e{};
        e.EventName = std::move(name);
        e.EventTime = time;
        return e;
    }

    // Despite the name, some queues get several entries: three achievements, two inventory events,
    // two sales and two lottery wins. One inventory event and one sale leave Quantity unset, to
    // sit beside a counterpart that has one.
    void queueOneOfEach() {
        auto& q = wallet->EventQueues();
        auto tier = named<events::TierChangedEvent>("NEW_LEVEL");
        tier.TierID = 2;
        tierService.TierChangedEventChannel.put(tier);
        for (const char* code : {"caught-a-fish", "sailed-boat", "refreshed-timer"}) {
            auto a = named<events::AchievementNewItemEvent>("ACHIEVEMENT");
            a.AchievementCode = code;
            achievements.put(a);
        }
        auto boat = named<events::InventoryNewItemEvent>("new-inventory-from-shop");
        boat.IsShipEvent = true;
        boat.AssetCode = "FE";
        boat.Quantity = 1;
        inventory.put(boat);
        auto nothing = named<events::InventoryNewItemEvent>("new-inventory-from-shop");
        nothing.AssetCode = "AL";
        inventory.put(nothing);
        q.EventConfirmedPayment.put(named<events::ConfirmedPaymentEvent>("PAYMENT"));
        auto gtf = named<events::GtfEvent>("GTF_SLP");
        gtf.Type = "GTF";
        gtf.Amount = 5;
        gtf.AssetCode = "gtf-token";
        q.CustomTokenEventChannel.put(gtf);
        auto market = named<events::MarketEvent>("LISTING_CLOSED");
        market.AssetCode = "cannon-lvl-3";
        market.Quantity = 2;
        market.Price = 12000;
        market.TxHash = std::string(64, 'a');
        market.DeliveryDestination = "FE";
        q.MarketEventChannel.put(market);
        auto stock = named<events::StockDeliveryEvent>("STOCK-DELIVERY");
        stock.StockCount = 1;
        q.EventStockDelivery.put(stock);
        auto buy = named<events::TokenBuyTxEvent>("PUBLIC_BIDDING");
        buy.Quantity = 4;
        q.EventTokenBuyChannel.put(buy);
        auto sellZero = named<events::TokenSellTxEvent>("PUBLIC_LISTING");
        q.EventTokenSellChannel.put(sellZero);
        auto sell = named<events::TokenSellTxEvent>("PUBLIC_LISTING");
        sell.Quantity = 1;
        q.EventTokenSellChannel.put(sell);
        // GOLD goes in before SILVER, and a later test relies on them coming out in that order.
        for (auto [amount, type] : {std::pair<int64_t, const char*>{1000, "GOLD"}, {500, "SILVER"}}) {
            auto win = named<events::LotteryEvent>("LOTTERY-WIN");
            win.Amount = amount;
            win.Type = type;
            q.LotteryEventChannel.put(win);
        }
    }

    std::string json() {
        auto text = poll->CollectEventsToJson();
        EXPECT_TRUE(text.has_value());
        // The failed check above does not end the test, so an empty text is returned instead of
        // reading a missing value.
        return text.value_or("");
    }

    // Starts 100 seconds after the default time of the queued events.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'100);
    test::ScopedCurrentWallet wallet;
    test::ScopedApiLayer peers;
    test::ScopedChatService chat;
    // With the tick task off, no background thread can reach the eleventh tick on its own.
    timer::InAppTimer timer{std::make_shared<NoSettings>(), timer::InAppTimer::Options{.runTickTask = false}};
    int64_t melds = 3;
    // Uses melds and clock, so both must be declared above it. It reads the same melds as the
    // poll, which keeps tier and meld count in step.
    tiers::TierService tierService{{[this] { return melds; }, [](int64_t) {}, clock}};
    snacks::SnackService snackStore;
    BoundedQueue<events::AchievementNewItemEvent> achievements{10'000};
    BoundedQueue<events::InventoryNewItemEvent> inventory{10'000};
    std::vector<std::string> granted;
    int worldDirtyMarks = 0;
    // Declared last and so destroyed first, while the services and queues it points to still
    // exist.
    std::unique_ptr<EventPoll> poll;
};

// One set of queued events is seen by two snapshots. After ten ticks no achievement has been
// granted and the world is not marked dirty; the eleventh tick lets the second snapshot do both.
TEST_F(EventPollTest, GoldenSnapshotsBeforeAndAfterTheEleventhTick) {
    melds = 5;  // tier 2, half way to tier 3
    queueOneOfEach();
    chat->receive("mate", "ahoy", 1'700'000'050);
    snackStore.AddSnackWithSound("Vehicle Sea Wolf has docked in FE, check the inventory!", "vehicle_docked.mp3");
    ticks(10);
    auto before = json();
    EXPECT_EQ(before, golden("events_before_eleventh_tick.json", before));
    EXPECT_TRUE(granted.empty());
    EXPECT_EQ(worldDirtyMarks, 0);

    ticks(1);
    setNextFightEntryKeySource([] { return FightEntryKey{"Sea Wolf", "fight-key-1"}; });
    setRestartRequiredSource([] { return true; });
    // Two seconds stay within the three for which the wallet and network summaries are reused.
    clock->advance(std::chrono::seconds(2));
    auto after = json();
    EXPECT_EQ(after, golden("events_after_eleventh_tick.json", after));
    EXPECT_EQ(granted, std::vector<std::string>{"level-up"});
    EXPECT_EQ(worldDirtyMarks, 1);

    // Everything was taken once; the next snapshot is quiet.
    auto quiet = poll->CollectEvents();
    EXPECT_EQ(quiet.newInventoryEvents, 0);
    EXPECT_TRUE(quiet.newAchievementEvents.empty());
    // Two wins were queued and a snapshot takes one. Lottery wins do not wait for the eleventh
    // tick, so the first two snapshots have used them up.
    EXPECT_TRUE(quiet.lotteryWins.empty());
    EXPECT_FALSE(quiet.deliveryFromMarket.has_value());
    EXPECT_FALSE(quiet.chat.has_value());
    EXPECT_FALSE(quiet.snacks.has_value());
}

TEST_F(EventPollTest, OneLotteryWinAndOneToastPerSnapshot) {
    queueOneOfEach();
    for (const char* text : {"one", "two", "three"}) snackStore.AddSnack(text);
    std::vector<std::string> wins, toasts;
    // Four rounds are one more than the three toasts need, so the last one also shows that nothing
    // is delivered twice. No tick has run, so neither wins nor toasts depend on the timer.
    for (int i = 0; i < 4; ++i) {
        auto e = poll->CollectEvents();
        ASSERT_LE(e.lotteryWins.size(), 1u);
        if (!e.lotteryWins.empty()) wins.push_back(e.lotteryWins[0].Type);
        if (e.snacks) {
            ASSERT_EQ(e.snacks->size(), 1u);
            toasts.push_back((*e.snacks)[0].Message);
        }
    }
    EXPECT_EQ(wins, (std::vector<std::string>{"GOLD", "SILVER"}));
    EXPECT_EQ(toasts.size(), 3u);
}

TEST_F(EventPollTest, SummariesAreReusedForThreeSeconds) {
    poll->CollectEvents();
    // An age of exactly 3 seconds still counts as fresh. The age runs from the fetch, not from the
    // last use: the third call comes 1 second after the second but 4 after the fetch, and asks
    // again.
    clock->advance(std::chrono::seconds(3));
    poll->CollectEvents();
    EXPECT_EQ(wallet->collectInfoCalls(), 1);
    EXPECT_EQ(peers->collectInfoCalls(), 1);
    clock->advance(std::chrono::seconds(1));
    poll->CollectEvents();
    EXPECT_EQ(wallet->collectInfoCalls(), 2);
    EXPECT_EQ(peers->collectInfoCalls(), 2);
}

TEST_F(EventPollTest, AFailingWalletSummaryIsKeptAsReturnedAndAskedAgain) {
    // A failing wallet must not take the network summary with it, and the failure itself is not
    // kept for three seconds.
    wallet->setInfo({std::nullopt, Error("chain client down")});
    auto e = poll->CollectEvents();
    EXPECT_FALSE(e.wallet.has_value());
    EXPECT_TRUE(e.network.has_value());
    poll->CollectEvents();  // nothing cached: asked again at once
    EXPECT_EQ(wallet->collectInfoCalls(), 2);
}

TEST_F(EventPollTest, ATierRiseSeenByThePollIsCountedNextTime) {
    // Opens the gate for draining; before the eleventh tick the tier event would stay in its
    // queue.
    ticks(11);
    poll->CollectEvents();  // first statistics: tier 2 taken as seen
    melds = 17;
    // Going from 3 to 17 melds lifts the tier from 2 to 4. This snapshot reports the new tier, but
    // the event it announces is counted by the following one.
    auto rise = poll->CollectEvents();  // announces tier 4
    EXPECT_EQ(rise.tier.TierID, 4);
    EXPECT_EQ(rise.tierChangedEvents, 0);
    auto next = poll->CollectEvents();
    EXPECT_EQ(next.tierChangedEvents, 1);
    // A jump over two tiers is one event and asks for one achievement.
    EXPECT_EQ(granted, std::vector<std::string>{"level-up"});
    EXPECT_TRUE(next.canGoToSee);
}

}  // namespace event_poll_test
}  // namespace
}  // namespace tlk::game
