/*
 * Fetches block filters and blocks from cache, disk or peers, and checks filters against the
 * stored filter headers before keeping them. GetCFilter lets one fetch at a time through
 * fetchGate_ and runs it on the worker pool, where handleCFiltersResponse judges each answer and
 * hands the asker its own filter. withheld_, withheldTurns_ and fetches_ share withholdMu_; they
 * record which blocks went unanswered, since when and by whom, and so decide which peers are
 * skipped and when BuildCFilter's turn comes. A roll-back bumps filterRollbacks_ first and then
 * stops the fetches above the height kept.
 */
#include "chainmote/neutrino/fetch.h"

#include <algorithm>

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/log.h"
#include "platform/bch/block_sanity.h"
#include "platform/bch/pow.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::cat;
using bch::hashToHex;

// Waits until the gate is free or a filter has been stored since seen, then moves seen to the
// current count. A stop wins over both, and a free gate wins over a stored filter, so a caller
// that gets Acquired must still look in the cache. With seen 4, a count of 5 and the gate busy it
// returns FilterStored and sets seen to 5; the next call then sleeps until the count moves again
// or the gate is released.
FetchGate::Woken FetchGate::acquire(std::stop_token stop, uint64_t& seen) {
    std::unique_lock lock(mu_);
    const uint64_t before = seen;
    cv_.wait(lock, stop, [&] { return !busy_ || stored_ != before; });
    seen = stored_;
    if (stop.stop_requested()) return Woken::Stopped;
    if (!busy_) {
        busy_ = true;
        return Woken::Acquired;
    }
    return Woken::FilterStored;
}

uint64_t FetchGate::storedCount() {
    std::lock_guard lock(mu_);
    return stored_;
}

// Usually called on a worker thread rather than the one that acquired, which a plain mutex would
// not allow. Of the waiters woken, one sets busy_ and the others find it set and sleep on.
void FetchGate::release() {
    std::lock_guard lock(mu_);
    busy_ = false;
    cv_.notify_all();
}

// Lets askers at the gate look in the cache while the fetch that holds the gate is still running.
void FetchGate::filterStored() {
    std::lock_guard lock(mu_);
    ++stored_;
    cv_.notify_all();
}

// Take this snapshot before testing the condition to be waited for, and pass it to wait: an event
// between the two then shows as a difference.
FilterEvents::Seen FilterEvents::seen() {
    std::lock_guard lock(mu_);
    return now_;
}

void FilterEvents::filterStored() {
    std::lock_guard lock(mu_);
    ++now_.stored;
    cv_.notify_all();
}

void FilterEvents::filterPeerConnected() {
    std::lock_guard lock(mu_);
    ++now_.peers;
    cv_.notify_all();
}

void FilterEvents::rolledBack() {
    std::lock_guard lock(mu_);
    ++now_.rollbacks;
    cv_.notify_all();
}

void FilterEvents::peerCaughtUp() {
    std::lock_guard lock(mu_);
    ++now_.caughtUp;
    cv_.notify_all();
}

// Compares whole snapshots, so an event that came after since was taken returns at once instead of
// being lost. After a stop the result may equal since, so the caller has to look at its token as
// well.
FilterEvents::Seen FilterEvents::wait(const Seen& since, std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return !(now_ == since); });
    return now_;
}

// The first filter sent is the one delivered; later ones, and one sent after close, are dropped.
void FilterHandOver::send(bch::GcsFilter filter) {
    std::lock_guard lock(mu_);
    if (closed_ || filter_) return;
    filter_ = std::move(filter);
    cv_.notify_all();
}

void FilterHandOver::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

// The filter is left in place, so one sent before close is still delivered after it. An empty
// result means that the hand-over was closed, or the wait stopped, with nothing sent.
std::optional<bch::GcsFilter> FilterHandOver::receive(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return closed_ || filter_.has_value(); });
    return filter_;
}

// The cast relies on filterCache_ holding only CacheableFilter objects, which is what
// putFilterToCache stores.
Result<bch::GcsFilter> ChainHub::getFilterFromCache(const bch::BlockHash& blockHash, filterdb::FilterType filterType) {
    auto v = filterCache_->get(cache::FilterCacheKey{blockHash, filterType});
    if (!v) return std::unexpected(v.error());
    return static_cast<const cache::CacheableFilter&>(**v).filter();
}

// On success the bool tells whether other entries were evicted to make room, which
// handleCFiltersResponse uses to notice a cache smaller than one range.
Result<bool> ChainHub::putFilterToCache(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                        const bch::GcsFilter& filter) {
    return filterCache_->put(cache::FilterCacheKey{blockHash, filterType},
                             std::make_shared<const cache::CacheableFilter>(filter));
}

// Reads the range again only when the failure is explained by a roll-back. An error raised before
// the range was known, such as an unknown block hash, leaves top empty and is returned at once, so
// it cannot loop.
Result<cfiltersQuery> ChainHub::prepareCFiltersQuery(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                                     const std::vector<QueryOption>& options) {
    for (;;) {
        std::optional<RangeTop> top;
        auto q = readCFiltersRange(blockHash, filterType, options, top);
        if (q || !top || !rangeLeftTheStores(*top)) return q;
        // A roll-back under way cut the stores below the range while it was
        // read: it is read again from the stores as they now are.
        log::at(LogLevel::Debug, [&] {
            return cat("The headers up to height=", top->height, " were rolled back while the filter fetch for block ",
                       hashToHex(blockHash), " read them (", q.error().message(), "), reading them again");
        });
    }
}

// True when the best height is now below the top of the range, or another block stands at that
// height. If the top's hash had not been read yet, only the height can tell. A failed read here
// counts as false, which ends the retry and passes the first error on.
bool ChainHub::rangeLeftTheStores(const RangeTop& top) const {
    auto best = BestBlockStamp();
    if (!best) return false;
    if (best->height < top.height) return true;
    if (!top.hash) return false;
    auto now = GetBlockHash(top.height);
    return now && *now != *top.hash;
}

