// The wallet's chain scanner. From a start block it walks the chain one
// block at a time, tests each block's compact filter against the watched
// scripts and outpoints, downloads only the blocks that match, picks out the
// transactions that pay a watched address or spend a watched outpoint, and
// reports every block in height order. Behind the best block it reads headers
// by height (polling); level with it, it follows a block subscription, so it
// also meets the blocks a reorganisation disconnects.
//
// One task runs the scan and calls every handler; Update hands records to it
// and waits until the task has taken them. Any thread may call the handle.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/timers.h"
#include "chainmote/neutrino/blockntfns/manager.h"
#include "chainmote/neutrino/cache/cache.h"
#include "chainmote/neutrino/chain_service.h"
#include "chainmote/neutrino/filterdb/filter_store.h"
#include "chainmote/neutrino/headerfs/store.h"
#include "chainmote/neutrino/query.h"
#include "platform/bch/block.h"
#include "platform/bch/gcs.h"

namespace tlk::chainmote::neutrino {

// A block whose filter no peer served is asked for again after a pause that
// starts here and doubles up to the cap; the filter is built from the block
// once the chain says its time has come (kFilterBuildAfter).
inline constexpr std::chrono::milliseconds kRefetchInterval{100};
inline constexpr std::chrono::milliseconds kRefetchCap{30'000};
// A block's filter that no peer serves is built from the block this long
// after the first request for it that a peer let pass, on the hub's timers.
inline constexpr std::chrono::seconds kFilterBuildAfter{50};
// The Info line that says which block's filter a scan waits for comes at most
// this often.
inline constexpr std::chrono::minutes kFilterWaitLogInterval{1};
inline constexpr const char* kErrRescanStarted = "Rescan already started";
inline constexpr const char* kErrRescanDone = "Rescan is already done and cannot be updated.";
inline constexpr const char* kErrNoQuitNoEnd = "rescan request must specify a quit channel or valid end block";

// What the rescan reads of the chain; the chain service serves it through
// RescanChainSource. Any thread.
class ChainSource {
public:
    virtual ~ChainSource() = default;
    // The lower of the block-header and filter-header tips.
    virtual Result<headerfs::BlockStamp> BestBlock() = 0;
    virtual const bch::ChainParams& ChainParams() = 0;
    virtual Result<std::pair<bch::BlockHeader, uint32_t>> GetBlockHeader(const bch::BlockHash& hash) = 0;
    virtual Result<bch::BlockHeader> GetBlockHeaderByHeight(uint32_t height) = 0;
    virtual Result<bch::BlockHash> GetFilterHeaderByHeight(uint32_t height) = 0;
    // No filter (and no error) when none could be had yet.
    virtual Result<std::optional<bch::GcsFilter>> GetCFilter(const bch::BlockHash& hash, filterdb::FilterType type,
                                                             const std::vector<QueryOption>& options) = 0;
    virtual Result<std::shared_ptr<const cache::CacheableBlock>> GetBlock(const bch::BlockHash& hash,
                                                                          const std::vector<QueryOption>& options) = 0;
    // Connected for every block above bestHeight, then the live notifications.
    virtual Result<blockntfns::Subscription> Subscribe(uint32_t bestHeight) = 0;
    // The timers of the re-fetch pauses.
    virtual std::shared_ptr<Timers> timers() = 0;
    // Requested once the chain service stops; nothing is fetched after it.
    virtual std::stop_token quitSignal() { return {}; }
    // The block's filter built from the block itself, when it chains to the
    // stored filter headers; none when it does not.
    virtual Result<std::optional<bch::GcsFilter>> BuildCFilter(const bch::BlockHash& hash,
                                                               const std::vector<QueryOption>& options) {
        (void)hash;
        (void)options;
        return std::optional<bch::GcsFilter>{};
    }
    // Whether a connected peer serves filters.
    virtual bool FilterPeersConnected() { return true; }
    // When the block's filter is to be built from the block (the zero time:
    // at once); none while no request for it went unanswered.
    virtual std::optional<std::chrono::system_clock::time_point> FilterBuildAt(const bch::BlockHash& hash) {
        (void)hash;
        return std::nullopt;
    }
    // Waits until the timers reach end, stop is requested, a filter peer
    // connects, the block's filter is stored or filter headers are rolled
    // back. The end is a time, not a length: the clock may move between the
    // pause's reckoning and its start.
    virtual void PauseForFilter(const bch::BlockHash& hash, std::chrono::system_clock::time_point end, std::stop_token stop) {
        (void)hash;
        timers()->sleepUntil(end, std::move(stop));
    }
    // The height of the block whose filter a scan waits for; none once it
    // waits no more.
    virtual void WaitingForFilter(std::optional<uint32_t> height) { (void)height; }
    // The tips the chain has published (a subscription's backlog follows
    // them); a source without tips of its own gives its best block for both.
    virtual blockntfns::PublishedTips PublishedChainTips() {
        auto best = BestBlock();
        if (!best) return {};
        const auto h = static_cast<uint32_t>(best->height);
        return {h, best->hash, h, best->hash};
    }
    // Waits until the published tips differ from since, or stop.
    virtual void WaitForTipsToMove(const blockntfns::PublishedTips& since, std::stop_token stop) {
        while (PublishedChainTips() == since && timers()->sleepFor(kRefetchInterval, stop)) {
        }
    }
};

// The pauses of the wait for one block's missing filter.
class FilterBackoff {
public:
    // Starts over for another block than the last one waited for, and for the
    // same block once its stored filter header changed (zero when none is
    // stored): a roll-back removed it, and the headers stored since may let
    // a peer's filter through at once.
    void on(const bch::BlockHash& block, const bch::BlockHash& filterHeader) {
        if (block == block_ && filterHeader == filterHeader_) return;
        block_ = block;
        filterHeader_ = filterHeader;
        next_ = kRefetchInterval;
    }
    void clear() { on(bch::BlockHash{}, bch::BlockHash{}); }
    // The pause before the next try; each one doubles the next.
    std::chrono::milliseconds take() {
        const auto d = next_;
        next_ = std::min(next_ * 2, kRefetchCap);
        return d;
    }

private:
    bch::BlockHash block_{}, filterHeader_{};
    std::chrono::milliseconds next_ = kRefetchInterval;
};

// The pause before the next try for a block: the back-off's, cut short
// where the time to build the filter comes first.
std::chrono::milliseconds filterPause(FilterBackoff& backoff,
                                      std::optional<std::chrono::system_clock::time_point> buildAt,
                                      std::chrono::system_clock::time_point now);

// The 36 bytes a filter holds for an outpoint: the hash as stored, then the
// index little-endian.
bch::Bytes serializeOutPoint(const bch::OutPoint& op);

// The settings of one run, built afresh from RescanOptions.
struct rescanOptions {
    std::vector<QueryOption> queryOptions;
    RescanHandlers ntfn;
    std::function<void(const bch::Transaction&, const bch::OutPoint&, const BlockDetails*)> OnCustomRedeemingTx;
    // Filters are matched from the first block whose time is after this
    // (Unix seconds); the lowest value means from the start on.
    int64_t startTime = std::numeric_limits<int64_t>::min();
    std::optional<BlockStamp> startBlock;
    BlockStamp endBlock;
    std::vector<bch::Address> watchAddrs;
    std::vector<InputWithScript> watchInputs;
    std::vector<bch::Bytes> watchList;
    std::optional<std::stop_token> quit;

    static rescanOptions from(const RescanOptions& o);
    // Whether tx pays a watched address; each paying output joins the
    // watched outpoints and the watch list at once.
    Result<bool> paysWatchedAddr(const bch::Transaction& tx);
};

// One Update request.
struct updateOptions {
    std::vector<bch::Address> addrs;
    std::vector<InputWithScript> inputs;
    std::vector<bch::Hash256> txIDs;
    std::optional<uint32_t> rewind;  // the height to step back to
    bool disableDisconnectedNtfns = false;
    // Blocks a roll-back removed, from the old tip down, as its
    // notifications give them: handled as those are.
    std::shared_ptr<const std::vector<blockntfns::Disconnected>> disconnected;
};

// The BIP 158 match-any test of the whole watch list.
bool matchBlockFilter(const rescanOptions& ro, const bch::GcsFilter& filter, const bch::BlockHash& blockHash);
// Fetches the block's filter (with the next 999 in one request) and tests
// it. When no peer serves it and its time to be built has come, or no
// connected peer serves filters, the filter is built from the block. None
// when it could not be had: the caller asks again later, never counts it as
// no match. A block reorganised away counts as no match.
Result<std::optional<bool>> blockFilterMatches(ChainSource& chain, const rescanOptions& ro,
                                               const bch::BlockHash& blockHash);
// Whether tx pays one of addrs (the memory pool's test).
Result<bool> paysWatchedAddrs(const bch::Transaction& tx, const std::vector<bch::Address>& addrs);

class ChainRescan final : public Rescan {
public:
    ChainRescan(std::shared_ptr<ChainSource> chain, RescanOptions options);
    // Waits for a started run to end.
    ~ChainRescan() override;
    ChainRescan(const ChainRescan&) = delete;
    ChainRescan& operator=(const ChainRescan&) = delete;

    std::future<Status> Start() override;
    Status Update(const RescanUpdate& update, std::chrono::steady_clock::time_point deadline,
                  std::stop_token stop = {}) override;
    Status Update(const updateOptions& update, std::chrono::steady_clock::time_point deadline,
                  std::stop_token stop = {});
    void WaitForShutdown() override;
    // Hands the scan an update without waiting for it to take it: a rewind
    // (the filter headers it scanned above a height proved wrong) or the
    // blocks a roll-back removed. The function answers false once this
    // rescan has ended or gone.
    std::function<bool(const updateOptions&)> offerer();

private:
    struct Offer {
        updateOptions record;
        bool taken = false;
    };
    // What the task and Update callers share.
    struct Shared {
        std::mutex mu;  // everything below
        std::condition_variable_any cv;
        std::deque<std::shared_ptr<Offer>> offers;
        bool ended = false;
        std::optional<Error> err;
        // Requested to wake the task from its wait on the subscription.
        std::stop_source wake;
        void wakeTask() {
            wake.request_stop();
            cv.notify_all();
        }
    };
    class Run;

    std::shared_ptr<ChainSource> chain_;
    const RescanOptions options_;
    std::atomic<uint32_t> started_{0};
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::mutex taskMu_;  // task_: made by Start, joined by whoever waits first
    std::thread task_;
};

}  // namespace tlk::chainmote::neutrino
