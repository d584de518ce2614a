/*
 * Exercises the life of a timed job: creating it from an item and a facility, charging its cost,
 * storing it as JSON under a location_type_third key, advancing it with ticks, and collecting or
 * cancelling it. The opening tests pin the pure arithmetic and parsing. Later tests run the
 * services and WorldTicker against an in-memory environment, and the last group repeats the
 * commit-sensitive paths on the database. Stored configuration is the state that services and
 * ticker share, so many tests write a job there directly, tick to a chosen height, then read back
 * holdings, toasts and recorded boat calls.
 */
#include "game/work.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "game/facilities.h"
#include "game/work_facility.h"
#include "game/work_items.h"
#include "game/world_clock_tick.h"
#include "support/fake_game_boats.h"
#include "support/fake_game_db_env.h"
#include "support/fake_game_env.h"
#include "support/tdb_fixture.h"
#include "tdb/maps/app_string_map.h"

namespace tlk::game {
namespace {
namespace work_test {

// Leaves everything but the two blocks at its default, so the tests that use it depend on the
// block span and on whatever they set themselves.
Work job(int64_t start, int64_t end) {
    Work w;
    w.StartChainBlock = start;
    w.EndChainBlock = end;
    return w;
}

// Progress is elapsed blocks times 100 over the span, truncated: 100..103 at 102 gives 200 / 3 =
// 66. Two spans are special. A one-block job that is not yet due reports 50, even at 99, which is
// below its start. A job of zero length reports 100 at any height, so it is due at once. Heights
// outside the span clamp to 0 or 100.
TEST(WorkCompleteness, FollowsTheBlocksBetweenStartAndEnd) {
    struct Case {
        int64_t start, end, height, want;
    } cases[] = {
        {100, 110, 100, 0},   {100, 110, 105, 50},  {100, 110, 109, 90}, {100, 110, 110, 100},
        {100, 110, 120, 100}, {100, 110, 90, 0},    {100, 101, 100, 50}, {100, 101, 99, 50},
        {100, 101, 101, 100}, {100, 100, 0, 100},   {100, 103, 101, 33}, {100, 103, 102, 66},
        {0, 7, 1, 14},
    };
    for (const auto& c : cases) {
        Work w = job(c.start, c.end);
        EXPECT_EQ(w.UpdateCompleteness(c.height), c.want) << c.start << ".." << c.end << " at " << c.height;
        // The call also stores its result in the job, so the value that is later written to JSON
        // agrees with the one returned.
        EXPECT_EQ(w.WorkCompletenessInPercent, c.want);
    }
}

TEST(WorkJson, RoundTripsWithTheStoredKeys) {
    Work w;
    w.Product = {"cannon-lvl-3", 3, "Cannon", "images/cannon.png"};
    w.RequiredWorkUnits = 12;
    w.StartChainBlock = 800000;
    w.EndChainBlock = 800003;
    w.WorkCompletenessInPercent = 33;
    w.Quantity = 2;
    w.Cost = {100, 20, 3, 0};
    const std::string text = w.ToJson();
    // Comparing the whole text pins key spelling, key order and number format. Jobs already in the
    // configuration are read back by these keys, so renaming one would make its value load as zero
    // instead of failing.
    EXPECT_EQ(text,
              R"({"product":{"code":"cannon-lvl-3","level":3,"label":"Cannon","image":"images/cannon.png"},)"
              R"("requiredWorkUnits":12,"startChainBlock":800000,"endChainBlock":800003,"workCompletness":33,)"
              R"("quantity":2,"cost":{"fe":100,"al":20,"cu":3,"ti":0}})");
    auto back = WorkFromJson(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, w);
}

// Leniency covers what is absent or unknown: the extra key is ignored, and a missing cost object
// becomes an all-zero cost, which RequiresResources reports as nothing to pay.
TEST(WorkJson, ReadsKeysWithoutRegardToCaseAndMissingKeysAsZero) {
    auto w = WorkFromJson(R"({"Product":{"Code":"FE"},"EndChainBlock":5,"extra":1})");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Product.Code, "FE");
    EXPECT_EQ(w->EndChainBlock, 5);
    EXPECT_EQ(w->StartChainBlock, 0);
    EXPECT_FALSE(w->Cost.RequiresResources());
}

TEST(WorkJson, ABrokenValueIsAnErrorNotACrash) {
    // The list covers text that is no JSON, valid JSON whose top level is not an object, and known
    // keys holding the wrong type. A wrong type is rejected, whereas a missing key is accepted.
    for (const char* bad : {"", "{", "[]", "7", R"({"startChainBlock":"x"})", R"({"product":5})", R"({"cost":[1]})"})
        EXPECT_FALSE(WorkFromJson(bad)) << bad;
}

// The separator is the underscore alone, so hyphens stay inside a part, as in current-work. Parts
// that are missing come back empty, which lets a caller tell the facility record FE_factory from a
// job key by its empty third part.
TEST(FacilityKey, SplitsIntoThreeParts) {
    struct Case {
        const char* key;
        FacilityKeyParts want;
    } cases[] = {
        {"AL_mine_current-work", {"AL", "mine", "current-work"}},
        {"b0a3_vehicle_current-work", {"b0a3", "vehicle", "current-work"}},
        {"TI_factory_auto-work", {"TI", "factory", "auto-work"}},
        {"FE_factory", {"FE", "factory", ""}},
        {"last-processed-block-height", {"last-processed-block-height", "", ""}},
        {"", {"", "", ""}},
    };
    for (const auto& c : cases) {
        auto got = ParseFacilityKey(c.key);
        EXPECT_EQ(got.location, c.want.location) << c.key;
        EXPECT_EQ(got.type, c.want.type) << c.key;
        EXPECT_EQ(got.third, c.want.third) << c.key;
    }
    EXPECT_EQ(currentWorkKey("CU", "research-centre"), "CU_research-centre_current-work");
}

// Integer division drops the remainder, then the result is raised to at least 1: 30 / 13 gives 2,
// while 3 / 4 gives 0 and becomes 1. The zero rate has to be replaced before the division.
TEST(WorkDuration, IsUnitsOverRateAtLeastOneBlock) {
    EXPECT_EQ(workDurationBlocks(10, 4), 2);
    EXPECT_EQ(workDurationBlocks(3, 4), 1);
    EXPECT_EQ(workDurationBlocks(7, 0), 7) << "a facility without a work rate works at rate 1";
    EXPECT_EQ(workDurationBlocks(0, 1), 1);
    EXPECT_EQ(workDurationBlocks(30, 13), 2);
}

// Each metal is scaled separately as cost times remaining blocks over total blocks, rounded down.
// At 101, 9 of 10 blocks remain, so 7 copper gives 63 / 10 = 6.
TEST(CancelRefund, GivesBackTheShareOfTheRemainingBlocks) {
    Work w = job(100, 110);
    w.Cost = {1000, 100, 7, 0};
    struct Case {
        int64_t height;
        CostInResources want;
    } cases[] = {
        {100, {1000, 100, 7, 0}},  // nothing done yet
        {101, {900, 90, 6, 0}},
        {105, {500, 50, 3, 0}},
        {109, {100, 10, 0, 0}},  // last block: a tenth, copper rounds down to 0
        {50, {1000, 100, 7, 0}},  // before the start: never more than the cost
    };
    for (const auto& c : cases) EXPECT_EQ(cancelRefund(w, c.height), c.want) << c.height;

    // A span of zero blocks leaves nothing to divide by, so the whole cost comes back, with the
    // negative titanium amount raised to 0.
    Work instant = job(100, 100);
    instant.Cost = {9, 0, 0, -5};
    EXPECT_EQ(cancelRefund(instant, 100), (CostInResources{9, 0, 0, 0})) << "never negative";
}


// --- Services over the in-memory environment ---

class WorkServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeGameEnv> env = std::make_shared<test::FakeGameEnv>();
    std::shared_ptr<test::FakeBoatWorld> boats = std::make_shared<test::FakeBoatWorld>();
    int64_t uptime = 1000;
    // Members are initialised in declaration order, so env, boats and uptime must stay above the
    // ticker that uses them. The lambda reads uptime at each call, which lets a test move the
    // clock between two ticks without building a new ticker.
    WorldTicker ticker{env, boats, [this] { return uptime; }};