// Turns one block into a range of heights, clips it to heights from 1 to the best block, and
// copies the filter headers the answers will be checked against. It fills top as it goes, so that
// the caller can tell a read cut short by a roll-back from a plain failure.
Result<cfiltersQuery> ChainHub::readCFiltersRange(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                                  const std::vector<QueryOption>& options, std::optional<RangeTop>& top) {
    auto header = blockHeaders_->fetchHeader(blockHash);
    if (!header)
        return fail(cat("unable to get header for start block=", hashToHex(blockHash), ": ", header.error().message()));
    const int64_t height = header->second;
    auto best = BestBlockStamp();
    if (!best) return fail(cat("unable to get best block: ", best.error().message()));

    queryOptions qo = defaultQueryOptions();
    applyQueryOptions(qo, options);
    cfiltersQuery q;
    // Read before the headers are copied: a roll-back after it makes the
    // checks read the store.
    q.rollbacks = filterRollbacks_.load();
    q.filterType = filterType;
    q.options = options;
    // If the request limit were 1000, block 5000 would give 5000 to 5999 forward, 4001 to 5000 in
    // reverse, and 5000 alone otherwise. The clipping below then cuts the forward range to 5000 to
    // 5200 when the best block is 5200, and lifts a reverse range that starts below 1.
    switch (qo.optimisticBatch) {
        case forwardBatch:
            q.startHeight = height;
            q.stopHeight = height + bch::kMaxGetCFiltersReqRange - 1;
            q.options.push_back(Timeout(QueryBatchTimeout));
            break;
        case reverseBatch:
            q.startHeight = height - (bch::kMaxGetCFiltersReqRange - 1);
            q.stopHeight = height;
            q.options.push_back(Timeout(QueryBatchTimeout));
            break;
        default:
            q.startHeight = q.stopHeight = height;
    }
    q.stopHeight = std::min<int64_t>(q.stopHeight, best->height);
    // From here on a read that fails may be one a roll-back cut short.
    top = RangeTop{q.stopHeight, std::nullopt};
    auto stopHash = GetBlockHash(q.stopHeight);
    if (!stopHash) return fail(cat("unable to get hash for stopHeight=", q.stopHeight, ": ", stopHash.error().message()));
    q.stopHash = *stopHash;
    top->hash = q.stopHash;
    // The genesis filter is never asked for: it is stored from the start.
    q.startHeight = std::max<int64_t>(q.startHeight, 1);
    q.targetHash = blockHash;
    q.filterChan = std::make_shared<FilterHandOver>();
    // Nothing to ask for: the genesis filter (stored from the start, never
    // fetched) or a block above the best one, whose filter header is not
    // stored yet. The query comes back with no block expected.
    if (q.stopHeight < q.startHeight) return q;
    // Both reads below must yield n + 1 entries, entry 0 being the parent of the first block asked
    // for. With heights 101 to 103, n is 3 and the entries stand for 100 to 103, so entry i is at
    // startHeight - 1 + i. The parent is needed because the first filter is checked against the
    // filter header before it.
    const auto n = static_cast<uint32_t>(q.stopHeight - q.startHeight + 1);

    auto blockHeaders = blockHeaders_->fetchHeaderAncestors(n, q.stopHash);
    if (!blockHeaders)
        return fail(cat("unable to get ", n, " block header ancestors for stopHash=", hashToHex(q.stopHash), ": ",
                        blockHeaders.error().message()));
    if (blockHeaders->first.size() != n + 1)
        return fail(cat("expected ", n + 1, " block headers, got ", blockHeaders->first.size()));
    // Anchored at the same stopHash as the block headers, so that the same index means the same
    // block in both lists.
    auto filterHeaders = regFilterHeaders_->fetchHeaderAncestors(n, q.stopHash);
    if (!filterHeaders)
        return fail(cat("unable to get ", n, " filter header ancestors for stopHash=", hashToHex(q.stopHash), ": ",
                        filterHeaders.error().message()));
    if (filterHeaders->first.size() != n + 1)
        return fail(cat("expected ", n + 1, " filter headers, got ", filterHeaders->first.size()));
    q.filterHeaders = std::move(filterHeaders->first);
    // Starts at 1 because entry 0 is only the parent. From here on headerIndex is the set of
    // blocks still awaited: answers remove their entry, and an empty map means that the query is
    // done.
    for (size_t i = 1; i <= n; ++i) q.headerIndex.emplace(blockHeaders->first[i].hash(), i);
    return q;
}

// Without a peer there is nobody to hold to account, so a filter that does not fit its header is
// simply refused.
bool ChainHub::handleCFiltersResponse(cfiltersQuery& q, const bch::Message& resp, std::stop_source& quit) {
    return handleCFiltersResponse(q, nullptr, resp, quit);
}

// Returns true when the message moved the query on. A message of another kind or filter type, a
// block not awaited or already answered, and data that does not decode are ignored with false. An
// accepted filter goes to the asker if it is the target's, to the cache, to those waiting for
// filters and, if asked, to disk; the answer that empties headerIndex requests the stop.
bool ChainHub::handleCFiltersResponse(cfiltersQuery& q, const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp,
                                      std::stop_source& quit) {
    const auto* m = std::get_if<bch::MsgCFilter>(&resp);
    if (!m || m->filterType != static_cast<uint8_t>(q.filterType)) return false;
    auto at = q.headerIndex.find(m->blockHash);
    if (at == q.headerIndex.end()) return false;
    const size_t i = at->second;
    auto filter = bch::GcsFilter::fromNBytes(bch::kBasicFilterP, bch::kBasicFilterM, m->data);
    if (!filter) return false;
    // Only a filter that chains to the filter headers stored now is believed:
    // after a roll-back the copy taken at prepare time may be gone.
    const auto height = static_cast<uint32_t>(q.startHeight - 1 + static_cast<int64_t>(i));
    bch::BlockHash prev = q.filterHeaders[i - 1], stored = q.filterHeaders[i];
    // Equal counts mean that no roll-back has happened since the copy was taken, so the copy
    // serves without reading the store. Otherwise both headers are read anew by height, and a
    // height that is no longer there refuses the filter.
    if (filterRollbacks_.load() != q.rollbacks) {
        auto p = regFilterHeaders_->fetchHeaderByHeight(height - 1);
        auto h = regFilterHeaders_->fetchHeaderByHeight(height);
        if (!p || !h) return false;
        prev = *p;
        stored = *h;
    }
    if (bch::filterHeader(filter->hash(), prev) != stored) {
        // False leaves the block in headerIndex, still awaited from another peer. True means that
        // the verdict is put off: the block is struck off so that the query can finish, and
        // settleSuspectFilters takes it up afterwards.
        if (!sp || !wrongFilter(q, sp, height, m->blockHash, std::move(*filter))) return false;
        q.headerIndex.erase(at);
        if (q.headerIndex.empty()) quit.request_stop();
        return true;
    }

    // The asker gets its filter here and can go on while the rest of the range is still coming in.
    if (m->blockHash == q.targetHash) q.filterChan->send(*filter);
    const size_t n = static_cast<size_t>(q.stopHeight - q.startHeight + 1);
    // The cache has to be filled before filterArrived wakes the waiters. They look in the cache
    // once and go back to sleep, so in the opposite order they could miss this filter.
    auto evicted = putFilterToCache(m->blockHash, q.filterType, *filter);
    filterArrived(m->blockHash);
    if (!evicted)
        log::at(LogLevel::Warning, [&] { return cat("Couldn't write filter to cache: ", evicted.error().message()); });
    else if (*evicted && filterCache_->len() < n)
        log::at(LogLevel::Debug, [&] {
            return cat("Items evicted from the cache with less than ", n,
                       " elements. Consider increasing the cache size...");
        });
    queryOptions qo = defaultQueryOptions();
    applyQueryOptions(qo, q.options);
    if (qo.persistToDisk) {
        if (auto s = filterDB_->putFilter(m->blockHash, *filter, q.filterType); !s)
            log::at(LogLevel::Warning, [&] { return cat("Couldn't write filter to filterDB: ", s.error().message()); });
        log::at(LogLevel::Trace, [&] {
            return cat("Wrote filter for block ", hashToHex(m->blockHash), ", type ", static_cast<int>(q.filterType));
        });
    }
    q.headerIndex.erase(at);
    if (q.headerIndex.empty()) quit.request_stop();
    return true;
}

