// A hunt between two players' nodes over the real players' network on
// 127.0.0.1 (a bootstrap node of the test's own between them), for players
// whose names are longer than a boat entry carries: the entries travel cut,
// every peer keeps them, and the fight log reaches both nodes.
#include "game/combat.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "game/journeys.h"
#include "game/pdb_node.h"
#include "p2p/api_layer_service.h"
#include "p2p/network_layer.h"
#include "support/fake_game_env.h"
#include "support/fake_network_port.h"
#include "support/loopback_network.h"
#include "support/temp_dir.h"
#include "tdb/store.h"

#include <memory>
#include <stdexcept>

namespace tlk::game {
namespace {
namespace hunt_nodes_test {

using namespace std::chrono_literals;

// Delivery takes milliseconds; the bound only ends a hang.
constexpr auto kNetworkWait = 60s;

// One node: the real network and api layers, and a peer boat database over
// them whose sleeps return at once (the test waits for the network itself).
struct NetNode {
    NetNode(const netstack::PrivateKey& key, const std::string& runType,
            const std::vector<test::TestBootstrapPeer>& bootstrap)
        : network(test::loopbackNetworkOptions()) {
        p2p::ApiLayerOptions options;
        options.idleSleep = 5ms;
        api = std::make_shared<p2p::apiLayerService>(network, options);
        if (auto s = api->Start(test::loopbackServerConfiguration(key, runType, bootstrap)); !s)
            throw std::runtime_error(s.error().message());
        PdbHooks hooks;
        hooks.sleeper = sleeper;
        hooks.isMyLocation = [this](const std::string& code) { return code == own; };
        hooks.isMyBoat = [this](const std::string& code) { return code == own; };
        hooks.bestHeight = []() -> Result<int64_t> { return 1000; };
        db = std::make_unique<GameDatabase>([a = api] { return a; }, clock, std::move(hooks));
    }
    ~NetNode() {
        db.reset();
        api->ShutDown();
    }