    void stock(const std::string& city, int64_t each) {
        for (const char* m : kMetalCodes) env->setHeld(city, m, each);
    }
    // Writes the job straight into the configuration, with no facility check and no charge. Tests
    // can therefore place a job at any span or in a city without a facility. The default cost is
    // zero, which matters to cancelling: such a job is removed without a refund.
    void storeWork(const std::string& key, const std::string& code, int64_t start, int64_t end,
                   CostInResources cost = {}) {
        Work w;
        w.Product = {code, 1, "Label of " + code, ""};
        w.StartChainBlock = start;
        w.EndChainBlock = end;
        w.Cost = cost;
        env->SetConfiguration(key, w.ToJson());
    }
    // An absent key reads as empty text and gives nullopt, and so does text that does not parse. A
    // test that must tell the two apart compares the raw configuration instead.
    std::optional<Work> stored(const std::string& key) {
        auto text = env->GetConfiguration(key);
        if (text.empty()) return std::nullopt;
        auto w = WorkFromJson(text);
        return w ? std::optional<Work>(*w) : std::nullopt;
    }
    // Turns success into the text OK, so a failed comparison prints the service's own error
    // message.
    static std::string msg(const Status& s) { return s ? "OK" : s.error().message(); }
};

TEST_F(WorkServiceTest, NewWorkItemsLastUnitsOverRate) {
    // New jobs take their start block from the environment's chain height, not from an argument.
    env->height = 700;
    auto w = getNewWorkItem(*env, "factory-lvl-1", "anchor-lvl-1");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->StartChainBlock, 700);
    EXPECT_EQ(w->EndChainBlock, 703);
    EXPECT_EQ(w->RequiredWorkUnits, 3);
    EXPECT_EQ(w->Cost, (CostInResources{10, 5, 0, 0}));
    EXPECT_EQ(w->Product.Label, "Label of anchor-lvl-1");
    EXPECT_EQ(getNewWorkItem(*env, "factory-lvl-3", "sail-lvl-3")->EndChainBlock, 701) << "6 / 13 rounds up to 1";
    EXPECT_EQ(getNewWorkItem(*env, "no-facility", "sail-lvl-3")->EndChainBlock, 706) << "no rate counts as 1";

