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

#include <algorithm>
#include <functional>
#include <mutex>

namespace tlk::chainmote {

using tdb::models::DbTx;
using tdb::models::DbTxOut;
using tdb::models::DbUxto;

namespace {

constexpr int kAddressCount = 10;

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

// One setting per own transaction that is stored and not yet offered to the
// peers, holding the raw transaction: written with its rows, removed once the
// peers have answered its send or with its dropped rows. One found at
// start-up names a transaction whose process died before it could send it.
constexpr std::string_view kUnsentPrefix = "wallet-unsent-tx_";

std::string unsentName(const std::string& txHash) { return std::string(kUnsentPrefix) + txHash; }

// Clears a secret text when it goes out of scope.
class WipeOnExit {
public:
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
    if (auto s = generator.GenerateWalletAddress(kAddressCount, master, row, &db); !s) return rollback(db, s.error());
    if (auto s = db.CommitTran(); !s) {
        row.ID = 0;
        return s;
    }
    return {};
}

// Loads the address rows; a wallet without any gets its ten once more.
Status loadAddresses(PlayerWallet& wallet, const std::function<Result<bip44::ExtendedKey>()>& master) {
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

int32_t walletNetworkType() {
    if (config::IsRegTest()) return bip44::kWalletNetworkRegtest;
    return config::IsTestNet() ? bip44::kWalletNetworkTest : bip44::kWalletNetworkMain;
}

}  // namespace

std::string GetStartingBlock() { return startingBlock().Hash; }
int32_t GetStartingBlockHeight() { return startingBlock().Height; }

neutrino::BlockStamp StartingBlockOf(const bch::ChainParams& params) {
    if (params.name == bch::RegTestParams().name) return regtestStart();
    const StartingBlock& b = params.name == bch::TestNet3Params().name ? kTestStart : kMainStart;
    return {b.height, b.hash, 0};
}

Result<std::string> NewWalletMnemonicString() { return bip44::NewWalletMnemonicString(); }

Result<std::shared_ptr<Wallet>> NewWalletFromBip39Seed(const std::string& phrase, int32_t playerId) {
    if (playerId == 0) return fail("Player " + std::to_string(playerId) + " does not exists!");
    // One wallet database per process: a started wallet holds its light client.
    if (AnyWalletStarted()) return fail("stop the wallet (M5) before opening another one");
    log::Info("Creating a new wallet from mnemonic string");
    const int32_t networkType = walletNetworkType();
    log::Info(networkType == bip44::kWalletNetworkMain   ? "Running on live (main-net) network"
              : networkType == bip44::kWalletNetworkTest ? "Running on test network"
                                                         : "Running on a local regtest chain");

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
    if (!master) fatal("unable to derive the wallet's master key: " + master.error().message());

    tdb::models::DbWallet row;
    row.PlayerID = playerId;
    row.Currency = 1;
    row.NetworkType = networkType;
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
            row = std::move(**existing);
        } else if (auto saved = Save(row, *master); !saved) {
            return fail(saved.error());
        }
    }

    auto wallet = std::make_shared<PlayerWallet>(std::move(row));
    setCurrentWallet(wallet);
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
        auto row = wallet->DbWallet();
        WipeOnExit wipeMnemonic(row.Bip39Seed);
        WipeOnExit wipeKey(row.PrivateKey);
        return bip44::NewKeyFromMnemonic(row.Bip39Seed, "", networkOf(row.NetworkType));
    };
    if (auto s = loadAddresses(*wallet, master); !s) return fail(s.error());
    if (auto s = wallet->Initialize(); !s) return fail(s.error());
    return std::shared_ptr<Wallet>(wallet);
}

PlayerWallet::PlayerWallet(tdb::models::DbWallet row)
    : row_(std::move(row)),
      netParams_(*bip44::ParamsOf(bip44::NetworkOfWalletType(row_.NetworkType))) {}

std::shared_ptr<neutrino::ChainService> PlayerWallet::ChService() const { return chainService(); }

std::shared_ptr<neutrino::ChainService> PlayerWallet::chainService() const {
    std::lock_guard lock(mu_);
    return chService_;
}

void PlayerWallet::SetChService(std::shared_ptr<neutrino::ChainService> service) {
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
    while (n > 0 && !pauseCount_.compare_exchange_weak(n, n - 1)) {
    }
    log::Fine("The tx extractor is resumed");
}

