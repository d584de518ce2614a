#include "game/fishing.h"

#include "base/random.h"
#include "ach/achievement_events.h"
#include "inv/inventory_events.h"
#include "snacks/snacks.h"
#include "p2p/api_layer_service.h"
#include "p2p/network_layer.h"
#include "support/fake_engine_sources.h"
#include "support/fake_network_port.h"
#include "support/loopback_network.h"
#include "support/fake_wallet.h"
#include "support/startup_flag.h"
#include "support/tdb_fixture.h"
#include "support/temp_dir.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/asset_map.h"
#include "tdb/listeners.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"
#include "tdb/store.h"
#include "timer/in_app_timer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tlk::game {
namespace {
namespace fishing_test {

// The session's neighbours, sharing the catalogue and promotions of the
// engine's fake so both see one world.
class FakeSessionServices : public SessionServices {
public:
    explicit FakeSessionServices(std::shared_ptr<test::FakeEngineSources> src) : src_(std::move(src)) {}

    std::optional<EngineAssetType> AssetTypeByCode(const std::string& code) override {
        return src_->AssetTypeByCode(code);
    }
    bool HasValidPromotion(const std::string& type) override { return src_->HasValidPromotion(type); }
    Status AddPromotion(const std::string& type, int64_t blocks) override {
        std::lock_guard lock(mu);
        promotionBlocks[type] = blocks;
        std::lock_guard srcLock(src_->mu);
        src_->promotions.insert(type);
        return {};
    }
    Status FireAchievementEvent(const std::string& code) override {
        std::lock_guard lock(mu);
        achievements.push_back(code);
        if (failAchievements) return fail("achievement store down");
        return {};
    }
    void ResetCoolDownTimer() override {
        std::lock_guard lock(mu);
        ++timerResets;
    }
    Status MoveToDefaultLocation(const std::vector<CatchItem>& items) override {
        std::lock_guard lock(mu);
        if (!moveError.empty()) return fail(moveError);
        for (const auto& i : items) home[i.code] += i.quantity;
        ++moves;
        return {};
    }

    std::mutex mu;
    std::vector<std::string> achievements;
    std::map<std::string, int64_t> promotionBlocks;
    std::map<std::string, int64_t> home;
    int timerResets = 0;
    int moves = 0;
    bool failAchievements = false;
    std::string moveError;

private:
    std::shared_ptr<test::FakeEngineSources> src_;
};

class FishingSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        random::seedForTesting(99);
        src->addAsset("sunbleak", "RET(0)", 0);
    }

    // Replaces the catalogue's fishable assets (the engine recompiles).
    void fishable(const std::vector<std::tuple<std::string, std::string, int64_t, std::string>>& assets) {
        for (const auto& [code, script, tier, obtained] : assets) src->addAsset(code, script, tier, obtained);
        src->notifyAssetTypesChanged();
    }

    int count(const std::string& achievement) {
        std::lock_guard lock(svc->mu);
        return static_cast<int>(std::count(svc->achievements.begin(), svc->achievements.end(), achievement));
    }

    std::shared_ptr<test::FakeEngineSources> src = std::make_shared<test::FakeEngineSources>();
    std::shared_ptr<FakeSessionServices> svc = std::make_shared<FakeSessionServices>(src);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'800'000'000);
    std::shared_ptr<Engine> engine = std::make_shared<Engine>(src);
    Session session{engine, svc, clock};
};