// Decides what a filter that does not fit its stored header says about the peer. A peer that
// agreed to the stored headers at this height contradicts itself and is banned, and false keeps
// the block awaited. For a peer with no such record the filter is set aside as a suspect and true
// is returned.
bool ChainHub::wrongFilter(cfiltersQuery& q, const std::shared_ptr<ServerPeer>& sp, uint32_t height,
                           const bch::BlockHash& blockHash, bch::GcsFilter filter) {
    if (agreedToFilterHeader(sp->addr(), height)) {
        // It served the header this filter contradicts: no block is needed
        // to call that a lie. Its going ends its turn at once.
        log::at(LogLevel::Warning, [&] {
            return cat("Peer ", sp->addr(), " served a filter for block ", height, " (", hashToHex(blockHash),
                       ") that contradicts the filter header it served, banning it");
        });
        {
            // provenWrong makes the block due for building at once, whatever firstUnanswered says:
            // filterBuildAt and trimFetch both treat it as a time long past. Adding the peer to
            // passed keeps this connection from being asked for the block again.
            std::lock_guard lock(withholdMu_);
            auto [it, added] = withheld_.try_emplace(blockHash);
            if (added) it->second.firstUnanswered = timers_->now();
            it->second.passed.insert(sp->id());
            it->second.provenWrong = true;
        }
        if (auto s = BanPeer(sp->addr(), banman::Reason::InvalidFilterHeader); !s)
            log::at(LogLevel::Error, [&] { return cat("Unable to ban peer ", sp->addr(), ": ", s.error().message()); });
        sp->disconnect();
        return false;
    }
    // The stored header may be the one that is wrong: the block decides,
    // once the query is over; the rest of the range goes on meanwhile.
    for (const auto& other : q.suspects)
        if (other.blockHash == blockHash && other.sp == sp) return true;
    // Holding the shared pointer keeps the peer object usable for the later verdict even if the
    // peer has gone by then.
    q.suspects.push_back({sp, height, blockHash, std::move(filter)});
    return true;
}

// Rebuilds each suspect's filter from the block and answers two separate questions: whether the
// peer's filter differs from it, which earns a ban, and whether the stored header differs from it,
// which starts a dispute. Both can be true. If the peer's bytes match the block but the header
// does not, the peer stays and only the header is disputed. If the header is right, the rebuilt
// filter is delivered in place of the peer's.
void ChainHub::settleSuspectFilters(cfiltersQuery& q) {
    std::map<bch::BlockHash, std::optional<bch::GcsFilter>> built;  // by block; none when it cannot be had
    for (auto& suspect : q.suspects) {
        if (quit_.stop_requested()) return;
        // One block is fetched and built once, however many suspects name it. A failure leaves the
        // empty entry behind, so later suspects for the same block are skipped without another
        // download.
        auto [it, added] = built.try_emplace(suspect.blockHash);
        if (added) {
            auto block = GetBlock(suspect.blockHash, fetchOptions({}));
            if (!block) {
                log::at(LogLevel::Warning, [&] {
                    return cat("Unable to check the filter of block ", suspect.height, " from peer ", suspect.sp->addr(),
                               ": ", block.error().message());
                });
                continue;
            }
            auto f = bch::buildBasicFilter((*block)->block());
            if (!f) continue;
            it->second = std::move(*f);
        }
        if (!it->second) continue;
        const bch::GcsFilter& right = *it->second;
        auto prev = regFilterHeaders_->fetchHeaderByHeight(suspect.height - 1);
        auto stored = regFilterHeaders_->fetchHeaderByHeight(suspect.height);
        if (!prev || !stored) continue;  // rolled back meanwhile: nothing left to check it against
        // Chained on the stored header one height below, so this judges the header at this height
        // alone and takes the one below as given.
        const bch::BlockHash header = bch::filterHeader(right.hash(), *prev);
        const bool chains = header == *stored;
        const bool same = right.nBytes() == suspect.filter.nBytes();
        if (!same) {
            log::at(LogLevel::Warning, [&] {
                return cat("Peer ", suspect.sp->addr(), " served a filter for block ", suspect.height, " (",
                           hashToHex(suspect.blockHash), ") that the block contradicts, banning it");
            });
            if (auto s = BanPeer(suspect.sp->addr(), banman::Reason::InvalidFilterHeader); !s)
                log::at(LogLevel::Error,
                        [&] { return cat("Unable to ban peer ", suspect.sp->addr(), ": ", s.error().message()); });
            suspect.sp->disconnect();
        }
        if (!chains) {
            log::at(LogLevel::Warning, [&] {
                return cat("The filter built from block ", suspect.height, " (", hashToHex(suspect.blockHash),
                           ") contradicts its stored filter header, disputing it");
            });
            // Nothing is cached or handed over in this case, because the rebuilt filter does not
            // chain to the header now stored. An asker waiting for it gets an empty result when
            // the hand-over closes.
            blockManager_->disputeFilterHeader(suspect.height, header);
            continue;
        }
        if (suspect.blockHash == q.targetHash) q.filterChan->send(right);
        if (auto evicted = putFilterToCache(suspect.blockHash, q.filterType, right); !evicted)
            log::at(LogLevel::Warning, [&] { return cat("Couldn't write filter to cache: ", evicted.error().message()); });
        filterArrived(suspect.blockHash);
    }
}

