/*
 * Tests the cache of named settings that are stored per player in the CONFIGURATION table. The
 * first read loads the rows and later reads are served from memory until a change notice arrives.
 * Writes go to the table and to memory, either on their own or inside a transaction of the caller.
 * In the second case the cache has to follow the outcome, so the tests compare it with the table
 * after a commit, a rollback and a failed write.
 */
#include "maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"

#include <thread>

namespace {
namespace player_configuration_map_test {

using namespace tlk::tdb;
using namespace tlk::tdb::maps;
using tlk::test::MapsTest;
using tlk::test::settle;

// Resets the settings cache around each test, which the base class does not do. On the way out the
// base runs first, because it waits for pending notices.
class ConfigTest : public MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        PlayerConfigurationMap().resetForTesting();
    }
    void TearDown() override {
        MapsTest::TearDown();
        PlayerConfigurationMap().resetForTesting();
    }
    // Reads the table directly and past the cache, so a test can compare what is stored with what
    // is served.
    std::vector<models::DbConfiguration> rows(const std::string& name) {
        return Open().value()->Configuration.Where("Name", "=", name).ToList().value();
    }
};

TEST_F(ConfigTest, WritesStoreOneRowAndSkipWhatIsAlreadyThere) {
    auto& c = PlayerConfigurationMap();
    // Setting an empty value for a name that has no row stores nothing. Reading it gives the same
    // empty text as a name that was never set.
    c.SetConfiguration("empty", "");
    EXPECT_TRUE(rows("empty").empty());
    EXPECT_EQ(c.GetConfiguration("empty"), "");
    c.SetConfiguration("a", "1");
    c.SetConfiguration("a", "2");
    auto r = rows("a");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Value, "2");
    EXPECT_EQ(r[0].PlayerID, player.ID);
    // The cache key is the player's ID, an underscore and the name, for example "1_a" for a player
    // with ID 1. The entry carries the ID of the stored row, not just its value.
    EXPECT_EQ(c.GetMap().at(std::to_string(player.ID) + "_a").ID, r[0].ID);
    c.SetConfiguration("a", "2");
    EXPECT_EQ(rows("a").size(), 1u);
    // The name itself has an underscore, so GetKeys must cut off the player prefix alone: "1_b_c"
    // has to come back as "b_c", not as "c".
    c.SetConfiguration("b_c", "x");
    auto keys = c.GetKeys();
    // Sorted first, so the comparison does not depend on the order in which the keys are returned.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b_c"}));
}

TEST_F(ConfigTest, LoadsOnceAndServesFromMemory) {
    {
        auto db = Open().value();
        models::DbConfiguration r{0, player.ID, "n", "v"};
        // Written without a notice and before the first lookup, so the value below can come from
        // nowhere but the initial load.
        ASSERT_TRUE(db->Configuration.MergeWithNoListeners(r));
    }
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("n"), "v");
    // A change the cache is not told about stays unseen.
    ASSERT_TRUE(Open().value()->Configuration.Set("Value", std::string("w")).UpdateWithNoListeners());
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("n"), "v");
    // One it is told about is read at the next lookup.
    ASSERT_TRUE(Open().value()->Configuration.Set("Value", std::string("z")).Update());
    settle();
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("n"), "z");
}

TEST_F(ConfigTest, DuplicateRowsLoadTheLastAndRemoveDeletesBoth) {
    {
        auto db = Open().value();
        // Both rows have ID 0, so each merge makes a new row and the name ends up in the table
        // twice.
        models::DbConfiguration a{0, player.ID, "dup", "first"}, b{0, player.ID, "dup", "second"};
        ASSERT_TRUE(db->Configuration.MergeWithNoListeners(a));
        ASSERT_TRUE(db->Configuration.MergeWithNoListeners(b));
    }
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("dup"), "second");
    PlayerConfigurationMap().RemoveConfiguration("dup");
    // Both rows must go. If just the one in the cache were deleted, "first" would come back with
    // the next load.
    EXPECT_TRUE(rows("dup").empty());
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("dup"), "");
    PlayerConfigurationMap().RemoveConfiguration("never-set");  // succeeds, touches nothing
}