TEST_F(FishingSessionTest, GuardOf50SecondsInEitherDirection) {
    ASSERT_TRUE(session.StartSession());  // the first start after a restart is never refused
    EXPECT_EQ(svc->timerResets, 1);
    struct Step {
        int64_t at;  // seconds after the first start
        bool accepted;
    };
    // 49 s later is refused and does not move the guard; 51 s after the first succeeds.
    // A clock set back by less than 50 s is refused as well.
    for (const auto& s : std::vector<Step>{{49, false}, {51, true}, {51 + 10, false}, {51 - 49, false},
                                           {51 - 50, true}}) {
        ASSERT_TRUE(session.EndSession());
        clock->set(1'800'000'000 + s.at);
        auto st = session.StartSession();
        EXPECT_EQ(st.has_value(), s.accepted) << "at " << s.at;
        if (!st) {
            EXPECT_EQ(st.error().message(), kErrTooFast);
        }
    }
    EXPECT_EQ(svc->timerResets, 3);
    EXPECT_EQ(count("refreshed-timer"), 3);
}

TEST_F(FishingSessionTest, StartWithCatchesToKeepIsRefusedAndLosesNothing) {
    fishable({{"trout", "RET(1)", 1, "bgm"}});
    ASSERT_TRUE(session.StartSession());
    const auto before = session.Events();
    ASSERT_EQ(before.size(), 1u);

    clock->advance(std::chrono::seconds(60));
    auto st = session.StartSession();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), kErrSessionRunning);
    EXPECT_EQ(session.Events().size(), 1u);
    EXPECT_EQ(session.Events()[0].Quantity, before[0].Quantity);

    // Once every catch is released, nothing is left to keep.
    ASSERT_TRUE(session.RemoveItem(0, before[0].Quantity));
    EXPECT_TRUE(session.StartSession());
}

TEST_F(FishingSessionTest, LoneMishapDoesNotHoldBackTheNextStart) {
    fishable({{"broken-rod", "RET(1)", 0, "bgmno"}});
    ASSERT_TRUE(session.StartSession());
    ASSERT_EQ(session.Events().size(), 1u);
    EXPECT_FALSE(session.Events()[0].IsObtainable);
    clock->advance(std::chrono::seconds(50));
    EXPECT_TRUE(session.StartSession());
}

TEST_F(FishingSessionTest, FirstEmptySessionGetsOneSunbleakOnce) {
    ASSERT_TRUE(session.StartSession());
    auto events = session.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventCode, "sunbleak");
    EXPECT_EQ(events[0].Quantity, 1);
    EXPECT_EQ(events[0].EventID, 0);
    EXPECT_EQ(events[0].EventTier, 0);
    EXPECT_TRUE(events[0].IsObtainable);
    EXPECT_EQ(svc->promotionBlocks[kFirstTimePromotion], 2'000'000'000);
    ASSERT_TRUE(session.EndSession());
    EXPECT_EQ(svc->home["sunbleak"], 1);

    clock->advance(std::chrono::seconds(50));
    ASSERT_TRUE(session.StartSession());
    EXPECT_TRUE(session.Events().empty());
}

TEST_F(FishingSessionTest, ReleaseAndEnd) {
    fishable({{"trout", "RET(1)", 1, "bgm"}, {"toilet", "RET(1)", 0, "bgm"}, {"pike", "RET(1)", 2, "bgm"}});
    ASSERT_TRUE(session.StartSession());
    auto events = session.Events();
    ASSERT_EQ(events.size(), 3u);
    // Sorted by tier: pike, trout, toilet.
    ASSERT_EQ(events[0].EventCode, "pike");
    ASSERT_EQ(events[1].EventCode, "trout");
    ASSERT_EQ(events[2].EventCode, "toilet");
    EXPECT_EQ(events[2].Quantity, 3);

    // Releasing junk grants nothing; releasing a fish grants "released-a-fish".
    ASSERT_TRUE(session.RemoveItem(2, 1));
    EXPECT_EQ(count("released-a-fish"), 0);
    EXPECT_EQ(session.Events()[2].Quantity, 2);
    EXPECT_FALSE(session.Events()[2].IsRemoved);

    // Releasing as many or more than caught marks it released, quantity kept.
    ASSERT_TRUE(session.RemoveItem(0, events[0].Quantity + 5));
    EXPECT_TRUE(session.Events()[0].IsRemoved);
    EXPECT_EQ(session.Events()[0].Quantity, events[0].Quantity);
    EXPECT_EQ(count("released-a-fish"), 1);

    // Out of range: logged only. Below 1: refused, nothing added.
    EXPECT_TRUE(session.RemoveItem(3, 1));
    EXPECT_TRUE(session.RemoveItem(-1, 1));
    for (int64_t q : {0, -4}) {
        auto st = session.RemoveItem(1, q);
        ASSERT_FALSE(st);
        EXPECT_EQ(session.Events()[1].Quantity, events[1].Quantity);
    }

    ASSERT_TRUE(session.KeepCatch());
    EXPECT_EQ(count("caught-a-fish"), 1);
    EXPECT_EQ(svc->home.count("pike"), 0u);
    EXPECT_EQ(svc->home["trout"], events[1].Quantity);
    EXPECT_EQ(svc->home["toilet"], 2);
    EXPECT_TRUE(session.Events().empty());

    // Ending again: nothing to move, no achievement.
    ASSERT_TRUE(session.KeepCatch());
    EXPECT_EQ(count("caught-a-fish"), 1);
    EXPECT_EQ(svc->moves, 1);
}

