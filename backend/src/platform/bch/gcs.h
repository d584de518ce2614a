// Golomb-coded sets and the BIP 158 basic block filter with its BIP 157
// filter hash and filter header. A filter is an immutable value once built or
// parsed; matching decodes it on the fly, so filters are safe to share
// between threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/bch/chain_params.h"

namespace tlk::bch {

// The basic filter's parameters.
inline constexpr uint8_t kBasicFilterP = 19;
inline constexpr uint64_t kBasicFilterM = 784931;

using SipKey = std::array<uint8_t, 16>;

// The key of a block's filter: the first 16 bytes of the block hash.
SipKey filterKey(const BlockHash& blockHash);

class GcsFilter {
public:
    // Items are deduplicated before hashing; an empty set gives N = 0.
    static Result<GcsFilter> build(uint8_t p, uint64_t m, const SipKey& key,
                                   const std::vector<std::vector<uint8_t>>& items);
    // Parses the form with the element count in front (compact size N, then
    // the Golomb-Rice bit stream).
    static Result<GcsFilter> fromNBytes(uint8_t p, uint64_t m, std::span<const uint8_t> bytes);

    uint32_t n() const { return n_; }
    uint8_t p() const { return p_; }
    uint64_t m() const { return m_; }
    std::vector<uint8_t> nBytes() const;
    // The bit stream alone.
    const std::vector<uint8_t>& bytes() const { return data_; }

    bool match(const SipKey& key, std::span<const uint8_t> item) const;
    bool matchAny(const SipKey& key, const std::vector<std::vector<uint8_t>>& items) const;

    // BIP 157: double SHA-256 of nBytes().
    BlockHash hash() const;

    bool operator==(const GcsFilter&) const = default;

private:
    uint8_t p_ = 0;
    uint64_t m_ = 0;
    uint32_t n_ = 0;
    std::vector<uint8_t> data_;
};

uint64_t sipHash24(const SipKey& key, std::span<const uint8_t> data);

// BIP 157: double SHA-256 of (filter hash || previous filter header).
BlockHash filterHeader(const BlockHash& filterHash, const BlockHash& prevHeader);

}  // namespace tlk::bch
