// The news feed: per sea route, how many fishing and pirate boats are under
// way and how many were destroyed, and, with a research centre above level 1,
// what the boats under way carry by tier. Built from the peer boat database
// and kept for 25 seconds; without a research centre the last feed stays
// (none before the first). Building a research centre drops the kept build
// time so the next read builds anew. Any thread; two reads at once may both
// build.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "game/pdb.h"
#include "game/work_env.h"

namespace tlk::game {

struct TierInfo {
    int64_t Tier = 0;
    int64_t TotalQuantity = 0;
};

struct NewsRouteInfo {
    std::string StartPoint;
    std::string DestinationPoint;
    int64_t TotalFishingBoats = 0;
    int64_t TotalPirateBoats = 0;
    int64_t TotalDestroyedFishingBoats = 0;
    int64_t TotalDestroyedPirateBoats = 0;
    std::vector<TierInfo> InventoryByTiers;
};

struct NewsFeed {
    std::vector<NewsRouteInfo> RouteInfo;
};

nlohmann::ordered_json toJson(const NewsFeed& feed);

class NewsFeedService {
public:
    NewsFeedService(GameDatabase& pdb, std::shared_ptr<const Clock> clock);

    std::optional<NewsFeed> load(GameEnv& env);
    // The feed as JSON, every line after the first starting with four
    // blanks; "null" when no feed was ever built.
    std::string GetNewsFeedAsJson(GameEnv& env);
    // Forgets the build time; the last feed stays.
    void dropCache();

    // One build over the database at height h with the given research points.
    NewsFeed build(int64_t h, int64_t researchPoints) const;

private:
    GameDatabase& pdb_;
    std::shared_ptr<const Clock> clock_;
    std::mutex mu_;
    int64_t lastBuild_ = 0;
    std::optional<NewsFeed> last_;
};

// The process's news feed over GameDb().
NewsFeedService& NewsFeedSvc();

}  // namespace tlk::game
