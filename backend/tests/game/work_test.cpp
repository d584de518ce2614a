#include "game/work.h"

#include <gtest/gtest.h>

namespace tlk::game {
namespace {

Work job(int64_t start, int64_t end) {
    Work w;
    w.StartChainBlock = start;
    w.EndChainBlock = end;
    return w;
}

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
    EXPECT_EQ(text,
              R"({"product":{"code":"cannon-lvl-3","level":3,"label":"Cannon","image":"images/cannon.png"},)"
              R"("requiredWorkUnits":12,"startChainBlock":800000,"endChainBlock":800003,"workCompletness":33,)"
              R"("quantity":2,"cost":{"fe":100,"al":20,"cu":3,"ti":0}})");
    auto back = WorkFromJson(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, w);
}

TEST(WorkJson, ReadsKeysWithoutRegardToCaseAndMissingKeysAsZero) {
    auto w = WorkFromJson(R"({"Product":{"Code":"FE"},"EndChainBlock":5,"extra":1})");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Product.Code, "FE");
    EXPECT_EQ(w->EndChainBlock, 5);
    EXPECT_EQ(w->StartChainBlock, 0);
    EXPECT_FALSE(w->Cost.RequiresResources());
}

TEST(WorkJson, ABrokenValueIsAnErrorNotACrash) {
    for (const char* bad : {"", "{", "[]", "7", R"({"startChainBlock":"x"})", R"({"product":5})", R"({"cost":[1]})"})
        EXPECT_FALSE(WorkFromJson(bad)) << bad;
}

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

TEST(WorkDuration, IsUnitsOverRateAtLeastOneBlock) {
    EXPECT_EQ(workDurationBlocks(10, 4), 2);
    EXPECT_EQ(workDurationBlocks(3, 4), 1);
    EXPECT_EQ(workDurationBlocks(7, 0), 7) << "a facility without a work rate works at rate 1";
    EXPECT_EQ(workDurationBlocks(0, 1), 1);
    EXPECT_EQ(workDurationBlocks(30, 13), 2);
}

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

    Work instant = job(100, 100);
    instant.Cost = {9, 0, 0, -5};
    EXPECT_EQ(cancelRefund(instant, 100), (CostInResources{9, 0, 0, 0})) << "never negative";
}

}  // namespace
}  // namespace tlk::game
