// The game environment over the running services, on the real encrypted
// database with the built-in catalogue and the fake wallet's chain: the world
// clock completes factory work into the real inventory, the charges and the
// capacity rule are the inventory service's, and M67/M68 act on the
// installed environment.
#include "game/game_env_services.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ach/achievement_events.h"
#include "chainmote/neutrino/chain_service.h"
#include "game/facilities.h"
#include "game/game_env_live.h"
#include "game/work_facility.h"
#include "game/work_items.h"
#include "game/world_clock.h"
#include "inv/game_caches.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "snacks/snacks.h"
#include "support/fake_game_boats.h"
#include "game/boat_fixture.h"
#include "support/fake_wallet.h"
#include "support/startup_flag.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"
#include "timer/in_app_timer.h"

extern "C" char* M67(const char* city);
extern "C" char* M68(const char* city);

namespace tlk::game {
namespace {
namespace game_env_services_test {

// Stops the clock once its script has run.
class ScriptedSleeper final : public Sleeper {
public:
    std::deque<std::function<void()>> script;
    bool sleepFor(std::chrono::seconds, std::stop_token stop) override {
        if (stop.stop_requested() || script.empty()) return false;
        auto step = std::move(script.front());
        script.pop_front();
        step();
        return true;
    }
};

std::string call(char* (*fn)(const char*), const char* arg) {
    char* out = fn(arg);
    std::string text = out ? out : "";
    std::free(out);
    return text;
}

class ServiceGameEnv : public ServiceGameTest {
protected:
    void SetUp() override {
        ServiceGameTest::SetUp();
        setMelds(1);  // tier 1: the cheapest factory goods
    }
    static std::vector<events::InventoryNewItemEvent> inventoryEvents() {
        std::vector<events::InventoryNewItemEvent> out;
        while (auto e = inv::InventoryEventChannel().tryTake()) out.push_back(std::move(*e));
        return out;
    }
    int64_t stored(const std::string& location, const std::string& code) {
        auto db = tdb::Open().value();
        auto loc = tdb::maps::InvLocationMap().GetLocationByCode(location);
        auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(code);
        if (!loc || !asset) return -1;
        auto row = db->Inventory.Where("InventoryLocationID", "=", loc->ID)
                       .And("AssetTypeID", "=", asset->ID)
                       .FirstOrDefault();
        return row && *row ? (*row)->Quantity : 0;
    }
    std::optional<Work> work(const std::string& city) {
        const std::string text = env->GetConfiguration(currentWorkKey(city, "factory"));
        if (text.empty()) return std::nullopt;
        auto w = WorkFromJson(text);
        return w ? std::optional<Work>(*w) : std::nullopt;
    }

