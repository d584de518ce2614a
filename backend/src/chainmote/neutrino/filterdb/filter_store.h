// Regular compact filters by block hash in the wallet database (bucket
// "filter-store/regular"; an empty value marks a block stored without a
// filter). Every operation is one database transaction, so any thread may
// call it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/bch/chain_params.h"
#include "platform/bch/gcs.h"
#include "platform/kvdb/lmdb_db.h"

namespace tlk::chainmote::neutrino::filterdb {

enum class FilterType : uint8_t { Regular = 0 };

inline constexpr const char* kErrFilterNotFound = "unable to find filter";
inline bool isFilterNotFound(const Error& e) { return e.message() == kErrFilterNotFound; }

class FilterDatabase {
public:
    virtual ~FilterDatabase() = default;
    // Nothing (and no error) for a block stored without a filter.
    virtual Result<std::optional<bch::GcsFilter>> fetchFilter(const bch::BlockHash& block, FilterType type) = 0;
    virtual Status putFilter(const bch::BlockHash& block, const std::optional<bch::GcsFilter>& filter,
                             FilterType type) = 0;
};

class FilterStore final : public FilterDatabase {
public:
    // Creates the buckets and stores the genesis filter on first use; an
    // existing store is left as it is.
    static Result<std::unique_ptr<FilterStore>> create(std::shared_ptr<kvdb::Db> db, const bch::ChainParams& params);

    Result<std::optional<bch::GcsFilter>> fetchFilter(const bch::BlockHash& block, FilterType type) override;
    Status putFilter(const bch::BlockHash& block, const std::optional<bch::GcsFilter>& filter, FilterType type) override;
    // Forgets the filters of blocks in one transaction; missing ones are no
    // error. Filters checked against filter headers that later proved wrong
    // must not be served again.
    Status deleteFilters(const std::vector<bch::BlockHash>& blocks, FilterType type);
    // The same inside a transaction of this store's database, with what
    // else must change together with it.
    static Status deleteFilters(kvdb::Txn& tx, const std::vector<bch::BlockHash>& blocks, FilterType type);

private:
    explicit FilterStore(std::shared_ptr<kvdb::Db> db) : db_(std::move(db)) {}
    std::shared_ptr<kvdb::Db> db_;
};

}  // namespace tlk::chainmote::neutrino::filterdb
