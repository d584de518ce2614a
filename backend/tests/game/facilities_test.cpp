/*
 * Checks the rules for building, upgrading, dismantling and working city facilities, first as
 * plain functions and a fake environment, then against the real stores and the built-in catalogue.
 * A facility lives as a configuration value under "city_type", with its birth block and current
 * work under keys of their own, and the tests read those keys back after the calls. Building and
 * upgrading check the request, charge metals and write the new level code, while dismantling pays
 * a third back. The exported auto-work calls reach their environment through setGameEnv, so the
 * tests that use them set it first and clear it at the end. In the live half, writes are followed
 * by settle before the results are read.
 */
#include "game/facilities.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "game/metal_costs.h"
#include "game/work_env.h"
#include "game/work_facility.h"
#include "support/fake_game_env.h"
#include "support/log_capture.h"
#include "support/startup_flag.h"
#include "tdb/maps/app_string_map.h"

// Both exports hand back a C string that the caller must release with std::free. They accept a
// null city and answer "OK" even when they change nothing, so the answer says nothing about
// success.
extern "C" char* M67(const char* city);
extern "C" char* M68(const char* city);

namespace tlk::game {
namespace {
namespace facilities_test {

using test::FakeGameEnv;

// The built-in catalogue's facility costs (FE, AL, CU, TI) and the refund of
// dismantling at that level: a third of each metal, rounded down.
TEST(FacilityRules, CostsAndRefundsOfEachLevel) {
    // Integer division per metal gives the refund: mine-lvl-2 costs 310, 50, 25, 5 and returns
    // 103, 16, 8, 1. Because each metal is rounded on its own, the remainders are lost separately
    // and not pooled.
    struct Case {
        const char* code;
        CostInResources cost, refund;
    } cases[] = {
        {"mine-lvl-1", {250, 0, 0, 0}, {83, 0, 0, 0}},
        {"mine-lvl-2", {310, 50, 25, 5}, {103, 16, 8, 1}},
        {"mine-lvl-4", {480, 90, 60, 20}, {160, 30, 20, 6}},
        {"mine-lvl-7", {880, 210, 160, 80}, {293, 70, 53, 26}},
        {"factory-lvl-1", {800, 0, 0, 0}, {266, 0, 0, 0}},
        {"factory-lvl-3", {1200, 130, 70, 30}, {400, 43, 23, 10}},
        {"factory-lvl-7", {2620, 380, 280, 180}, {873, 126, 93, 60}},
        {"research-centre-lvl-1", {220, 220, 220, 220}, {73, 73, 73, 73}},
        {"research-centre-lvl-6", {1330, 1330, 1330, 1330}, {443, 443, 443, 443}},
        {"research-centre-lvl-7", {2000, 2000, 2000, 2000}, {666, 666, 666, 666}},
    };
    FakeGameEnv env;
    for (const auto& c : cases) {
        EXPECT_EQ(GetAssetCostInResources(env, c.code), c.cost) << c.code;
        EXPECT_EQ(dismantleRefund(c.cost), c.refund) << c.code;
    }
    // An unknown code costs zero of each metal, the same as something free, so a caller has to
    // check that the asset exists before it relies on the cost.
    EXPECT_EQ(GetAssetCostInResources(env, "no-such-thing"), CostInResources{});
}

TEST(FacilityRules, LevelCodesAndAchievements) {
    EXPECT_EQ(levelOneCode("mine"), "mine-lvl-1");
    EXPECT_EQ(levelOneCode("shipyard"), "");
    // The level is passed beside the code, and the result is the same type at level plus one:
    // mine-lvl-3 with 3 gives mine-lvl-4.
    EXPECT_EQ(nextLevelCode("mine-lvl-3", 3), "mine-lvl-4");
    EXPECT_EQ(nextLevelCode("research-centre-lvl-6", 6), "research-centre-lvl-7");
    EXPECT_EQ(constructionAchievement("factory"), "built-factory");
    EXPECT_EQ(constructionAchievement("mine"), "built-a-mine");
    EXPECT_EQ(constructionAchievement("research-centre"), "built-research-facility");

    FakeGameEnv env;
    EXPECT_EQ(getFacilityLevelPlusOne(env, "AL", "mine"), "");
    // With a level-4 mine in place the answer is the level-5 code. The city and type must have a
    // facility first, as the check before this one shows.
    env.putFacility("AL", "mine", 4);
    EXPECT_EQ(getFacilityLevelPlusOne(env, "AL", "mine"), "mine-lvl-5");
    EXPECT_EQ(getBaseAssetTypeForFacilityType(env, "factory")->Code, "factory-lvl-1");
    EXPECT_FALSE(getBaseAssetTypeForFacilityType(env, "shipyard"));
    AssetTypeInfo item;
    EXPECT_EQ(requiredResearch(item), "") << "an absent property reads 0: no research needed";
    item.Properties["required-research"] = "cannon-research-2";
    EXPECT_EQ(requiredResearch(item), "cannon-research-2");
}

TEST(FacilityRules, MineOutputIntervalGrowsWithAgeInStepsOf2100Blocks) {
    // The cycle is the age divided by 2100, rounded down and held between 1 and 100. Age 4199
    // still gives 1 and age 4200 gives 2, so the first lengthening comes after two steps, not one.
    // A birth block of zero or less means no known birth and gives 0, which callers must not take
    // for a real cycle length.
    struct Case {
        int64_t birth, height, cycle;
    } cases[] = {
        {1000, 1000, 1},  {1000, 3000, 1},     {1000, 5199, 1},       {1000, 5200, 2},   {1000, 7300, 3},
        {1000, 1000 + 2100 * 100, 100}, {1000, 1000 + 2100 * 500, 100}, {0, 5000, 0}, {-4, 5000, 0},
        {5000, 4000, 1},  // a birth block after the height (recorded during catch-up) counts as new
    };
    for (const auto& c : cases)
        EXPECT_EQ(mineCycleLength(c.height, c.birth), c.cycle) << c.birth << " " << c.height;
    // The result is 2100 minus the remainder of age by 2100. Age 4200 sits exactly on a step, so a
    // full 2100 is left and not 0; age 2000 leaves 100.
    EXPECT_EQ(blocksToNextAgeStep(5200, 1000), 2100);
    EXPECT_EQ(blocksToNextAgeStep(3000, 1000), 100);
    EXPECT_EQ(blocksToNextAgeStep(1001, 1000), 2099);
}

// The four numbers are facility levels. The points are the average over the levels above zero, not
// the sum: 1 and 3 give 2, and 1 and 1 give 1. With no level above zero the result is 0, so the
// division by the count needs that case apart.
TEST(FacilityRules, ResearchPoints) {
    EXPECT_EQ(researchPoints({0, 0, 0, 0}), 0);
    EXPECT_EQ(researchPoints({1, 0, 0, 0}), 1);
    EXPECT_EQ(researchPoints({2, 0, 0, 0}), 2);
    EXPECT_EQ(researchPoints({1, 0, 0, 3}), 2);
    EXPECT_EQ(researchPoints({0, 1, 1, 0}), 1);
}

TEST(MetalCharge, ChecksEveryMetalInOrderBeforeRemovingAny) {
    // Held amounts stand in the order iron, aluminum, copper, titanium, the same order as the
    // cost.
    const std::array<int64_t, 4> held = {500, 50, 50, 0};
    // Holding exactly the cost is enough: 500 against 500 passes, and a metal with cost 0 passes
    // with 0 held.
    EXPECT_TRUE(checkMetalsCover({500, 50, 0, 0}, held, "Ironport"));
    auto lacksIron = checkMetalsCover({501, 0, 0, 0}, held, "Ironport");
    ASSERT_FALSE(lacksIron);
    EXPECT_EQ(lacksIron.error().message(),
              tdb::maps::AsString("chargeForAssetInResources_1", "iron", "Ironport", int64_t{501}, int64_t{500}));
    // Aluminum, copper and titanium are all short here, yet only the first is reported, with the
    // amount needed before the amount held.
    auto lacksTitanium = checkMetalsCover({10, 60, 60, 1}, held, "Ironport");
    ASSERT_FALSE(lacksTitanium);
    EXPECT_EQ(lacksTitanium.error().message(),
              tdb::maps::AsString("chargeForAssetInResources_1", "aluminum", "Ironport", int64_t{60}, int64_t{50}))
        << "the first short metal in charge order is named";
    // Metals with a zero amount get no charge line, so the zero for aluminum leaves three lines,
    // still in charge order.
    auto lines = chargeLines({3, 0, 2, 1});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Code, "FE");
    EXPECT_EQ(lines[1].Code, "CU");
    EXPECT_EQ(lines[2].Code, "TI");
}

// Each test gets a fresh fake environment. It is held by shared_ptr because setGameEnv takes
// shared ownership in the export tests.
class FacilitiesTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeGameEnv> env = std::make_shared<FakeGameEnv>();
};

TEST_F(FacilitiesTest, BuildingAMineChargesStartsOreWorkAndRecordsItsBirth) {
    // 300 iron less the level-1 cost of 250 leaves the 50 checked below.
    env->setHeld("FE", "FE", 300);
    env->height = 5000;
    ASSERT_TRUE(AddFacility(*env, "FE", "mine"));
    EXPECT_EQ(env->held("FE", "FE"), 50);
    EXPECT_EQ(env->GetConfiguration("FE_mine"), "mine-lvl-1");
    // The birth block is the chain height at the time of building, stored as decimal text. The
    // mine's cycle length is later worked out from it.
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_FE_mine"), "5000");
    EXPECT_EQ(env->achievements(), std::vector<std::string>{"built-a-mine"});
    EXPECT_EQ(env->events(), std::vector<std::string>{"mine-lvl-1:1"});

    auto view = loadFacility(*env, "FE", "mine");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Base.Code, "mine");
    EXPECT_EQ(view->Base.Level, 1);
    EXPECT_EQ(view->WorkRate, 1);
    EXPECT_EQ(view->OreType, "FE");
    // Building a mine also puts its first ore work in place, with no separate start. The work runs
    // one block, 5000 to 5001, which matches the cycle of 1 for a mine of age zero.
    ASSERT_TRUE(view->AssignedWork);
    EXPECT_EQ(view->AssignedWork->Product.Code, "FE");
    EXPECT_EQ(view->AssignedWork->StartChainBlock, 5000);
    EXPECT_EQ(view->AssignedWork->EndChainBlock, 5001);
    EXPECT_EQ(view->AssignedWork->WorkCompletenessInPercent, 50) << "one-block work shows 50 % before its end";