    test::ScopedStartupCompleted started;
};

TEST_F(ServiceGameEnv, ChainAndTierComeFromTheWalletAndTheMelds) {
    EXPECT_EQ(env->BestHeight().value(), 2000);
    EXPECT_TRUE(env->IsFullySynced());
    wallet->chain()->setSynced(false);
    EXPECT_FALSE(env->IsFullySynced());
    wallet->chain()->setBestBlockError("tips unreadable");
    EXPECT_FALSE(env->BestHeight());
    wallet->setChain(nullptr);
    EXPECT_FALSE(env->BestHeight()) << "no chain service";
    EXPECT_FALSE(env->IsFullySynced());
    chainmote::setCurrentWallet(nullptr);
    EXPECT_FALSE(env->BestHeight()) << "no wallet";
    EXPECT_FALSE(env->IsFullySynced());
    EXPECT_EQ(bestHeightOrZero(*env), 0);

    const std::pair<int64_t, int64_t> tiers[] = {{0, 0}, {1, 1}, {76, 6}, {77, 7}};
    for (const auto& [melds, tier] : tiers) {
        setMelds(melds);
        EXPECT_EQ(env->PlayerTier(), tier) << melds << " melds";
    }
}

// The clock catches up to the work's end, the factory's output goes into the
// real warehouse with its event, toast and achievement, and auto-work (M67)
// starts the next lot, charging the metals through the inventory.
TEST_F(ServiceGameEnv, TheClockCompletesFactoryWorkIntoTheInventory) {
    env->SetConfiguration("FE_factory", "factory-lvl-1");
    give("FE", "FE", 70);
    give("FE", "AL", 16);
    give("FE", "CU", 10);
    EXPECT_EQ(call(M67, "FE"), "OK");
    EXPECT_EQ(env->GetConfiguration("FE_factory_auto-work"), "1");

    auto started = StartFactoryWork(*env, "FE", "cannon-lvl-1");
    ASSERT_TRUE(started) << started.error().message();
    test::settle();
    EXPECT_EQ(stored("FE", "FE"), 35);
    EXPECT_EQ(stored("FE", "AL"), 8);
    EXPECT_EQ(stored("FE", "CU"), 5);
    ASSERT_TRUE(work("FE"));
    EXPECT_EQ(work("FE")->EndChainBlock, 2005);
    toasts();

    env->SetConfiguration(kLastProcessedHeightKey, "2000");
    env->SetConfiguration(timer::kLastSeenBlockSetting, "1990");
    wallet->chain()->setHeight(2005);
    timer::InAppTimer coolDown(timer::PlayerSettingsEnvironment(), {.runTickTask = false});
    auto ticker = std::make_shared<WorldTicker>(env, std::make_shared<test::FakeBoatWorld>(), nullptr);
    auto sleeper = std::make_shared<ScriptedSleeper>();
    std::vector<int64_t> heights;  // the per-height slot sees each height the clock moves to
    WorldClock clock(makeServiceClockHooks(ticker, &coolDown, [&](int64_t h) { heights.push_back(h); }), sleeper);
    clock.run(std::stop_token{});
    test::settle();
    ASSERT_FALSE(heights.empty());
    EXPECT_EQ(heights.back(), 2005);

    EXPECT_EQ(stored("FE", "cannon-lvl-1"), 1) << "a lot of one";
    EXPECT_EQ(env->GetConfiguration(kLastProcessedHeightKey), "2005");
    EXPECT_GT(coolDown.coolDownSeconds(), 0) << "the timer credited the blocks since it last ran";
    auto events = inventoryEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().AssetCode, "cannon-lvl-1");
    EXPECT_EQ(events.front().Quantity, 1);
    auto msgs = toasts();
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Work completed in factory in city FE."), msgs.end());
    EXPECT_TRUE(test::waitFor([] { return inv::Caches().HasAchievementItem("completed-action-in-factory"); }));

    auto next = work("FE");
    ASSERT_TRUE(next) << "auto-work restarted the factory";
    EXPECT_EQ(next->StartChainBlock, 2005);
    EXPECT_EQ(stored("FE", "FE"), 0);
    EXPECT_EQ(stored("FE", "AL"), 0);

    EXPECT_EQ(call(M68, "FE"), "OK");
    EXPECT_EQ(env->GetConfiguration("FE_factory_auto-work"), "");
}

// While the chain is not synced, the world clock's toast (after its sixth
// wait) follows the light client's sync reason, as the player's window does:
// no chain peer reachable, or every configured one banned, says so; any other
// wait asks the player to wait.
TEST_F(ServiceGameEnv, TheSyncWaitsToastFollowsTheChainsSyncReason) {
    const std::string pleaseWait = "Please wait for wallet to synchronize with BCH chain.";
    const std::string unreachable = "No Bitcoin Cash peers reachable yet";
    const struct {
        std::string_view reason;
        std::string toast;
    } cases[] = {
        {"", pleaseWait},
        {"waiting for the filter of block 2001", pleaseWait},
        {chainmote::neutrino::kNoChainPeersReason, unreachable},
        {chainmote::neutrino::kAllChainPeersBannedReason, unreachable},
    };
    wallet->chain()->setSynced(false);
    toasts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        wallet->chain()->setSyncReason(std::string(c.reason));
        timer::InAppTimer coolDown(timer::PlayerSettingsEnvironment(), {.runTickTask = false});
        auto ticker = std::make_shared<WorldTicker>(env, std::make_shared<test::FakeBoatWorld>(), nullptr);
        auto sleeper = std::make_shared<ScriptedSleeper>();
        for (int wait = 0; wait <= kSyncWaitsBeforeNotice; ++wait) sleeper->script.push_back([] {});
        WorldClock clock(makeServiceClockHooks(ticker, &coolDown, {}), sleeper);
        clock.run(std::stop_token{});
        EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
    }
}

TEST_F(ServiceGameEnv, AFullWarehouseKeepsTheWorkUntilThereIsRoom) {
    env->SetConfiguration("FE_factory", "factory-lvl-1");
    give("FE", "cannon-lvl-1", 77);  // volume 1 each: the warehouse is full
    Work w;
    w.Product = {"cannon-lvl-1", 1, "Pop Gun", ""};
    w.StartChainBlock = 1999;
    w.EndChainBlock = 2000;
    env->SetConfiguration(currentWorkKey("FE", "factory"), w.ToJson());
    WorldTicker ticker(env, std::make_shared<test::FakeBoatWorld>(), nullptr);

    ticker.Tick(2000, false);
    test::settle();
    EXPECT_TRUE(work("FE")) << "the output waits";
    EXPECT_EQ(stored("FE", "cannon-lvl-1"), 77);
    EXPECT_TRUE(inventoryEvents().empty());
    auto msgs = toasts();
    EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                        "The inventory in city Fengxiang does not have enough free capacity to complete action."),
              msgs.end())
        << "the inventory service's full-warehouse toast";

    ASSERT_TRUE(inv::Service().DropItem("FE", "cannon-lvl-1", 1));
    test::settle();
    ticker.Tick(2001, false);
    test::settle();
    EXPECT_FALSE(work("FE"));
    EXPECT_EQ(stored("FE", "cannon-lvl-1"), 77);
}

