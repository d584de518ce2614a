// The tier rules: the player's tier follows the number of different melds
// made, and each tier has its bounds, completeness and market commission.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace tlk::tiers {

// Meld counts at which the tiers begin.
inline constexpr std::array<int, 7> kThresholds{1, 3, 7, 17, 43, 66, 77};

// 0 to 6: the index of the first threshold above the meld count, 6 from 77 on.
int TierLevel(int64_t meldCount);

// The tier that rules comparing the player with an asset use: the level, or 7
// once every meld (77) is made.
int EffectiveTier(int64_t meldCount);

struct TierBounds {
    int lower = 0;
    int upper = 0;
};
TierBounds Bounds(int tier);

// Market commission of a tier in units of 1/100000 (1000 is 1 %).
int64_t CommissionOf(int tier);

// Progress towards the next threshold in whole percent, 0 to 100.
double CompletenessPercent(int64_t meldCount);

}  // namespace tlk::tiers