// A configured time-out of zero adds nothing and leaves the given options as they are.
std::vector<QueryOption> ChainHub::fetchOptions(std::vector<QueryOption> options) {
    if (settings_.queryTimeout.count() > 0) {
        options.push_back(Timeout(settings_.queryTimeout));
        options.push_back(PeerConnectTimeout(settings_.queryTimeout));
    }
    return options;
}

// Gives 1 to a peer whose unanswered turns have reached kWithholdTurns and 0 to others. Turns are
// kept by address, unlike the passed and behind sets, which hold peer ids.
int ChainHub::filterWithholdRank(const ServerPeer& sp) {
    std::lock_guard lock(withholdMu_);
    auto it = withheldTurns_.find(sp.addr());
    return it != withheldTurns_.end() && it->second >= kWithholdTurns ? 1 : 0;
}

// Notes against each block still awaited that this peer let its turn pass, then counts the turn
// against the peer if it had announced at least one of those blocks. With askedHeight 500 and
// blocks 499 to 502 missing, 499 and 500 count as kept back, while 501 and 502 only mark the peer
// as behind. Enough counted turns end in a disconnect.
void ChainHub::filterTurnUnanswered(const std::shared_ptr<ServerPeer>& sp, std::chrono::system_clock::time_point askedAt,
                                    int32_t askedHeight, const cfiltersQuery& q, const RunningFetch& running) {
    // Whether it kept back a block it had announced when it was last asked:
    // a peer that is behind withholds nothing by lacking the blocks above
    // its height. One that has announced such a block since, without being
    // asked again, stays behind for it: it is not passed over, and its next
    // announcement asks it anew at once.
    bool withheld = false;
    {
        std::lock_guard lock(withholdMu_);
        // Its blocks may have left the chain: they are asked for afresh.
        if (running.rolledBack) return;
        // Each missing block has its own clock.
        for (const auto& [hash, pos] : q.headerIndex) {
            const auto height = static_cast<uint32_t>(q.startHeight - 1 + static_cast<int64_t>(pos));
            // Only the first miss sets the clock. Misses by further peers leave it alone, so
            // asking around does not push back the time at which the block is built.
            auto [it, added] = withheld_.try_emplace(hash);
            if (added) it->second.firstUnanswered = askedAt;
            it->second.height = height;
            it->second.passed.insert(sp->id());
            if (int64_t{height} > int64_t{askedHeight}) {
                it->second.behind.insert(sp->id());
            } else {
                // A peer once marked behind for this block has now been asked with the height
                // announced, so its pass becomes a full one that a later announcement does not
                // undo.
                it->second.behind.erase(sp->id());
                withheld = true;
            }
        }
    }
    // A turn in which all missing blocks lay above the peer's announced height costs it nothing.
    if (!withheld) return;
    const auto peers = Peers();
    bool otherFilterPeer = false;
    for (const auto& other : peers)
        if (other != sp && other->connected() && (other->peer().services() & bch::kSFNodeCF)) otherFilterPeer = true;
    int turns = 0;
    {
        std::lock_guard lock(withholdMu_);
        // Only peers still here are remembered.
        std::erase_if(withheldTurns_, [&](const auto& entry) {
            return std::none_of(peers.begin(), peers.end(), [&](const auto& p) { return p->addr() == entry.first; });
        });
        turns = ++withheldTurns_[sp->addr()];
    }
    if (turns < kWithholdTurns) return;
    // Keeping a filter back proves no lie, so there is no ban; the peer only
    // makes room for another, and only while another can serve filters.
    if (!otherFilterPeer) return;
    log::at(LogLevel::Info, [&] {
        return cat("Peer ", sp->addr(), " did not serve filters in ", turns, " of its turns, disconnecting it");
    });
    sp->disconnect();
}

// Clears the count, so kWithholdTurns is measured from the last time this peer completed a query
// rather than over its whole stay.
void ChainHub::filterServed(const std::shared_ptr<ServerPeer>& sp) {
    std::lock_guard lock(withholdMu_);
    withheldTurns_.erase(sp->addr());
}

// The caller must hold withholdMu_. A peer that was behind for the block counts as passed only
// while its announced height is below it: behind for 501, it is skipped at 500 and may be asked
// again at 501. A peer that passed without being behind stays skipped for as long as the record
// lives.
bool ChainHub::turnPassedLocked(const WithheldFilter& w, const ServerPeer& sp) {
    if (!w.passed.contains(sp.id())) return false;
    // An inv names only its last block, so the height it announced is what
    // tells whether it has this one now.
    return !w.behind.contains(sp.id()) || int64_t{sp.peer().lastBlock()} < int64_t{w.height};
}

// A block without a record has been passed by nobody, so it may be asked of each peer.
bool ChainHub::filterTurnPassed(const bch::BlockHash& blockHash, const ServerPeer& sp) {
    std::lock_guard lock(withholdMu_);
    auto it = withheld_.find(blockHash);
    return it != withheld_.end() && turnPassedLocked(it->second, sp);
}

// The map is keyed by hash, so its order says nothing about height; the position does, and the
// smallest one wins. With nothing missing the target stands in, so that callers have a hash to
// look up.
bch::BlockHash ChainHub::lowestMissing(const cfiltersQuery& q) {
    std::optional<std::pair<size_t, bch::BlockHash>> lowest;
    for (const auto& [hash, pos] : q.headerIndex)
        if (!lowest || pos < lowest->first) lowest = std::pair{pos, hash};
    return lowest ? lowest->second : q.targetHash;
}

