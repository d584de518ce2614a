// Answers spend questions about single outpoints: given an outpoint, its
// script and the height of the block that made it (its birth height), is it
// still unspent, and if not, which transaction spent it, where and through
// which input? One scanner task answers many questions per pass: a batch scan
// starts at the lowest birth height waiting and walks forward to the best
// block, downloading only the blocks where a question is born or whose filter
// matches what is still open. Questions born below a running scan wait for the
// next batch.
//
// Enqueue and Result may be called from any thread; Start and Stop act once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/timers.h"
#include "chainmote/neutrino/cache/cache.h"
#include "chainmote/neutrino/rescan.h"

namespace tlk::chainmote::neutrino {

// How long a block fetch that the network failed is retried, and how long the
// scanner waits before looking again for the birth height of a question that
// lies above the best block.
inline constexpr int kBlockFetchAttempts = 6;
inline constexpr std::chrono::seconds kBlockFetchRetryPause{5};
inline constexpr std::chrono::seconds kAboveTipPause{10};

struct UtxoScannerConfig {
    std::function<Result<headerfs::BlockStamp>()> BestSnapshot;
    std::function<Result<bch::BlockHash>(uint32_t height)> GetBlockHash;
    // As blockFilterMatches: none while the filter cannot be had.
    std::function<Result<std::optional<bool>>(const rescanOptions& ro, const bch::BlockHash& hash)>
        BlockFilterMatches;
    // The wait for a missing filter, as the chain source's: the stored filter
    // header of a height, when the filter is to be built, and the pause
    // between tries. Without them: no header, no build time, the timers.
    std::function<Result<bch::BlockHash>(uint32_t height)> GetFilterHeader;
    std::function<std::optional<std::chrono::system_clock::time_point>(const bch::BlockHash& hash)> FilterBuildAt;
    std::function<void(const bch::BlockHash& hash, std::chrono::system_clock::time_point end, std::stop_token stop)> PauseForFilter;
    std::function<Result<std::shared_ptr<const cache::CacheableBlock>>(const bch::BlockHash& hash,
                                                                       const std::vector<QueryOption>& options)>
        GetBlock;
    std::shared_ptr<Timers> timers;  // the system's when empty
};

// The answer to a spend question. A spent outpoint has the first three; an
// unspent one only Output; an outpoint not found where it was born has none.
struct SpendReport {
    std::optional<bch::Transaction> SpendingTx;
    uint32_t SpendingInputIndex = 0;
    uint32_t SpendingTxHeight = 0;
    std::optional<bch::TxOut> Output;
};

class GetUtxoRequest {
public:
    GetUtxoRequest(InputWithScript input, uint32_t birthHeight, std::stop_token quit)
        : Input(std::move(input)), BirthHeight(birthHeight), quit_(std::move(quit)) {}

    // Waits for the answer; ErrShuttingDown when the scanner stops first,
    // ErrGetUtxoCancelled when cancel fires first. Every reader sees the
    // first answer.
    tlk::Result<std::optional<SpendReport>> Result(std::stop_token cancel = {});
    // Keeps the first answer; a second one is logged and dropped.
    void deliver(std::optional<SpendReport> report, std::optional<Error> err);

    const InputWithScript Input;
    const uint32_t BirthHeight;

private:
    struct Answer {
        std::optional<SpendReport> report;
        std::optional<Error> err;
    };
    std::stop_token quit_;
    std::mutex mu_;  // answer_
    std::condition_variable_any cv_;
    std::optional<Answer> answer_;
};

class UtxoScanner {
public:
    explicit UtxoScanner(UtxoScannerConfig cfg);
    ~UtxoScanner() { Stop(); }
    UtxoScanner(const UtxoScanner&) = delete;
    UtxoScanner& operator=(const UtxoScanner&) = delete;

    Result<std::shared_ptr<GetUtxoRequest>> Enqueue(const InputWithScript& input, uint32_t birthHeight);
    void Start();
    // Ends the scanner task and answers every waiting question with
    // ErrShuttingDown.
    void Stop();

private:
    using RequestPtr = std::shared_ptr<GetUtxoRequest>;
    // Waiting questions, lowest birth height first (a min-heap).
    class RequestPQ {
    public:
        void Push(RequestPtr r);
        RequestPtr Pop();
        const RequestPtr& Peek() const { return items_.front(); }
        bool IsEmpty() const { return items_.empty(); }
        size_t Len() const { return items_.size(); }

    private:
        std::vector<RequestPtr> items_;
    };
    class BatchSpendReporter;
    // What the scanner task, Enqueue, Stop and the pause timer share.
    struct Sync {
        std::mutex mu;  // everything below
        std::condition_variable_any cv;
        RequestPQ pq;
        std::vector<RequestPtr> nextBatch;
        uint64_t arrivals = 0;    // requests enqueued so far
        uint64_t pauseEnded = 0;  // the last pause whose time ran out
        bool shutdown = false;    // the scanner task has ended
    };

    void batchManager();
    // Waits for Stop, the pause to pass, or a question beyond the first
    // `arrivals` (the count when the queue was last read).
    void pauseAboveTip(uint64_t arrivals);
    Status scanFromHeight(uint32_t start);
    std::vector<RequestPtr> dequeueAtHeight(uint32_t height);
    Result<std::shared_ptr<const cache::CacheableBlock>> fetchBlock(uint32_t height, const bch::BlockHash& hash);

    UtxoScannerConfig cfg_;
    std::atomic<uint32_t> started_{0};
    std::atomic<uint32_t> stopped_{0};
    std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
    std::stop_source quit_;
    std::thread task_;
    uint64_t pauses_ = 0;  // the task's own
};

}  // namespace tlk::chainmote::neutrino
