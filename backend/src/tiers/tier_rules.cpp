#include "tiers/tier_rules.h"

#include <algorithm>
#include <cmath>

namespace tlk::tiers {

namespace {
// Index of the first threshold above m; 6 when none is.
int firstAbove(int64_t m) {
    for (int i = 0; i < static_cast<int>(kThresholds.size()); ++i)
        if (kThresholds[i] > m) return i;
    return 6;
}
}  // namespace

int TierLevel(int64_t meldCount) { return firstAbove(meldCount); }

int EffectiveTier(int64_t meldCount) { return meldCount >= 77 ? 7 : TierLevel(meldCount); }

TierBounds Bounds(int tier) {
    static constexpr std::array<TierBounds, 7> kBounds{
        TierBounds{1, 3}, {1, 3}, {3, 7}, {7, 17}, {17, 43}, {43, 66}, {66, 77}};
    return kBounds[std::clamp(tier, 0, 6)];
}

int64_t CommissionOf(int tier) {
    static constexpr std::array<int64_t, 7> kCommission{1000, 1000, 900, 800, 600, 300, 100};
    return kCommission[std::clamp(tier, 0, 6)];
}

double CompletenessPercent(int64_t meldCount) {
    if (meldCount < 1) return 0;
    int j = firstAbove(meldCount);
    double lower = kThresholds[j - 1];
    double upper = kThresholds[j];
    double percent = std::round((static_cast<double>(meldCount) - lower) / (upper - lower) * 100);
    // Past the last threshold the formula runs beyond the scale; a full bar is all there is.
    return std::min(percent, 100.0);
}

}  // namespace tlk::tiers