// Looks through the range without its target for the lowest block that may still be asked for,
// drops what lies below it and moves the start of the request there. With startHeight 101 and
// position 4, askFrom becomes 104. When it returns false, q is unchanged.
bool ChainHub::askLaterBlocks(cfiltersQuery& q) {
    std::vector<std::pair<size_t, bch::BlockHash>> later;
    for (const auto& [hash, pos] : q.headerIndex)
        if (hash != q.targetHash) later.emplace_back(pos, hash);
    // Sorted by position, so the first askable block found is also the lowest.
    std::sort(later.begin(), later.end());
    std::vector<std::shared_ptr<ServerPeer>> peers;
    for (auto& sp : Peers())
        if (sp->connected()) peers.push_back(std::move(sp));
    std::optional<size_t> from;
    {
        std::lock_guard lock(withholdMu_);
        for (const auto& [pos, hash] : later) {
            auto it = withheld_.find(hash);
            // A block nobody has kept back counts as askable whatever peers are connected. One
            // with a record needs a connected peer whose turn for it has not passed.
            const bool askable = it == withheld_.end() || std::any_of(peers.begin(), peers.end(), [&](const auto& sp) {
                                     return !turnPassedLocked(it->second, *sp);
                                 });
            if (askable) {
                from = pos;
                break;
            }
        }
    }
    if (!from) return false;
    std::erase_if(q.headerIndex, [&](const auto& entry) { return entry.second < *from; });
    q.askFrom = q.startHeight - 1 + static_cast<int64_t>(*from);
    return true;
}

// Strikes off blocks that are due to be built or already cached, so that the fetch can end without
// them; the target always stays. It has to run before GetCFilter works out the deadline, which is
// taken from the oldest clock among the blocks left: one that is already due would put the
// deadline in the past and end the fetch at its start.
void ChainHub::trimFetch(cfiltersQuery& q) {
    std::map<bch::BlockHash, std::chrono::system_clock::time_point> due;
    {
        std::lock_guard lock(withholdMu_);
        // Nothing was ever kept back: every block is asked for.
        if (withheld_.empty()) return;
        for (const auto& [hash, w] : withheld_)
            due.emplace(hash, w.provenWrong ? std::chrono::system_clock::time_point{}
                                            : w.firstUnanswered + kFilterBuildAfter);
    }
    const auto now = timers_->now();
    for (auto it = q.headerIndex.begin(); it != q.headerIndex.end();) {
        auto d = due.find(it->first);
        const bool settled = it->first != q.targetHash &&
                             ((d != due.end() && d->second <= now) || getFilterFromCache(it->first, q.filterType));
        it = settled ? q.headerIndex.erase(it) : std::next(it);
    }
}

// Starts the clock of blocks for which the deadline came before a peer's turn had been recorded.
// Existing clocks are kept, and no peer is added to passed, so this blames nobody. After a
// roll-back it does nothing, since the blocks may have left the chain.
void ChainHub::filterFetchTimedOut(const cfiltersQuery& q, const RunningFetch& running, bool quiet) {
    std::lock_guard lock(withholdMu_);
    if (running.rolledBack) return;
    for (const auto& [hash, pos] : q.headerIndex) {
        // The target waited the fetch's whole time; the rest only when no
        // filter came for a time-out, as a peer's silent turn would have
        // shown (a slow peer still sending is given another fetch).
        if (hash != q.targetHash && !quiet) continue;
        auto [it, added] = withheld_.try_emplace(hash);
        if (!added) continue;
        it->second.firstUnanswered = running.startedAt;
        it->second.height = static_cast<uint32_t>(q.startHeight - 1 + static_cast<int64_t>(pos));
    }
}

// Reopens blocks for a peer that was behind when asked, once its announced height reaches them. A
// peer behind for 501 and 502 that announces 501 is asked again for 501 alone.
void ChainHub::filterPeerAnnounced(const ServerPeer& sp) {
    const int64_t announced = sp.peer().lastBlock();
    size_t caughtUp = 0;
    {
        std::lock_guard lock(withholdMu_);
        for (auto& [hash, w] : withheld_) {
            if (!w.behind.contains(sp.id()) || announced < int64_t{w.height}) continue;
            // Its turn no longer counts as passed; the 50 s of the block run on.
            w.behind.erase(sp.id());
            w.passed.erase(sp.id());
            // Unlike the event sent at the end, this mark stays until it is used, so an asker that
            // is not waiting at this moment still finds it.
            w.caughtUp = true;
            ++caughtUp;
            // A fetch that still asks for the block ends, so that the peer
            // is asked at once rather than after the turns under way.
            for (const auto& f : fetches_)
                if (f->startHeight <= w.height && w.height <= f->stopHeight) f->stop.request_stop();
        }
    }
    if (caughtUp == 0) return;
    log::at(LogLevel::Debug, [&] {
        return cat("Peer ", sp.addr(), " announced height ", announced, ", asking it again for ", caughtUp,
                   " filters it did not have");
    });
    // Sent after the records are updated and the lock is let go, so an asker that wakes sees the
    // peer as askable.
    filterEvents_.peerCaughtUp();
}

// To be called only once the filter is in the cache. Dropping the record forgets the block's clock
// and the peers that passed; the two signals then wake askers at the gate and those in
// pauseForFilter.
void ChainHub::filterArrived(const bch::BlockHash& blockHash) {
    {
        std::lock_guard lock(withholdMu_);
        withheld_.erase(blockHash);
    }
    fetchGate_.filterStored();
    filterEvents_.filterStored();
}

// Empty means that no request for the block has gone unanswered, so there is nothing to build yet.
// The epoch, given for a block with a filter proven wrong, lies before the present and so means at
// once.
std::optional<std::chrono::system_clock::time_point> ChainHub::filterBuildAt(const bch::BlockHash& blockHash) {
    std::lock_guard lock(withholdMu_);
    auto it = withheld_.find(blockHash);
    if (it == withheld_.end()) return std::nullopt;
    if (it->second.provenWrong) return std::chrono::system_clock::time_point{};
    return it->second.firstUnanswered + kFilterBuildAfter;
}

// Sleeps until end, a stop, the filter's arrival, or an event that makes asking again worthwhile:
// a new filter peer, a roll-back, or a peer that caught up. The counts are read before the cache
// is checked, so a filter that lands between the two ends the first wait at once.
void ChainHub::pauseForFilter(const bch::BlockHash& blockHash, std::chrono::system_clock::time_point end, std::stop_token stop) {
    auto seen = filterEvents_.seen();
    if (getFilterFromCache(blockHash, filterdb::FilterType::Regular)) return;
    // A peer caught up with the block since it was last asked for, maybe
    // while that fetch ran: no pause before it is asked.
    {
        std::lock_guard lock(withholdMu_);
        auto it = withheld_.find(blockHash);
        // The exchange uses up the mark, so one catch-up skips one pause and does not make the
        // asker spin.
        if (it != withheld_.end() && std::exchange(it->second.caughtUp, false)) return;
    }
    // The timer's callback holds its own share of the stop source, so it stays valid even if it
    // fires while this function is returning.
    auto passed = std::make_shared<std::stop_source>();
    const TimerId id = timers_->at(end, [passed] { passed->request_stop(); });
    // An id of 0 means that no timer was set. Nothing would then end the wait at end, so there is
    // no wait at all.
    if (id == 0) return;
    EitherStop until(std::move(stop), passed->get_token());
    while (!until.token().stop_requested()) {
        const auto now = filterEvents_.wait(seen, until.token());
        if (until.token().stop_requested() || now.peers != seen.peers || now.rollbacks != seen.rollbacks ||
            now.caughtUp != seen.caughtUp)
            break;
        // Only the stored count moved, and the filter may be another block's. The new counts
        // become the base, so that the next wait does not return for the same event.
        seen = now;
        if (getFilterFromCache(blockHash, filterdb::FilterType::Regular)) break;
    }
    timers_->cancel(id);
}

