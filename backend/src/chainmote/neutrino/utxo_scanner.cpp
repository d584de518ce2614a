/*
 * Finds out whether an output has been spent by scanning blocks forward from its birth height.
 * Enqueue puts a request in a heap ordered by that height; one thread, running batchManager, scans
 * from the lowest birth height to the tip and lets later requests join when the scan reaches their
 * height. Block filters decide which blocks are fetched, and BatchSpendReporter matches a fetched
 * block against the open requests. Answers go through deliver, which wakes the caller waiting in
 * Result. The heap and the next batch are shared under one mutex, and Stop answers whatever the
 * thread left in them.
 */
#include "chainmote/neutrino/utxo_scanner.h"

#include <algorithm>

#include "chainmote/neutrino/log.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::cat;
using bch::hashToHex;

namespace {

std::string outPointText(const bch::OutPoint& op) { return cat(hashToHex(op.hash), ":", op.index); }

bool minFirst(const std::shared_ptr<GetUtxoRequest>& a, const std::shared_ptr<GetUtxoRequest>& b) {
    // std::*_heap keep the largest first; invert for the lowest birth height.
    return a->BirthHeight > b->BirthHeight;
}

}  // namespace

// --- GetUtxoRequest ----------------------------------------------------------

tlk::Result<std::optional<SpendReport>> GetUtxoRequest::Result(std::stop_token cancel) {
    auto wake = [this] {
        // Taking the lock before notifying closes the gap in which Result has tested its condition
        // but not yet begun to sleep; without it a stop could be missed and the wait might never
        // end.
        std::lock_guard lock(mu_);
        cv_.notify_all();
    };
    // Both callbacks are set up before the lock is taken, because a stop already requested runs
    // wake at once on this thread and would deadlock on mu_. Being declared first, they are also
    // destroyed after the lock is released, so their destructors can wait for a running wake.
    std::stop_callback onQuit(quit_, wake);
    std::stop_callback onCancel(cancel, wake);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answer_ || quit_.stop_requested() || cancel.stop_requested(); });
    // An answer wins over a stop that arrives together with it, and it is kept, so calling Result
    // again gives the same answer.
    if (answer_) {
        if (answer_->err) return std::unexpected(*answer_->err);
        return answer_->report;
    }
    if (quit_.stop_requested()) return fail(ErrShuttingDown);
    return fail(ErrGetUtxoCancelled);
}

void GetUtxoRequest::deliver(std::optional<SpendReport> report, std::optional<Error> err) {
    std::lock_guard lock(mu_);
    // The first answer stands; a second is logged and dropped, since a caller may already have
    // read the first.
    if (answer_) {
        log::at(LogLevel::Warning, [&] {
            return cat("duplicate getutxo result delivered for outpoint=", outPointText(Input.OutPoint),
                       ", spend=", report && report->SpendingTx ? report->SpendingTx->txid() : std::string("<nil>"),
                       ", err=", err ? err->message() : std::string("<nil>"));
        });
        return;
    }
    answer_ = Answer{std::move(report), std::move(err)};
    cv_.notify_all();
}

// --- the queue of waiting requests -------------------------------------------

void UtxoScanner::RequestPQ::Push(RequestPtr r) {
    items_.push_back(std::move(r));
    std::push_heap(items_.begin(), items_.end(), minFirst);
}

UtxoScanner::RequestPtr UtxoScanner::RequestPQ::Pop() {
    std::pop_heap(items_.begin(), items_.end(), minFirst);
    RequestPtr r = std::move(items_.back());
    items_.pop_back();
    return r;
}

// --- one batch's bookkeeping --------------------------------------------------

class UtxoScanner::BatchSpendReporter {
public:
    std::map<bch::OutPoint, std::vector<RequestPtr>> pendingRequests;
    // What the birth block showed for an outpoint: a report carrying the created output, or an
    // empty value when the block had no such output.
    std::map<bch::OutPoint, std::optional<SpendReport>> createdOutputs;
    std::map<bch::OutPoint, bch::Bytes> watchedScripts;
    // Script and serialized outpoint of each watched output, two entries apiece, in the form the
    // filter match takes. It is empty when nothing is open, which scanFromHeight uses to skip the
    // filter.
    std::vector<bch::Bytes> filterItems;

