/*
 * Follows the block header chain that peers offer and publishes how far it and the filter headers
 * have come. Peer threads only put messages in a bounded queue; one handler thread takes them out
 * in order, picks the peer to sync from, checks headers and writes them to the store. A second
 * thread waits for the first peer and then runs the filter-header sync. The in-memory header list
 * may run ahead of the store within one message and is rebuilt from the store when that message is
 * given up. Tips are published after the store has changed, and waiters are then woken.
 */
#include "chainmote/neutrino/block_manager.h"

#include <algorithm>
#include <ctime>

#include "chainmote/neutrino/filter_header_sync.h"
#include "chainmote/neutrino/log.h"
#include "platform/bch/pow.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::BlockHash;
using bch::cat;
using blockntfns::BlockNtfn;

namespace {

// How often Stop repeats its wake-up while it waits for the two threads to end.
constexpr std::chrono::milliseconds kWakeInterval{50};
// Full nodes punish a run of unconnecting headers messages, not one; here
// each of them already costs the peer its connection.
constexpr int kMaxUnconnectedHeadersMsgs = 3;

// The list keeps signed heights while the stores use unsigned ones, so the conversion is made
// here.
headerlist::Node nodeOf(const bch::BlockHeader& header, uint32_t height) {
    headerlist::Node n;
    n.height = static_cast<int32_t>(height);
    n.header = header;
    return n;
}

std::string hashText(const BlockHash& h) { return bch::hashToHex(h); }

// An elapsed time as the log has always shown it: "10.05s", "1m2.5s".
std::string elapsedText(std::chrono::milliseconds d) {
    // Counts in hundredths of a second and cuts off the rest. 62500 ms gives 6250: 1 minute, 2
    // seconds and 50 hundredths, written ".5" because a trailing zero is dropped. 10050 ms gives
    // 1005, and the 5 hundredths keep their leading zero as ".05".
    const int64_t centis = d.count() / 10;
    const int64_t minutes = centis / 6000, secs = centis / 100 % 60, frac = centis % 100;
    std::string out = minutes ? cat(minutes, "m") : std::string();
    out += std::to_string(secs);
    if (frac) out += frac % 10 ? cat(".", frac / 10, frac % 10) : cat(".", frac / 10);
    return out + "s";
}

// A block time as "2025-12-06 05:46:40 +0000 UTC".
std::string timeText(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // gmtime_r fills the caller's struct, where gmtime would return a buffer shared between
    // threads.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf) + " +0000 UTC";
}

}  // namespace

// The first checkpoint strictly above the height, or none past the last one. This relies on the
// checkpoints being listed in ascending order, as does the search below.
std::optional<bch::Checkpoint> findNextHeaderCheckpoint(const bch::ChainParams& params, int32_t height) {
    for (const auto& cp : params.checkpoints)
        if (cp.height > height) return cp;
    return std::nullopt;
}

// The last checkpoint strictly below the height, or the genesis block when there is none. With
// checkpoints at 100 and 200, height 200 gives 100 and height 201 gives 200, so a mismatch at a
// checkpoint leads back to the one before it.
bch::Checkpoint findPreviousHeaderCheckpoint(const bch::ChainParams& params, int32_t height) {
    bch::Checkpoint prev{0, params.genesisHash};
    for (const auto& cp : params.checkpoints) {
        if (cp.height >= height) break;
        prev = cp;
    }
    return prev;
}

// ---- Progress log ----

headerProgressLogger::headerProgressLogger(std::string entityType, std::string progressAction, const Clock& clock)
    : lastBlockLogTime_(clock.now()),
      entityType_(std::move(entityType)),
      progressAction_(std::move(progressAction)),
      clock_(clock) {}

// Each call counts one header, but a line is written only when ten seconds have passed since the
// last one. The count and the start of the period are reset together, so the number logged always
// belongs to the time logged.
void headerProgressLogger::LogBlockHeight(int64_t headerTime, int32_t height) {
    std::lock_guard lock(mu_);
    ++receivedLogBlocks_;
    const auto now = clock_.now();
    const auto elapsed = now - lastBlockLogTime_;
    if (elapsed < std::chrono::seconds(10)) return;
    log::at(LogLevel::Info, [&] {
        return cat(progressAction_, " ", receivedLogBlocks_, " ", entityType_, receivedLogBlocks_ > 1 ? "s" : "",
                   " in the last ", elapsedText(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)),
                   " (height ", height, ", ", timeText(headerTime), ")");
    });
    receivedLogBlocks_ = 0;
    lastBlockLogTime_ = now;
}

// Moves the start of the current period and leaves the headers counted so far in place.
void headerProgressLogger::SetLastLogTime(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mu_);
    lastBlockLogTime_ = t;
}

// ---- Requested transactions ----

void RequestedTxns::expireLocked() {
    // The caller holds mu_. order_ is sorted by expiry time, so the loop can stop at the first
    // entry still alive. An entry whose time is exactly now counts as expired.
    const auto now = clock_.now();
    while (!order_.empty() && order_.begin()->first <= now) {
        expiry_.erase(order_.begin()->second);
        order_.erase(order_.begin());
    }
}

// False means either that the hash is already pending or that the set is full; the caller asks for
// nothing in both cases. Expired entries are dropped first so that they do not take up room.
bool RequestedTxns::add(const bch::Hash256& hash, std::chrono::microseconds lifetime) {
    std::lock_guard lock(mu_);
    expireLocked();
    if (expiry_.contains(hash) || expiry_.size() >= kMaxEntries) return false;
    const auto until = clock_.now() + lifetime;
    expiry_[hash] = until;
    // Both containers must hold the same time for a hash, because take finds the entry in order_
    // by the pair of time and hash.
    order_.emplace(until, hash);
    return true;
}

bool RequestedTxns::contains(const bch::Hash256& hash) {
    std::lock_guard lock(mu_);
    expireLocked();
    return expiry_.contains(hash);
}

