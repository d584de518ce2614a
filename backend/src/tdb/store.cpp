/*
 * Keeps the process's one open database and the state around it: pass phrase, current player,
 * wallet id and an initialized flag. Initialize derives the key, opens the connection pool,
 * creates whatever tables and indexes are absent, and sets the flag last. Open hands out units of
 * work only while that flag is set, and each unit's builders share its provider. Both closing
 * paths clear the flag and fold the log under the write lock and the statement lock. Where code
 * here takes both locks itself, the write lock comes first.
 */
#include "tdb/store.h"
#include "tdb/player_change.h"

#include "config/config.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "tdb/config_updater.h"
#include "tdb/db_key.h"
#include "tdb/maps/app_string_map.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace tlk::tdb {

using namespace models;

namespace {

// mu guards the pass phrase, its flag and the player; the two atomics are read and written without
// it. The mutex is not recursive, so code holding it must not call another function here that
// takes it.
struct State {
    std::mutex mu;
    bool hasPassphrase = false;
    std::string passphrase;
    std::atomic<bool> initialized{false};
    std::optional<DbPlayer> player;
    std::atomic<int32_t> walletId{0};
};

// Allocated once and never deleted, so threads still running while the process exits do not meet a
// destroyed mutex or string.
State& state() {
    static auto* s = new State;
    return *s;
}

// The records in the order their tables are created: every reference points
// to a table created before it.
template <class F>
Status forEachRecord(F&& f) {
    Status s;
    // After the first failure the remaining records are skipped, and that first error is what the
    // caller gets. The tag carries only the type, so no record is constructed.
    auto one = [&](auto tag) {
        if (s) s = f(InspectModel<typename decltype(tag)::type>());
    };
    one(std::type_identity<DbPlayer>{});
    one(std::type_identity<DbWallet>{});
    one(std::type_identity<DbPublicAddr>{});
    one(std::type_identity<DbSlpToken>{});
    one(std::type_identity<DbTx>{});
    one(std::type_identity<DbUxto>{});
    one(std::type_identity<DbTxOut>{});
    one(std::type_identity<DbTxIn>{});
    one(std::type_identity<DbConfiguration>{});
    one(std::type_identity<DbAssetType>{});
    one(std::type_identity<DbAssetTypeCombiner>{});
    one(std::type_identity<DbAssetTypeProperty>{});
    one(std::type_identity<DbInventoryLocation>{});
    one(std::type_identity<DbInventory>{});
    one(std::type_identity<DbPublicListing>{});
    one(std::type_identity<DbShopCatalog>{});
    one(std::type_identity<DbSalesOrder>{});
    one(std::type_identity<DbSalesOrderItem>{});
    one(std::type_identity<DbAchievementType>{});
    one(std::type_identity<DbAchievement>{});
    one(std::type_identity<DbPublicBidding>{});
    one(std::type_identity<DbMelds>{});
    one(std::type_identity<DbPromotion>{});
    one(std::type_identity<DbTxLog>{});
    one(std::type_identity<DbCustomToken>{});
    one(std::type_identity<DbOperatorOutput>{});
    return s;
}

const char* kNoMsSql = "the database provider MSSQL is not available in this build";

// A failed probe is an error, distinct from false; otherwise a read failure would lead Initialize
// to create a table that may already be there.
Result<bool> doesTableExist(dbProvider& p, const std::string& table) {
    const std::string probe = TableProbeText(Provider::kSqlite);
    StatementLock lock;
    auto rows = p.query(probe, {table});
    if (!rows) {
        log::Error("Failed to check whether table exists:", table, probe);
        return fail(rows.error());
    }
    if (rows->rows.empty() || rows->rows[0].empty()) return false;
    auto* v = std::get_if<int64_t>(&rows->rows[0][0]);
    return v && *v == 1;
}

}  // namespace

// The table name is bound as $1, never pasted into the text.
std::string TableProbeText(Provider p) {
    if (p == Provider::kMsSql) return "SELECT 1 FROM sys.tables where name = $1";
    return "SELECT 1 as X FROM sqlite_master where type='table' and name = $1";
}