    // New requests must be open before the block's spends are checked, so that an output created
    // and spent in the same block is reported as spent. The rebuild comes last, since it has to
    // leave out what notifySpends answered.
    void ProcessBlock(const bch::Block& blk, const std::vector<RequestPtr>& newReqs, uint32_t height) {
        if (!newReqs.empty()) {
            addNewRequests(newReqs, height);
            findInitialTransactions(blk, newReqs, height);
        }
        const bool spent = notifySpends(blk, height);
        if (!newReqs.empty() || spent) rebuildFilterItems();
    }

    void FailRemaining(const Error& err) {
        // The map is moved out first because notifyRequests erases from pendingRequests, which
        // would invalidate a loop over it.
        auto pending = std::move(pendingRequests);
        pendingRequests.clear();
        for (auto& [op, reqs] : pending) notifyRequests(op, reqs, std::nullopt, err);
    }

    void NotifyUnspentAndUnfound() {
        log::at(LogLevel::Debug,
                [&] { return cat("Finished batch, ", pendingRequests.size(), " unspent outpoints"); });
        auto pending = std::move(pendingRequests);
        pendingRequests.clear();
        for (auto& [op, reqs] : pending) {
            std::optional<SpendReport> report;
            // For an outpoint still pending at the end no spend was seen, so its answer is the
            // recorded output. If that record is empty, the report is empty too and there is no
            // error.
            if (auto it = createdOutputs.find(op); it != createdOutputs.end()) {
                report = it->second;
            } else {
                log::at(LogLevel::Warning,
                        [&, &op = op] { return cat("Unknown initial txn for getuxo request ", outPointText(op)); });
            }
            notifyRequests(op, reqs, std::move(report), std::nullopt);
        }
    }

private:
    void addNewRequests(const std::vector<RequestPtr>& reqs, uint32_t height) {
        for (const auto& r : reqs) {
            const auto& op = r->Input.OutPoint;
            log::at(LogLevel::Debug,
                    [&] { return cat("Adding outpoint=", outPointText(op), " height=", height, " to watchlist"); });
            pendingRequests[op].push_back(r);
            if (watchedScripts.emplace(op, r->Input.PkScript).second) {
                filterItems.push_back(r->Input.PkScript);
                filterItems.push_back(serializeOutPoint(op));
            }
        }
    }

    void findInitialTransactions(const bch::Block& blk, const std::vector<RequestPtr>& newReqs, uint32_t height) {
        std::map<bch::Hash256, std::vector<RequestPtr>> groups;
        for (const auto& r : newReqs) groups[r->Input.OutPoint.hash].push_back(r);
        std::map<bch::OutPoint, std::optional<SpendReport>> found;
        for (const auto& tx : blk.transactions) {
            if (groups.empty()) break;
            auto it = groups.find(tx.hash());
            if (it == groups.end()) continue;
            for (const auto& r : it->second) {
                const auto& op = r->Input.OutPoint;
                // Valid indices run from 0 to size - 1: for a transaction with two outputs, index
                // 1 gives the output and index 2 an empty entry.
                if (op.index < tx.outputs.size()) {
                    found[op] = SpendReport{std::nullopt, 0, 0, tx.outputs[op.index]};
                } else {
                    log::at(LogLevel::Error, [&] {
                        return cat("Failed to find outpoint ", outPointText(op), " -- invalid output index");
                    });
                    found[op] = std::nullopt;
                }
            }
            groups.erase(it);
        }
        for (const auto& r : newReqs) {
            const auto& op = r->Input.OutPoint;
            auto it = found.find(op);
            if (it == found.end()) {
                log::at(LogLevel::Debug,
                        [&] { return cat("Outpoint ", outPointText(op), " not found in block ", height, " "); });
                createdOutputs[op] = std::nullopt;
                continue;
            }
            if (it->second)
                log::at(LogLevel::Trace,
                        [&] { return cat("Block ", height, " creates output ", outPointText(op)); });
            createdOutputs[op] = it->second;
        }
    }