// Uses up a request: the first call for a pending hash returns true and later ones false until it
// is added again.
bool RequestedTxns::take(const bch::Hash256& hash) {
    std::lock_guard lock(mu_);
    expireLocked();
    auto it = expiry_.find(hash);
    if (it == expiry_.end()) return false;
    // Erased before the entry in expiry_, since the iterator supplies the time that makes up the
    // key.
    order_.erase({it->second, hash});
    expiry_.erase(it);
    return true;
}

size_t RequestedTxns::size() {
    std::lock_guard lock(mu_);
    expireLocked();
    return expiry_.size();
}

// ---- Construction, start and stop ----

BlockManager::BlockManager(ChainHub& server, std::stop_token firstPeerSignal)
    : server_(server),
      params_(server.ChainParams()),
      blockHeaders_(server.BlockHeaders()),
      filterHeaders_(server.RegFilterHeaders()),
      blkHeaderProgressLogger_("block", "Processed", server.clock()),
      fltrHeaderProgessLogger_("filter header", "Verified", server.clock()),
      peerChanCapacity_(3 * MaxPeers),
      firstPeerSignal_(std::move(firstPeerSignal)),
      rules_(params_, server.BlockHeaders(), headerList_, reorgList_),
      requestedTxns_(server.clock()) {}

// Builds the manager from what the stores already hold, so a restart goes on from the stored tips.
// Any store that cannot be read ends construction with its error, and no thread has been started
// by then.
Result<std::unique_ptr<BlockManager>> BlockManager::newBlockManager(ChainHub& server, std::stop_token firstPeerSignal) {
    std::unique_ptr<BlockManager> bm(new BlockManager(server, std::move(firstPeerSignal)));
    const auto& p = bm->params_;
    // For example, a two-week timespan and ten-minute blocks give 1209600 / 600 = 2016 blocks.
    // With an adjustment factor of 4, the limits below are half a week and eight weeks.
    bm->blocksPerRetarget_ = static_cast<int32_t>(p.targetTimespan / p.targetTimePerBlock);
    bm->minRetargetTimespan_ = p.targetTimespan / p.retargetAdjustmentFactor;
    bm->maxRetargetTimespan_ = p.targetTimespan * p.retargetAdjustmentFactor;
    auto genesis = bm->filterHeaders_.fetchHeaderByHeight(0);
    if (!genesis) return std::unexpected(genesis.error());
    bm->genesisHeader_ = *genesis;
    auto tip = bm->blockHeaders_.chainTip();
    if (!tip) return std::unexpected(tip.error());
    bm->nextCheckpoint_ = findNextHeaderCheckpoint(p, static_cast<int32_t>(tip->second));
    // The list starts with the stored tip alone and is handed the header store along with it.
    if (auto s = bm->headerList_.resetHeaderState(nodeOf(tip->first, tip->second), &bm->blockHeaders_); !s)
        return std::unexpected(s.error());
    // Written without the tip locks: the object has not been handed out and neither thread runs
    // yet.
    bm->headerTip_ = tip->second;
    bm->headerTipHash_ = tip->first.hash();
    auto filterTip = bm->filterHeaders_.chainTip();
    if (!filterTip) return std::unexpected(filterTip.error());
    // The hash published with the filter tip is that of the block at its height, not of the filter
    // header, so it has to come from the block header store.
    auto filterBlock = bm->blockHeaders_.fetchHeaderByHeight(filterTip->second);
    if (!filterBlock) return std::unexpected(filterBlock.error());
    bm->filterHeaderTip_ = filterTip->second;
    bm->filterHeaderTipHash_ = filterBlock->hash();
    return bm;
}

void BlockManager::Start() {
    // Only the first call starts the threads; the counter makes later or concurrent calls return
    // here.
    if (started_.fetch_add(1) != 0) return;
    log::at(LogLevel::Trace, [] { return std::string("Starting block manager"); });
    blockHandlerTask_ = std::thread([this] { blockHandler(); });
    cfTask_ = std::thread([this] { cfHandlerTask(); });
}

Status BlockManager::Stop() {
    // Only the first caller shuts down. A later one returns at once, without waiting for the
    // threads to end.
    if (shutdown_.fetch_add(1) != 0) {
        log::at(LogLevel::Warning,
                [] { return std::string("Block manager is already in the process of shutting down"); });
        return {};
    }
    log::at(LogLevel::Info, [] { return std::string("Block manager shutting down"); });
    // Run by the ticker as well as by this thread. The inner scope gives up the first lock before
    // the second is taken, so a wake-up never holds both.
    auto wake = [this] {
        {
            std::unique_lock lock(newHeadersMtx_);
            newHeadersSignal_.notify_all();
        }
        std::unique_lock lock(newFilterHeadersMtx_);
        newFilterHeadersSignal_.notify_all();
    };
    // Waiters test quit after every wake-up; keep waking them until the
    // tasks have ended.
    Ticker waker(server_.timers(), kWakeInterval, wake);
    // Must come before the joins: it ends the waits that carry the quit token, such as the one for
    // a message in blockHandler. Without it that thread would sleep on and the join would not
    // return.
    quit_.request_stop();
    {
        std::lock_guard lock(peerMu_);
        peerCv_.notify_all();
    }
    wake();
    // Not joinable when Start was never called, so Stop also works on a manager that has not run.
    if (blockHandlerTask_.joinable()) blockHandlerTask_.join();
    if (cfTask_.joinable()) cfTask_.join();
    // Stopped only after both joins, as a task may need another wake-up until it has ended.
    waker.stop();
    return {};
}

