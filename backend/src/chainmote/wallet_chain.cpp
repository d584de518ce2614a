// The wallet's side of the light client: the wallet database, the client, the
// one long-running rescan with its three reports, the scan position and its
// reset. The chain task starts the client, waits for full sync and runs the
// rescan, rebuilding it whenever it ends until the wallet stops.
#include "chainmote/player_wallet.h"

#include "base/clock.h"
#include "chainmote/bip44/bip44.h"
#include "chainmote/held_coins.h"
#include "chainmote/neutrino/log.h"
#include "chainmote/operator_outputs.h"
#include "chainmote/script_address.h"
#include "chainmote/tx_extractor.h"
#include "config/config.h"
#include "platform/bch/address.h"
#include "platform/bch/cashaddr.h"
#include "platform/bch/interpreter.h"
#include "platform/crypto/hash.h"
#include "platform/kvdb/lmdb_db.h"
#include "tdb/store.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tlk::chainmote {

namespace {

constexpr int kSyncPolls = 10'000;
constexpr auto kSyncPollPause = std::chrono::seconds(5);
constexpr auto kFirstRestartPause = std::chrono::seconds(1);
constexpr auto kLongestRestartPause = std::chrono::seconds(60);
// A rescan that ran this long before it ended was no rapid failure: the next
// restart comes after the first pause again.
constexpr auto kSteadyRescanRun = std::chrono::seconds(60);
constexpr auto kRewindWait = std::chrono::seconds(30);
// The reset's rewind waits as long as it takes the rescan to run: until the
// rescan takes it or the wallet stops.
constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();
constexpr auto kJoinBound = std::chrono::seconds(10);
constexpr int32_t kRescanBacktrack = 100;
constexpr const char* kChainDataDir = "data/chain";

struct Hooks {
    std::mutex mu;
    ChainServiceFactory factory;
    std::shared_ptr<Timers> timers;
    std::size_t extractCapacity = 0;
    std::map<std::string, std::weak_ptr<kvdb::Db>> dbs;
};
Hooks& hooks() {
    static Hooks& h = *new Hooks();
    return h;
}

std::atomic<int> startedWallets{0};

std::shared_ptr<Timers> walletTimers() {
    auto& h = hooks();
    std::lock_guard lock(h.mu);
    if (h.timers) return h.timers;
    static auto& real = *new auto(std::make_shared<RealTimers>());
    return real;
}

Result<std::unique_ptr<neutrino::ChainService>> buildChainService(const neutrino::ChainServiceConfig& cfg) {
    ChainServiceFactory f;
    {
        auto& h = hooks();
        std::lock_guard lock(h.mu);
        f = h.factory;
    }
    return f ? f(cfg) : neutrino::NewChainService(cfg);
}

// The client keeps the wallet database it works in open for as long as it
// lives, which a caller's copy may stretch beyond the wallet's life.
Result<std::shared_ptr<neutrino::ChainService>> buildClient(const neutrino::ChainServiceConfig& cfg,
                                                            std::shared_ptr<kvdb::Db> db) {
    auto made = buildChainService(cfg);
    if (!made) return fail(made.error());
    return std::shared_ptr<neutrino::ChainService>(made->release(),
                                                   [db = std::move(db)](neutrino::ChainService* s) { delete s; });
}

std::string outpointKey(const std::string& txId, uint32_t index) { return txId + ":" + std::to_string(index); }

// The first checkpoint of a network: where a rescan without a saved position
// starts; the genesis block on a chain without checkpoints (regtest).
neutrino::BlockStamp firstCheckpoint(const bch::ChainParams& params) {
    neutrino::BlockStamp stamp;
    if (!params.checkpoints.empty()) {
        stamp.Height = params.checkpoints.front().height;
        stamp.Hash = bch::hashToHex(params.checkpoints.front().hash);
    } else {
        stamp.Hash = bch::hashToHex(params.genesisHash);
    }
    return stamp;
}

// Now minus 99 years, 1 month and 1 day, in Unix seconds.
int64_t ancientStartTime() {
    using namespace std::chrono;
    const auto today = floor<days>(systemClock()->now());
    const year_month_day ymd{today};
    const auto back = ymd - years(99) - months(1);
    const sys_days day = back.ok() ? sys_days(back) : sys_days(back.year() / back.month() / last);
    return duration_cast<seconds>((day - days(1)).time_since_epoch()).count() +
           duration_cast<seconds>(systemClock()->now() - today).count();
}

// An SLP-form address of the network, with or without its prefix.
bool isSlpAddressText(const std::string& text, const bch::ChainParams& params) {
    auto decoded = bch::cashaddr::decode(text, params.slpAddrPrefix);
    return decoded && decoded->prefix == params.slpAddrPrefix;
}

Status rollbackWith(tdb::AppDatabase& db, const Error& cause) {
    if (auto r = db.RollbackTran(); !r) log::Error("Failed to roll back", r.error());
    return fail(cause);
}

// A block's reported transactions, each after every one of them it spends
// and otherwise in the block's order. The chain sorts a block by id, so a
// spend can come before what it spends; the extractor must see a parent
// first (a token's genesis before the first send of the token).
std::vector<const bch::Transaction*> blockTxsParentsFirst(const std::vector<bch::Transaction>& txs) {
    std::vector<const bch::Transaction*> out;
    out.reserve(txs.size());
    if (txs.size() < 2) {
        for (const auto& tx : txs) out.push_back(&tx);
        return out;
    }
    std::map<bch::Hash256, std::size_t> at;
    for (std::size_t i = 0; i < txs.size(); ++i) at.emplace(txs[i].hash(), i);
    // 0: not placed, 1: its parents are being placed, 2: placed. A walk with
    // its own stack: a long chain in one block must not exhaust the thread's.
    std::vector<uint8_t> state(txs.size(), 0);
    std::vector<std::pair<std::size_t, std::size_t>> walk;  // transaction, next input to look at
    for (std::size_t root = 0; root < txs.size(); ++root) {
        if (state[root] != 0) continue;
        state[root] = 1;
        walk.emplace_back(root, 0);
        while (!walk.empty()) {
            auto& [i, next] = walk.back();
            const auto& inputs = txs[i].inputs;
            std::optional<std::size_t> parent;
            while (next < inputs.size() && !parent) {
                auto it = at.find(inputs[next++].prevout.hash);
                if (it != at.end() && state[it->second] == 0) parent = it->second;
            }
            if (parent) {
                state[*parent] = 1;
                walk.emplace_back(*parent, 0);
                continue;
            }
            state[i] = 2;
            out.push_back(&txs[i]);
            walk.pop_back();
        }
    }
    return out;
}

}  // namespace