// Raises the counter before anything else, so checks that begin later see their copied headers as
// outdated. It then forgets the removed blocks and ends the fetches that reach above height: after
// a roll-back to 500, a fetch of 401 to 500 goes on and one of 401 to 501 stops.
void ChainHub::filterHeadersRolledBack(uint32_t height, const std::vector<bch::BlockHash>& removed) {
    filterRollbacks_.fetch_add(1);
    {
        std::lock_guard lock(withholdMu_);
        for (const auto& hash : removed) withheld_.erase(hash);
        for (const auto& f : fetches_) {
            if (f->stopHeight <= height) continue;
            log::at(LogLevel::Debug, [&] {
                return cat("Filter headers above height=", height, " rolled back, ending the filter fetch for block ",
                           hashToHex(f->target));
            });
            // Set under withholdMu_ together with the erasing above. filterTurnUnanswered and
            // filterFetchTimedOut test it under the same lock, so a stopped fetch cannot bring
            // back the records just removed.
            f->rolledBack = true;
            f->stop.request_stop();
        }
    }
    filterEvents_.rolledBack();
}

// Remembers one stretch of heights per address for which the peer agreed to the filter headers,
// with the header at its end. Holding 1 to 2000, a new 2001 to 4000 gives 1 to 4000, whereas 2500
// to 4000 leaves a gap and replaces the old stretch. Height 0 and reversed ranges are ignored.
void ChainHub::noteFilterHeadersAgreed(const std::string& addr, uint32_t from, uint32_t to,
                                       const bch::BlockHash& headerAtTo) {
    if (from == 0 || to < from) return;
    std::lock_guard lock(agreedMu_);
    auto [it, added] = agreed_.try_emplace(addr, Agreement{from, to, headerAtTo});
    if (added) return;
    Agreement& a = it->second;
    // A stretch that continues one it still holds extends it.
    if (from >= a.from && from <= a.to + 1) {
        // The old stretch is joined only if its end header is still the stored one. Otherwise it
        // speaks of headers that were replaced, and only the new stretch is kept.
        auto stillThere = regFilterHeaders_->fetchHeaderByHeight(a.to);
        if (stillThere && *stillThere == a.headerAtTo) from = a.from;
    }
    a = Agreement{from, to, headerAtTo};
}

// True when height lies in the peer's stretch and the header at its end is still stored. A missing
// record, a failed read or a replaced header gives false, which sends wrongFilter to the block
// check instead of a ban.
bool ChainHub::agreedToFilterHeader(const std::string& addr, uint32_t height) const {
    Agreement a;
    {
        std::lock_guard lock(agreedMu_);
        auto it = agreed_.find(addr);
        if (it == agreed_.end()) return false;
        a = it->second;
    }
    if (height < a.from || height > a.to) return false;
    // The headers it agreed to are still the stored ones: the one at the end
    // commits to every one below it.
    auto stored = regFilterHeaders_->fetchHeaderByHeight(a.to);
    return stored && *stored == a.headerAtTo;
}

bool ChainHub::FilterPeersConnected() const {
    for (const auto& sp : Peers())
        if (sp->connected() && (sp->peer().services() & bch::kSFNodeCF)) return true;
    return false;
}