// The filter-header sync runs here once the first peer is connected.
void BlockManager::cfHandlerTask() {
    // The stop token is used here as a one-time signal: a requested stop means that the first peer
    // has connected. The local mutex and condition variable turn it into a wait that shutdown can
    // end as well.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu, std::defer_lock);
    log::at(LogLevel::Debug, [] { return std::string("Waiting for peer connection..."); });
    {
        // Registered before the lock is taken: when the first peer has already
        // come, the callback runs right here and takes the lock itself.
        std::stop_callback onFirst(firstPeerSignal_, [&] {
            std::lock_guard g(mu);
            cv.notify_all();
        });
        lock.lock();
        cv.wait(lock, quit_.get_token(), [&] { return firstPeerSignal_.stop_requested(); });
    }
    // The wait also ends on shutdown, possibly with no peer at all, so quit is tested before the
    // sync begins.
    if (quit_.stop_requested()) return;
    log::at(LogLevel::Debug, [] { return std::string("Peer connected, starting cfHandler."); });
    lock.unlock();
    // With the setting off, the thread ends here and block headers are synced alone. Otherwise
    // cfHandler runs on this thread.
    if (server_.settings().filterHeaderSync) FilterHeaderSync(*this).cfHandler();
}

// Blocks the calling peer thread while the queue is full, which holds back peers that send faster
// than the handler works. Once shutdown has begun, a message is dropped here.
void BlockManager::enqueue(PeerMsg m) {
    if (shutdown_.load() != 0) return;
    std::unique_lock lock(peerMu_);
    // The wait returns the value of its condition, so it is false only when quit comes while the
    // queue is still full.
    if (!peerCv_.wait(lock, quit_.get_token(), [&] { return peerChan_.size() < peerChanCapacity_; })) return;
    peerChan_.push_back(std::move(m));
    // Senders waiting for room and the handler waiting for a message share this condition
    // variable. Waking just one could wake another sender and leave the handler asleep.
    peerCv_.notify_all();
}

// These entry points do nothing but queue, so peer state is handled on one thread and in order of
// arrival.
void BlockManager::NewPeer(std::shared_ptr<ServerPeer> sp) { enqueue(newPeerMsg{std::move(sp)}); }
void BlockManager::DonePeer(std::shared_ptr<ServerPeer> sp) { enqueue(donePeerMsg{std::move(sp)}); }
void BlockManager::QueueInv(bch::MsgInv inv, std::shared_ptr<ServerPeer> sp) {
    enqueue(invMsg{std::move(inv), std::move(sp)});
}
void BlockManager::QueueTx(bch::Transaction tx, std::shared_ptr<ServerPeer> sp) {
    enqueue(txMsg{std::move(tx), std::move(sp)});
}
void BlockManager::QueueHeaders(bch::MsgHeaders headers, std::shared_ptr<ServerPeer> sp) {
    enqueue(headersMsg{std::move(headers), std::move(sp)});
}

// ---- Published state ----

std::shared_ptr<ServerPeer> BlockManager::SyncPeer() const {
    std::unique_lock lock(syncPeerMutex_);
    return syncPeer_;
}

// The lock is for readers on other threads, which take it in SyncPeer and in the sync tests.
void BlockManager::setSyncPeer(std::shared_ptr<ServerPeer> sp) {
    std::unique_lock lock(syncPeerMutex_);
    syncPeer_ = std::move(sp);
}

// Height and hash are copied under one lock, so they belong to the same block.
std::pair<uint32_t, BlockHash> BlockManager::headerTip() const {
    std::shared_lock lock(newHeadersMtx_);
    return {headerTip_, headerTipHash_};
}

std::pair<uint32_t, BlockHash> BlockManager::filterHeaderTip() const {
    std::shared_lock lock(newFilterHeadersMtx_);
    return {filterHeaderTip_, filterHeaderTipHash_};
}

// To be called after the store has changed. If the tip cannot be read, the one published before
// stays and nobody is woken.
void BlockManager::publishHeaderTip() {
    // What the store holds is what counts, whatever the message held.
    auto tip = blockHeaders_.chainTip();
    if (!tip) {
        log::at(LogLevel::Error, [&] { return cat("Unable to read the block header tip: ", tip.error().message()); });
        return;
    }
    {
        std::unique_lock lock(newHeadersMtx_);
        headerTip_ = tip->second;
        headerTipHash_ = tip->first.hash();
    }
    newHeadersSignal_.notify_all();
    tipsMoved();
}

blockntfns::PublishedTips BlockManager::publishedTips() const {
    // Both locks are taken in the same order as in publishStoreTips, headers first. Opposite
    // orders could leave the two threads waiting for each other.
    std::shared_lock headersLock(newHeadersMtx_);
    std::shared_lock filterLock(newFilterHeadersMtx_);
    return {headerTip_, headerTipHash_, filterHeaderTip_, filterHeaderTipHash_};
}

void BlockManager::publishStoreTips() {
    {
        // Both locks at once: no reader sees one tip lowered and the other not.
        std::unique_lock headersLock(newHeadersMtx_);
        std::unique_lock filterLock(newFilterHeadersMtx_);
        auto tip = blockHeaders_.chainTip();
        auto filterTip = filterHeaders_.chainTip();
        if (!tip || !filterTip) {
            log::at(LogLevel::Error, [&] {
                return cat("Unable to read the chain tips to publish: ", (!tip ? tip.error() : filterTip.error()).message());
            });
            return;
        }
        headerTip_ = tip->second;
        headerTipHash_ = tip->first.hash();
        // At equal heights both tips are the same block, so its hash is reused without another
        // read. With the block tip at 120 and the filter tip at 100, the header at 100 has to be
        // fetched for its hash.
        if (filterTip->second == tip->second) {
            filterHeaderTip_ = filterTip->second;
            filterHeaderTipHash_ = headerTipHash_;
        } else if (auto header = blockHeaders_.fetchHeaderByHeight(filterTip->second)) {
            filterHeaderTip_ = filterTip->second;
            filterHeaderTipHash_ = header->hash();
        } else {
            log::at(LogLevel::Error, [&] {
                return cat("Unable to read the block header at the filter-header tip ", filterTip->second, ": ",
                           header.error().message());
            });
        }
    }
    // Signalled after both locks are released, so a woken thread does not run straight into them.
    newHeadersSignal_.notify_all();
    newFilterHeadersSignal_.notify_all();
    tipsMoved();
}