// --- sending ------------------------------------------------------------------

namespace {

// No peer can hold the transaction: none asked for it, or every peer that
// asked refused it and none of them said it already had it.
bool isDefiniteReject(const neutrino::SendResult& sent) {
    if (sent.Errors.empty()) return false;
    if (sent.PeersAsked <= 0) return true;
    if (sent.Rejections.size() < static_cast<std::size_t>(sent.PeersAsked)) return false;
    return std::none_of(sent.Rejections.begin(), sent.Rejections.end(),
                        [](const auto& r) { return r.alreadyKnown(); });
}

}  // namespace

BroadcastResult PlayerWallet::BroadcastTransaction(const bch::Transaction& tx) {
    return internalBroadcastTransaction(tx, false);
}

BroadcastResult PlayerWallet::BroadcastTransactionNoWalletCheck(const bch::Transaction& tx) {
    return internalBroadcastTransaction(tx, true);
}

BroadcastResult PlayerWallet::internalBroadcastTransaction(const bch::Transaction& tx, bool skipWalletCheck) {
    auto chain = chainService();
    if (!chain || (!skipWalletCheck && !chain->IsFullySynced()))
        return {BroadcastOutcome::NotSent, tdb::maps::AsError("BroadcastTransaction_2"), {}};
    const std::string id = tx.txid();
    log::Debug("Broadcasting tx:" + id + " to the network");

    std::lock_guard lock(walletLock_);
    auto sent = chain->SendTransactionInSynch(tx);
    const bool rejected = isDefiniteReject(sent);
    // Past this point the transaction may be out. A definite reject keeps
    // the note: its rows are dropped with it, or by the next start's sweep.
    if (!rejected) clearUnsentNote(id);
    if (!sent.Errors.empty()) {
        auto err = tdb::maps::AsError("BroadcastTransaction_1", id, sent.Errors.front().message());
        if (rejected) return {BroadcastOutcome::Rejected, std::move(err), std::move(sent.Rejections)};
        // A peer already holds it: it is out, whatever the others said.
        log::Warn("Peers refused transaction", id, "but it is already known:", err.message());
    }
    auto pool = chain->WaitForTxMempoolConfirmation(tx);
    if (pool.Count > 0) {
        log::Fine("The mem-pool reported transaction", id, "total reports", pool.Count);
        log::Debug("Broadcast done with no error,tx:" + id);
        return {BroadcastOutcome::Confirmed, std::nullopt, std::move(sent.Rejections)};
    }
    Error err = pool.Err.value_or(Error(neutrino::kErrTxNotConfirmed));
    log::Error("No peer reported tx", id, "in mem-pool, aborting, total mem-pool counter", pool.Count);
    return {BroadcastOutcome::Unconfirmed, std::move(err), std::move(sent.Rejections)};
}

Status PlayerWallet::PersistAndBroadcastTransaction(const BaseTransaction& tx) {
    if (!tx.TxBuilder) return fail("the transaction has no builder");
    auto chain = chainService();
    if (!chain || !chain->IsFullySynced()) return fail(tdb::maps::AsError("BroadcastTransaction_2"));

    std::string txHash;
    {
        auto opened = tdb::Open();
        if (!opened) return fail(opened.error());
        auto& db = **opened;
        db.BeginTran();
        auto stored = persistUnsentTransaction(db, tx);
        if (!stored) return rollback(db, stored.error());
        if (auto s = db.CommitTran(); !s) return s;
        txHash = stored->TxHash;
    }

    // Sent with no database transaction open: other writers go on while the
    // peers answer, and the pending rows are visible to every reader.
    auto sent = BroadcastTransactionNoWalletCheck(tx.TxBuilder->RawTx);
    if (sent.reachedNoPeer()) {
        if (auto s = dropInOwnTransaction(txHash); !s)
            log::Error("Failed to drop the rows of refused transaction", txHash, s.error());
    }
    if (sent.Err) return fail(*sent.Err);
    return {};
}

// --- dropping a pending transaction -------------------------------------------

Status PlayerWallet::dropInOwnTransaction(const std::string& txHash) {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    db.BeginTran();
    if (auto s = DropPendingTransaction(db, txHash); !s) return rollback(db, s.error());
    return db.CommitTran();
}

