/*
 * Finds or creates the player's wallet row and runs the wallet object on top of it. Both ways in,
 * from a phrase and from the database, settle on one row, build the PlayerWallet, make it current,
 * load its addresses and then initialize it. The row and the chain service are guarded by mu_;
 * lifeMu_ covers the replacement of the service and the final stop, and is taken first where both
 * are needed. Calls about the wallet's own transactions, from storing to undoing, are passed on to
 * ownTxs_.
 */
#include "chainmote/player_wallet.h"

#include "base/clock.h"
#include "chainmote/bip44/address_rows.h"
#include "chainmote/bip44/bip44.h"
#include "chainmote/script_address.h"
#include "config/config.h"
#include "config/test_chain.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/reports.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace tlk::chainmote {

using tdb::models::DbTx;
using tdb::models::DbTxOut;
using tdb::models::DbUxto;

namespace {

constexpr int kAddressCount = 10;

// Height and hash name one block and must be changed together. A new wallet row records it as its
// last scanned block.
struct StartingBlock {
    int32_t height;
    const char* hash;
};
constexpr StartingBlock kMainStart{681182, "000000000000000002ff700e2bc964d2d54c0e1955dc5f0e532cbdd3f4bfc486"};
constexpr StartingBlock kTestStart{1400000, "0000000000146da9eea6f299ca19ccb81371aa2e9490db229d610e74c4790e08"};

// A local regtest chain (test builds only) is scanned from its genesis.
neutrino::BlockStamp regtestStart() { return {0, bch::hashToHex(bch::RegTestParams().genesisHash), 0}; }

neutrino::BlockStamp startingBlock() {
    if (config::IsRegTest()) return regtestStart();
    const StartingBlock& b = config::IsTestNet() ? kTestStart : kMainStart;
    return {b.height, b.hash, 0};
}

int64_t now() { return systemClock()->unixSeconds(); }

// Clears a secret text when it goes out of scope.
class WipeOnExit {
public:
    // Keeps a reference, so the string must be declared before the guard and outlive it. The
    // buffer is looked up at exit, so text assigned after the guard was made is wiped too.
    explicit WipeOnExit(std::string& s) : s_(s) {}
    ~WipeOnExit() { crypto::wipe(s_.data(), s_.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& s_;
};

// Rolls the unit's transaction back unless it was committed.
Status rollback(tdb::AppDatabase& db, const Error& cause) {
    if (auto r = db.RollbackTran(); !r) log::Error("Failed to roll back", r.error());
    return fail(cause);
}

// The player's wallet row with this master key, if any.
Result<std::optional<tdb::models::DbWallet>> checkIfWalletExists(const std::string& privateKey, int32_t playerId) {
    return tdb::WithUnit([&](tdb::AppDatabase& db) {
        // The player is part of the match, so one phrase held by two players gives two rows.
        // Should several rows match, the lowest ID wins.
        return db.Wallet.Where("PrivateKey", "=", privateKey)
            .Where("PlayerID", "=", playerId)
            .Sort("ID", "ASC")
            .Limit(1)
            .FirstOrDefault();
    });
}

// Inserts the new row and its ten address rows, all or none.
Status Save(tdb::models::DbWallet& row, const bip44::ExtendedKey& master) {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    db.BeginTran();
    if (auto ins = db.Wallet.Insert(row); !ins) return rollback(db, ins.error());
    WalletAddresses generator;
    // The open unit is passed along, so the address rows join this transaction and a failure takes
    // the wallet row back with them.
    if (auto s = generator.GenerateWalletAddress(kAddressCount, master, row, &db); !s) return rollback(db, s.error());
    if (auto s = db.CommitTran(); !s) {
        row.ID = 0;
        return s;
    }
    return {};
}

// Loads the address rows; a wallet without any gets its ten once more.
Status loadAddresses(PlayerWallet& wallet, const std::function<Result<bip44::ExtendedKey>()>& master) {
    // The master key comes as a function, so the load path derives it only when address rows are
    // missing. Rows generated here are read back from the database, and finding none even then is
    // an error.
    const auto row = wallet.DbWallet();
    auto n = wallet.Addresses().loadPublicAddressesFromDb(row.ID);
    if (!n) return fail(n.error());
    if (*n > 0) return {};
    auto key = master();
    if (!key) return fail(key.error());
    if (auto s = wallet.Addresses().GenerateWalletAddress(kAddressCount, *key, row); !s) return s;
    n = wallet.Addresses().loadPublicAddressesFromDb(row.ID);
    if (!n) return fail(n.error());
    if (*n == 0) return fail("unable to create public addresses");
    return {};
}

bip44::Network networkOf(int32_t walletNetworkType) { return bip44::NetworkOfWalletType(walletNetworkType); }

// Read from the configuration when a wallet is made from a phrase. When a stored wallet is opened,
// the type in its row decides, so it keeps its network even if the configuration has changed.
int32_t walletNetworkType() {
    if (config::IsRegTest()) return bip44::kWalletNetworkRegtest;
    return config::IsTestNet() ? bip44::kWalletNetworkTest : bip44::kWalletNetworkMain;
}

}  // namespace

std::string GetStartingBlock() { return startingBlock().Hash; }
int32_t GetStartingBlockHeight() { return startingBlock().Height; }

// Goes by the name of the given parameters, not by the configuration; a name that is neither
// regtest nor testnet gets the main-net block.
neutrino::BlockStamp StartingBlockOf(const bch::ChainParams& params) {
    if (params.name == bch::RegTestParams().name) return regtestStart();
    const StartingBlock& b = params.name == bch::TestNet3Params().name ? kTestStart : kMainStart;
    return {b.height, b.hash, 0};
}

Result<std::string> NewWalletMnemonicString() { return bip44::NewWalletMnemonicString(); }

// An empty phrase makes a new wallet; a phrase the player already has leads back to the stored row
// instead of a second one.
Result<std::shared_ptr<Wallet>> NewWalletFromBip39Seed(const std::string& phrase, int32_t playerId) {
    if (playerId == 0) return fail("Player " + std::to_string(playerId) + " does not exists!");
    // One wallet database per process: a started wallet holds its light client.
    if (AnyWalletStarted()) return fail("stop the wallet (M5) before opening another one");
    log::Info("Creating a new wallet from mnemonic string");
    const int32_t networkType = walletNetworkType();
    log::Info(networkType == bip44::kWalletNetworkMain   ? "Running on live (main-net) network"
              : networkType == bip44::kWalletNetworkTest ? "Running on test network"
                                                         : "Running on a local regtest chain");

    // Copied because the guard below wipes it, which must not touch the caller's text; the wipe
    // then covers every return that follows.
    std::string mnemonic = phrase;
    WipeOnExit wipeMnemonic(mnemonic);
    if (mnemonic.empty()) {
        log::Info("mnemonic is empty, creating new one");
        auto fresh = bip44::NewWalletMnemonicString();
        if (!fresh) return fail(fresh.error().wrap("unable to create a recovery phrase"));
        mnemonic = std::move(*fresh);
    } else if (auto valid = bip44::ValidateMnemonic(mnemonic); !valid) {
        // Only the reason: the phrase itself never enters an error or a log.
        return fail("the recovery phrase is not a valid BIP39 mnemonic: " + valid.error().message());
    }
    auto master = bip44::NewKeyFromMnemonic(mnemonic, "", networkOf(networkType));
    // By now the phrase was generated or has passed validation, so a failure here is no input
    // error and is not returned as one.
    if (!master) fatal("unable to derive the wallet's master key: " + master.error().message());

    tdb::models::DbWallet row;
    row.PlayerID = playerId;
    row.Currency = 1;
    row.NetworkType = networkType;
    // Also the search key below: the same phrase on the same network derives the same key, which
    // is how a restore finds its earlier row.
    row.PrivateKey = master->HdKey.String();
    row.IsWifImported = 0;
    row.WifImportDate = 0;
    row.InsertDate = now();
    row.Bip39Seed = mnemonic;
    row.LastUsedPubKeyIndex = 1;
    row.LastScannedBlock = GetStartingBlock();
    row.LastScannedBlockHeight = GetStartingBlockHeight();

    {
        // The look-up and the insert as one step: two restores of one phrase
        // at once must not both find no row and store it twice.
        static auto* rowMu = new std::mutex;
        std::lock_guard rowLock(*rowMu);
        auto existing = checkIfWalletExists(row.PrivateKey, playerId);
        if (!existing) return fail(existing.error());
        if (*existing) {
            // The stored row replaces the prepared one whole, so its ID, scan position and insert
            // date are kept.
            row = std::move(**existing);
        } else if (auto saved = Save(row, *master); !saved) {
            return fail(saved.error());
        }
    }

    auto wallet = std::make_shared<PlayerWallet>(std::move(row));
    setCurrentWallet(wallet);
    // A row saved just now already has its addresses, so this only loads them; an older row left
    // without any has them made from the master key.
    if (auto s = loadAddresses(*wallet, [&]() -> Result<bip44::ExtendedKey> { return *master; }); !s)
        return fail(s.error());
    if (auto s = wallet->Initialize(); !s) return fail(s.error());
    return std::shared_ptr<Wallet>(wallet);
}

Result<std::shared_ptr<Wallet>> LoadWalletFromDatabase(int32_t playerId) {
    auto found = tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.Wallet.Where("PlayerID", "=", playerId).Sort("ID", "ASC").Limit(1).FirstOrDefault();
    });
    if (!found) return fail(found.error());
    if (!*found) return fail(WalletDoesNotExistsError());