void BlockManager::tipsMoved() {
    {
        // The count changes under the mutex that waitForTipsToMove waits with, so a move between
        // its test and its sleep is not lost.
        std::lock_guard lock(tipsMu_);
        ++tipsMoves_;
    }
    tipsCv_.notify_all();
}

// Returns true once the published tips differ from those given, at once if they already do.
// Returns false when either the caller's token or shutdown ends the wait.
bool BlockManager::waitForTipsToMove(const blockntfns::PublishedTips& since, std::stop_token stop) {
    EitherStop until(std::move(stop), quit_.get_token());
    std::unique_lock lock(tipsMu_);
    while (!until.token().stop_requested()) {
        // Read with the count, so that a publication after the read is a
        // change of the count the wait sees.
        const uint64_t seen = tipsMoves_;
        // Released while the tips are read, so tipsMu_ is not held together with the two tip
        // locks.
        lock.unlock();
        if (!(publishedTips() == since)) return true;
        lock.lock();
        // A changed count only says that something was published. The loop goes round to compare
        // the tips themselves, which may have come out the same.
        tipsCv_.wait(lock, until.token(), [&] { return tipsMoves_ != seen; });
    }
    return false;
}

bool BlockManager::BlockHeadersSynced() const {
    // Held through headersSyncedAt, which reads syncPeer_ and takes no lock itself.
    std::shared_lock lock(syncPeerMutex_);
    auto tip = blockHeaders_.chainTip();
    return tip && headersSyncedAt(tip->first, tip->second);
}

// The caller holds syncPeerMutex_. The tip must be above the last checkpoint, not below the sync
// peer's last known block, and not more than 24 hours behind the adjusted time.
bool BlockManager::headersSyncedAt(const bch::BlockHeader& tip, uint32_t tipHeight) const {
    const int64_t height = tipHeight;
    if (!params_.checkpoints.empty() && height <= params_.checkpoints.back().height) return false;
    if (syncPeer_ && height < syncPeer_->peer().lastBlock()) return false;
    if (int64_t(tip.timestamp) < server_.adjustedUnixSeconds() - 24 * 3600) return false;
    // Without a sync peer there is no height to compare with, so the checkpoint and the age of the
    // tip decide.
    if (!syncPeer_) return true;
    return syncPeer_->peer().lastBlock() >= syncPeer_->peer().startingHeight();
}

bool BlockManager::IsFullySynced() const {
    // One read of the block tip answers both questions: read again, a batch
    // of headers landing in between would vouch for a tip the filter
    // headers have not reached.
    auto blockTip = blockHeaders_.chainTip();
    if (!blockTip) return false;
    auto filterTip = filterHeaders_.chainTip();
    if (!filterTip || filterTip->second != blockTip->second) return false;
    std::shared_lock lock(syncPeerMutex_);
    return headersSyncedAt(blockTip->first, blockTip->second);
}

// ---- Notifications ----

Result<std::pair<std::vector<BlockNtfn>, uint32_t>> BlockManager::NotificationsSinceHeight(uint32_t height) {
    // Counted from the published filter-header tip and not the block tip, so blocks whose filter
    // headers are still to come are left out.
    const uint32_t best = filterHeaderTip().first;
    std::vector<BlockNtfn> out;
    // Height 0 asks for no backlog, and a subscriber already at the best height needs none. Height
    // 100 with best 103 yields blocks 101, 102 and 103.
    if (height == 0 || height == best) return std::pair{std::move(out), best};
    if (height > best)
        return fail(cat("request with height ", height, " is greater than best height known ", best));
    // Cannot wrap around: height is below best after the two tests above.
    out.reserve(best - height);
    // A roll-back removes headers before it publishes the lower tip, and a
    // branch's headers may be written meanwhile: the backlog ends before the
    // first header that is gone or does not follow the one before it. The
    // roll-back's notifications then tell the subscriber the rest.
    std::optional<BlockHash> prev;
    for (uint32_t h = height + 1; h <= best; ++h) {
        auto header = blockHeaders_.fetchHeaderByHeight(h);
        if (!header || (prev && header->prevBlock != *prev)) {
            log::at(LogLevel::Debug, [&] {
                return cat("Backlog from height=", height, " ends at height=", h - 1, ": the chain above it is moving");
            });
            break;
        }
        prev = header->hash();
        out.push_back(blockntfns::NewBlockConnected(*header, h));
    }
    return std::pair{std::move(out), best};
}

void BlockManager::onBlockConnected(const bch::BlockHeader& header, uint32_t height) {
    (void)blockNtfnChan_.send(blockntfns::NewBlockConnected(header, height), quit_.get_token());
}

void BlockManager::onBlocksConnected(std::vector<blockntfns::BlockNtfn> connected) {
    (void)blockNtfnChan_.sendAll(std::move(connected), quit_.get_token());
}

void BlockManager::onBlockDisconnected(const bch::BlockHeader& header, uint32_t height,
                                       const bch::BlockHeader& newTip) {
    (void)blockNtfnChan_.send(blockntfns::NewBlockDisconnected(header, height, newTip), quit_.get_token());
}

// ---- Block handler ----