    auto repair = getNewVehicleRepairWorkItem(*env, "factory-lvl-2", 5);
    ASSERT_TRUE(repair);
    // The duration uses 2 x 5 = 10 units at rate 2, hence 5 blocks, while RequiredWorkUnits below
    // is 5, not 10.
    EXPECT_EQ(repair->EndChainBlock, 705) << "2 units x 5 damage / rate 2";
    EXPECT_EQ(repair->RequiredWorkUnits, 5);

    EXPECT_EQ(getNewWorkItem(*env, "factory-lvl-1", "kraken").error().message(), "unknown work item:kraken");
    env->synced = false;
    EXPECT_EQ(getNewWorkItem(*env, "factory-lvl-1", "anchor-lvl-1").error().message(),
              "please wait for wallet to fully sync with the ledger, then assign the work");
    auto mine = getNewMineWorkItem(*env, "CU");
    ASSERT_TRUE(mine) << "mine cycles need no sync";
    EXPECT_EQ(mine->EndChainBlock, 701);
    EXPECT_EQ(getNewMineWorkItem(*env, "XX").error().message(), "unknown work item:XX");
    env->chainError = true;
    // When the chain height cannot be read, a mine cycle is still created, with start block 0,
    // rather than reported as an error.
    EXPECT_EQ(getNewMineWorkItem(*env, "CU")->StartChainBlock, 0);
}

// Each step removes the obstacle just reported and leaves the next one standing, so the sequence
// pins the order of the checks: facility, busy, item, capacity, tier, cost, then payment.
// Reordering the checks in the service changes which message the player sees.
TEST_F(WorkServiceTest, StartFactoryWorkChecksInOrderAndCharges) {
    EXPECT_EQ(msg(StartFactoryWork(*env, "AL", "anchor-lvl-1")), "factory does not exist in selected city:AL");
    env->putFacility("AL", "factory", 1);
    storeWork("AL_factory_current-work", "anchor-lvl-1", 1, 2);
    EXPECT_EQ(msg(StartFactoryWork(*env, "AL", "kraken")), "factory is currently busy") << "before the lookup";
    env->RemoveConfiguration("AL_factory_current-work");
    EXPECT_EQ(msg(StartFactoryWork(*env, "AL", "kraken")), "unknown factory item:kraken");
    env->setCapacity("AL", 5);
    EXPECT_EQ(msg(StartFactoryWork(*env, "AL", "fishing-boat")), tdb::maps::AsString("StartFactoryWork_1", "AL"));
    env->setCapacity("AL", 100000);
    env->tier = 1;
    EXPECT_EQ(msg(StartFactoryWork(*env, "AL", "sail-lvl-2")), tdb::maps::AsString("StartFactoryWork_2"));
    env->tier = 7;
    // An asset without any metal price gets past the earlier checks, which isolates the rule that
    // a factory item must have a cost.
    env->addAsset({0, "free-lvl-1", "Free", "", "", "factory", 1, 1, {{"work-difficulty", "1"}}});
    EXPECT_EQ(msg(StartFactoryWork(*env, "AL", "free-lvl-1")), "Must cost something:free-lvl-1");
    EXPECT_FALSE(StartFactoryWork(*env, "AL", "anchor-lvl-1")) << "no metals";
    // A start that cannot be paid must leave no job behind, otherwise the item would be delivered
    // for free.
    EXPECT_EQ(env->GetConfiguration("AL_factory_current-work"), "");

    // The item costs 10 iron and 5 aluminium, so 100 of each leaves 90 and 95.
    stock("AL", 100);
    ASSERT_EQ(msg(StartFactoryWork(*env, "AL", "anchor-lvl-1")), "OK");
    EXPECT_EQ(env->held("AL", "FE"), 90);
    EXPECT_EQ(env->held("AL", "AL"), 95);
    ASSERT_TRUE(stored("AL_factory_current-work"));
    EXPECT_EQ(stored("AL_factory_current-work")->Product.Code, "anchor-lvl-1");
    EXPECT_EQ(env->toasts().back(), "started Label of anchor-lvl-1 AL factory");
}

