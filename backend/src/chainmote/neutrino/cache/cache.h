// Values the light client's memory caches hold, sized by their wire form:
// blocks and compact filters, and the filter cache's key. Values are
// immutable once made, so any thread may read them.
#pragma once

#include <compare>
#include <cstdint>

#include "base/result.h"
#include "chainmote/neutrino/filterdb/filter_store.h"
#include "platform/bch/block.h"
#include "platform/bch/gcs.h"

namespace tlk::chainmote::neutrino::cache {

inline constexpr const char* kErrElementNotFound = "unable to find element";
inline bool isElementNotFound(const Error& e) { return e.message() == kErrElementNotFound; }

class Value {
public:
    virtual ~Value() = default;
    virtual Result<uint64_t> size() const = 0;
};

// A block with its height in the chain.
class CacheableBlock final : public Value {
public:
    explicit CacheableBlock(bch::Block block, int32_t height = 0) : block_(std::move(block)), height_(height) {}
    Result<uint64_t> size() const override { return block_.serialize().size(); }
    const bch::Block& block() const { return block_; }
    int32_t height() const { return height_; }

private:
    bch::Block block_;
    int32_t height_;
};

class CacheableFilter final : public Value {
public:
    explicit CacheableFilter(bch::GcsFilter filter) : filter_(std::move(filter)) {}
    Result<uint64_t> size() const override { return filter_.nBytes().size(); }
    const bch::GcsFilter& filter() const { return filter_; }

private:
    bch::GcsFilter filter_;
};

struct FilterCacheKey {
    bch::BlockHash blockHash{};
    filterdb::FilterType filterType = filterdb::FilterType::Regular;
    auto operator<=>(const FilterCacheKey&) const = default;
};

}  // namespace tlk::chainmote::neutrino::cache
