// The RAII layer over the SQLite C API, on an in-memory database.
#include "platform/sql/sql.h"

#include <gtest/gtest.h>

namespace tlk::sql {
namespace {

// A row of one value per column type is written through bound arguments and read back whole, so a
// value that changes its type or loses bytes on the way fails the comparison of the rows.
TEST(Sql, ValuesRoundTripAndArgumentsAreCounted) {
    auto c = Connection::open(":memory:", Connection::Mode::kCreate);
    ASSERT_TRUE(c) << c.error().message();
    auto& db = **c;
    ASSERT_TRUE(db.execScript("create table T(i integer, r real, t text, b blob, n integer)"));
    std::vector<Value> row = {int64_t{-7}, 2.5, std::string("fänger"), Blob{{0, 1, 255}}, std::monostate{}};
    auto ins = db.exec("insert into T values(?,?,?,?,?)", row);
    ASSERT_TRUE(ins) << ins.error().message();
    EXPECT_EQ(ins->lastInsertId, 1);
    EXPECT_EQ(ins->rowsAffected, 1);

    auto q = db.query("select * from T where i = ?", {int64_t{-7}});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->columns, (std::vector<std::string>{"i", "r", "t", "b", "n"}));
    EXPECT_EQ(q->declTypes, (std::vector<std::string>{"INTEGER", "REAL", "TEXT", "BLOB", "INTEGER"}));
    ASSERT_EQ(q->rows.size(), 1u);
    EXPECT_EQ(q->rows[0], row);

    // One placeholder without an argument has to be an error of this layer: SQLite itself reads an
    // unbound parameter as null, and the query would quietly return no rows.
    auto wrongCount = db.query("select * from T where i = ?", {});
    ASSERT_FALSE(wrongCount);
    EXPECT_EQ(wrongCount.error().message(), "statement expects 1 arguments, got 0");
    auto bad = db.exec("insert into Missing values(1)");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "no such table: Missing");
}

TEST(Sql, TransactionStateAndMissingFile) {
    auto c = Connection::open(":memory:", Connection::Mode::kCreate);
    ASSERT_TRUE(c);
    EXPECT_FALSE((*c)->inTransaction());
    // The transaction is begun and ended by plain SQL text, so inTransaction has to follow the
    // connection's real state.
    ASSERT_TRUE((*c)->exec("BEGIN"));
    EXPECT_TRUE((*c)->inTransaction());
    ASSERT_TRUE((*c)->exec("ROLLBACK"));
    EXPECT_FALSE((*c)->inTransaction());

    // kOpenExisting on a path whose directory does not exist answers with an error value and
    // SQLite's own text.
    auto missing = Connection::open("/nonexistent-dir/x.db", Connection::Mode::kOpenExisting);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "unable to open database file");
}

}  // namespace
}  // namespace tlk::sql
