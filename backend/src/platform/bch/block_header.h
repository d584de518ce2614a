// The 80-byte block header: its wire form and its hash. Plain value, safe to
// copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/bch/chain_params.h"
#include "platform/bch/wire_codec.h"

namespace tlk::bch {

struct BlockHeader {
    static constexpr size_t kSize = 80;

    int32_t version = 0;
    BlockHash prevBlock{};
    BlockHash merkleRoot{};
    uint32_t timestamp = 0;  // seconds since 1970
    uint32_t bits = 0;
    uint32_t nonce = 0;

    void serialize(WireWriter& w) const;
    std::array<uint8_t, kSize> serialize() const;
    static Result<BlockHeader> parse(WireReader& r);
    static Result<BlockHeader> parse(std::span<const uint8_t> bytes);
    BlockHash hash() const;

    bool operator==(const BlockHeader&) const = default;
};

BlockHeader genesisHeader(const ChainParams& params);

}  // namespace tlk::bch
