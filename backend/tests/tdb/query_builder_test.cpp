// The query builder: statement texts and arguments, row mapping, retries,
// and the reset after every execution.
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace tlk::tdb {
namespace {
namespace query_builder_test {

using namespace models;

// Gives a bare QueryParts, so statement texts can be checked without a database.
QueryParts partsOf(const ModelInfo& m) { return QueryParts(&m); }

TEST(QueryText, ConditionsOrderingsAndLimits) {
    // Each case fills a fresh QueryParts through build; text and arguments must then match
    // exactly, including the uneven spacing around operators.
    struct Case {
        const char* name;
        std::function<void(QueryParts&)> build;
        Provider provider;
        std::string text;
        std::vector<sql::Value> args;
    };
    const auto& loc = InspectModel<DbInventoryLocation>();
    const auto& inv = InspectModel<DbInventory>();
    std::vector<Case> cases = {
        {"in list", [](QueryParts& q) {
             // The list becomes one placeholder per element and its values are laid out flat, so
             // three question marks take 7, AL and FE in that order.
             q.where("PlayerID", "=", 7);
             q.where("Code", "IN", std::vector<std::string>{"AL", "FE"});
         },
         Provider::kSqlite, "SELECT * FROM INVENTORY_LOCATION WHERE PLAYER_ID =? and CODE IN(?,?)",
         {int64_t{7}, std::string("AL"), std::string("FE")}},
        {"no condition", [](QueryParts&) {}, Provider::kSqlite, "SELECT * FROM INVENTORY_LOCATION", {}},
        {"empty in", [](QueryParts& q) { q.where("ID", "NOT IN", std::vector<int32_t>{}); }, Provider::kSqlite,
         "SELECT * FROM INVENTORY_LOCATION WHERE ID NOT IN()", {}},
        {"sort and limit sqlite", [](QueryParts& q) {
             // Sort keys keep the order of the calls: CODE first, then ID to break ties.
             q.where("Capacity", ">=", 1.5);
             q.sort("Code", "ASC");
             q.sort("ID", "DESC");
             q.limit(3);
         },
         Provider::kSqlite, "SELECT * FROM INVENTORY_LOCATION WHERE CAPACITY >=? ORDER BY CODE ASC,ID DESC LIMIT 3",
         {1.5}},
        {"limit on sql server", [](QueryParts& q) { q.limit(3); }, Provider::kMsSql,
         "SELECT TOP 3 * FROM INVENTORY_LOCATION", {}},
        {"limit elsewhere", [](QueryParts& q) { q.limit(3); }, Provider::kOther, "SELECT * FROM INVENTORY_LOCATION", {}},
    };
    for (auto& c : cases) {
        // Conditions pile up in a QueryParts until it is cleared, so every case needs its own.
        auto q = partsOf(loc);
        c.build(q);
        auto t = q.selectText(c.provider);
        EXPECT_EQ(t.text, c.text) << c.name;
        EXPECT_EQ(t.args, c.args) << c.name;
    }

    auto q = partsOf(inv);
    // A comparison with NULL is never true in SQL, so = and != against Nothing turn into IS NULL
    // and IS NOT NULL and bind no argument.
    q.where("SlpTokenID", "=", Nothing);
    EXPECT_EQ(q.selectText(Provider::kSqlite).text, "SELECT * FROM INVENTORY WHERE SLP_TOKEN_ID  IS NULL ");
    EXPECT_TRUE(q.selectText(Provider::kSqlite).args.empty());
    q.clear();
    q.where("SlpTokenID", "!=", Nothing);
    EXPECT_EQ(q.deleteText().text, "DELETE FROM INVENTORY WHERE SLP_TOKEN_ID  IS NOT NULL ");
    q.clear();
    // With < the null is not rewritten: the placeholder stays and a null is bound to it, a
    // condition that matches no row.
    q.where("Quantity", "<", Nothing);
    auto lt = q.selectText(Provider::kSqlite);
    EXPECT_EQ(lt.text, "SELECT * FROM INVENTORY WHERE QUANTITY <?");
    EXPECT_EQ(lt.args, std::vector<sql::Value>{std::monostate{}});

    q.clear();
    q.where("PlayerID", "=", 1);
    // On a count the limit applies to the single result row and not to the rows counted: with 9
    // matches, LIMIT 5 still yields 9. The SQL Server text leaves the limit out.
    q.limit(5);
    EXPECT_EQ(q.countText(Provider::kSqlite).text, "SELECT COUNT(*) FROM INVENTORY WHERE PLAYER_ID =? LIMIT 5");
    EXPECT_EQ(q.countText(Provider::kMsSql).text, "SELECT COUNT(*) FROM INVENTORY WHERE PLAYER_ID =?");

    q.clear();
    // Arguments must follow the placeholders from left to right, so the SET values 9 and 10 come
    // before the condition's 4, whatever the order of the calls.
    q.set("Quantity", int64_t{9});
    q.set("InDate", int64_t{10});
    q.where("ID", "=", 4);
    auto up = q.updateText();
    EXPECT_EQ(up.text, "UPDATE INVENTORY SET QUANTITY = ? ,IN_DATE = ?  WHERE ID =?");
    EXPECT_EQ(up.args, (std::vector<sql::Value>{int64_t{9}, int64_t{10}, int64_t{4}}));

    // The ID is missing from the column list because the database assigns it. On SQL Server the
    // same statement also selects the new key.
    auto ins = QueryParts::insertText(InspectModel<DbMelds>(), {int64_t{1}, int64_t{2}, int64_t{3}}, Provider::kSqlite);
    EXPECT_EQ(ins.text, "INSERT INTO MELDS(PLAYER_ID,ASSET_TYPE_ID,QUANTITY) VALUES (?,?,?)");
    // The text depends on the model alone: an empty value list still gives three placeholders.
    EXPECT_EQ(QueryParts::insertText(InspectModel<DbMelds>(), {}, Provider::kMsSql).text,
              "INSERT INTO MELDS(PLAYER_ID,ASSET_TYPE_ID,QUANTITY) VALUES (?,?,?);select @@identity as keyId");
}

// Misusing the builder is treated as a programming error: the process ends with a message instead
// of returning an error. The expected texts, odd spellings included, have to match the messages as
// they are.
TEST(QueryTextDeathTest, MisuseEndsTheProcess) {
    const auto& inv = InspectModel<DbInventory>();
    EXPECT_DEATH(partsOf(inv).where("PlayerID", "LIKE", 1), "Unknown where operation:LIKE");
    // The sort direction is case-sensitive; ASC is accepted in the texts above, asc is not.
    EXPECT_DEATH(partsOf(inv).sort("PlayerID", "asc"), "unknown sort parameter for field:PlayerID");
    EXPECT_DEATH(partsOf(inv).updateText(), "Not a valid update, no columns set");
    EXPECT_DEATH(partsOf(InspectModel<DbAssetType>()).where("Volume", "=", Nothing), "unkown type float64 at where builder");
    // The element type of a list has to fit the field: PlayerID is an integer, so strings are
    // refused even when they hold digits.
    EXPECT_DEATH(partsOf(inv).where("PlayerID", "IN", std::vector<std::string>{"1"}), "wrong list type");
    EXPECT_DEATH(partsOf(inv).where("Nope", "=", 1), "the field Nope does not exists on INVENTORY");
}

// One database serves the whole suite, and each test gets its own handle. Only INVENTORY and MELDS
// are emptied between tests, so whatever a test does to another table or to the schema stays
// visible to those after it.
class QueryBuilderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fx_ = new test::TdbFixture("builder pass"); }
    static void TearDownTestSuite() {
        delete fx_;
        fx_ = nullptr;
    }
    void SetUp() override {
        db_ = Open().value();
        ASSERT_TRUE(db_->Inventory.Delete());
        ASSERT_TRUE(db_->Melds.Delete());
    }

    // A row in location 1 of player 1. A token of 0 means none and is stored as NULL.
    static DbInventory item(int32_t asset, int64_t qty, int32_t token = 0) {
        DbInventory i;
        i.InventoryLocationID = 1;
        i.PlayerID = 1;
        i.AssetTypeID = asset;
        i.Quantity = qty;
        i.SlpTokenID = token;
        return i;
    }

    static test::TdbFixture* fx_;
    std::unique_ptr<AppDatabase> db_;
};
test::TdbFixture* QueryBuilderTest::fx_ = nullptr;

TEST_F(QueryBuilderTest, ZeroForeignKeyIsStoredAsNullAndReadsBackAsZero) {
    auto a = item(5, 10, 0);
    auto b = item(6, 20, 42);
    ASSERT_TRUE(db_->Inventory.Insert(a));
    ASSERT_TRUE(db_->Inventory.Insert(b));
    EXPECT_GT(a.ID, 0);
    // Only a matches: its token 0 went in as NULL, while b keeps 42.
    EXPECT_EQ(db_->Inventory.Where("SlpTokenID", "=", Nothing).Count().value(), 1);
    // Reads the column through a raw query, because the record mapping would turn the NULL back
    // into 0 and hide what was stored.
    auto raw = db_->Queryx("SELECT SLP_TOKEN_ID FROM INVENTORY WHERE ID = ?", {int64_t{a.ID}});
    ASSERT_TRUE(raw);
    EXPECT_TRUE(sql::isNull(raw->rows[0][0]));
    auto back = db_->Inventory.Where("ID", "=", a.ID).Single();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->SlpTokenID, 0);
    EXPECT_EQ(back->Quantity, 10);
}

