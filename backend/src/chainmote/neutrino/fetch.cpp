#include "chainmote/neutrino/fetch.h"

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/log.h"
#include "platform/bch/block_sanity.h"
#include "platform/bch/pow.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::cat;
using bch::hashToHex;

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

Result<std::optional<bch::GcsFilter>> ChainHub::GetCFilter(const bch::BlockHash& blockHash,
                                                           filterdb::FilterType filterType,
                                                           const std::vector<QueryOption>& options) {
    if (filterType != filterdb::FilterType::Regular)
        return fail(cat("unknown filter type: ", static_cast<int>(filterType)));
    auto cached = getFilterFromCache(blockHash, filterType);
    if (cached) return std::optional(std::move(*cached));
    if (!cache::isElementNotFound(cached.error())) return std::unexpected(cached.error());
    auto stored = filterDB_->fetchFilter(blockHash, filterType);
    if (stored && *stored) return std::move(*stored);
    if (!stored && !filterdb::isFilterNotFound(stored.error())) return std::unexpected(stored.error());

    mtxCFilter_.acquire();
    cached = getFilterFromCache(blockHash, filterType);
    if (cached || !cache::isElementNotFound(cached.error())) {
        mtxCFilter_.release();
        if (!cached) return std::unexpected(cached.error());
        return std::optional(std::move(*cached));
    }
    auto prepared = prepareCFiltersQuery(blockHash, filterType, options);
    if (!prepared) {
        mtxCFilter_.release();
        return std::unexpected(prepared.error());
    }
    if (prepared->headerIndex.empty()) {
        mtxCFilter_.release();
        return std::optional<bch::GcsFilter>{};
    }
    auto q = std::make_shared<cfiltersQuery>(std::move(*prepared));
    log::at(LogLevel::Debug, [&] {
        return cat("Fetching filters for heights=[", q->startHeight, ", ", q->stopHeight,
                   "], stophash=", hashToHex(q->stopHash));
    });
    auto filterChan = q->filterChan;
    const bool started = workerPool_.run([this, q] {
        queryPeers(
            q->queryMsg(),
            [this, q](const std::shared_ptr<ServerPeer>&, const bch::Message& resp, std::stop_source& quit) {
                return handleCFiltersResponse(*q, resp, quit);
            },
            q->options);
        if (!q->headerIndex.empty()) {
            const int64_t total = q->stopHeight - q->startHeight + 1;
            log::at(LogLevel::Error, [&] {
                return cat("Query failed with ", total - static_cast<int64_t>(q->headerIndex.size()), " out of ", total,
                           " filters received");
            });
        }
        q->filterChan->close();
        mtxCFilter_.release();
    });
    if (!started) {
        mtxCFilter_.release();
        return std::optional<bch::GcsFilter>{};
    }
    return filterChan->receive(quit_.get_token());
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
        options);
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
