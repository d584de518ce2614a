// The player's wallet: the WALLET row, its chain parameters, its ten address
// rows, the light client, the event queues, and the path by which every
// transaction the backend makes for the player is stored and sent (the life
// of those transactions is own_transactions.h's).
//
// One instance per process, created or loaded at start-up (or by M2) and
// installed as CurrentWallet. Every member may be called from any thread.
#pragma once

#include "base/clock.h"
#include "base/timers.h"
#include "chainmote/own_transactions.h"
#include "chainmote/transaction_builder.h"
#include "chainmote/wallet_chain.h"
#include "chainmote/wallet_addresses.h"
#include "chainmote/wallet_api.h"
#include "platform/bch/chain_params.h"
#include "tdb/listeners.h"
#include "tdb/models/wallet_records.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

namespace tlk::tdb {
class AppDatabase;
}
namespace tlk::kvdb {
class Db;
}

namespace tlk::chainmote {

// Where a new wallet's scan starts, by the configured network.
std::string GetStartingBlock();
int32_t GetStartingBlockHeight();
// Where a scan reset starts on the given network.
neutrino::BlockStamp StartingBlockOf(const bch::ChainParams& params);

// The summary's wallet and chain status texts by sync state, whether a rescan
// runs, and its progress in percent.
std::pair<std::string, std::string> walletStatusTexts(bool synced, bool rescanRunning, double percent);

// Some wallet of the process has its chain tasks running.
bool AnyWalletStarted();

class PlayerWallet final : public Wallet {
public:
    // A wallet over its stored row; the network follows the row's
    // NETWORK_TYPE. Creation and loading go through the free functions of
    // wallet_api.h, which also load the addresses and initialise it.
    explicit PlayerWallet(tdb::models::DbWallet row);
    ~PlayerWallet() override;
    PlayerWallet(const PlayerWallet&) = delete;
    PlayerWallet& operator=(const PlayerWallet&) = delete;

    std::shared_ptr<neutrino::ChainService> ChService() const override;
    // The light client the wallet sends through (built when it starts).
    void SetChService(std::shared_ptr<neutrino::ChainService> service);
    WalletEventQueues& EventQueues() override { return queues_; }
    Result<ShopTransaction> NewShopTransaction(int64_t amount,
                                               std::optional<std::vector<uint8_t>> opReturnPayload) override;
    // The network fee that NewShopTransaction's payment would pay now, over
    // the coins it would pick: its inputs less its outputs. Short of coins,
    // the fee of that payment from one coin with change. Signs nothing.
    Result<int64_t> ShopTransactionFee(int64_t amount, const std::optional<std::vector<uint8_t>>& opReturnPayload);
    Status PersistAndBroadcastTransaction(const BaseTransaction& tx) override;
    Status StoreTransaction(const BaseTransaction& tx) override;
    Status SendStoredTransaction(const BaseTransaction& tx) override;
    bool IsStoredTransaction(const std::string& txHash) override;
    // The first address row (key index 0).
    Result<WalletAddress> GetChangeDbAddress() override;
    // --- balances and status records ----------------------------------------
    // Satoshis of the unspent plain-coin outputs, read again when more than 5
    // seconds have passed; every call fires the balance achievements.
    int64_t GetBalance() override;
    // GetBalance in coins, 4 decimals.
    double GetMonetaryBalance();
    // The output count of the last balance read.
    int64_t GetFreeUxtoCount() const;
    // The light client's best height; 0 when it cannot be read.
    int32_t GetCurrentHeight() const;
    Result<std::vector<TokenBalance>> GetTokenBalance() override;
    // The summary is answered again while it is less than 5 seconds old.
    CollectedWalletInfo CollectInfo() override;
    // The first call registers the wallet for UXTO changes; the view is
    // rebuilt only after a change reported since it was built, with the
    // balance read afresh.
    Result<WalletView> GetWalletView() override;
    // Any table change marks the cached view stale.
    void OnDbModelChanged(const std::string& table);
    // The clock the caches and new payments read (the system clock until set).
    void SetClockForTesting(std::shared_ptr<const Clock> clock);
    int64_t NowUnix() const;