void BlockManager::blockHandler() {
    // Local to the handler thread and passed by reference to its helpers, so it needs no lock.
    Candidates candidates;
    while (true) {
        PeerMsg m;
        {
            std::unique_lock lock(peerMu_);
            // After quit the wait still returns true while messages remain, so what was queued is
            // worked off first. The loop ends when quit is requested and the queue is empty.
            if (!peerCv_.wait(lock, quit_.get_token(), [&] { return !peerChan_.empty(); })) break;
            m = std::move(peerChan_.front());
            peerChan_.pop_front();
            // Wakes senders that wait in enqueue for room.
            peerCv_.notify_all();
        }
        // Runs with the queue lock released, so peers can go on queueing during a long headers
        // message.
        std::visit(
            [&](auto& msg) {
                using T = std::decay_t<decltype(msg)>;
                // Inventory and headers may raise the height known for a peer, so both are
                // followed by peerMayHaveMoved. The last branch takes whatever is not named before
                // it, which is headersMsg.
                if constexpr (std::is_same_v<T, newPeerMsg>)
                    handleNewPeerMsg(candidates, msg.peer);
                else if constexpr (std::is_same_v<T, donePeerMsg>)
                    handleDonePeerMsg(candidates, msg.peer);
                else if constexpr (std::is_same_v<T, invMsg>) {
                    handleInvMsg(msg);
                    peerMayHaveMoved(candidates, msg.peer);
                } else if constexpr (std::is_same_v<T, txMsg>) {
                    handleTxMsg(msg);
                } else {
                    handleHeadersMsg(msg);
                    peerMayHaveMoved(candidates, msg.peer);
                }
            },
            m);
    }
    log::at(LogLevel::Trace, [] { return std::string("Block handler done"); });
}

// Sets the list back to the stored tip and so drops headers that were added but never written. If
// the tip cannot be read, the list stays as it is.
void BlockManager::resetHeaderList() {
    auto tip = blockHeaders_.chainTip();
    if (!tip) {
        log::at(LogLevel::Error, [&] { return cat("Unable to read the block header tip: ", tip.error().message()); });
        return;
    }
    if (auto s = headerList_.resetHeaderState(nodeOf(tip->first, tip->second), &blockHeaders_); !s)
        log::at(LogLevel::Error, [&] { return cat("Unable to rebuild the header list: ", s.error().message()); });
}

void BlockManager::disputeFilterHeader(uint32_t height, const bch::BlockHash& right) {
    {
        // disputes_ shares this mutex with the header tip and metPeers_, so a waiter on
        // newHeadersSignal_ can look at all three under one lock.
        std::unique_lock lock(newHeadersMtx_);
        disputes_.emplace_back(height, right);
    }
    newHeadersSignal_.notify_all();
}

void BlockManager::handleNewPeerMsg(Candidates& candidates, const std::shared_ptr<ServerPeer>& sp) {
    if (shutdown_.load() != 0) return;
    {
        std::unique_lock lock(newHeadersMtx_);
        metPeers_.push_back(sp);
    }
    newHeadersSignal_.notify_all();
    log::at(LogLevel::Info,
            [&] { return cat("New valid peer ", sp->addr(), " (", log::peerText(sp->peer().userAgent()), ")"); });
    // A peer without the full-node service bit is noted in metPeers_ above but never becomes a
    // sync candidate.
    if ((sp->peer().services() & bch::kSFNodeNetwork) == 0) return;
    candidates.push_back(sp);
    auto tip = blockHeaders_.chainTip();
    if (!tip) {
        log::at(LogLevel::Critical,
                [&] { return cat("Couldn't retrieve block header chain tip: ", tip.error().message()); });
        return;
    }
    // When we are synced, a sync peer may already be in place and startSync would then do nothing.
    // A newcomer that started above our tip is therefore asked for headers directly.
    if (int64_t(tip->second) < sp->peer().startingHeight() && BlockHeadersSynced()) {
        auto [locator, err] = blockHeaders_.latestBlockLocator();
        if (!err) {
            log::at(LogLevel::Critical,
                    [&] { return cat("Couldn't retrieve latest block locator: ", err.error().message()); });
            return;
        }
        // An all-zero stop hash names no last block, so the peer sends as many headers as one
        // message holds.
        sp->peer().pushGetHeadersMsg(std::move(locator), BlockHash{});
    }
    startSync(candidates);
}

void BlockManager::handleDonePeerMsg(Candidates& candidates, const std::shared_ptr<ServerPeer>& sp) {
    // The peer may be in either list, depending on whether it was behind our tip when startSync
    // last looked.
    candidates.remove(sp);
    behindCandidates_.remove(sp);
    log::at(LogLevel::Info, [&] { return cat("Lost peer ", sp->addr()); });
    // Only the handler writes the sync peer, so reading it here needs no lock.
    if (!sp || syncPeer_ != sp) return;
    // Cleared before startSync, which returns at once while a sync peer is set. The list is reset
    // in between so that the next peer continues from the stored tip.
    setSyncPeer(nullptr);
    resetHeaderList();
    startSync(candidates);
}

// Chooses the candidate with the highest last block and asks it for headers. Does nothing while a
// sync peer is set, so callers may call it whenever the candidates change.
void BlockManager::startSync(Candidates& candidates) {
    if (syncPeer_) return;
    auto tip = blockHeaders_.chainTip();
    if (!tip) {
        log::at(LogLevel::Error,
                [&] { return cat("Failed to get hash and height for the latest block: ", tip.error().message()); });
        return;
    }
    const int64_t height = tip->second;
    std::shared_ptr<ServerPeer> best;
    for (auto it = candidates.begin(); it != candidates.end();) {
        const int32_t last = (*it)->peer().lastBlock();
        // A peer below our tip is set aside, and reconsiderCandidate brings it back when it
        // catches up. One exactly at our height stays a candidate.
        if (last < height) {
            behindCandidates_.push_back(*it);
            it = candidates.erase(it);
            continue;
        }
        // The strict comparison keeps the earlier candidate when two have the same height.
        if (!best || last > best->peer().lastBlock()) best = *it;
        ++it;
    }
    if (!best) {
        log::at(LogLevel::Warning, [] { return std::string("No sync peer candidates available"); });
        return;
    }
    auto [locator, err] = blockHeaders_.latestBlockLocator();
    if (!err) {
        log::at(LogLevel::Error,
                [&] { return cat("Failed to get block locator for the latest block: ", err.error().message()); });
        return;
    }
    log::at(LogLevel::Info,
            [&] { return cat("Syncing to block height ", best->peer().lastBlock(), " from peer ", best->addr()); });
    setSyncPeer(best);
    BlockHash stop{};
    // Below a checkpoint the request ends at its hash. With our tip at 150 and the checkpoint at
    // 200, headers 151 to 200 are asked for. Otherwise the stop hash stays zero.
    if (nextCheckpoint_ && height < nextCheckpoint_->height) {
        log::at(LogLevel::Info, [&] {
            return cat("Downloading headers for blocks ", height + 1, " to ", nextCheckpoint_->height, " from peer ",
                       best->addr());
        });
        stop = nextCheckpoint_->hash;
    } else {
        log::at(LogLevel::Info, [&] {
            return cat("Fetching set of headers from tip (height=", height, ") from peer ", best->addr());
        });
    }
    best->peer().pushGetHeadersMsg(std::move(locator), stop);
}

