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

void FetchGate::release() {
    std::lock_guard lock(mu_);
    busy_ = false;
    cv_.notify_all();
}

void FetchGate::filterStored() {
    std::lock_guard lock(mu_);
    ++stored_;
    cv_.notify_all();
}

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

std::optional<bch::GcsFilter> FilterHandOver::receive(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return closed_ || filter_.has_value(); });
    return filter_;
}

Result<bch::GcsFilter> ChainHub::getFilterFromCache(const bch::BlockHash& blockHash, filterdb::FilterType filterType) {
    auto v = filterCache_->get(cache::FilterCacheKey{blockHash, filterType});
    if (!v) return std::unexpected(v.error());
    return static_cast<const cache::CacheableFilter&>(**v).filter();
}

Result<bool> ChainHub::putFilterToCache(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                        const bch::GcsFilter& filter) {
    return filterCache_->put(cache::FilterCacheKey{blockHash, filterType},
                             std::make_shared<const cache::CacheableFilter>(filter));
}

Result<cfiltersQuery> ChainHub::prepareCFiltersQuery(const bch::BlockHash& blockHash, filterdb::FilterType filterType,
                                                     const std::vector<QueryOption>& options) {
    auto header = blockHeaders_->fetchHeader(blockHash);
    if (!header)
        return fail(cat("unable to get header for start block=", hashToHex(blockHash), ": ", header.error().message()));
    const int64_t height = header->second;
    auto best = BestBlockStamp();
    if (!best) return fail(cat("unable to get best block: ", best.error().message()));

    queryOptions qo = defaultQueryOptions();
    applyQueryOptions(qo, options);
    cfiltersQuery q;
    q.filterType = filterType;
    q.options = options;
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
    auto stopHash = GetBlockHash(q.stopHeight);
    if (!stopHash) return fail(cat("unable to get hash for stopHeight=", q.stopHeight, ": ", stopHash.error().message()));
    q.stopHash = *stopHash;
    // The genesis filter is never asked for: it is stored from the start.
    q.startHeight = std::max<int64_t>(q.startHeight, 1);
    q.targetHash = blockHash;
    q.filterChan = std::make_shared<FilterHandOver>();
    // Nothing to ask for: the genesis filter (stored from the start, never
    // fetched) or a block above the best one, whose filter header is not
    // stored yet. The query comes back with no block expected.
    if (q.stopHeight < q.startHeight) return q;
    const auto n = static_cast<uint32_t>(q.stopHeight - q.startHeight + 1);

    auto blockHeaders = blockHeaders_->fetchHeaderAncestors(n, q.stopHash);
    if (!blockHeaders)
        return fail(cat("unable to get ", n, " block header ancestors for stopHash=", hashToHex(q.stopHash), ": ",
                        blockHeaders.error().message()));
    if (blockHeaders->first.size() != n + 1)
        return fail(cat("expected ", n + 1, " block headers, got ", blockHeaders->first.size()));
    auto filterHeaders = regFilterHeaders_->fetchHeaderAncestors(n, q.stopHash);
    if (!filterHeaders)
        return fail(cat("unable to get ", n, " filter header ancestors for stopHash=", hashToHex(q.stopHash), ": ",
                        filterHeaders.error().message()));
    if (filterHeaders->first.size() != n + 1)
        return fail(cat("expected ", n + 1, " filter headers, got ", filterHeaders->first.size()));
    q.filterHeaders = std::move(filterHeaders->first);
    for (size_t i = 1; i <= n; ++i) q.headerIndex.emplace(blockHeaders->first[i].hash(), i);
    return q;
}

