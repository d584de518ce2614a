// Promotions: per-player bonuses of four kinds ("FAUCET",
// "BUY_SHIP_WITH_IRON", "FIRST_TIME_FISHING", "MERMAID"), each valid between
// two block heights of the chain. A promotion is granted once and never
// renewed. Any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::promotion {

inline constexpr int32_t kNoLimitHeight = 2147483646;

class PromotionService {
public:
    // Valid for the current player at the chain's height; an unreadable
    // height counts as valid.
    bool HasValidPromotion(const std::string& type);
    // The same, from the rows as the caller's unit sees them (inside its
    // transaction) rather than the cache, which learns of a commit only
    // after it; an unreadable row counts as valid.
    bool HasValidPromotion(const std::string& type, tdb::AppDatabase& db);
    // On a handle of its own.
    Status AddPromotion(const std::string& type, std::optional<int64_t> blocks = std::nullopt);
    // On the caller's handle (inside the caller's transaction).
    Status addPromotion(const std::string& type, tdb::AppDatabase& db, std::optional<int64_t> blocks = std::nullopt);
};

PromotionService& Service();

}  // namespace tlk::promotion
