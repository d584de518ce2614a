// Reporting queries and SqlToJson on a real database.
#include "support/tdb_fixture.h"
#include "tdb/reports.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

namespace tlk::tdb {
namespace {
namespace reports_test {

using namespace models;

// The database is built once for the suite, and the tables used here are emptied before each test,
// so counts and sums start from nothing.
class ReportsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fx_ = new test::TdbFixture("reports pass"); }
    static void TearDownTestSuite() {
        delete fx_;
        fx_ = nullptr;
    }
    void SetUp() override {
        db_ = Open().value();
        // Referring tables come before the ones they refer to, for example UXTO before TX. A test
        // that fills a further table has to add it here.
        for (auto* t : {"UXTO", "TX", "SALES_ORDER", "LISTING", "SLP_TOKEN", "WALLET"})
            ASSERT_TRUE(db_->Queryx(std::string("DELETE FROM ") + t));
    }

    // The hash is made from the type, so RECEIVE gives h-RECEIVE and a report's joined row can be
    // recognised by it. EXPECT_TRUE is used because googletest's ASSERT macros cannot be used in a
    // function that returns a value.
    int32_t tx(const std::string& type) {
        DbTx t;
        t.WalletID = 1;
        t.TxHash = "h-" + type;
        t.Type = type;
        EXPECT_TRUE(db_->Tx.Insert(t));
        return t.ID;
    }
    // InsertDate follows the value and not the order of the calls: an output of 1000 is dated
    // 1100, one of 700 is dated 800.
    DbUxto out(int32_t txId, const std::string& hash, int64_t value, int64_t tokenQty, int32_t status,
               int32_t token = 0) {
        DbUxto u;
        u.WalletID = 1;
        u.TxInID = txId;
        u.TxHash = hash;
        u.Value = value;
        u.SlpQuantity = tokenQty;
        u.Status = status;
        u.SlpTokenID = token;
        u.InsertDate = 100 + value;
        EXPECT_TRUE(db_->Uxto.Insert(u));
        return u;
    }

    static test::TdbFixture* fx_;
    std::unique_ptr<AppDatabase> db_;
};
test::TdbFixture* ReportsTest::fx_ = nullptr;

TEST_F(ReportsTest, WalletBalanceAndOutputs) {
    EXPECT_EQ(GetWalletBalance(1), (std::pair<int64_t, int64_t>{0, 0}));
    int32_t t = tx("RECEIVE");
    out(t, "a", 1000, 0, 0);
    out(t, "b", 500, 0, 0);
    out(t, "c", 546, 10, 0, 3);  // carries tokens
    out(t, "d", 700, 0, 1);      // spent
    out(t, "", 900, 0, 0);       // no transaction id
    // 1000 + 500 + 900 = 2400 from 3 outputs. The output with tokens and the spent one are left
    // out, while the one without a transaction id still counts.
    EXPECT_EQ(GetWalletBalance(1), (std::pair<int64_t, int64_t>{2400, 3}));
    auto list = GetUxtos(1);
    ASSERT_TRUE(list) << list.error().message();
    // The list filters differently from the balance: it keeps the token and the spent output but
    // drops the one without a transaction id, so 4 of 5 remain.
    ASSERT_EQ(list->size(), 4u);
    // Newest means inserted last, not dated last: d comes first although a has the later
    // InsertDate, 1100 against 800. Then follow c with token 3 and b without a token.
    EXPECT_EQ(list->front().TxHash, "d") << "newest first";
    EXPECT_EQ(list->front().Status, 1);
    EXPECT_EQ(list->front().TxType, "RECEIVE");
    EXPECT_EQ((*list)[1].TokenID, 3);
    EXPECT_EQ((*list)[2].TokenID, 0);
}

TEST_F(ReportsTest, TokenStatsAndMarketStats) {
    DbSlpToken tok;
    tok.TokenID = std::string(64, 'a');
    ASSERT_TRUE(db_->SlpToken.Insert(tok));
    DbWallet w;
    w.PlayerID = 7;
    ASSERT_TRUE(db_->Wallet.Insert(w));
    DbUxto u;
    // The report finds the player through the wallet that holds the output, here player 7.
    u.WalletID = w.ID;
    u.TxInID = 1;
    u.TxHash = "x";
    u.SlpQuantity = 5;
    u.SlpTokenID = tok.ID;
    ASSERT_TRUE(db_->Uxto.Insert(u));
    // Inserting the same record again adds a second row, so the report has 5 + 6 = 11 to sum into
    // one line.
    u.SlpQuantity = 6;
    ASSERT_TRUE(db_->Uxto.Insert(u));
    auto stats = GetInventoryTokenTxStats(std::string(64, 'a'));
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->size(), 1u);
    EXPECT_EQ(stats->front().PlayerID, 7);
    EXPECT_EQ(stats->front().QT, 11);
    EXPECT_TRUE(GetInventoryTokenTxStats(std::string(64, 'b'))->empty());

