// Hunts and fights: the fight and its shots, spoils, the intercept formulas,
// target choice, and a hunt between two linked nodes.
#include "game/combat.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "game/journeys.h"
#include "game/pdb_node.h"
#include "game/world_service.h"
#include "tdb/store.h"
#include "support/fake_game_env.h"

namespace tlk::game {
namespace {
namespace combat_test {

using Cargo = std::vector<p2p::FishingBoatInventory>;

// Properties are stored as text, and std::to_string writes six decimals, so 0.2 becomes "0.200000"
// before the fight reads it. Accuracy and critical are chances from 0 to 1; the tests mostly use 0
// or 1 so that a shot's outcome does not depend on a draw.
AssetTypeInfo cannon(int level, double attack, double accuracy, double critical) {
    AssetTypeInfo a;
    a.Code = "cannon-lvl-" + std::to_string(level);
    a.Properties = {{"attack", std::to_string(attack)},
                    {"accuracy", std::to_string(accuracy)},
                    {"critical-hit", std::to_string(critical)}};
    return a;
}

// Cannons of the tests: 11 armour-piercing sure critical hit, 12 sure hit
// with 0.2 critical, 13 never hits, 14 a sure 30 without critical.
constexpr int kSureCritical = 11, kSureHit = 12, kMiss = 13, kHeavy = 14;

// The hash comes from the code, so two boats with one code share a transaction hash. Tests that
// store many boats, or announce them as their own, replace or clear it. In each weapon the first
// number is the cannon level, the second the ammunition type: 1 armour-piercing, 2 anti-infantry.
p2p::BoatEntry boat(const std::string& code, const std::string& profession, int32_t hull, int32_t crew,
                    std::vector<p2p::VehicleWeapon> weapons = {}, Cargo cargo = {}) {
    // The remainder is taken before the cast, which keeps the value below 100000 and so within
    // int. std::hash differs between libraries, so no test may expect a particular hash.
    p2p::BoatEntry e = boatEntry(hashOf(static_cast<int>(std::hash<std::string>{}(code) % 100000), 'e'), code);
    e.PlayerProfession = profession;
    e.HealthPoints = hull;
    e.CrewCount = crew;
    e.Weapons = std::move(weapons);
    e.Inventory = std::move(cargo);
    return e;
}

class CombatTest : public ::testing::Test {
protected:
    // The configuration and the cannon assets have to be in place before a test body runs a fight.
    // The cannon levels match the constants above, and the weapons of the boats refer to them by
    // level.
    void SetUp() override {
        ASSERT_TRUE(config::LoadConfigFromText(config::ReleaseConfigText(), true));
        env.addAsset(cannon(kSureCritical, 10, 1, 1));
        env.addAsset(cannon(kSureHit, 10, 1, 0.2));
        env.addAsset(cannon(kMiss, 10, 0, 0));
        env.addAsset(cannon(kHeavy, 30, 1, 0));
    }

