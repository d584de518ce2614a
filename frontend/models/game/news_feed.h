// The news feed: boats, losses and cargo per sea route.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::game::news_feed {

using models::field;

// One tier's cargo on a route.
struct InventoryInfo {
    // Tier and quantity are separate optionals: an absent quantity is not the same as a quantity
    // of 0.
    std::optional<std::int64_t> tier;
    std::optional<std::int64_t> totalQuantity;

    static constexpr auto fields() {
        return std::tuple{field("tier", &InventoryInfo::tier), field("totalQuantity", &InventoryInfo::totalQuantity)};
    }
    TLK_RECORD_JSON(InventoryInfo)
};

// Counts for one pair of start and destination; they are held as sent, with no sums or comparisons
// made here.
struct RouteInfo {
    std::optional<std::string> startPoint;
    std::optional<std::string> destinationPoint;
    std::optional<std::int64_t> totalFishingBoats;
    std::optional<std::int64_t> totalPirateBoats;
    std::optional<std::int64_t> totalDestroyedFishingBoats;
    std::optional<std::int64_t> totalDestroyedPirateBoats;
    // Three states: absent, an empty list, or a list with entries. Nothing here turns absent into
    // empty as FightLog::finish does for its lists.
    std::optional<std::vector<InventoryInfo>> inventoryInfo;

    static constexpr auto fields() {
        using R = RouteInfo;
        return std::tuple{field("startPoint", &R::startPoint),
                          field("destinationPoint", &R::destinationPoint),
                          field("totalFishingBoats", &R::totalFishingBoats),
                          field("totalPirateBoats", &R::totalPirateBoats),
                          field("totalDestroyedFishingBoats", &R::totalDestroyedFishingBoats),
                          field("totalDestroyedPirateBoats", &R::totalDestroyedPirateBoats),
                          field("inventoryInfo", &R::inventoryInfo)};
    }
    TLK_RECORD_JSON(RouteInfo)
};

// Wraps the list because the answer is an object with a "routeInfo" key, not a bare array.
struct NewsFeed {
    std::optional<std::vector<RouteInfo>> routeInfo;

    // A tuple of one pair, which keeps the same shape as the tables of larger records.
    static constexpr auto fields() { return std::tuple{field("routeInfo", &NewsFeed::routeInfo)}; }
    TLK_RECORD_JSON(NewsFeed)
};

// Success does not prove that routes were sent; test routeInfo before walking it.
Result<NewsFeed> newsFeedFromJson(std::string_view text);

}  // namespace tlk::models::game::news_feed
