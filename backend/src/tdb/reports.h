// Reads that the per-table builder cannot express (joins and sums), as fixed
// statements with typed results, and SqlToJson, which answers the rows of one
// of our own fixed queries, with bound arguments, as compact JSON.
//
// Each call holds the statement lock for its whole run and uses a unit of
// work of its own, outside any transaction: callers must not hold the lock.
// Any thread may call.
#pragma once

#include "base/result.h"
#include "platform/sql/sql.h"
#include "tdb/models/wallet_records.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tlk::tdb {

struct SalesOrderTxLink {
    std::string TxHash;
    int32_t SalesOrderId = 0;
};

struct MarketStat {
    std::string Type;
    int32_t SlpTokenID = 0;
    int32_t ItemCount = 0;
    int64_t MaxDate = 0;
};

struct SlpTokenInvSqlRes {
    int32_t PlayerID = 0;
    int32_t SlpTokenID = 0;
    int64_t QT = 0;
};

// Spendable satoshis of the wallet's unspent outputs without tokens, and how
// many outputs that is. A failed read is logged and answers {0, 0}.
std::pair<int64_t, int64_t> GetWalletBalance(int32_t walletId);

// Paid-for transaction ids of the current player's new sales orders.
Result<std::vector<SalesOrderTxLink>> GetSalesOrderTxLink();

// Open entries of "LISTING" or "BIDDING" at the given locations, per type and
// token. Any other table name ends the process.
Result<std::vector<MarketStat>> GetListingMarketStat(const std::string& table, const std::vector<std::string>& locations);

// Unspent quantity of one chain token per player.
Result<std::vector<SlpTokenInvSqlRes>> GetInventoryTokenTxStats(const std::string& tokenId);

// The part of that quantity, per player, on outputs of market closes whose
// tokens the chain-record extractor has yet to deliver into the inventory:
// unspent outputs of a transaction whose first input spends a stored listing's
// or bid's covenant output, while the processed-key log holds neither the
// delivery of that item nor its market event.
Result<std::vector<SlpTokenInvSqlRes>> GetUndeliveredTokenTxStats(const std::string& tokenId);

// The wallet's outputs with a transaction id, newest first.
Result<std::vector<models::UxtoItem>> GetUxtos(int32_t walletId);

// Runs one read with its arguments bound (once, no retries) and answers the
// rows as a compact JSON array of objects keyed by column name in byte order.
// The text is ours, never the caller's input.
Result<std::string> SqlToJson(const std::string& text, const std::vector<sql::Value>& args);

// The wallet backup rows of a player (addresses and recovery phrase).
Result<std::string> WalletBackupJson(int64_t playerId);

}  // namespace tlk::tdb