    // Only 50 iron is left, too little for a second mine, so this message also shows that the
    // check for an existing facility comes before the check of the metals.
    auto again = AddFacility(*env, "FE", "mine");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "facility already present");
}

TEST_F(FacilitiesTest, BuildRefusalsChangeNothing) {
    auto nowhere = AddFacility(*env, "XX", "factory");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message(), "unknown inventory location code:XX");

    auto unknownType = AddFacility(*env, "FE", "shipyard");
    ASSERT_FALSE(unknownType);
    EXPECT_EQ(unknownType.error().message(), "unkown asset code:");

    // A research centre costs 220 of each metal: titanium alone is short, so no iron goes either.
    for (const char* m : {"FE", "AL", "CU"}) env->setHeld("AL", m, 220);
    env->setHeld("AL", "TI", 219);
    auto poor = AddFacility(*env, "AL", "research-centre");
    ASSERT_FALSE(poor);
    EXPECT_EQ(poor.error().message(),
              tdb::maps::AsString("chargeForAssetInResources_1", "titanium", "Alumina Bay", int64_t{220}, int64_t{219}));
    EXPECT_EQ(env->held("AL", "FE"), 220);
    EXPECT_EQ(env->GetConfiguration("AL_research-centre"), "");

    env->setHeld("AL", "TI", 220);
    // The metals now cover the cost, so the build gets as far as its commit. Charge, facility key
    // and achievement must all hang on that commit, or a failure would leave metals taken without
    // a facility, or the achievement without the building.
    env->failNextCommit = true;
    EXPECT_FALSE(AddFacility(*env, "AL", "research-centre"));
    EXPECT_EQ(env->held("AL", "FE"), 220) << "a failed commit keeps the metals";
    EXPECT_EQ(env->GetConfiguration("AL_research-centre"), "");
    EXPECT_TRUE(env->achievements().empty());
}