    // Two open listings in AL and a closed one in FE. Only the open ones are counted, giving 2
    // with the latest date 9, and the closed one adds no line of its own.
    for (auto [loc, closed, date] : {std::tuple{"AL", 0, 5}, std::tuple{"AL", 0, 9}, std::tuple{"FE", 1, 7}}) {
        DbPublicListing l;
        l.Type = "SELL";
        l.Location = loc;
        l.IsClosed = closed;
        l.InsertDate = date;
        ASSERT_TRUE(db_->PublicListing.Insert(l));
    }
    auto m = GetListingMarketStat("LISTING", {"AL", "FE"});
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ(m->front().ItemCount, 2);
    EXPECT_EQ(m->front().MaxDate, 9);
    EXPECT_EQ(m->front().SlpTokenID, 0);
    // An empty list of locations must still produce a statement that runs.
    auto none = GetListingMarketStat("BIDDING", {});
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->empty());
}

TEST_F(ReportsTest, SalesOrdersWaitingForPayment) {
    DbPlayer p;
    p.ID = 4;
    // The report takes no argument and works for the current player, so that has to be set first.
    SetCurrentPlayer(p);
    int32_t t = tx("BUY FROM SHOP");
    // Only the first order qualifies. Each of the others breaks one condition: no transaction,
    // status 2 instead of 1, another player.
    for (auto [txId, status, player] : {std::tuple{t, 1, 4}, std::tuple{0, 1, 4}, std::tuple{t, 2, 4}, std::tuple{t, 1, 5}}) {
        DbSalesOrder o;
        o.TxID = txId;
        o.Status = status;
        o.PlayerID = player;
        ASSERT_TRUE(db_->SalesOrder.Insert(o));
    }
    auto links = GetSalesOrderTxLink();
    ASSERT_TRUE(links) << links.error().message();
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ(links->front().TxHash, "h-BUY FROM SHOP");
}

TEST_F(ReportsTest, SqlToJson) {
    EXPECT_EQ(SqlToJson("SELECT 1 as X", {}).value(), R"([{"X":1}])");
    // SQLite has no dbo schema, so the prefix has to be removed before the statement runs. The
    // result is empty because SetUp cleared TX.
    EXPECT_EQ(SqlToJson("SELECT * FROM dbo.TX", {}).value(), "[]");
    // Keys come out sorted, a repeated column name keeps its last value (y replaces x), and 2.0 is
    // written as 2.
    EXPECT_EQ(SqlToJson("SELECT 2.0 as b, 'x' as a, NULL as c, 0.5 as d, ? as a", {std::string("y")}).value(),
              R"([{"a":"y","b":2,"c":null,"d":0.5}])");
    auto bad = SqlToJson("SELEKT nothing", {});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("syntax error"), std::string::npos);
}

}  // namespace reports_test
}  // namespace
}  // namespace tlk::tdb
