// Timed work: the work record of facilities and boat repairs, its progress in
// percent of the chain blocks between its start and end, its stored JSON, the
// cost record in the four metals, the length of new work and the refund of a
// cancelled one. Plain data and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace tlk::game {

// The head of every game construct.
struct BaseConstruct {
    std::string Code;
    int64_t Level = 0;
    std::string Label;
    std::string Image;
    bool operator==(const BaseConstruct&) const = default;
};

// A cost or refund in the four metals.
struct CostInResources {
    int64_t FE = 0;
    int64_t AL = 0;
    int64_t CU = 0;
    int64_t TI = 0;

    bool RequiresResources() const { return FE + AL + CU + TI > 0; }
    bool operator==(const CostInResources&) const = default;
};

// The metal inventory codes in the order every charge and refund walks them.
inline constexpr const char* kMetalCodes[4] = {"FE", "AL", "CU", "TI"};
// The amount of metal i (0 = FE .. 3 = TI).
int64_t metalAmount(const CostInResources& cost, int i);

struct Work {
    BaseConstruct Product;
    int64_t RequiredWorkUnits = 0;
    int64_t StartChainBlock = 0;
    int64_t EndChainBlock = 0;
    int64_t WorkCompletenessInPercent = 0;
    int64_t Quantity = 0;
    CostInResources Cost;

    // Progress at height h, clamped to 0..100, stored and returned.
    int64_t UpdateCompleteness(int64_t h);
    // Compact JSON with the stored keys ("workCompletness" is spelled so).
    std::string ToJson() const;
    bool operator==(const Work&) const = default;
};

// A stored work value; an error when the text is not a work object, so that
// callers can log and skip it.
Result<Work> WorkFromJson(const std::string& text);

// The first three "_"-separated parts of a key, empty where missing.
struct FacilityKeyParts {
    std::string location;
    std::string type;
    std::string third;
};
FacilityKeyParts ParseFacilityKey(const std::string& key);

// The key of a location's running work: location + "_" + type + "_current-work".
std::string currentWorkKey(const std::string& location, const std::string& type);

// Blocks a new work lasts: units / rate (a rate of 0 counts as 1), at least 1.
int64_t workDurationBlocks(int64_t workUnits, int64_t rate);

// What a cancelled work gives back. The player gets the share of each metal
// that the remaining blocks stand for, rounded down:
//   refund = cost × min(remaining, duration) / duration,
// where duration = end − start (at least 1) and remaining = end − height (at
// least 1). Cancelling right after the start gives back (almost) everything,
// cancelling in the last block gives back 1/duration of it. The result never
// exceeds the cost and is never negative.
CostInResources cancelRefund(const Work& work, int64_t height);

}  // namespace tlk::game