// Called after the message has been handled, so the peer's height is up to date when it is weighed
// as a candidate and the server is told.
void BlockManager::peerMayHaveMoved(Candidates& candidates, const std::shared_ptr<ServerPeer>& sp) {
    if (!sp) return;
    reconsiderCandidate(candidates, sp);
    server_.peerAnnounced(*sp);
}

void BlockManager::reconsiderCandidate(Candidates& candidates, const std::shared_ptr<ServerPeer>& sp) {
    auto it = std::find(behindCandidates_.begin(), behindCandidates_.end(), sp);
    if (it == behindCandidates_.end()) return;
    auto tip = blockHeaders_.chainTip();
    // Still behind the stored tip: it stays set aside until a later message.
    if (!tip || int64_t(sp->peer().lastBlock()) < int64_t(tip->second)) return;
    log::at(LogLevel::Info, [&] {
        return cat("Peer ", sp->addr(), " reached our tip (height ", tip->second, "), a sync candidate again");
    });
    behindCandidates_.erase(it);
    candidates.push_back(sp);
    startSync(candidates);
}

void BlockManager::handleInvMsg(const invMsg& m) {
    const auto& sp = m.peer;
    // Read once, so that all decisions about this message rest on the same answer.
    const bool synced = BlockHeadersSynced();
    if (synced) {
        bch::MsgGetData gd;
        for (const auto& iv : m.inv.items) {
            if (iv.type != bch::InvType::Tx) continue;
            // A transaction announced by several peers is asked for once while its request is
            // pending.
            if (server_.GetMempool().HaveTransaction(iv.hash) || requestedTxns_.contains(iv.hash)) continue;
            // A full set asks for nothing more until entries expire.
            if (!requestedTxns_.add(iv.hash)) continue;
            gd.items.push_back(iv);
        }
        if (!gd.items.empty()) sp->queueMessage(std::move(gd));
    }
    // The last block in the list is taken as the newest; only that one is followed up.
    std::optional<BlockHash> lastBlock;
    for (const auto& iv : m.inv.items)
        if (iv.type == bch::InvType::Block) lastBlock = iv.hash;
    const bool isSyncPeer = syncPeer_ == sp;
    // While we catch up, the sync peer's announcements are not recorded as its last announced
    // block; those of other peers are.
    if (lastBlock && (!isSyncPeer || synced)) sp->peer().updateLastAnnouncedBlock(*lastBlock);
    // Until we are synced, only the sync peer's blocks are followed.
    if (!isSyncPeer && !synced) return;
    // The block may already be in our store, in which case its height tells at once how far this
    // peer has come.
    if (lastBlock && synced)
        if (auto height = blockHeaders_.heightFromHash(*lastBlock))
            sp->peer().updateLastBlockHeight(static_cast<int32_t>(*height));
    for (const auto& iv : m.inv.items)
        if (iv.type == bch::InvType::Block) sp->peer().addKnownInventory(iv);
    if (!lastBlock) return;
    const headerlist::Node* last = headerList_.back();
    // Nothing to fetch when the block is our tip already, or when it was the last one asked for,
    // as happens when several peers announce the same block.
    if (!last || last->header.hash() == *lastBlock || lastRequested_ == *lastBlock) return;
    // The locator begins with the tip of the list, and the stored hashes follow so that a peer on
    // another branch can find a common block. If those cannot be read, the tip goes alone.
    std::vector<BlockHash> locator{last->header.hash()};
    if (auto [more, err] = blockHeaders_.latestBlockLocator(); err)
        locator.insert(locator.end(), more.begin(), more.end());
    sp->peer().pushGetHeadersMsg(std::move(locator), *lastBlock);
    lastRequested_ = *lastBlock;
}

void BlockManager::handleTxMsg(const txMsg& m) {
    const auto hash = m.tx.hash();
    // Only what we asked for reaches the pool: the wallet books what the
    // pool takes in.
    if (!requestedTxns_.take(hash)) {
        log::at(LogLevel::Warning,
                [&] { return cat("Peer ", m.peer->addr(), " sent us a transaction we didn't request"); });
        return;
    }
    server_.GetMempool().AddTransaction(m.tx);
}

// ---- Headers ----