TEST_F(FishingSessionTest, FailedMoveKeepsTheCatch) {
    fishable({{"trout", "RET(1)", 1, "bgm"}});
    ASSERT_TRUE(session.StartSession());
    svc->moveError = "There is not enough free space at location Lake.";
    auto st = session.EndSession();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), svc->moveError);
    EXPECT_EQ(session.Events().size(), 1u);
    svc->moveError.clear();
    ASSERT_TRUE(session.EndSession());
    EXPECT_GT(svc->home["trout"], 0);
}

TEST_F(FishingSessionTest, MishapOnlyCatchMovesNothing) {
    fishable({{"broken-rod", "RET(1)", 0, "bgmno"}});
    ASSERT_TRUE(session.StartSession());
    ASSERT_TRUE(session.EndSession());
    EXPECT_EQ(svc->moves, 0);
    EXPECT_TRUE(session.Events().empty());
}

TEST_F(FishingSessionTest, FailedBookkeepingDoesNotFailTheSession) {
    fishable({{"trout", "RET(1)", 1, "bgm"}});
    svc->failAchievements = true;
    ASSERT_TRUE(session.StartSession());
    ASSERT_TRUE(session.RemoveItem(0, 1));
    ASSERT_TRUE(session.KeepCatch());
}

TEST_F(FishingSessionTest, BoatFillsItsHoldInOrderAndStopsAtTheFirstMisfit) {
    // One piece each (cap 1 + 1 = 2 pieces at most): use volumes per piece of 4.
    auto& a = src->addAsset("a-tier3", "RET(1)", 3);
    auto& b = src->addAsset("b-tier2", "RET(1)", 2);
    auto& c = src->addAsset("c-tier1", "RET(1)", 1);
    auto& small = src->addAsset("d-tier0", "RET(1)", 0);
    a.Volume = b.Volume = c.Volume = 4.0 / 16;
    small.Volume = 0.0001;
    src->addAsset("mishap", "RET(0)", 0, "bgmno");
    src->notifyAssetTypesChanged();

    // Quantities vary with the drawn caps; compute the expected haul.
    random::seedForTesting(5);
    auto caught = engine->GenerateEventsForFishingBoat(24);
    random::seedForTesting(5);
    double freeCap = 0;
    for (const auto& e : caught) {
        if (e.EventCode == "a-tier3" || e.EventCode == "b-tier2") freeCap += e.Quantity * (4.0 / 16);
    }
    freeCap += 0.01;  // room for the first two and not the third
    auto lines = session.FishItByBoat(120, freeCap);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].AssetCode, "a-tier3");
    EXPECT_EQ(lines[0].AssetTier, 3);
    EXPECT_DOUBLE_EQ(lines[0].AssetVolume, 0.25);
    EXPECT_EQ(lines[1].AssetCode, "b-tier2");

    // No fishing minutes, no catch.
    EXPECT_TRUE(session.FishItByBoat(4, 1000).empty());
}

