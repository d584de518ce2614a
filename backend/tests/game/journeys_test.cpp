// Journeys and docking on the real database, the fake wallet's chain and a
// fake peer network: departures with their announced entry, the speed rules,
// the pirate rule, group departures, one journey per boat, and arrivals
// through the real tick.
#include "game/journeys.h"

#include <algorithm>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "app/startup_gate.h"
#include "game/boat_fixture.h"
#include "game/boat_world.h"
#include "game/latched_env.h"
#include "game/pdb.h"
#include "game/work_items.h"
#include "promotion/promotion_service.h"
#include "support/fake_peers.h"
#include "tdb/maps/player_record_maps.h"

extern "C" {
// Both return a string the caller owns, holding "OK" or the reason for a refusal. M78 takes a boat
// code and a destination. M98 takes a mode and a place: the calls below show "last" with "fe"
// moving just the boat anchored at FE, and "last" with an empty place moving the one at X.
char* M78(const char*, const char*);
char* M98(const char*, const char*);
}

namespace tlk::game {
namespace {
namespace journeys_test {

// Runs departures and arrivals through one boat world, with the fake api layer as the network. The
// tests sail with M78 or M98, may append a fight's result with fightEntry, then call Tick with a
// chosen height, so no test waits for real blocks.
class JourneyTest : public BoatTest {
protected:
    // The ticker reads seconds counted from the manual clock's starting value, so its time begins
    // at 0. The waits for a missing chain are checked against that zero.
    void SetUp() override {
        BoatTest::SetUp();
        app::setStartupCompleted(true);
        p2p::setApiLayer(api);
        setProfession("FISHERMAN");
        ticker = std::make_shared<WorldTicker>(env, makeBoatWorld(env, GameDb()),
                                               [this] { return clock->unixSeconds() - 1'700'000'000; });
    }
    // The api layer, the speed and the startup flag outlive the fixture, so each is put back here.
    // Otherwise a speed set by one test would make the departures of the next one fail.
    void TearDown() override {
        p2p::setApiLayer(nullptr);
        setSpeed(21.0);
        app::setStartupCompleted(false);
        BoatTest::TearDown();
    }
    // Edits a copy of the current player and sets it back. A player must already be set, since the
    // optional is dereferenced without a check.
    void setProfession(const std::string& p) {
        auto me = tdb::CurrentPlayer();
        me->CurrentProffesion = p;
        tdb::SetCurrentPlayer(*me);
    }
    // Starts from the release text on each call, so speeds set earlier leave nothing behind. A
    // failed ASSERT leaves just this helper, not the test that called it.
    static void setSpeed(double speed) {
        auto doc = nlohmann::json::parse(config::ReleaseConfigText());
        doc["baseVehicleSpeed"] = speed;
        ASSERT_TRUE(config::LoadConfigFromText(doc.dump(), true));
    }
    // Empties the outgoing queue, so a second call returns only what was queued since the first.
    std::vector<p2p::BoatEntry> sent() {
        std::vector<p2p::BoatEntry> out;
        while (auto e = api->Queues().BoatOnRouteOutChannel.tryTake()) out.push_back(std::move(*e));
        return out;
    }
    // Matches a part of the text, not the whole toast. Reading the toasts also uses them up, which
    // is why a repeated count starts from zero.
    static int countToasts(const std::string& part) {
        const auto shown = toasts();
        return static_cast<int>(
            std::count_if(shown.begin(), shown.end(), [&](const auto& t) { return t.find(part) != std::string::npos; }));
    }
    std::optional<TravelRoute> route(const std::string& boat) { return getVehicleRoute(*env, boat); }
    // A successor entry of the boat's chain as the peers would send it after
    // a fight the boat won (it took the cargo as spoils) or in which it sank.
    // False when there is no fight log codec to write the log with.
    bool fightEntry(const std::string& boat, int32_t health, std::vector<p2p::FishingBoatInventory> cargo,
                    const std::string& profession = "FISHERMAN") {
        auto r = route(boat);
        EXPECT_TRUE(r);
        auto first = r ? GameDb().getLastChainEntry(r->TransactionHash) : std::nullopt;
        EXPECT_TRUE(first);
        // The failure is already recorded above. Returning true keeps the caller from taking it
        // for a missing codec and skipping the test.
        if (!first) return true;
        FightLog log;
        const bool pirate = profession == "PIRATE";
        // The boat's side of the log follows its profession. The other side is a made-up survivor
        // with 10 health and 5 crew.
        FightResults& own = pirate ? log.PirateAtEnd : log.FishermanAtEnd;
        FightResults& other = pirate ? log.FishermanAtEnd : log.PirateAtEnd;
        own = {health, first->Boat->CrewCount, health <= 0, boat, "", ""};
        other = {10, 5, false, "other-boat", "", ""};
        // The winner is "P" when the pirate side survives or the fisherman side sinks. A fisherman
        // with health 30 gives true == false, so "F"; a fisherman with health 0 gives false ==
        // false, so "P"; a pirate with health 20 gives true == true, so "P".
        log.Winner = (health > 0) == pirate ? "P" : "F";
        // The spoils must be copied before the cargo is moved into the entry below.
        for (const auto& line : cargo) log.Spoils.push_back({line.Code, line.Quantity});
        log.FightBlock = r->DepartureTime;
        log.Version = 1;
        // Copying the first entry keeps route, crew and names the same, so the successor differs
        // only in its log, hashes, health and cargo.
        p2p::BoatEntry e = *first->Boat;
        e.FightLog = SerializeFightLog(log);
        if (e.FightLog.empty()) return false;
        // Has the 40 characters of a real journey hash but is the same on each call, so a test can
        // add one such entry. The previous hash ties it to the journey's first entry.
        e.TransactionHash = std::string(40, 'f');
        e.PrevTransactionHash = r->TransactionHash;
        e.HealthPoints = health;
        e.Inventory = std::move(cargo);
        EXPECT_TRUE(GameDb().processBoatOnRoute(e, false));
        return true;
    }

    std::shared_ptr<test::FakeApiLayer> api = std::make_shared<test::FakeApiLayer>("12D3KooWGame1");
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000);
    std::shared_ptr<WorldTicker> ticker;
};

// embark works out a route without storing it, so the same boat can be asked again and again, even
// for a journey from FE while it lies at X.
TEST_F(JourneyTest, JourneyLengthAndSpeedRules) {
    const std::string boat = newBoat("X");
    struct Case {
        std::string from, to;
        int64_t blocks;
    };
    for (const Case& c : {Case{"X", "FE", 30}, Case{"X", "AL", 19}, Case{"FE", "X", 30}}) {
        auto r = embark(*env, boat, c.from, c.to);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->ExpectedArrivalTime - r->DepartureTime, c.blocks) << c.to;
        EXPECT_EQ(r->TravelTime, 10 * c.blocks);
        EXPECT_EQ(r->DepartureTime, 2000);
    }
    give(boat, "vehicle-engine-lvl-7", 1);
    ASSERT_TRUE(EquipVehicleSlot(*env, boat, "engine", 1, "vehicle-engine-lvl-7"));
    // The fake chain stands at 2000, so this journey takes 52 blocks with the new engine.
    EXPECT_EQ(embark(*env, boat, "X", "TI")->ExpectedArrivalTime, 2052);
    EXPECT_EQ(embark(*env, boat, "X", "Y").error().message(), "there is no such route:X-->Y");
    // 21.0 passes above while 21.5 is refused, as are zero and a negative speed.
    for (double speed : {21.5, 0.0, -3.0}) {
        setSpeed(speed);
        EXPECT_EQ(embark(*env, boat, "X", "FE").error().message(), "hacked memory location for vehicle speed") << speed;
    }
    // The speed has to be valid again, so that the answer below comes from the empty engine slot
    // and not from the speed rule.
    setSpeed(21.0);
    env->RemoveConfiguration(boat + "_engine_slot_1");
    EXPECT_EQ(embark(*env, boat, "X", "FE").error().message(),
              "Your boat does not have an equipped engine! Get an engine and then you can start your journey!");
}

TEST_F(JourneyTest, DepartureStoresTheRouteThenAnnouncesTheEntry) {
    const std::string boat = newBoat("FE");
    give(boat, "FE", 3);
    give(boat, "cannon-lvl-1", 1);
    ASSERT_TRUE(EquipVehicleSlot(*env, boat, "weapon", 1, "cannon-lvl-1"));
    env->SetConfiguration("research_res-ship-radar", "1");
    // The 3 FE in the hold are what the pirate crew refuses here. The same hold sails once the
    // profession is changed back.
    setProfession("PIRATE");
    EXPECT_EQ(take(M78(boat.c_str(), "X")),
              "The pirates of " + tdb::maps::InvLocationMap().GetLocationByCode(boat)->Label +
                  " are refusing to go on journey with fish or metal on board! Check the ship inventory.");
    setProfession("FISHERMAN");
    EXPECT_EQ(take(M78(boat.c_str(), "FE")), "the starting point is equal to destination point");
    EXPECT_EQ(take(M78(boat.c_str(), "Z")), "there is no such route:FE-->Z");
    EXPECT_EQ(take(M78(boat.c_str(), "")), "there is no such route:FE-->");
    // None of the refusals may reach the network.
    EXPECT_TRUE(sent().empty());

    // Planted work, so that the empty setting checked after the departure proves that leaving
    // clears it.
    env->SetConfiguration(boat + "_vehicle_current-work", "{}");
    ASSERT_EQ(take(M78(boat.c_str(), "X")), "OK");
    auto r = route(boat);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->TransactionHash.size(), 40u);
    EXPECT_EQ(setting(boat + "_vehicle-anchor-loc"), "");
    EXPECT_EQ(setting(boat + "_vehicle_current-work"), "");
    // The finished journey's route is deleted on docking; this second copy is what a later "last"
    // departure can turn round.
    EXPECT_EQ(setting(boat + "_vehicle-last-route"), setting(boat + "_vehicle-route"));
    EXPECT_TRUE(GameDb().getLastChainEntry(r->TransactionHash));