void SetChainServiceFactory(ChainServiceFactory factory) {
    auto& h = hooks();
    std::lock_guard lock(h.mu);
    h.factory = std::move(factory);
}

void SetWalletTimers(std::shared_ptr<Timers> timers) {
    auto& h = hooks();
    std::lock_guard lock(h.mu);
    h.timers = std::move(timers);
}

void SetWalletExtractCapacity(std::size_t capacity) {
    auto& h = hooks();
    std::lock_guard lock(h.mu);
    h.extractCapacity = capacity;
}

log::Logger& WalletLogger() {
    static log::Logger* logger = [] {
        auto* l = new log::Logger();
        l->setPrefix("WalletLogger ");
        l->setLevel(log::kError);
        l->addDestination(STDOUT_FILENO);
        return l;
    }();
    return *logger;
}

Result<std::shared_ptr<kvdb::Db>> OpenWalletDb(const std::string& path) {
    auto& h = hooks();
    std::lock_guard lock(h.mu);
    std::error_code ec;
    const std::string key = std::filesystem::weakly_canonical(path, ec).string();
    if (auto open = h.dbs[key].lock()) return open;
    const auto dir = std::filesystem::path(path).parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    auto db = kvdb::Db::open(path);
    if (!db) return fail(db.error().wrap("unable to open the wallet database " + path));
    h.dbs[key] = *db;
    return *db;
}

void ScannerProgress::UpdateProgress(int32_t height) {
    ScanHeight = height;
    if (LastBlockHeight == 0) {
        log::Error("Update progress called on scannerProgress but the best block height is 0");
        return;
    }
    PercentComplete = static_cast<float>(height) / static_cast<float>(LastBlockHeight) * 100.0f;
}

// --- set-up ---------------------------------------------------------------------