    // Members are built in this order and destroyed in reverse. The combat service is handed env
    // and the node's database, clock and sleeper, so it has to stay last.
    test::FakeGameEnv env;
    PdbNode node{"12D3KooWNodeA"};
    CombatService combat{env, *node.db, node.clock, node.sleeper};
};

TEST_F(CombatTest, Fights) {
    const Cargo ap = {{"armor-piercing-ammo", 10, 0}};
    const Cargo ai = {{"anti-infantry-ammo", 10, 0}};
    // Takes the boat by value and returns the changed copy, so it can wrap a boat() call inside
    // the table.
    auto radar = [](p2p::BoatEntry e) {
        e.HasShipRadar = true;
        return e;
    };
    // One fight and its expected end. "P" is the pirate and "F" the target, both for who fires
    // first and for who wins; the hull and crew values are those after any restoring.
    struct Case {
        const char* what;
        p2p::BoatEntry pirate, target;
        std::string first, winner;
        std::vector<FightRound> rounds;
        int32_t pirateHull, targetHull, targetCrew;
    };
    // Worked values: attack 10 with an armour-piercing critical takes 13, so 100 ends at 87. Three
    // shots of 30 leave 100 - 90 = 10, which is raised to 0.75 x 100 = 75. A shot of 30 at a hull
    // of 20 ends at 0, not -10, and stays there. With equal crews the fisherman wins, whoever
    // fired first.
    const Case cases[] = {
        {"no weapons: more crew wins", boat("p", "PIRATE", 100, 6), boat("f", "FISHERMAN", 100, 5), "P", "P", {}, 100,
         100, 5},
        {"no weapons, equal crews: the second of a pirate", boat("p", "PIRATE", 100, 5),
         boat("f", "FISHERMAN", 100, 5), "P", "F", {}, 100, 100, 5},
        {"a target with radar fires first and, a fisherman, wins equal crews", boat("p", "PIRATE", 100, 5),
         radar(boat("f", "FISHERMAN", 100, 5)), "F", "F", {}, 100, 100, 5},
        {"radars on both: the pirate first", radar(boat("p", "PIRATE", 100, 5)), radar(boat("f", "FISHERMAN", 100, 5)),
         "P", "F", {}, 100, 100, 5},
        {"armour-piercing critical: 13", boat("p", "PIRATE", 100, 6, {{kSureCritical, 1}}, ap),
         boat("f", "FISHERMAN", 100, 5), "P", "P", {{"P", true, true, 1, 13, 0, 0}}, 100, 87, 5},
        {"anti-infantry: 3 hull, 1 crew; a crew of 0 ends it early", boat("p", "PIRATE", 100, 5, {{kSureHit, 2}}, ai),
         boat("f", "FISHERMAN", 100, 1, {{kSureHit, 2}}, ai), "P", "P",
         {{"P", true, true, 2, 3, 1, 0}}, 100, 97, 0},
        {"no ammunition: no damage", boat("p", "PIRATE", 100, 6, {{kSureCritical, 1}}, ai),
         boat("f", "FISHERMAN", 100, 5), "P", "P", {{"P", true, false, 1, 0, 0, 0}}, 100, 100, 5},
        {"a miss", boat("p", "PIRATE", 100, 6, {{kMiss, 1}}, ap), boat("f", "FISHERMAN", 100, 5), "P", "P",
         {{"P", true, false, 1, 0, 0, 0}}, 100, 100, 5},
        {"100 hull ending at 10 is restored to 75",
         boat("p", "PIRATE", 100, 5, {{kHeavy, 1}, {kHeavy, 1}, {kHeavy, 1}}, ap), boat("f", "FISHERMAN", 100, 5), "P",
         "F",
         {{"P", true, false, 1, 30, 0, 0}, {"P", true, false, 1, 30, 0, 0}, {"P", true, false, 1, 30, 0, 0}}, 100, 75,
         5},
        {"sunk: hull 0, not restored", boat("p", "PIRATE", 100, 5, {{kHeavy, 1}}, ap), boat("f", "FISHERMAN", 20, 5),
         "P", "P", {{"P", true, false, 1, 30, 0, 0}}, 100, 0, 5},
    };
    for (const auto& c : cases) {
        // The table's boats are const, so a fight has to work on copies; the changed boats come
        // back as Winner and Loser, and the numbers at the end in the log.
        const auto out = combat.fight(c.pirate, c.target);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(out.Log.WhoFiredFirst, c.first);
        EXPECT_EQ(out.Log.Winner, c.winner);
        // The critical flag of anti-infantry shots is drawn; compare the rest.
        ASSERT_EQ(out.Log.Rounds.size(), c.rounds.size());
        // The size check above leaves the test on a mismatch, so the index is valid in both lists.
        for (std::size_t i = 0; i < c.rounds.size(); ++i) {
            auto got = out.Log.Rounds[i];
            // The table holds true for these rounds, so the copy is set to match. Hull and crew
            // loss are still compared, which means they must come out as 3 and 1 whichever way the
            // critical is drawn.
            if (got.AmmoType == 2) got.IsCriticalHit = true;
            EXPECT_EQ(got, c.rounds[i]) << i;
        }
        EXPECT_EQ(out.Log.PirateAtEnd.VehicleHealth, c.pirateHull);
        EXPECT_EQ(out.Log.FishermanAtEnd.VehicleHealth, c.targetHull);
        EXPECT_EQ(out.Log.FishermanAtEnd.CrewCount, c.targetCrew);
        // Either loss sinks the boat: in the anti-infantry case the hull is still 97, but the crew
        // of 0 counts as sunk.
        EXPECT_EQ(out.Log.FishermanAtEnd.IsSunken, c.targetHull <= 0 || c.targetCrew <= 0);
        EXPECT_EQ(out.Log.FightBlock, 1000);
        EXPECT_EQ(out.Log.Version, 1);
        // The winner may be either side, so its half of the log is found by vehicle code. The
        // returned boat must carry the restored hull: in the 75 case the winning fisherman comes
        // back with 75, not 10.
        const auto& winner = out.Winner.VehicleCode == "p" ? out.Log.PirateAtEnd : out.Log.FishermanAtEnd;
        EXPECT_EQ(winner.VehicleCode, out.Winner.VehicleCode);
        EXPECT_EQ(out.Winner.HealthPoints, winner.VehicleHealth);
    }
    // A shot uses its unit; the same second fights the same fight.
    const auto shooter = boat("p", "PIRATE", 100, 6, {{kSureHit, 2}, {kSureHit, 2}}, ai);
    // Two cannons fire one anti-infantry unit each, so 10 - 2 = 8 are left. A target crew of 50
    // cannot be brought below the pirate's 6 by two shots, which makes the pirate the loser whose
    // cargo is checked.
    const auto once = combat.fight(shooter, boat("f", "FISHERMAN", 100, 50));
    EXPECT_EQ(getBoatAmmoCount(once.Loser, "anti-infantry-ammo"), 8) << "the pirate lost on crew";
    // These cannons have a 0.2 chance of a critical, so equal logs show that the draws repeat too,
    // not only the sure hits.
    EXPECT_EQ(combat.fight(shooter, boat("f", "FISHERMAN", 100, 50)).Log, once.Log);
}

// Sorted by tier the cargo reads, from position 0: deep-fish, engine, rudd, FE, pike, ammunition,
// perch, carp. The expected lists rely on equal tiers keeping the order given here. Neither winner
// gets the deep-fish or the engine, and the carp at the end is not reached.
TEST_F(CombatTest, Spoils) {
    const Cargo loserCargo = {{"vehicle-engine-lvl-1", 1, 3}, {"deep-fish", 1, 8}, {"armor-piercing-ammo", 10, 0},
                              {"rudd", 1, 2},  {"FE", 1, 1},    {"pike", 1, 1}, {"perch", 1, 0}, {"carp", 1, 0}};
    struct Case {
        const char* what;
        std::string winnerProfession;
        int32_t loserHull, room;
        std::vector<FightSpoil> spoils;
    };
    // Goods whose offer is drawn are held as a single unit, and an offer is at least 1, so exactly
    // 1 is taken whatever the draw. Ammunition has a fixed offer of 5, taken from the 10 held.
    const Case cases[] = {
        {"a fisherman takes ammunition and stops at position 5", "FISHERMAN", 50, 1000,
         {{"rudd", 1}, {"FE", 1}, {"pike", 1}, {"armor-piercing-ammo", 5}}},
        {"a pirate passes equipment and stops after position 5", "PIRATE", 50, 1000,
         {{"rudd", 1}, {"FE", 1}, {"pike", 1}, {"perch", 1}}},
        {"a sunk loser yields nothing", "PIRATE", 0, 1000, {}},
        {"no room", "PIRATE", 50, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The winner already holds 2 rudd, so a spoil of a known code has to be added to what is
        // there: 2 + 1 = 3.
        auto w = boat("w", c.winnerProfession, 50, 5, {}, {{"rudd", 2, 2}});
        w.MaxInventory = c.room;
        auto l = boat("l", "FISHERMAN", c.loserHull, 5, {}, loserCargo);
        FightRng rng(1);
        // Both boats are changed in place, the goods moving from l to w, so each case builds new
        // ones.
        const auto spoils = combat.takeTheSpoils(w, l, rng);
        EXPECT_EQ(spoils, c.spoils);
        for (const auto& s : spoils) {
            EXPECT_EQ(getBoatAmmoCount(w, s.Code), (s.Code == "rudd" ? 2 : 0) + s.Quantity) << s.Code;
            // Reads the quantity before the fight from the untouched list. The look-up is
            // dereferenced directly, so a spoil's code must be one of those in loserCargo.
            const int32_t before = std::find_if(loserCargo.begin(), loserCargo.end(), [&](auto& x) {
                                       return x.Code == s.Code;
                                   })->Quantity;
            EXPECT_EQ(getBoatAmmoCount(l, s.Code), before - s.Quantity) << s.Code;
        }
        // The sorted order stays in the loser's own inventory. It is checked only when something
        // was taken, since a sunk loser or a winner without room gives no spoils.
        if (!spoils.empty()) {
            EXPECT_EQ(l.Inventory.front().Tier, 8) << "highest tier first";
        }
    }
}

// The result is a pair: the units offered and the size of one unit. Holding 1 does not limit the
// offer, as ammunition still offers 5; the cut to what the loser has is made by the caller.
TEST_F(CombatTest, Offers) {
    FightRng rng(7);
    // One generator runs through all the rounds, so the ranges are tried with many draws, while
    // the fixed seed makes a failure repeat.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(CombatService::takeXFromInventory({"armor-piercing-ammo", 1, 0}, 100, rng),
                  std::make_pair(5.0, 1.0));
        EXPECT_EQ(CombatService::takeXFromInventory({"cannon-lvl-1", 1, 0}, 100, rng), std::make_pair(0.0, 1.0));
        // Metal is counted in units of 0.01 and fish in units of 1, so the same room holds a
        // hundred times as many metal units. Room 0.05 allows 0.05 / 0.01 = 5 of FE; the 1e-9
        // allows for floating-point error in that division.
        auto [metal, unit] = CombatService::takeXFromInventory({"FE", 1, 0}, 100, rng);
        EXPECT_EQ(unit, 0.01);
        EXPECT_TRUE(metal >= 1 && metal <= 50 && metal == std::trunc(metal)) << metal;
        auto [fish, fishUnit] = CombatService::takeXFromInventory({"rudd", 1, 0}, 100, rng);
        EXPECT_TRUE(fish >= 1 && fish <= 10 && fishUnit == 1) << fish;
        // Limited by the room, in units.
        EXPECT_LE(CombatService::takeXFromInventory({"FE", 1, 0}, 0.05, rng).first, 5 + 1e-9);
        // Negative room means an overfull boat; the offer must be 0 and not a negative amount that
        // would move goods the wrong way.
        EXPECT_EQ(CombatService::takeXFromInventory({"rudd", 1, 0}, -3, rng).first, 0);
    }
}

TEST_F(CombatTest, InterceptFormulas) {
    // Sets only the route and the speed; everything else keeps the entry's defaults.
    auto onRoute = [](const std::string& from, const std::string& to, int32_t start, int32_t end, int32_t speed) {
        p2p::BoatEntry e;
        e.RouteStartPoint = from;
        e.RouteDestinationPoint = to;
        e.RouteStartBlock = start;
        e.RouteEndBlock = end;
        e.VehicleSpeedFactor = speed;
        return e;
    };
    // h is the current block. The result counts blocks until the meeting, with 0 for boats already
    // together and -1 for no meeting. Equal starts give 0 even at equal speeds, while other starts
    // at equal speeds give -1. In "head-on after passing" the target has travelled 100 blocks,
    // 16.7 h x 37.8 = 630 units, far beyond the route's 190.
    struct Case {
        const char* what;
        p2p::BoatEntry pirate, target;
        int64_t h, blocks;
    };
    // 37.8 units an hour at factor 100; X-FE is 190.
    const Case cases[] = {
        {"chase from the same block", onRoute("X", "FE", 990, 1020, 100), onRoute("X", "FE", 990, 1030, 100), 1000, 0},
        {"chase of a faster target", onRoute("X", "FE", 995, 1020, 100), onRoute("X", "FE", 990, 1030, 150), 1000, -1},
        {"chase at equal speeds", onRoute("X", "FE", 995, 1020, 100), onRoute("X", "FE", 990, 1030, 100), 1000, -1},
        {"chase at zero speeds", onRoute("X", "FE", 995, 1020, 0), onRoute("X", "FE", 990, 1030, 0), 1000, -1},
        // (10 blocks * 10 min * 37.8 / 60) / (75.6 - 37.8) = 1.667 h = 10 blocks
        {"chase of a slower target", onRoute("X", "FE", 995, 1020, 200), onRoute("X", "FE", 990, 1030, 100), 1000, 10},
        // 190 / 75.6 = 2.513 h = 15 blocks
        {"head-on", onRoute("FE", "X", 1000, 1030, 100), onRoute("X", "FE", 1000, 1030, 100), 1000, 15},
        {"head-on after passing", onRoute("FE", "X", 1000, 1030, 100), onRoute("X", "FE", 900, 1030, 100), 1000, -1},
        {"head-on without a route", onRoute("FE", "Z", 1000, 1030, 100), onRoute("X", "FE", 1000, 1030, 100), 1000,
         -1},
        {"head-on at zero speeds", onRoute("FE", "X", 1000, 1030, 0), onRoute("X", "FE", 1000, 1030, 0), 1000, -1},
    };
    for (const auto& c : cases) {
        const int64_t got = CombatService::calculateInterceptTimeInBlocks(c.pirate, c.target, c.h);
        // Truncation of a computed real may land one below the exact value.
        if (c.blocks > 0) {
            EXPECT_NEAR(got, c.blocks, 1) << c.what;
        } else {
            // Here 0 and -1 are answers with a meaning of their own, so no tolerance is allowed.
            EXPECT_EQ(got, c.blocks) << c.what;
        }
    }
    // The pirate comes first. Equal speed is enough here, on the same or the reversed route,
    // although a chase at equal speeds may still give -1, so a true result does not promise a
    // meeting.
    EXPECT_TRUE(CombatService::isShipInterceptable(onRoute("X", "FE", 0, 0, 100), onRoute("X", "FE", 0, 0, 100)));
    EXPECT_TRUE(CombatService::isShipInterceptable(onRoute("FE", "X", 0, 0, 100), onRoute("X", "FE", 0, 0, 100)));
    EXPECT_FALSE(CombatService::isShipInterceptable(onRoute("X", "FE", 0, 0, 90), onRoute("X", "FE", 0, 0, 100)));
    EXPECT_FALSE(CombatService::isShipInterceptable(onRoute("AL", "FE", 0, 0, 100), onRoute("X", "FE", 0, 0, 100)));
    // "E" occurs inside "FE", so searching the route's text would match; the ends have to be
    // compared as whole names.
    EXPECT_FALSE(CombatService::isShipInterceptable(onRoute("E", "X", 0, 0, 100), onRoute("FE", "AL", 0, 0, 100)))
        << "in the route text, but neither end";
}

TEST_F(CombatTest, TargetChoice) {
    const Cargo armed = {{"cannon-lvl-1", 1, 0}, {"armor-piercing-ammo", 3, 0}};
    // A cannon and ammunition are both needed in the cargo for a scan to go ahead, as the stops at
    // the end of this test show.
    auto pirate = boat("pirate-1", "PIRATE", 100, 5, {{1, 1}}, armed);
    pirate.RouteStartPoint = "FE";
    pirate.RouteDestinationPoint = "X";
    pirate.RouteStartBlock = 1000;

    // Heading for FE, each a block later than the one before: nearer first.
    auto target = [&](int n, int32_t start) {
        auto t = boat("t" + std::to_string(n), "FISHERMAN", 100, 5);
        t.TransactionHash = hashOf(n, 'f');
        t.RouteStartBlock = start;
        return t;
    };
    std::vector<p2p::BoatEntry> stored;
    auto store = [&](p2p::BoatEntry e) {
        ASSERT_TRUE(node.db->processBoatOnRoute(e, false));
        stored.push_back(e);
    };
    env.addLocation({"mine-1", "Mine", "", false}, 100);
    // Each of these boats differs from an acceptable target in one field only and starts at block
    // 1000 like t21, which is accepted. That one change is therefore the reason it is passed over.
    auto passed = [&](int n, auto change) {
        auto t = target(n, 1000);
        change(t);
        store(t);
    };
    // A location with this code was added above, which makes the boat one of the player's own.
    passed(10, [](auto& t) { t.VehicleCode = "mine-1"; });
    passed(11, [](auto& t) { t.VehicleCode = "pirate-1"; });
    passed(12, [](auto& t) { t.LockCount = 1; });
    passed(13, [](auto& t) { t.HealthPoints = 0; });
    passed(14, [](auto& t) { t.Level = 3; });
    passed(15, [](auto& t) { t.RouteDestinationPoint = "AL"; });
    // Meeting in 10, 15 and 12 blocks.
    store(target(20, 990));
    store(target(21, 1000));
    store(target(22, 995));
    // At 37.8 units an hour a block is 6.3 units, and the boats close at 75.6. t20 has gone 63 of
    // 190, leaving 127 / 75.6 = 1.68 h, or 10 blocks; t22 has 158.5 left, or 12 blocks; t21 has
    // all 190, or 15. They were stored in another order, so the list must be sorted by time.
    auto [list, stop] = combat.getAtackableFishBoats(pirate);
    EXPECT_FALSE(stop);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Boat.VehicleCode, "t20");
    EXPECT_EQ(list[1].Boat.VehicleCode, "t22");
    EXPECT_EQ(list[2].Boat.VehicleCode, "t21");
    EXPECT_LT(list[0].TimeToInterceptInBlocks, list[1].TimeToInterceptInBlocks);

