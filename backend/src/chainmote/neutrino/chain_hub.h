// The light chain client's hub: one object per wallet that owns the header
// stores, the filter store and caches, the ban store, the unconfirmed
// transaction pool, the address and connection managers and the set of
// connected peers. Its best block is the game's clock.
//
// The peer set belongs to one task, the peer handler: peers arrive on its
// new-peer queue, leave on its done-peer queue, and every question about
// them is a request that the handler answers in turn. Askers wait for the
// answer or for Stop, and before Start or while stopping get the empty
// answer of each operation. Start and Stop run once each and never overlap;
// there is no restart: a Start after Stop starts nothing and answers an
// error, so no task outlives the one Stop. Every operation may be called from
// any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/timers.h"
#include "chainmote/neutrino/banman/ban_store.h"
#include "chainmote/neutrino/cache/cache.h"
#include "chainmote/neutrino/cache/lru/lru.h"
#include "chainmote/neutrino/chainsync/filter_control.h"
#include "chainmote/neutrino/chain_service.h"
#include "chainmote/neutrino/fetch.h"
#include "chainmote/neutrino/filterdb/filter_store.h"
#include "chainmote/neutrino/headerfs/store.h"
#include "chainmote/neutrino/mempool.h"
#include "chainmote/neutrino/pushtx/broadcaster.h"
#include "chainmote/neutrino/query.h"
#include "chainmote/neutrino/server_peer.h"
#include "chainmote/neutrino/utxo_scanner.h"
#include "chainmote/neutrino/worker_pool.h"
#include "platform/bch/addr_manager.h"
#include "platform/bch/conn_manager.h"
#include "platform/bch/dns_seed.h"
#include "platform/bch/median_time.h"

