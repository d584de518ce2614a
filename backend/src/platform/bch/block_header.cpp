/*
 * Converts the header between its fields and the fixed 80-byte layout, in which integers are
 * little-endian and hashes keep their stored byte order. The array form of serialize feeds hash,
 * so any change to an offset there changes block ids and must be matched in the span form of
 * parse.
 */
#include "platform/bch/block_header.h"

#include <cstring>

namespace tlk::bch {

void BlockHeader::serialize(WireWriter& w) const {
    w.i32(version);
    w.bytes(prevBlock);
    w.bytes(merkleRoot);
    w.u32(timestamp);
    w.u32(bits);
    w.u32(nonce);
}

std::array<uint8_t, BlockHeader::kSize> BlockHeader::serialize() const {
    std::array<uint8_t, kSize> out{};
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The cast keeps the bit pattern, so version -1 is written as ff ff ff ff.
    put32(0, static_cast<uint32_t>(version));
    std::memcpy(out.data() + 4, prevBlock.data(), 32);
    std::memcpy(out.data() + 36, merkleRoot.data(), 32);
    put32(68, timestamp);
    put32(72, bits);
    put32(76, nonce);
    return out;
}

Result<BlockHeader> BlockHeader::parse(WireReader& r) {
    auto raw = r.bytes(kSize);
    if (!raw) return std::unexpected(raw.error());
    return parse(*raw);
}

// Bytes past the first 80 are ignored; a caller that needs an exact length checks it itself.
Result<BlockHeader> BlockHeader::parse(std::span<const uint8_t> b) {
    if (b.size() < kSize) return fail("unexpected end of data");
    auto get32 = [&](size_t at) {
        // Each byte is widened to unsigned first, as a plain uint8_t would become a signed int and
        // 0x80 << 24 would reach its sign bit.
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    BlockHeader h;
    h.version = static_cast<int32_t>(get32(0));
    std::memcpy(h.prevBlock.data(), b.data() + 4, 32);
    std::memcpy(h.merkleRoot.data(), b.data() + 36, 32);
    h.timestamp = get32(68);
    h.bits = get32(72);
    h.nonce = get32(76);
    return h;
}

BlockHash BlockHeader::hash() const {
    auto raw = serialize();
    return crypto::sha256d(raw);
}

// prevBlock stays all zero, since a genesis block has no parent.
BlockHeader genesisHeader(const ChainParams& params) {
    BlockHeader h;
    h.version = params.genesis.version;
    h.merkleRoot = params.genesis.merkleRoot;
    h.timestamp = params.genesis.timestamp;
    h.bits = params.genesis.bits;
    h.nonce = params.genesis.nonce;
    return h;
}

}  // namespace tlk::bch
