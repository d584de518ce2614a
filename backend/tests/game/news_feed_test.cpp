// The news feed: counts per route, cargo by tier, its 25-second cache and
// its text.
#include "game/news_feed.h"

#include <gtest/gtest.h>

#include "game/pdb_node.h"
#include "support/fake_game_env.h"

namespace tlk::game {
namespace {
namespace news_feed_test {

using namespace std::chrono_literals;

// The feed reads boats from the node's database and tells time by the node's manual clock, so a
// test ages the cache by advancing that clock.
class NewsFeedTest : public ::testing::Test {
protected:
    void add(const std::string& from, const std::string& to, const std::string& profession, int32_t hull,
             int32_t endBlock, std::vector<p2p::FishingBoatInventory> cargo) {
        // A fresh number gives each boat its own hash; a repeated hash would be refused as a known
        // announcement.
        auto e = boatEntry(hashOf(++n_, 'e'), "boat");
        e.RouteStartPoint = from;
        e.RouteDestinationPoint = to;
        e.PlayerProfession = profession;
        e.HealthPoints = hull;
        e.RouteEndBlock = endBlock;
        e.Inventory = std::move(cargo);
        // In a helper a failed assertion leaves only the helper, so the test records the failure
        // and runs on.
        ASSERT_TRUE(node.db->processBoatOnRoute(e, false));
    }

    PdbNode node{"12D3KooWNodeA"};
    test::FakeGameEnv env;
    // Built from the node's database and clock, so it must be declared after the node.
    NewsFeedService feed{*node.db, node.clock};
    int n_ = 0;
};

TEST_F(NewsFeedTest, CountsAndCargoByTier) {
    EXPECT_EQ(feed.GetNewsFeedAsJson(env), "null") << "no research centre";
    env.putFacility("FE", "research-centre", 2);
    // Blocks are compared with this height: a route ending at 1010 is under way, one ending at 999
    // or 990 is over.
    env.height = 1000;
    add("X", "FE", "FISHERMAN", 100, 1010, {{"rudd", 2, 1}, {"mermaid", 1, 4}, {"armor-piercing-ammo", 9, 0}});
    add("X", "FE", "FISHERMAN", 100, 1010, {{"pike", 3, 1}, {"odd", 5, 12}});
    add("X", "FE", "PIRATE", 0, 999, {{"FE", 4, 0}});  // sunk, its journey over: destroyed, not under way
    add("X", "FE", "PIRATE", 0, 1010, {});                // sunk, still under way: both
    // The route is still listed in the expected text, with all counts at zero.
    add("AL", "X", "FISHERMAN", 100, 990, {{"rudd", 1, 1}});  // arrived long ago
    add("Z", "X", "FISHERMAN", 100, 1010, {});

    const auto built = feed.load(env);
    ASSERT_TRUE(built);
    // Tier 1 adds two rudd and three pike to 5. The one mermaid of tier 4 appears as tier 99,
    // while the tier 0 and tier 12 cargo is not listed. Routes do not follow the order in which
    // they were added.
    const std::string expected =
        "{\n"
        "    \"routeInfo\": [\n"
        "    {\n"
        "    \"startPoint\": \"Alderon\",\n"
        "    \"destinationPoint\": \"Beach bar\",\n"
        "    \"totalFishingBoats\": 0,\n"
        "    \"totalPirateBoats\": 0,\n"
        "    \"totalDestroyedFishingBoats\": 0,\n"
        "    \"totalDestroyedPirateBoats\": 0,\n"
        "    \"inventoryInfo\": null\n"
        "    },\n"
        "    {\n"
        "    \"startPoint\": \"Beach bar\",\n"
        "    \"destinationPoint\": \"Fengxiang\",\n"
        "    \"totalFishingBoats\": 2,\n"
        "    \"totalPirateBoats\": 1,\n"
        "    \"totalDestroyedFishingBoats\": 0,\n"
        "    \"totalDestroyedPirateBoats\": 2,\n"
        "    \"inventoryInfo\": [\n"
        "    {\n"
        "    \"tier\": 1,\n"
        "    \"totalQuantity\": 5\n"
        "    },\n"
        "    {\n"
        "    \"tier\": 99,\n"
        "    \"totalQuantity\": 1\n"
        "    }\n"
        "    ]\n"
        "    },\n"
        "    {\n"
        "    \"startPoint\": \"unknown point\",\n"
        "    \"destinationPoint\": \"Beach bar\",\n"
        "    \"totalFishingBoats\": 1,\n"
        "    \"totalPirateBoats\": 0,\n"
        "    \"totalDestroyedFishingBoats\": 0,\n"
        "    \"totalDestroyedPirateBoats\": 0,\n"
        "    \"inventoryInfo\": null\n"
        "    }\n"
        "    ]\n"
        "    }";
    EXPECT_EQ(feed.GetNewsFeedAsJson(env), expected);

    // One research point: counts without cargo.
    env.putFacility("FE", "research-centre", 1);
    // Without this step the cached feed, cargo included, would be returned again.
    node.clock->advance(25s);
    const auto plain = feed.load(env);
    ASSERT_TRUE(plain);
    // Index 1 is the route from X to FE, as in the text above.
    EXPECT_EQ(plain->RouteInfo[1].TotalFishingBoats, 2);
    EXPECT_TRUE(plain->RouteInfo[1].InventoryByTiers.empty());
}

TEST_F(NewsFeedTest, KeptFor25SecondsUnlessAResearchCentreIsBuilt) {
    env.putFacility("AL", "research-centre", 1);
    add("X", "FE", "FISHERMAN", 100, 1010, {});
    ASSERT_EQ(feed.load(env)->RouteInfo.size(), 1u);
    add("FE", "X", "FISHERMAN", 100, 1010, {});
    // One second short of expiry, so the route just added must not show yet.
    node.clock->advance(24s);
    EXPECT_EQ(feed.load(env)->RouteInfo.size(), 1u) << "within 25 s: the same feed";
    // The clock stands still here, so the second route can appear only because the cache was
    // dropped.
    feed.dropCache();
    EXPECT_EQ(feed.load(env)->RouteInfo.size(), 2u) << "a research centre was built";
    add("X", "AL", "FISHERMAN", 100, 1010, {});
    // The age counts from the rebuild after the drop, so a full 25 seconds are needed again.
    node.clock->advance(25s);
    EXPECT_EQ(feed.load(env)->RouteInfo.size(), 3u);

    // Without research points the last feed stays.
    env.SetConfiguration("AL_research-centre", "");
    // A fourth route is stored and the cache is long out of date, yet the count stays at three.
    add("X", "TI", "FISHERMAN", 100, 1010, {});
    node.clock->advance(60s);
    EXPECT_EQ(feed.load(env)->RouteInfo.size(), 3u);
}

}  // namespace news_feed_test
}  // namespace
}  // namespace tlk::game