TEST_F(ConfigTest, IntegerValues) {
    struct Case {
        const char* text;
        int64_t want;
    };
    // The whole text has to be an integer, with an optional sign and leading zeros allowed.
    // Anything else reads as 0: "1.5" is not cut to 1, and the space in " 5" is not skipped.
    for (auto [text, want] : {Case{"007", 7}, {"-3", -3}, {"+5", 5}, {"", 0}, {"1.5", 0}, {" 5", 0}, {"abc", 0}}) {
        PlayerConfigurationMap().SetConfiguration("n", text);
        EXPECT_EQ(PlayerConfigurationMap().GetConfigurationAsInt("n"), want) << text;
    }
    EXPECT_EQ(PlayerConfigurationMap().GetConfigurationAsInt("absent"), 0);
}

TEST_F(ConfigTest, ARolledBackWriteLeavesTheCache) {
    PlayerConfigurationMap().SetConfiguration("a", "1");
    {
        auto db = Open().value();
        db->BeginTran();
        // The write uses the caller's connection and so belongs to its open transaction. "a"
        // changes an existing setting and "new" adds one, because the cache has to undo both
        // kinds.
        ASSERT_TRUE(PlayerConfigurationMap().SetConfigurationWithDbConnection("a", "2", *db));
        ASSERT_TRUE(PlayerConfigurationMap().SetConfigurationWithDbConnection("new", "x", *db));
        ASSERT_TRUE(db->RollbackTran());
    }
    settle();
    // After the rollback the old value is back and the new name is gone, so nothing that was never
    // committed is served.
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("a"), "1");
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("new"), "");
    {
        auto db = Open().value();
        db->BeginTran();
        ASSERT_TRUE(PlayerConfigurationMap().SetConfigurationWithDbConnection("a", "3", *db));
        ASSERT_TRUE(db->CommitTran());
    }
    settle();
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("a"), "3");
    EXPECT_EQ(rows("a").at(0).Value, "3");
}

TEST_F(ConfigTest, AFailedWriteLeavesTheCache) {
    PlayerConfigurationMap().SetConfiguration("a", "1");
    // Without its table every later write fails in the database itself, for a known name as well
    // as for a new one.
    ASSERT_TRUE(Open().value()->Queryx("DROP TABLE CONFIGURATION"));
    auto db = Open().value();
    EXPECT_FALSE(PlayerConfigurationMap().SetConfigurationWithDbConnection("a", "2", *db));
    EXPECT_FALSE(PlayerConfigurationMap().SetConfigurationWithDbConnection("b", "2", *db));
    // The cache still answers with the value from before the failed write, and the new name "b"
    // has left no entry.
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("a"), "1");
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("b"), "");
}

TEST_F(ConfigTest, SetConfigurationWaitsForAnOpenTransaction) {
    auto holder = Open().value();
    holder->BeginTran();
    std::atomic<bool> done{false};
    // SetConfiguration takes no connection, so it cannot join the transaction of the holder. It
    // runs on a thread of its own because it blocks until that transaction ends.
    std::thread writer([&] {
        PlayerConfigurationMap().SetConfiguration("late", "kept");
        done = true;
    });
    // The wait is expected to run out: 300 milliseconds pass and the writer has not finished.
    EXPECT_FALSE(tlk::test::waitFor([&] { return done.load(); }, std::chrono::milliseconds(300)));
    ASSERT_TRUE(holder->CommitTran());
    EXPECT_TRUE(tlk::test::waitFor([&] { return done.load(); }));
    writer.join();
    // The write was delayed, not dropped: it is in the table and in the cache once the holder has
    // committed.
    EXPECT_EQ(rows("late").at(0).Value, "kept");
    EXPECT_EQ(PlayerConfigurationMap().GetConfiguration("late"), "kept");
}

// Masking goes by the name of the setting, without regard to case, and not by its value. A name
// such as "inapptimer" keeps its value readable in the log.
TEST(ConfigLog, KeysAndSeedsAreMasked) {
    EXPECT_EQ(LoggedConfigurationValue("p2p-private-key", "secret"), "***");
    EXPECT_EQ(LoggedConfigurationValue("wallet_SEED", "words"), "***");
    EXPECT_EQ(LoggedConfigurationValue("inapptimer", "42"), "42");
}

}  // namespace player_configuration_map_test
}  // namespace