    tdb::models::DbWallet DbWallet() const;
    const bch::ChainParams& NetParams() const { return *netParams_; }
    // What a transaction builder of this wallet reads; valid while the wallet lives.
    WalletContext BuilderContext() const { return WalletContext{DbWallet(), netParams_, &addresses_}; }
    WalletAddresses& Addresses() { return addresses_; }
    const WalletAddresses& Addresses() const { return addresses_; }

    // Opens the wallet database, builds the light client and sets up the
    // rescan; the in-memory queues, the send lock and the spent set start
    // empty; the wallet's id becomes the database layer's current wallet. A
    // database that cannot be opened or a client that cannot be built is the
    // error.
    Status Initialize();

    // --- following the chain -------------------------------------------------
    // Does nothing before Initialize succeeded and after Retire. After a
    // Stop it builds a new light client, since a stopped one cannot start
    // again.
    void Start() override;
    // Tells every task of the wallet to end (the rewind of Reinitialize
    // too), stops the light client and joins the tasks.
    Status Stop() override;
    void Retire() override;
    // 0 after creation or loading; the chain task raises it at full sync.
    int GetStatus() const override { return status_.load(); }
    bool IsFullySynced() const override;
    Status Reinitialize() override;
    // Whether Start's tasks run.
    bool IsStarted() const;
    bool IsRescanRunning() const { return chScannerStatus_.load() == 1; }
    static bool IsUpToDate();
    ScannerProgress Progress() const;
    // Rewinds the running rescan to the client's best height - 10.
    void RewindScannerForMarket();
    // Hands the chain task a rescan from the first checkpoint of the
    // wallet's own network.
    void RescanFromGenesis();

    // Every address of every wallet in the database (both forms of each)
    // to the owning wallet's id.
    std::unordered_map<std::string, int32_t> GetAllAddressesToWatch() const;
    // Whether the text is one of the watched addresses of the last rescan
    // set-up (every wallet's, in both forms).
    bool IsWatchedAddress(const std::string& address) const;
    // Builds the rescan over the current watch list, the listing-search and
    // operator addresses, the unspent outputs and the recorded operator
    // outputs, from the saved position - 100.
    Status setupRescanService();
    std::vector<neutrino::InputWithScript> configureUxtoScanner() const;
    // The options the rescan was last built with.
    neutrino::RescanOptions LastRescanOptions() const;

    // The rescan's reports.
    void OnFilteredBlockConnected(int32_t height, const bch::BlockHeader& header,
                                  const std::vector<bch::Transaction>& txs);
    void OnRedeemingTx(const bch::Transaction& tx, const bch::OutPoint& spent, const neutrino::BlockDetails* block);
    void OnRecvTx(const bch::Transaction& tx);

    // The extractor's queue and its map of queued ids: an id is queued once,
    // and once more for its block when the memory pool reported it first.
    BoundedQueue<TxExtractEntry>& WalletExtractChannel() { return *extractChannel_; }
    void EnqueueTx(const std::optional<bch::BlockHeader>& header, const bch::Transaction& tx, int32_t height);
    void CloseUxtoTx(const std::vector<const bch::Transaction*>& txs);
    // A watched input for the running rescan; dropped with a warning when
    // the mailbox is full (the next rescan set-up watches it anyway).
    void WatchForInput(neutrino::InputWithScript input);

    // The spent set.
    void addSpentInput(const std::string& txId, uint32_t index);
    bool isTxAlreadySpent(const std::string& txId, uint32_t index) const;

    // Moves the scan position, in the record and in the WALLET row; a failed
    // update is logged.
    void UpdateLastScannedBlock(int32_t height, const std::string& blockHash);