// Every builder is given this unit's provider, which the class declares before them: members are
// constructed in declaration order and destroyed in reverse, so the provider outlives its
// builders. Keep it first.
AppDatabase::AppDatabase()
    : Player(provider, InspectModel<DbPlayer>()),
      Wallet(provider, InspectModel<DbWallet>()),
      PublicAddr(provider, InspectModel<DbPublicAddr>()),
      Uxto(provider, InspectModel<DbUxto>()),
      Tx(provider, InspectModel<DbTx>()),
      TxOut(provider, InspectModel<DbTxOut>()),
      TxIn(provider, InspectModel<DbTxIn>()),
      PublicListing(provider, InspectModel<DbPublicListing>()),
      InventoryLocation(provider, InspectModel<DbInventoryLocation>()),
      Inventory(provider, InspectModel<DbInventory>()),
      AssetTypeCombiner(provider, InspectModel<DbAssetTypeCombiner>()),
      AssetType(provider, InspectModel<DbAssetType>()),
      AssetTypeProperty(provider, InspectModel<DbAssetTypeProperty>()),
      ShopCatalog(provider, InspectModel<DbShopCatalog>()),
      Configuration(provider, InspectModel<DbConfiguration>()),
      SalesOrder(provider, InspectModel<DbSalesOrder>()),
      SalesOrderItem(provider, InspectModel<DbSalesOrderItem>()),
      AchievementType(provider, InspectModel<DbAchievementType>()),
      Achievement(provider, InspectModel<DbAchievement>()),
      SlpToken(provider, InspectModel<DbSlpToken>()),
      PublicBidding(provider, InspectModel<DbPublicBidding>()),
      Melds(provider, InspectModel<DbMelds>()),
      Promotion(provider, InspectModel<DbPromotion>()),
      TxLog(provider, InspectModel<DbTxLog>()),
      CustomToken(provider, InspectModel<DbCustomToken>()),
      OperatorOutput(provider, InspectModel<DbOperatorOutput>()) {}

AppDatabase::~AppDatabase() = default;

void AppDatabase::BeginTran() { provider.BeginTran(); }
Status AppDatabase::CommitTran() { return provider.CommitTran(); }
Status AppDatabase::RollbackTran() { return provider.RollbackTran(); }

// The lock covers the single query and is released on return; the rows are already collected by
// then.
Result<sql::Rows> AppDatabase::Queryx(const std::string& text, const std::vector<sql::Value>& args) {
    StatementLock lock;
    return provider.query(text, args);
}

Status Initialize(const std::string& passphrase) {
    if (config::IsMsSql()) return fail(kNoMsSql);
    if (!config::IsSqlLite()) fatal("you shouln't be here..never ever");
    auto& st = state();
    // Once open, the database keeps the phrase it was opened with: another
    // call only says whether it was given the same one.
    if (st.initialized.load()) {
        if (TestPassphrase(passphrase)) return {};
        return fail("the database is already open with another pass phrase");
    }

    bool openedHere = false;
    // A pool that is already open is reused and no key is derived; openedHere remembers this, so
    // that a failure below closes only a pool this call opened.
    if (!tdb::detail::poolOpen()) {
        openedHere = true;
        auto key = DeriveDbKey(passphrase);
        if (!key) fatal("something is wrong!");
        auto opened = tdb::detail::openPool(config::GetConfig()->DbFileName, *key);
        // Wiped before the result is looked at, so the derived key is cleared on failure as well
        // as on success.
        OPENSSL_cleanse(key->data(), key->size());
        if (!opened) return fail(opened.error());
    }

    dbProvider p;
    // Runs for every record at each start, so a record type added to the list gets its table in an
    // existing file too. A table that exists is left as it is: its DDL is not run again.
    Status s = forEachRecord([&](const ModelInfo& model) -> Status {
        std::string ddl = ConstructDDL(model, Provider::kSqlite);
        auto exists = doesTableExist(p, model.ModelName);
        if (!exists) return fail(exists.error());
        if (*exists) {
            log::Sql("Table", model.ModelName, "already exists");
        } else {
            log::Sql("Creating table ", model.ModelName, "as:");
            WriteScope w(p);
            StatementLock lock;
            log::Sql(ddl);
            if (auto r = p.exec(ddl, {}); !r) return fail(r.error());
        }
        std::vector<std::string> indexes;
        {
            // This lock ends with the block, because each index statement below takes the write
            // scope first and then the statement lock; holding it longer would reverse that order.
            StatementLock lock;
            auto c = tdb::detail::takeConnection();
            if (!c) return fail(c.error());
            auto idx = ConstructIndexDDL(model, **c, Provider::kSqlite);
            // Handed back before the result is checked, so a failed index lookup does not keep the
            // connection out of the pool.
            tdb::detail::returnConnection(std::move(*c));
            if (!idx) return fail(idx.error());
            indexes = std::move(*idx);
        }
        for (const auto& stmt : indexes) {
            WriteScope w(p);
            StatementLock lock;
            log::Sql("Creating db index:", stmt);
            if (auto r = p.exec(stmt, {}); !r) return fail(r.error());
        }
        return {};
    });
    if (!s) {
        // A file that this pass phrase cannot read (or a failed statement)
        // leaves nothing keyed behind, so a later start can try again.
        if (openedHere) tdb::detail::closePool();
        return s;
    }
    {
        // The phrase is stored before the flag is set, so a caller that sees initialized can
        // already compare against it. The updater starts after both, when Open succeeds.
        std::lock_guard lock(st.mu);
        st.passphrase = passphrase;
        st.hasPassphrase = true;
    }
    st.initialized.store(true);
    StartConfigUpdater();
    return {};
}