// The city has no research centre for the first four calls, which shows that the checks on the
// code itself and on completed research come before the facility check. After that come busy, the
// previous research, the tier and the payment.
TEST_F(WorkServiceTest, StartResearchChecksInOrderAndCharges) {
    EXPECT_EQ(msg(StartResearchWork(*env, "CU", "kraken")), "unknown research code:kraken");
    EXPECT_EQ(msg(StartResearchWork(*env, "CU", "sail-lvl-2")), "this item can be obtained by research only");
    // Completion is recorded under research_ plus the code with the value 1. The same kind of
    // record is what the check for previous research looks for.
    env->SetConfiguration("research_hull-research-1", "1");
    EXPECT_EQ(msg(StartResearchWork(*env, "CU", "hull-research-1")), "research already completed");
    EXPECT_EQ(msg(StartResearchWork(*env, "CU", "cannon-research-2")), "no research facility in city:CU");
    env->putFacility("CU", "research-centre", 3);
    storeWork("CU_research-centre_current-work", "x", 1, 2);
    EXPECT_EQ(msg(StartResearchWork(*env, "CU", "cannon-research-2")), "facility is busy");
    env->RemoveConfiguration("CU_research-centre_current-work");
    // Level 3 is refused because level 2 has no completion record. Level 2 itself starts below
    // with no earlier cannon research stored.
    EXPECT_EQ(msg(StartResearchWork(*env, "CU", "cannon-research-3")),
              "previous research not done, code:cannon-research-2");
    env->tier = 1;
    EXPECT_EQ(msg(StartResearchWork(*env, "CU", "cannon-research-2")),
              "the player meld level is not sufficient to start the research");
    env->tier = 7;
    // The stock equals the price, 100 of each metal, so the zeros below show that an exact match
    // is enough to pay.
    stock("CU", 100);
    ASSERT_EQ(msg(StartResearchWork(*env, "CU", "cannon-research-2")), "OK");
    for (const char* m : kMetalCodes) EXPECT_EQ(env->held("CU", m), 0) << m;
    EXPECT_EQ(stored("CU_research-centre_current-work")->EndChainBlock, 1003);
}

TEST_F(WorkServiceTest, CancelRefundsTheRemainingShareAndRemovesTheWork) {
    EXPECT_TRUE(CancelWork(*env, "FE", "factory")) << "nothing to cancel";
    storeWork("FE_factory_current-work", "sail-lvl-3", 1000, 1010, {120, 20, 5, 0});
    // At 1004, 6 of the 10 blocks remain, so the refund is 120 x 6 / 10 = 72 iron, 20 x 6 / 10 =
    // 12 aluminium and 5 x 6 / 10 = 3 copper.
    env->height = 1004;
    ASSERT_TRUE(CancelWork(*env, "FE", "factory"));
    EXPECT_EQ(env->held("FE", "FE"), 72);
    EXPECT_EQ(env->held("FE", "AL"), 12);
    EXPECT_EQ(env->held("FE", "CU"), 3);
    EXPECT_EQ(env->GetConfiguration("FE_factory_current-work"), "");
    EXPECT_EQ(env->toasts().back(), "canceled Label of sail-lvl-3 FE factory");
}

// Success does not mean the job is gone: the first three cases return OK and still leave it
// stored, with nothing refunded. A refund that does not fit is reported as an error. The check for
// a height before the start belongs to CancelWork, since cancelRefund alone would return the full
// cost there.
TEST_F(WorkServiceTest, CancelKeepsWorkThatCannotBeRefunded) {
    const CostInResources cost{120, 20, 5, 0};
    storeWork("FE_factory_current-work", "sail-lvl-3", 1000, 1010, cost);
    struct Case {
        const char* what;
        int64_t height;
        bool chainError;
        double capacity;
        bool ok;
    } cases[] = {
        {"before the start", 999, false, 1e5, true},
        {"due: the next tick collects it", 1010, false, 1e5, true},
        {"chain error", 1005, true, 1e5, true},
        {"no room for the refund", 1005, false, 1, false},
    };
    for (const auto& c : cases) {
        env->height = c.height;
        env->chainError = c.chainError;
        env->setCapacity("FE", c.capacity);
        EXPECT_EQ(static_cast<bool>(CancelWork(*env, "FE", "factory")), c.ok) << c.what;
        EXPECT_TRUE(stored("FE_factory_current-work")) << c.what;
        EXPECT_EQ(env->held("FE", "FE"), 0) << c.what;
    }
    // Work without a cost goes without a refund, whatever the height.
    storeWork("CU_research-centre_current-work", "hull-research-1", 1000, 1001);
    // With no cost there is no share to compute, so the chain height is not needed and a chain
    // error does not block the removal.
    env->chainError = true;
    ASSERT_TRUE(CancelWork(*env, "CU", "research-centre"));
    EXPECT_FALSE(stored("CU_research-centre_current-work"));
}