    // The own-transaction life (own_transactions.h); these hand on to it.
    // Send one transaction; they touch no row but a stored one's mark. The
    // first requires a fully synced light client ("BroadcastTransaction_2"
    // otherwise).
    BroadcastResult BroadcastTransaction(const bch::Transaction& tx);
    BroadcastResult BroadcastTransactionNoWalletCheck(const bch::Transaction& tx);
    Status DropPendingTransaction(tdb::AppDatabase& db, const std::string& txHash);
    using UndoneTx = OwnTransactions::UndoneTx;
    using UndoneFamily = OwnTransactions::UndoneFamily;
    using OwnTxUndo = OwnTransactions::OwnTxUndo;
    static int AddOwnTxUndo(OwnTxUndo undo);
    static void RemoveOwnTxUndo(int id);
    using OwnTxRedo = OwnTransactions::OwnTxRedo;
    static int AddOwnTxRedo(OwnTxRedo redo);
    static void RemoveOwnTxRedo(int id);
    using OwnTxLater = OwnTransactions::OwnTxLater;
    static int AddOwnTxLater(OwnTxLater later);
    static void RemoveOwnTxLater(int id);
    void RunLeftForLater();
    Status UndoOwnTransactions(const std::vector<std::string>& txHashes);
    Status RestoreUndone(tdb::AppDatabase& db, const UndoneTx& undone);
    std::optional<UndoneTx> UndoneRecord(const std::string& txHash) const;
    void RedoOwnTransactions(const std::vector<std::string>& txHashes, int32_t height);
    std::vector<std::string> KeptTransactions() const;
    std::vector<std::string> PendingTransactions() const;
    bool IsFirstSendDue(const std::string& txHash) const;
    void AnnounceKeptAtStart();
    bool ReadKeptAgain();
    bool IsGivenUp(const std::string& txHash) const;
    using GivenUpTx = OwnTransactions::GivenUpTx;
    static constexpr int32_t kRefusedBlocksBeforeReplacing = OwnTransactions::kRefusedBlocksBeforeReplacing;
    int32_t RefusedBlocks(const std::string& txHash) const;
    std::string ReplacementOf(const std::string& txHash) const;

    // Holding the chain-record extractor while an own transaction is stored
    // and sent. The hold is a count, so holds on different workers nest;
    // prefer HoldTxExtractor, whose end releases on every way out.
    void PauseTxExtractor();
    void ResumeTxExtractor();
    bool IsTxExtractorPaused() const { return pauseCount_.load() > 0; }

    class [[nodiscard]] ExtractorHold {
    public:
        explicit ExtractorHold(PlayerWallet& w) : w_(&w) { w_->PauseTxExtractor(); }
        ~ExtractorHold() {
            if (w_) w_->ResumeTxExtractor();
        }
        ExtractorHold(ExtractorHold&& o) noexcept : w_(o.w_) { o.w_ = nullptr; }
        ExtractorHold(const ExtractorHold&) = delete;
        ExtractorHold& operator=(const ExtractorHold&) = delete;
        ExtractorHold& operator=(ExtractorHold&&) = delete;

    private:
        PlayerWallet* w_;
    };
    ExtractorHold HoldTxExtractor() { return ExtractorHold(*this); }

    Result<tdb::models::DbTx> PersistWalletTransaction(tdb::AppDatabase& db, const BaseTransaction& tx);
    Result<tdb::models::DbTx> persistWalletTransaction(tdb::AppDatabase& db, const BaseTransaction& tx,
                                                       bool addChange);
    Status checkConsistency(const BaseTransaction& tx) const;
    Result<int64_t> AddUxtoIfMissing(tdb::AppDatabase& db, const tdb::models::DbTx& tx, const CashBackTxOut& change);

private:
    // Its life reads the client, the spent set, the timers and the
    // extractor's map of queued ids.
    friend class OwnTransactions;

    // A payment of amount to the shop address, with the record first, not
    // made yet.
    Result<std::shared_ptr<WalletTransactionBuilder>> shopBuilder(
        const bch::Address& shop, int64_t amount, const std::optional<std::vector<uint8_t>>& opReturnPayload);
    // Counts reported table changes for the cached view.
    struct ViewChanges final : tdb::DbEventListener {
        std::atomic<uint64_t> count{0};
        void OnDbModelChanged(const std::string&) override { count.fetch_add(1); }
    };