TEST_F(QueryBuilderTest, MergeInsertsThenUpdates) {
    DbMelds m;
    m.PlayerID = 1;
    m.AssetTypeID = 2;
    m.Quantity = 3;
    // The ID is still 0, so Merge inserts and writes the new ID into m. The second Merge finds an
    // ID and updates that row, leaving one row with 4 instead of 3.
    ASSERT_TRUE(db_->Melds.Merge(m));
    ASSERT_NE(m.ID, 0);
    int32_t id = m.ID;
    m.Quantity = 4;
    ASSERT_TRUE(db_->Melds.Merge(m));
    EXPECT_EQ(m.ID, id);
    auto all = db_->Melds.ToList();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().Quantity, 4);
    // An id that matches no row changes nothing and is no error.
    DbMelds ghost = m;
    ghost.ID = 9999;
    EXPECT_TRUE(db_->Melds.Merge(ghost));
    EXPECT_EQ(db_->Melds.Count().value(), 1);
}

TEST_F(QueryBuilderTest, PickingOperations) {
    EXPECT_EQ(db_->Inventory.First().error().message(), "nothing found at first");
    auto none = db_->Inventory.FirstOrDefault();
    // Two levels to tell apart: the query itself succeeded, and the optional inside it is empty.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(db_->Inventory.Single().error().message(), "requested single but there is no rows");
    auto a = item(1, 1), b = item(2, 2);
    ASSERT_TRUE(db_->Inventory.Insert(a));
    ASSERT_TRUE(db_->Inventory.Insert(b));
    EXPECT_EQ(db_->Inventory.Single().error().message(), "requested single but there is more than one row");
    // The quantities are 1 and 2, so descending order puts asset 2 in front.
    EXPECT_EQ(db_->Inventory.Sort("Quantity", "DESC").First()->AssetTypeID, 2);
    // An empty list has to match nothing. Dropping the condition instead would return both rows.
    EXPECT_EQ(db_->Inventory.Where("AssetTypeID", "IN", std::vector<int32_t>{}).ToList()->size(), 0u);
    // Update and delete without a condition cover every row.
    EXPECT_EQ(db_->Inventory.Set("Quantity", int64_t{7}).Update().value(), 2);
    EXPECT_EQ(db_->Inventory.Where("Quantity", "=", int64_t{7}).Count().value(), 2);
    EXPECT_EQ(db_->Inventory.Delete().value(), 2);
}