// One tick meets a readable job, a broken one and one under an unknown location. The broken text
// and the foreign key must stay exactly as stored, and neither may stop the tick from updating the
// readable job.
TEST_F(WorkServiceTest, TickRefreshesProgressAndSkipsWhatItCannotRead) {
    storeWork("AL_factory_current-work", "anchor-lvl-1", 100, 110);
    env->SetConfiguration("CU_mine_current-work", "{broken");
    storeWork("ZZ_factory_current-work", "anchor-lvl-1", 100, 101);  // not a location
    ticker.Tick(105, false);
    EXPECT_EQ(stored("AL_factory_current-work")->WorkCompletenessInPercent, 50);
    EXPECT_EQ(env->GetConfiguration("CU_mine_current-work"), "{broken");
    EXPECT_TRUE(stored("ZZ_factory_current-work"));
}

TEST_F(WorkServiceTest, FinishedFactoryWorkIsDeliveredAndRemovedTogether) {
    env->putFacility("TI", "factory", 1);
    storeWork("TI_factory_current-work", "anchor-lvl-1", 100, 101);
    // The flag fails one commit and then clears itself, so the tick at 101 fails and the tick at
    // 102 goes through. Holdings and job must change in the same commit: delivering first would
    // hand out the lot again on a retry, removing first would lose it.
    env->failNextCommit = true;
    ticker.Tick(101, false);
    EXPECT_EQ(env->held("TI", "anchor-lvl-1"), 0);
    EXPECT_TRUE(stored("TI_factory_current-work")) << "a failed commit keeps the work for the next tick";

    ticker.Tick(102, false);
    EXPECT_EQ(env->held("TI", "anchor-lvl-1"), 3) << "the lot is the product's factory-lot-quantity";
    EXPECT_FALSE(stored("TI_factory_current-work"));
    auto toasts = env->toasts();
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "completed TI factory"), 2)
        << "the tick's completed toast comes with every collection attempt";
    // The list holds one entry after two attempts, so the achievement is tied to the delivery that
    // committed, unlike the completed toast.
    EXPECT_EQ(env->achievements(), std::vector<std::string>{"completed-action-in-factory"});

    ticker.Tick(103, false);
    EXPECT_EQ(env->held("TI", "anchor-lvl-1"), 3) << "delivered once";
}

// The job stays stored past its end block and is retried on later ticks until the lot of 3 fits.
// The canceled toast comes with each failed attempt, although the job itself is kept.
TEST_F(WorkServiceTest, AFullWarehouseKeepsFactoryWorkPending) {
    env->putFacility("TI", "factory", 1);
    storeWork("TI_factory_current-work", "anchor-lvl-1", 100, 101);
    env->setCapacity("TI", 2);
    ticker.Tick(101, false);
    ticker.Tick(102, false);
    EXPECT_TRUE(stored("TI_factory_current-work"));
    EXPECT_EQ(env->held("TI", "anchor-lvl-1"), 0);
    auto toasts = env->toasts();
    EXPECT_EQ(std::count_if(toasts.begin(), toasts.end(),
                            [](const std::string& t) { return t.starts_with("canceled Label of anchor-lvl-1 TI"); }),
              2);
    env->setCapacity("TI", 100);
    ticker.Tick(103, false);
    EXPECT_EQ(env->held("TI", "anchor-lvl-1"), 3);
    EXPECT_FALSE(stored("TI_factory_current-work"));
}

