/*
 * Runs report queries over the wallet, order and market tables and returns the rows as plain
 * structs or as JSON. fixedQuery fetches the rows under the statement lock, and the lock is free
 * again before they are converted. intAt and textAt then read columns by position, so the order of
 * a SELECT list and the indexes below it must change together. One unreadable column fails the
 * whole report, except in GetWalletBalance, which answers zeros. SqlToJson takes the caller's
 * statement instead and goes by column name.
 */
#include "tdb/reports.h"

#include "config/config.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "tdb/db_provider.h"
#include "tdb/store.h"

#include <map>

namespace tlk::tdb {

namespace {

// Column readers: a value of another kind than the query promises is an
// error with a log line, never a guess.
Result<int64_t> intAt(const std::vector<sql::Value>& row, size_t i, const char* what) {
    // NULL counts as 0, and as the empty string in textAt, so a report cannot tell a missing value
    // from these. The index is not checked; it must lie within the SELECT list.
    if (sql::isNull(row[i])) return 0;
    if (auto* v = std::get_if<int64_t>(&row[i])) return *v;
    log::Error("Unexpected value type in column", what);
    return fail(std::string("unexpected value type in column ") + what);
}

Result<std::string> textAt(const std::vector<sql::Value>& row, size_t i, const char* what) {
    if (sql::isNull(row[i])) return std::string();
    if (auto* v = std::get_if<std::string>(&row[i])) return *v;
    log::Error("Unexpected value type in column", what);
    return fail(std::string("unexpected value type in column ") + what);
}

Result<sql::Rows> fixedQuery(const std::string& text, const std::vector<sql::Value>& args) {
    // Taken before the provider is made, so the provider is also gone before the lock is released.
    StatementLock lock;
    dbProvider p;
    return safeQueryx(p, text, args);
}

// Evaluates expr once and, on an error, returns from the enclosing function, which must therefore
// return a Result. The cast narrows without a range check where dst is smaller, as with an int64_t
// read into an int32_t ID.
#define TLK_TRY_ASSIGN(dst, expr)                  \
    do {                                           \
        auto tlk_v = (expr);                       \
        if (!tlk_v) return fail(tlk_v.error());    \
        dst = static_cast<decltype(dst)>(*tlk_v);  \
    } while (0)

// Rows of player id, token row id and summed quantity.
Result<std::vector<SlpTokenInvSqlRes>> tokenQuantities(const sql::Rows& rows) {
    std::vector<SlpTokenInvSqlRes> out;
    for (const auto& r : rows.rows) {
        SlpTokenInvSqlRes s;
        TLK_TRY_ASSIGN(s.PlayerID, intAt(r, 0, "PLAYER_ID"));
        TLK_TRY_ASSIGN(s.SlpTokenID, intAt(r, 1, "ID"));
        TLK_TRY_ASSIGN(s.QT, intAt(r, 2, "SUM(SLP_QUANTITY)"));
        out.push_back(s);
    }
    return out;
}

}  // namespace

// Adds up outputs with status 0 that carry no token quantity. Outputs of 1000 with quantity 0 and
// 546 with quantity 5 give {1000, 1}. A failed read also gives {0, 0}, so callers cannot tell it
// from an empty wallet except by the log.
std::pair<int64_t, int64_t> GetWalletBalance(int32_t walletId) {
    auto rows = fixedQuery(
        "SELECT COALESCE(SUM(VALUE),0), COUNT(*) FROM UXTO WHERE WALLET_ID = ? AND STATUS = 0 AND SLP_QUANTITY = 0",
        {int64_t{walletId}});
    if (!rows || rows->rows.empty()) {
        if (!rows) log::Error("Failed to read the wallet balance:", rows.error());
        return {0, 0};
    }
    auto sum = intAt(rows->rows[0], 0, "SUM(VALUE)");
    auto count = intAt(rows->rows[0], 1, "COUNT(*)");
    if (!sum || !count) return {0, 0};
    return {*sum, *count};
}

Result<std::vector<SalesOrderTxLink>> GetSalesOrderTxLink() {
    auto player = CurrentPlayer();
    if (!player) return fail("no current player");
    // The LEFT JOIN keeps orders without a transaction, but the IS NOT NULL test drops them again,
    // so each link has a hash.
    auto rows = fixedQuery(
        "SELECT TX.TX_HASH, SALES_ORDER.ID FROM SALES_ORDER LEFT JOIN TX ON TX.ID = SALES_ORDER.TX_ID "
        "WHERE SALES_ORDER.PLAYER_ID = ? AND SALES_ORDER.STATUS = 1 AND TX.TX_HASH IS NOT NULL",
        {int64_t{player->ID}});
    if (!rows) return fail(rows.error());
    std::vector<SalesOrderTxLink> out;
    for (const auto& r : rows->rows) {
        SalesOrderTxLink l;
        TLK_TRY_ASSIGN(l.TxHash, textAt(r, 0, "TX_HASH"));
        TLK_TRY_ASSIGN(l.SalesOrderId, intAt(r, 1, "ID"));
        out.push_back(std::move(l));
    }
    return out;
}

Result<std::vector<MarketStat>> GetListingMarketStat(const std::string& table, const std::vector<std::string>& locations) {
    // A table name cannot be bound as an argument and is spliced into the text, so just these two
    // names are let through.
    if (table != "LISTING" && table != "BIDDING")
        fatal("Bad market type, not listing, not bidding at GetListingMarketStat");
    std::string params;
    std::vector<sql::Value> args;
    for (const auto& l : locations) {
        // Two locations give "?,?" with two arguments. No locations give "IN ()", which in SQLite
        // matches nothing, so the result is an empty list.
        params += params.empty() ? "?" : ",?";
        args.emplace_back(std::in_place_type<std::string>, l);
    }
    std::string text = "SELECT TYPE, SLP_TOKEN_ID, COUNT(*), MAX(INSERT_DATE) FROM " + table +
                       " WHERE IS_CLOSED = 0 AND LOCATION IN (" + params + ") GROUP BY TYPE, SLP_TOKEN_ID";
    log::Sql(text);
    auto rows = fixedQuery(text, args);
    if (!rows) return fail(rows.error());
    std::vector<MarketStat> out;
    for (const auto& r : rows->rows) {
        MarketStat s;
        TLK_TRY_ASSIGN(s.Type, textAt(r, 0, "TYPE"));
        TLK_TRY_ASSIGN(s.SlpTokenID, intAt(r, 1, "SLP_TOKEN_ID"));
        TLK_TRY_ASSIGN(s.ItemCount, intAt(r, 2, "COUNT(*)"));
        TLK_TRY_ASSIGN(s.MaxDate, intAt(r, 3, "MAX(INSERT_DATE)"));
        out.push_back(std::move(s));
    }
    return out;
}

// tokenId is the token's text id, while the returned SlpTokenID is its row id in SLP_TOKEN.
// Players holding none of the token have no entry instead of a zero.
Result<std::vector<SlpTokenInvSqlRes>> GetInventoryTokenTxStats(const std::string& tokenId) {
    auto rows = fixedQuery(
        "SELECT WALLET.PLAYER_ID, SLP_TOKEN.ID, SUM(UXTO.SLP_QUANTITY) FROM UXTO "
        "JOIN WALLET ON WALLET.ID = UXTO.WALLET_ID JOIN SLP_TOKEN ON SLP_TOKEN.ID = UXTO.SLP_TOKEN_ID "
        "WHERE UXTO.STATUS = 0 AND SLP_TOKEN.TOKEN_ID = ? GROUP BY WALLET.PLAYER_ID, SLP_TOKEN.ID",
        {tokenId});
    if (!rows) return fail(rows.error());
    auto out = tokenQuantities(*rows);
    if (out && out->empty()) log::Debug("There is no entries for token:", tokenId);
    return out;
}

// Counts a token output with status 0 when the first input of its transaction spends the output
// that announced a listing or bid, matched by hash and index, and TX_LOG has no entry for that
// hash. In LIKE a bare underscore matches any character, hence the escape: for hash ab12 the key
// ab12_x counts as logged, ab12x does not.
Result<std::vector<SlpTokenInvSqlRes>> GetUndeliveredTokenTxStats(const std::string& tokenId) {
    // Inputs are stored in input order, so the first has the lowest id. The
    // item's delivery is logged under its announcement's id, its market event
    // under that id and "_" and the action.
    auto rows = fixedQuery(
        "SELECT WALLET.PLAYER_ID, SLP_TOKEN.ID, SUM(UXTO.SLP_QUANTITY) FROM UXTO "
        "JOIN WALLET ON WALLET.ID = UXTO.WALLET_ID JOIN SLP_TOKEN ON SLP_TOKEN.ID = UXTO.SLP_TOKEN_ID "
        "JOIN TX_IN ON TX_IN.ID = (SELECT MIN(FIRST_IN.ID) FROM TX_IN AS FIRST_IN WHERE FIRST_IN.TX_ID = UXTO.TXIN_ID) "
        "WHERE UXTO.STATUS = 0 AND SLP_TOKEN.TOKEN_ID = ? "
        "AND (EXISTS (SELECT 1 FROM LISTING WHERE LISTING.SELL_TX = TX_IN.PREV_TX_HASH "
        "AND LISTING.SELL_TX_SEQUENCE = TX_IN.IDX) "
        "OR EXISTS (SELECT 1 FROM BIDDING WHERE BIDDING.BIDDING_TX = TX_IN.PREV_TX_HASH "
        "AND BIDDING.BIDDING_TX_SEQUENCE = TX_IN.IDX)) "
        "AND NOT EXISTS (SELECT 1 FROM TX_LOG WHERE TX_LOG.\"KEY\" = TX_IN.PREV_TX_HASH "
        "OR TX_LOG.\"KEY\" LIKE TX_IN.PREV_TX_HASH || '\\_%' ESCAPE '\\') "
        "GROUP BY WALLET.PLAYER_ID, SLP_TOKEN.ID",
        {tokenId});
    if (!rows) return fail(rows.error());
    return tokenQuantities(*rows);
}

// TXIN_ID holds the row id of a TX, and outputs without such a row are left out. The highest row
// id comes first. TokenTicker stays empty, as the query does not read it.
Result<std::vector<models::UxtoItem>> GetUxtos(int32_t walletId) {
    auto rows = fixedQuery(
        "SELECT UXTO.ID, UXTO.TX_HASH, TX.TYPE, UXTO.VALUE, UXTO.SLP_QUANTITY, UXTO.SLP_TOKEN_ID, UXTO.STATUS, "
        "UXTO.INSERT_DATE FROM UXTO JOIN TX ON TX.ID = UXTO.TXIN_ID "
        "WHERE UXTO.WALLET_ID = ? AND UXTO.TX_HASH <> '' ORDER BY UXTO.ID DESC",
        {int64_t{walletId}});
    if (!rows) return fail(rows.error());
    std::vector<models::UxtoItem> out;
    for (const auto& r : rows->rows) {
        models::UxtoItem u;
        TLK_TRY_ASSIGN(u.ID, intAt(r, 0, "ID"));
        TLK_TRY_ASSIGN(u.TxHash, textAt(r, 1, "TX_HASH"));
        TLK_TRY_ASSIGN(u.TxType, textAt(r, 2, "TYPE"));
        TLK_TRY_ASSIGN(u.Value, intAt(r, 3, "VALUE"));
        TLK_TRY_ASSIGN(u.TokenQuantity, intAt(r, 4, "SLP_QUANTITY"));
        TLK_TRY_ASSIGN(u.TokenID, intAt(r, 5, "SLP_TOKEN_ID"));
        TLK_TRY_ASSIGN(u.Status, intAt(r, 6, "STATUS"));
        // The list shows when the output was inserted, not its TX_DATE.
        TLK_TRY_ASSIGN(u.TxDate, intAt(r, 7, "INSERT_DATE"));
        out.push_back(std::move(u));
    }
    return out;
}

Result<std::string> SqlToJson(const std::string& text, const std::vector<sql::Value>& args) {
    std::string stmt = text;
    if (config::IsSqlLite()) {
        // SQLite has no dbo schema, so "FROM dbo.TX" becomes "FROM TX". Each occurrence goes, even
        // inside quoted text, so values belong in args.
        for (size_t p; (p = stmt.find("dbo.")) != std::string::npos;) stmt.erase(p, 4);
    }
    Result<sql::Rows> rows;
    {
        // The inner block ends the lock before the JSON is built, so a large result does not hold
        // up other statements.
        StatementLock lock;
        dbProvider p;
        rows = p.query(stmt, args);
    }
    if (!rows) return fail(rows.error());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : rows->rows) {
        // Later columns of the same name win; members in byte order.
        std::map<std::string, nlohmann::ordered_json> members;
        for (size_t i = 0; i < r.size(); ++i) {
            // Stays JSON null when the column is NULL, so the member is still present.
            nlohmann::ordered_json v;
            if (auto* n = std::get_if<int64_t>(&r[i])) v = *n;
            else if (auto* d = std::get_if<double>(&r[i])) v = *d;
            else if (auto* s = std::get_if<std::string>(&r[i])) v = *s;
            else if (auto* b = std::get_if<sql::Blob>(&r[i])) v = std::string(b->bytes.begin(), b->bytes.end());
            members[rows->columns[i]] = std::move(v);
        }
        nlohmann::ordered_json obj = nlohmann::ordered_json::object();
        // ordered_json keeps insertion order, so the map's sorting reaches the output: columns B =
        // 2 and A = NULL give {"A":null,"B":2}. A query without rows gives [].
        for (auto& [k, v] : members) obj[k] = std::move(v);
        out.push_back(std::move(obj));
    }
    auto textOut = json::write(out, json::Layout::Compact);
    if (!textOut) {
        log::Error("Failed to marshal data to json db query:", stmt, textOut.error());
        return fail(textOut.error());
    }
    return textOut;
}

// Gives one object per public address, so a wallet's seed repeats for each of its addresses and a
// wallet without addresses is absent. The AS names become the JSON member names.
Result<std::string> WalletBackupJson(int64_t playerId) {
    return SqlToJson(
        "SELECT PUBLIC_ADDR.BCH_ADDR AS BCH_ADDR, WALLET.BIP_39_SEED AS BIP_39_SEED FROM PUBLIC_ADDR "
        "JOIN WALLET ON PUBLIC_ADDR.WALLET_ID = WALLET.ID WHERE WALLET.PLAYER_ID = ?",
        {playerId});
}

}  // namespace tlk::tdb