    auto out = sent();
    ASSERT_EQ(out.size(), 2u) << "stored and announced, then queued once more";
    const auto& e = out[0];
    EXPECT_EQ(e.TransactionHash, r->TransactionHash);
    // An empty previous hash marks the first entry of a chain.
    EXPECT_EQ(e.PrevTransactionHash, "");
    EXPECT_EQ(e.VehicleCode, boat);
    EXPECT_EQ(e.PlayerProfession, "FISHERMAN");
    EXPECT_EQ(e.HealthPoints, 21);
    EXPECT_EQ(e.CrewCount, 5);
    ASSERT_EQ(e.Weapons.size(), 1u);
    EXPECT_EQ(e.Weapons[0].Level, 1);
    EXPECT_EQ(e.Weapons[0].Ammo, 1);
    ASSERT_GE(e.Inventory.size(), 2u);
    EXPECT_EQ(e.Inventory[0].Code, "FE");
    EXPECT_EQ(e.Inventory[0].Quantity, 3);
    EXPECT_EQ(e.Inventory[0].Tier, 1);
    EXPECT_TRUE(e.HasShipRadar);
    EXPECT_EQ(e.Level, 1);
    EXPECT_EQ(e.RouteStartPoint, "FE");
    EXPECT_EQ(e.RouteDestinationPoint, "X");
    EXPECT_EQ(e.RouteStartBlock, 2000);
    // Height 2000 plus the 30 blocks between FE and X.
    EXPECT_EQ(e.RouteEndBlock, 2030);
    EXPECT_EQ(e.MaxInventory, 20);
    EXPECT_EQ(e.LockCount, 0);
    EXPECT_FALSE(e.IsWinner);
    EXPECT_EQ(e.EntryType, 25);
    EXPECT_EQ(e.VehicleName, tdb::maps::InvLocationMap().GetLocationByCode(boat)->Label);
    EXPECT_EQ(e.PlayerName, "skipper");
    EXPECT_EQ(e.VehicleSpeedFactor, 100);
    EXPECT_EQ(countToasts("embarked from route Fengxiang to Beach bar, ETA is 30"), 1);