    std::string own;
    p2p::networkLayerService network;
    std::shared_ptr<p2p::apiLayerService> api;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000);
    std::shared_ptr<test::ScriptedSleeper> sleeper = std::make_shared<test::ScriptedSleeper>(clock);
    std::unique_ptr<GameDatabase> db;
};

// Takes what has arrived at the nodes until done holds (false at the bound).
bool takeUntil(const std::vector<NetNode*>& nodes, const std::function<bool()>& done) {
    return test::waitFor(
        [&] {
            for (auto* n : nodes)
                while (n->db->listenOnce()) {
                }
            return done();
        },
        kNetworkWait);
}

std::string repeatedText(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The name a boat entry carries for a player called `name`.
std::string entryNameOf(const std::string& name) {
    tdb::models::DbPlayer player;
    player.Username = name;
    tdb::SetCurrentPlayer(player);
    Vehicle view;
    view.Base.Code = "boat";
    return getBoatEntryFromVehicle(view, {}, TravelRoute{}).PlayerName;
}

TEST(HuntNodes, PlayersWithLongNamesHuntAndAreHuntedOverTheNetwork) {
    ASSERT_TRUE(config::LoadConfigFromText(config::ReleaseConfigText(), true));
    test::FakeGameEnv env;
    AssetTypeInfo cannon;
    cannon.Code = "cannon-lvl-11";
    cannon.Properties = {{"attack", "10"}, {"accuracy", "1"}, {"critical-hit", "1"}};
    env.addAsset(cannon);
    env.addLocation({"pirate-1", "Pirate", "", false}, 100);

    // The longest name of three-byte characters, and one whose last
    // character straddles the entries' bound.
    const auto saved = tdb::CurrentPlayer();
    const std::string a = entryNameOf(repeatedText("\xe2\x82\xac", tdb::models::kMaxPlayerNameBytes / 3));
    const std::string b = entryNameOf(std::string(kMaxEntryText - 1, 'n') + "\xe2\x82\xac");
    if (saved) tdb::SetCurrentPlayer(*saved);
    ASSERT_EQ(a, repeatedText("\xe2\x82\xac", kMaxEntryText / 3));
    ASSERT_EQ(b, std::string(kMaxEntryText - 1, 'n'));

    std::unique_ptr<NetNode> boot, one, two;
    try {
        boot = std::make_unique<NetNode>(test::ed25519TestKey(61), "bootstrap", std::vector<test::TestBootstrapPeer>{});
        const std::vector<test::TestBootstrapPeer> viaBoot{
            {boot->api->GetPeerID(), test::listenPortOf(boot->network.ListenAddresses())}};
        one = std::make_unique<NetNode>(test::ed25519TestKey(62), "regular", viaBoot);
        two = std::make_unique<NetNode>(test::ed25519TestKey(63), "regular", viaBoot);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    ASSERT_TRUE(test::waitFor(
        [&] {
            return one->network.PeerCount() >= 2 && two->network.PeerCount() >= 2 && one->api->IsReady() &&
                   two->api->IsReady();
        },
        kNetworkWait));

    struct Hunt {
        NetNode* hunter;
        NetNode* hunted;
        std::string pirateName, fisherName;
        int run;
    };
    for (const Hunt& h : {Hunt{one.get(), two.get(), a, b, 0}, Hunt{two.get(), one.get(), b, a, 1}}) {
        SCOPED_TRACE(h.run);
        const std::string pirateCode = "pirate-1";
        const std::string fisherCode = "boat-" + std::to_string(h.run);
        h.hunter->own = pirateCode;
        h.hunted->own = fisherCode;
        CombatService hunting{env, *h.hunter->db, h.hunter->clock, h.hunter->sleeper};

        auto pirate = boatEntry(hashOf(0), pirateCode);
        pirate.TransactionHash.clear();
        pirate.PlayerProfession = "PIRATE";
        pirate.PlayerName = h.pirateName;
        pirate.CrewCount = 6;
        pirate.Weapons = {{11, 1}};
        pirate.Inventory = {{"cannon-lvl-11", 1, 0}, {"armor-piercing-ammo", 1, 0}};
        pirate.RouteStartPoint = "FE";
        pirate.RouteDestinationPoint = "X";
        pirate.RouteStartBlock = 995;
        pirate.RouteEndBlock = 1025 + h.run;
        auto target = boatEntry(hashOf(0), fisherCode);
        target.TransactionHash.clear();
        target.PlayerName = h.fisherName;
        target.HealthPoints = 20;
        target.Inventory = {{"rudd", 4, 1}};
        target.RouteStartBlock = 995;
        target.RouteEndBlock = 1030 + h.run;
        ASSERT_TRUE(h.hunted->db->ProcessOwnBoatOnRoute(target, true));
        ASSERT_TRUE(h.hunter->db->ProcessOwnBoatOnRoute(pirate, true));
        // Each node keeps the other player's entry (the hunted node answers
        // a fight lock only for a challenger it knows).
        ASSERT_TRUE(takeUntil({h.hunter, h.hunted}, [&] {
            return h.hunter->db->getLastChainEntry(target.TransactionHash).has_value() &&
                   h.hunted->db->getLastChainEntry(pirate.TransactionHash).has_value();
        }));

        // Each wait for the fight lock's answer waits for the network.
        h.hunter->sleeper->onSleep([&] {
            if (h.hunter->sleeper->slept().back() != 1s) return;
            takeUntil({h.hunter, h.hunted},
                      [&] { return h.hunter->db->getLockingQueryResult(target.TransactionHash) != 0; });
        });
        hunting.DoThePirateWork(pirate);
        h.hunter->sleeper->onSleep(nullptr);

        auto afterFight = [](NetNode* n, const std::string& hash) {
            auto e = n->db->getLastChainEntry(hash);
            return e && e->EntryID == 1 ? e : std::nullopt;
        };
        ASSERT_TRUE(takeUntil({h.hunter, h.hunted}, [&] {
            return afterFight(h.hunter, pirate.TransactionHash) && afterFight(h.hunted, target.TransactionHash) &&
                   afterFight(h.hunted, pirate.TransactionHash) && afterFight(h.hunter, target.TransactionHash);
        }));
        for (NetNode* n : {h.hunter, h.hunted}) {
            const auto log = DeserializeFightLog(afterFight(n, target.TransactionHash)->Boat->FightLog);
            ASSERT_TRUE(log);
            EXPECT_EQ(log->PirateAtEnd.PlayerName, h.pirateName);
            EXPECT_EQ(log->FishermanAtEnd.PlayerName, h.fisherName);
            EXPECT_EQ(afterFight(n, pirate.TransactionHash)->Boat->FightLog,
                      afterFight(n, target.TransactionHash)->Boat->FightLog);
        }
        // The next hunt sees only its own two boats.
        for (NetNode* n : {h.hunter, h.hunted})
            for (const auto* hash : {&pirate.TransactionHash, &target.TransactionHash}) n->db->RemoveBoatEntry(*hash);
    }
}

}  // namespace hunt_nodes_test
}  // namespace
}  // namespace tlk::game