    bool notifySpends(const bch::Block& blk, uint32_t height) {
        bool any = false;
        for (const auto& tx : blk.transactions) {
            for (size_t i = 0; i < tx.inputs.size(); ++i) {
                const auto& prev = tx.inputs[i].prevout;
                auto it = pendingRequests.find(prev);
                if (it == pendingRequests.end()) continue;
                log::at(LogLevel::Debug,
                        [&] { return cat("UTXO ", outPointText(prev), " spent by txn ", tx.txid()); });
                // The requests are moved out before their entry is erased, as the reference would
                // dangle afterwards. prev points into the block, so it outlives the erase.
                auto reqs = std::move(it->second);
                pendingRequests.erase(it);
                notifyRequests(prev, reqs, SpendReport{tx, static_cast<uint32_t>(i), height, std::nullopt},
                               std::nullopt);
                any = true;
            }
        }
        return any;
    }

    // op must not refer to a key in these three maps, since the first erase could destroy it
    // before its later uses; callers pass a key of a moved-out map or the block's own input.
    void notifyRequests(const bch::OutPoint& op, const std::vector<RequestPtr>& reqs,
                        const std::optional<SpendReport>& report, const std::optional<Error>& err) {
        pendingRequests.erase(op);
        createdOutputs.erase(op);
        watchedScripts.erase(op);
        for (const auto& r : reqs) r->deliver(report, err);
    }

    void rebuildFilterItems() {
        filterItems.clear();
        for (const auto& [op, script] : watchedScripts) {
            filterItems.push_back(script);
            filterItems.push_back(serializeOutPoint(op));
        }
    }
};

// --- the scanner ---------------------------------------------------------------

UtxoScanner::UtxoScanner(UtxoScannerConfig cfg) : cfg_(std::move(cfg)) {
    if (!cfg_.timers) cfg_.timers = systemTimers();
}

Result<std::shared_ptr<GetUtxoRequest>> UtxoScanner::Enqueue(const InputWithScript& input, uint32_t birthHeight) {
    log::at(LogLevel::Debug, [&] {
        return cat("Enqueuing request for ", outPointText(input.OutPoint), " with birth height ", birthHeight);
    });
    auto req = std::make_shared<GetUtxoRequest>(input, birthHeight, quit_.get_token());
    {
        std::lock_guard lock(sync_->mu);
        // Stop requests the stop under this same lock before it drains the queue, so a request is
        // either refused here or pushed in time to be scanned or drained.
        if (quit_.stop_requested()) return fail(ErrShuttingDown);
        sync_->pq.Push(req);
        ++sync_->arrivals;
    }
    sync_->cv.notify_all();
    return req;
}

void UtxoScanner::Start() {
    uint32_t expected = 0;
    if (!started_.compare_exchange_strong(expected, 1)) return;
    std::lock_guard lock(sync_->mu);
    // Stop came first: there is nothing to run.
    if (quit_.stop_requested()) {
        sync_->shutdown = true;
        return;
    }
    task_ = std::thread([this] { batchManager(); });
}

void UtxoScanner::Stop() {
    uint32_t expected = 0;
    if (!stopped_.compare_exchange_strong(expected, 1)) return;
    {
        std::unique_lock lock(sync_->mu);
        quit_.request_stop();
        // Without a thread nobody else would set shutdown, and the loop below would never end.
        if (!task_.joinable()) sync_->shutdown = true;
        // Keep waking a task that may be between its check and its wait.
        while (!sync_->shutdown) {
            sync_->cv.notify_all();
            sync_->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return sync_->shutdown; });
        }
    }
    if (task_.joinable()) task_.join();
    std::vector<RequestPtr> left;
    {
        std::lock_guard lock(sync_->mu);
        while (!sync_->pq.IsEmpty()) left.push_back(sync_->pq.Pop());
        for (auto& r : sync_->nextBatch) left.push_back(std::move(r));
        sync_->nextBatch.clear();
    }
    for (auto& r : left) r->deliver(std::nullopt, Error(ErrShuttingDown));
}