    EXPECT_EQ(take(M78(boat.c_str(), "FE")), "cannot embark as the ship is not anchored");
    // An unknown boat code gets the same answer as a boat at sea.
    EXPECT_EQ(take(M78("feedface", "FE")), "cannot embark as the ship is not anchored");
}

// The cargo rule depends on the place: FE metal on board stops a pirate at FE but not at X.
TEST_F(JourneyTest, PirateMayLeaveTheIslandLoaded) {
    setProfession("PIRATE");
    const std::string boat = newBoat("X");
    give(boat, "cannon-lvl-1", 1);
    give(boat, "FE", 1);
    EXPECT_EQ(take(M78(boat.c_str(), "AL")), "OK");
}

// The network has to be checked before anything is written. A boat that had lost its anchor here
// would be at sea with no entry announced.
TEST_F(JourneyTest, WithoutThePeerNetworkNothingIsStored) {
    const std::string boat = newBoat("AL");
    p2p::setApiLayer(nullptr);
    EXPECT_NE(take(M78(boat.c_str(), "X")), "OK");
    EXPECT_EQ(setting(boat + "_vehicle-anchor-loc"), "AL");
    EXPECT_FALSE(route(boat));
}

TEST_F(JourneyTest, OneBoatOneJourney) {
    const std::string boat = newBoat("AL");
    std::vector<std::string> answers(2);
    {
        // Each thread writes its own element, and the jthreads join at the end of the block, so
        // both answers are complete before they are read.
        std::jthread a([&] { answers[0] = take(M78(boat.c_str(), "X")); });
        std::jthread b([&] { answers[1] = take(M78(boat.c_str(), "X")); });
    }
    // Either thread may win. Sorting puts "OK" first because capital letters come before small
    // ones.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers[0], "OK");
    EXPECT_EQ(answers[1], "cannot embark as the ship is not anchored");
    EXPECT_EQ(sent().size(), 2u) << "one journey, queued twice";
}

TEST_F(JourneyTest, GroupDepartures) {
    const std::string back = newBoat("X");
    // The stored route ran from AL to X, so "last" must send the boat back from X to AL.
    TravelRoute last;
    last.StartPoint = "AL";
    last.DestinationPoint = "X";
    env->SetConfiguration(back + "_vehicle-last-route", last.ToStoredJson());
    const std::string atFe = newBoat("FE");
    EXPECT_EQ(take(M98("fast", "")), "there is no such route:X-->");
    EXPECT_TRUE(sent().empty());
    // The place is accepted in small letters, and the boat at X stays where it is.
    EXPECT_EQ(take(M98("last", "fe")), "OK");
    EXPECT_TRUE(route(atFe));
    EXPECT_FALSE(route(back));
    EXPECT_EQ(take(M98("last", "")), "OK");
    ASSERT_TRUE(route(back));
    EXPECT_EQ(route(back)->DestinationPoint, "AL");
}

TEST_F(JourneyTest, DockingThroughTheTick) {
    // Repair work on arrival needs a factory in the city; the pirate docking at AL, which has
    // none, gets no work.
    env->SetConfiguration("CU_factory", "factory-lvl-1");
    setMelds(19);  // maximum health 40
    const std::string boat = newBoat("FE");
    give(boat, "rudd", 2);
    ASSERT_EQ(take(M78(boat.c_str(), "CU")), "OK");
    // A copy, because docking deletes the stored route.
    const auto r = *route(boat);
    // The unknown asset must not stop the docking or the delivery of the FE beside it.
    if (!fightEntry(boat, 30, {{"FE", 3, 1}, {"no-such-asset", 1, 0}})) GTEST_SKIP() << "no fight log codec";
    ticker->Tick(r.ExpectedArrivalTime, false);
    test::settle();
    EXPECT_EQ(setting(boat + "_vehicle-anchor-loc"), "CU");
    EXPECT_FALSE(route(boat));
    EXPECT_EQ(env->HeldQuantity(boat, "FE"), 3);
    // The entry's cargo replaces the old hold instead of being added to it, so the rudd are gone.
    EXPECT_EQ(env->HeldQuantity(boat, "rudd"), 0);
    auto work = WorkFromJson(setting(boat + "_vehicle_current-work"));
    ASSERT_TRUE(work);
    // Maximum health 40 less the 30 left after the fight.
    EXPECT_EQ(work->RequiredWorkUnits, 10);
    // Docking also drops the journey's chain from the peer boat database.
    EXPECT_FALSE(GameDb().getLastChainEntry(r.TransactionHash));
}

// The player looks at a boat while the clock docks it: the view waits for
// the docking and shows the boat docked with the hold it docked with, never
// docked with the old hold.
TEST_F(JourneyTest, ABoatSeenWhileItDocksShowsOneState) {
    const std::string boat = newBoat("FE");
    give(boat, "rudd", 2);
    ASSERT_EQ(take(M78(boat.c_str(), "CU")), "OK");
    const auto r = *route(boat);
    ASSERT_TRUE(fightEntry(boat, 20, {{"FE", 3, 1}})) << "no fight log codec";
    // Only the docking runs over the latched environment. The view uses the plain one, so if it
    // waits, it waits for something the docking holds and not for the latch.
    auto latched = std::make_shared<LatchedEnv>(env);
    WorldTicker docking(latched, makeBoatWorld(latched, GameDb()), [this] { return clock->unixSeconds(); });
    latched->arm();
    std::jthread dock([&] { docking.Tick(r.ExpectedArrivalTime, false); });
    ASSERT_TRUE(latched->waitPaused()) << "the docking made no commit";
    // The future lets the test wait with a limit, where joining the thread would hang if the view
    // never came.
    std::promise<Result<Vehicle>> seen;
    auto view = seen.get_future();
    std::jthread look([&] { seen.set_value(LoadVehicleByCode(*env, boat)); });
    // A view that does not wait for the docking comes at once.
    EXPECT_EQ(view.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the view came while the docking was held";
    latched->release();
    ASSERT_EQ(view.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the view never came";
    const auto v = view.get();
    ASSERT_TRUE(v) << v.error().message();
    auto held = [&](const std::string& code) {
        // Adds up the lines, as one asset may be listed more than once.
        int64_t n = 0;
        for (const auto& line : v->Inventory)
            if (line.AssetCode == code) n += line.AssetQuantity;
        return n;
    };
    EXPECT_TRUE(v->IsAnchored);
    EXPECT_EQ(v->AnchoredAt, "CU");
    EXPECT_EQ(held("FE"), 3);
    EXPECT_EQ(held("rudd"), 0);
    // The view can be ready before the tick has returned, so the docking must finish before the
    // inventory is read.
    dock.join();
    EXPECT_EQ(env->HeldQuantity(boat, "FE"), 3);
}

TEST_F(JourneyTest, PirateDocksWithTheSiren) {
    setProfession("PIRATE");
    const std::string boat = newBoat("X");
    ASSERT_EQ(take(M78(boat.c_str(), "AL")), "OK");
    const auto r = *route(boat);
    if (!fightEntry(boat, 20, {{"mermaid", 1, 4}, {"FE", 3, 1}}, "PIRATE")) GTEST_SKIP() << "no fight log codec";
    ticker->Tick(r.ExpectedArrivalTime, false);
    test::settle();
    EXPECT_EQ(env->HeldQuantity(boat, "FE"), 3);
    // The siren is not stored as cargo; she shows up as the achievement below.
    EXPECT_EQ(env->HeldQuantity(boat, "mermaid"), 0);
    EXPECT_TRUE(tdb::maps::AchievementMap().HasAchievementItem("stole-the-sea-siren"));
    EXPECT_EQ(setting(boat + "_vehicle_current-work"), "") << "no factory at AL";
}

TEST_F(JourneyTest, ASunkBoatIsDestroyedOnArrival) {
    const std::string boat = newBoat("X");
    ASSERT_EQ(take(M78(boat.c_str(), "FE")), "OK");
    const auto r = *route(boat);
    // Health 0 marks the boat as destroyed in the log and makes the pirate the winner.
    if (!fightEntry(boat, 0, {})) GTEST_SKIP() << "no fight log codec";
    ticker->Tick(r.ExpectedArrivalTime, false);
    test::settle();
    EXPECT_FALSE(tdb::maps::InvLocationMap().GetLocationByCode(boat));
    // No setting may remain under the boat's code, whatever its suffix.
    for (const auto& key : env->GetKeys()) EXPECT_FALSE(key.starts_with(boat)) << key;
}

TEST_F(JourneyTest, MissingChainWaitsForThePeersThenDocksWithoutEntry) {
    const std::string boat = newBoat("X");
    give(boat, "FE", 2);
    ASSERT_EQ(take(M78(boat.c_str(), "FE")), "OK");
    const auto r = *route(boat);
    GameDb().RemoveBoatEntry(r.TransactionHash);
    // At 119 seconds on the ticker's clock the boat still waits for its chain, and at 120 it
    // docks. One second passes between the two ticks, so the wait counts from the ticker's zero
    // and not from the first tick that missed the chain.
    clock->set(1'700'000'000 + 119);
    ticker->Tick(r.ExpectedArrivalTime, false);
    EXPECT_TRUE(route(boat)) << "still at sea";
    clock->set(1'700'000'000 + 120);
    ticker->Tick(r.ExpectedArrivalTime + 1, false);
    EXPECT_FALSE(route(boat));
    EXPECT_EQ(setting(boat + "_vehicle-anchor-loc"), "FE");
    // With no entry to replace it, the boat keeps the hold it left with.
    EXPECT_EQ(env->HeldQuantity(boat, "FE"), 2);
}

TEST_F(JourneyTest, RestartReentersTheBoatAndToastsHalfWay) {
    const std::string boat = newBoat("AL");
    ASSERT_EQ(take(M78(boat.c_str(), "X")), "OK");
    auto r = *route(boat);
    GameDb().RemoveBoatEntry(r.TransactionHash);  // as after a restart
    toasts();
    wallet->chain()->setHeight(2000);
    // 19 blocks: half way is not a whole percent; move the arrival to make it one.
    r.ExpectedArrivalTime = r.DepartureTime + 2;
    ASSERT_TRUE(setVehicleRoute(*env, boat, r));
    // One of two blocks done is exactly 50 percent, and the arrival height is not yet reached, so
    // the boat does not dock.
    ticker->Tick(r.DepartureTime + 1, false);
    EXPECT_TRUE(GameDb().getLastChainEntry(r.TransactionHash)) << "re-entered under the journey's hash";
    EXPECT_EQ(route(boat)->DistanceDone, 50);
    EXPECT_EQ(countToasts("is half way from Alderon to Beach bar"), 1);
    // The same height again must not repeat the toast.
    ticker->Tick(r.DepartureTime + 1, false);
    EXPECT_EQ(countToasts("half way"), 0) << "once";
}

TEST_F(JourneyTest, ADestroyedBoatKeepsNoRouteKey) {
    const std::string boat = newBoat("AL");
    ASSERT_EQ(take(M78(boat.c_str(), "X")), "OK");
    const auto r = *route(boat);
    auto world = makeBoatWorld(env, GameDb());
    // Holds the journey in memory from before the boat is destroyed, as a tick in progress would.
    Journey j = world->RouteFromJson(setting(boat + "_vehicle-route")).value();
    world->UpdateRouteCompleteness(j, r.DepartureTime + 5);
    ASSERT_TRUE(DestroyVehicle(*env, boat));
    // Storing must notice that the boat is gone; writing the key again would leave a route without
    // a boat.
    world->StoreRoute(*env, boat, boat + "_vehicle-route", j);
    EXPECT_EQ(setting(boat + "_vehicle-route"), "");
}

}  // namespace journeys_test
}  // namespace
}  // namespace tlk::game