// Looks in the cache, then on disk, then asks peers once the gate is free. An empty result is not
// an error: the wait was stopped, there was nothing to ask for, the block is due to be built, no
// peer was left to ask, or the fetch ended without the filter. The asker may then pause, ask again
// or build the filter itself.
Result<std::optional<bch::GcsFilter>> ChainHub::GetCFilter(const bch::BlockHash& blockHash,
                                                           filterdb::FilterType filterType,
                                                           const std::vector<QueryOption>& options) {
    if (filterType != filterdb::FilterType::Regular)
        return fail(cat("unknown filter type: ", static_cast<int>(filterType)));
    // Read before the cache: a filter stored after this wakes the wait below.
    uint64_t seen = fetchGate_.storedCount();
    auto cached = getFilterFromCache(blockHash, filterType);
    if (cached) return std::optional(std::move(*cached));
    if (!cache::isElementNotFound(cached.error())) return std::unexpected(cached.error());
    auto stored = filterDB_->fetchFilter(blockHash, filterType);
    if (stored && *stored) return std::move(*stored);
    if (!stored && !filterdb::isFilterNotFound(stored.error())) return std::unexpected(stored.error());

    queryOptions asked = defaultQueryOptions();
    applyQueryOptions(asked, options);
    // The asker's cancel ends the wait for the gate, the wait for the
    // filter and the peer query itself.
    EitherStop stop(quit_.get_token(), asked.cancel.value_or(std::stop_token{}));
    for (;;) {
        // The cache is looked at after each wake-up, because the fetch that held the gate may have
        // covered this block too. After FilterStored with the filter still missing the loop waits
        // again; only Acquired leads on to a fetch.
        const auto woken = fetchGate_.acquire(stop.token(), seen);
        if (woken == FetchGate::Woken::Stopped) return std::optional<bch::GcsFilter>{};
        cached = getFilterFromCache(blockHash, filterType);
        if (cached || !cache::isElementNotFound(cached.error())) {
            if (woken == FetchGate::Woken::Acquired) fetchGate_.release();
            if (!cached) return std::unexpected(cached.error());
            return std::optional(std::move(*cached));
        }
        if (woken == FetchGate::Woken::Acquired) break;
    }
    // The gate is held from here on. Each early return has to release it, and once the worker has
    // started the release is the worker's, or later askers would wait until they are stopped.
    auto prepared = prepareCFiltersQuery(blockHash, filterType, options);
    if (!prepared) {
        fetchGate_.release();
        return std::unexpected(prepared.error());
    }
    if (prepared->headerIndex.empty()) {
        fetchGate_.release();
        return std::optional<bch::GcsFilter>{};
    }
    // Its time to be built has come: the asker builds it.
    if (auto at = filterBuildAt(blockHash); at && *at <= timers_->now()) {
        fetchGate_.release();
        return std::optional<bch::GcsFilter>{};
    }
    // Shared because the worker and its callbacks go on using the query after the asker has its
    // filter and has returned.
    auto q = std::make_shared<cfiltersQuery>(std::move(*prepared));
    trimFetch(*q);
    // Peers that let a turn pass for this block (and have not reconnected
    // since) are not asked for it again. With none left, the later blocks
    // of its range that a peer was not asked for yet are asked for while it
    // waits, and the asker does not wait for them; with none of those
    // either, there is no request.
    bool forTarget = false;
    for (const auto& sp : Peers())
        if (sp->connected() && !filterTurnPassed(blockHash, *sp)) forTarget = true;
    if (!forTarget && !askLaterBlocks(*q)) {
        fetchGate_.release();
        return std::optional<bch::GcsFilter>{};
    }
    if (forTarget) {
        // This fetch asks the peers that caught up.
        std::lock_guard lock(withholdMu_);
        if (auto it = withheld_.find(blockHash); it != withheld_.end()) it->second.caughtUp = false;
    }
    q->options = fetchOptions(std::move(q->options));
    const bch::BlockHash target = q->targetHash;
    auto running = std::make_shared<RunningFetch>();
    running->startHeight = static_cast<uint32_t>(q->startHeight);
    running->stopHeight = static_cast<uint32_t>(q->stopHeight);
    running->target = target;
    running->startedAt = timers_->now();
    {
        std::lock_guard lock(withholdMu_);
        // Listed before the roll-back counter is compared below. A roll-back that comes later
        // finds the fetch in fetches_, and one that came earlier shows in the counter, so neither
        // slips between.
        fetches_.push_back(running);
        // The asker builds a filter once its time has come; a fetch still
        // asking then only holds it up, so it ends when the first of the
        // blocks it lacks, or of its target, is due: 50 s after the first
        // request for it that went unanswered, or from now.
        auto from = running->startedAt;
        // If the target first went unanswered 20 s ago, the deadline is 30 s from now instead of
        // 50 s. Blocks that are not part of this fetch have no say.
        for (const auto& [hash, w] : withheld_)
            if (w.firstUnanswered < from && (hash == target || q->headerIndex.contains(hash))) from = w.firstUnanswered;
        running->deadlineAt = from + kFilterBuildAfter;
        running->deadline = timers_->at(running->deadlineAt, [running] {
            running->deadlinePassed.store(true);
            running->stop.request_stop();
        });
        // Without a timer nothing would end the fetch when its blocks fall due, so it is treated
        // as if the deadline had already passed.
        if (running->deadline == 0) {
            running->deadlinePassed.store(true);
            running->stop.request_stop();
        }
    }
    // A roll-back between the copy of the headers and here.
    if (filterRollbacks_.load() != q->rollbacks) running->stop.request_stop();
    log::at(LogLevel::Debug, [&] {
        return cat("Fetching filters for heights=[", q->requestStart(), ", ", q->stopHeight,
                   "], stophash=", hashToHex(q->stopHash));
    });
    // Taken out now because the worker changes the query while it runs; the asker shares only the
    // hand-over with it.
    auto filterChan = q->filterChan;
    const bool started = workerPool_.run([this, q, running, cancel = asked.cancel] {
        // The asker's cancel, a roll-back of the headers it checks against,
        // or its deadline end it.
        EitherStop ends(cancel.value_or(std::stop_token{}), running->stop.get_token());
        auto options = q->options;
        options.push_back(Cancel(ends.token()));
        options.push_back([this, q, running](queryOptions& qo) {
            qo.peerRank = [this](const ServerPeer& sp) { return filterWithholdRank(sp); };
            // Judged by the lowest block still awaited at the time of the call, so the set of
            // skipped peers changes as filters arrive.
            qo.skipPeer = [this, q](const ServerPeer& sp) { return filterTurnPassed(lowestMissing(*q), sp); };
            qo.turnUnanswered = [this, q, running](const std::shared_ptr<ServerPeer>& sp,
                                                   std::chrono::system_clock::time_point askedAt, int32_t askedHeight) {
                filterTurnUnanswered(sp, askedAt, askedHeight, *q, *running);
            };
        });
        // Starts at the beginning of the fetch, so that a run without a single accepted filter
        // counts as silent for its whole length.
        auto lastFilter = running->startedAt;
        queryPeers(
            q->queryMsg(),
            [this, q, &lastFilter](const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp,
                                   std::stop_source& quit) {
                if (!handleCFiltersResponse(*q, sp, resp, quit)) return false;
                lastFilter = timers_->now();
                // Only the answer that completes the range clears the peer's count; a partial one
                // does not.
                if (quit.stop_requested()) filterServed(sp);
                return true;
            },
            options);
        if (running->deadlinePassed.load() && !q->headerIndex.empty()) {
            queryOptions qo = defaultQueryOptions();
            applyQueryOptions(qo, options);
            // Quiet means that the time from the last filter to the deadline is at least one query
            // time-out. With a time-out of 10 s and a deadline at 50 s, a last filter at 45 s is
            // not quiet and only the target's clock is started, while one at 35 s starts the
            // clocks of all missing blocks.
            filterFetchTimedOut(*q, *running, running->deadlineAt - lastFilter >= qo.timeout);
        }
        // Runs before the hand-over is closed, as it may still deliver the target's filter. A
        // fetch ended by its deadline or a roll-back leaves its suspects unjudged.
        if (!q->suspects.empty() && !running->stop.stop_requested()) settleSuspectFilters(*q);
        if (!q->headerIndex.empty()) {
            const int64_t total = q->stopHeight - q->requestStart() + 1;
            log::at(LogLevel::Debug, [&] {
                return cat("Query failed with ", total - static_cast<int64_t>(q->headerIndex.size()), " out of ", total,
                           " filters received");
            });
        }
        {
            // The order matters: the fetch is taken off the list and its timer cancelled, then
            // close wakes an asker that got nothing, and the gate opens last, so the next fetch
            // starts with this one fully gone.
            std::lock_guard lock(withholdMu_);
            std::erase(fetches_, running);
            if (running->deadline) timers_->cancel(running->deadline);
        }
        q->filterChan->close();
        fetchGate_.release();
    });
    // The pool did not take the work, so the clean-up at the end of the lambda will not run and is
    // done here instead.
    if (!started) {
        std::lock_guard lock(withholdMu_);
        std::erase(fetches_, running);
        if (running->deadline) timers_->cancel(running->deadline);
        fetchGate_.release();
        return std::optional<bch::GcsFilter>{};
    }
    if (!forTarget) return std::optional<bch::GcsFilter>{};
    // Returns as soon as the target's filter is sent, or empty on close or stop. The worker may
    // still be fetching the rest and holding the gate.
    return filterChan->receive(stop.token());
}