TEST_F(FacilitiesTest, UpgradeChecksLevelAndTierThenChargesTheNextLevel) {
    auto missing = UpgradeFacility(*env, "CU", "factory");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "facility does not exist, cannot upgrade");

    // Level 7 is the top of the catalogue. The refusal comes although the city has been given no
    // metals, so the level limit is tested before the cost.
    env->putFacility("CU", "factory", 7);
    auto top = UpgradeFacility(*env, "CU", "factory");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().message(), "max facility level reached!");

    env->putFacility("CU", "factory", 3);
    // The player's tier must reach the level being upgraded to, not the present one: going from 3
    // to 4 is refused at tier 3 and allowed at tier 4.
    env->tier = 3;
    auto lowTier = UpgradeFacility(*env, "CU", "factory");
    ASSERT_FALSE(lowTier);
    EXPECT_EQ(lowTier.error().message(), "You have to reach same level to be able to upgrade facility!");

    env->tier = 4;
    // Level 4 costs 1460, 170, 100 and 50, so 1500 iron leaves 40, 170 aluminum leaves 0 and 60
    // titanium leaves 10. The full price of the new level is charged, with nothing taken off for
    // level 3.
    env->setHeld("CU", "FE", 1500);
    env->setHeld("CU", "AL", 170);
    env->setHeld("CU", "CU", 100);
    env->setHeld("CU", "TI", 60);
    ASSERT_TRUE(UpgradeFacility(*env, "CU", "factory"));
    EXPECT_EQ(env->GetConfiguration("CU_factory"), "factory-lvl-4");
    EXPECT_EQ(env->held("CU", "FE"), 40);
    EXPECT_EQ(env->held("CU", "AL"), 0);
    EXPECT_EQ(env->held("CU", "TI"), 10);
    // The event carries the code of the level being left, while the stored facility already has
    // the new one.
    EXPECT_EQ(env->events(), std::vector<std::string>{"factory-lvl-3:1"});

    // A stored code that the catalogue does not hold stops the upgrade with an error naming that
    // code, before a next level is worked out from it.
    env->SetConfiguration("CU_mine", "mine-lvl-9");
    auto unknown = UpgradeFacility(*env, "CU", "mine");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unkown facility asset type code:mine-lvl-9");
}