    // The eleventh candidate ends the walk; a negative time ends it at once.
    for (int n = 30; n < 40; ++n) store(target(n, 1000));
    // Three good boats and ten more make 13 candidates, of which 11 come back.
    EXPECT_EQ(combat.getAtackableFishBoats(pirate).first.size(), 11u);
    // A second node starts with an empty database, so only the three boats stored next are walked.
    PdbNode other("12D3KooWNodeB");
    CombatService second(env, *other.db, other.clock, other.sleeper);
    ASSERT_TRUE(other.db->processBoatOnRoute(target(1, 1000), false));
    ASSERT_TRUE(other.db->processBoatOnRoute(target(2, 800), false));  // long past the meeting point
    ASSERT_TRUE(other.db->processBoatOnRoute(target(3, 1000), false));
    // t2 started 200 blocks ago and would have gone 1260 units, so its time is negative. t3 is as
    // good a target as t1 and is missing only because the walk ended before it.
    const auto cut = second.getAtackableFishBoats(pirate).first;
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].Boat.VehicleCode, "t1");

    // Stops.
    auto unarmed = pirate;
    // Each assignment replaces the whole inventory: first a cannon without ammunition, then
    // ammunition without a cannon. Either lack alone must stop the hunt.
    unarmed.Inventory = {{"cannon-lvl-1", 1, 0}};
    EXPECT_TRUE(combat.getAtackableFishBoats(unarmed).second);
    unarmed.Inventory = {{"armor-piercing-ammo", 1, 0}};
    EXPECT_TRUE(combat.getAtackableFishBoats(unarmed).second);
    // Comes last because the setting stays in env and would stop every later scan by this vehicle;
    // the same pirate scanned without a stop before it.
    env.SetConfiguration("pirate-1_vehicle-anchor-loc", "FE");
    EXPECT_TRUE(combat.getAtackableFishBoats(pirate).second);
}

