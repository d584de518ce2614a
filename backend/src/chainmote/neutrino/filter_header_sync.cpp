/*
 * Brings the stored compact-filter headers up to the block-header tip and keeps them there,
 * weighing peers' answers against each other, the store and the blocks. cfHandler drives it:
 * getCheckpts collects checkpoint lists, resolveConflict reduces them to one,
 * getCheckpointedCFHeaders fetches the ranges between its entries, and getUncheckpointedCFHeaders
 * then follows the tip. Both stretches write through writeCFHeadersMsg, which stores, notifies
 * subscribers and then publishes the new tip. A disagreement is narrowed to one height and, if
 * need be, decided by the filter built from that block. Where newHeadersMtx_ and
 * newFilterHeadersMtx_ are held together, newHeadersMtx_ is taken first.
 */
#include "chainmote/neutrino/filter_header_sync.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/log.h"
#include "chainmote/neutrino/query_peer_set.h"
#include "platform/bch/text_util.h"
#include "platform/bch/transaction.h"

namespace tlk::chainmote::neutrino {

using bch::BlockHash;
using bch::cat;
using bch::hashToHex;
using banman::Reason;

namespace {

// Pause after a failed attempt or a pass that moved nothing, so that a failing store or silent
// peers are not asked again in a tight loop.
constexpr std::chrono::seconds kRetryWait{3};
constexpr uint8_t kRegular = 0;
const BlockHash zeroHash{};

// An injected table replaces the chain's built-in one as a whole; entries of the two are not
// merged.
const chainsync::CheckpointTable& tableOf(const ChainHub& hub) {
    const auto& injected = hub.settings().filterHeaderCheckpoints;
    return injected ? *injected : chainsync::filterHeaderCheckpoints(hub.ChainParams());
}

// Of lists that agree wherever they overlap, the longest: a shorter one would
// leave the stretch above it to no one.
const std::vector<BlockHash>& longestList(const CheckpointLists& lists) {
    // The map must not be empty: max_element would return end() and the line below would
    // dereference it. resolveConflict makes sure of this before both of its calls. Among lists of
    // equal length the first address in key order wins, which changes nothing once the lists
    // agree.
    auto it = std::max_element(lists.begin(), lists.end(),
                               [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    return it->second;
}

// The hash that most replies (scanned in key order) carry at position i; a
// reply that differs from the first met is a mismatch.
bool mismatchAt(const HeaderReplies& replies, size_t i) {
    // The reference is simply the first reply long enough to have position i; no majority is
    // formed. A true result therefore says that the replies differ, not which of them is wrong,
    // and detectBadPeers has to find that out. When fewer than two replies reach position i the
    // answer is false.
    const BlockHash* ref = nullptr;
    for (const auto& [addr, r] : replies) {
        if (i >= r.filterHashes.size()) continue;
        if (!ref)
            ref = &r.filterHashes[i];
        else if (r.filterHashes[i] != *ref)
            return true;
    }
    return false;
}

// Whether the reply, chained from its own previous header, misses an entry of
// the sender's own list at a checkpoint height it covers. The reply starts at
// height start.
bool missesOwnCheckpoint(const bch::MsgCFHeaders& reply, uint32_t start, const std::vector<BlockHash>& list) {
    // Chaining starts from the header the peer itself claims, so a made-up previous header changes
    // the running value at each height and shows up at the first checkpoint the reply covers.
    BlockHash running = reply.prevFilterHeader;
    for (size_t j = 0; j < reply.filterHashes.size(); ++j) {
        running = bch::filterHeader(reply.filterHashes[j], running);
        const uint64_t height = uint64_t(start) + j;
        // Height 0 has to be skipped although it is a multiple of the interval: the index below
        // would wrap around to a huge number.
        if (height == 0 || height % kCheckpointInterval != 0) continue;
        // List entry 0 belongs to the first interval's end, not to the genesis block. With an
        // interval of 1000, a reply that starts at 1000 reaches height 2000 at j = 1000, which
        // gives index 1.
        const uint64_t index = height / kCheckpointInterval - 1;
        // Heights past the end of the list are not held against the peer, since it made no claim
        // about them.
        if (index < list.size() && list[index] != running) return true;
    }
    return false;
}

}  // namespace

FilterHeaderSync::FilterHeaderSync(BlockManager& bm) : bm_(bm), server_(bm.server_), table_(tableOf(bm.server_)) {}

bool FilterHeaderSync::quitting() const { return bm_.quit_.stop_requested(); }

// The sleep is tied to the quit token, and callers take false as the order to end the task.
bool FilterHeaderSync::retryWait() { return server_.timers()->sleepFor(kRetryWait, bm_.quit_.get_token()); }

void FilterHeaderSync::banPeer(const std::string& addr, Reason reason) {
    if (auto s = server_.BanPeer(addr, reason); !s)
        log::at(LogLevel::Error, [&] { return cat("Unable to ban peer ", addr, ": ", s.error().message()); });
}

// The disconnect is attempted even when recording the ban failed, because banPeer only logs that
// error.
void FilterHeaderSync::banAndDisconnect(const std::string& addr, Reason reason) {
    banPeer(addr, reason);
    if (auto sp = server_.PeerByAddr(addr)) sp->disconnect();
}

// Lets a pass start once a whole checkpoint interval of blocks lacks filter headers, or once the
// block headers are synced and no further interval need be waited for. Returns false when the task
// has to end.
bool FilterHeaderSync::waitForBlockHeaders() {
    std::unique_lock lock(bm_.newHeadersMtx_);
    // The wait returns the predicate's value, which may be true although stop has been requested,
    // hence the extra look at quitting().
    return bm_.newHeadersSignal_.wait(lock, bm_.quit_.get_token(), [&] {
        std::shared_lock filterLock(bm_.newFilterHeadersMtx_);
        return bm_.headerTip_ >= bm_.filterHeaderTip_ + kCheckpointInterval || bm_.BlockHeadersSynced();
    }) && !quitting();
}

bool FilterHeaderSync::waitForNewBlockHeaders() {
    std::unique_lock lock(bm_.newHeadersMtx_);
    return bm_.newHeadersSignal_.wait(lock, bm_.quit_.get_token(), [&] {
        // Met peers and disputes are work of their own: they must wake the task even while the
        // filter headers are level with the blocks.
        if (!bm_.metPeers_.empty() || !bm_.disputes_.empty()) return true;
        std::shared_lock filterLock(bm_.newFilterHeadersMtx_);
        // The tips are compared by hash, not by height, so a reorganisation that ends at the same
        // height also counts as new work.
        return bm_.filterHeaderTipHash_ != bm_.headerTipHash_;
    }) && !quitting();
}

std::vector<std::shared_ptr<ServerPeer>> FilterHeaderSync::takeMetPeers(const std::set<std::string>& agreed) {
    std::vector<std::weak_ptr<ServerPeer>> met;
    {
        std::unique_lock lock(bm_.newHeadersMtx_);
        // Swapping empties the shared queue and keeps the lock short; the peers are looked at
        // below without it. Those passed over there are not put back.
        met.swap(bm_.metPeers_);
    }
    std::vector<std::shared_ptr<ServerPeer>> out;
    for (const auto& w : met) {
        // The queue holds weak pointers, so a peer may be gone by now. One that still exists can
        // also have been told to quit, or been banned, since it was queued.
        auto sp = w.lock();
        if (!sp || sp->quit().stop_requested() || agreed.contains(sp->addr()) || server_.IsBanned(sp->addr()))
            continue;
        out.push_back(std::move(sp));
    }
    return out;
}

// ---- The task ----

void FilterHeaderSync::cfHandler() {
    // The destructor logs the end of the task whichever of the many returns below is taken.
    struct Done {
        ~Done() {
            log::at(LogLevel::Trace, [] { return std::string("Committed filter header handler done"); });
        }
    } done;
    const auto& params = server_.ChainParams();
    std::optional<bch::Checkpoint> lastCheckpoint;
    if (!params.checkpoints.empty()) lastCheckpoint = params.checkpoints.back();
    auto& store = server_.RegFilterHeaders();
    auto& blocks = server_.BlockHeaders();
    // The lists of the last successful fetch, kept across passes.
    CheckpointLists kept;

    // One pass of this loop covers the checkpointed stretch up to the block tip read at its start.
    // It repeats while the block headers are still syncing or have moved a whole interval ahead,
    // and leaves the loop when less than an interval remains.
    for (;;) {
        log::at(LogLevel::Info, [&] {
            return cat("Waiting for more block headers, then will start cfheaders sync from height ",
                       bm_.filterHeaderTip().first, "...");
        });
        if (!waitForBlockHeaders()) return;
        auto tip = blocks.chainTip();
        if (!tip) {
            // A read error may pass; the game's clock must not stop for it.
            log::at(LogLevel::Critical, [&] { return tip.error().message(); });
            if (!retryWait()) return;
            continue;
        }
        // Height and hash are fixed for the whole pass. The block chain may grow meanwhile, and
        // the test at the end of the pass picks that up.
        const uint32_t lastHeight = tip->second;
        const BlockHash lastHash = tip->first.hash();
        log::at(LogLevel::Info, [&] {
            const auto [fHeight, fHash] = bm_.filterHeaderTip();
            return cat("Starting cfheaders sync from (block_height=", fHeight, ", block_hash=", hashToHex(fHash),
                       ") to (block_height=", lastHeight, ", block_hash=", hashToHex(lastHash), ")");
        });
        log::at(LogLevel::Info, [&] { return cat("Starting cfheaders sync for filter_type=", int(kRegular)); });

        std::vector<BlockHash> good;
        // Below the first checkpoint height there is nothing to agree on: the loop is skipped,
        // good stays empty, and getCheckpointedCFHeaders then has no request to send and succeeds.
        while (good.empty() && lastHeight >= kCheckpointInterval) {
            if (quitting()) return;
            // How far the shortest kept list reaches. It stays 0 when no lists are kept, which
            // forces a fetch. With an interval of 1000, lists of 20 and 18 entries give 18000, so
            // a block tip at 18500 makes them be fetched again.
            uint64_t minHeight = 0;
            if (!kept.empty()) {
                minHeight = UINT64_MAX;
                for (const auto& [addr, list] : kept)
                    minHeight = std::min<uint64_t>(minHeight, uint64_t(list.size()) * kCheckpointInterval);
            }
            if (minHeight < lastHeight) {
                uint32_t stopHeight = lastHeight;
                BlockHash stopHash = lastHash;
                // While our blocks are still below the last built-in block checkpoint, the lists
                // are asked for up to that checkpoint. They then reach well past this pass, and
                // later passes can use them without asking again.
                if (lastCheckpoint && int64_t(lastHeight) < lastCheckpoint->height) {
                    stopHeight = static_cast<uint32_t>(lastCheckpoint->height);
                    stopHash = lastCheckpoint->hash;
                }
                log::at(LogLevel::Debug, [&] {
                    return cat("Getting filter checkpoints up to height=", stopHeight, ", hash=", hashToHex(stopHash));
                });
                kept = getCheckpts(stopHash, kRegular);
                if (kept.empty()) {
                    log::at(LogLevel::Warning,
                            [] { return std::string("Unable to fetch set of candidate checkpoints, trying again..."); });
                    if (!retryWait()) return;
                    continue;
                }
            }
            // Resolving works on a shortened copy for two reasons. Entries above lastHeight have
            // no block header of ours yet to check or fetch them by, and resolveConflict erases
            // lists from the map it is given, while kept must survive for later passes. With an
            // interval of 1000 and lastHeight 5300, the first 5 entries of each list are used.
            CheckpointLists capped;
            for (const auto& [addr, list] : kept) {
                const size_t reach = std::min<size_t>(list.size(), lastHeight / kCheckpointInterval);
                capped.emplace(addr, std::vector<BlockHash>(list.begin(), list.begin() + ptrdiff_t(reach)));
            }
            auto resolved = resolveConflict(capped, store, kRegular);
            if (resolved) {
                good = std::move(*resolved);
            } else {
                log::at(LogLevel::Warning, [&] {
                    return cat("got error attempting to determine correct cfheader checkpoints: ",
                               resolved.error().message(), ", trying again");
                });
            }
            // good can be empty without an error too, when the agreeing lists hold no entries;
            // both cases pause and try again.
            if (good.empty() && !retryWait()) return;
        }

        const uint32_t filterTipBefore = bm_.filterHeaderTip().first;
        if (!getCheckpointedCFHeaders(good, store, kRegular)) {
            // Goes back to the top of the pass, so the block tip is read anew and the checkpoints
            // are resolved again before the next attempt.
            if (!retryWait()) return;
            continue;
        }
        // A pass that moved nothing (the peers' lists end below our tip)
        // pauses before the next, rather than asking the peers in a loop.
        const bool moved = bm_.filterHeaderTip().first != filterTipBefore;
        bool again = !bm_.BlockHeadersSynced();
        if (!again) {
            // Both tips are needed at one moment, hence both locks, in the same order as in the
            // waits above.
            std::shared_lock headersLock(bm_.newHeadersMtx_);
            std::shared_lock filterLock(bm_.newFilterHeadersMtx_);
            again = bm_.headerTip_ >= bm_.filterHeaderTip_ + kCheckpointInterval;
        }
        if (again) {
            if (!moved && !retryWait()) return;
            continue;
        }
        log::at(LogLevel::Info, [&] {
            return cat("Fully caught up with cfheaders at height ", lastHeight, ", waiting at tip for new blocks");
        });
        break;
    }

    // The peers whose lists the pass agreed on need no second look.
    std::set<std::string> agreed;
    // Used for the first batch of met peers only and cleared after it, so a peer that connects
    // again later from one of these addresses is compared like any other.
    for (const auto& [addr, list] : kept) agreed.insert(addr);
    // Newcomers are compared once our filter headers reach the height they
    // announced: one ahead of us, on a longer fork above all, cannot answer
    // for our tip and would hold up following the tip until its time-out.
    std::vector<std::shared_ptr<ServerPeer>> newcomers;
    while (!quitting()) {
        if (!waitForNewBlockHeaders()) return;
        for (auto& sp : takeMetPeers(agreed)) newcomers.push_back(std::move(sp));
        agreed.clear();
        // Disputes come before the fetch of new headers. With a wrong header at our tip, an honest
        // peer's reply would not chain to it, and getUncheckpointedCFHeaders would ban that peer.
        settleDisputes(store);
        if (auto s = getUncheckpointedCFHeaders(store, kRegular); !s) {
            log::at(LogLevel::Debug, [&] {
                return cat("couldn't get uncheckpointed headers for ", int(kRegular), ": ", s.error().message());
            });
            // After the pause the pass carries on instead of starting over, so a failed fetch does
            // not keep newcomers from being compared.
            if (!retryWait()) return;
        }
        auto tip = store.chainTip();
        if (!tip) continue;
        std::erase_if(newcomers, [](const auto& sp) { return sp->quit().stop_requested(); });
        std::vector<std::shared_ptr<ServerPeer>> ready;
        std::erase_if(newcomers, [&](auto& sp) {
            // A newcomer that announced height 5010 stays in the list while our filter tip is at
            // 5000, and is compared in the first pass that finds the tip at 5010 or above.
            if (int64_t(sp->peer().lastBlock()) > int64_t(tip->second)) return false;
            ready.push_back(std::move(sp));
            return true;
        });
        for (const auto& sp : ready) {
            if (quitting()) return;
            // Asked again for each peer, because comparing an earlier one may have rolled the
            // store back and banned others that served the same wrong header.
            if (!server_.IsBanned(sp->addr())) checkMetPeer(sp, store, kRegular);
        }
    }
}

// ---- Checkpointed stretch ----

bool FilterHeaderSync::getCheckpointedCFHeaders(const std::vector<BlockHash>& checkpoints,
                                                headerfs::FilterHeaderStore& store, uint8_t fType) {
    auto tip = store.chainTip();
    if (!tip) {
        log::at(LogLevel::Critical,
                [&] { return cat("failed getting chaintip from filter store: ", tip.error().message()); });
        return false;
    }
    // currentHeight and currentHeader follow what has been written during the batch; initialHeader
    // stays put, so that the reply check can tell whether anything has been written yet.
    uint32_t currentHeight = tip->second;
    BlockHash currentHeader = tip->first;
    const BlockHash initialHeader = tip->first;
    const uint32_t n = static_cast<uint32_t>(checkpoints.size());
    // Index b stands for the range that begins just above height b * interval, and checkpoints[b]
    // is the header at that range's end. With an interval of 1000 and a tip at 1500 the start
    // index is 1, so the first request begins at 1001 and overlaps what is stored.
    const uint32_t startIndex = currentHeight / kCheckpointInterval;
    log::at(LogLevel::Info, [&] {
        return cat("Fetching set of checkpointed cfheaders filters from height=", currentHeight,
                   ", hash=", hashToHex(currentHeader));
    });
    log::at(LogLevel::Info, [&] { return cat("Starting to query for cfheaders from checkpoint_interval=", startIndex); });

    std::vector<bch::Message> requests;
    std::map<BlockHash, uint32_t> stopHashes;  // stop hash -> interval index the request starts at
    for (uint32_t b = startIndex; b < n;) {
        // A request spans two intervals, or one when a single interval is left. With n = 5 and a
        // start index of 0 the requests begin at indexes 0, 2 and 4, and the last covers one
        // interval.
        const uint32_t end = std::min(b + 2, n);
        log::at(LogLevel::Trace, [&] {
            return cat("Checkpointed cfheaders request start_range=", b * kCheckpointInterval + 1,
                       ", end_range=", end * kCheckpointInterval);
        });
        auto stop = server_.BlockHeaders().fetchHeaderByHeight(end * kCheckpointInterval);
        if (!stop) {
            log::at(LogLevel::Critical, [&] {
                return cat("failed getting block header at height ", end * kCheckpointInterval, ": ",
                           stop.error().message());
            });
            return false;
        }
        const BlockHash stopHash = stop->hash();
        requests.push_back(bch::MsgGetCFHeaders{fType, b * kCheckpointInterval + 1, stopHash});
        // Replies carry no start height, so the stop hash is what leads from a reply back to its
        // range.
        stopHashes[stopHash] = b;
        b = end;
    }
    // Nothing to ask when the store already reaches into or past the interval after the last
    // checkpoint. This counts as success, and cfHandler sees from the unmoved tip that the pass
    // did nothing.
    if (requests.empty()) return true;
    log::at(LogLevel::Info, [&] { return cat("Attempting to query for ", requests.size(), " cfheader batches"); });

    // Replies that arrived before the range below them was written, by start index.
    std::map<uint32_t, bch::MsgCFHeaders> stash;
    std::stop_source batchQuit;
    // The batch has its own stop source so that a failed write can end it without ending the whole
    // BlockManager; this callback passes a general quit on to it.
    std::stop_callback onQuit(bm_.quit_.get_token(), [&] { batchQuit.request_stop(); });
    bool failed = false;
    auto write = [&](const bch::MsgCFHeaders& msg) {
        auto written = writeCFHeadersMsg(msg, store);
        if (!written) {
            log::at(LogLevel::Critical, [&] { return cat("couldn't write cfheaders msg: ", written.error().message()); });
            // Set before the stop request, so that replies still coming in are refused and the
            // method returns false.
            failed = true;
            batchQuit.request_stop();
            return false;
        }
        currentHeader = *written;
        return true;
    };

    // Judges one reply. True means it was accepted, whether written, stashed or already covered;
    // false means it is refused. Ranges may arrive in any order, but the store is written strictly
    // upwards.
    auto check = [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& req, const bch::Message& resp) {
        const auto* r = std::get_if<bch::MsgCFHeaders>(&resp);
        const auto* q = std::get_if<bch::MsgGetCFHeaders>(&req);
        if (failed || !r || !q || r->filterType != q->filterType || r->stopHash != q->stopHash) return false;
        auto at = stopHashes.find(r->stopHash);
        if (at == stopHashes.end()) return false;
        uint32_t a = at->second;
        // The header just below the range: the genesis filter header for the first range,
        // otherwise the checkpoint that closes the interval before it.
        const BlockHash& prevCheckpoint = a == 0 ? bm_.genesisHeader_ : checkpoints[a - 1];
        // The index of the checkpoint that closes the range, held to the last one when the final
        // request covers a single interval. With n = 5, a = 2 gives 3 and a = 4 gives 4.
        const uint32_t endIndex = a + 1 < n ? a + 1 : n - 1;
        // With both ends pinned to agreed checkpoints, a reply with a wrong hash anywhere between
        // them cannot chain to the closing one. That is why a single peer's reply is enough on
        // this stretch.
        if (!verifyCheckpoint(prevCheckpoint, checkpoints[endIndex], *r)) {
            log::at(LogLevel::Warning, [&] { return cat("Checkpoints at index ", a, " don't match response!!!"); });
            banPeer(sp->addr(), Reason::InvalidFilterHeaderCheckpoint);
            sp->disconnect();
            return false;
        }
        const uint32_t startHeight = a * kCheckpointInterval + 1;
        const uint32_t endHeight = endIndex * kCheckpointInterval + kCheckpointInterval;
        // Recorded before it is known whether the reply gets written: the peer has vouched for
        // these headers even if another's copy is already stored.
        server_.noteFilterHeadersAgreed(sp->addr(), startHeight, endHeight, checkpoints[endIndex]);
        log::at(LogLevel::Debug, [&] {
            return cat("Got cfheaders from height=", startHeight, " to height=", endHeight,
                       ", prev_hash=", hashToHex(r->prevFilterHeader));
        });
        // A gap remains below this range. The reply is verified but cannot be appended yet, so it
        // waits in the stash under its start index until the range below is written.
        if (currentHeight + 1 < startHeight) {
            log::at(LogLevel::Debug, [&] {
                return cat("Got response for headers at height=", startHeight, ", only at height=", currentHeight,
                           ", stashing");
            });
            stash[a] = *r;
            return true;
        }
        if (currentHeight >= endHeight) {
            log::at(LogLevel::Debug,
                    [&] { return cat("Received out of order reply end_height=", endHeight, ", already written"); });
            return true;
        }
        bch::MsgCFHeaders msg = *r;
        // Equal headers mean that nothing has been written since the batch began, so this reply is
        // the one that has to join on to the old tip.
        if (currentHeader == initialHeader) {
            // The first range starts at its checkpoint; the store may be past it.
            const size_t offset = std::min<size_t>(currentHeight - a * kCheckpointInterval, msg.filterHashes.size());
            msg.prevFilterHeader = currentHeader;
            msg.filterHashes.erase(msg.filterHashes.begin(), msg.filterHashes.begin() + ptrdiff_t(offset));
            log::at(LogLevel::Debug, [&] {
                return cat("Using offset ", offset, " for initial filter header range (new prev_hash=",
                           hashToHex(msg.prevFilterHeader), ")");
            });
        }
        if (!write(msg)) return false;
        // Writing one range may close the gap below stashed ones, so they are written one after
        // another until the next is missing. Ranges 2 and 4 waiting for range 0 are both written
        // as soon as it arrives.
        for (;;) {
            const uint32_t next = a + 2;
            currentHeight = std::min(next, n) * kCheckpointInterval;
            auto stashed = stash.find(next);
            if (stashed == stash.end()) return true;
            // Moved out of the map before the entry is erased, because the message is still needed
            // for the write.
            const bch::MsgCFHeaders later = std::move(stashed->second);
            stash.erase(stashed);
            log::at(LogLevel::Debug,
                    [&] { return cat("Writing cfheaders at height=", currentHeight, " to next checkpoint"); });
            if (!write(later)) return false;
            a = next;
        }
    };
    server_.queryBatch(requests, check, batchQuit.get_token(), {});
    // True says that no write failed, not that the last checkpoint was reached: a quit also ends
    // the batch this way. cfHandler compares the tip heights for that reason.
    return !failed;
}

// The chain is rebuilt from the filter hashes and must begin and end at the given headers. The
// length is not looked at separately, since the hashes have to lead to the closing checkpoint.
bool FilterHeaderSync::verifyCheckpoint(const BlockHash& prevCheckpoint, const BlockHash& checkpoint,
                                        const bch::MsgCFHeaders& msg) {
    if (msg.prevFilterHeader != prevCheckpoint) return false;
    BlockHash running = msg.prevFilterHeader;
    for (const auto& h : msg.filterHashes) running = bch::filterHeader(h, running);
    return running == checkpoint;
}

// ---- Following the tip ----

Status FilterHeaderSync::getUncheckpointedCFHeaders(headerfs::FilterHeaderStore& store, uint8_t fType) {
    auto filterTip = store.chainTip();
    if (!filterTip) return fail(cat("error getting filter chain tip: ", filterTip.error().message()));
    auto blockTip = server_.BlockHeaders().chainTip();
    if (!blockTip) return fail(cat("error getting block chain tip: ", blockTip.error().message()));
    const uint32_t f = filterTip->second, h = blockTip->second;
    // The block headers have already been rolled back while the filter headers have not. An error
    // makes cfHandler pause and try again; going on would ask for a range above the block tip.
    if (h < f)
        return fail(cat("reorg in progress, waiting to get uncheckpointed cfheaders (block height ", h,
                        ", filter height ", f));
    if (h == f) {
        log::at(LogLevel::Trace, [] { return std::string("cfheaders already caught up to blocks"); });
        return {};
    }
    log::at(LogLevel::Info, [&] {
        return cat("Attempting to fetch set of un-checkpointed filters at height=", h,
                   ", hash=", hashToHex(blockTip->first.hash()));
    });
    auto [replies, count] = getCFHeadersForAllPeers(f + 1, fType);
    for (auto it = replies.begin(); it != replies.end();) {
        // The request starts right above our filter tip, so the previous header in a reply has to
        // be our tip. A reply that differs could not be appended, and its hashes would not be
        // comparable with the rest.
        if (it->second.prevFilterHeader == filterTip->first) {
            ++it;
            continue;
        }
        banAndDisconnect(it->first, Reason::InvalidFilterHeader);
        it = replies.erase(it);
    }
    if (replies.empty()) return fail("couldn't get cfheaders from peers");
    // count is 0 when no range could be built, but then replies is empty as well and the method
    // has already returned. Bad peers leave replies as they are found, so later positions are
    // compared among the remaining ones.
    for (uint32_t i = 0; i < count; ++i) {
        if (!mismatchAt(replies, i)) continue;
        auto bad = detectBadPeers(replies, f + 1 + i, i, fType);
        if (!bad) return std::unexpected(bad.error());
        log::at(LogLevel::Warning, [&] { return cat("Banning ", bad->size(), " peers due to invalid filter headers"); });
        for (const auto& addr : *bad) {
            banAndDisconnect(addr, Reason::InvalidFilterHeader);
            replies.erase(addr);
        }
    }
    const bch::MsgCFHeaders* chosen = nullptr;
    // Replies were admitted only with exactly count hashes, so they tie in length and the first
    // address in key order is chosen.
    for (const auto& [addr, r] : replies)
        if (!chosen || r.filterHashes.size() > chosen->filterHashes.size()) chosen = &r;
    if (!chosen) return fail("All peers served bogus headers! Retrying with new set");
    auto written = writeCFHeadersMsg(*chosen, store);
    if (!written) return std::unexpected(written.error());
    // Each peer that served these headers answers for the filters of their
    // blocks from now on.
    auto now = store.chainTip();
    // writeCFHeadersMsg also returns a header, without writing, for a message that does not join
    // on to the tip. Peers are therefore credited only if the store really ends at the header and
    // height this range should give.
    if (now && now->second == f + count && now->first == *written)
        for (const auto& [addr, r] : replies)
            if (r.filterHashes == chosen->filterHashes) server_.noteFilterHeadersAgreed(addr, f + 1, f + count, *written);
    return {};
}

// Appends one message to the store and returns the header the chain now ends in. It turns filter
// hashes into chained headers, pairs them with our own block headers, stores them, and then tells
// subscribers and waiters.
Result<BlockHash> FilterHeaderSync::writeCFHeadersMsg(const bch::MsgCFHeaders& msg,
                                                      headerfs::FilterHeaderStore& store) {
    auto tip = store.chainTip();
    if (!tip) return std::unexpected(tip.error());
    if (msg.prevFilterHeader != tip->first) {
        const std::string line = cat("attempt to write cfheaders out of order! Tip=", hashToHex(tip->first),
                                     " (height=", tip->second, "), prev_hash=", hashToHex(msg.prevFilterHeader), ".\n");
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        return msg.prevFilterHeader;
    }
    // Nothing to chain; a reply only ever comes empty from a faulty peer.
    if (msg.filterHashes.empty()) return msg.prevFilterHeader;
    const size_t k = msg.filterHashes.size();
    std::vector<headerfs::FilterHeaderRecord> records(k);
    BlockHash running = msg.prevFilterHeader;
    for (size_t i = 0; i < k; ++i) {
        running = bch::filterHeader(msg.filterHashes[i], running);
        // The record's filterHash field receives the chained filter header, not the bare hash from
        // the message.
        records[i].filterHash = running;
    }
    // Asks for the stop block and the k - 1 blocks before it. For k = 500 and a stop block at 3000
    // this gives heights 2501 to 3000, so a message shortened at its front still lines up with the
    // right blocks.
    auto ancestors = server_.BlockHeaders().fetchHeaderAncestors(static_cast<uint32_t>(k - 1), msg.stopHash);
    if (!ancestors) return std::unexpected(ancestors.error());
    const auto& [headers, firstHeight] = *ancestors;
    // Headers and hashes are paired by position, so any other number would put filter headers at
    // the wrong heights.
    if (headers.size() != k) return fail(cat("expected ", k, " block headers, got ", headers.size()));
    const uint32_t lastHeight = firstHeight + static_cast<uint32_t>(k) - 1;
    const BlockHash lastHash = headers.back().hash();
    // Block hash and height are set on the last record alone; the others carry just their filter
    // header.
    records.back().headerHash = lastHash;
    records.back().height = lastHeight;
    log::at(LogLevel::Debug, [&] {
        return cat("Writing filter headers up to height=", lastHeight, ", hash=", hashToHex(lastHash),
                   ", new_tip=", hashToHex(running));
    });
    // The store comes first: a subscriber or waiter told of a new height must be able to read its
    // header, and after a failed write neither the notifications nor the published tip may move.
    if (auto s = store.writeHeaders(records); !s) return std::unexpected(s.error());
    // One hand-over for the whole reply: subscribers see the same
    // notifications in the same order, without a wake-up per block.
    std::vector<blockntfns::BlockNtfn> connected;
    connected.reserve(k);
    for (size_t j = 0; j < k; ++j) {
        const uint32_t height = firstHeight + static_cast<uint32_t>(j);
        bm_.fltrHeaderProgessLogger_.LogBlockHeight(headers[j].timestamp, static_cast<int32_t>(height));
        connected.push_back(blockntfns::NewBlockConnected(headers[j], height));
    }
    bm_.onBlocksConnected(std::move(connected));
    {
        // The published tip holds the block's hash, not the filter header, which is what lets
        // waitForNewBlockHeaders compare it with the block tip. Waiters are woken after the lock
        // is released.
        std::unique_lock lock(bm_.newFilterHeadersMtx_);
        bm_.filterHeaderTip_ = lastHeight;
        bm_.filterHeaderTipHash_ = lastHash;
    }
    bm_.newFilterHeadersSignal_.notify_all();
    bm_.tipsMoved();
    return running;
}

// ---- Checkpoint lists ----

CheckpointLists FilterHeaderSync::getCheckpts(const BlockHash& stopHash, uint8_t fType) {
    CheckpointLists lists;
    server_.queryAllPeers(
        bch::MsgGetCFCheckpt{fType, stopHash},
        [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp, std::stop_source&,
            std::stop_source& peerQuit) {
            const auto* r = std::get_if<bch::MsgCFCheckpt>(&resp);
            // An answer to some other request may arrive meanwhile; it must not end the wait for
            // this peer.
            if (!r || r->filterType != fType || r->stopHash != stopHash) return;
            lists[sp->addr()] = r->filterHeaders;
            peerQuit.request_stop();
        });
    return lists;
}

// Returns the index of the first checkpoint where the lists differ from each other or from the
// store, or -1 when there is none. Index 2 stands for height 3000 with an interval of 1000. A
// store that cannot be read is an error, not a mismatch.
Result<int64_t> FilterHeaderSync::checkCFCheckptSanity(const CheckpointLists& lists,
                                                       headerfs::FilterHeaderStore& store) {
    auto tip = store.chainTip();
    if (!tip) return std::unexpected(tip.error());
    size_t longest = 0;
    for (const auto& [addr, list] : lists) longest = std::max(longest, list.size());
    for (size_t i = 0; i < longest; ++i) {
        const BlockHash* ref = nullptr;
        for (const auto& [addr, list] : lists) {
            // A short list is no contradiction; it just has no say at this position. As i stays
            // below the longest size, at least one list sets ref.
            if (i >= list.size()) continue;
            if (!ref) {
                ref = &list[i];
            } else if (list[i] != *ref) {
                log::at(LogLevel::Warning, [&] {
                    return cat("mismatch at ", i, ", expected ", hashToHex(*ref), " got ", hashToHex(list[i]));
                });
                return int64_t(i);
            }
        }
        const uint64_t height = uint64_t(i + 1) * kCheckpointInterval;
        // Above our tip there is nothing stored to compare with, but the lists still have to be
        // checked against each other, so the loop goes on.
        if (height > tip->second) continue;
        auto stored = store.fetchHeaderByHeight(static_cast<uint32_t>(height));
        if (!stored) return std::unexpected(stored.error());
        if (*stored != *ref) {
            log::at(LogLevel::Warning, [&] {
                return cat("mismatch at height ", height, ", expected ", hashToHex(*stored), " got ", hashToHex(*ref));
            });
            return int64_t(i);
        }
    }
    return -1;
}

// ---- Settling disagreements ----

Result<std::vector<BlockHash>> FilterHeaderSync::resolveConflict(CheckpointLists& lists,
                                                                 headerfs::FilterHeaderStore& store, uint8_t fType) {
    for (auto it = lists.begin(); it != lists.end();) {
        bool liar = false;
        for (size_t i = 0; i < it->second.size() && !liar; ++i) {
            const uint32_t height = static_cast<uint32_t>(i + 1) * kCheckpointInterval;
            auto s = chainsync::ControlCFHeader(fType, height, it->second[i], table_);
            if (s) continue;
            // Only a real mismatch is the peer's doing. Any other error ends the attempt without a
            // ban.
            if (!chainsync::isCheckpointMismatch(s.error())) return std::unexpected(s.error());
            log::at(LogLevel::Warning, [&] {
                return cat("Banning peer=", it->first, " since served checkpoints didn't match our checkpoint at height ",
                           height);
            });
            banPeer(it->first, Reason::InvalidFilterHeaderCheckpoint);
            liar = true;
        }
        it = liar ? lists.erase(it) : std::next(it);
    }
    if (lists.empty()) return fail("no peer is serving good cfheader checkpoints");

    auto d = checkCFCheckptSanity(lists, store);
    if (!d) return std::unexpected(d.error());
    if (*d == -1) return longestList(lists);

    log::at(LogLevel::Warning, [&] { return cat("Detected mismatch at index=", *d, " for checkpoints!!!"); });
    // Drops lists that end before the entry preceding the mismatch. With a mismatch at index 3, a
    // list of 2 entries goes and one of 3 stays.
    std::erase_if(lists, [&](const auto& entry) { return int64_t(entry.second.size()) < *d; });
    if (lists.empty()) return fail("no peer is serving good cfheaders");

    // This is the height of the checkpoint before the disputed one, or the genesis block for index
    // 0. With an interval of 1000 and index 3 the range starts at 3000 and the disputed checkpoint
    // lies at 4000.
    const uint32_t start = static_cast<uint32_t>(*d) * kCheckpointInterval;
    auto [replies, count] = getCFHeadersForAllPeers(start, fType);

    // Replies may all agree while a list does not: a peer whose own reply
    // misses its own checkpoint contradicts itself, and comparing replies
    // with each other would never single it out.
    for (auto it = replies.begin(); it != replies.end();) {
        auto list = lists.find(it->first);
        if (list == lists.end() || !missesOwnCheckpoint(it->second, start, list->second)) {
            ++it;
            continue;
        }
        log::at(LogLevel::Warning, [&] {
            return cat("Peer ", it->first, " served cfheaders that miss its own checkpoints, considering bad");
        });
        banAndDisconnect(it->first, Reason::InvalidFilterHeaderCheckpoint);
        lists.erase(list);
        it = replies.erase(it);
    }
    if (lists.empty()) return fail("no peer is serving good cfheaders");

    // The headers just below the range should be common to the replies. If they are not, the peers
    // parted further down, and comparing hashes within this range would prove nothing. A zero
    // value is passed over, since no header comes before the genesis block's.
    const BlockHash* baseline = nullptr;
    for (const auto& [addr, r] : replies) {
        if (r.prevFilterHeader == zeroHash) continue;
        if (!baseline)
            baseline = &r.prevFilterHeader;
        else if (r.prevFilterHeader != *baseline)
            return fail("mismatch between filter headers expected to be the same");
    }

    for (uint32_t i = 0; i < count; ++i) {
        if (!mismatchAt(replies, i)) continue;
        auto bad = detectBadPeers(replies, start + i, i, fType);
        if (!bad) return std::unexpected(bad.error());
        log::at(LogLevel::Warning, [&] { return cat("Banning ", bad->size(), " peers due to invalid filter headers"); });
        for (const auto& addr : *bad) {
            banAndDisconnect(addr, Reason::InvalidFilterHeader);
            replies.erase(addr);
            // Replies come from peers in general, not just from those that sent a list, so this
            // may find nothing to erase.
            lists.erase(addr);
        }
    }
    for (auto it = lists.begin(); it != lists.end();) {
        // Bad peers found above have lost both list and reply. What remains without a reply is a
        // list whose sender gave no usable headers for the range, so nothing backs it.
        if (replies.contains(it->first)) {
            ++it;
            continue;
        }
        banAndDisconnect(it->first, Reason::InvalidFilterHeaderCheckpoint);
        it = lists.erase(it);
    }

    // Removing peers is no proof that the remaining lists agree, so they are compared again with
    // each other and with the store before one is handed out.
    d = checkCFCheckptSanity(lists, store);
    if (!d) return std::unexpected(d.error());
    if (*d == -1 && !lists.empty()) return longestList(lists);
    return fail("got mismatched checkpoints");
}

// Fetches up to one message's worth of filter headers from height on, from the peers likely to
// hold the stop block. The second value is the number of headers that each reply in the map is
// guaranteed to have. When our own block headers cannot supply the range, both are empty.
std::pair<HeaderReplies, uint32_t> FilterHeaderSync::getCFHeadersForAllPeers(uint32_t height, uint8_t fType) {
    auto tip = server_.BlockHeaders().chainTip();
    if (!tip) return {};
    const uint32_t t = tip->second;
    BlockHash stopHash;
    uint32_t count = 0;
    // Unsigned on purpose: a start above the tip asks for a header that is not there.
    if (t - height < bch::kMaxCFHeadersPerMsg) {
        stopHash = tip->first.hash();
        count = t - height + 1;
    } else {
        auto stop = server_.BlockHeaders().fetchHeaderByHeight(height + bch::kMaxCFHeadersPerMsg - 1);
        if (!stop) return {};
        stopHash = stop->hash();
        count = bch::kMaxCFHeadersPerMsg;
    }
    HeaderReplies replies;
    // A peer that does not hold the stop block stays silent (after a reorg,
    // the peers still on the old branch): ask those that announced it or sent
    // it to us, or whose chain has reached its height.
    const int32_t stopHeight = static_cast<int32_t>(height + count - 1);
    const bch::InvVect stopBlock{bch::InvType::Block, stopHash};
    auto asked = server_.Peers();
    std::erase_if(asked, [&](const auto& sp) {
        return !sp->peer().knowsInventory(stopBlock) && sp->peer().lastBlock() < stopHeight;
    });
    queryPeerSet(
        server_, asked, bch::MsgGetCFHeaders{fType, height, stopHash},
        [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp, std::stop_source&,
            std::stop_source& peerQuit) {
            const auto* r = std::get_if<bch::MsgCFHeaders>(&resp);
            // The exact count is demanded so that callers can compare replies position by
            // position; a shorter reply is treated like silence.
            if (!r || r->stopHash != stopHash || r->filterType != fType || r->filterHashes.size() != count) return;
            replies[sp->addr()] = *r;
            peerQuit.request_stop();
        });
    return {std::move(replies), count};
}

// Names the peers at fault for a mismatch at targetHeight, which is position pos of each reply:
// with a range starting at 5001 and pos 7, height 5008. Each peer is first held to its own words,
// by fetching its filter and hashing it. The block is downloaded only when that exposes no one.
Result<std::vector<std::string>> FilterHeaderSync::detectBadPeers(const HeaderReplies& replies, uint32_t targetHeight,
                                                                  uint32_t pos, uint8_t fType) {
    log::at(LogLevel::Warning, [&] { return cat("Detected cfheader mismatch at height=", targetHeight, "!!!"); });
    auto header = server_.BlockHeaders().fetchHeaderByHeight(targetHeight);
    if (!header) return std::unexpected(header.error());
    const BlockHash blockHash = header->hash();
    // Only peers that hold the block can answer for it; after a
    // reorganisation, one still on the old branch would be waited for until
    // its time-out. Every reply ends at the same stop block, above this one:
    // the peers that served those headers, or announced or sent that block,
    // hold it.
    auto asked = server_.Peers();
    std::erase_if(asked, [&](const auto& sp) {
        if (replies.contains(sp->addr())) return false;
        for (const auto& [addr, reply] : replies)
            if (sp->peer().knowsInventory({bch::InvType::Block, reply.stopHash})) return false;
        return true;
    });
    const FiltersByPeer filters = fetchFilterFromPeers(asked, targetHeight, blockHash, fType);

    std::vector<std::string> bad;
    for (const auto& [addr, reply] : replies) {
        auto f = filters.find(addr);
        // Silence includes a filter that could not be decoded, as fetchFilterFromPeers leaves that
        // out too.
        if (f == filters.end()) {
            log::at(LogLevel::Warning,
                    [&] { return cat("Peer ", addr, " did not respond to filter request, considering bad"); });
            bad.push_back(addr);
            continue;
        }
        // The reply's hash at pos is that of the bare filter, not a chained header, so it can be
        // compared directly with the hash of the filter received.
        if (pos >= reply.filterHashes.size() || f->second.hash() != reply.filterHashes[pos]) {
            log::at(LogLevel::Warning, [&] {
                return cat("Peer ", addr, " serving filters not consistent with filter hashes, considering bad.");
            });
            bad.push_back(addr);
        }
    }
    if (!bad.empty()) return bad;

    auto block = server_.GetBlock(blockHash);
    if (!block) return std::unexpected(block.error());
    log::at(LogLevel::Warning,
            [&] { return cat("Attempting to reconcile cfheader mismatch amongst ", replies.size(), " peers"); });
    // Filters may also have come from peers without a reply in the map, so the result can name
    // addresses that the callers do not hold; erasing those does nothing there.
    return resolveFilterMismatchFromBlock(**block, fType, filters);
}

FiltersByPeer FilterHeaderSync::fetchFilterFromPeers(const std::vector<std::shared_ptr<ServerPeer>>& peers,
                                                     uint32_t targetHeight, const BlockHash& blockHash,
                                                     uint8_t fType) {
    FiltersByPeer filters;
    // Start height and stop hash name the same block, so the request covers a single filter.
    queryPeerSet(
        server_, peers, bch::MsgGetCFilters{fType, targetHeight, blockHash},
        [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp, std::stop_source&,
            std::stop_source& peerQuit) {
            const auto* r = std::get_if<bch::MsgCFilter>(&resp);
            if (!r || r->blockHash != blockHash || r->filterType != fType) return;
            auto f = bch::GcsFilter::fromNBytes(bch::kBasicFilterP, bch::kBasicFilterM, r->data);
            // An undecodable filter does not count as an answer, and the peer may still send a
            // proper one.
            if (!f) return;
            filters.insert_or_assign(sp->addr(), std::move(*f));
            // Its answer is in: the dispute ends once every peer has given one.
            peerQuit.request_stop();
        });
    return filters;
}

Result<std::vector<std::string>> FilterHeaderSync::resolveFilterMismatchFromBlock(const bch::Block& block,
                                                                                  uint8_t fType,
                                                                                  const FiltersByPeer& filters) {
    log::at(LogLevel::Info,
            [&] { return cat("Attempting to pinpoint mismatch in cfheaders for block=", hashToHex(block.hash())); });
    if (fType != kRegular) return fail(cat("unknown filter: ", int(fType)));
    auto built = bch::buildBasicFilter(block);
    if (!built) return std::unexpected(built.error());
    // The peers' filters are compared with our own in serialized form, so any difference in
    // content counts.
    const std::vector<uint8_t> want = built->nBytes();
    std::vector<std::string> bad;
    for (const auto& [addr, filter] : filters) {
        if (filter.nBytes() == want) continue;
        log::at(LogLevel::Warning,
                [&] { return cat("Unable to check filter match for peer ", addr, ", marking as bad: <nil>"); });
        bad.push_back(addr);
    }
    return bad;
}

// ---- Peers met after the checkpointed pass ----

std::optional<std::vector<BlockHash>> FilterHeaderSync::peerCheckpoints(const std::shared_ptr<ServerPeer>& sp,
                                                                        const BlockHash& stopHash, uint8_t fType) {
    std::optional<std::vector<BlockHash>> list;
    queryPeerSet(server_, {sp}, bch::MsgGetCFCheckpt{fType, stopHash},
                 [&](const std::shared_ptr<ServerPeer>&, const bch::Message& resp, std::stop_source&,
                     std::stop_source& peerQuit) {
                     const auto* r = std::get_if<bch::MsgCFCheckpt>(&resp);
                     if (!r || r->filterType != fType || r->stopHash != stopHash) return;
                     list = r->filterHeaders;
                     peerQuit.request_stop();
                 });
    return list;
}

std::optional<bch::MsgCFHeaders> FilterHeaderSync::peerHeaders(const std::shared_ptr<ServerPeer>& sp, uint32_t start,
                                                               const BlockHash& stopHash, uint32_t count,
                                                               uint8_t fType) {
    std::optional<bch::MsgCFHeaders> reply;
    queryPeerSet(server_, {sp}, bch::MsgGetCFHeaders{fType, start, stopHash},
                 [&](const std::shared_ptr<ServerPeer>&, const bch::Message& resp, std::stop_source&,
                     std::stop_source& peerQuit) {
                     const auto* r = std::get_if<bch::MsgCFHeaders>(&resp);
                     if (!r || r->stopHash != stopHash || r->filterType != fType || r->filterHashes.size() != count)
                         return;
                     reply = *r;
                     peerQuit.request_stop();
                 });
    return reply;
}

// Compares a newly met peer with the store: first checkpoint by checkpoint, then header by header
// within one stretch, and finally by the block at the first differing height. The outcome is
// credit for the peer, a ban, or a rollback of our own headers. Missing answers and failed reads
// end the comparison without a verdict.
void FilterHeaderSync::checkMetPeer(const std::shared_ptr<ServerPeer>& sp, headerfs::FilterHeaderStore& store,
                                    uint8_t fType) {
    auto tip = store.chainTip();
    if (!tip) {
        log::at(LogLevel::Error, [&] { return cat("failed getting chaintip from filter store: ", tip.error().message()); });
        return;
    }
    const uint32_t f = tip->second;
    // Nothing above the genesis block is stored yet, so there is nothing to compare.
    if (f == 0) return;
    auto& blocks = server_.BlockHeaders();
    auto tipBlock = blocks.fetchHeaderByHeight(f);
    if (!tipBlock) return;
    const BlockHash tipHash = tipBlock->hash();
    const std::string addr = sp->addr();
    log::at(LogLevel::Debug,
            [&] { return cat("Comparing the filter headers of peer ", addr, " with ours up to height=", f); });

    // The stretch whose headers are fetched: the interval of the first
    // checkpoint that differs, else the one above the last checkpoint.
    const uint32_t intervals = f / kCheckpointInterval;
    // With an interval of 1000 and f = 5300 the stretch is 5001 to 5300 unless a checkpoint
    // differs. If the entry at index 2 does, it becomes 2001 to 3000.
    uint32_t lo = intervals * kCheckpointInterval + 1, hi = f;
    std::optional<BlockHash> ownEnd;  // the peer's own list entry at hi
    if (intervals > 0) {
        auto list = peerCheckpoints(sp, tipHash, fType);
        if (!list) return;
        const size_t n = std::min<size_t>(list->size(), intervals);
        for (size_t i = 0; i < n && !ownEnd; ++i) {
            const uint32_t height = static_cast<uint32_t>(i + 1) * kCheckpointInterval;
            auto stored = store.fetchHeaderByHeight(height);
            if (!stored) return;
            if ((*list)[i] == *stored) continue;
            lo = height - kCheckpointInterval + 1;
            hi = height;
            ownEnd = (*list)[i];
        }
        // A shorter list: the peer does not hold our tip, so has nothing to
        // say of the headers above it.
        if (!ownEnd && list->size() < intervals) return;
    } else if (!sp->peer().knowsInventory({bch::InvType::Block, tipHash}) &&
               sp->peer().lastBlock() < static_cast<int32_t>(f)) {
        return;
    }
    if (lo > hi) return;  // the tip is a checkpoint both agree on

    BlockHash stopHash = tipHash;
    if (hi != f) {
        auto stop = blocks.fetchHeaderByHeight(hi);
        if (!stop) return;
        stopHash = stop->hash();
    }
    auto reply = peerHeaders(sp, lo, stopHash, hi - lo + 1, fType);
    if (!reply) return;
    // Asks for one header more than the stretch has, so that ours[0] is the header below it and
    // ours[j + 1] goes with the reply's position j. For 2001 to 3000 that is 1001 headers.
    auto stored = store.fetchHeaderAncestors(hi - lo + 1, stopHash);
    if (!stored) return;
    const std::vector<BlockHash>& ours = stored->first;  // heights lo - 1 to hi

    // Below lo its list agreed with ours (or lo - 1 is the genesis block,
    // whose header is our own): a reply from another previous header, or
    // one that misses its own list entry, contradicts the peer itself.
    BlockHash running = reply->prevFilterHeader;
    bool contradicts = running != ours[0];
    std::optional<uint32_t> firstWrong;
    BlockHash theirs{};
    for (size_t j = 0; j < reply->filterHashes.size(); ++j) {
        running = bch::filterHeader(reply->filterHashes[j], running);
        // Only the first difference matters: each later header is chained on this one and differs
        // as a consequence.
        if (!firstWrong && running != ours[j + 1]) {
            firstWrong = lo + static_cast<uint32_t>(j);
            theirs = running;
        }
    }
    // When a checkpoint differed, the peer's headers must lead to the entry it gave itself. If
    // they do, they also differ from ours somewhere in the stretch, so firstWrong is set.
    if (ownEnd && running != *ownEnd) contradicts = true;
    if (contradicts) {
        log::at(LogLevel::Warning,
                [&] { return cat("Peer ", addr, " served cfheaders that miss its own checkpoints, considering bad"); });
        // This ban needs no block, as the peer's own answers do not fit together.
        banAndDisconnect(addr, Reason::InvalidFilterHeaderCheckpoint);
        return;
    }
    if (!firstWrong) {
        server_.noteFilterHeadersAgreed(addr, lo, hi, ours.back());
        return;
    }

    // The block's own filter decides.
    const uint32_t d = *firstWrong;
    log::at(LogLevel::Warning, [&] {
        return cat("Peer ", addr, " disagrees with the stored filter header at height=", d, ", checking the block");
    });
    auto header = blocks.fetchHeaderByHeight(d);
    if (!header) return;
    auto block = server_.GetBlock(header->hash());
    if (!block) {
        log::at(LogLevel::Warning, [&] {
            return cat("Unable to settle the filter header at height=", d, ": ", block.error().message());
        });
        return;
    }
    if (fType != kRegular) return;
    auto built = bch::buildBasicFilter(**block);
    if (!built) {
        log::at(LogLevel::Error, [&] { return cat("Unable to build the filter of block ", d, ": ", built.error().message()); });
        return;
    }
    // The header below d is common to both sides, since d is the first difference. Chaining the
    // block's own filter hash on it therefore gives the true header at d. With lo = 2001 and d =
    // 2500, ours[499] is the header of 2499 and ours[500] the stored one at 2500.
    const BlockHash right = bch::filterHeader(built->hash(), ours[d - lo]);
    if (right == ours[d - lo + 1]) {
        log::at(LogLevel::Warning, [&] {
            return cat("Peer ", addr, " served a filter header at height=", d,
                       " that its block contradicts, considering bad");
        });
        banAndDisconnect(addr, Reason::InvalidFilterHeaderCheckpoint);
        return;
    }
    // Our header is wrong, but that does not make the peer right: if its header differs from the
    // computed one as well, it is banned too, and our headers are dropped either way.
    if (right != theirs) banAndDisconnect(addr, Reason::InvalidFilterHeaderCheckpoint);
    dropWrongHeaders(d, right, store, fType);
}

// Works through the heights at which another part of the program found the stored header wrong,
// each paired with the right header. The queue is emptied under its lock and handled without it,
// because a rollback queries peers and may take long.
void FilterHeaderSync::settleDisputes(headerfs::FilterHeaderStore& store) {
    std::vector<std::pair<uint32_t, BlockHash>> disputes;
    {
        std::unique_lock lock(bm_.newHeadersMtx_);
        disputes.swap(bm_.disputes_);
    }
    for (const auto& [height, right] : disputes) {
        if (quitting() || height == 0) return;
        // An earlier rollback may have settled it already.
        auto ours = store.fetchHeaderByHeight(height);
        if (!ours || *ours == right) continue;
        dropWrongHeaders(height, right, store, kRegular);
    }
}

// Rolls the store back to just below height, tells rescans and subscribers, and bans the peers
// that still serve another header than right. height must be at least 1 and not above the filter
// tip: the code reads the block below it and takes removed[1] as the block at height. Both callers
// have just read a stored header at that height.
void FilterHeaderSync::dropWrongHeaders(uint32_t height, const BlockHash& right, headerfs::FilterHeaderStore& store,
                                        uint8_t fType) {
    auto& blocks = server_.BlockHeaders();
    auto tip = store.chainTip();
    if (!tip) return;
    const uint32_t oldTip = tip->second;
    std::vector<bch::BlockHeader> removed;  // heights height - 1 to oldTip
    // The block headers are collected before anything is changed, so a failed read leaves the
    // store untouched. The block below height is included because the last disconnect notification
    // names it as the new tip.
    for (uint32_t h = height - 1; h <= oldTip; ++h) {
        auto header = blocks.fetchHeaderByHeight(h);
        if (!header) return;
        removed.push_back(*header);
    }
    const BlockHash blockHash = removed[1].hash();
    log::at(LogLevel::Warning, [&] {
        return cat("Stored filter headers from height=", height, " are wrong, rolling back to height=", height - 1);
    });
    // The roll-back publishes the lowered tip before it wakes the fetches
    // and pauses, so that a rescan subscribing anew gets no backlog above it.
    auto rolled = server_.rollBackFilterHeadersToHeight(height - 1);
    if (!rolled)
        log::at(LogLevel::Critical, [&] { return cat("Filter header rollback failed: ", rolled.error().message()); });
    // The tip is read back instead of assumed, so that after a failed rollback subscribers hear of
    // exactly those blocks whose filter headers are gone.
    auto now = store.chainTip();
    if (!now) return;
    const uint32_t newTip = now->second;
    if (newTip == oldTip) return;
    // The rescans hear it first: one that takes the rewind before the
    // notifications walks the blocks again in batches, not one by one.
    server_.rewindRescans(newTip);
    std::vector<blockntfns::BlockNtfn> disconnected;
    // Blocks are disconnected from the top down, each with the block below it as the new tip. With
    // height 2500 and an old tip of 2502, removed holds 2499 to 2502; h = 2502 gives i = 3 and
    // names removed[2], the block at 2501.
    for (uint32_t h = oldTip; h > newTip; --h) {
        const size_t i = h - (height - 1);
        disconnected.push_back(blockntfns::NewBlockDisconnected(removed[i], h, removed[i - 1]));
    }
    (void)bm_.blockNtfnChan_.sendAll(std::move(disconnected), bm_.quit_.get_token());

    // Whoever serves the header the store held is lying, not only the peer
    // it came from.
    std::map<std::string, BlockHash> served;
    const bch::InvVect blockInv{bch::InvType::Block, blockHash};
    auto asked = server_.Peers();
    // Peers that have neither the block in their inventory nor a chain of that height could not
    // answer and would only hold up the query.
    std::erase_if(asked, [&](const auto& sp) {
        return !sp->peer().knowsInventory(blockInv) && sp->peer().lastBlock() < static_cast<int32_t>(height);
    });
    queryPeerSet(server_, asked, bch::MsgGetCFHeaders{fType, height, blockHash},
                 [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp, std::stop_source&,
                     std::stop_source& peerQuit) {
                     const auto* r = std::get_if<bch::MsgCFHeaders>(&resp);
                     if (!r || r->stopHash != blockHash || r->filterType != fType || r->filterHashes.size() != 1)
                         return;
                     // The header is computed from what the peer sent, its previous header
                     // included, so a wrong value in either one makes it differ from right.
                     served[sp->addr()] = bch::filterHeader(r->filterHashes[0], r->prevFilterHeader);
                     peerQuit.request_stop();
                 });
    // Peers that gave no answer are not in the map and go unpunished, unlike in detectBadPeers,
    // where silence counts against them.
    for (const auto& [addr, h] : served) {
        if (h == right) continue;
        log::at(LogLevel::Warning, [&] {
            return cat("Peer ", addr, " serves a wrong filter header at height=", height, ", considering bad");
        });
        banAndDisconnect(addr, Reason::InvalidFilterHeaderCheckpoint);
    }
}

}  // namespace tlk::chainmote::neutrino