TEST_F(FacilitiesTest, DismantleRefundsAThirdAndKeepsWorkAndBirthKeys) {
    env->putFacility("TI", "research-centre", 1);
    env->SetConfiguration("facility-birth-block_TI_research-centre", "77");
    ASSERT_TRUE(DismantleFacility(*env, "TI", "research-centre"));
    // 220 divided by 3 is 73, paid back in each of the four metals.
    for (const char* m : {"FE", "AL", "CU", "TI"}) EXPECT_EQ(env->held("TI", m), 73) << m;
    EXPECT_EQ(env->GetConfiguration("TI_research-centre"), "");
    // The birth key outlives the facility. Code that reads birth blocks therefore can't take the
    // key as proof that the facility still stands.
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_TI_research-centre"), "77");

    env->putFacility("FE", "mine", 1);
    ASSERT_TRUE(DismantleFacility(*env, "FE", "mine"));
    // A level-1 mine costs iron alone, so 250 / 3 = 83 iron comes back and no other metal.
    EXPECT_EQ(env->held("FE", "FE"), 83);
    EXPECT_EQ(env->held("FE", "AL"), 0);

    auto gone = DismantleFacility(*env, "FE", "mine");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "facility does not exist, cannot dismantle");
}

TEST_F(FacilitiesTest, DismantleIntoAFullWarehouseFailsAndKeepsTheFacility) {
    env->putFacility("AL", "factory", 2);
    // The refund of factory-lvl-2 holds 326 iron, far over a capacity of 10. The refund is all or
    // nothing: no 10 pieces are squeezed in, and the facility key stays because the metals could
    // not be stored.
    env->setCapacity("AL", 10);
    auto full = DismantleFacility(*env, "AL", "factory");
    ASSERT_FALSE(full);
    EXPECT_EQ(env->GetConfiguration("AL_factory"), "factory-lvl-2");
    EXPECT_EQ(env->held("AL", "FE"), 0);
}

TEST_F(FacilitiesTest, CurrentWorkCompletenessAndUnreadableValues) {
    env->height = 100;
    Work w;
    w.Product.Code = "cannon-lvl-1";
    w.StartChainBlock = 100;
    w.EndChainBlock = 101;
    // The percentage is never set on w, so the 50 below comes from comparing its start and end
    // blocks with height 100 when the work is read back.
    env->SetConfiguration("AL_factory_current-work", w.ToJson());
    auto got = GetFacilityCurrentWork(*env, "AL", "factory");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->WorkCompletenessInPercent, 50);

    // Text that does not parse and a key that was never written give the same answer, no work, so
    // a caller can't tell the two apart.
    env->SetConfiguration("AL_factory_current-work", "{not json");
    EXPECT_FALSE(GetFacilityCurrentWork(*env, "AL", "factory"));
    EXPECT_FALSE(GetFacilityCurrentWork(*env, "CU", "factory"));
}

TEST_F(FacilitiesTest, BirthBlocksAndResearchPointsFromTheStore) {
    env->putFacility("AL", "research-centre", 1);
    env->putFacility("CU", "mine", 2);
    env->SetConfiguration("facility-birth-block_CU_mine", "12");
    env->height = 900;
    // Only facilities that stand without a birth block get one, at the current height. The mine
    // keeps its 12, since overwriting it would reset its age, and a city without a mine gets no
    // key.
    CheckFacilityBirthDates(*env);
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_AL_research-centre"), "900");
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_CU_mine"), "12");
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_FE_mine"), "");
    EXPECT_EQ(getTotalResearchFacilityPoints(*env), 1);

    // With the chain height unreadable, nothing is written. A stored birth of 0 would make
    // mineCycleLength return 0, and leaving the key out lets a later call fill it in.
    env->chainError = true;
    env->putFacility("TI", "factory", 1);
    CheckFacilityBirthDates(*env);
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_TI_factory"), "") << "no birth at height 0";

    // Levels 2 and 1 average 1.5 and the expected points are 2, so the half is rounded up and not
    // cut off.
    env->putFacility("FE", "research-centre", 2);
    EXPECT_EQ(getTotalResearchFacilityPoints(*env), 2);
}