TEST_F(CombatTest, AHuntBetweenTwoNodes) {
    PdbNode far("12D3KooWNodeB");
    // Without the link neither node would learn of the other's boat, and the lock request would
    // get no answer.
    test::FakeApiLayer::link(*node.api, *far.api);
    // The hunt runs inside one call and waits through the sleeper, so messages between the nodes
    // are delivered during those sleeps.
    node.sleeper->onSleep([&] { settle({&node, &far}); });
    env.addLocation({"pirate-1", "Pirate", "", false}, 100);
    node.own("pirate-1");
    far.own("boat-2");

    // One armour-piercing shot: after the fight the pirate has none left.
    auto pirate = boat("pirate-1", "PIRATE", 100, 6, {{kSureCritical, 1}},
                       {{"cannon-lvl-11", 1, 0}, {"armor-piercing-ammo", 1, 0}});
    // Cleared before the boat is announced; the look-ups below use the hash the boat has after
    // ProcessOwnBoatOnRoute.
    pirate.TransactionHash.clear();
    pirate.RouteStartPoint = "FE";
    pirate.RouteDestinationPoint = "X";
    pirate.RouteStartBlock = 995;
    pirate.RouteEndBlock = 1025;
    auto target = boat("boat-2", "FISHERMAN", 20, 5, {}, {{"rudd", 4, 1}});
    target.TransactionHash.clear();
    target.RouteStartBlock = 995;
    target.RouteEndBlock = 1030;
    ASSERT_TRUE(node.db->ProcessOwnBoatOnRoute(pirate, true));
    ASSERT_TRUE(far.db->ProcessOwnBoatOnRoute(target, true));
    // The target has to reach the pirate's node before the scan, as at(0) throws on an empty list.
    settle({&node, &far});
    // Read before the hunt, because the fight adds new entries for both boats and a later scan
    // would no longer give this time.
    const int64_t meet = combat.getAtackableFishBoats(pirate).first.at(0).TimeToInterceptInBlocks;

    combat.DoThePirateWork(pirate);
    settle({&node, &far});

    const auto loser = far.db->getLastChainEntry(target.TransactionHash);
    const auto winner = node.db->getLastChainEntry(pirate.TransactionHash);
    // The announced entry is 0 and the fight adds entry 1. The missing next entry shows that the
    // fight was written to the chain once.
    ASSERT_TRUE(loser && loser->NextEntry == nullptr && loser->EntryID == 1);
    ASSERT_TRUE(winner && winner->EntryID == 1);
    const auto& l = *loser->Boat;
    const auto& w = *winner->Boat;
    // Each new entry points back to its own boat's announced entry and across to the opponent's,
    // so the two chains can be followed from either side.
    EXPECT_EQ(l.PrevTransactionHash, target.TransactionHash);
    EXPECT_EQ(l.OtherVehicleTransactionHash, pirate.TransactionHash);
    EXPECT_EQ(w.PrevTransactionHash, pirate.TransactionHash);
    EXPECT_EQ(w.OtherVehicleTransactionHash, target.TransactionHash);
    EXPECT_TRUE(w.IsWinner);
    EXPECT_FALSE(l.IsWinner);
    EXPECT_EQ(w.FightLog, l.FightLog);
    EXPECT_EQ(l.HealthPoints, 15) << "20 - 13 = 7, restored to 0.75 x 20";
    EXPECT_EQ(getBoatAmmoCount(w, "armor-piercing-ammo"), 0);
    const auto log = DeserializeFightLog(w.FightLog);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->Winner, "P");
    // The fight is set at the pirate's start plus the time to the meeting, but no later than the
    // end of its route: a meeting time of 12 would give 1007, and one above 30 is cut to 1025.
    EXPECT_EQ(log->FightBlock, std::min<int64_t>(1025, 995 + meet));
    // How much fish is taken is drawn, so the test checks that the 4 rudd are shared out without
    // loss: the winner began with none and holds what the log lists, the loser the rest.
    int32_t taken = 0;
    for (const auto& s : log->Spoils) taken += s.Quantity;
    EXPECT_EQ(getBoatAmmoCount(w, "rudd"), taken);
    EXPECT_EQ(getBoatAmmoCount(l, "rudd"), 4 - taken);
    // Both sides keep one record of the fight. The hunt ended without
    // scanning again (no ammunition): it slept before hunting and once for
    // the lock's answer.
    EXPECT_EQ(node.db->fightCount(), 1u);
    EXPECT_EQ(far.db->fightCount(), 1u);
    EXPECT_EQ(node.sleeper->slept().size(), 2u);
}