TEST_F(FishingSessionTest, BoatDepartureDiscardsThePendingCatch) {
    fishable({{"trout", "RET(1)", 1, "bgm"}});
    ASSERT_TRUE(session.StartSession());
    ASSERT_FALSE(session.Events().empty());
    session.FishItByBoat(120, 100);
    EXPECT_TRUE(session.Events().empty());
    clock->advance(std::chrono::seconds(50));
    EXPECT_TRUE(session.StartSession());
}

// Starts, releases, ends and departures from several threads never tear the
// pending catch: every kept piece was caught and not released.
TEST_F(FishingSessionTest, ConcurrentCallsKeepTheCatchWhole) {
    fishable({{"trout", "RET(1)", 1, "bgm"}});
    std::atomic<bool> stop{false};
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            clock->advance(std::chrono::seconds(60));
            (void)session.StartSession();
        }
        stop = true;
    });
    threads.emplace_back([&] {
        while (!stop) (void)session.RemoveItem(0, 1);
    });
    threads.emplace_back([&] {
        while (!stop) (void)session.EndSession();
    });
    threads.emplace_back([&] {
        while (!stop) session.FishItByBoat(10, 5);
    });
    threads.clear();
    ASSERT_TRUE(session.EndSession());
    for (const auto& [code, qty] : svc->home) EXPECT_GE(qty, 0) << code;
}

}  // namespace fishing_test
}  // namespace
}  // namespace tlk::game

// ---- Through the exports, on the real encrypted database ----

extern "C" char* M27();
extern "C" char* M39(const char*, const char*);
extern "C" char* M42();

namespace tlk::game {
namespace {
namespace fishing_test {

std::string call(char* answer) {
    std::string s = answer ? answer : "";
    std::free(answer);
    return s;
}

class FishingExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A seed whose first one-minute session catches nothing of the catalogue.
        random::seedForTesting(77);
        fx_ = std::make_unique<test::TdbFixture>("fishing exports pass");
        resetCaches();
        // A synced chain: promotions are measured in its blocks.
        wallet_ = std::make_unique<test::ScopedCurrentWallet>();
        (*wallet_)->chain()->setHeight(1000);
        {
            auto db = tdb::Open().value();
            tdb::models::DbPlayer p;
            p.Username = "angler";
            ASSERT_TRUE(db->Player.Insert(p));
            tdb::SetCurrentPlayer(p);
        }
        ASSERT_TRUE(tdb::catalogue::LoadAssetTypesFromJson(tdb::catalogue::kConstructsJson));
        ASSERT_TRUE(tdb::catalogue::LoadInvLocationsFromJson(tdb::catalogue::kInvJson));
        ASSERT_TRUE(tdb::catalogue::LoadAchievementTypesFromJson(tdb::catalogue::kAchJson));
        // Each test starts far from the previous one's guard.
        static int64_t base = 1'900'000'000;
        base += 100'000;
        clock_ = std::make_shared<ManualClock>(base);
        GetSession().setClockForTesting(clock_);
        (void)GetSession().EndSession();
        GetEngine()->OnDbModelChanged("ASSET_TYPE");
        // Other tests of this program move the process's timer; start from rest.
        timer::Service().Reset();
    }
    void TearDown() override {
        (void)GetSession().EndSession();
        GetEngine()->OnDbModelChanged("ASSET_TYPE");
        wallet_.reset();
        fx_.reset();
        resetCaches();
        // Leave the process's queues and toasts as other tests expect them.
        while (ach::AchievementEventChannel().tryTake()) {
        }
        while (inv::InventoryEventChannel().tryTake()) {
        }
        snacks::Service().clear();
    }
    // The caches outlive a database: every test starts with empty ones.
    static void resetCaches() {
        using namespace tdb::maps;
        AssetMap().resetForTesting();
        AchievementTypeMap().resetForTesting();
        InventoryMap().resetForTesting();
        InvLocationMap().resetForTesting();
        PlayerConfigurationMap().resetForTesting();
        AchievementMap().resetForTesting();
        MeldMap().resetForTesting();
        PromotionMap().resetForTesting();
    }

