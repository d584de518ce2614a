/*
 * Counts boats per sea route from the peer boat database and renders the result as JSON.
 * GetNewsFeedAsJson calls load, which returns the kept feed or has build walk the chains, and
 * toJson then shapes it. The research points decide how far a read gets: below 1 nothing new is
 * built, at 1 the boats are counted, and from 2 on their cargo is summed as well. The mutex guards
 * only the kept feed and its build time, not the build itself.
 */
#include "game/news_feed.h"

#include <array>
#include <map>

#include "game/facilities.h"
#include "game/routes.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "tdb/maps/asset_map.h"

namespace tlk::game {

namespace {

constexpr int64_t kCacheSeconds = 25;
constexpr int64_t kMermaidTier = 99;
// Mermaids are summed under kMermaidTier whatever tier their line carries, and this order puts
// them last. A tier missing from this list is summed in build but does not reach the feed.
constexpr std::array<int64_t, 9> kTierOrder = {0, 1, 2, 3, 4, 5, 6, 7, kMermaidTier};

std::string newsPointName(const std::string& code) {
    static const std::map<std::string, std::string, std::less<>>& names = *new std::map<std::string, std::string, std::less<>>{
        {"AL", "Alderon"}, {"CU", "Cudworth"}, {"FE", "Fengxiang"},
        {"TI", "Tijuana"}, {"X", "Beach bar"}, {"Y", "Lighthouse"}};
    auto it = names.find(code);
    return it == names.end() ? "unknown point" : it->second;
}

}  // namespace

nlohmann::ordered_json toJson(const NewsFeed& feed) {
    nlohmann::ordered_json routes = nlohmann::ordered_json::array();
    for (const auto& r : feed.RouteInfo) {
        // Stays null when the route has no tier sums; the first push_back turns the null into an
        // array.
        nlohmann::ordered_json tiers = nullptr;
        for (const auto& t : r.InventoryByTiers) tiers.push_back({{"tier", t.Tier}, {"totalQuantity", t.TotalQuantity}});
        routes.push_back({{"startPoint", r.StartPoint},
                          {"destinationPoint", r.DestinationPoint},
                          {"totalFishingBoats", r.TotalFishingBoats},
                          {"totalPirateBoats", r.TotalPirateBoats},
                          {"totalDestroyedFishingBoats", r.TotalDestroyedFishingBoats},
                          {"totalDestroyedPirateBoats", r.TotalDestroyedPirateBoats},
                          {"inventoryInfo", std::move(tiers)}});
    }
    if (feed.RouteInfo.empty()) routes = nullptr;
    return {{"routeInfo", std::move(routes)}};
}

NewsFeedService::NewsFeedService(GameDatabase& pdb, std::shared_ptr<const Clock> clock)
    : pdb_(pdb), clock_(std::move(clock)) {}

NewsFeed NewsFeedService::build(int64_t h, int64_t researchPoints) const {
    std::map<std::string, NewsRouteInfo> routes;
    std::map<std::string, std::map<int64_t, int64_t>> tiers;
    bool skippedCargo = false;
    pdb_.visitChains([&](const p2p::BoatEntry&, const p2p::BoatEntry& l) {
        const std::string key = l.RouteStartPoint + "->" + l.RouteDestinationPoint;
        auto [it, added] = routes.try_emplace(key);
        NewsRouteInfo& r = it->second;
        if (added) {
            r.StartPoint = newsPointName(l.RouteStartPoint);
            r.DestinationPoint = newsPointName(l.RouteDestinationPoint);
        }
        const bool fisherman = l.PlayerProfession == "FISHERMAN";
        // The cast widens the end block before 1 is added, so the sum cannot overflow. With end
        // block 100, a lost boat counts as destroyed up to height 101, while the test below counts
        // a boat as under way only up to height 99.
        if ((l.CrewCount <= 0 || l.HealthPoints <= 0) && int64_t{l.RouteEndBlock} + 1 >= h)
            ++(fisherman ? r.TotalDestroyedFishingBoats : r.TotalDestroyedPirateBoats);
        if (h < l.RouteEndBlock) {
            ++(fisherman ? r.TotalFishingBoats : r.TotalPirateBoats);
            if (researchPoints < 2) {
                skippedCargo = true;
            } else {
                auto& byTier = tiers[key];
                for (const auto& line : l.Inventory)
                    if (!tdb::maps::AssetsMap::IsAmmo(line.Code))
                        byTier[line.Code == "mermaid" ? kMermaidTier : line.Tier] += line.Quantity;
            }
        }
        return true;
    });
    if (skippedCargo) log::Info("Skipping inventory news feed as there are not enough research points");
    NewsFeed feed;
    for (auto& [key, r] : routes) {
        if (auto t = tiers.find(key); t != tiers.end())
            for (int64_t tier : kTierOrder)
                if (auto q = t->second.find(tier); q != t->second.end()) r.InventoryByTiers.push_back({tier, q->second});
        // The local map is not read again after this loop, so its routes can be moved out.
        feed.RouteInfo.push_back(std::move(r));
    }
    return feed;
}

std::optional<NewsFeed> NewsFeedService::load(GameEnv& env) {
    const int64_t points = getTotalResearchFacilityPoints(env);
    log::Info("The total research points are", points);
    const int64_t now = clock_->unixSeconds();
    {
        std::lock_guard g(mu_);
        // A feed built at second 1000 is served up to second 1024; a read at 1025 builds anew,
        // given at least one research point.
        if (last_ && lastBuild_ > now - kCacheSeconds) return last_;
        if (points < 1) return last_;
    }
    NewsFeed feed = build(env.BestHeight().value_or(0), points);
    std::lock_guard g(mu_);
    lastBuild_ = now;
    last_ = feed;
    return feed;
}

std::string NewsFeedService::GetNewsFeedAsJson(GameEnv& env) {
    auto feed = load(env);
    if (!feed) return "null";
    auto text = json::write(toJson(*feed), json::Layout::Flat);
    return text ? *text : text.error().message();
}

void NewsFeedService::dropCache() {
    std::lock_guard g(mu_);
    // Zero makes the age test in load fail, so the next read builds if the research points allow
    // it.
    lastBuild_ = 0;
}

NewsFeedService& NewsFeedSvc() {
    static NewsFeedService* service = new NewsFeedService(GameDb(), systemClock());
    return *service;
}

}  // namespace tlk::game