// Works on a connection of its own and touches neither the pool nor the shared state, so it can
// run before Initialize.
Status TestDbConnection(const std::string& passphrase) {
    if (config::IsMsSql()) return fail(kNoMsSql);
    if (!config::IsSqlLite()) return fail("unknown database type");
    auto key = DeriveDbKey(passphrase);
    if (!key) return fail("bad key, cannot generate proper key!");
    // Open without creating: a missing file must not turn into an empty one.
    auto c = tdb::detail::openKeyed(config::GetConfig()->DbFileName, *key, sql::Connection::Mode::kOpenExisting);
    OPENSSL_cleanse(key->data(), key->size());
    if (!c) return fail(c.error());
    // Makes SQLite read the schema from the file. Only success counts, not the rows: a readable
    // database without tables passes.
    auto r = (*c)->query("SELECT 1 as X FROM sqlite_master where type='table'");
    if (!r) return fail(r.error());
    return {};
}

// For SQLITE_NOTADB a table text of the form "A due to B" becomes "A."; a text without " due to"
// is returned whole. Other codes put the cause's message into the text.
std::string PassphraseTestFailureText(const Error& cause) {
    if (cause.code() != SQLITE_NOTADB) return maps::AsString("AInitialize_3", cause.message());
    const std::string table = maps::Load("AInitialize_3");
    const auto because = table.find(" due to");
    return because == std::string::npos ? table : table.substr(0, because) + ".";
}

bool TestPassphrase(const std::string& text) {
    auto& st = state();
    std::lock_guard lock(st.mu);
    // The flag, not the phrase's content, tells whether a phrase has been stored.
    if (!st.hasPassphrase) return false;
    // Comparing digests keeps the time independent of where the texts differ.
    auto a = crypto::sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // Both digests have the same length whatever the texts' lengths, which lets CRYPTO_memcmp
    // compare a fixed number of bytes.
    auto b = crypto::sha256(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(st.passphrase.data()), st.passphrase.size()));
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::unique_ptr<AppDatabase>> Open() {
    if (!state().initialized.load()) return fail("the database is not open");
    return std::make_unique<AppDatabase>();
}

// Answers a copy taken under the lock; changing it does not change the current player. Use
// ChangeCurrentPlayer for that.
std::optional<DbPlayer> CurrentPlayer() {
    auto& st = state();
    std::lock_guard lock(st.mu);
    return st.player;
}

void SetCurrentPlayer(const DbPlayer& player) {
    auto& st = state();
    std::lock_guard lock(st.mu);
    st.player = player;
}

// Runs change while holding the state lock, so edits of different fields from several threads do
// not overwrite each other. The callback must be short and must not call CurrentPlayer,
// SetCurrentPlayer or TestPassphrase, which take the same lock. Without a player it is not called.
void ChangeCurrentPlayer(const std::function<void(DbPlayer&)>& change) {
    auto& st = state();
    std::lock_guard lock(st.mu);
    if (st.player) change(*st.player);
}

int32_t CurrentWalletId() { return state().walletId.load(); }
void SetCurrentWalletId(int32_t id) { state().walletId.store(id); }

void CloseDatabaseAfterStop() {
    StopConfigUpdater();
    // exchange lets only one caller go on to close, and clears the flag before waiting for the
    // locks, so Open refuses new units meanwhile.
    if (!state().initialized.exchange(false)) return;
    dbProvider p;
    WriteScope w(p);
    StatementLock lock;
    (void)tdb::detail::foldAndClosePool(std::chrono::milliseconds(2000));
}

bool FoldDatabaseAtExit(std::chrono::milliseconds within) {
    // One deadline covers both steps: if within is 2000 ms and the locks take 1500, the fold gets
    // about 500.
    const auto deadline = std::chrono::steady_clock::now() + within;
    // On a timeout the flag stays set and the database stays open for the tasks still using it.
    if (!tdb::detail::takeLocksForExit(deadline)) return false;
    state().initialized.store(false);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return tdb::detail::foldAndClosePool(left);
}

void ResetForTesting() {
    StopConfigUpdater();
    auto& st = state();
    {
        std::lock_guard lock(st.mu);
        // Wiped before clear(), which only resets the length and can leave the characters in
        // memory.
        OPENSSL_cleanse(st.passphrase.data(), st.passphrase.size());
        st.passphrase.clear();
        st.hasPassphrase = false;
        st.player.reset();
    }
    st.initialized.store(false);
    st.walletId.store(0);
    tdb::detail::closePool();
    tdb::detail::resetForTesting();
}

}  // namespace tlk::tdb