Status PlayerWallet::DropPendingTransaction(tdb::AppDatabase& db, const std::string& txHash) {
    if (!db.InTransaction()) {
        db.BeginTran();
        if (auto s = DropPendingTransaction(db, txHash); !s) return rollback(db, s.error());
        return db.CommitTran();
    }
    auto found = db.Tx.Where("TxHash", "=", txHash).Limit(1).FirstOrDefault();
    if (!found) return fail(found.error());
    if (!*found) return {};
    std::unordered_set<int32_t> visiting;
    return dropPending(db, **found, visiting);
}

Status PlayerWallet::dropPending(tdb::AppDatabase& db, const DbTx& tx, std::unordered_set<int32_t>& visiting) {
    // Rows the chain-record extractor stored, or a transaction already seen,
    // are not ours to undo.
    if (tx.Status != 0 || tx.BatchID != tx.ID) return {};
    if (!visiting.insert(tx.ID).second) return fail("own pending transactions spend each other: " + tx.TxHash);

    auto change = db.Uxto.Where("TxInID", "=", tx.ID).ToList();
    if (!change) return fail(change.error());
    for (const auto& out : *change) {
        if (out.TxOutID == 0) continue;
        auto spender = db.Tx.Where("ID", "=", out.TxOutID).Limit(1).FirstOrDefault();
        if (!spender) return fail(spender.error());
        if (!*spender) continue;
        const DbTx& next = **spender;
        // Only an own pending transaction can be undone with this one; any
        // other spender means the change is out there, so nothing is dropped.
        if (next.Status != 0 || next.BatchID != next.ID)
            return fail("the change of " + tx.TxHash + " is spent by " + next.TxHash);
        if (auto s = dropPending(db, next, visiting); !s) return s;
    }

    if (auto r = db.TxOut.Where("TxID", "=", tx.ID).Delete(); !r) return fail(r.error());
    if (auto r = db.TxIn.Where("TxID", "=", tx.ID).Delete(); !r) return fail(r.error());
    if (auto r = db.Uxto.Where("TxInID", "=", tx.ID).Delete(); !r) return fail(r.error());
    if (auto r = db.Uxto.Where("TxOutID", "=", tx.ID).Set("Status", 0).Set("TxOutID", tdb::Nothing).Update(); !r)
        return fail(r.error());
    if (auto r = db.Tx.Where("ID", "=", tx.ID).Delete(); !r) return fail(r.error());
    if (auto s = tdb::maps::PlayerConfigurationMap().RemoveConfigurationWithDbConnection(unsentName(tx.TxHash), db); !s)
        return s;
    log::Info("Dropped refused transaction", tx.TxHash);
    return {};
}

// --- own transactions that were never sent ---------------------------------------

Result<DbTx> PlayerWallet::persistUnsentTransaction(tdb::AppDatabase& db, const BaseTransaction& tx) {
    auto row = persistWalletTransaction(db, tx, true);
    if (!row || row->Status != 0 || row->BatchID != row->ID) return row;
    const std::string raw = crypto::toHex(tx.TxBuilder->RawTx.serialize());
    if (auto s = tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(unsentName(row->TxHash), raw, db);
        !s)
        return fail(s.error());
    return row;
}

void PlayerWallet::clearUnsentNote(const std::string& txHash) {
    const std::string name = unsentName(txHash);
    auto& settings = tdb::maps::PlayerConfigurationMap();
    if (!settings.GetConfiguration(name).empty()) settings.RemoveConfiguration(name);
}

std::vector<std::string> PlayerWallet::readUnsentNotes() {
    std::vector<std::string> out;
    for (const auto& name : tdb::maps::PlayerConfigurationMap().GetKeys())
        if (name.starts_with(kUnsentPrefix)) out.push_back(name.substr(kUnsentPrefix.size()));
    return out;
}

std::size_t PlayerWallet::PendingUnsentCount() const {
    std::lock_guard lock(unsentMu_);
    return unsentAtLoad_.size();
}

