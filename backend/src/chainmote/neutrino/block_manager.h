// The block manager: one task, the block handler, takes in turn everything
// peers report about blocks (new and lost peers, inventories, transactions,
// headers messages), chooses the sync peer, keeps the header list in step
// with the block-header store, and publishes the header tip. It is also the
// one source of block notifications and answers whether the client is in
// step with the network.
//
// Locks, always in this order when nested: newHeadersMtx, then
// newFilterHeadersMtx, then syncPeerMutex. Waiters on the header or
// filter-header signals hold the write side of the matching lock and test
// quit after every wake-up; Stop keeps broadcasting both signals until the
// tasks have ended. The header lists, the candidates, nextCheckpoint and
// lastRequested belong to the block handler task alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/timers.h"
#include "chainmote/neutrino/blockntfns/notifications.h"
#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/header_rules.h"
#include "chainmote/neutrino/headerlist/bounded_memory_chain.h"

namespace tlk::chainmote::neutrino {

// Counts processed headers and logs the rate every 10 seconds at most.
class headerProgressLogger {
public:
    headerProgressLogger(std::string entityType, std::string progressAction, const Clock& clock);
    void LogBlockHeight(int64_t headerTime, int32_t height);
    void SetLastLogTime(std::chrono::system_clock::time_point t);

private:
    std::mutex mu_;
    int64_t receivedLogBlocks_ = 0;
    std::chrono::system_clock::time_point lastBlockLogTime_;
    const std::string entityType_;
    const std::string progressAction_;
    const Clock& clock_;
};

// Transactions asked for with a getdata (or registered by a query that
// expects them), each for 2 minutes at most, 50,000 at most. Any thread.
class RequestedTxns {
public:
    static constexpr size_t kMaxEntries = 50'000;
    static constexpr std::chrono::minutes kLifetime{2};

    explicit RequestedTxns(const Clock& clock) : clock_(clock) {}
    // False when already there or the set is full.
    bool add(const bch::Hash256& hash, std::chrono::microseconds lifetime = kLifetime);
    bool contains(const bch::Hash256& hash);
    // True when it was there (and had not expired); it leaves the set.
    bool take(const bch::Hash256& hash);
    size_t size();

private:
    void expireLocked();

    const Clock& clock_;
    std::mutex mu_;
    std::map<bch::Hash256, std::chrono::system_clock::time_point> expiry_;
    std::set<std::pair<std::chrono::system_clock::time_point, bch::Hash256>> order_;  // by expiry
};

class BlockManager final : public BlockManagerQueue, public blockntfns::NotificationSource {
public:
    static Result<std::unique_ptr<BlockManager>> newBlockManager(ChainHub& server, std::stop_token firstPeerSignal);
    ~BlockManager() override {
        if (shutdown_.load() == 0) (void)Stop();
    }
    BlockManager(const BlockManager&) = delete;
    BlockManager& operator=(const BlockManager&) = delete;

    void Start();
    Status Stop();

    // Peer messages for the block handler; dropped while stopping.
    void NewPeer(std::shared_ptr<ServerPeer> sp) override;
    void DonePeer(std::shared_ptr<ServerPeer> sp) override;
    void QueueInv(bch::MsgInv inv, std::shared_ptr<ServerPeer> sp) override;
    void QueueTx(bch::Transaction tx, std::shared_ptr<ServerPeer> sp) override;
    void QueueHeaders(bch::MsgHeaders headers, std::shared_ptr<ServerPeer> sp) override;

    std::shared_ptr<ServerPeer> SyncPeer() const;
    bool BlockHeadersSynced() const;
    // Both tips at the same height and the block headers synced.
    bool IsFullySynced() const;

    // A transaction that a query of ours is about to ask for: it may then
    // reach the pool, if it comes within the lifetime. False when it is
    // already expected or the set of requested transactions is full.
    bool expectTransaction(const bch::Hash256& hash,
                           std::chrono::microseconds lifetime = RequestedTxns::kLifetime) {
        return requestedTxns_.add(hash, lifetime);
    }

    // The stored filter header at height contradicts the filter built from
    // its block (right is the header that filter gives): the filter-header
    // task settles it once it follows the tip.
    void disputeFilterHeader(uint32_t height, const bch::BlockHash& right);

    // The published tips.
    std::pair<uint32_t, bch::BlockHash> headerTip() const;
    std::pair<uint32_t, bch::BlockHash> filterHeaderTip() const;
    // Both, read together.
    blockntfns::PublishedTips publishedTips() const;
    // Publishes the two stores' tips as they are now, the block-header tip
    // and the filter-header tip together (newHeadersMtx, then
    // newFilterHeadersMtx), and wakes their waiters. A roll-back calls it
    // before it wakes anyone that reads them.
    void publishStoreTips();
    // Waits until the published tips differ from since; false when stop
    // is requested or the block manager quits first.
    bool waitForTipsToMove(const blockntfns::PublishedTips& since, std::stop_token stop);

    // Notification source.
    blockntfns::NtfnChannel& Notifications() override { return blockNtfnChan_; }
    Result<std::pair<std::vector<blockntfns::BlockNtfn>, uint32_t>> NotificationsSinceHeight(
        uint32_t height) override;
    // Each waits until the subscription manager takes the notification, or
    // drops it when the block manager quits.
    void onBlockConnected(const bch::BlockHeader& header, uint32_t height);
    // Connected notifications of consecutive blocks, in one hand-over.
    void onBlocksConnected(std::vector<blockntfns::BlockNtfn> connected);
    void onBlockDisconnected(const bch::BlockHeader& header, uint32_t height, const bch::BlockHeader& newTip);

private:
    // The filter-header task writes the filter-header tip and waits on the
    // header signal.
    friend class FilterHeaderSync;