void UtxoScanner::batchManager() {
    while (true) {
        uint32_t start = 0;
        uint64_t arrivals = 0;
        {
            std::unique_lock lock(sync_->mu);
            // Requests the last scan had already passed go back in the queue, so the next scan
            // starts low enough for them.
            for (auto& r : sync_->nextBatch) sync_->pq.Push(std::move(r));
            sync_->nextBatch.clear();
            sync_->cv.wait(lock, [&] { return !sync_->pq.IsEmpty() || quit_.stop_requested(); });
            if (quit_.stop_requested()) break;
            // The request is only looked at; it stays queued until dequeueAtHeight takes it at its
            // height. arrivals is read under the same lock, so pauseAboveTip can notice anything
            // pushed after this point.
            start = sync_->pq.Peek()->BirthHeight;
            arrivals = sync_->arrivals;
        }
        // Nothing can be answered before the chain reaches the lowest birth
        // height: look again later rather than scanning in a loop.
        if (auto best = cfg_.BestSnapshot(); best && static_cast<int64_t>(start) > best->height) {
            pauseAboveTip(arrivals);
            continue;
        }
        if (auto s = scanFromHeight(start); !s)
            log::at(LogLevel::Error, [&] { return cat("utxo scan failed: ", s.error().message()); });
    }
    std::lock_guard lock(sync_->mu);
    sync_->shutdown = true;
    sync_->cv.notify_all();
}

void UtxoScanner::pauseAboveTip(uint64_t arrivals) {
    // Each pause has its own number: pause 3 waits for pauseEnded to reach 3, so a late timer from
    // pause 2 does not end it.
    const uint64_t gen = ++pauses_;
    // The timer holds the shared state weakly and nothing else of the scanner, so it may fire
    // after the scanner is gone.
    std::weak_ptr<Sync> w = sync_;
    const TimerId id = cfg_.timers->after(kAboveTipPause, [w, gen] {
        if (auto s = w.lock()) {
            std::lock_guard lock(s->mu);
            s->pauseEnded = gen;
            s->cv.notify_all();
        }
    });
    {
        // A request that came after the queue was read ends the pause at
        // once, even if it came before this wait began.
        std::unique_lock lock(sync_->mu);
        sync_->cv.wait(lock, [&] {
            return quit_.stop_requested() || sync_->arrivals != arrivals || sync_->pauseEnded >= gen;
        });
    }
    cfg_.timers->cancel(id);
}

// When a scan stands at 105, with births 103, 105, 105 and 110 queued, 103 moves to nextBatch
// because its block has been passed, both 105s are returned and 110 stays.
std::vector<UtxoScanner::RequestPtr> UtxoScanner::dequeueAtHeight(uint32_t height) {
    std::lock_guard lock(sync_->mu);
    while (!sync_->pq.IsEmpty() && sync_->pq.Peek()->BirthHeight < height) sync_->nextBatch.push_back(sync_->pq.Pop());
    std::vector<RequestPtr> at;
    while (!sync_->pq.IsEmpty() && sync_->pq.Peek()->BirthHeight == height) at.push_back(sync_->pq.Pop());
    return at;
}

Result<std::shared_ptr<const cache::CacheableBlock>> UtxoScanner::fetchBlock(uint32_t height,
                                                                             const bch::BlockHash& hash) {
    log::at(LogLevel::Debug, [&] { return cat("Fetching block height=", height, " hash=", hashToHex(hash)); });
    for (int attempt = 0;; ++attempt) {
        auto block = cfg_.GetBlock(hash, {});
        if (block && *block) return block;
        if (block) return fail(cat("couldn't retrieve block ", hashToHex(hash), " from network"));
        const std::string text = block.error().message();
        // Only an error with this text is retried; others are returned at once, as is a success
        // without a block, which fails above.
        if (text.find("couldn't retrieve block") == std::string::npos) return block;
        log::at(LogLevel::Error,
                [&] { return cat(text, " but will retry after 5 seconds, retryCounter:", attempt); });
        if (!cfg_.timers->sleepFor(kBlockFetchRetryPause, quit_.get_token())) return fail(ErrShuttingDown);
        if (attempt + 1 == kBlockFetchAttempts) {
            log::at(LogLevel::Error, [&] { return cat(text, " even after all of the retries"); });
            return block;
        }
    }
}

