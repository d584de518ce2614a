// Achievements on the real database: granted once, announced once, refused
// for unknown codes, and the view.
#include <gtest/gtest.h>

#include <thread>

#include "ach/achievement_events.h"
#include "ach/achievement_service.h"
#include "support/fake_game_world.h"
#include "support/temp_dir.h"
#include "tdb/store.h"

namespace tlk::ach {
namespace {

class Achievements : public ::testing::Test {
protected:
    void SetUp() override {
        // The event channel outlives a single test, so events left by an earlier one are taken out
        // here; otherwise the first tryTake below could return a stale event.
        while (AchievementEventChannel().tryTake()) {
        }
    }
    int64_t rows() {
        auto db = tdb::Open().value();
        // A failed count becomes -1, which no test expects, so a query error cannot pass for an
        // empty table.
        return db->Achievement.Where("PlayerID", "=", world.playerId()).Count().value_or(-1);
    }
    test::FakeGameWorld world;
};

TEST_F(Achievements, GrantedOnceAndAnnouncedOnce) {
    ASSERT_TRUE(Service().FireAchievementEvent("caught-a-fish"));
    // The repeated grant reports success too, yet it adds neither a second row nor a second event.
    ASSERT_TRUE(Service().FireAchievementEvent("caught-a-fish"));
    EXPECT_EQ(rows(), 1);
    auto e = AchievementEventChannel().tryTake();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->EventName, "ACHIEVEMENT");
    EXPECT_EQ(e->AchievementCode, "caught-a-fish");
    EXPECT_FALSE(AchievementEventChannel().tryTake().has_value());

    EXPECT_EQ(Service().FireAchievementEvent("made-a-bid-on-market-listing").error().message(),
              "There is no achievement code:made-a-bid-on-market-listing");
}

TEST_F(Achievements, ConcurrentGrantsOfOneCodeStoreItOnce) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { (void)Service().FireAchievementEvent("level-up"); });
    // Destroying a jthread joins it, so all eight grants have finished before the rows are
    // counted.
    threads.clear();
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(AchievementEventChannel().tryTake().has_value());
    EXPECT_FALSE(AchievementEventChannel().tryTake().has_value());
}

TEST_F(Achievements, TheViewListsEveryTypeHighestIdFirst) {
    ASSERT_TRUE(Service().FireAchievementEvent("bought-a-boat"));
    // The achievement cache reloads once the table-change notice has arrived.
    ASSERT_TRUE(test::waitFor([] {
        for (const auto& item : Service().GetPlayerAchivementView())
            if (item.HasAchivement) return true;
        return false;
    }));
    auto view = Service().GetPlayerAchivementView();
    ASSERT_EQ(view.size(), 6u);
    // Strictly greater, so the check rejects two entries with the same ID as well as a wrong
    // order.
    for (size_t i = 1; i < view.size(); ++i) EXPECT_GT(view[i - 1].Type.ID, view[i].Type.ID);
    for (const auto& item : view) EXPECT_EQ(item.HasAchivement, item.Type.Code == "bought-a-boat") << item.Type.Code;
    auto j = toJson(view.back());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The vectors compare element by element, so a key that is renamed, missing, added or moved
    // fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"ID", "code", "label", "description", "rndBumper", "imgActive", "imgNa",
                                              "xpValue", "message", "hasAchivement"}));
}

}  // namespace
}  // namespace tlk::ach