// Flattens a list to its codes for comparison. A missing list and an empty one both come out
// empty, so tests that care about the difference check the optional itself.
std::vector<std::string> codes(const std::optional<std::vector<AvailableFacilityWorkItems>>& list) {
    std::vector<std::string> out;
    if (list)
        for (const auto& i : *list) out.push_back(i.Code);
    return out;
}

TEST_F(FacilitiesTest, FactoryListFollowsLevelTierAndResearch) {
    EXPECT_FALSE(GetAvailableFactoryItems(*env, "AL")) << "no factory: no list";
    env->putFacility("AL", "factory", 2);
    // Sorted by tier, then label; cannon-lvl-2 waits for its research; fishing-boat is a factory product.
    EXPECT_EQ(codes(GetAvailableFactoryItems(*env, "AL")),
              (std::vector<std::string>{"anchor-lvl-1", "cannon-lvl-1", "fishing-boat", "sail-lvl-2"}));
    // Completed research is a "1" under "research_" plus its code. This one opens cannon-lvl-2,
    // which sorts ahead of sail-lvl-2 within tier 2.
    env->SetConfiguration("research_cannon-research-2", "1");
    EXPECT_EQ(codes(GetAvailableFactoryItems(*env, "AL")),
              (std::vector<std::string>{"anchor-lvl-1", "cannon-lvl-1", "fishing-boat", "cannon-lvl-2", "sail-lvl-2"}));
    // The factory is still level 2, yet the tier-2 items go: an item has to fit both the factory's
    // level and the player's tier.
    env->tier = 1;
    EXPECT_EQ(codes(GetAvailableFactoryItems(*env, "AL")),
              (std::vector<std::string>{"anchor-lvl-1", "cannon-lvl-1", "fishing-boat"}));

    auto list = GetAvailableFactoryItems(*env, "AL");
    ASSERT_TRUE(list);
    // The reference points into list, which must stay alive and unchanged while anchor is used.
    const auto& anchor = list->front();
    EXPECT_EQ(anchor.WorkRequired, 3);
    EXPECT_EQ(anchor.Cost, (CostInResources{10, 5, 0, 0}));
    EXPECT_FALSE(anchor.ResearchDone);
    // The JSON is compared as exact text, so a changed field name, field order or added space
    // fails here, even where a JSON parser would see no difference.
    EXPECT_EQ(toJson(std::vector<AvailableFacilityWorkItems>{anchor}),
              R"([{"code":"anchor-lvl-1","label":"Label of anchor-lvl-1","imgUrl":"images/anchor-lvl-1.png",)"
              R"("tier":1,"description":"About anchor-lvl-1","researchDone":false,"workRequired":3,)"
              R"("cost":{"fe":10,"al":5,"cu":0,"ti":0}}])");
}

TEST_F(FacilitiesTest, ResearchListLeavesOutCompletedAndBlockedResearch) {
    EXPECT_FALSE(GGetAvailableResearchItems(*env, "CU"));
    env->putFacility("CU", "research-centre", 3);
    EXPECT_EQ(codes(GGetAvailableResearchItems(*env, "CU")),
              (std::vector<std::string>{"hull-research-1", "cannon-research-2"}));
    // Finishing cannon-research-2 does two things: it leaves the list itself and unblocks
    // cannon-research-3, which needs it.
    env->SetConfiguration("research_cannon-research-2", "1");
    EXPECT_EQ(codes(GGetAvailableResearchItems(*env, "CU")),
              (std::vector<std::string>{"hull-research-1", "cannon-research-3"}));
    // Lowering the centre to level 1 hides cannon-research-3 again although its required research
    // is done, so the level limit applies on its own.
    env->putFacility("CU", "research-centre", 1);
    EXPECT_EQ(codes(GGetAvailableResearchItems(*env, "CU")), (std::vector<std::string>{"hull-research-1"}));
}

