// Unsigned LEB128 varints, the length and code prefix of the peer stack's
// binary formats (multiaddr, multihash, protobuf). Decoding is bounded: at
// most ten bytes, and a value past 64 bits is refused rather than wrapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlk::netstack {

inline void appendUvarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// Reads one varint at in[pos] and advances pos past it; nullopt when the
// input ends inside it or it does not fit in 64 bits.
inline std::optional<uint64_t> readUvarint(std::span<const uint8_t> in, std::size_t& pos) {
    uint64_t v = 0;
    for (unsigned shift = 0, i = 0; i < 10; ++i, shift += 7) {
        if (pos >= in.size()) return std::nullopt;
        uint8_t b = in[pos++];
        if (i == 9 && b > 1) return std::nullopt;
        v |= static_cast<uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return v;
    }
    return std::nullopt;
}

}  // namespace tlk::netstack