Result<std::size_t> PlayerWallet::SweepUnsentTransactions() {
    std::vector<std::string> hashes;
    {
        std::lock_guard lock(unsentMu_);
        hashes.assign(unsentAtLoad_.begin(), unsentAtLoad_.end());
    }
    auto chain = chainService();
    if (!chain || !chain->IsFullySynced() || chain->PeerCount() <= 0)
        return fail("the light client is not synced or has no peer");
    std::size_t dropped = 0;
    for (const auto& hash : hashes) {
        // A failure keeps the note, so the next start looks again.
        if (auto s = sweepUnsent(*chain, hash); !s)
            log::Error("Failed to settle own transaction", hash, "stored before a stop:", s.error());
        else
            dropped += *s ? 1 : 0;
        std::lock_guard lock(unsentMu_);
        unsentAtLoad_.erase(hash);
    }
    return dropped;
}

Result<bool> PlayerWallet::sweepUnsent(neutrino::ChainService& chain, const std::string& hash) {
    const std::string name = unsentName(hash);
    auto row = tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<std::optional<DbTx>> {
        return db.Tx.Where("TxHash", "=", hash).Limit(1).FirstOrDefault();
    });
    if (!row) return fail(row.error());
    // Seen on the chain since, or not the wallet's own: nothing to undo.
    if (!*row || (*row)->Status != 0 || (*row)->BatchID != (*row)->ID) {
        clearUnsentNote(hash);
        return false;
    }
    auto spent = tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Uxto.Where("TxOutID", "=", (*row)->ID).ToList(); });
    if (!spent) return fail(spent.error());
    // A scanned block or a peer's pool spent its coins: it went out after
    // all, or lost them to another transaction; the chain decides.
    for (const auto& in : *spent) {
        if (isTxAlreadySpent(in.TxHash, static_cast<uint32_t>(in.Idx))) {
            log::Info("Own transaction", hash, "stored before a stop has its coins spent on the chain; left to it");
            clearUnsentNote(hash);
            return false;
        }
    }
    bch::Bytes raw;
    const std::string text = tdb::maps::PlayerConfigurationMap().GetConfiguration(name);
    if (crypto::fromHex(text, raw)) {
        if (auto tx = bch::Transaction::parse(raw); tx && tx->txid() == hash) {
            std::lock_guard lock(walletLock_);
            if (chain.WaitForTxMempoolConfirmation(*tx).Count > 0) {
                log::Info("Own transaction", hash, "stored before a stop is in a peer's memory pool; kept");
                clearUnsentNote(hash);
                return false;
            }
        }
    }
    // Never offered to a peer, in no scanned block and in no peer's pool:
    // its coins are the player's again.
    if (auto s = dropInOwnTransaction(hash); !s) return fail(s.error());
    log::Info("Dropped own transaction", hash, "that a stop kept from being sent");
    return true;
}

// --- the store ------------------------------------------------------------------

Result<DbTx> PlayerWallet::PersistWalletTransaction(tdb::AppDatabase& db, const BaseTransaction& tx) {
    return persistWalletTransaction(db, tx, true);
}