TEST_F(WorkServiceTest, AutoWorkRestartsAfterDeliveryAndSwitchesOffWhenUnpaid) {
    env->putFacility("FE", "factory", 1);
    ASSERT_TRUE(SetAutoWork(*env, "FE"));
    stock("FE", 15);
    storeWork("FE_factory_current-work", "anchor-lvl-1", 100, 101);
    // The restarted job takes its start from the environment's height, not from the height given
    // to Tick, so the test has to move both together. Here that gives 101 + 3 = 104 as the next
    // end.
    env->height = 101;
    ticker.Tick(101, false);
    EXPECT_EQ(env->held("FE", "anchor-lvl-1"), 3);
    auto again = stored("FE_factory_current-work");
    ASSERT_TRUE(again) << "restarted";
    EXPECT_EQ(again->StartChainBlock, 101);
    EXPECT_EQ(again->EndChainBlock, 104);
    // The stock of 15 pays for one restart at 10 iron. The 5 left cannot pay for the next one,
    // which is what ends auto-work below.
    EXPECT_EQ(env->held("FE", "FE"), 5);

    env->height = 104;
    ticker.Tick(104, false);
    EXPECT_EQ(env->held("FE", "anchor-lvl-1"), 6) << "delivered although the restart cannot be paid";
    EXPECT_FALSE(stored("FE_factory_current-work"));
    EXPECT_EQ(env->GetConfiguration("FE_factory_auto-work"), "") << "auto-work switched off";
}

TEST_F(WorkServiceTest, AFishingBoatThatCannotBeMadeStaysPending) {
    env->putFacility("AL", "factory", 1);
    storeWork("AL_factory_current-work", "fishing-boat", 100, 101);
    boats->failNewBoat = true;
    ticker.Tick(101, false);
    EXPECT_TRUE(stored("AL_factory_current-work"));
    // The reason for the refusal is the first toast, because the tick's own completed toast
    // follows it within the same attempt.
    EXPECT_EQ(env->toasts().front(), "canceled Label of fishing-boat AL factory: no room for a boat");
    boats->failNewBoat = false;
    ticker.Tick(102, false);
    EXPECT_EQ(boats->newBoats, 1);
    EXPECT_FALSE(stored("AL_factory_current-work"));
}

// A mine's next cycle depends on the mine's age at delivery. Born at 1000 and collected at 5200,
// it is 4200 blocks old and the next cycle takes 2 blocks. The new start is the height given to
// Tick: this test does not touch the environment's height, whereas a factory restart reads it.
TEST_F(WorkServiceTest, AMineDeliversAndRestartsForItsAge) {
    env->putFacility("FE", "mine", 3);
    env->SetConfiguration("facility-birth-block_FE_mine", "1000");
    storeWork("FE_mine_current-work", "FE", 5199, 5200);
    ticker.Tick(5200, false);
    EXPECT_EQ(env->held("FE", "FE"), 3) << "the level's work-rate";
    auto next = stored("FE_mine_current-work");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->StartChainBlock, 5200);
    EXPECT_EQ(next->EndChainBlock, 5202);
    EXPECT_EQ(next->Quantity, 3);
    EXPECT_EQ(env->toasts().back(), "mined FE 2100 2");

    // At 5201 the cycle 5200..5202 is not yet due, so the holdings stay at 3 until 5202 adds the
    // next 3.
    ticker.Tick(5201, false);
    EXPECT_EQ(env->held("FE", "FE"), 3);
    ticker.Tick(5202, false);
    EXPECT_EQ(env->held("FE", "FE"), 6);

    env->RemoveConfiguration("facility-birth-block_FE_mine");
    ticker.Tick(5204, false);
    // The next job ends at the very block in which it was created. A job without length counts as
    // complete, so the following tick can collect it.
    EXPECT_EQ(stored("FE_mine_current-work")->EndChainBlock, 5204) << "without a birth block: every tick";
}

TEST_F(WorkServiceTest, CompletedResearchIsRecordedOnce) {
    env->putFacility("CU", "research-centre", 2);
    storeWork("CU_research-centre_current-work", "cannon-research-2", 10, 12);
    ticker.Tick(12, false);
    EXPECT_EQ(env->GetConfiguration("research_cannon-research-2"), "1");
    EXPECT_FALSE(stored("CU_research-centre_current-work"));
    // The second tick finds no job, so the full toast list still has a single entry.
    ticker.Tick(13, false);
    EXPECT_EQ(env->toasts(), std::vector<std::string>{"completed CU research-centre"});
}

TEST_F(WorkServiceTest, BoatRepairsStepAndComplete) {
    const std::string boat(40, 'b');
    // The job key starts with the boat's own id, so the boat has to be a known location. Without
    // this the tick would pass over the job, as it does for ZZ in the progress test.
    env->addLocation({boat, "Sea Wolf", ""}, 50);
    storeWork(boat + "_vehicle_current-work", "vehicle-repair-item", 10, 12);
    // At 11 the job 10..12 is half done and gets a repair step. At 12 it is due and is completed
    // without a further step.
    ticker.Tick(11, false);
    ticker.Tick(12, false);
    EXPECT_EQ(boats->calls(), (std::vector<std::string>{"repair step " + boat + " 11", "repair done " + boat}));
}