namespace tlk::chainmote::neutrino {

class BlockManager;
namespace blockntfns {
class SubscriptionManager;
class Subscription;
}  // namespace blockntfns

// Package settings.
inline constexpr size_t MaxPeers = 125;
inline constexpr size_t TargetOutbound = 8;
inline constexpr std::chrono::seconds ConnectionRetryInterval{5};
inline constexpr std::chrono::hours BanDuration{24};
inline constexpr uint64_t RequiredServices = bch::kSFNodeNetwork | bch::kSFNodeCF;
inline constexpr uint64_t Services = bch::kSFNodeCF;
inline constexpr const char* UserAgentName = "neutrino";
inline constexpr const char* UserAgentVersion = "0.0.4-beta";
inline constexpr uint64_t DefaultFilterCacheSize = 31'200'000;
inline constexpr uint64_t DefaultBlockCacheSize = 40'960'000;
inline constexpr bool DisableDNSSeed = false;

// A peer that lets this many of its filter-fetch turns pass without the
// filters is asked last.
inline constexpr int kWithholdTurns = 3;

// When no chain peer has been connected for this long, the backend log says
// so and why; again only when the reason changes, and anew after a peer came.
inline constexpr std::chrono::seconds kUnreachableAfter{30};

// What explains a client without peers.
struct ChainReach {
    size_t configuredPeers = 0;  // fixed peers; 0 when the client finds its own
    size_t seedNames = 0;        // DNS seeds asked; 0 when seeding is off
    size_t seedsFailed = 0;      // failed, or answered no address
    size_t seedsPending = 0;
    size_t addressesKnown = 0;
    size_t bannedPeers = 0;      // fixed peers that are banned
};

// "no Bitcoin Cash peers reachable: " and the reason, e.g. "8 seed names
// failed to resolve, 0 addresses known".
std::string unreachableChainText(const ChainReach& why);

// What a peer's version must announce: compact filters and bloom filters.
inline constexpr uint64_t kRequiredVersionServices = bch::kSFNodeCF | bch::kSFNodeBloom;

// Where the hub hands what peers send to the block manager. Every hand-over
// gives up when the block manager stops.
class BlockManagerQueue {
public:
    virtual ~BlockManagerQueue() = default;
    virtual void NewPeer(std::shared_ptr<ServerPeer> sp) = 0;
    virtual void DonePeer(std::shared_ptr<ServerPeer> sp) = 0;
    virtual void QueueInv(bch::MsgInv inv, std::shared_ptr<ServerPeer> sp) = 0;
    virtual void QueueTx(bch::Transaction tx, std::shared_ptr<ServerPeer> sp) = 0;
    virtual void QueueHeaders(bch::MsgHeaders headers, std::shared_ptr<ServerPeer> sp) = 0;
};

// The client's configuration, as the wallet gives it.
struct ChainHubConfig {
    std::string DataDir;
    std::shared_ptr<kvdb::Db> Database;
    bch::ChainParams ChainParams;
    std::vector<std::string> ConnectPeers;  // when given, the only peers
    std::vector<std::string> AddPeers;      // kept connected beside discovered ones
    bch::Dialer Dialer;                     // the default dialer when empty
    bch::NameResolver NameResolver;         // the system's host look-up when empty
    uint64_t FilterCacheSize = 0;           // bytes; the default when 0
    uint64_t BlockCacheSize = 0;
    bool BlocksOnly = false;
    std::string Proxy;
    std::optional<headerfs::FilterHeaderRecord> AssertFilterHeader;
};

// Construction settings that the wallet's configuration cannot reach: the
// clock and timers, the block manager's queue and the services a peer's
// version must carry, which only tests relax.
struct ChainHubSettings {
    uint64_t requiredVersionServices = kRequiredVersionServices;
    std::shared_ptr<BlockManagerQueue> blockManager;  // the hub's own block manager when empty
    std::shared_ptr<Timers> timers;                   // the system's when empty
    std::shared_ptr<const Clock> clock;               // the system's when empty; bans and time samples
    // Addresses offered to the address choice; the address manager's when empty.
    std::function<std::optional<bch::KnownAddress>()> addressSource;
    bool disableDNSSeed = DisableDNSSeed;
    // Off only in tests that write the filter headers themselves.
    bool filterHeaderSync = true;
    // Replaces the built-in filter-header checkpoints of the network.
    std::optional<chainsync::CheckpointTable> filterHeaderCheckpoints;
    // The broadcaster's block subscription; the hub's own from height 0 when
    // empty.
    std::function<Result<blockntfns::Subscription>()> subscribeBlocks;
    // A peer's turn in a filter or block fetch, and how long the first
    // answer may take; the package's settings when zero. Tests shorten it.
    std::chrono::microseconds queryTimeout{0};
};

class ChainHub final : public ChainService, public QueryAccess {
public:
    static Result<std::unique_ptr<ChainHub>> NewChainService(ChainHubConfig cfg, ChainHubSettings settings = {});
    ~ChainHub() override;
    ChainHub(const ChainHub&) = delete;
    ChainHub& operator=(const ChainHub&) = delete;

    Status Start() override;
    Status Stop() override;

    // The game's view: the best block with its header's time.
    Result<BlockStamp> BestBlock() const override;
    // The block manager's answer: both tips level and the headers synced.
    bool IsFullySynced() const override;
    bool IsCurrent() const { return IsFullySynced(); }
    int32_t PeerCount() const override { return static_cast<int32_t>(Peers().size()); }
    void RegisterCustomMempoolCallback(MempoolCallback cb) override {
        mempool_.RegisterCustomMempoolCallback(std::move(cb));
    }
    // A rescan over this hub; it must end before the hub goes.
    Result<std::unique_ptr<Rescan>> NewRescan(RescanOptions options) override;
    // Whether the one watched input of options is spent, from the birth
    // height of its start block; the options' quit cancels the wait.
    Result<std::optional<SpendReport>> GetUtxo(const RescanOptions& options);