TEST_F(QueryBuilderTest, EveryExecutionClearsTheBuilder) {
    auto a = item(1, 1), b = item(2, 2);
    ASSERT_TRUE(db_->Inventory.Insert(a));
    ASSERT_TRUE(db_->Inventory.Insert(b));
    // Uses a condition, a limit and a sort at once. If any of the first two survived the
    // execution, the plain ToList() below would return 1 row instead of 2.
    EXPECT_EQ(db_->Inventory.Where("AssetTypeID", "=", 1).Limit(1).Sort("ID", "ASC").ToList()->size(), 1u);
    EXPECT_TRUE(db_->Inventory.parts().empty());
    EXPECT_EQ(db_->Inventory.ToList()->size(), 2u);
    // Failing executions clear as well (see the retry test).
}

TEST_F(QueryBuilderTest, RowThatDoesNotFitTheRecordIsAnError) {
    auto a = item(1, 1);
    ASSERT_TRUE(db_->Inventory.Insert(a));
    // SQLite stores text in an integer column when it cannot convert it, so the update succeeds
    // and the misfit surfaces only when the row is read into the record. The error must name the
    // column.
    ASSERT_TRUE(db_->Inventory.Set("Quantity", std::string("lots")).Update());
    auto l = db_->Inventory.ToList();
    ASSERT_FALSE(l);
    EXPECT_NE(l.error().message().find("QUANTITY"), std::string::npos) << l.error().message();
    ASSERT_TRUE(db_->Inventory.Delete());
}

