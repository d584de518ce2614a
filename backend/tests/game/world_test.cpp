// The game service and the world and boat exports on the real database: the
// world view and its dirty flag, options, professions, ecosystem, home city,
// the route graph, and each export's exact answer, also before start-up.
#include "game/world_service.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "app/startup_gate.h"
#include "game/boat_fixture.h"
#include "game/event_poll_hooks.h"
#include "game/routes.h"
#include "support/exports.h"
#include "tdb/db_provider.h"
#include "tdb/player_change.h"
#include "tdb/maps/player_record_maps.h"
#include "tiers/tier_service.h"

namespace tlk::game {
namespace {
namespace world_test {

// Adds the start-up gate to the boat fixture. The gate is process-wide state, so each test opens
// it for itself and closes it again.
class WorldTest : public BoatTest {
protected:
    // The base set-up comes first because GetWorld needs the environment it makes. Fetching the
    // world once uses up any dirty mark left by the set-up, so a later TRUE from M57 comes from
    // the test itself.
    void SetUp() override {
        BoatTest::SetUp();
        app::setStartupCompleted(true);
        GameService().GetWorld(*env);  // start from a clean flag
    }
    // Runs in the reverse order of SetUp: the gate closes while the base fixture still stands, and
    // the next fixture starts from a closed gate.
    void TearDown() override {
        app::setStartupCompleted(false);
        BoatTest::TearDown();
    }
    // Settles before looking, so that false means the achievement was not granted, not that its
    // record is still on the way.
    bool hasAchievement(const std::string& code) {
        test::settle();
        return tdb::maps::AchievementMap().HasAchievementItem(code);
    }
    void giveMetals(const std::string& city, int64_t each) {
        for (const char* m : {"FE", "AL", "CU", "TI"}) give(city, m, each);
    }
};

TEST(Routes, GraphAndNames) {
    auto fromX = getPossibleRoutes("X");
    // An assert, because the lines below index into the list. The order is part of the check: M61
    // lists the same three routes in the same order.
    ASSERT_EQ(fromX.size(), 3u);
    EXPECT_EQ(fromX[0].DestinationPoint, "TI");
    EXPECT_EQ(fromX[0].Distance, 530);
    EXPECT_EQ(fromX[1].DestinationPoint, "FE");
    EXPECT_EQ(fromX[1].Distance, 190);
    EXPECT_EQ(fromX[2].DestinationPoint, "AL");
    EXPECT_EQ(fromX[2].Distance, 120);
    EXPECT_EQ(fromX[0].StartPointName, "Beach bar");
    EXPECT_EQ(fromX[0].DestinationName, "Tijuana");
    EXPECT_EQ(getRouteDistance("X", "FE").value(), 190);
    // A route has the same length in both directions. Two cities such as AL and TI have no direct
    // route, and the error names both codes in the order asked.
    EXPECT_EQ(getRouteDistance("FE", "X").value(), 190);
    EXPECT_EQ(getRouteDistance("AL", "TI").error().message(), "there is no such route:AL-TI");
    EXPECT_TRUE(getPossibleRoutes("SAT-LAKE").empty());
    EXPECT_EQ(pointName("Q"), "unknown point");

    // The departure block already counts as travelled: of the two blocks 100 and 101, one is done
    // at 100, which gives 50, and both at 101, which gives 100.
    TravelRoute r;
    r.DepartureTime = 100;
    r.ExpectedArrivalTime = 101;
    EXPECT_EQ(r.UpdateCompleteness(100), 50);
    EXPECT_EQ(r.UpdateCompleteness(101), 100);
    r.StartPoint = "AL";
    r.DestinationPoint = "X";
    // The names are derived from the two codes, so they are filled in after the codes are set and
    // before the route is stored and compared.
    r.fillNames();
    auto back = RouteFromJson(r.ToStoredJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    // Text that isn't JSON and a field of the wrong type both fail the whole parse; no half-filled
    // route comes back.
    EXPECT_FALSE(RouteFromJson("{not json"));
    EXPECT_FALSE(RouteFromJson(R"({"distance":"far"})"));
}

TEST_F(WorldTest, CitiesInOrderWithTheHomeFlag) {
    auto world = GameService().GetWorld(*env);
    ASSERT_EQ(world->Cities.size(), 4u);
    // The cities come sorted by code, which is why index 2 is FE further down.
    const char* codes[] = {"AL", "CU", "FE", "TI"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(world->Cities[i].Base.Code, codes[i]);
        EXPECT_FALSE(world->Cities[i].IsHomeCity);
    }
    // Until a city is chosen the home is SAT-LAKE, which is not among the four, so no city carries
    // the flag.
    EXPECT_EQ(take(M56()), "SAT-LAKE");
    // Goods in the old home move along: these 5 must end up in FE and leave the lake empty.
    give("SAT-LAKE", "FE", 5);
    EXPECT_EQ(take(M55("FE")), "OK");
    test::settle();
    EXPECT_EQ(take(M56()), "FE");
    // The move marks the world as dirty. This has to be asked before the next GetWorld, which
    // clears the mark.
    EXPECT_EQ(take(M57()), "TRUE");
    // Fetched again because the earlier pointer is used for the view from before the move.
    world = GameService().GetWorld(*env);
    EXPECT_TRUE(world->Cities[2].IsHomeCity);
    EXPECT_EQ(env->HeldQuantity("FE", "FE"), 5);
    EXPECT_EQ(env->HeldQuantity("SAT-LAKE", "FE"), 0);
}

TEST_F(WorldTest, HomeCityOnlyAmongTheFourCities) {
    const std::string boat = newBoat("AL");
    // The lake's 60 cannons, each of volume 1, would have to join the 50 plates in AL, and that is
    // more than the city can take.
    give("SAT-LAKE", "cannon-lvl-1", 60);
    give("AL", "hull-plate-lvl-1", 50);
    // A boat's code is a real location and still refused, as is the lake itself. The answer
    // repeats the code as given, so an empty one ends at the colon.
    for (const std::string& code : {std::string("SAT-LAKE"), boat, std::string("XX"), std::string("")})
        EXPECT_EQ(take(M55(code.c_str())), "only a city can be the home location:" + code);
    // A city without room for the lake keeps the old home.
    const std::string full = take(M55("AL"));
    EXPECT_NE(full, "OK");
    EXPECT_FALSE(full.empty());
    test::settle();
    EXPECT_EQ(take(M56()), "SAT-LAKE");
    // The refused move is all or nothing: no part of the cannons has reached AL.
    EXPECT_EQ(env->HeldQuantity("SAT-LAKE", "cannon-lvl-1"), 60);
    EXPECT_EQ(env->HeldQuantity("AL", "cannon-lvl-1"), 0);
}

// Tests both sides of the limit: seven boats grant nothing, the eighth does.
TEST_F(WorldTest, EightBoatsGrantTheFleetAchievement) {
    for (int i = 0; i < 7; ++i) newBoat("AL");
    // The mark makes the next GetWorld build the view afresh, so that it counts the boats just
    // added.
    GameService().markWorldAsDirty();
    EXPECT_EQ(GameService().GetWorld(*env)->Vehicles.size(), 7u);
    EXPECT_FALSE(hasAchievement("owned-more-than-7-ships"));
    newBoat("AL");
    GameService().markWorldAsDirty();
    EXPECT_EQ(GameService().GetWorld(*env)->Vehicles.size(), 8u);
    EXPECT_TRUE(hasAchievement("owned-more-than-7-ships"));
}

TEST_F(WorldTest, ProfessionSwitch) {
    // One answer covers three cases below: no boat at all, a boat at the island, and a boat at
    // sea. Docked means anchored in a city, so anchoring at X is not enough.
    const std::string refusal = "Oops! Switch cannot be done! You can only change your profession when all your boats are docked.";
    EXPECT_EQ(take(M80("PIRATE")), refusal) << "no boats";
    const std::string boat = newBoat("AL");
    env->SetConfiguration(boat + "_vehicle-anchor-loc", "X");
    EXPECT_EQ(take(M80("PIRATE")), refusal) << "at the island";
    // An empty anchor location is how a boat at sea is stored.
    env->SetConfiguration(boat + "_vehicle-anchor-loc", "");
    EXPECT_EQ(take(M80("FISHERMAN")), refusal) << "at sea";
    env->SetConfiguration(boat + "_vehicle-anchor-loc", "AL");
    // Profession codes are case-sensitive. The boat is docked by now, so this answer comes from
    // the code alone.
    EXPECT_EQ(take(M80("pirate")), "Unknown player profession:pirate");
    EXPECT_EQ(take(M80("PIRATE")), "OK");
    EXPECT_EQ(currentProfession(), "PIRATE");
    EXPECT_EQ(take(M57()), "TRUE");
    // Reads the row from the table, since the checks above could pass on the value in memory
    // alone.
    auto db = tdb::Open().value();
    auto row = db->Player.Where("ID", "=", player.ID).FirstOrDefault();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->CurrentProffesion, "PIRATE");
}

TEST_F(WorldTest, EcoSystem) {
    EXPECT_EQ(take(M76("2")), "OK");
    EXPECT_EQ(take(M77()), "2");
    // OK does not mean that the value changed: 3 is answered with OK and the ecosystem stays at 2.
    // Text that is not a whole number gets another answer and changes nothing either.
    EXPECT_EQ(take(M76("3")), "OK");
    EXPECT_EQ(take(M77()), "2");
    EXPECT_EQ(take(M76("2")), "OK");
    EXPECT_EQ(take(M76("1")), "OK");
    EXPECT_EQ(take(M77()), "1");
    EXPECT_NE(take(M76("x")), "OK");
    EXPECT_NE(take(M76("1.5")), "OK");
    EXPECT_EQ(take(M77()), "1");
}

// Two changes of different fields of the player record: the tier's
// commission lands while the ecosystem change is between its read of the
// record and its write (another connection holds the file, so the write
// waits to try again, and that connection writes the commission meanwhile,
// as StoreCommission would): both stay, in the table and in memory.
TEST_F(WorldTest, InterleavedPlayerChangesKeepBothFields) {
    // Taken relative to the current value, so it differs from it whatever the fixture has set.
    const int64_t commission = tdb::CurrentPlayer()->CommPercentageInt64 + 777;
    // The connection the change takes gives up at once instead of after
    // SQLite's busy time-out.
    auto other = tdb::detail::takeConnection();
    // Both connections are out at the same time, so they are two different ones. This one goes
    // back to the pool for the change to pick up, while the other stays out to hold the lock.
    auto quick = tdb::detail::takeConnection();
    ASSERT_TRUE(other && quick);
    ASSERT_TRUE((*quick)->setBusyTimeout(0));
    tdb::detail::returnConnection(std::move(*quick));
    // IMMEDIATE takes SQLite's write lock now and not at the first write. Others can still read,
    // so the change gets through its read and is stopped only at its write.
    ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE"));
    // Only the change's own wait lands the commission; any other task's
    // write that meets the lock just waits.
    std::atomic<int> waits{0};
    const auto changer = std::this_thread::get_id();
    tdb::detail::setRetryWait([&](std::chrono::milliseconds w) {
        if (std::this_thread::get_id() != changer) return std::this_thread::sleep_for(w);
        // Only the first wait acts: the COMMIT below ends the transaction, so a second pass would
        // have none left to commit.
        if (++waits > 1) return;
        // The commission goes into the player in memory and, by the next statement, into the
        // table, because the test checks both places.
        tdb::ChangeCurrentPlayer([&](tdb::models::DbPlayer& p) { p.CommPercentageInt64 = commission; });
        EXPECT_TRUE((*other)->exec("UPDATE PLAYER SET COMMISSION_PERCENTAGE = ? WHERE ID = ?",
                                   {commission, int64_t{player.ID}}));
        // Releases the lock, so the change's next try can go through once this hook returns.
        EXPECT_TRUE((*other)->exec("COMMIT"));
    });
    // Runs on this thread, which is what the hook's thread check relies on.
    const auto changed = SetEcoSystem(2);
    // The hook holds references to locals of this test, so it is replaced before any assert below
    // can leave the function.
    tdb::detail::setRetryWait([](std::chrono::milliseconds w) { std::this_thread::sleep_for(w); });
    // The other connection is still out, so the pool can't hand it over here. The one with the
    // zero time-out gets a normal one again before later tests use it.
    auto back = tdb::detail::takeConnection();
    ASSERT_TRUE(back && (*back)->setBusyTimeout(2000));
    tdb::detail::returnConnection(std::move(*back));
    tdb::detail::returnConnection(std::move(*other));
    ASSERT_TRUE(changed) << changed.error().message();
    // Without this the test could pass with no overlap at all, simply because the two changes ran
    // one after the other.
    ASSERT_EQ(waits.load(), 1) << "the change never met the other connection's lock";

    // Writing back a whole record read before the wait would restore the old commission, in memory
    // or in the table; so both fields are checked in both places.
    EXPECT_EQ(tdb::CurrentPlayer()->CurrentEcoSystem, 2);
    EXPECT_EQ(tdb::CurrentPlayer()->CommPercentageInt64, commission);
    auto db = tdb::Open().value();
    auto row = db->Player.Where("ID", "=", player.ID).FirstOrDefault();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->CurrentEcoSystem, 2);
    EXPECT_EQ((*row)->CommPercentageInt64, commission);
}

TEST_F(WorldTest, DirtyFlagSurvivesAChangeDuringARebuild) {
    EXPECT_EQ(take(M57()), "FALSE");
    // The hook marks the world in the middle of the rebuild. That mark is newer than the data
    // being gathered, so the end of the rebuild must not clear it.
    GameService().setRebuildHookForTesting([] { markWorldAsDirty(); });
    GameService().markWorldAsDirty();
    GameService().GetWorld(*env);
    // Removed before M58 is called, or another rebuild would set the mark again and the flag would
    // never read FALSE.
    GameService().setRebuildHookForTesting(nullptr);
    EXPECT_EQ(take(M57()), "TRUE");
    // Asked twice to show that reading the flag doesn't clear it; fetching the world through M58
    // does.
    EXPECT_EQ(take(M57()), "TRUE");
    EXPECT_FALSE(take(M58()).empty());
    EXPECT_EQ(take(M57()), "FALSE");
    // A mark from the environment (as the tick makes) sets it again.
    env->MarkWorldDirty();
    EXPECT_EQ(take(M57()), "TRUE");
}

// Compares the answers character by character, so the order of fields, null values and zero costs
// are all part of the contract.
TEST_F(WorldTest, OptionsGolden) {
    EXPECT_EQ(take(M59("AL")),
              R"({"canAddMine":true,"canAddFactory":true,"canAddResearchCentre":true,"canOpenInventory":true,)"
              R"("canOpenMarket":true,"costOfAddingMine":{"fe":250,"al":0,"cu":0,"ti":0},)"
              R"("costOfAddingFactory":{"fe":800,"al":0,"cu":0,"ti":0},)"
              R"("costOfAddingResearchCentre":{"fe":220,"al":220,"cu":220,"ti":220}})");
    // There is no factory yet: the answer keeps its full shape with everything false or zero, and
    // currentWork is null, not left out.
    EXPECT_EQ(take(M60("AL", "factory")),
              R"({"canDismantle":false,"canUpgrade":false,"canAssignNewWork":false,"canCancelWork":false,)"
              R"("canViewStats":false,"canSetAutoWork":false,"isAutoWorkSet":false,)"
              R"("costOfUpgrade":{"fe":0,"al":0,"cu":0,"ti":0},"dismantleGain":{"fe":0,"al":0,"cu":0,"ti":0},)"
              R"("currentWork":null})");
    // A boat at X can embark on three routes but can't be equipped there.
    const std::string boat = newBoat("X");
    EXPECT_EQ(take(M61(boat.c_str())),
              R"({"canEquip":false,"canOpenInventory":true,"canEmbark":true,"canRepair":false,)"
              R"("canPayForRepair":false,"canViewStats":false,"maxHealth":21,"currentHealth":21,"embarkableRoutes":)"
              R"([{"startPoint":"X","startPointName":"Beach bar","destinationPoint":"TI","distance":530,"destinationName":"Tijuana"},)"
              R"({"startPoint":"X","startPointName":"Beach bar","destinationPoint":"FE","distance":190,"destinationName":"Fengxiang"},)"
              R"({"startPoint":"X","startPointName":"Beach bar","destinationPoint":"AL","distance":120,"destinationName":"Alderon"}]})");
    // Made without a location, this boat can be equipped, and its list of routes is null, not an
    // empty array.
    const std::string lake = newBoat();
    EXPECT_EQ(take(M61(lake.c_str())),
              R"({"canEquip":true,"canOpenInventory":true,"canEmbark":true,"canRepair":false,)"
              R"("canPayForRepair":false,"canViewStats":false,"maxHealth":21,"currentHealth":21,"embarkableRoutes":null})");
}

TEST_F(WorldTest, FacilityExports) {
    setMelds(3);  // tier 2: boats
    // An unknown item is refused before anything is written, so the work entry stays empty.
    EXPECT_EQ(take(M69("AL", "no-such-item")), "unknown work item:no-such-item");
    EXPECT_EQ(env->GetConfiguration("AL_factory_current-work"), "");
    // The factory takes 800 of the 1400 iron, as in the options above. The rest covers the fishing
    // boat but not the upgrade tried further down.
    giveMetals("AL", 1400);
    EXPECT_EQ(take(M62("AL", "factory")), "OK");
    EXPECT_EQ(take(M66("AL")).substr(0, 1), "[");
    EXPECT_EQ(take(M65("AL")), "null");
    EXPECT_EQ(take(M69("AL", "fishing-boat")), "OK");
    auto work = WorkFromJson(env->GetConfiguration("AL_factory_current-work"));
    ASSERT_TRUE(work);
    EXPECT_EQ(work->Product.Code, "fishing-boat");
    // Only the start of the answer is compared. With work under way, new work can't be assigned
    // but the current one can be cancelled.
    const std::string options = take(M60("AL", "factory"));
    EXPECT_TRUE(options.starts_with(R"({"canDismantle":true,"canUpgrade":true,"canAssignNewWork":false,"canCancelWork":true,)"))
        << options;
    EXPECT_EQ(take(M70("AL", "factory")), "OK");
    EXPECT_EQ(env->GetConfiguration("AL_factory_current-work"), "");
    // The warehouse check reads the inventory cache, which follows the
    // charges and refunds above a moment later.
    test::settle();
    const std::string upgrade = take(M63("AL", "factory"));
    EXPECT_TRUE(upgrade.starts_with("There is not enough of iron resource at Alderon!")) << upgrade;
    // The refused upgrade has left the factory at level 1; dismantling then empties the same key.
    EXPECT_EQ(env->GetConfiguration("AL_factory"), "factory-lvl-1");
    EXPECT_EQ(take(M64("AL", "factory")), "OK");
    EXPECT_EQ(env->GetConfiguration("AL_factory"), "");
}

TEST_F(WorldTest, SettingAndBoatExports) {
    EXPECT_EQ(take(M79("research", "res-fish-radar")), "FALSE");
    // The two arguments of M79, joined by an underscore, form the configuration key.
    env->SetConfiguration("research_res-fish-radar", "1");
    EXPECT_EQ(take(M79("research", "res-fish-radar")), "TRUE");

    const std::string boat = newBoat("X");
    const char* b = boat.c_str();
    // The slot arrives as text, so a value that is no number is answered with the parse error
    // itself.
    EXPECT_EQ(take(M71(b, "weapon", "x", "cannon-lvl-1")), R"(parsing "x": invalid syntax)");
    // Values just outside 1 to 10, and one too large for 64 bits. None may be taken as a slot, and
    // each has to give a reason, not an empty text.
    for (const char* slot : {"0", "-1", "11", "99999999999999999999"}) {
        const std::string answer = take(M71(b, "weapon", slot, "cannon-lvl-1"));
        EXPECT_NE(answer, "OK") << slot;
        EXPECT_NE(answer, "") << slot;
    }
    EXPECT_EQ(take(M71(b, "weapon", "11", "cannon-lvl-1")), "slot out of range 1..10");
    // The slot number is valid here, so the answer is about the type, which is case-sensitive.
    EXPECT_EQ(take(M71(b, "Weapon", "1", "cannon-lvl-1")), "unknown slot type");
    EXPECT_EQ(take(M72(b, "weapon", "x", "cannon-lvl-1")), R"(parsing "x": invalid syntax)");
    // The boat has to hold the cannon before it can be mounted.
    give(boat, "cannon-lvl-1", 1);
    EXPECT_EQ(take(M71(b, "weapon", "1", "cannon-lvl-1")), "OK");
    // An empty item code still clears the slot. The cannon goes back to the boat's inventory, as
    // the M87 answer at the end shows.
    EXPECT_EQ(take(M72(b, "weapon", "1", "")), "OK");
    EXPECT_EQ(env->GetConfiguration(boat + "_weapon_slot_1"), "");

    // At 21 of 21 health there is nothing to pay for, so M74 answers with a refusal and not with a
    // price.
    EXPECT_EQ(take(M74(b)), "hey, I cant repair for less than dust amount");
    EXPECT_EQ(take(M73(b)), "there is no factory in the city");
    // One point missing from 21 makes a total of 1 * 5000 = 5000.
    env->SetConfiguration(boat + "_hull_health", "20");
    EXPECT_EQ(take(M74(b)), R"({"currentHealth":20,"maxHealth":21,"pricePerUnitOfRepair":5000,"total":5000})");
    EXPECT_EQ(take(M75(b)), "OK");
    EXPECT_EQ(wallet->payments().size(), 1u);

    EXPECT_EQ(take(M87("feedface")), "no such vehicle:feedface");
    // AL is a known location, but not a vehicle.
    EXPECT_EQ(take(M87("AL")), "no such vehicle:AL");
    // The id and the label come from the database, so they are looked up and put into the expected
    // text; the rest is fixed.
    auto loc = tdb::maps::InvLocationMap().GetLocationByCode(boat);
    ASSERT_TRUE(loc);
    // Reflects the steps above: health is back at 21 after the paid repair, the cannon is in the
    // inventory with weapons null, and the fish radar is true through the research set earlier.
    EXPECT_EQ(take(M87(b)),
              R"({"id":)" + std::to_string(loc->ID) + R"(,"base":{"code":")" + boat + R"(","level":0,"label":")" +
                  loc->Label +
                  R"(","image":"assets/constructs/fishing-boat.png"},"engine":{"base":{"code":"vehicle-engine-lvl-1",)"
                  R"("level":1,"label":"Engine Mk 1","image":"assets/constructs/vehicle-engine-lvl-1.png"},)"
                  R"("speedModifier":1,"slotId":1},"weapons":null,)"
                  R"("hullPlates":null,"expansionPlates":null,"maxInventoryCapacity":20,"inventory":[{"assetCode":)"
                  R"("cannon-lvl-1","assetQuantity":1,"assetVolume":1,"assetTier":1}],"health":21,"maxHealth":21,)"
                  R"("hashFishRaddar":true,"hashShipRaddar":false,"crewCount":5,"isAnchored":true,"anchoredAt":"X",)"
                  R"("anchoringPointName":"Beach bar","route":null,"speed":21,"hasResource":false,"hasFish":false})");
}

TEST_F(WorldTest, BeforeStartUpEveryExportAnswersItsNotStartedForm) {
    const std::string boat = newBoat("AL");
    const char* b = boat.c_str();
    // Enough metal for a factory, so the closed gate is the only reason for M62 to refuse. A call
    // that slipped through would leave its mark in AL_factory.
    giveMetals("AL", 900);
    app::setStartupCompleted(false);
    const std::string no(app::kStartupNotCompleted);
    // Wrapped in functions so that the calls run in the loop, after the keys are counted. Commands
    // answer with the start-up text, flags with FALSE, and the queries with null or an empty text.
    // M74 and M87 give the start-up text too, though their normal answer is JSON.
    const std::pair<std::function<char*()>, std::string> cases[] = {
        {[] { return M55("FE"); }, no},
        {[] { return M56(); }, ""},
        {[] { return M57(); }, "FALSE"},
        {[] { return M58(); }, ""},
        {[] { return M59("AL"); }, "null"},
        {[] { return M60("AL", "factory"); }, "null"},
        {[&] { return M61(b); }, "null"},
        {[] { return M62("AL", "factory"); }, no},
        {[] { return M63("AL", "factory"); }, no},
        {[] { return M64("AL", "factory"); }, no},
        {[] { return M65("AL"); }, "null"},
        {[] { return M66("AL"); }, "null"},
        {[] { return M69("AL", "fishing-boat"); }, no},
        {[] { return M70("AL", "factory"); }, no},
        {[&] { return M71(b, "weapon", "1", "cannon-lvl-1"); }, no},
        {[&] { return M72(b, "weapon", "1", "cannon-lvl-1"); }, no},
        {[&] { return M73(b); }, no},
        {[&] { return M74(b); }, no},
        {[&] { return M75(b); }, no},
        {[] { return M76("2"); }, no},
        {[] { return M77(); }, ""},
        {[] { return M79("AL", "factory"); }, "FALSE"},
        {[] { return M80("PIRATE"); }, no},
        {[&] { return M87(b); }, no},
    };
    // The count is taken before the loop and compared after it, to show that no refused call added
    // a configuration key.
    const auto keys = env->GetKeys().size();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(take(cases[i].first()), cases[i].second) << i;
    EXPECT_EQ(env->GetKeys().size(), keys);
    EXPECT_EQ(env->GetConfiguration("AL_factory"), "");
    // Null arguments are empty texts.
    app::setStartupCompleted(true);
    // Compares the two answers with each other, so the test holds whatever the wording for empty
    // arguments is.
    EXPECT_EQ(take(M71(nullptr, nullptr, nullptr, nullptr)), take(M71("", "", "", "")));
    EXPECT_EQ(take(M87(nullptr)), "no such vehicle:");
    // Invalid bytes of the argument come back as replacement characters.
    EXPECT_EQ(take(M55("\xff\xfe")), "only a city can be the home location:\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace world_test
}  // namespace
}  // namespace tlk::game