    // Sending a transaction. Each asks every connected peer once and gives
    // it 1.5 s (the options may change that), so a call lasts that long
    // however soon the peers answer, and returns at once without peers.
    SendResult SendTransactionInSynch(const bch::Transaction& tx) override { return SendTransactionInSynch(tx, {}); }
    SendResult SendTransactionInSynch(const bch::Transaction& tx, const std::vector<QueryOption>& options);
    MempoolResult WaitForTxMempoolConfirmation(const bch::Transaction& tx) override {
        return WaitForTxMempoolConfirmation(tx, {});
    }
    MempoolResult WaitForTxMempoolConfirmation(const bch::Transaction& tx, const std::vector<QueryOption>& options);
    // The broadcaster's announcement, judged by the peers that asked for
    // it: no error when none asked or one took it; when every one of them
    // rejected it, the rejection met most often among them, or, when one
    // said it already has it, that word.
    pushtx::BroadcastStatus sendTransaction(const bch::Transaction& tx, const std::vector<QueryOption>& options = {});
    // Hands tx to the broadcaster and returns its answer.
    pushtx::BroadcastStatus SendTransaction(const bch::Transaction& tx) { return broadcaster_->Broadcast(tx); }
    void KeepAnnouncing(const bch::Transaction& tx) override { broadcaster_->Keep(tx); }
    void StopAnnouncing(const bch::Hash256& hash) override { broadcaster_->Forget(hash); }
    void AnnounceKeptNow() override { broadcaster_->AnnounceNow(); }
    void OnKeptAnswer(std::function<void(const bch::Hash256&, pushtx::KeptAnswer)> handler) override {
        broadcaster_->OnKeptAnswer(std::move(handler));
    }
    // A run's announcement of a kept transaction: sendTransaction's status
    // and what the peers showed.
    pushtx::Announced announceKept(const bch::Transaction& tx);

    // The lower of the block-header tip and the filter-header tip, with the
    // zero time.
    Result<headerfs::BlockStamp> BestBlockStamp() const;
    bch::ChainParams ChainParams() const { return chainParams_; }
    Result<bch::BlockHash> GetBlockHash(int64_t height) const override;
    Result<bch::BlockHeader> GetBlockHeader(const bch::BlockHash& hash) const override;
    Result<int32_t> GetBlockHeight(const bch::BlockHash& hash) const;
    void AddBytesSent(uint64_t n) { bytesSent_.fetch_add(n); }
    void AddBytesReceived(uint64_t n) { bytesReceived_.fetch_add(n); }
    // Bytes received, bytes sent.
    std::pair<uint64_t, uint64_t> NetTotals() const { return {bytesReceived_.load(), bytesSent_.load()}; }
    Mempool& GetMempool() { return mempool_; }
    // Removes the headers above height from both stores, the filter headers
    // first, and reports each removed block to the subscribers; then
    // publishes the lowered tips, tells the rescans and ends the fetches and
    // pauses that checked against removed filter headers, in that order.
    // The new tip's stamp.
    Result<headerfs::BlockStamp> rollBackToHeight(uint32_t height);
    // Removes the filter headers above height (the block headers stay) and
    // the stored and cached filters of those blocks, the headers and the
    // stored filters in one transaction, and publishes the lowered tip
    // before it ends the fetches and pauses that checked against them; the
    // filter-header task's alone, which then sends the rescans back and
    // tells the subscribers. The new tip's stamp, its filter header in the
    // hash field.
    Result<headerfs::BlockStamp> rollBackFilterHeadersToHeight(uint32_t height);
    // Sends every rescan of this hub that is still running back to height.
    void rewindRescans(uint32_t height);
    // Tells every rescan of this hub that is still running of the blocks a
    // roll-back removed, as the subscribers are told: one that stands on
    // one of them steps back below it, whether it follows the subscription
    // or walks the chain by height.
    void disconnectRescans(std::shared_ptr<const std::vector<blockntfns::Disconnected>> blocks);
    // The rescans a roll-back would send back: those made here whose owner
    // still holds them, less those found ended at a roll-back.
    size_t rewindableRescans() const;
    // A block-notification subscription from bestHeight (0: no backlog).
    Result<blockntfns::Subscription> NewSubscription(uint32_t bestHeight);
    BlockManager& blockManager() const { return *blockManager_; }
    // Network-adjusted time, Unix seconds.
    int64_t adjustedUnixSeconds() const;
    const Clock& clock() const { return *clock_; }
    const std::shared_ptr<Timers>& timers() const { return timers_; }
    const ChainHubSettings& settings() const { return settings_; }