Status PlayerWallet::Initialize() {
    std::lock_guard life(lifeMu_);
    // setCurrentWallet may retire a wallet before its opener got this far.
    if (retired_) return fail("the wallet was replaced by another before it was opened");
    const auto cfg = config::GetConfig();
    log::Debug("using chain database:", kChainDataDir, "file:", cfg->WalletDbFile);
    auto db = OpenWalletDb(cfg->WalletDbFile);
    if (!db) return fail(db.error());
    // The light client's errors go to the wallet's logger, unless a sink of
    // its own is in place already.
    if (!neutrino::log::enabled(neutrino::LogLevel::Critical))
        neutrino::UseLogger(
            [](neutrino::LogLevel, const std::string& line) { WalletLogger().write(log::kError, line); },
            neutrino::LogLevel::Error);

    neutrino::ChainServiceConfig chainCfg;
    chainCfg.DataDir = kChainDataDir;
    chainCfg.Database = db->get();
    chainCfg.ChainParams = netParams_;
    auto service = buildClient(chainCfg, *db);
    if (!service) return fail(service.error());
    {
        std::lock_guard lock(mu_);
        db_ = std::move(*db);
        chService_ = std::move(*service);
    }
    chainConfig_ = chainCfg;
    chainStopped_ = false;
    timers_ = walletTimers();
    // Read before anything of this run is sent, and before the rescan is
    // built: the coins they spend are watched.
    ownTxs_.loadOwnTransactions();
    const Status setup = setupRescanService();

    std::size_t capacity = 0;
    {
        auto& h = hooks();
        std::lock_guard lock(h.mu);
        capacity = h.extractCapacity;
    }
    extractChannel_ = std::make_unique<BoundedQueue<TxExtractEntry>>(capacity ? capacity : kWalletExtractCapacity);
    {
        std::lock_guard lock(extractMapMu_);
        walletExtractMap_.clear();
    }
    {
        std::lock_guard lock(spentMapLock_);
        spentInputsMap_.clear();
    }
    status_.store(0);
    if (!setup) log::Error("Unable to setup rescan client due to", setup.error());
    initialized_ = true;
    tdb::SetCurrentWalletId(DbWallet().ID);
    return {};
}

std::unordered_map<std::string, int32_t> PlayerWallet::GetAllAddressesToWatch() const {
    std::unordered_map<std::string, int32_t> out;
    auto rows = tdb::WithUnit([](tdb::AppDatabase& db) { return db.PublicAddr.ToList(); });
    if (!rows) {
        log::Error("Unable to read the addresses to watch", rows.error());
        return out;
    }
    for (const auto& r : *rows) {
        out[r.BchAddr] = r.WalletID;
        out[r.SlpAddr] = r.WalletID;
        if (const auto colon = r.BchAddr.find(':'); colon != std::string::npos) {
            const auto bch = r.BchAddr.substr(colon + 1);
            const auto slpColon = r.SlpAddr.find(':');
            const auto slp = slpColon == std::string::npos ? r.SlpAddr : r.SlpAddr.substr(slpColon + 1);
            log::Debug(bch, slp);
            out[bch] = r.WalletID;
            out[slp] = r.WalletID;
        }
    }
    return out;
}

std::optional<neutrino::InputWithScript> WatchedInput(const std::string& txHash, int32_t idx,
                                                      const std::string& scriptHex) {
    auto hash = bch::hashFromHex(txHash);
    bch::Bytes script;
    if (!hash || idx < 0 || !crypto::fromHex(scriptHex, script)) {
        log::Error("Unable to watch output", txHash, idx);
        return std::nullopt;
    }
    return neutrino::InputWithScript{bch::OutPoint{*hash, static_cast<uint32_t>(idx)}, std::move(script)};
}

bool PlayerWallet::IsWatchedAddress(const std::string& address) const {
    std::lock_guard lock(scanMu_);
    return watched_.contains(address);
}

std::vector<neutrino::InputWithScript> PlayerWallet::configureUxtoScanner() const {
    std::vector<neutrino::InputWithScript> inputs;
    // Held-back coins are the wallet's too: their spends close them.
    auto rows = tdb::WithUnit([](tdb::AppDatabase& db) {
        return db.Uxto.Where("Status", "IN", std::vector<int32_t>{kUxtoOpen, kUxtoHeldBack}).ToList();
    });
    if (!rows) {
        log::Error("Unable to read the unspent outputs to watch", rows.error());
        return inputs;
    }
    for (const auto& r : *rows) {
        auto in = WatchedInput(r.TxHash, r.Idx, r.PubScript);
        if (!in) continue;
        log::Fine("Adding uxto scanner input", r.ID, r.Idx);
        inputs.push_back(std::move(*in));
    }
    return inputs;
}