void BlockManager::handleHeadersMsg(const headersMsg& m) {
    // Headers that extend the list gather in a batch that is written once after the loop. One that
    // does not is skipped as known, weighed as the start of a branch, or ends the message. After
    // the empty test, each early return goes through abandon, directly or by way of disconnect or
    // ban.
    const auto& headers = m.headers.headers;
    const auto& sp = m.peer;
    if (headers.empty()) return;
    // It holds the block it sent: it can answer for it.
    sp->peer().addKnownInventory({bch::InvType::Block, headers.back().hash()});

    // Header times may lie at most two hours ahead of the network-adjusted clock, which is the
    // usual Bitcoin limit.
    const int64_t maxTimestamp = server_.adjustedUnixSeconds() + 2 * 3600;
    std::vector<headerfs::BlockHeaderRecord> batch;
    batch.reserve(headers.size());
    // Follows each header looked at, known ones included, and becomes the locator of the next
    // request.
    BlockHash lastHash{};
    int32_t lastHeight = 0;
    bool checkpointVerified = false;
    bool changed = false;  // the store or the list moved
    // Any stop before the batch is written leaves the list ahead of the
    // store; it is rebuilt from the store.
    auto abandon = [&] {
        resetHeaderList();
        // Needed after a roll-back: the store has moved although the message is given up, so the
        // lower tip must be published.
        if (changed) publishHeaderTip();
    };
    auto disconnect = [&] {
        sp->disconnect();
        abandon();
    };
    // Input no honest peer sends: the peer would only be dialled again.
    auto ban = [&] {
        if (auto s = server_.BanPeer(sp->addr(), banman::Reason::ExceededBanThreshold); !s)
            log::at(LogLevel::Error, [&] { return cat("Unable to ban peer ", sp->addr(), ": ", s.error().message()); });
        disconnect();
    };
    // A header without valid proof of work costs the peer a ban; other failed checks only the
    // connection.
    auto failedSanity = [&](const Status& s) { return s.error().code() == kErrBadProofOfWork ? ban() : disconnect(); };
    // An honest peer racing a reorg may send a header we cannot place yet;
    // only a run of them marks a peer that feeds us junk.
    auto unconnected = [&] {
        // Counted by address, so the run goes on after a reconnect. The first two messages
        // disconnect and the third bans. A header that connects and passes its checks clears the
        // count.
        if (++unconnectedHeaders_[sp->addr()] < kMaxUnconnectedHeadersMsgs) return disconnect();
        unconnectedHeaders_.erase(sp->addr());
        ban();
    };

    for (size_t i = 0; i < headers.size(); ++i) {
        const bch::BlockHeader& header = headers[i];
        const BlockHash hash = header.hash();
        lastHash = hash;
        // Read again on each pass, because both pushBack and a won branch move the end of the
        // list.
        const headerlist::Node* prevNode = headerList_.back();
        if (!prevNode) {
            log::at(LogLevel::Warning, [] {
                return std::string("Header list does not contain a previouselement as expected -- disconnecting peer");
            });
            return disconnect();
        }

        if (header.prevBlock == prevNode->header.hash()) {
            const int32_t height = prevNode->height + 1;
            // Checked while the parent is still the last node, so pushBack has to come later. The
            // last argument is false for our own chain and true for a branch.
            if (auto s = rules_.checkHeaderSanity(header, maxTimestamp, false); !s) {
                log::at(LogLevel::Warning, [&] {
                    return cat("Header ", height, " doesn't pass sanity check: ", s.error().message(),
                               " -- disconnecting peer");
                });
                return failedSanity(s);
            }
            unconnectedHeaders_.erase(sp->addr());
            lastHeight = height;
            batch.push_back({header, static_cast<uint32_t>(height)});
            sp->peer().updateLastBlockHeight(height);
            blkHeaderProgressLogger_.LogBlockHeight(header.timestamp, height);
            // From here until the batch is written the list is ahead of the store. The next header
            // of the message is matched against this node.
            headerList_.pushBack(nodeOf(header, static_cast<uint32_t>(height)));

            if (nextCheckpoint_ && height == nextCheckpoint_->height) {
                if (hash == nextCheckpoint_->hash) {
                    log::at(LogLevel::Info, [&] {
                        return cat("Verified downloaded block header against checkpoint at height ", height,
                                   "/hash ", hashText(hash));
                    });
                    checkpointVerified = true;
                    // The rest of the message is left out. lastHash is the checkpoint's hash, so a
                    // further request goes on from there.
                    break;
                }
                log::at(LogLevel::Warning, [&] {
                    return cat("Block header at height ", height, "/hash ", hashText(hash), " from peer ", sp->addr(),
                               " does NOT match expected checkpoint hash of ", hashText(nextCheckpoint_->hash),
                               " -- disconnecting");
                });
                // The search is strict, so a mismatch at 200 with checkpoints at 100 and 200 rolls
                // back to 100, and 200 becomes the next checkpoint again. The batch gathered so
                // far is not written.
                const bch::Checkpoint prev = findPreviousHeaderCheckpoint(params_, height);
                log::at(LogLevel::Info, [&] {
                    return cat("Rolling back to previous validated checkpoint at height ", prev.height, "/hash ",
                               hashText(prev.hash));
                });
                if (auto r = server_.rollBackToHeight(static_cast<uint32_t>(prev.height)); !r)
                    log::at(LogLevel::Critical, [&] { return cat("Rollback failed: ", r.error().message()); });
                nextCheckpoint_ = findNextHeaderCheckpoint(params_, prev.height);
                changed = true;
                return disconnect();
            }
            continue;
        }

        // The header does not extend our chain: a known header, a branch, or
        // junk.
        if (sp != syncPeer_ && !BlockHeadersSynced()) return abandon();
        if (hash == prevNode->header.hash() || blockHeaders_.heightFromHash(hash)) continue;
        // Looked up in the store, so a branch can start only from a header already written.
        auto fork = blockHeaders_.fetchHeader(header.prevBlock);
        if (!fork) {
            log::at(LogLevel::Warning, [&] {
                return cat("Received block header that does not properly connect to the chain from peer ",
                           sp->addr(), " (", fork.error().message(), ") -- disconnecting");
            });
            return unconnected();
        }
        const auto forkHeight = static_cast<int32_t>(fork->second);
        // With checkpoints at 100 and 200 and our tip at 250, a fork at 200 is allowed and one at
        // 199 is refused.
        if (forkHeight < findPreviousHeaderCheckpoint(params_, prevNode->height).height) {
            log::at(LogLevel::Error, [&] {
                return cat("Attempt at a reorg earlier than a checkpoint past which we've already synchronized -- "
                           "disconnecting peer ",
                           sp->addr());
            });
            return disconnect();
        }

        // The branch: this header and every one after it in the message.
        if (auto s = reorgList_.resetHeaderState(nodeOf(fork->first, fork->second), &blockHeaders_); !s) {
            log::at(LogLevel::Error, [&] { return cat("Unable to rebuild the branch list: ", s.error().message()); });
            return abandon();
        }
        bch::BigNum branchWork(0);
        for (size_t j = i; j < headers.size(); ++j) {
            const bch::BlockHeader& bh = headers[j];
            // The first branch header sits just above the fork: with the fork at 500 and i = 3,
            // header j = 5 has height 503.
            const int32_t bheight = forkHeight + 1 + static_cast<int32_t>(j - i);
            // Headers that do not follow one another are no branch: their
            // work must not count.
            if (bh.prevBlock != reorgList_.back()->header.hash()) {
                log::at(LogLevel::Warning, [&] {
                    return cat("Received block header that does not properly connect to the chain from peer ",
                               sp->addr(), " (branch header ", bheight, " does not follow the one before it) -- "
                               "disconnecting");
                });
                return unconnected();
            }
            if (auto s = rules_.checkHeaderSanity(bh, maxTimestamp, true); !s) {
                log::at(LogLevel::Warning, [&] {
                    return cat("Header ", bheight, " doesn't pass sanity check: ", s.error().message(),
                               " -- disconnecting peer");
                });
                return failedSanity(s);
            }
            // Work and not length decides: a shorter branch with harder targets can outweigh a
            // longer one.
            branchWork = branchWork + bch::calcWork(bh.bits);
            reorgList_.pushBack(nodeOf(bh, static_cast<uint32_t>(bheight)));
        }
        log::at(LogLevel::Trace,
                [&] { return cat("Sane reorg attempted. Total work from reorg chain: ", branchWork.toHex()); });

        // The work of our chain above the fork: from the list while it
        // reaches, then from the store.
        bch::BigNum knownWork(0);
        const headerlist::Node* node = headerList_.back();
        BlockHash below{};  // hash of the next header down, once the list runs out
        // Goes down from our tip to the block just above the fork: for a tip at 503 and a fork at
        // 500, heights 503, 502 and 501. The first pass always finds its node in the list, so
        // below is set before the store is asked.
        for (int32_t h = prevNode->height; h > forkHeight; --h) {
            if (node && node->height == h) {
                knownWork = knownWork + bch::calcWork(node->header.bits);
                below = node->header.prevBlock;
                node = node->prev();
                continue;
            }
            // Once the list has run out, the remaining headers come from the store, each found
            // through the previous hash of the one above it.
            node = nullptr;
            auto rec = blockHeaders_.fetchHeader(below);
            if (!rec) {
                log::at(LogLevel::Critical, [&] {
                    return cat("Can't get blockheader for hash ", hashText(below), ": ", rec.error().message());
                });
                return abandon();
            }
            knownWork = knownWork + bch::calcWork(rec->first.bits);
            below = rec->first.prevBlock;
        }
        log::at(LogLevel::Trace, [&] { return cat("Total work from known chain: ", knownWork.toHex()); });
        // On equal work the chain we already have stays, and the peer keeps its connection.
        if (branchWork == knownWork) return abandon();
        if (knownWork > branchWork) {
            log::at(LogLevel::Warning, [&] {
                return cat("Reorg attempt that has less work than known chain from peer ", sp->addr(),
                           " -- disconnecting");
            });
            return disconnect();
        }

        // The branch wins. Headers of this message that extended the old
        // chain are on the losing side: none of them is written.
        setSyncPeer(sp);
        batch.clear();
        // Set before the roll-back, so that abandon publishes the stored tip even if the roll-back
        // or the write fails.
        changed = true;
        if (auto r = server_.rollBackToHeight(static_cast<uint32_t>(forkHeight)); !r) {
            log::at(LogLevel::Critical, [&] { return cat("Rollback failed: ", r.error().message()); });
            return abandon();
        }
        // Only the first branch header is written here. Once the list is reset to it, the outer
        // loop carries on with the next one, which extends the new tip and takes the normal path.
        // After a fork at 500, this header is 501 and the next joins the batch as 502.
        if (auto s = blockHeaders_.writeHeaders({{header, static_cast<uint32_t>(forkHeight + 1)}}); !s) {
            log::at(LogLevel::Critical, [&] { return cat("Couldn't write block to database: ", s.error().message()); });
            return abandon();
        }
        // The new tip may be lower than the old one, so a checkpoint already passed can lie ahead
        // again.
        nextCheckpoint_ = findNextHeaderCheckpoint(params_, forkHeight + 1);
        resetHeaderList();
    }

    log::at(LogLevel::Trace, [&] { return cat("Writing header batch of ", batch.size(), " block headers"); });
    // Empty when the message held only known headers, or a branch of a single header, which has
    // been written already.
    if (!batch.empty()) {
        if (auto s = blockHeaders_.writeHeaders(batch); !s) {
            log::at(LogLevel::Error, [&] { return cat("Unable to write block headers: ", s.error().message()); });
            return abandon();
        }
        changed = true;
    }
    // Moved on only now that the checkpoint's header is in the store. Had the write failed, the
    // same checkpoint would still be the next one.
    if (checkpointVerified) nextCheckpoint_ = findNextHeaderCheckpoint(params_, lastHeight);
    // Judged by the store after the write. While we are behind, the same peer is asked for what
    // follows, up to the next checkpoint if there is one.
    if (!BlockHeadersSynced())
        sp->peer().pushGetHeadersMsg({lastHash}, nextCheckpoint_ ? nextCheckpoint_->hash : BlockHash{});
    if (changed) publishHeaderTip();
    // Reached only by a message that ran to its end; the early returns leave the pool as it was.
    server_.GetMempool().Clear();
}

}  // namespace tlk::chainmote::neutrino