    // The tips' heights, each -1 when it cannot be read.
    ChainTips Tips() const override;
    // Why the client has no peer, as the log line gives it.
    ChainReach Reach() const;
    std::string SyncReason() const override;
    // A scan (by its own key) waits for the filter of the block at height;
    // none: it waits no more.
    void noteFilterWait(const void* scan, std::optional<uint32_t> height);

    // The peer handler's operations.
    std::vector<std::shared_ptr<ServerPeer>> Peers() const;
    int OutboundGroupCount(const std::string& key) const;
    int32_t ConnectedCount() const;
    std::vector<std::shared_ptr<ServerPeer>> AddedNodeInfo() const;
    std::shared_ptr<ServerPeer> PeerByAddr(const std::string& addr) const;
    Status ConnectNode(const std::string& addr, bool permanent);
    Status DisconnectNodeByAddr(const std::string& addr);
    Status DisconnectNodeByID(int32_t id);
    Status RemoveNodeByAddr(const std::string& addr);
    Status RemoveNodeByID(int32_t id);
    void ForAllPeers(std::function<void(const std::shared_ptr<ServerPeer>&)> fn);
    void AddPeer(std::shared_ptr<ServerPeer> sp);
    void UpdatePeerHeights(const bch::BlockHash& hash, int32_t height, const std::shared_ptr<ServerPeer>& origin);

    // Bans and the memory-pool filter request.
    Status BanPeer(const std::string& addr, banman::Reason reason);
    bool IsBanned(const std::string& addr) const;
    void RegisterMempoolCallback(MempoolCallback cb) { mempool_.RegisterCallback(std::move(cb)); }
    void NotifyMempoolReceived(const std::vector<bch::Address>& addrs) { mempool_.NotifyReceived(addrs); }
    void RequestMempoolFilter(std::vector<bch::Address> addrs);

    // A peer address text ("host", "host:port") into a network address.
    Result<bch::NetAddress> addrStringToNetAddr(const std::string& addr) const;
    // The connection manager's new-address function.
    Result<bch::NetAddress> newAddress() const;
    // Closed when the first peer has been added.
    std::stop_token firstPeerConnect() const { return firstPeerConnect_.get_token(); }

    // Peer queries. queryPeers runs queryChainServicePeers and queryBatch
    // queryChainServiceBatch on this hub; tests may replace them.
    std::function<void(const bch::Message&, const PeerQueryCheck&, const std::vector<QueryOption>&)> queryPeers;
    std::function<void(const std::vector<bch::Message>&, const BatchCheck&, std::stop_token,
                       const std::vector<QueryOption>&)>
        queryBatch;
    void queryAllPeers(const bch::Message& queryMsg, const AllPeersCheck& check,
                       const std::vector<QueryOption>& options = {}) override;
    // Requested when the hub stops.
    std::stop_token quitSignal() const { return quit_.get_token(); }
    // Calls fn each time the block handler has taken in a peer's block
    // announcement (the peer's announced height is up to date by then), and
    // each time a peer joins, until the handle is dropped; fn must not block.
    class AnnouncementWatch;
    std::unique_ptr<AnnouncementWatch> watchAnnouncements(std::function<void()> fn);
    // The block handler took in a block announcement of the peer.
    void peerAnnounced(const ServerPeer& sp);
    // A peer joined the connected ones.
    void peerJoined();
    // Threads for the per-peer workers of queries and for filter fetches;
    // stopped at the end of Stop, once every task has ended on quit.
    WorkerPool& workerPool() { return workerPool_; }