Status PlayerWallet::setupRescanService() {
    auto watched = GetAllAddressesToWatch();
    neutrino::RescanOptions opts;
    for (const auto& [text, id] : watched) {
        auto addr = bch::DecodeAddress(text, *netParams_);
        if (!addr) {
            // The watch list carries each address in its SLP form as well,
            // whose hash is watched through the cash-address form: skipping
            // it is no fault.
            if (isSlpAddressText(text, *netParams_)) {
                log::Fine("Not watching the SLP form", text);
                continue;
            }
            log::Error("The address failed to validate" + text);
            continue;
        }
        log::Debug("Listening for own:", addr->String());
        opts.WatchAddrs.push_back(*addr);
    }
    const auto listing = config::GetListingSearchAddress();
    for (const auto& a : listing) {
        log::Debug("Listening for listing:", a.String());
        opts.WatchAddrs.push_back(a);
    }
    if (listing.empty()) log::Warn("There are no listing addresses to listen for");
    // The operator's outputs are recorded as they are paid, and their spends
    // seen, for the publisher check of the operator's chain records.
    for (const auto& a : config::GetOperatorAddresses()) {
        log::Debug("Listening for operator:", a.String());
        opts.WatchAddrs.push_back(a);
    }

    opts.OnCustomRedeemingTx = [this](const bch::Transaction& tx, const bch::OutPoint& spent,
                                      const neutrino::BlockDetails* block) { OnRedeemingTx(tx, spent, block); };
    opts.NotificationHandlers.OnFilteredBlockConnected =
        [this](int32_t height, const bch::BlockHeader& header, const std::vector<bch::Transaction>& txs) {
            OnFilteredBlockConnected(height, header, txs);
        };
    opts.NotificationHandlers.OnFilteredBlockDisconnected = [this](int32_t height, const bch::BlockHeader&) {
        ownTxs_.ownTxBlockDisconnected(height);
        for (const auto& id : dropDisconnectedCoinbases(height)) {
            // A block of the new branch may hold the very same coinbase: its
            // report stores it again.
            std::lock_guard lock(extractMapMu_);
            walletExtractMap_.erase(id);
        }
    };
    opts.NotificationHandlers.OnBlockConnected = [](const bch::BlockHash& hash, int32_t height, int64_t) {
        log::Fine("OnTxAccepted", bch::hashToHex(hash), height);
    };
    std::stop_source quit;
    opts.Quit = quit.get_token();

    auto chain = chainService();
    if (!chain) return fail("no light client to scan with");
    chain->RegisterCustomMempoolCallback([this](const bch::Transaction& tx) { OnRecvTx(tx); });
    chain->OnKeptAnswer([this](const bch::Hash256& hash, neutrino::pushtx::KeptAnswer answer) {
        ownTxs_.ownTxAnswered(hash, answer);
    });

    const auto row = DbWallet();
    if (row.LastScannedBlockHeight < 1) {
        opts.StartBlock = firstCheckpoint(*netParams_);
        log::Info("Starting from genesis block height:", opts.StartBlock.Height);
    } else {
        opts.StartBlock.Height = row.LastScannedBlockHeight - kRescanBacktrack;
        log::Info("Starting from last seen block height:", row.LastScannedBlockHeight);
    }
    opts.StartBlock.Timestamp = ancientStartTime();
    chScannerStatus_.store(0);
    opts.WatchInputs = configureUxtoScanner();
    // Coins of own transactions not yet mined are closed already; their
    // spend, ours or another's, must still be seen.
    for (auto& in : ownTxs_.ownTxInputsToWatch()) opts.WatchInputs.push_back(std::move(in));
    for (auto& in : OperatorOutputsToWatch()) opts.WatchInputs.push_back(std::move(in));

    auto rescan = chain->NewRescan(opts);
    std::lock_guard lock(scanMu_);
    watched_ = std::move(watched);
    options_ = opts;
    rescanQuit_ = quit;
    if (!rescan) {
        rescan_.reset();
        return fail(rescan.error());
    }
    rescan_ = std::shared_ptr<neutrino::Rescan>(std::move(*rescan));
    return {};
}

neutrino::RescanOptions PlayerWallet::LastRescanOptions() const {
    std::lock_guard lock(scanMu_);
    return options_;
}

std::shared_ptr<neutrino::Rescan> PlayerWallet::currentRescan() const {
    std::lock_guard lock(scanMu_);
    return rescan_;
}

ScannerProgress PlayerWallet::Progress() const {
    std::lock_guard lock(scanMu_);
    return progress_.value_or(ScannerProgress{});
}

// --- tasks ---------------------------------------------------------------------