    // An asset that every roll catches.
    void addSureCatch(const std::string& code, int32_t tier, double volume) {
        auto db = tdb::Open().value();
        tdb::models::DbAssetType a;
        a.Code = code;
        a.Label = "Sure " + code;
        a.Image = "assets/fishes/" + code + ".png";
        a.Tier = tier;
        a.Volume = volume;
        a.EcoSystem = 3;
        a.RndScript = "RET(1)";
        a.Obtained = "bgm";
        ASSERT_TRUE(db->AssetType.Insert(a));
        GetEngine()->OnDbModelChanged("ASSET_TYPE");
    }

    int64_t homeQuantity(const std::string& code) {
        test::waitFor([] { return tdb::detail::idle(); });
        auto item = tdb::maps::InventoryMap().GetInventoryItemByAssetCode("SAT-LAKE", code);
        return item ? item->Quantity : 0;
    }

    bool hasAchievement(const std::string& code) {
        auto db = tdb::Open().value();
        auto type = db->AchievementType.Where("Code", "=", code).FirstOrDefault();
        if (!type || !*type) return false;
        auto n = db->Achievement.Where("AchievementTypeID", "=", (*type)->ID).Count();
        return n && *n > 0;
    }

    // The catch of that code in a started session's answer.
    static nlohmann::json catchOf(const nlohmann::json& list, const std::string& code) {
        for (const auto& e : list) {
            if (e["eventCode"] == code) return e;
        }
        return nullptr;
    }

    static nlohmann::json envelope(const std::string& text) { return nlohmann::json::parse(text); }