// Makes the filter from the whole block when peers did not supply it. It is kept only if it chains
// to the stored filter headers; otherwise the stored header is disputed and the result is empty,
// not an error. On success it is cached first and announced after, like a filter from a peer.
Result<std::optional<bch::GcsFilter>> ChainHub::BuildCFilter(const bch::BlockHash& blockHash,
                                                             const std::vector<QueryOption>& options) {
    auto header = blockHeaders_->fetchHeader(blockHash);
    if (!header) return std::unexpected(header.error());
    const uint32_t height = header->second;
    // The check below needs the filter header one height down, and height - 1 would wrap around at
    // 0.
    if (height == 0) return fail("the genesis filter is never built");
    auto block = GetBlock(blockHash, options);
    if (!block) return std::unexpected(block.error());
    auto built = bch::buildBasicFilter((*block)->block());
    if (!built) return std::unexpected(built.error());
    auto prev = regFilterHeaders_->fetchHeaderByHeight(height - 1);
    if (!prev) return std::unexpected(prev.error());
    auto ours = regFilterHeaders_->fetchHeaderByHeight(height);
    if (!ours) return std::unexpected(ours.error());
    const bch::BlockHash right = bch::filterHeader(built->hash(), *prev);
    if (right != *ours) {
        log::at(LogLevel::Warning, [&] {
            return cat("The filter built from block ", height, " (", hashToHex(blockHash),
                       ") contradicts its stored filter header, disputing it");
        });
        blockManager_->disputeFilterHeader(height, right);
        return std::optional<bch::GcsFilter>{};
    }
    log::at(LogLevel::Info, [&] {
        return cat("No peer served the filter of block ", height, " (", hashToHex(blockHash),
                   "), built it from the block");
    });
    if (auto evicted = putFilterToCache(blockHash, filterdb::FilterType::Regular, *built); !evicted)
        log::at(LogLevel::Warning, [&] { return cat("Couldn't write filter to cache: ", evicted.error().message()); });
    filterArrived(blockHash);
    return std::optional(std::move(*built));
}

// Returns the block from the cache or asks peers for it, and caches what it gets. A failed cache
// write is only logged, since the caller already has the block. BuildCFilter and
// settleSuspectFilters both rely on the block having passed the sanity check before it is returned
// from a peer.
Result<std::shared_ptr<const cache::CacheableBlock>> ChainHub::GetBlock(const bch::BlockHash& blockHash,
                                                                        const std::vector<QueryOption>& options) {
    auto header = blockHeaders_->fetchHeader(blockHash);
    if (!header || header->first.hash() != blockHash)
        return fail(cat("Couldn't get header for block ", hashToHex(blockHash), " from database"));
    const int64_t height = header->second;

    const bch::InvVect inv{bch::InvType::Block, blockHash};
    auto cached = blockCache_->get(inv);
    if (cached) return std::static_pointer_cast<const cache::CacheableBlock>(*cached);
    if (!cache::isElementNotFound(cached.error())) return std::unexpected(cached.error());

    const bch::BigNum powLimit = bch::powLimitOf(chainParams_);
    // True from the block after the configured height on; the block at that height itself is
    // checked with false.
    const bool magneticAnomaly = height > chainParams_.magneticAnomalyForkHeight;
    std::shared_ptr<const cache::CacheableBlock> found;
    queryPeers(
        bch::MsgGetData{{inv}},
        [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp, std::stop_source& quit) {
            const auto* m = std::get_if<bch::MsgBlock>(&resp);
            if (!m || found) return false;
            // The header alone decides whether this is the block asked for.
            if (m->raw.size() < bch::BlockHeader::kSize) return false;
            auto head = bch::BlockHeader::parse(std::span(m->raw.data(), bch::BlockHeader::kSize));
            if (!head || head->hash() != blockHash) return false;
            // A block with another hash was ignored above without blame. Here the header is the
            // right one, so a body that fails to parse or fails the sanity check costs the peer
            // its connection, and the query stays open for others.
            auto block = bch::Block::parse(m->raw);
            Status sane = block ? bch::checkBlockSanity(*block, powLimit, *timeSource_, magneticAnomaly)
                                : Status(std::unexpected(block.error()));
            if (!sane) {
                log::at(LogLevel::Warning, [&] {
                    return cat("Invalid block for ", hashToHex(blockHash), " received from ", sp->addr(),
                               " -- disconnecting peer");
                });
                log::at(LogLevel::Debug, [&] { return cat("Block ", hashToHex(blockHash), ": ", sane.error().message()); });
                sp->disconnect();
                return false;
            }
            // Setting found also makes the handler ignore further copies that arrive before the
            // query has ended.
            found = std::make_shared<const cache::CacheableBlock>(std::move(*block), static_cast<int32_t>(height));
            quit.request_stop();
            return true;
        },
        fetchOptions(options));
    if (!found) return fail(cat("couldn't retrieve block ", hashToHex(blockHash), " from network"));
    if (auto put = blockCache_->put(inv, found); !put)
        log::at(LogLevel::Warning, [&] { return cat("couldn't write block to cache: ", put.error().message()); });
    return found;
}

Result<std::optional<bch::GcsFilter>> ChainHub::GetCFilter(const bch::BlockHash& blockHash, FilterFetch fetch) {
    std::vector<QueryOption> options;
    if (fetch == FilterFetch::ForwardBatch) options.push_back(OptimisticBatch());
    return GetCFilter(blockHash, filterdb::FilterType::Regular, options);
}

Result<std::shared_ptr<const bch::Block>> ChainHub::GetBlock(const bch::BlockHash& blockHash) {
    auto cached = GetBlock(blockHash, {});
    if (!cached) return std::unexpected(cached.error());
    // Shares the cached block rather than copying it.
    const auto& held = *cached;
    // The pointer owns the whole cache entry while pointing at the block inside it, so the block
    // stays valid after the cache evicts the entry.
    return std::shared_ptr<const bch::Block>(held, &held->block());
}

}  // namespace tlk::chainmote::neutrino