    // Compact filters and blocks: from the caches, the filter store, or the
    // peers. GetCFilter gives no filter (and no error) when no peer brought
    // it; a filter or block is believed only when it matches the stored
    // filter header or passes the block rules.
    Result<std::optional<bch::GcsFilter>> GetCFilter(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                                     const std::vector<QueryOption>& options = {});
    Result<std::shared_ptr<const cache::CacheableBlock>> GetBlock(const bch::BlockHash& blockHash,
                                                                  const std::vector<QueryOption>& options);
    Result<std::optional<bch::GcsFilter>> GetCFilter(const bch::BlockHash& blockHash, FilterFetch fetch) override;
    // The block's basic filter built from the block, when it chains to the
    // stored filter headers; none when it does not (the stored header is
    // then disputed). For a filter no peer serves.
    Result<std::optional<bch::GcsFilter>> BuildCFilter(const bch::BlockHash& blockHash,
                                                       const std::vector<QueryOption>& options);
    // Whether a connected peer announces compact filters.
    bool FilterPeersConnected() const;
    // The height the peer announced may have reached blocks whose filters it
    // let pass while it was behind: it is asked for them again, and the
    // fetches and pauses waiting for them end.
    void filterPeerAnnounced(const ServerPeer& sp);
    // When the block's filter is to be built from the block: kFilterBuildAfter
    // on the hub's timers after the first request for it that a peer let
    // pass, or at once (the zero time) once a peer proved its filter wrong;
    // none while no request went unanswered. A roll-back that removes the
    // block's filter header starts this over.
    std::optional<std::chrono::system_clock::time_point> filterBuildAt(const bch::BlockHash& blockHash);
    // Waits until the hub's timers reach end, stop is requested, a filter
    // peer connects, the block's filter is stored or stored filter headers
    // are rolled back.
    void pauseForFilter(const bch::BlockHash& blockHash, std::chrono::system_clock::time_point end, std::stop_token stop);
    // The peer served filter hashes that agree with the stored filter headers
    // from height from to height to (headerAtTo at to): a filter of those
    // blocks that contradicts them is its own lie.
    void noteFilterHeadersAgreed(const std::string& addr, uint32_t from, uint32_t to, const bch::BlockHash& headerAtTo);
    // Whether the peer agreed, in the last comparison, to the filter headers
    // stored now for height and the one below it.
    bool agreedToFilterHeader(const std::string& addr, uint32_t height) const;
    Result<std::shared_ptr<const bch::Block>> GetBlock(const bch::BlockHash& blockHash) override;
    Result<bch::GcsFilter> getFilterFromCache(const bch::BlockHash& blockHash, filterdb::FilterType filterType);
    Result<bool> putFilterToCache(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                  const bch::GcsFilter& filter);
    // The fetch's range, its block and filter headers read from the stores;
    // read again when a roll-back cut the stores below it meanwhile.
    Result<cfiltersQuery> prepareCFiltersQuery(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                               const std::vector<QueryOption>& options);
    // The last block of a range as read from the stores: its height, and
    // its hash once read.
    struct RangeTop {
        int64_t height = 0;
        std::optional<bch::BlockHash> hash;
    };
    // One reading of the range; top is set once the range's top is known.
    Result<cfiltersQuery> readCFiltersRange(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                            const std::vector<QueryOption>& options, std::optional<RangeTop>& top);
    // Whether the stores, read now, end below the range's top or hold
    // another block at its height.
    bool rangeLeftTheStores(const RangeTop& top) const;
    // The fetch's checking function: true when resp brought an expected filter.
    bool handleCFiltersResponse(cfiltersQuery& q, const bch::Message& resp, std::stop_source& quit);
    // The same for a message from sp: a filter that contradicts the stored
    // filter header gets sp banned, or is settled by the block.
    bool handleCFiltersResponse(cfiltersQuery& q, const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp,
                                std::stop_source& quit);

    headerfs::BlockHeaderStore& BlockHeaders() const { return *blockHeaders_; }
    headerfs::FilterHeaderStore& RegFilterHeaders() const { return *regFilterHeaders_; }
    filterdb::FilterDatabase& FilterDB() const { return *filterDB_; }
    cache::lru::Cache<cache::FilterCacheKey>& FilterCache() { return *filterCache_; }
    cache::lru::Cache<bch::InvVect>& BlockCache() { return *blockCache_; }
    uint64_t filterCacheCapacity() const { return filterCacheSize_; }
    uint64_t blockCacheCapacity() const { return blockCacheSize_; }
    bch::AddrManager& addrManager() const { return *addrManager_; }

private:
    friend class ServerPeer;