    std::unique_ptr<test::TdbFixture> fx_;
    std::unique_ptr<test::ScopedCurrentWallet> wallet_;
    std::shared_ptr<ManualClock> clock_;
    test::ScopedStartupCompleted started_;
};

TEST_F(FishingExportsTest, StartReleaseOneEndMovesTheRestHome) {
    addSureCatch("sure-trout", 2, 1);
    const auto started = call(M27());
    auto list = nlohmann::json::parse(started);
    ASSERT_TRUE(list.is_array()) << started;
    const auto trout = catchOf(list, "sure-trout");
    ASSERT_TRUE(trout.is_object()) << started;
    EXPECT_EQ(list[0]["eventId"], 0);
    const int64_t caught = trout["quantity"];
    ASSERT_GE(caught, 2);
    const std::string index = std::to_string(trout["eventId"].get<int>());
    // Compact layout: no blanks between tokens.
    EXPECT_EQ(started.find(": "), std::string::npos);

    auto released = envelope(call(M39(index.c_str(), "1")));
    EXPECT_EQ(released["errorId"], 0);
    EXPECT_EQ(released["errorDescription"], "");

    auto ended = envelope(call(M42()));
    EXPECT_EQ(ended["errorId"], 0) << ended.dump();
    EXPECT_EQ(homeQuantity("sure-trout"), caught - 1);
    EXPECT_TRUE(hasAchievement("caught-a-fish"));
    EXPECT_TRUE(GetSession().Events().empty());
}

// A player alone on the network fishes as a new player's first session: 10
// minutes, no achievements or melds, no players connected: 62 rolls. The
// engine's player count is the network status's, as the game's sources give
// it; the host's peer store holds this node and a bootstrap entry that
// refused the connection, which once counted as 2 players (39 rolls).
TEST(LoneFishing, ATenMinuteSessionAloneDrawsSixtyTwoRolls) {
    class StatusPeers final : public test::FakeEngineSources {
    public:
        int64_t PeerCount() override { return p2p::CollectInfo().noOfConnectedPeers; }
    };
    p2p::networkLayerService network(test::loopbackNetworkOptions());
    auto api = std::make_shared<p2p::apiLayerService>(network);
    const test::TestBootstrapPeer nobody{test::peerIdOf(test::ed25519TestKey(90)).toString(),
                                         test::freeLoopbackPort()};
    ASSERT_TRUE(api->Start(test::loopbackServerConfiguration(test::ed25519TestKey(91), "regular", {nobody})));
    EXPECT_GE(network.PeerCount(), 2u);
    auto src = std::make_shared<StatusPeers>();
    src->addAsset("never", "RET(0)");
    src->coolDownSeconds = 600;
    Engine engine{src};
    EXPECT_EQ(engine.generateEvents(RunKind::Session, 0).rolls, 62);
    api->ShutDown();
}

TEST_F(FishingExportsTest, RefusalsWithTheInjectedClock) {
    addSureCatch("sure-trout", 1, 1);
    ASSERT_TRUE(nlohmann::json::parse(call(M27())).is_array());
    ASSERT_EQ(envelope(call(M42()))["errorId"], 0);

    clock_->advance(std::chrono::seconds(10));
    auto tooFast = envelope(call(M27()));
    EXPECT_EQ(tooFast["errorId"], 20);
    EXPECT_EQ(tooFast["errorDescription"],
              tdb::maps::AsString("GSessionStart_1", std::string(kErrTooFast)));

    // A clock turned back counts too.
    clock_->advance(std::chrono::seconds(-50));
    EXPECT_EQ(envelope(call(M27()))["errorId"], 20);

    // After the window a start works again; with its catch unfinished the next
    // start is refused and the catch kept.
    clock_->advance(std::chrono::seconds(40 + 51));
    auto list = nlohmann::json::parse(call(M27()));
    ASSERT_TRUE(list.is_array());
    clock_->advance(std::chrono::seconds(60));
    auto running = envelope(call(M27()));
    EXPECT_EQ(running["errorId"], 20);
    EXPECT_EQ(running["errorDescription"],
              tdb::maps::AsString("GSessionStart_1", std::string(kErrSessionRunning)));
    EXPECT_EQ(GetSession().Events().size(), list.size());
    ASSERT_EQ(envelope(call(M42()))["errorId"], 0);
    EXPECT_TRUE(nlohmann::json::parse(call(M27())).is_array());
}

TEST_F(FishingExportsTest, FirstEmptySessionBringsOneSunbleakThenNull) {
    // A fresh timer: one minute of rolls, and nothing sure in the catalogue.
    const auto first = call(M27());
    auto list = nlohmann::json::parse(first);
    ASSERT_TRUE(list.is_array()) << first;
    ASSERT_EQ(list.size(), 1u) << first;
    EXPECT_EQ(list[0]["eventCode"], "sunbleak");
    EXPECT_EQ(list[0]["quantity"], 1);
    ASSERT_EQ(envelope(call(M42()))["errorId"], 0);
    EXPECT_EQ(homeQuantity("sunbleak"), 1);

    clock_->advance(std::chrono::seconds(50));
    test::waitFor([] { return tdb::detail::idle(); });  // the promotion reaches its cache
    EXPECT_EQ(call(M27()), "null");
}

TEST_F(FishingExportsTest, ReleaseArgumentsAndEndWithoutSession) {
    auto bad = call(M39("x", "1"));
    EXPECT_FALSE(bad.empty());
    EXPECT_EQ(bad.find("errorId"), std::string::npos) << bad;
    EXPECT_EQ(call(M39("1", "y")).find("errorId"), std::string::npos);

    auto ended = envelope(call(M42()));
    EXPECT_EQ(ended["errorId"], 0);
    EXPECT_FALSE(hasAchievement("caught-a-fish"));

    addSureCatch("sure-trout", 1, 1);
    ASSERT_TRUE(nlohmann::json::parse(call(M27())).is_array());
    const auto before = GetSession().Events();
    EXPECT_EQ(envelope(call(M39("99", "1")))["errorId"], 0);
    auto refused = call(M39("0", "0"));
    EXPECT_EQ(refused.find("errorId"), std::string::npos) << refused;
    EXPECT_EQ(GetSession().Events()[0].Quantity, before[0].Quantity);
}

TEST_F(FishingExportsTest, FullHomeKeepsTheCatchUntilReleased) {
    addSureCatch("sure-whale", 3, 1000);  // far beyond the lake's 77
    auto list = nlohmann::json::parse(call(M27()));
    ASSERT_TRUE(list.is_array());
    const auto whale = catchOf(list, "sure-whale");
    ASSERT_TRUE(whale.is_object());
    auto ended = envelope(call(M42()));
    EXPECT_EQ(ended["errorId"], 100);
    EXPECT_FALSE(ended["errorDescription"].get<std::string>().empty());
    EXPECT_EQ(GetSession().Events().size(), list.size());
    EXPECT_EQ(homeQuantity("sure-whale"), 0);

    const std::string index = std::to_string(whale["eventId"].get<int>());
    ASSERT_EQ(envelope(call(M39(index.c_str(), "1000")))["errorId"], 0);
    auto again = envelope(call(M42()));
    EXPECT_EQ(again["errorId"], 0) << again.dump();
    EXPECT_EQ(homeQuantity("sure-whale"), 0);
}

// The fishing dialog's two endings besides keeping everything: every entry
// released whole, and a catch that takes no room kept after the entries that
// take room were released. Neither leaves a catch behind to refuse the next
// start; closing with no call at all does.
TEST_F(FishingExportsTest, TheDialogsEndingsLeaveNothingBehind) {
    addSureCatch("sure-trout", 1, 1);
    addSureCatch("sure-shell", 1, 0);
    auto releaseWhole = [](const nlohmann::json& e) {
        const std::string id = std::to_string(e["eventId"].get<int>());
        const std::string quantity = std::to_string(e["quantity"].get<int>());
        return envelope(call(M39(id.c_str(), quantity.c_str())))["errorId"] == 0;
    };

    auto list = nlohmann::json::parse(call(M27()));
    ASSERT_TRUE(list.is_array());
    for (const auto& e : list) EXPECT_TRUE(releaseWhole(e)) << e.dump();
    clock_->advance(std::chrono::seconds(51));
    list = nlohmann::json::parse(call(M27()));
    ASSERT_TRUE(list.is_array()) << list.dump();
    ASSERT_TRUE(catchOf(list, "sure-shell").is_object()) << list.dump();

    for (const auto& e : list) {
        if (e["eventVolume"].get<double>() > 0) {
            EXPECT_TRUE(releaseWhole(e)) << e.dump();
        }
    }
    ASSERT_EQ(envelope(call(M42()))["errorId"], 0);
    EXPECT_GE(homeQuantity("sure-shell"), 1);
    EXPECT_EQ(homeQuantity("sure-trout"), 0);
    clock_->advance(std::chrono::seconds(51));
    list = nlohmann::json::parse(call(M27()));
    ASSERT_TRUE(list.is_array()) << list.dump();

    // Leaving with no call keeps the catch in the session.
    clock_->advance(std::chrono::seconds(51));
    auto refused = envelope(call(M27()));
    EXPECT_EQ(refused["errorId"], 20);
    EXPECT_EQ(refused["errorDescription"], tdb::maps::AsString("GSessionStart_1", std::string(kErrSessionRunning)));
}

}  // namespace fishing_test
}  // namespace
}  // namespace tlk::game