// --- Journeys and docking ---

TEST_F(WorkServiceTest, HalfWayToastOnlyAtExactlyFiftyPercent) {
    // Percentages are whole numbers and a tick sees one height at a time, so a journey can miss
    // the toast. 100..102 reaches 50 at 101, while 100..103 goes from 33 to 66. The second tick
    // shows that the toast is not repeated.
    const std::string hash(40, 'a');
    boats->setChain(hash, 9);
    env->addLocation({"b1", "Sea Wolf", ""}, 50);
    env->addLocation({"b2", "Gull", ""}, 50);
    env->SetConfiguration("b1_vehicle-route", test::FakeBoatWorld::routeJson(hash, 100, 102));
    env->SetConfiguration("b2_vehicle-route", test::FakeBoatWorld::routeJson(hash, 100, 103));
    ticker.Tick(101, false);
    ticker.Tick(102, false);
    auto calls = boats->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "halfway Sea Wolf AL TI"), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.starts_with("halfway Gull"); }), 0);
}

// What happens on arrival depends on the peer entry. Hit points above zero dock the boat, and zero
// destroys it and removes the entry. With no entry the tick waits while uptime is short, then
// docks the boat without one. The empty route of b5 counts as no journey.
TEST_F(WorkServiceTest, ArrivingBoatsDockWithTheirLastPeerEntry) {
    const std::string alive(40, 'a'), sunk(40, 's'), unknown(40, 'u');
    boats->setChain(alive, 5);
    boats->setChain(sunk, 0);
    env->SetConfiguration("b1_vehicle-route", test::FakeBoatWorld::routeJson(alive, 100, 110));
    env->SetConfiguration("b2_vehicle-route", test::FakeBoatWorld::routeJson(sunk, 100, 110));
    env->SetConfiguration("b3_vehicle-route", test::FakeBoatWorld::routeJson(unknown, 100, 110));
    env->SetConfiguration("b4_vehicle-route", test::FakeBoatWorld::routeJson("short-hash", 100, 110));
    env->SetConfiguration("b5_vehicle-route", "");
    uptime = 30;
    ticker.Tick(110, false);
    auto calls = boats->calls();
    // Captures calls by reference, so the reassignment after the second tick is enough to make it
    // search the new list.
    auto has = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) != calls.end(); };
    EXPECT_TRUE(has("dock b1 hp=5"));
    EXPECT_TRUE(has("destroy b2"));
    EXPECT_TRUE(has("pdb remove " + sunk));
    EXPECT_FALSE(has("dock without entry b3")) << "the peers get 120 seconds to refill the database";
    EXPECT_TRUE(has("dock b4 hp=9")) << "a journey without a boat hash docks with the boat's own entry";

    uptime = 500;
    // The route of b3 ended at 110 and is still handled at 111, so waiting for the peers delays
    // the docking rather than losing it.
    ticker.Tick(111, false);
    calls = boats->calls();
    EXPECT_TRUE(has("dock without entry b3"));
}

TEST_F(WorkServiceTest, AJourneyWithoutPeerEntryIsEnteredAfterARestart) {
    const std::string hash(40, 'r');
    env->SetConfiguration("b1_vehicle-route", test::FakeBoatWorld::routeJson(hash, 100, 110));
    env->SetConfiguration("b2_vehicle-route", "{bad");
    // The second argument marks a tick that is catching up. The first tick enters the missing
    // journey and the second adds nothing, while the unreadable route of b2 is passed over both
    // times.
    ticker.Tick(105, true);
    ticker.Tick(106, true);
    auto calls = boats->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pdb add " + hash), 1);
    EXPECT_EQ(env->dirtyMarks.load(), 0) << "catching up does not redraw the world";
    ticker.Tick(107, false);
    EXPECT_GT(env->dirtyMarks.load(), 0);
}

// --- The same rules on the real encrypted database ---

class OnTheEncryptedDatabase : public ::testing::Test {
protected:
    // Must stay the first member: it is then constructed before the environment that works on the
    // database and destroyed after it.
    test::TdbFixture db;
    std::shared_ptr<test::DbGameEnv> env = std::make_shared<test::DbGameEnv>();
    std::shared_ptr<test::FakeBoatWorld> boats = std::make_shared<test::FakeBoatWorld>();
    // Uptime is fixed at 1000 because no test in this group depends on the wait for peers.
    WorldTicker ticker{env, boats, [] { return int64_t{1000}; }};

    std::optional<Work> stored(const std::string& key) {
        auto text = env->GetConfiguration(key);
        if (text.empty()) return std::nullopt;
        auto w = WorkFromJson(text);
        return w ? std::optional<Work>(*w) : std::nullopt;
    }
};