    std::shared_ptr<neutrino::ChainService> chainService() const;
    WalletInfo collectInfo();
    std::shared_ptr<neutrino::Rescan> currentRescan() const;
    // Hands the rescan a rewind and waits until it takes it, the deadline
    // passes or stop is requested.
    Status rewindScanner(int32_t height, std::chrono::steady_clock::time_point deadline, std::stop_token stop);
    // Runs the rewind on a task of its own, unless one is still waiting.
    void startRewind(int32_t height);
    // Stop's work, with lifeMu_ held.
    Status stopLocked();
    void chainTask(std::stop_token stop);
    void startChainService(std::stop_token stop);
    // Runs the rescan and rebuilds it whenever it ends, until stop.
    void startRescanService(std::stop_token stop);
    void extractorTask(std::stop_token stop);
    void mailboxTask(std::stop_token stop);
    // The own open outpoints the transaction spends, or nothing when one of
    // them fails its script check.
    std::optional<std::vector<bch::OutPoint>> verifiedOwnInputs(const bch::Transaction& tx) const;
    // False when the wallet stopped before the item could be queued.
    bool putExtractEntry(TxExtractEntry entry);
    void quitRescan();
    // GetBalance; fresh reads the database whatever the cache's age.
    int64_t currentBalance(bool fresh);

    mutable std::mutex mu_;  // guards row_, chService_ and clock_
    tdb::models::DbWallet row_;
    std::shared_ptr<neutrino::ChainService> chService_;
    std::shared_ptr<const Clock> clock_;

    // The balance cache; the mutex is held across the read, so one caller
    // reads and the others wait for its result.
    mutable std::mutex balanceMu_;
    int64_t lastBalanceRetrieveTime_ = 0;  // Unix seconds at the end of the read
    int64_t lastBalanceValue_ = 0;
    int64_t lastUxtoCount_ = 0;
    // The last summary and when it was made.
    std::mutex infoMu_;
    std::optional<WalletInfo> cachedWalletInfo_;
    int64_t lastReloadTime_ = 0;
    // The view and the change count it was built at; the count lives apart,
    // shared with the table listener, which must never wait for viewMu_.
    std::mutex viewMu_;
    std::optional<WalletView> cachedWalletView_;
    uint64_t viewBuiltAt_ = 0;
    const std::shared_ptr<ViewChanges> viewChanges_ = std::make_shared<ViewChanges>();
    std::once_flag viewListenerOnce_;
    const bch::ChainParams* netParams_;
    WalletAddresses addresses_;
    WalletEventQueues queues_;
    std::atomic<int> status_{0};
    std::atomic<int> pauseCount_{0};
    mutable std::mutex spentMapLock_;
    std::unordered_set<std::string> spentInputsMap_;  // "txid:index" of outputs seen spent

    std::shared_ptr<kvdb::Db> db_;  // the wallet database, shared by the process
    std::shared_ptr<Timers> timers_;
    std::unique_ptr<BoundedQueue<TxExtractEntry>> extractChannel_;
    std::mutex extractMapMu_;
    std::unordered_map<std::string, int32_t> walletExtractMap_;
    BoundedQueue<neutrino::InputWithScript> watchMailbox_{kWatchMailboxCapacity};
    mutable std::mutex scanMu_;  // guards rescan_, options_, progress_, watched_, genesisRequested_
    std::shared_ptr<neutrino::Rescan> rescan_;
    neutrino::RescanOptions options_;
    std::optional<ScannerProgress> progress_;
    std::unordered_map<std::string, int32_t> watched_;
    std::stop_source rescanQuit_;  // ends the current rescan
    bool genesisRequested_ = false;
    std::atomic<bool> started_{false};
    std::atomic<int> chScannerStatus_{0};
    std::atomic<int32_t> scannedThisRun_{-1};  // the last block the current rescan reported
    // Serialises Initialize, Start, Stop and Retire, and guards what follows.
    std::mutex lifeMu_;
    bool initialized_ = false;
    bool retired_ = false;
    bool chainStopped_ = false;  // the light client was stopped: Start builds another
    neutrino::ChainServiceConfig chainConfig_;
    std::stop_source running_;  // stopped by Stop; unblocks queue writers
    std::jthread chainThread_, extractorThread_, mailboxThread_;
    std::jthread rewindThread_;
    std::jthread ownTxThread_;
    std::shared_ptr<std::atomic<bool>> rewindDone_;
    OwnTransactions ownTxs_{*this};
};

}  // namespace tlk::chainmote