void PlayerWallet::Start() {
    std::lock_guard lock(lifeMu_);
    if (retired_) {
        log::Warn("A wallet that another one replaced does not start again");
        return;
    }
    // Until Initialize there is no client, no queue and no timers to run on.
    if (!initialized_) {
        log::Warn("The wallet is not set up yet, it does not start");
        return;
    }
    if (chainThread_.joinable()) return;
    bool rebuildRescan = false;
    if (running_.stop_requested()) {
        // A rewind asked for since the stop found no rescan to take it.
        rewindThread_.request_stop();
        if (rewindThread_.joinable()) rewindThread_.join();
        running_ = std::stop_source();
        rebuildRescan = true;
    }
    if (chainStopped_) {
        // A stopped client never starts again: the wallet follows the chain
        // with a new one over the same files.
        std::shared_ptr<kvdb::Db> db;
        {
            std::lock_guard l(mu_);
            db = db_;
        }
        auto fresh = buildClient(chainConfig_, std::move(db));
        if (!fresh) {
            log::Error("Unable to build a new chain service", fresh.error());
            return;
        }
        {
            std::lock_guard l(mu_);
            chService_ = std::move(*fresh);
        }
        chainStopped_ = false;
        rebuildRescan = true;
    }
    if (rebuildRescan)
        if (auto s = setupRescanService(); !s) log::Error("Unable to setup rescan client due to", s.error());
    ++startedWallets;
    started_.store(true);
    chainThread_ = std::jthread([this](std::stop_token stop) { chainTask(stop); });
    extractorThread_ = std::jthread([this](std::stop_token stop) { extractorTask(stop); });
    mailboxThread_ = std::jthread([this](std::stop_token stop) { mailboxTask(stop); });
    if (ownTxs_.AnyKeptAtLoad())
        ownTxThread_ = std::jthread([this](std::stop_token stop) { ownTxs_.ownTxTask(stop); });
}

Status PlayerWallet::Stop() {
    std::lock_guard lock(lifeMu_);
    return stopLocked();
}

void PlayerWallet::Retire() {
    std::lock_guard lock(lifeMu_);
    retired_ = true;
    if (auto s = stopLocked(); !s) log::Error("Unable to stop the replaced wallet", s.error());
}

Status PlayerWallet::stopLocked() {
    // The tasks hear it first, so none is left waiting on a full queue or on
    // the rescan; the client's stop then ends whatever they still wait for
    // inside it, and a chain task that had not started the client yet finds
    // it refusing to start. Only then are they joined: none of them takes
    // lifeMu_.
    running_.request_stop();
    quitRescan();
    for (auto* t : {&chainThread_, &extractorThread_, &mailboxThread_, &rewindThread_, &ownTxThread_})
        t->request_stop();
    Status result;
    if (auto chain = chainService(); chain && !chainStopped_) {
        result = chain->Stop();
        chainStopped_ = true;
    }
    // A task that does not end soon is reported, and still waited for: it
    // runs on this wallet, which must outlive it.
    const auto bound = std::chrono::steady_clock::now() + kJoinBound;
    for (auto* t : {&chainThread_, &extractorThread_, &mailboxThread_, &rewindThread_, &ownTxThread_}) {
        if (!t->joinable()) continue;
        auto waiter = std::async(std::launch::async, [t] { t->join(); });
        if (waiter.wait_until(bound) != std::future_status::ready) {
            log::Error("A wallet task did not end in time, still waiting for it");
            waiter.wait();
        }
    }
    if (started_.exchange(false)) --startedWallets;
    chScannerStatus_.store(0);
    return result;
}

bool PlayerWallet::IsStarted() const { return started_.load(); }

bool AnyWalletStarted() { return startedWallets.load() > 0; }

bool PlayerWallet::IsFullySynced() const {
    auto chain = chainService();
    return chain && chain->IsFullySynced();
}

bool PlayerWallet::IsUpToDate() {
    auto w = CurrentWallet();
    return w && w->IsFullySynced();
}

void PlayerWallet::chainTask(std::stop_token stop) {
    startChainService(stop);
    if (stop.stop_requested()) return;
    timers_->sleepFor(std::chrono::seconds(1), stop);
    startRescanService(stop);
}

void PlayerWallet::startChainService(std::stop_token stop) {
    auto chain = chainService();
    if (!chain || stop.stop_requested()) return;
    if (auto s = chain->Start(); !s) log::Error("Unable to start the chain service", s.error());
    log::Info("Starting the chain service");
    for (int i = 0; i < kSyncPolls && !stop.stop_requested(); ++i) {
        if (chain->IsFullySynced()) {
            status_.store(1);
            return;
        }
        if (!timers_->sleepFor(kSyncPollPause, stop)) return;
        log::Info("The Current Chain service status is SYNCING");
    }
}

