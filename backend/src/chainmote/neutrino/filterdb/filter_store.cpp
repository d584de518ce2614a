/*
 * Stores and reads compact block filters in a key-value database, keyed by block hash. Creation
 * fills the buckets and the genesis filter in one transaction; after that, writes, deletions and
 * reads each run in a transaction of their own, except for the deletion variant that joins the
 * caller's. An empty value stands for a block stored without a filter, so a read has three
 * outcomes: a filter, nothing, or the not-found error.
 */
#include "chainmote/neutrino/filterdb/filter_store.h"

#include "platform/bch/block.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino::filterdb {

namespace {
constexpr const char* kTopBucket = "filter-store";
constexpr const char* kRegularBucket = "filter-store/regular";
}  // namespace

Result<std::unique_ptr<FilterStore>> FilterStore::create(std::shared_ptr<kvdb::Db> db, const bch::ChainParams& params) {
    auto s = db->update([&](kvdb::Txn& tx) -> Status {
        // On a later start this fails because the bucket exists, which ends the transaction before
        // the genesis filter is built again. The check after the transaction takes that one error
        // as success.
        if (auto c = tx.createBucket(kTopBucket); !c) return c;
        if (auto c = tx.createBucketIfNotExists(kRegularBucket); !c) return c;
        const bch::Block genesis = bch::genesisBlock(params);
        auto filter = bch::buildBasicFilter(genesis);
        if (!filter) return std::unexpected(filter.error());
        return tx.put(kRegularBucket, params.genesisHash, filter->nBytes());
    });
    if (!s && !kvdb::isBucketExists(s.error())) return std::unexpected(s.error());
    return std::unique_ptr<FilterStore>(new FilterStore(std::move(db)));
}

Status FilterStore::putFilter(const bch::BlockHash& block, const std::optional<bch::GcsFilter>& filter, FilterType type) {
    return db_->update([&](kvdb::Txn& tx) -> Status {
        if (type != FilterType::Regular) return fail(bch::cat("unknown filter type: ", static_cast<int>(type)));
        // Stays empty when no filter is given, and that empty value is the marker fetchFilter
        // looks for.
        std::vector<uint8_t> value;
        if (filter) value = filter->nBytes();
        return tx.put(kRegularBucket, block, value);
    });
}

Status FilterStore::deleteFilters(const std::vector<bch::BlockHash>& blocks, FilterType type) {
    return db_->update([&](kvdb::Txn& tx) { return deleteFilters(tx, blocks, type); });
}

Status FilterStore::deleteFilters(kvdb::Txn& tx, const std::vector<bch::BlockHash>& blocks, FilterType type) {
    if (type != FilterType::Regular) return fail(bch::cat("unknown filter type: ", static_cast<int>(type)));
    for (const auto& block : blocks)
        if (auto s = tx.del(kRegularBucket, block); !s) return s;
    return {};
}

Result<std::optional<bch::GcsFilter>> FilterStore::fetchFilter(const bch::BlockHash& block, FilterType type) {
    Result<std::optional<bch::GcsFilter>> out = fail(kErrFilterNotFound);
    auto s = db_->view([&](kvdb::Txn& tx) -> Status {
        if (type != FilterType::Regular) return fail("unknown filter type");
        auto v = tx.get(kRegularBucket, block);
        if (!v) return std::unexpected(v.error());
        if (!*v) return fail(kErrFilterNotFound);
        // Must be tested before decoding: the marker is a successful answer holding no filter,
        // unlike the missing key above.
        if ((*v)->empty()) {
            out = std::optional<bch::GcsFilter>{};
            return {};
        }
        auto f = bch::GcsFilter::fromNBytes(bch::kBasicFilterP, bch::kBasicFilterM, **v);
        if (!f) return std::unexpected(f.error());
        out = std::optional<bch::GcsFilter>(std::move(*f));
        return {};
    });
    if (!s) return std::unexpected(s.error());
    return out;
}

}  // namespace tlk::chainmote::neutrino::filterdb