TEST_F(OnTheEncryptedDatabase, BuildUpgradeAndDismantleAreAllOrNothing) {
    env->base().height = 4000;
    // setHeld replaces the quantity rather than adding to it. The build takes 250 of these 260,
    // which leaves 10.
    env->setHeld("FE", "FE", 260);
    ASSERT_EQ(env->HeldQuantity("FE", "FE"), 260);
    auto built = AddFacility(*env, "FE", "mine");
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(env->HeldQuantity("FE", "FE"), 10);
    // Building a mine writes the facility record, the birth block from the current height and the
    // first cycle. The birth block is what later sets the length of the cycles.
    EXPECT_EQ(env->GetConfiguration("FE_mine"), "mine-lvl-1");
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_FE_mine"), "4000");
    ASSERT_TRUE(stored("FE_mine_current-work"));

    // The upgrade is short of aluminium only: no iron is taken either.
    env->setHeld("FE", "FE", 400);
    EXPECT_FALSE(UpgradeFacility(*env, "FE", "mine"));
    EXPECT_EQ(env->HeldQuantity("FE", "FE"), 400);
    EXPECT_EQ(env->GetConfiguration("FE_mine"), "mine-lvl-1");

    // After the failed commit both the facility and the iron are unchanged, so the same call can
    // simply be made again. The second call returns 83 iron, taking 400 to 483.
    env->failNextCommit = true;
    EXPECT_FALSE(DismantleFacility(*env, "FE", "mine"));
    EXPECT_EQ(env->GetConfiguration("FE_mine"), "mine-lvl-1");
    EXPECT_EQ(env->HeldQuantity("FE", "FE"), 400);
    ASSERT_TRUE(DismantleFacility(*env, "FE", "mine"));
    EXPECT_EQ(env->GetConfiguration("FE_mine"), "");
    EXPECT_EQ(env->HeldQuantity("FE", "FE"), 483);
}

// Repeats the in-memory delivery test with real commits: the lot of 3 appears in the same step in
// which the job disappears, and the tick at 103 adds nothing.
TEST_F(OnTheEncryptedDatabase, FactoryDeliveryAndRemovalCommitTogether) {
    env->SetConfiguration("TI_factory", "factory-lvl-1");
    Work w;
    w.Product = {"anchor-lvl-1", 1, "Anchor", ""};
    w.StartChainBlock = 100;
    w.EndChainBlock = 101;
    env->SetConfiguration("TI_factory_current-work", w.ToJson());

    env->failNextCommit = true;
    ticker.Tick(101, false);
    EXPECT_EQ(env->HeldQuantity("TI", "anchor-lvl-1"), 0);
    EXPECT_TRUE(stored("TI_factory_current-work"));

    ticker.Tick(102, false);
    EXPECT_EQ(env->HeldQuantity("TI", "anchor-lvl-1"), 3);
    EXPECT_FALSE(stored("TI_factory_current-work"));
    ticker.Tick(103, false);
    EXPECT_EQ(env->HeldQuantity("TI", "anchor-lvl-1"), 3);
}

TEST_F(OnTheEncryptedDatabase, AutoWorkAndCancelling) {
    env->SetConfiguration("AL_factory", "factory-lvl-1");
    for (const char* m : kMetalCodes) env->setHeld("AL", m, 200);
    ASSERT_TRUE(StartFactoryWork(*env, "AL", "sail-lvl-2"));  // 60 FE, 10 AL, 4 blocks from 1000
    EXPECT_EQ(env->HeldQuantity("AL", "FE"), 140);
    ASSERT_TRUE(SetAutoWork(*env, "AL"));
    // Delivery commits first and the restart is a separate, paid step. The environment's height is
    // still 1000, so the new job runs 1000..1004 although the tick was given 1004.
    ticker.Tick(1004, false);
    EXPECT_EQ(env->HeldQuantity("AL", "sail-lvl-2"), 1);
    ASSERT_TRUE(stored("AL_factory_current-work")) << "restarted after the delivery committed";
    EXPECT_EQ(env->HeldQuantity("AL", "FE"), 80) << "the restart is paid like a start";

    // One block into the restarted job, which is why 3 of its 4 blocks are left to refund.
    env->base().height = 1001;
    ASSERT_TRUE(CancelWork(*env, "AL", "factory"));
    EXPECT_EQ(env->HeldQuantity("AL", "FE"), 80 + 45) << "3 of 4 blocks remain: 60 x 3 / 4";
    EXPECT_FALSE(stored("AL_factory_current-work"));
    ASSERT_TRUE(UnSetAutoWork(*env, "AL"));
    EXPECT_EQ(env->GetConfiguration("AL_factory_auto-work"), "");
}

}  // namespace work_test
}  // namespace
}  // namespace tlk::game