    auto wallet = std::make_shared<PlayerWallet>(std::move(**found));
    setCurrentWallet(wallet);
    // The stored phrase is used as it stands: a wallet that was created from
    // it must open whatever its words are.
    auto master = [&]() -> Result<bip44::ExtendedKey> {
        // DbWallet returns a copy, so the wipes clear this copy's secrets and leave the wallet's
        // own row intact.
        auto row = wallet->DbWallet();
        WipeOnExit wipeMnemonic(row.Bip39Seed);
        WipeOnExit wipeKey(row.PrivateKey);
        return bip44::NewKeyFromMnemonic(row.Bip39Seed, "", networkOf(row.NetworkType));
    };
    if (auto s = loadAddresses(*wallet, master); !s) return fail(s.error());
    if (auto s = wallet->Initialize(); !s) return fail(s.error());
    return std::shared_ptr<Wallet>(wallet);
}

// netParams_ is built from row_, since the parameter has been moved from by then; row_ must
// therefore stay declared before netParams_. The row's network type must have parameters, as the
// result is dereferenced at once.
PlayerWallet::PlayerWallet(tdb::models::DbWallet row)
    : row_(std::move(row)),
      netParams_(*bip44::ParamsOf(bip44::NetworkOfWalletType(row_.NetworkType))) {}