TEST_F(FacilitiesTest, AutoWorkOnAndOffThroughTheExports) {
    setGameEnv(env);
    // Copies the text before freeing it, because the returned buffer belongs to the caller and is
    // gone after std::free.
    auto call = [](char* (*fn)(const char*), const char* city) {
        char* out = fn(city);
        std::string text(out);
        std::free(out);
        return text;
    };
    EXPECT_EQ(call(M67, "FE"), "OK");
    EXPECT_EQ(env->GetConfiguration("FE_factory_auto-work"), "") << "nothing changes before start-up";
    // From here to the end of the test start-up counts as completed. The same call now writes the
    // setting, so the environment alone was not enough.
    test::ScopedStartupCompleted started;
    EXPECT_EQ(call(M67, "FE"), "OK");
    EXPECT_EQ(env->GetConfiguration("FE_factory_auto-work"), "1");
    EXPECT_EQ(call(M68, "FE"), "OK");
    EXPECT_EQ(env->GetConfiguration("FE_factory_auto-work"), "");
    EXPECT_EQ(call(M68, "FE"), "OK") << "switching off twice is fine";
    // Clears the environment shared by the exports, so that later tests don't reach this one's,
    // and sets up the next check.
    setGameEnv(nullptr);
    EXPECT_EQ(call(M67, "FE"), "OK") << "answers OK even before the game started";
    EXPECT_EQ(call(M67, nullptr), "OK");
}

// Only a known city's code names an auto-work setting. Any other text (a
// lower-case code, the lake, a boat's hold, SQL, a path, a forged log line, a
// huge text) changes nothing, still answers "OK", and is logged as a short,
// printable excerpt.
TEST_F(FacilitiesTest, AutoWorkTakesOnlyACityCode) {
    test::ScopedStartupCompleted started;
    setGameEnv(env);
    // These two become known locations, so refusing them shows that a lookup among locations is
    // not enough and the code must belong to a city.
    env->addLocation({"SAT-LAKE", "Satoshi lake", ""}, 77);
    env->addLocation({"b1", "Sea Wolf", ""}, 50);
    test::LogCapture log;
    // The key list is compared before and after, so one new key from the 18 calls below would fail
    // the test.
    const auto keys = env->GetKeys();
    // 50 << 20 is 52,428,800 characters. Logging even a small part of it would break the 8192-byte
    // limit checked below.
    const std::string huge(50u << 20, 'x');
    for (const std::string& text : {std::string(), std::string("fe"), std::string("XX"), std::string("SAT-LAKE"),
                                    std::string("b1"), std::string("FE'); DROP TABLE settings;--"),
                                    std::string("../../etc/passwd"), std::string("FE\n[ERR] forged"), huge}) {
        for (auto fn : {M67, M68}) {
            char* out = fn(text.c_str());
            EXPECT_STREQ(out, "OK");
            std::free(out);
        }
    }
    EXPECT_EQ(env->GetKeys(), keys);
    const std::string logged = log.text();
    EXPECT_LT(logged.size(), 8192u);
    EXPECT_NE(logged.find("M67 unknown city:SAT-LAKE"), std::string::npos);
    // The line break is logged as a backslash and an n, so the text stays on its own log line and
    // can't start a second one.
    EXPECT_NE(logged.find("M68 unknown city:FE\\n[ERR] forged"), std::string::npos);
    // Long input is cut after 64 characters and marked with three dots.
    EXPECT_NE(logged.find("M67 unknown city:" + std::string(64, 'x') + "...\n"), std::string::npos);
    setGameEnv(nullptr);
}

}  // namespace facilities_test
}  // namespace
}  // namespace tlk::game

// --- The live environment over the stores and the built-in catalogue ---

#include "game/game_env_live.h"
#include "game/work_items.h"
#include "game/world_clock_tick.h"
#include "support/fake_game_boats.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"