    struct PeerState {
        std::map<int32_t, std::shared_ptr<ServerPeer>> outboundPeers;
        std::map<int32_t, std::shared_ptr<ServerPeer>> persistentPeers;
        std::map<std::string, int> outboundGroups;
        size_t count() const { return outboundPeers.size() + persistentPeers.size(); }
    };
    // A request handed to the peer handler; the asker waits until it is
    // answered, or, if the handler never took it, until the hub stops.
    struct Handover {
        std::function<void(PeerState&)> run;
        bool taken = false;
        bool answered = false;
    };

    ChainHub(ChainHubConfig& cfg, ChainHubSettings& settings);

    void outboundPeerConnected(std::shared_ptr<bch::ConnReq> req, std::shared_ptr<bch::Connection> conn);
    void peerDoneHandler(std::shared_ptr<ServerPeer> sp);
    bch::PeerConfig peerConfig(const std::shared_ptr<ServerPeer>& sp) const;
    void blockManagerDo(const std::function<void(BlockManagerQueue&)>& fn) const;
    int64_t nowSeconds() const { return clock_->unixSeconds(); }

    // The peer handler task and its queues.
    void peerHandler();
    void handleAddPeer(PeerState& s, const std::shared_ptr<ServerPeer>& sp);
    void handleDonePeer(PeerState& s, const std::shared_ptr<ServerPeer>& sp);
    bool putPeer(std::deque<std::shared_ptr<ServerPeer>>& q, std::shared_ptr<ServerPeer> sp) const;
    // Runs fn on the handler task; whenStopping when the hub stops first.
    template <class T>
    T ask(std::function<T(PeerState&)> fn, T whenStopping) const;
    // Hands fn to the handler without waiting for it to run.
    void handOver(std::deque<std::shared_ptr<Handover>>& q, std::function<void(PeerState&)> fn) const;
    Status disconnectWhere(const std::function<bool(const ServerPeer&)>& cmp);
    Status removeWhere(const std::function<bool(const ServerPeer&)>& cmp);
    void mempoolFilterRequest(const std::vector<bch::Address>& addrs);

    std::atomic<uint64_t> bytesReceived_{0};
    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<int32_t> started_{0};
    std::atomic<int32_t> shutdown_{0};
    // Held through Start and Stop: a Stop never meets a half-made Start.
    std::mutex lifeMu_;