TEST_F(QueryBuilderTest, ColumnWithoutFieldIsSkipped) {
    // A file made by a later version may carry columns this build lacks.
    ASSERT_TRUE(db_->Queryx("ALTER TABLE TX_LOG ADD COLUMN EXTRA text"));
    DbTxLog k;
    k.Key = "processed-1";
    // Reading the row back selects every column, so the result carries EXTRA although DbTxLog has
    // no field for it.
    ASSERT_TRUE(db_->TxLog.Insert(k));
    auto l = db_->TxLog.ToList();
    ASSERT_TRUE(l) << l.error().message();
    ASSERT_EQ(l->size(), 1u);
    EXPECT_EQ(l->front().Key, "processed-1");
}

// Records the waits between attempts instead of sleeping them; onWait runs
// at each one.
class RecordedWaits {
public:
    // Installs a hook for the whole process that points at this object, so only one recorder
    // should be alive at a time.
    explicit RecordedWaits(std::function<void()> onWait = {}) {
        tdb::detail::setRetryWait([this, onWait](std::chrono::milliseconds d) {
            {
                // The lock ends with this block, before onWait runs, so a callback may call
                // waits() without blocking on the same mutex.
                std::lock_guard lock(mu_);
                waits_.push_back(d);
            }
            if (onWait) onWait();
        });
    }
    // Puts real sleeping back. Otherwise the next retry would call into a destroyed object.
    ~RecordedWaits() {
        tdb::detail::setRetryWait([](std::chrono::milliseconds w) { std::this_thread::sleep_for(w); });
    }
    // Returns a copy taken under the lock, so the caller can compare it while the hook stays
    // active.
    std::vector<std::chrono::milliseconds> waits() {
        std::lock_guard lock(mu_);
        return waits_;
    }

private:
    std::mutex mu_;
    std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(QueryBuilderTest, BrokenStatementFailsAtOnceWithItsOwnText) {
    // Nothing may be recorded here: a statement that is wrong in itself would fail the same way on
    // every attempt, so it is not retried.
    RecordedWaits rec;
    DbMelds orphan;  // PLAYER_ID 0 is written as NULL into a NOT NULL column
    orphan.AssetTypeID = 2;
    auto ins = db_->Melds.Insert(orphan);
    ASSERT_FALSE(ins);
    // The bare database message, without the prefix about consecutive failures that a retried
    // statement gets.
    EXPECT_EQ(ins.error().message(), "NOT NULL constraint failed: MELDS.PLAYER_ID");

    DbMelds m;
    m.PlayerID = 1;
    m.AssetTypeID = 2;
    ASSERT_TRUE(db_->Melds.Insert(m));
    auto up = db_->Melds.Set("Quantity", Nothing).Where("ID", "=", m.ID).Update();
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().message(), "NOT NULL constraint failed: MELDS.QUANTITY");
    EXPECT_TRUE(db_->Melds.parts().empty());