namespace tlk::game {
namespace {
namespace facilities_test {

// Runs the same facility functions over the real stores. The hooks supply what a running node
// would: height 2000, a synced chain, tier 7 so that the player's tier does not limit the tests,
// and inventory changes written as plain rows.
class LiveFacilities : public test::MapsTest {
protected:
    void SetUp() override {
        test::MapsTest::SetUp();
        // The configuration map keeps its state between tests, so it is emptied here and again in
        // TearDown. Otherwise a facility from one test would show up in the next.
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        importBuiltIn();
        LiveGameHooks hooks;
        // Captures this and reads height at call time, so the environment must not be asked for
        // the height once the fixture is gone.
        hooks.bestHeight = [this]() -> Result<int64_t> { return height; };
        hooks.isFullySynced = [] { return true; };
        hooks.playerTier = [] { return int64_t{7}; };
        // Inventory writes as plain row changes (the inventory service's
        // volume booking is not needed here).
        hooks.moveWithDb = [this](const std::string& loc, const std::vector<MetalLine>& lines, tdb::AppDatabase& db) {
            // Stops at the first line that fails. Earlier lines are already written through db, so
            // undoing them is up to the caller's transaction.
            for (const auto& l : lines)
                if (auto ok = addRow(loc, l.Code, l.Quantity, db); !ok) return ok;
            return Status{};
        };
        hooks.dropWithDb = [this](const std::string& loc, const std::string& code, int64_t q, tdb::AppDatabase& db) {
            return addRow(loc, code, -q, db);
        };
        env = makeLiveGameEnv(std::move(hooks));
    }
    // Adds delta, which may be negative, to the amount of one item at one location. With 300 held,
    // -250 stores 50, while -301 is refused before anything is written.
    Status addRow(const std::string& loc, const std::string& code, int64_t delta, tdb::AppDatabase& db) {
        auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(code);
        auto location = tdb::maps::InvLocationMap().GetLocationByCode(loc);
        if (!asset || !location) return fail("unknown item or location");
        auto row = db.Inventory.Where("InventoryLocationID", "=", location->ID)
                       .And("AssetTypeID", "=", asset->ID)
                       .FirstOrDefault();
        // Two layers are told apart here: an error means the query failed, while success with no
        // row means the item is not held yet and counting starts from a default record.
        if (!row) return fail(row.error());
        tdb::models::DbInventory rec = row->value_or(tdb::models::DbInventory{});
        rec.PlayerID = player.ID;
        rec.InventoryLocationID = location->ID;
        rec.AssetTypeID = asset->ID;
        rec.Quantity += delta;
        if (rec.Quantity < 0) return fail("not enough " + code);
        return db.Inventory.Merge(rec);
    }
    void stock(const std::string& loc, const std::string& code, int64_t q) {
        auto db = tdb::Open().value();
        // A failed ASSERT in a helper leaves only the helper, and the calling test runs on. A test
        // that depends on the stock should check the held amount itself.
        ASSERT_TRUE(addRow(loc, code, q, *db));
        test::settle();
    }
    void TearDown() override {
        test::MapsTest::TearDown();
        tdb::maps::PlayerConfigurationMap().resetForTesting();
    }
    int64_t height = 2000;
    std::shared_ptr<GameEnv> env;
};

TEST_F(LiveFacilities, TheBuiltInCatalogueHoldsEveryLevelsCostAndRate) {
    struct Row {
        int64_t fe, al, cu, ti, rate;
    };
    const Row mine[7] = {{250, 0, 0, 0, 1},    {310, 50, 25, 5, 2},   {390, 70, 40, 10, 3},  {480, 90, 60, 20, 4},
                         {590, 120, 80, 30, 5}, {720, 160, 110, 50, 6}, {880, 210, 160, 80, 7}};
    const Row factory[7] = {{800, 0, 0, 0, 1},       {980, 100, 50, 20, 2},   {1200, 130, 70, 30, 13},
                            {1460, 170, 100, 50, 4}, {1780, 220, 140, 80, 5}, {2160, 290, 200, 120, 6},
                            {2620, 380, 280, 180, 7}};
    // A research centre costs the same amount of each metal, so one number per level is enough.
    const int64_t research[7] = {220, 340, 560, 690, 810, 1330, 2000};
    for (int i = 0; i < 7; ++i) {
        const std::string lvl = std::to_string(i + 1);
        // The ASSERT inside returns from the lambda alone, so a missing code is reported and the
        // remaining codes are still checked.
        auto check = [&](const std::string& code, CostInResources cost, int64_t rate) {
            auto asset = env->AssetType(code);
            ASSERT_TRUE(asset) << code;
            EXPECT_EQ(asset->Tier, i + 1) << code;
            EXPECT_EQ(costOfAssetType(*asset), cost) << code;
            EXPECT_EQ(asset->intProperty("work-rate"), rate) << code;
            EXPECT_EQ(dismantleRefund(cost), (CostInResources{cost.FE / 3, cost.AL / 3, cost.CU / 3, cost.TI / 3}));
        };
        check("mine-lvl-" + lvl, {mine[i].fe, mine[i].al, mine[i].cu, mine[i].ti}, mine[i].rate);
        check("factory-lvl-" + lvl, {factory[i].fe, factory[i].al, factory[i].cu, factory[i].ti}, factory[i].rate);
        check("research-centre-lvl-" + lvl, {research[i], research[i], research[i], research[i]}, 1);
    }
}

TEST_F(LiveFacilities, ViewsAndListsFromTheStores) {
    env->SetConfiguration("CU_mine", "mine-lvl-3");
    auto view = loadFacility(*env, "CU", "mine");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->WorkRate, 3);
    EXPECT_EQ(view->OreType, "CU");
    EXPECT_EQ(getFacilityLevel(*env, "CU", "mine"), 3);