std::shared_ptr<neutrino::ChainService> PlayerWallet::ChService() const { return chainService(); }

std::shared_ptr<neutrino::ChainService> PlayerWallet::chainService() const {
    std::lock_guard lock(mu_);
    return chService_;
}

void PlayerWallet::SetChService(std::shared_ptr<neutrino::ChainService> service) {
    // lifeMu_ before mu_: taking them the other way round elsewhere could deadlock. The stopped
    // flag belongs to the previous service, so it is cleared for the new one.
    std::lock_guard life(lifeMu_);
    chainStopped_ = false;
    std::lock_guard lock(mu_);
    chService_ = std::move(service);
}

tdb::models::DbWallet PlayerWallet::DbWallet() const {
    std::lock_guard lock(mu_);
    return row_;
}

PlayerWallet::~PlayerWallet() {
    std::lock_guard life(lifeMu_);
    // The rewind thread is checked too, as it may need joining although the wallet is not started.
    // A destructor cannot report, so the result is dropped.
    if (started_.load() || rewindThread_.joinable()) (void)stopLocked();
}

Result<WalletAddress> PlayerWallet::GetChangeDbAddress() {
    auto row = addresses_.GetChangeDbAddress(DbWallet().ID);
    if (!row) return fail(row.error());
    return WalletAddress{row->ID, row->BchAddr};
}

void PlayerWallet::UpdateLastScannedBlock(int32_t height, const std::string& blockHash) {
    int32_t id = 0;
    {
        // Memory is updated first and the lock dropped before the database is touched, so readers
        // of the row do not wait for the write. If the write fails, the stored position stays
        // behind the one in memory until a later update succeeds.
        std::lock_guard lock(mu_);
        row_.LastScannedBlockHeight = height;
        row_.LastScannedBlock = blockHash;
        id = row_.ID;
    }
    auto updated = tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.Wallet.Where("ID", "=", id)
            .Set("LastScannedBlockHeight", height)
            .Set("LastScannedBlock", blockHash)
            .Update();
    });
    if (!updated) log::Error("Failed to update last seen height", updated.error());
}

// --- holding the extractor ---------------------------------------------------

void PlayerWallet::PauseTxExtractor() {
    pauseCount_.fetch_add(1);
    log::Fine("The tx extractor is paused");
}

void PlayerWallet::ResumeTxExtractor() {
    // Never below zero: a stray resume must not cancel another worker's hold.
    int n = pauseCount_.load();
    // A failed exchange reloads n, so the test against zero is made on the fresh value. Two
    // resumes at a count of 2: one makes it 1, the other fails, reads 1 and makes it 0; a third
    // changes nothing.
    while (n > 0 && !pauseCount_.compare_exchange_weak(n, n - 1)) {
    }
    log::Fine("The tx extractor is resumed");
}

// --- sending ------------------------------------------------------------------

BroadcastResult PlayerWallet::BroadcastTransaction(const bch::Transaction& tx) {
    return ownTxs_.internalBroadcastTransaction(tx, false);
}

BroadcastResult PlayerWallet::BroadcastTransactionNoWalletCheck(const bch::Transaction& tx) {
    return ownTxs_.internalBroadcastTransaction(tx, true);
}

