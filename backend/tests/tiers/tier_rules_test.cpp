/*
 * Checks the rules that turn a meld count into a tier, its bounds, its commission and the progress
 * within it, using counts on both sides of the tier limits.
 */
#include <gtest/gtest.h>

#include "tiers/tier_rules.h"

namespace tlk::tiers {
namespace {
namespace tier_rules_test {

TEST(TierRules, LevelBoundsCommissionAndCompletenessByMeldCount) {
    struct Case {
        int64_t melds;
        int tier, lower, upper;
        int64_t commission;
        double percent;
    };
    // The lower bound belongs to the tier and the upper one to the next: 6 melds are tier 2, 7 are
    // tier 3. Progress is (melds - lower) / (upper - lower), rounded to the nearest percent and
    // held within 0 to 100: 65 melds give 22 / 23, or 96.
    const Case cases[] = {
        {0, 0, 1, 3, 1000, 0},    {1, 1, 1, 3, 1000, 0},     {2, 1, 1, 3, 1000, 50},
        {3, 2, 3, 7, 900, 0},     {5, 2, 3, 7, 900, 50},     {6, 2, 3, 7, 900, 75},
        {7, 3, 7, 17, 800, 0},    {16, 3, 7, 17, 800, 90},   {17, 4, 17, 43, 600, 0},
        {42, 4, 17, 43, 600, 96}, {43, 5, 43, 66, 300, 0},   {65, 5, 43, 66, 300, 96},
        {66, 6, 66, 77, 100, 0},  {71, 6, 66, 77, 100, 45},  {76, 6, 66, 77, 100, 91},
        {77, 6, 66, 77, 100, 100}, {80, 6, 66, 77, 100, 100}, {500, 6, 66, 77, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.melds);
        int tier = TierLevel(c.melds);
        EXPECT_EQ(tier, c.tier);
        EXPECT_EQ(Bounds(tier).lower, c.lower);
        EXPECT_EQ(Bounds(tier).upper, c.upper);
        EXPECT_EQ(CommissionOf(tier), c.commission);
        EXPECT_EQ(CompletenessPercent(c.melds), c.percent);
    }
}

TEST(TierRules, EffectiveTierIsSevenOnceEveryMeldIsMade) {
    EXPECT_EQ(EffectiveTier(76), 6);
    // TierLevel stays at 6 for 77 melds; only EffectiveTier goes on to 7.
    EXPECT_EQ(EffectiveTier(77), 7);
    EXPECT_EQ(EffectiveTier(3), 2);
}

}  // namespace tier_rules_test
}  // namespace
}  // namespace tlk::tiers
