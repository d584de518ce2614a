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

inline constexpr std::chrono::milliseconds kRefetchInterval{100};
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
    // The timers of the re-fetch timer.
    virtual std::shared_ptr<Timers> timers() = 0;
};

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
};

// The BIP 158 match-any test of the whole watch list.
bool matchBlockFilter(const rescanOptions& ro, const bch::GcsFilter& filter, const bch::BlockHash& blockHash);
// Fetches the block's filter (with the next 999 in one request) and tests
// it; a filter that cannot be had yet counts as no match.
Result<bool> blockFilterMatches(ChainSource& chain, const rescanOptions& ro, const bch::BlockHash& blockHash);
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
    // Sends the scan back to height without waiting for it to take that
    // (the filter headers it scanned above height proved wrong). The
    // function answers false once this rescan has ended or gone.
    std::function<bool(uint32_t height)> rewinder();

private:
    struct Offer {
        updateOptions record;
        bool taken = false;
    };
    // What the task, Update callers and the re-fetch timer share.
    struct Shared {
        std::mutex mu;  // everything below
        std::condition_variable_any cv;
        std::deque<std::shared_ptr<Offer>> offers;
        bool ended = false;
        std::optional<Error> err;
        // Requested to wake the task from its wait on the subscription.
        std::stop_source wake;
        // The re-fetch timer: its generation (a stale firing sees another),
        // the header it re-sends, whether the task follows a subscription,
        // and a re-send waiting for the task.
        uint64_t refetchGen = 0;
        TimerId refetchTimer = 0;
        std::optional<blockntfns::Connected> refetchFor;
        bool subscribed = false;
        std::optional<blockntfns::Connected> resend;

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
    std::thread task_;
};

}  // namespace tlk::chainmote::neutrino