Status PlayerWallet::PersistAndBroadcastTransaction(const BaseTransaction& tx) {
    // Stored first, so a transaction that could not be recorded is not sent from here. A send that
    // fails is reported with the record already stored.
    if (auto s = StoreTransaction(tx); !s) return s;
    return SendStoredTransaction(tx);
}

Status PlayerWallet::StoreTransaction(const BaseTransaction& tx) { return ownTxs_.StoreTransaction(tx); }

Status PlayerWallet::SendStoredTransaction(const BaseTransaction& tx) { return ownTxs_.SendStoredTransaction(tx); }

bool PlayerWallet::IsStoredTransaction(const std::string& txHash) { return ownTxs_.IsStoredTransaction(txHash); }

Status PlayerWallet::DropPendingTransaction(tdb::AppDatabase& db, const std::string& txHash) {
    return ownTxs_.DropPendingTransaction(db, txHash);
}

// These handlers are registered on the class, not on ownTxs_, so they belong to no single wallet
// object. The number that Add returns is what the matching Remove takes.
int PlayerWallet::AddOwnTxUndo(OwnTxUndo undo) { return OwnTransactions::AddOwnTxUndo(std::move(undo)); }
void PlayerWallet::RemoveOwnTxUndo(int id) { OwnTransactions::RemoveOwnTxUndo(id); }
int PlayerWallet::AddOwnTxRedo(OwnTxRedo redo) { return OwnTransactions::AddOwnTxRedo(std::move(redo)); }
void PlayerWallet::RemoveOwnTxRedo(int id) { OwnTransactions::RemoveOwnTxRedo(id); }
int PlayerWallet::AddOwnTxLater(OwnTxLater later) { return OwnTransactions::AddOwnTxLater(std::move(later)); }
void PlayerWallet::RemoveOwnTxLater(int id) { OwnTransactions::RemoveOwnTxLater(id); }
void PlayerWallet::RunLeftForLater() { ownTxs_.RunLeftForLater(); }
Status PlayerWallet::UndoOwnTransactions(const std::vector<std::string>& txHashes) {
    return ownTxs_.UndoOwnTransactions(txHashes);
}
Status PlayerWallet::RestoreUndone(tdb::AppDatabase& db, const UndoneTx& undone) {
    return ownTxs_.RestoreUndone(db, undone);
}
std::optional<PlayerWallet::UndoneTx> PlayerWallet::UndoneRecord(const std::string& txHash) const {
    return ownTxs_.UndoneRecord(txHash);
}

void PlayerWallet::RedoOwnTransactions(const std::vector<std::string>& txHashes, int32_t height) {
    ownTxs_.RedoOwnTransactions(txHashes, height);
}

std::vector<std::string> PlayerWallet::KeptTransactions() const { return ownTxs_.KeptTransactions(); }
std::vector<std::string> PlayerWallet::PendingTransactions() const { return ownTxs_.PendingTransactions(); }
bool PlayerWallet::IsFirstSendDue(const std::string& txHash) const { return ownTxs_.IsFirstSendDue(txHash); }
void PlayerWallet::AnnounceKeptAtStart() { ownTxs_.AnnounceKeptAtStart(); }
bool PlayerWallet::ReadKeptAgain() { return ownTxs_.ReadKeptAgain(); }
bool PlayerWallet::IsGivenUp(const std::string& txHash) const { return ownTxs_.IsGivenUp(txHash); }
int32_t PlayerWallet::RefusedBlocks(const std::string& txHash) const { return ownTxs_.RefusedBlocks(txHash); }
std::string PlayerWallet::ReplacementOf(const std::string& txHash) const { return ownTxs_.ReplacementOf(txHash); }

Result<DbTx> PlayerWallet::PersistWalletTransaction(tdb::AppDatabase& db, const BaseTransaction& tx) {
    // This form fixes the last argument to true; the lower-case one below lets its caller decide
    // about the change.
    return ownTxs_.persistWalletTransaction(db, tx, true);
}

Result<DbTx> PlayerWallet::persistWalletTransaction(tdb::AppDatabase& db, const BaseTransaction& tx, bool addChange) {
    return ownTxs_.persistWalletTransaction(db, tx, addChange);
}

Status PlayerWallet::checkConsistency(const BaseTransaction& tx) const { return ownTxs_.checkConsistency(tx); }

Result<int64_t> PlayerWallet::AddUxtoIfMissing(tdb::AppDatabase& db, const DbTx& tx, const CashBackTxOut& change) {
    return ownTxs_.AddUxtoIfMissing(db, tx, change);
}

}  // namespace tlk::chainmote