    env->SetConfiguration("CU_factory", "factory-lvl-2");
    auto factory = GetAvailableFactoryItems(*env, "CU");
    ASSERT_TRUE(factory);
    // Without this check an empty list would pass the loop below without testing anything.
    ASSERT_FALSE(factory->empty());
    for (size_t i = 0; i < factory->size(); ++i) {
        EXPECT_LE((*factory)[i].Tier, 2) << (*factory)[i].Code;
        if (i > 0) {
            EXPECT_LE((*factory)[i - 1].Tier, (*factory)[i].Tier);
        }
    }
    env->SetConfiguration("CU_research-centre", "research-centre-lvl-1");
    auto research = GGetAvailableResearchItems(*env, "CU");
    ASSERT_TRUE(research);
    for (const auto& item : *research) EXPECT_LE(item.Tier, 1) << item.Code;
}

TEST_F(LiveFacilities, WorkWrittenInATransactionIsKeptOnlyWhenItCommits) {
    Work w;
    w.Product = {"FE", 1, "Iron", ""};
    w.StartChainBlock = 2000;
    w.EndChainBlock = 2001;
    {
        // The inner scope destroys the transaction without a commit, which rolls it back before
        // the read. The double star unwraps the result and then the pointer to the transaction.
        auto tx = env->Begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(SetFacilityWorkWithDbConnection(*env, **tx, "FE", "mine", w));
    }  // rolled back
    test::settle();
    EXPECT_FALSE(GetFacilityCurrentWork(*env, "FE", "mine"));
    {
        auto tx = env->Begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(SetFacilityWorkWithDbConnection(*env, **tx, "FE", "mine", w));
        // The only difference from the block above is this commit, so the work found afterwards
        // must come from it.
        ASSERT_TRUE((*tx)->Commit());
    }
    test::settle();
    auto stored = GetFacilityCurrentWork(*env, "FE", "mine");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->WorkCompletenessInPercent, 50);

    ASSERT_TRUE(RemoveWork(*env, "FE", "mine"));
    EXPECT_FALSE(GetFacilityCurrentWork(*env, "FE", "mine"));
}

TEST_F(LiveFacilities, BuildAMineAndCollectItsOreOnTheRealStore) {
    stock("FE", "FE", 300);
    // Confirms the stock before building, since a shortage would otherwise look like a fault in
    // AddFacility.
    ASSERT_EQ(env->HeldQuantity("FE", "FE"), 300);
    auto built = AddFacility(*env, "FE", "mine");
    ASSERT_TRUE(built) << built.error().message();
    test::settle();
    EXPECT_EQ(env->HeldQuantity("FE", "FE"), 50);
    EXPECT_EQ(env->GetConfiguration("FE_mine"), "mine-lvl-1");
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_FE_mine"), "2000");
    auto work = GetFacilityCurrentWork(*env, "FE", "mine");
    ASSERT_TRUE(work);
    EXPECT_EQ(work->Product.Code, "FE");

    WorldTicker ticker(env, std::make_shared<test::FakeBoatWorld>(), nullptr);
    // The tick gets its height as an argument, while the environment still reports 2000. Block
    // 2001 is the end of the first work, so one piece of ore is stored and the next work runs to
    // 2002.
    ticker.Tick(2001, false);
    test::settle();
    EXPECT_EQ(env->HeldQuantity("FE", "FE"), 51) << "a level-1 mine yields one piece per cycle";
    EXPECT_EQ(GetFacilityCurrentWork(*env, "FE", "mine")->EndChainBlock, 2002);

    ASSERT_TRUE(DismantleFacility(*env, "FE", "mine"));
    test::settle();
    // The 51 pieces held stay and the refund of 250 / 3 = 83 is added, making 134.
    EXPECT_EQ(env->HeldQuantity("FE", "FE"), 51 + 83);
    EXPECT_EQ(env->GetConfiguration("FE_mine"), "");
}

TEST_F(LiveFacilities, AutoWorkExportsWriteThePlayersSetting) {
    setGameEnv(env);
    test::ScopedStartupCompleted started;
    using Export = char* (*)(const char*);
    // The order matters: switching off is only shown to work after the first step has stored a
    // "1", as a fresh store has no setting to remove.
    const std::pair<Export, std::string> steps[] = {{&M67, "1"}, {&M68, ""}};
    for (const auto& [fn, want] : steps) {
        char* out = fn("TI");
        EXPECT_STREQ(out, "OK");
        std::free(out);
        EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration("TI_factory_auto-work"), want);
    }
    // The lake is a location of the catalogue, but not a city.
    char* out = M67("SAT-LAKE");
    EXPECT_STREQ(out, "OK");
    std::free(out);
    EXPECT_EQ(tdb::maps::PlayerConfigurationMap().GetConfiguration("SAT-LAKE_factory_auto-work"), "");
    setGameEnv(nullptr);
}

}  // namespace facilities_test
}  // namespace
}  // namespace tlk::game