// A factory delivery whose commit fails stores nothing and announces nothing;
// the work stays and the next tick delivers it with its event.
TEST_F(ServiceGameEnv, AFactoryDeliveryWhoseCommitFailsAnnouncesNothing) {
    env->SetConfiguration("FE_factory", "factory-lvl-1");
    Work w;
    w.Product = {"cannon-lvl-1", 1, "Pop Gun", ""};
    w.StartChainBlock = 1999;
    w.EndChainBlock = 2000;
    env->SetConfiguration(currentWorkKey("FE", "factory"), w.ToJson());

    auto hooks = serviceGameHooks();
    auto move = hooks.moveWithDb;
    hooks.moveWithDb = [move](const std::string& location, const std::vector<MetalLine>& lines,
                              tdb::AppDatabase& db) {
        auto s = move(location, lines, db);
        sqlite3_commit_hook(db.GetConn()->raw(), [](void*) { return 1; }, nullptr);
        return s;
    };
    WorldTicker failing(makeLiveGameEnv(hooks), std::make_shared<test::FakeBoatWorld>(), nullptr);
    failing.Tick(2000, false);
    test::settle();
    EXPECT_EQ(stored("FE", "cannon-lvl-1"), 0);
    EXPECT_TRUE(work("FE")) << "the work waits for a delivery that sticks";
    EXPECT_TRUE(inventoryEvents().empty());

    WorldTicker ticker(env, std::make_shared<test::FakeBoatWorld>(), nullptr);
    ticker.Tick(2001, false);
    test::settle();
    EXPECT_EQ(stored("FE", "cannon-lvl-1"), 1);
    auto events = inventoryEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].AssetCode, "cannon-lvl-1");
}

// The metals' check reads the caches; the removal must find them in the row
// too, or the charge would take less than the price.
TEST_F(ServiceGameEnv, AChargeNeverTakesLessThanItsPrice) {
    give("FE", "FE", 800);
    ASSERT_EQ(env->HeldQuantity("FE", "FE"), 800);  // loads the caches
    {
        auto db = tdb::Open().value();
        auto loc = tdb::maps::InvLocationMap().GetLocationByCode("FE");
        auto iron = tdb::maps::AssetMap().GetAssetTypeByCode("FE");
        ASSERT_TRUE(loc && iron);
        // Behind the caches' back: they still see 800.
        ASSERT_TRUE(db->Inventory.Set("Quantity", int64_t{3})
                        .Where("InventoryLocationID", "=", loc->ID)
                        .And("AssetTypeID", "=", iron->ID)
                        .UpdateWithNoListeners());
    }
    ASSERT_EQ(env->HeldQuantity("FE", "FE"), 800);
    EXPECT_FALSE(AddFacility(*env, "FE", "factory"));
    test::settle();
    EXPECT_EQ(env->GetConfiguration("FE_factory"), "");
    EXPECT_EQ(stored("FE", "FE"), 3) << "rolled back";
}

}  // namespace game_env_services_test
}  // namespace
}  // namespace tlk::game