Status UtxoScanner::scanFromHeight(uint32_t start) {
    auto best = cfg_.BestSnapshot();
    if (!best) return std::unexpected(best.error());
    BatchSpendReporter reporter;
    auto failAll = [&](const Error& e) -> Status {
        reporter.FailRemaining(e);
        return std::unexpected(e);
    };
    const Error shuttingDown(ErrShuttingDown);
    uint32_t from = start;
    // A height below zero becomes 0, as the cast alone would turn it into a huge unsigned end.
    auto to = static_cast<uint32_t>(std::max(best->height, 0));
    while (true) {
        for (uint32_t h = from; h <= to; ++h) {
            if (quit_.stop_requested()) return failAll(shuttingDown);
            auto hash = cfg_.GetBlockHash(h);
            if (!hash) return failAll(hash.error());
            // Requests are taken at every height, so one that arrives during the scan joins this
            // batch if its block is still ahead.
            auto newReqs = dequeueAtHeight(h);
            if (newReqs.empty()) {
                // Nothing open: no filter can match.
                if (reporter.filterItems.empty()) continue;
                rescanOptions ro;
                ro.watchList = reporter.filterItems;
                ro.quit = quit_.get_token();
                // A block whose filter cannot be had yet is waited for, never
                // taken as no match: a spend in it would be reported unspent.
                FilterBackoff backoff;
                std::optional<bool> matched;
                while (!matched) {
                    auto match = cfg_.BlockFilterMatches(ro, *hash);
                    if (!match) return failAll(match.error());
                    matched = *match;
                    if (matched) break;
                    auto header = cfg_.GetFilterHeader ? cfg_.GetFilterHeader(h) : Result<bch::BlockHash>(bch::BlockHash{});
                    backoff.on(*hash, header ? *header : bch::BlockHash{});
                    const auto now = cfg_.timers->now();
                    const auto delay =
                        filterPause(backoff, cfg_.FilterBuildAt ? cfg_.FilterBuildAt(*hash) : std::nullopt, now);
                    log::at(LogLevel::Debug, [&] {
                        return cat("No filter for block ", h, " (", hashToHex(*hash), "), asking again in ",
                                   delay.count(), " ms");
                    });
                    if (cfg_.PauseForFilter) cfg_.PauseForFilter(*hash, now + delay, quit_.get_token());
                    else cfg_.timers->sleepUntil(now + delay, quit_.get_token());
                    if (quit_.stop_requested()) return failAll(shuttingDown);
                }
                // A match can be a false positive, as compact filters allow; ProcessBlock then
                // finds no spend and nothing is answered. New requests skip the filter, since the
                // birth block is needed to find the output itself.
                if (!*matched) continue;
            }
            // The requests taken at h are not open yet; a failure before the
            // block is processed must reach them too, or they would wait for
            // an answer that never comes.
            auto failWithNew = [&](const Error& e) {
                for (const auto& r : newReqs) r->deliver(std::nullopt, e);
                return failAll(e);
            };
            if (quit_.stop_requested()) return failWithNew(shuttingDown);
            auto block = fetchBlock(h, *hash);
            if (!block) return failWithNew(block.error());
            if (quit_.stop_requested()) return failWithNew(shuttingDown);
            log::at(LogLevel::Debug,
                    [&] { return cat("Processing block height=", h, " hash=", hashToHex(*hash)); });
            reporter.ProcessBlock((*block)->block(), newReqs, h);
        }
        // The tip may have moved during the scan: after 100 to 120 with the tip now at 123, the
        // loop goes on from 121 to 123. With the tip still at 120 or lower, the batch ends and the
        // requests left are answered without a spend.
        auto now = cfg_.BestSnapshot();
        if (!now) return failAll(now.error());
        if (now->height <= static_cast<int64_t>(to)) {
            reporter.NotifyUnspentAndUnfound();
            return {};
        }
        from = to + 1;
        to = static_cast<uint32_t>(now->height);
    }
}

}  // namespace tlk::chainmote::neutrino
