// The encrypted game database: keying, start-up (tables and indexes), units
// of work with one query builder per table, transactions, the pass phrase of
// the running game, and the current player and wallet.
//
// Initialize runs once per process (after TestDbConnection on every run but
// the first); Open then hands out units of work on any thread. A unit belongs
// to the thread that opened it; a transaction holds the process-wide write
// lock from BeginTran until CommitTran or RollbackTran (see db_provider.h),
// and what must follow its commit waits for it (after_commit.h).
#pragma once

#include "base/result.h"
#include "tdb/db_provider.h"
#include "tdb/models/game_records.h"
#include "tdb/models/market_records.h"
#include "tdb/models/wallet_records.h"
#include "tdb/query_builder.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tlk::tdb {

class AppDatabase {
public:
    AppDatabase();
    // A transaction still open here is rolled back (and logged).
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    void BeginTran();
    // Commit or roll back, then deliver the changes the transaction held back.
    // A failure is returned; the transaction is over either way.
    Status CommitTran();
    Status RollbackTran();
    bool InTransaction() const { return provider.inTransaction(); }
    // Runs action once the unit's transaction has committed (in commit order,
    // with the write lock free); never after a rollback or a failed commit.
    // Without a transaction it runs at once.
    void AfterCommit(std::function<void()> action) { provider.AfterCommit(std::move(action)); }

    // A read with its own text and bound arguments, inside the unit's
    // transaction when it has one; under the statement lock.
    Result<sql::Rows> Queryx(const std::string& text, const std::vector<sql::Value>& args = {});
    // The transaction's connection, or null without a transaction.
    sql::Connection* GetConn() const { return provider.transactionConnection(); }
    // Ends the unit; nothing while it has a transaction.
    void Close() {}

    dbProvider provider;
    QueryBuilder<models::DbPlayer> Player;
    QueryBuilder<models::DbWallet> Wallet;
    QueryBuilder<models::DbPublicAddr> PublicAddr;
    QueryBuilder<models::DbUxto> Uxto;
    QueryBuilder<models::DbTx> Tx;
    QueryBuilder<models::DbTxOut> TxOut;
    QueryBuilder<models::DbTxIn> TxIn;
    QueryBuilder<models::DbPublicListing> PublicListing;
    QueryBuilder<models::DbInventoryLocation> InventoryLocation;
    QueryBuilder<models::DbInventory> Inventory;
    QueryBuilder<models::DbAssetTypeCombiner> AssetTypeCombiner;
    QueryBuilder<models::DbAssetType> AssetType;
    QueryBuilder<models::DbAssetTypeProperty> AssetTypeProperty;
    QueryBuilder<models::DbShopCatalog> ShopCatalog;
    QueryBuilder<models::DbConfiguration> Configuration;
    QueryBuilder<models::DbSalesOrder> SalesOrder;
    QueryBuilder<models::DbSalesOrderItem> SalesOrderItem;
    QueryBuilder<models::DbAchievementType> AchievementType;
    QueryBuilder<models::DbAchievement> Achievement;
    QueryBuilder<models::DbSlpToken> SlpToken;
    QueryBuilder<models::DbPublicBidding> PublicBidding;
    QueryBuilder<models::DbMelds> Melds;
    QueryBuilder<models::DbPromotion> Promotion;
    QueryBuilder<models::DbTxLog> TxLog;
    QueryBuilder<models::DbCustomToken> CustomToken;
    QueryBuilder<models::DbOperatorOutput> OperatorOutput;
};

// Keeps the pass phrase, opens the file (creating it on a first run),
// switches it to WAL and creates the missing tables and indexes.
// Then starts the consumer of chain-published catalogues (once per process).
Status Initialize(const std::string& passphrase);

// Opens the existing file with the pass phrase's key and reads its schema;
// the error tells why it cannot be opened. Never creates the file.
Status TestDbConnection(const std::string& passphrase);
// The player's text for a failed TestDbConnection: the message table's
// "AInitialize_3" with the cause, but without the library's words when the
// file reads as no database at all, which a wrong pass phrase gives: they
// tell the player nothing the table's text does not.
std::string PassphraseTestFailureText(const Error& cause);

// True when text is the pass phrase Initialize was given (constant time);
// false before Initialize.
bool TestPassphrase(const std::string& text);

// A new unit of work; before Initialize an error (a caller that came before
// start-up), never the end of the process.
Result<std::unique_ptr<AppDatabase>> Open();

// Runs f on a new unit of work and answers what f answers (a Result or a
// Status), or the error of opening the unit.
template <class F>
auto WithUnit(F&& f) -> decltype(f(std::declval<AppDatabase&>())) {
    auto db = Open();
    if (!db) return fail(db.error());
    return f(**db);
}

// The player of the running game, set by the start-up's new-game step.
std::optional<models::DbPlayer> CurrentPlayer();
void SetCurrentPlayer(const models::DbPlayer& player);

// The database id of the current wallet, set when the wallet initialises.
int32_t CurrentWalletId();
void SetCurrentWalletId(int32_t id);

// After a clean stop, once no writer runs: ends the consumer of
// chain-published catalogues, folds the write-ahead log into the file
// (a busy log is logged) and closes the database, so that the file alone
// holds it. Units opened afterwards fail with "the database is not open".
void CloseDatabaseAfterStop();

// At an exit whose stop did not end in time, while tasks may still use the
// database: waits at most `within` for the write lock and the statement
// lock; holding them, folds the log into the file and closes the database,
// and never gives them back, so that nothing is written after the fold: the
// caller then ends the process. True when the file alone holds the database
// (or none was open); false when a lock stayed busy, or the fold failed: the
// log then stays beside the file, and the next open replays it.
bool FoldDatabaseAtExit(std::chrono::milliseconds within);

// The table statement and probe texts the start-up runs.
std::string TableProbeText(Provider p);

// Stops the consumer of chain-published catalogues and forgets the open
// database, pass phrase, player, wallet id and listeners, so that a test can
// start another database in the same process.
void ResetForTesting();

}  // namespace tlk::tdb