    const bch::ChainParams chainParams_;
    const ChainHubSettings settings_;
    std::shared_ptr<Timers> timers_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<kvdb::Db> db_;
    bch::NameResolver nameResolver_;
    bch::Dialer dialer_;
    const bool blocksOnly_;
    const std::string proxy_;
    Mempool mempool_{paysWatchedAddrs};
    std::unique_ptr<bch::AddrManager> addrManager_;
    std::unique_ptr<bch::MedianTimeSource> timeSource_;
    std::unique_ptr<filterdb::FilterStore> filterDB_;
    uint64_t filterCacheSize_ = 0, blockCacheSize_ = 0;
    std::unique_ptr<cache::lru::Cache<cache::FilterCacheKey>> filterCache_;
    std::unique_ptr<cache::lru::Cache<bch::InvVect>> blockCache_;
    // One network filter fetch at a time.
    FetchGate fetchGate_;
    // Filter fetches: the settings' time-outs, and the peers that let their
    // turns pass without the filters (by address; forgotten once one serves).
    std::vector<QueryOption> fetchOptions(std::vector<QueryOption> options);
    int filterWithholdRank(const ServerPeer& sp);
    struct RunningFetch;
    // The peer's turn ended without the blocks the fetch still lacks; it was
    // asked at askedAt, having announced askedHeight when it was last asked.
    void filterTurnUnanswered(const std::shared_ptr<ServerPeer>& sp, std::chrono::system_clock::time_point askedAt,
                              int32_t askedHeight, const cfiltersQuery& q, const RunningFetch& running);
    // The fetch's deadline ended it: the target it still lacks went
    // unanswered from the fetch's start, and so did the other blocks it
    // lacks when no filter came for a time-out before the deadline (quiet).
    void filterFetchTimedOut(const cfiltersQuery& q, const RunningFetch& running, bool quiet);
    void filterServed(const std::shared_ptr<ServerPeer>& sp);
    // Whether the peer (this connection of it) let a turn pass for the block,
    // and the height it had announced has not reached the block since.
    bool filterTurnPassed(const bch::BlockHash& blockHash, const ServerPeer& sp);
    // The lowest block the fetch still lacks (its target when none): every
    // request covers it, so a peer that let it pass is not asked.
    static bch::BlockHash lowestMissing(const cfiltersQuery& q);
    // Every connected peer let the fetch's target pass: narrows the fetch to
    // its later blocks from the first that a peer did not let pass; false
    // when there is none.
    bool askLaterBlocks(cfiltersQuery& q);
    // Leaves out of a fetch the blocks it need not wait for: those whose
    // filters a fetch brought already, and those whose time to be built has
    // come (the asker builds them). Only once a request went unanswered.
    void trimFetch(cfiltersQuery& q);
    // The filter of the block is in: its wait is over.
    void filterArrived(const bch::BlockHash& blockHash);
    // A filter that does not chain to the stored filter header: the peer is
    // banned when the header is provably its own, else the block decides
    // once the fetch's query is over (true: it waits for that).
    bool wrongFilter(cfiltersQuery& q, const std::shared_ptr<ServerPeer>& sp, uint32_t height,
                     const bch::BlockHash& blockHash, bch::GcsFilter filter);
    void settleSuspectFilters(cfiltersQuery& q);
    // Ends the fetches prepared against a filter header above height.
    void filterHeadersRolledBack(uint32_t height, const std::vector<bch::BlockHash>& removed);
    // The queries hearing of announcements, by handle.
    std::mutex announceMu_;
    std::map<uint64_t, std::function<void()>> announceWatchers_;
    uint64_t nextAnnounceWatch_ = 0;
    std::mutex withholdMu_;
    std::map<std::string, int> withheldTurns_;
    // Blocks a peer's turn passed without: since when, and which peers (by
    // connection) let a turn pass; erased once the filter is in.
    struct WithheldFilter {
        std::chrono::system_clock::time_point firstUnanswered;
        uint32_t height = 0;
        std::set<int32_t> passed;
        // Those of passed whose announced height was below the block: they
        // may not have had it. Their turn stops counting once their
        // announced height reaches it.
        std::set<int32_t> behind;
        bool provenWrong = false;
        // Such a peer has announced the block since: the next pause for it
        // ends at once, so that the peer is asked.
        bool caughtUp = false;
    };
    std::map<bch::BlockHash, WithheldFilter> withheld_;
    static bool turnPassedLocked(const WithheldFilter& w, const ServerPeer& sp);
    // The network fetches under way, each with what ends it early.
    struct RunningFetch {
        uint32_t startHeight = 0, stopHeight = 0;
        bch::BlockHash target{};
        std::chrono::system_clock::time_point startedAt;
        std::stop_source stop;
        // Armed when it starts, at the earliest of its blocks' build times.
        TimerId deadline = 0;
        std::chrono::system_clock::time_point deadlineAt;
        std::atomic<bool> deadlinePassed{false};
        // A roll-back removed filter headers it checks against (withholdMu_).
        bool rolledBack = false;
    };
    std::vector<std::shared_ptr<RunningFetch>> fetches_;
    // Counts filter-header roll-backs: a fetch prepared before one compares
    // filters with the store, not with its copy.
    std::atomic<uint64_t> filterRollbacks_{0};
    FilterEvents filterEvents_;
    // The last filter-header comparison each peer (by address) agreed to.
    struct Agreement {
        uint32_t from = 0, to = 0;
        bch::BlockHash headerAtTo{};
    };
    mutable std::mutex agreedMu_;
    std::map<std::string, Agreement> agreed_;
    // The heights whose filters the scans wait for, by scan.
    mutable std::mutex filterWaitsMu_;
    std::map<const void*, uint32_t> filterWaits_;
    std::unique_ptr<headerfs::BlockHeaderStore> blockHeaders_;
    std::unique_ptr<headerfs::FilterHeaderStore> regFilterHeaders_;
    std::shared_ptr<bch::ConnManager> connManager_;
    std::unique_ptr<banman::BanStore> banStore_;
    // After the stores they read, so they go first.
    std::unique_ptr<BlockManager> blockManager_;
    std::unique_ptr<blockntfns::SubscriptionManager> blockSubscriptionMgr_;
    std::unique_ptr<pushtx::Broadcaster> broadcaster_;
    std::unique_ptr<UtxoScanner> utxoScanner_;
    // How to send each rescan made here back. An entry goes when its rescan
    // has gone (its chain source, which only the rescan holds, expired:
    // pruned at each new rescan) or has ended (pruned at each roll-back).
    struct RescanRewind {
        std::weak_ptr<const void> source;
        std::function<bool(const updateOptions&)> offer;
    };
    mutable std::mutex rescansMu_;
    std::vector<RescanRewind> rescanRewinds_;

