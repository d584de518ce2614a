/*
 * Checks the maps that answer questions about a player's records, such as achievements, melds,
 * promotions, hidden tokens and processed keys, against the tables behind them. A typical test
 * writes rows through a handle from Open(), calls settle(), and only then asks the map. The maps
 * keep state beyond a single test, so the fixture resets them before and after each one. Where a
 * test calls resetForTesting() halfway, it plays the part of a new run that knows nothing but what
 * the tables hold.
 */
#include "maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"

#include <thread>

namespace {
namespace player_record_maps_test {

using namespace tlk::tdb;
using namespace tlk::tdb::maps;
using tlk::test::MapsTest;
using tlk::test::settle;

class RecordsTest : public MapsTest {
protected:
    // The base fixture goes first, so anything the maps picked up while it was preparing is
    // dropped before the test body runs.
    void SetUp() override {
        MapsTest::SetUp();
        reset();
    }
    // Resetting again after the base teardown keeps rows of this test from showing up in another
    // suite that uses the same maps.
    void TearDown() override {
        MapsTest::TearDown();
        reset();
    }
    static void reset() {
        AchievementMap().resetForTesting();
        MeldMap().resetForTesting();
        PromotionMap().resetForTesting();
        SalesOrderMap().resetForTesting();
        SuppressedTokensMap().resetForTesting();
        TxLogMap().resetForTesting();
        PlayerConfigurationMap().resetForTesting();
    }
    // Needs the achievement type to exist, so callers run importBuiltIn() first. The leading 0 is
    // the ID, which makes Merge insert. ASSERT_TRUE leaves only this helper: after a failed insert
    // the calling test still runs on.
    void grant(const std::string& code) {
        auto db = Open().value();
        auto type = db->AchievementType.Where("Code", "=", code).Single().value();
        models::DbAchievement a{0, player.ID, type.ID, 1700000000};
        ASSERT_TRUE(db->Achievement.Merge(a));
    }
};

TEST_F(RecordsTest, AchievementsAndTheirBumpers) {
    importBuiltIn();
    // Asking once before the grant makes the map answer without the row, so the later true proves
    // that it notices rows added afterwards.
    EXPECT_FALSE(AchievementMap().HasAchievementItem("sunk-boat"));
    grant("sunk-boat");
    grant("refreshed-timer");
    settle();
    EXPECT_TRUE(AchievementMap().HasAchievementItem("sunk-boat"));
    EXPECT_EQ(AchievementMap().GetRndBumpPerSum(), 0);  // both badges have bumper 0
    grant("caught-a-fish");
    settle();
    EXPECT_EQ(AchievementMap().GetRndBumpPerSum(), 1);
}

TEST_F(RecordsTest, MeldsCountKindsNotUnits) {
    importBuiltIn();
    auto db = Open().value();
    // Three rows of 5 units each: counting units would give 15, counting kinds gives the 3
    // expected below.
    for (const char* code : {"firster", "groundbrekker", "mah-thrd"}) {
        models::DbMelds m{0, player.ID, AssetMap().GetAssetTypeByCode(code)->ID, 5};
        ASSERT_TRUE(db->Melds.Merge(m));
    }
    settle();
    EXPECT_EQ(MeldMap().GetMeldCount(), 3);
    EXPECT_TRUE(MeldMap().HasMeldItem("firster"));
    EXPECT_EQ(MeldMap().GetMeldItem("firster")->Quantity, 5);
    EXPECT_FALSE(MeldMap().HasMeldItem("patterner"));
    EXPECT_FALSE(MeldMap().HasMeldItem("no-such-asset"));
}

TEST_F(RecordsTest, PromotionsArePerPlayer) {
    // The row belongs to a different player, so the lookup for player.ID must miss although the
    // type matches. Merge writes the new ID into p, which the lookup by p.ID depends on.
    models::DbPromotion p{0, player.ID + 1, "MERMAID", 1700000000, 10, 110};
    ASSERT_TRUE(Open().value()->Promotion.Merge(p));
    settle();
    EXPECT_FALSE(PromotionMap().GetPromotionByType("MERMAID", player.ID));
    EXPECT_EQ(PromotionMap().GetPromotionByType("MERMAID", player.ID + 1)->ValidToBlockHeight, 110);
    EXPECT_EQ(PromotionMap().GetPromotionByDbID(p.ID)->Type, "MERMAID");
    // A key joins type and player: for player 2 it reads MERMAID_2.
    EXPECT_EQ(PromotionMap().GetKeys(), std::vector<std::string>{"MERMAID_" + std::to_string(player.ID + 1)});
}

TEST_F(RecordsTest, HiddenTokensAndBadTransactions) {
    EXPECT_TRUE(SuppressedTokensMap().IsTokenHidden(std::string(63, '0') + "1"));  // a default id
    std::string id(64, 'c');
    EXPECT_FALSE(SuppressedTokensMap().IsTokenHidden(id));
    SuppressedTokensMap().SuppressTokenFromMarketView(id);
    // The repeated call must not add a second settings row, which the count of 1 below confirms.
    SuppressedTokensMap().SuppressTokenFromMarketView(id);
    EXPECT_TRUE(SuppressedTokensMap().IsTokenHidden(id));
    EXPECT_EQ(Open().value()->Configuration.Where("Name", "=", id + "_token_suppressed").Count().value(), 1);
    // A later run reads it back from the settings.
    SuppressedTokensMap().resetForTesting();
    EXPECT_TRUE(SuppressedTokensMap().IsTokenHidden(id));
    EXPECT_FALSE(BadTransactionMap().IsThisBadTx(std::string(64, 'd')));
    EXPECT_TRUE(BadTransactionMap().GetBadTransactions().empty());
    EXPECT_FALSE(SalesOrderMap().IsPendingSalesOrder(std::string(64, 'e')));
}

TEST_F(RecordsTest, ProcessedKeysAreWrittenOnce) {
    TxLogMap().SetKey("delivery-1");
    TxLogMap().SetKey("delivery-1");
    EXPECT_TRUE(TxLogMap().HasKey("delivery-1").value());
    EXPECT_EQ(Open().value()->TxLog.Count().value(), 1);
    TxLogMap().resetForTesting();
    EXPECT_TRUE(TxLogMap().HasKey("delivery-1").value());  // loaded from the table
    EXPECT_FALSE(TxLogMap().HasKey("delivery-2").value());
}

TEST_F(RecordsTest, AKeyCountsEvenWhenItsInsertFails) {
    // Loads the keys while the table still exists. Without this, the check after the drop would
    // have to read a missing table and would fail instead of answering.
    EXPECT_FALSE(TxLogMap().HasKey("loaded-first").value());
    ASSERT_TRUE(Open().value()->Queryx("DROP TABLE TX_LOG"));
    // The insert has no table to go to, yet the key stays known in memory, so a repeat in the same
    // run is still recognised.
    TxLogMap().SetKey("k");
    EXPECT_TRUE(TxLogMap().HasKey("k").value());
}

// A guard that cannot read its table must not answer "not processed": the
// check fails, and the next one reads the table again.
TEST_F(RecordsTest, AnUnreadableKeyTableFailsTheCheckUntilItCanBeRead) {
    TxLogMap().SetKey("delivered");
    // From here on only the table knows the key, so renaming it hides the sole record of it.
    TxLogMap().resetForTesting();
    ASSERT_TRUE(Open().value()->Queryx("ALTER TABLE TX_LOG RENAME TO TX_LOG_AWAY"));
    EXPECT_FALSE(TxLogMap().HasKey("delivered").has_value());
    EXPECT_FALSE(TxLogMap().HasKey("other").has_value());
    ASSERT_TRUE(Open().value()->Queryx("ALTER TABLE TX_LOG_AWAY RENAME TO TX_LOG"));
    EXPECT_TRUE(TxLogMap().HasKey("delivered").value());
    EXPECT_FALSE(TxLogMap().HasKey("other").value());
}

TEST_F(RecordsTest, SetKeyWaitsForAnOpenTransaction) {
    // Reads the table before the transaction opens, so the writer's wait is about its insert and
    // not about a first load.
    EXPECT_FALSE(TxLogMap().HasKey("x").value());
    auto holder = Open().value();
    holder->BeginTran();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        TxLogMap().SetKey("late");
        done = true;
    });
    // SetKey must still be blocked after 300 ms; it may return only once the holder has committed.
    EXPECT_FALSE(tlk::test::waitFor([&] { return done.load(); }, std::chrono::milliseconds(300)));
    ASSERT_TRUE(holder->CommitTran());
    EXPECT_TRUE(tlk::test::waitFor([&] { return done.load(); }));
    writer.join();
    EXPECT_EQ(Open().value()->TxLog.Where("Key", "=", std::string("late")).Count().value(), 1);
}

}  // namespace player_record_maps_test
}  // namespace