// Repeats whole pieces, so a multi-byte character is never split; the result has piece.size() x
// times bytes.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The entry a boat of the player named `name` announces.
p2p::BoatEntry builtEntry(const std::string& name, const std::string& boatLabel) {
    tdb::models::DbPlayer player;
    player.Username = name;
    // The current player is global and stays set after this function returns, so the caller has to
    // put back the earlier one.
    tdb::SetCurrentPlayer(player);
    Vehicle view;
    view.Base.Code = "boat";
    view.Base.Label = boatLabel;
    return getBoatEntryFromVehicle(view, {}, TravelRoute{});
}

// A name up to the player name's bound travels: the boat entry carries it
// cut to the entries' text bound at a character boundary, so every peer
// keeps the entry; each player hunts and is hunted, and the fight log both
// nodes keep names the players as cut.
TEST_F(CombatTest, LongNamesTravelCutAndEachSideHuntsAndIsHunted) {
    const auto saved = tdb::CurrentPlayer();
    // 85 three-byte characters: the longest name of them within the bound;
    // the entry keeps 42 of them. The other name's last character straddles
    // the entries' bound.
    const std::string longest = repeated("\xe2\x82\xac", tdb::models::kMaxPlayerNameBytes / 3);
    // The three-byte character starts on the last byte the bound allows. A cut by bytes would keep
    // one byte of it, which is not valid UTF-8, so the whole character has to go.
    const std::string straddling = std::string(kMaxEntryText - 1, 'n') + "\xe2\x82\xac";
    // Integer division rounds down to whole characters, giving 42 x 3 = 126 bytes.
    const std::string longestCut = repeated("\xe2\x82\xac", kMaxEntryText / 3);
    const std::string straddlingCut(kMaxEntryText - 1, 'n');
    struct Row {
        std::string name, label, sentName, sentLabel;
    };
    // The label is cut by the same rule as the name, which the second row checks. The last row is
    // exactly as long as the bound and must pass unchanged.
    const Row rows[] = {
        {longest, "Minnow", longestCut, "Minnow"},
        {straddling, straddling, straddlingCut, straddlingCut},
        {std::string(kMaxEntryText, 'x'), "Minnow", std::string(kMaxEntryText, 'x'), "Minnow"},
    };
    for (const auto& r : rows) {
        const auto e = builtEntry(r.name, r.label);
        EXPECT_EQ(e.PlayerName, r.sentName);
        EXPECT_EQ(e.VehicleName, r.sentLabel);
    }
    // The hunts use the names as the entries carry them, since those are what a peer receives.
    const std::string a = builtEntry(longest, "Minnow").PlayerName;
    const std::string b = builtEntry(straddling, "Minnow").PlayerName;
    if (saved) tdb::SetCurrentPlayer(*saved);


    // Each player hunts from one node and is hunted on the other.
    struct Hunt {
        std::string pirateName, fisherName;
    };
    // The names swap sides, so each is tested both as hunter and as hunted. New nodes in each
    // round keep the fight counts at 1 and the chains free of the earlier fight.
    for (const Hunt& h : {Hunt{a, b}, Hunt{b, a}}) {
        SCOPED_TRACE(h.pirateName.substr(0, 3));
        PdbNode hunter("12D3KooWHunter");
        PdbNode hunted("12D3KooWHunted");
        test::FakeApiLayer::link(*hunter.api, *hunted.api);
        CombatService hunting{env, *hunter.db, hunter.clock, hunter.sleeper};
        hunter.sleeper->onSleep([&] { settle({&hunter, &hunted}); });
        hunter.own("pirate-1");
        hunted.own("boat-2");
        env.addLocation({"pirate-1", "Pirate", "", false}, 100);

        auto pirate = boat("pirate-1", "PIRATE", 100, 6, {{kSureCritical, 1}},
                           {{"cannon-lvl-11", 1, 0}, {"armor-piercing-ammo", 1, 0}});
        pirate.TransactionHash.clear();
        pirate.PlayerName = h.pirateName;
        pirate.RouteStartPoint = "FE";
        pirate.RouteDestinationPoint = "X";
        pirate.RouteStartBlock = 995;
        pirate.RouteEndBlock = 1025;
        auto target = boat("boat-2", "FISHERMAN", 20, 5, {}, {{"rudd", 4, 1}});
        target.TransactionHash.clear();
        target.PlayerName = h.fisherName;
        target.RouteStartBlock = 995;
        target.RouteEndBlock = 1030;
        ASSERT_TRUE(hunter.db->ProcessOwnBoatOnRoute(pirate, true));
        ASSERT_TRUE(hunted.db->ProcessOwnBoatOnRoute(target, true));
        settle({&hunter, &hunted});
        hunting.DoThePirateWork(pirate);
        settle({&hunter, &hunted});

        const auto won = hunter.db->getLastChainEntry(pirate.TransactionHash);
        const auto lost = hunted.db->getLastChainEntry(target.TransactionHash);
        ASSERT_TRUE(won && won->EntryID == 1 && lost && lost->EntryID == 1);
        // Equal logs on the two nodes show that the cut names come through the exchange unchanged;
        // the log is then read from the loser's side.
        EXPECT_EQ(won->Boat->FightLog, lost->Boat->FightLog);
        const auto log = DeserializeFightLog(lost->Boat->FightLog);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->PirateAtEnd.PlayerName, h.pirateName);
        EXPECT_EQ(log->FishermanAtEnd.PlayerName, h.fisherName);
        EXPECT_EQ(hunter.db->fightCount(), 1u);
        EXPECT_EQ(hunted.db->fightCount(), 1u);
    }
}

// A hunt is a task of the game: the game's stop ends a hunt still running
// (here waiting before its first scan) and waits for it, so that no hunt
// outlives the game, and the process ends with every hunt joined.
TEST(PirateHunts, EndWithTheGame) {
    // The game environment is global and the hunt runs with it, so it is replaced before the hunt
    // starts and put back at the end.
    auto previous = gameEnv();
    setGameEnv(std::make_shared<test::FakeGameEnv>());
    startPirateHunt(boat("pirate-1", "PIRATE", 100, 6, {{kSureHit, 1}},
                         {{"cannon-lvl-12", 1, 0}, {"armor-piercing-ammo", 1, 0}}));
    // startPirateHunt returns while the hunt is still in its first wait, so one task is counted
    // here.
    EXPECT_EQ(pirateHuntTasks(), 1u);
    WorldService game;
    // The game was not started; Stop alone has to end the hunt. Because it waits for the task, the
    // count can be read at once, and the environment is replaced only when no hunt can still be
    // using it.
    game.Stop();
    EXPECT_EQ(pirateHuntTasks(), 0u);
    setGameEnv(previous);
}

}  // namespace combat_test
}  // namespace
}  // namespace tlk::game