bool ChainHub::handleCFiltersResponse(cfiltersQuery& q, const bch::Message& resp, std::stop_source& quit) {
    const auto* m = std::get_if<bch::MsgCFilter>(&resp);
    if (!m || m->filterType != static_cast<uint8_t>(q.filterType)) return false;
    auto at = q.headerIndex.find(m->blockHash);
    if (at == q.headerIndex.end()) return false;
    const size_t i = at->second;
    auto filter = bch::GcsFilter::fromNBytes(bch::kBasicFilterP, bch::kBasicFilterM, m->data);
    if (!filter) return false;
    // Only a filter that chains to the stored filter headers is believed.
    if (bch::filterHeader(filter->hash(), q.filterHeaders[i - 1]) != q.filterHeaders[i]) return false;

    if (m->blockHash == q.targetHash) q.filterChan->send(*filter);
    const size_t n = static_cast<size_t>(q.stopHeight - q.startHeight + 1);
    auto evicted = putFilterToCache(m->blockHash, q.filterType, *filter);
    fetchGate_.filterStored();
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

std::vector<QueryOption> ChainHub::fetchOptions(std::vector<QueryOption> options) {
    if (settings_.queryTimeout.count() > 0) {
        options.push_back(Timeout(settings_.queryTimeout));
        options.push_back(PeerConnectTimeout(settings_.queryTimeout));
    }
    return options;
}

int ChainHub::filterWithholdRank(const ServerPeer& sp) {
    std::lock_guard lock(withholdMu_);
    auto it = withheldTurns_.find(sp.addr());
    return it != withheldTurns_.end() && it->second >= kWithholdTurns ? 1 : 0;
}

void ChainHub::filterTurnUnanswered(const std::shared_ptr<ServerPeer>& sp) {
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

void ChainHub::filterServed(const std::shared_ptr<ServerPeer>& sp) {
    std::lock_guard lock(withholdMu_);
    withheldTurns_.erase(sp->addr());
}

bool ChainHub::FilterPeersConnected() const {
    for (const auto& sp : Peers())
        if (sp->connected() && (sp->peer().services() & bch::kSFNodeCF)) return true;
    return false;
}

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
    auto prepared = prepareCFiltersQuery(blockHash, filterType, options);
    if (!prepared) {
        fetchGate_.release();
        return std::unexpected(prepared.error());
    }
    if (prepared->headerIndex.empty()) {
        fetchGate_.release();
        return std::optional<bch::GcsFilter>{};
    }
    auto q = std::make_shared<cfiltersQuery>(std::move(*prepared));
    q->options = fetchOptions(std::move(q->options));
    q->options.push_back([this](queryOptions& qo) {
        qo.peerRank = [this](const ServerPeer& sp) { return filterWithholdRank(sp); };
        qo.turnUnanswered = [this](const std::shared_ptr<ServerPeer>& sp) { filterTurnUnanswered(sp); };
    });
    log::at(LogLevel::Debug, [&] {
        return cat("Fetching filters for heights=[", q->startHeight, ", ", q->stopHeight,
                   "], stophash=", hashToHex(q->stopHash));
    });
    auto filterChan = q->filterChan;
    const bool started = workerPool_.run([this, q] {
        queryPeers(
            q->queryMsg(),
            [this, q](const std::shared_ptr<ServerPeer>& sp, const bch::Message& resp, std::stop_source& quit) {
                if (!handleCFiltersResponse(*q, resp, quit)) return false;
                if (quit.stop_requested()) filterServed(sp);
                return true;
            },
            q->options);
        if (!q->headerIndex.empty()) {
            const int64_t total = q->stopHeight - q->startHeight + 1;
            log::at(LogLevel::Debug, [&] {
                return cat("Query failed with ", total - static_cast<int64_t>(q->headerIndex.size()), " out of ", total,
                           " filters received");
            });
        }
        q->filterChan->close();
        fetchGate_.release();
    });
    if (!started) {
        fetchGate_.release();
        return std::optional<bch::GcsFilter>{};
    }
    return filterChan->receive(stop.token());
}

Result<std::optional<bch::GcsFilter>> ChainHub::BuildCFilter(const bch::BlockHash& blockHash,
                                                             const std::vector<QueryOption>& options) {
    auto header = blockHeaders_->fetchHeader(blockHash);
    if (!header) return std::unexpected(header.error());
    const uint32_t height = header->second;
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
    fetchGate_.filterStored();
    return std::optional(std::move(*built));
}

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
    return std::shared_ptr<const bch::Block>(held, &held->block());
}

}  // namespace tlk::chainmote::neutrino