void PlayerWallet::startRescanService(std::stop_token stop) {
    auto pause = std::chrono::duration_cast<Timers::Duration>(kFirstRestartPause);
    while (!stop.stop_requested()) {
        bool genesis = false;
        {
            std::lock_guard lock(scanMu_);
            genesis = std::exchange(genesisRequested_, false);
        }
        if (genesis) {
            log::Info("Rescanning block chain from genesis block");
            const auto cp = firstCheckpoint(*netParams_);
            UpdateLastScannedBlock(cp.Height, cp.Hash);
            if (auto s = setupRescanService(); !s) log::Error("Failed to setup rescan client due to", s.error());
        }
        auto rescan = currentRescan();
        if (rescan) {
            scannedThisRun_.store(-1);
            const auto startedAt = timers_->now();
            auto done = rescan->Start();
            ScannerProgress progress{DbWallet().LastScannedBlockHeight, 0, 0};
            if (auto chain = chainService()) {
                if (auto best = chain->BestBlock())
                    progress.LastBlockHeight = best->Height;
                else
                    log::Error("Unable to read the best block", best.error());
            }
            {
                std::lock_guard lock(scanMu_);
                progress_ = progress;
            }
            chScannerStatus_.store(1);
            log::Debug("Started a rescan client");
            // The client's stop or the quit signal ends the rescan.
            std::stop_callback quitOnStop(stop, [this] { quitRescan(); });
            done.wait();
            rescan->WaitForShutdown();
            const Status end = done.get();
            chScannerStatus_.store(0);
            if (timers_->now() - startedAt >= kSteadyRescanRun)
                pause = std::chrono::duration_cast<Timers::Duration>(kFirstRestartPause);
            // Quitting is how a stop, a reset or a new rescan ends this one.
            if (end) log::Info("The rescan completed..");
            else if (end.error().message() == neutrino::ErrRescanExit) log::Info("The rescan stopped");
            else log::Error("The rescan ended", end.error());
        }
        if (stop.stop_requested()) return;
        bool again = false;
        {
            std::lock_guard lock(scanMu_);
            again = genesisRequested_;
        }
        if (again) continue;
        if (!timers_->sleepFor(pause, stop)) return;
        pause = std::min(pause * 2, std::chrono::duration_cast<Timers::Duration>(kLongestRestartPause));
        if (auto s = setupRescanService(); !s) log::Error("Unable to setup rescan client due to", s.error());
    }
}

void PlayerWallet::extractorTask(std::stop_token stop) {
    TxExtractor extractor(*this, timers_);
    extractor.Run(stop);
}

void PlayerWallet::mailboxTask(std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto input = watchMailbox_.takeFor(std::chrono::seconds(1), stop);
        if (!input) continue;
        auto rescan = currentRescan();
        if (!rescan) continue;
        neutrino::RescanUpdate update;
        update.AddedInputs.push_back(std::move(*input));
        auto s = rescan->Update(update, std::chrono::steady_clock::now() + kRewindWait, stop);
        if (s) continue;
        // A stop quits the rescan before this task hears it; the next start
        // watches the wallet's coins afresh, so nothing is lost then.
        if (stop.stop_requested() || running_.stop_requested())
            log::Debug("The rescan stopped before an input was watched");
        else
            log::Error("Unable to watch an input", s.error());
    }
}

void PlayerWallet::WatchForInput(neutrino::InputWithScript input) {
    const std::string id = bch::hashToHex(input.OutPoint.hash);
    const uint32_t idx = input.OutPoint.index;
    if (!watchMailbox_.tryPut(std::move(input)))
        log::Warn("Too many inputs waiting to be watched, dropped", id, idx);
}

// --- reports ----------------------------------------------------------------------

void PlayerWallet::addSpentInput(const std::string& txId, uint32_t index) {
    std::lock_guard lock(spentMapLock_);
    spentInputsMap_.insert(outpointKey(txId, index));
}

bool PlayerWallet::isTxAlreadySpent(const std::string& txId, uint32_t index) const {
    std::lock_guard lock(spentMapLock_);
    return spentInputsMap_.contains(outpointKey(txId, index));
}