    // BlockHeadersSynced's rules for the block tip given; under the read
    // side of syncPeerMutex_.
    bool headersSyncedAt(const bch::BlockHeader& tip, uint32_t tipHeight) const;

    struct newPeerMsg {
        std::shared_ptr<ServerPeer> peer;
    };
    struct donePeerMsg {
        std::shared_ptr<ServerPeer> peer;
    };
    struct invMsg {
        bch::MsgInv inv;
        std::shared_ptr<ServerPeer> peer;
    };
    struct txMsg {
        bch::Transaction tx;
        std::shared_ptr<ServerPeer> peer;
    };
    struct headersMsg {
        bch::MsgHeaders headers;
        std::shared_ptr<ServerPeer> peer;
    };
    using PeerMsg = std::variant<newPeerMsg, donePeerMsg, invMsg, txMsg, headersMsg>;
    using Candidates = std::list<std::shared_ptr<ServerPeer>>;

    explicit BlockManager(ChainHub& server, std::stop_token firstPeerSignal);
    void enqueue(PeerMsg m);

    void blockHandler();
    void cfHandlerTask();
    void handleNewPeerMsg(Candidates& candidates, const std::shared_ptr<ServerPeer>& sp);
    void handleDonePeerMsg(Candidates& candidates, const std::shared_ptr<ServerPeer>& sp);
    void startSync(Candidates& candidates);
    // After an inventory or headers from sp, which may have raised the
    // height it announced.
    void peerMayHaveMoved(Candidates& candidates, const std::shared_ptr<ServerPeer>& sp);
    // A peer dropped from the candidates while it was behind our tip is one
    // again once the height it announced reaches it.
    void reconsiderCandidate(Candidates& candidates, const std::shared_ptr<ServerPeer>& sp);
    void handleInvMsg(const invMsg& m);
    void handleTxMsg(const txMsg& m);
    void handleHeadersMsg(const headersMsg& m);

    // Rebuilds headerList from the store's tip.
    void resetHeaderList();
    void setSyncPeer(std::shared_ptr<ServerPeer> sp);
    void publishHeaderTip();
    // Counts a publication of either tip for those waiting for them to move.
    void tipsMoved();

    std::atomic<int32_t> started_{0};
    std::atomic<int32_t> shutdown_{0};

    ChainHub& server_;
    const bch::ChainParams params_;
    headerfs::BlockHeaderStore& blockHeaders_;
    headerfs::FilterHeaderStore& filterHeaders_;
    headerProgressLogger blkHeaderProgressLogger_;
    headerProgressLogger fltrHeaderProgessLogger_;
    bch::BlockHash genesisHeader_{};

    mutable std::shared_mutex newHeadersMtx_;
    std::condition_variable_any newHeadersSignal_;
    uint32_t headerTip_ = 0;
    bch::BlockHash headerTipHash_{};
    // Peers met since the filter-header task last took them, under
    // newHeadersMtx_: past the checkpointed pass each is compared with the
    // stored filter headers, which the peers met first might have lied about.
    std::vector<std::weak_ptr<ServerPeer>> metPeers_;
    // Disputed filter headers (height, the header its block gives), under
    // newHeadersMtx_, for the filter-header task.
    std::vector<std::pair<uint32_t, bch::BlockHash>> disputes_;

    mutable std::shared_mutex newFilterHeadersMtx_;
    std::condition_variable_any newFilterHeadersSignal_;
    uint32_t filterHeaderTip_ = 0;
    bch::BlockHash filterHeaderTipHash_{};

    // Publications of either tip, counted under tipsMu_ for waitForTipsToMove.
    std::mutex tipsMu_;
    std::condition_variable_any tipsCv_;
    uint64_t tipsMoves_ = 0;

    mutable std::shared_mutex syncPeerMutex_;
    std::shared_ptr<ServerPeer> syncPeer_;

    // peerChan: the hand-over to the block handler.
    std::mutex peerMu_;
    std::condition_variable_any peerCv_;
    std::deque<PeerMsg> peerChan_;
    const size_t peerChanCapacity_;

    std::stop_token firstPeerSignal_;
    blockntfns::NtfnChannel blockNtfnChan_;
    std::stop_source quit_;
    std::thread blockHandlerTask_, cfTask_;

    // The block handler's own.
    headerlist::BoundedMemoryChain headerList_{10'000};
    headerlist::BoundedMemoryChain reorgList_{10'000};
    // Candidates dropped while behind our tip, until they reach it or go.
    Candidates behindCandidates_;
    HeaderRules rules_;
    std::optional<bch::Checkpoint> nextCheckpoint_;
    // Headers messages in a row, by peer address, that connected to nothing
    // we know; it outlives the connections they cost.
    std::map<std::string, int> unconnectedHeaders_;
    bch::BlockHash lastRequested_{};
    int64_t minRetargetTimespan_ = 0;
    int64_t maxRetargetTimespan_ = 0;
    int32_t blocksPerRetarget_ = 0;

    RequestedTxns requestedTxns_;
};

// The lowest checkpoint above height; none when there are none or height is
// at or above the last.
std::optional<bch::Checkpoint> findNextHeaderCheckpoint(const bch::ChainParams& params, int32_t height);
// The highest checkpoint below height; the genesis block when there is none.
bch::Checkpoint findPreviousHeaderCheckpoint(const bch::ChainParams& params, int32_t height);

}  // namespace tlk::chainmote::neutrino