    {
        // Take the table away under the builder's feet.
        auto c = tdb::detail::takeConnection();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec("ALTER TABLE MELDS RENAME TO MELDS_AWAY"));
        // The connection goes back to the pool before the builder runs, so the builder can take it
        // again.
        tdb::detail::returnConnection(std::move(*c));
    }
    // Both statements run first and are judged only after the table has its name back. A failing
    // ASSERT in between would leave the test with MELDS still renamed and break the tests that
    // follow.
    auto r = db_->Melds.Where("PlayerID", "=", 1).ToList();
    auto d = db_->Melds.Where("PlayerID", "=", 1).Delete();
    {
        auto c = tdb::detail::takeConnection();
        ASSERT_TRUE((*c)->exec("ALTER TABLE MELDS_AWAY RENAME TO MELDS"));
        tdb::detail::returnConnection(std::move(*c));
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no such table: MELDS");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "no such table: MELDS");
    EXPECT_TRUE(db_->Melds.parts().empty());
    EXPECT_TRUE(rec.waits().empty()) << "no attempt after the first";
    // The statement kept from the failed read finds the table back.
    auto again = db_->Melds.Where("PlayerID", "=", 1).ToList();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->size(), 1u);
}

TEST_F(QueryBuilderTest, BusyDatabaseIsTriedFiveTimes100MsApart) {
    // A second connection holds the file's write lock; the builder's pooled
    // connection gives up at once instead of after SQLite's busy time-out.
    auto blocker = tdb::detail::takeConnection();
    // Both connections are held at the same time, which makes sure they are two different ones.
    auto quick = tdb::detail::takeConnection();
    ASSERT_TRUE(blocker && quick);
    // With a time-out of 0 a locked database is reported immediately, so the test does not sit
    // through the time-out on each attempt.
    ASSERT_TRUE((*quick)->setBusyTimeout(0));
    tdb::detail::returnConnection(std::move(*quick));
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without needing a write first.
    ASSERT_TRUE((*blocker)->exec("BEGIN IMMEDIATE"));

    DbMelds m;
    m.PlayerID = 1;
    m.AssetTypeID = 2;
    {
        RecordedWaits rec;
        auto r = db_->Melds.Insert(m);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "failed for 5 consecutive times:database is locked "
                                       "INSERT INTO MELDS(PLAYER_ID,ASSET_TYPE_ID,QUANTITY) VALUES (?,?,?)");
        // Five attempts have four gaps between them, hence four waits of 100 ms.
        EXPECT_EQ(rec.waits(), std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(100)));
        EXPECT_TRUE(db_->Melds.parts().empty());
    }
    {
        // The lock is let go during the second wait: the third attempt lands.
        int n = 0;
        RecordedWaits rec([&] {
            // Attempt 1 fails, wait 1, attempt 2 fails, wait 2 releases the lock, attempt 3
            // succeeds: two waits in all.
            if (++n == 2) {
                ASSERT_TRUE((*blocker)->exec("ROLLBACK"));
            }
        });
        auto r = db_->Melds.Insert(m);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(rec.waits().size(), 2u);
    }
    // Only the second Insert left a row; the one that gave up after five attempts wrote nothing.
    EXPECT_EQ(db_->Melds.Count().value(), 1);

    // The blocker is still held, so it cannot be the connection handed out here. The time-out is
    // raised again before the connection returns to the pool, since later tests share it.
    auto back = tdb::detail::takeConnection();
    ASSERT_TRUE(back && (*back)->setBusyTimeout(2000));
    tdb::detail::returnConnection(std::move(*back));
    tdb::detail::returnConnection(std::move(*blocker));
}

}  // namespace query_builder_test
}  // namespace
}  // namespace tlk::tdb