Result<DbTx> PlayerWallet::persistWalletTransaction(tdb::AppDatabase& db, const BaseTransaction& tx, bool addChange) {
    const WalletTransactionBuilder* b = tx.TxBuilder.get();
    if (!b) return fail("the transaction has no builder");
    const std::string hash = b->RawTx.txid();
    auto existing = db.Tx.Where("TxHash", "=", hash).Limit(1).FirstOrDefault();
    if (!existing) return fail(existing.error());
    if (*existing) return std::move(**existing);

    if (auto s = checkConsistency(tx); !s) return fail(s.error());

    DbTx row;
    row.WalletID = DbWallet().ID;
    row.TxHash = hash;
    row.TxOutValue = b->TotalAmountRequired;
    row.TxReturnValue = b->CashBack ? b->CashBack->Amount : 0;
    row.TxDate = tx.CreateDate;
    row.Status = 0;
    row.Type = tx.TxType;
    if (auto ins = db.Tx.Insert(row); !ins) return fail(ins.error());
    if (auto up = db.Tx.Where("ID", "=", row.ID).Set("BatchID", row.ID).Update(); !up) return fail(up.error());
    row.BatchID = row.ID;

    if (!b->FinancingUxtos.empty()) {
        std::vector<int32_t> ids;
        ids.reserve(b->FinancingUxtos.size());
        for (const auto& in : b->FinancingUxtos) ids.push_back(in.DbUxto.ID);
        auto up = db.Uxto.Where("ID", "IN", ids).Set("Status", 1).Set("TxOutID", row.ID).Update();
        if (!up) return fail(up.error());
    }

    for (const auto& out : b->TxOut) {
        DbTxOut o;
        o.TxID = row.ID;
        o.PubScript = crypto::toHex(out.PubScript);
        o.Address = out.OutAddress;
        o.Value = out.Value;
        o.Idx = static_cast<int32_t>(out.OutIdx);
        o.SlpQuantity = out.TokenQuantity;
        if (auto ins = db.TxOut.Insert(o); !ins) return fail(ins.error());
    }

    // The inputs are kept as for every other stored transaction: a close of
    // a market item is known by the covenant output its first input spends,
    // also before its block.
    for (const auto& in : b->RawTx.inputs) {
        tdb::models::DbTxIn i;
        i.TxID = row.ID;
        i.PrevTxHash = bch::hashToHex(in.prevout.hash);
        i.Idx = static_cast<int32_t>(in.prevout.index);
        if (auto ins = db.TxIn.Insert(i); !ins) return fail(ins.error());
    }

    if (addChange) {
        if (b->SlpCashBack && b->SlpCashBack->PersistInDb) {
            log::Debug("Adding SLP cashback", b->SlpCashBack->TokenQuantity);
            if (auto id = AddUxtoIfMissing(db, row, *b->SlpCashBack); !id) return fail(id.error());
        }
        if (b->CashBack && b->CashBack->PersistInDb) {
            log::Debug("Adding BCH cashback");
            if (auto id = AddUxtoIfMissing(db, row, *b->CashBack); !id) return fail(id.error());
        } else {
            log::Warn("It seems there is no cashback for transaction", b->TxHashString);
        }
    }
    return row;
}

Status PlayerWallet::checkConsistency(const BaseTransaction& tx) const {
    const WalletTransactionBuilder* b = tx.TxBuilder.get();
    if (!b) return fail("the transaction has no builder");
    auto check = [&](const std::optional<CashBackTxOut>& change, const char* what) -> Status {
        if (!change || !change->PersistInDb) {
            log::Fine("Either cashback is nil or flag is set to ignore it");
            return {};
        }
        const auto& outs = b->RawTx.outputs;
        const bool present = change->Sequence >= 0 && static_cast<std::size_t>(change->Sequence) < outs.size() &&
                             outs[static_cast<std::size_t>(change->Sequence)].value == change->Amount;
        if (present) return {};
        return fail(std::string("Bad tx constructed, ") + what + " cash back is there, but tx out is not:" +
                    std::to_string(change->Sequence) + ", hash:" + b->TxHashString);
    };
    if (auto s = check(b->SlpCashBack, "slp"); !s) return s;
    return check(b->CashBack, "bch");
}

Result<int64_t> PlayerWallet::AddUxtoIfMissing(tdb::AppDatabase& db, const DbTx& tx, const CashBackTxOut& change) {
    auto existing = db.Uxto.Where("TxHash", "=", tx.TxHash).Where("Idx", "=", change.Sequence).Limit(1).FirstOrDefault();
    if (!existing) return fail(existing.error());
    if (*existing) {
        log::Debug("Won't add new uxto as it already exists", tx.TxHash, "index", change.Sequence);
        return int64_t{(*existing)->ID};
    }
    if (change.PubScript.empty()) return fail("cant extract address because pub script is nil:" + tx.TxHash);
    const std::string address = extractAddressFromPubScript(change.PubScript, NetParams());
    if (addresses_.GetWalletIdFromAddress(address) <= 0)
        return fail("how come the cashback is pointing to another wallet? :" + tx.TxHash);

    DbUxto row;
    row.WalletID = DbWallet().ID;
    row.TxInID = tx.ID;
    row.SlpTokenID = change.DbTokenID;
    row.TxHash = tx.TxHash;
    row.Idx = change.Sequence;
    row.Value = change.Amount;
    row.TxDate = tx.TxDate;
    row.PubScript = change.PubScriptHex;
    row.OpRetScript = "";
    row.SlpQuantity = change.TokenQuantity;
    row.Status = 0;
    row.InsertDate = now();
    return db.Uxto.Insert(row);
}

}  // namespace tlk::chainmote