bool PlayerWallet::putExtractEntry(TxExtractEntry entry) {
    if (extractChannel_->put(std::move(entry), running_.get_token())) return true;
    log::Warn("The wallet stopped before a chain record was queued");
    return false;
}

void PlayerWallet::EnqueueTx(const std::optional<bch::BlockHeader>& header, const bch::Transaction& tx,
                             int32_t height) {
    const std::string id = tx.txid();
    bool first = false;
    {
        // Claimed before it is queued: two handlers reporting one id at once
        // queue it once. A block report of an id first seen in the memory
        // pool passes once more: its confirmed pass counts what the first
        // left to the block.
        std::lock_guard lock(extractMapMu_);
        auto [at, inserted] = walletExtractMap_.emplace(id, height);
        first = inserted;
        if (!inserted) {
            if (at->second != -1 || !header || height <= 0) return;
            at->second = height;
        }
    }
    if (putExtractEntry(TxExtractEntry{header, std::make_shared<const bch::Transaction>(tx), height, {}, {}})) return;
    // Not queued: a later report, after a restart of the tasks, may queue it.
    std::lock_guard lock(extractMapMu_);
    if (first) walletExtractMap_.erase(id);
    else walletExtractMap_[id] = -1;
}

void PlayerWallet::CloseUxtoTx(const std::vector<const bch::Transaction*>& txs) {
    TxExtractEntry entry;
    for (const auto* tx : txs)
        for (const auto& in : tx->inputs)
            entry.UxtosToClose.push_back({bch::hashToHex(in.prevout.hash), in.prevout.index});
    if (entry.UxtosToClose.empty()) return;
    (void)putExtractEntry(std::move(entry));
}

void PlayerWallet::OnFilteredBlockConnected(int32_t height, const bch::BlockHeader& header,
                                            const std::vector<bch::Transaction>& txs) {
    for (const auto& tx : txs)
        for (const auto& in : tx.inputs) addSpentInput(bch::hashToHex(in.prevout.hash), in.prevout.index);
    {
        std::lock_guard lock(scanMu_);
        if (progress_)
            progress_->UpdateProgress(height);
        else
            log::Error("Update progress called on scannerProgress but its nil");
    }
    if (height % 100 == 0) UpdateLastScannedBlock(height, bch::hashToHex(header.hash()));
    scannedThisRun_.store(height);
    // An undone one the block holds gets its rows back before the block's
    // passes, in the extractor's queue: no memory-pool pass runs beside it.
    if (auto redo = ownTxs_.ownTxBlockConnected(height, txs); !redo.empty())
        (void)putExtractEntry(TxExtractEntry{header, nullptr, height, {}, std::move(redo)});
    releaseMatureCoinbases(height);
    const auto all = blockTxsParentsFirst(txs);
    for (const auto* tx : all) {
        // Every block report, also of a transaction first seen unconfirmed:
        // the publisher check of later records rests on it.
        if (auto s = RecordOperatorOutputs(*tx, height, true); !s) log::Error(s.error());
        EnqueueTx(header, *tx, height);
    }
    CloseUxtoTx(all);
}

void PlayerWallet::OnRedeemingTx(const bch::Transaction& tx, const bch::OutPoint& spent,
                                 const neutrino::BlockDetails* /*block*/) {
    log::Fine("Got OnRedeemingTx for tx", tx.txid(), bch::hashToHex(spent.hash), spent.index);
    for (const auto& in : tx.inputs) addSpentInput(bch::hashToHex(in.prevout.hash), in.prevout.index);
    addSpentInput(bch::hashToHex(spent.hash), spent.index);
    CloseUxtoTx({&tx});
}

std::optional<std::vector<bch::OutPoint>> PlayerWallet::verifiedOwnInputs(const bch::Transaction& tx) const {
    std::vector<bch::OutPoint> own;
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const auto& prev = tx.inputs[i].prevout;
        const std::string id = bch::hashToHex(prev.hash);
        auto row = tdb::WithUnit([&](tdb::AppDatabase& db) {
            return db.Uxto.Where("TxHash", "=", id)
                .Where("Idx", "=", static_cast<int32_t>(prev.index))
                .Where("Status", "IN", std::vector<int32_t>{kUxtoOpen, kUxtoHeldBack})
                .Limit(1)
                .FirstOrDefault();
        });
        if (!row) {
            log::Warn("Unable to check an unconfirmed spend of", id, row.error());
            return std::nullopt;
        }
        if (!*row) continue;
        bch::Bytes script;
        if (!crypto::fromHex((*row)->PubScript, script)) return std::nullopt;
        if (auto ok = bch::verifyInput(tx, i, script, (*row)->Value, kMempoolVerifyFlags); !ok) {
            log::Warn("Dropped unconfirmed transaction", tx.txid(), "with a bad spend of", id, prev.index, ok.error());
            return std::nullopt;
        }
        own.push_back(prev);
    }
    return own;
}