    // The peer handler's queues, under hmu_; quitClosed_ is the quit signal
    // as the handler and the askers see it.
    mutable std::mutex hmu_;
    mutable std::condition_variable_any hcv_;
    mutable std::deque<std::shared_ptr<ServerPeer>> newPeers_, donePeers_;
    mutable std::deque<std::shared_ptr<Handover>> query_, peerHeightsUpdate_;
    bool quitClosed_ = false;
    std::stop_source quit_;
    std::stop_source firstPeerConnect_;
    bool firstPeerPending_ = true;  // the handler's alone
    std::thread peerHandlerTask_;   // runs peerHandler; Stop joins it
    std::unique_ptr<bch::DnsSeeder> seeder_;

    // The watch for a client without peers. Its ticker may still fire while
    // Stop runs, so its callback holds the state and finds it closed.
    struct ReachWatch {
        std::mutex mu;
        bool open = true;
        std::chrono::system_clock::time_point lastPeerAt;
        std::string logged;
    };
    void watchReach(ReachWatch& w);
    std::shared_ptr<ReachWatch> reach_ = std::make_shared<ReachWatch>();
    std::unique_ptr<Ticker> reachTicker_;
    const size_t configuredPeers_;
    // The fixed peers' addresses as bans see them; every one banned is said
    // at once, not after kUnreachableAfter.
    std::vector<bch::NetAddress> fixedPeers_;
    size_t bannedFixedPeers() const;
    std::atomic<int32_t> connectedCount_{0};  // the handler's count, for the watch
    std::atomic<size_t> seedsDone_{0}, seedsFailed_{0};

    // Tasks of peers and memory-pool requests; finished ones are joined when
    // the next starts, the rest at Stop.
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // False once Stop has taken the task list: fn is not run.
    bool spawn(std::function<void()> fn);
    std::mutex tasksMu_;
    bool tasksClosed_ = false;
    std::vector<Task> tasks_;
    std::vector<std::weak_ptr<ServerPeer>> madePeers_;  // disconnected at Stop
    // Last, so its threads are joined before anything their tasks use goes.
    WorkerPool workerPool_;
};

class ChainHub::AnnouncementWatch {
public:
    ~AnnouncementWatch();
    AnnouncementWatch(const AnnouncementWatch&) = delete;
    AnnouncementWatch& operator=(const AnnouncementWatch&) = delete;

private:
    friend class ChainHub;
    AnnouncementWatch(ChainHub& hub, uint64_t id) : hub_(hub), id_(id) {}
    ChainHub& hub_;
    const uint64_t id_;
};

}  // namespace tlk::chainmote::neutrino
