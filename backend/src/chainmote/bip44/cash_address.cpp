/*
 * Builds CashAddr texts for 20-byte hashes, and offers the regrouping into 5-bit values and their
 * mapping to characters as separate functions. GetBech32Address hands its 21-byte payload to
 * bch::cashaddr::encode as whole bytes.
 */
#include "chainmote/bip44/cash_address.h"

#include "platform/bch/cashaddr.h"

namespace tlk::chainmote::bip44 {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

}  // namespace

Result<std::vector<uint8_t>> convertTo5Bits(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t b : bytes) {
        // At most 4 bits are left from before, so 12 bits matter here; older ones shift out of the
        // top or are masked off by the & 31.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 31));
        }
    }
    // 21 bytes are 168 bits: 33 full values leave 3 bits, shifted left by 2 to make the 34th.
    if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (5 - bits)) & 31));
    return out;
}

Result<std::string> toChars(std::span<const uint8_t> values) {
    std::string s;
    s.reserve(values.size());
    for (uint8_t v : values) {
        if (v > 31) return fail("invalid data byte: " + std::to_string(v));
        s += kCharset[v];
    }
    return s;
}

Result<std::string> GetBech32Address(std::string_view prefix, const std::array<uint8_t, 20>& hash) {
    // Version byte 0: a pay-to-public-key-hash address of a 160-bit hash.
    std::vector<uint8_t> payload{0};
    payload.insert(payload.end(), hash.begin(), hash.end());
    return bch::cashaddr::encode(prefix, payload);
}

}  // namespace tlk::chainmote::bip44