void PlayerWallet::OnRecvTx(const bch::Transaction& tx) {
    bool concerns = false;
    for (const auto& out : tx.outputs) {
        const std::string addr = extractAddressFromPubScript(out.script, *netParams_);
        if (addr.starts_with("error")) continue;
        if (config::IsShopAddressFromStr(addr) || addresses_.GetWalletIdFromAddress(addr) > 0) {
            concerns = true;
            break;
        }
    }
    if (!concerns) return;
    // A peer can hand over any unconfirmed transaction: only spends of own
    // outputs that pass their script check may close them.
    auto own = verifiedOwnInputs(tx);
    if (!own) return;
    for (const auto& op : *own) addSpentInput(bch::hashToHex(op.hash), op.index);
    EnqueueTx(std::nullopt, tx, -1);
    TxExtractEntry close;
    for (const auto& op : *own) close.UxtosToClose.push_back({bch::hashToHex(op.hash), op.index});
    if (!close.UxtosToClose.empty()) (void)putExtractEntry(std::move(close));
}

// --- reset and rewinds ---------------------------------------------------------

Status PlayerWallet::rewindScanner(int32_t height, std::chrono::steady_clock::time_point deadline,
                                   std::stop_token stop) {
    auto rescan = currentRescan();
    Status s = rescan ? rescan->Update(neutrino::RescanUpdate{height, {}}, deadline, std::move(stop))
                      : Status(fail("no rescan is set up"));
    if (!s) log::Error("Failed to rewindScanner due to", s.error());
    return s;
}

void PlayerWallet::startRewind(int32_t height) {
    std::lock_guard lock(lifeMu_);
    if (retired_) {
        log::Warn("A wallet that another one replaced does not rewind its scan");
        return;
    }
    if (rewindThread_.joinable()) {
        // The rewind still waiting goes to the same block.
        if (!rewindDone_->load()) return;
        rewindThread_.join();
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    rewindDone_ = done;
    // Before the chain is synced no rescan runs to take the rewind; the
    // caller (the interface thread, through M12) does not wait for it.
    rewindThread_ = std::jthread([this, height, done](std::stop_token stop) {
        (void)rewindScanner(height, kNoDeadline, std::move(stop));
        done->store(true);
    });
}

Status PlayerWallet::Reinitialize() {
    const int32_t id = DbWallet().ID;
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    auto row = db.Wallet.Where("ID", "=", id).First();
    if (!row) return fail(row.error());
    const auto start = StartingBlockOf(*netParams_);
    db.BeginTran();
    if (auto r = db.Wallet.Where("ID", "=", id)
                     .Set("LastScannedBlockHeight", start.Height)
                     .Set("LastScannedBlock", start.Hash)
                     .Update();
        !r)
        return rollbackWith(db, r.error());
    if (auto r = db.Uxto.Where("WalletID", "=", id).Delete(); !r) {
        log::Error("Can't delete Uxto due to", r.error());
        return rollbackWith(db, r.error());
    }
    if (auto s = db.CommitTran(); !s) return s;
    {
        std::lock_guard lock(mu_);
        row_.LastScannedBlockHeight = start.Height;
        row_.LastScannedBlock = start.Hash;
    }
    log::Fine("Reinitialization finished!");
    startRewind(start.Height);
    return {};
}

void PlayerWallet::RewindScannerForMarket() {
    int32_t height = 0;
    if (auto chain = chainService())
        if (auto best = chain->BestBlock()) height = best->Height;
    height -= 10;
    log::Fine("Rewinding scanner for market tx, rewind block:", height);
    (void)rewindScanner(height, std::chrono::steady_clock::now() + kRewindWait, running_.get_token());
}

void PlayerWallet::RescanFromGenesis() {
    {
        std::lock_guard lock(scanMu_);
        genesisRequested_ = true;
    }
    // The chain task builds the new rescan once the running one has ended.
    if (IsRescanRunning()) log::Info("Waiting for current rescan client to stop");
    quitRescan();
}

void PlayerWallet::quitRescan() {
    std::lock_guard lock(scanMu_);
    rescanQuit_.request_stop();
}

}  // namespace tlk::chainmote
