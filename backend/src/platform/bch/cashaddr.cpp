/*
 * Encodes and decodes address text by regrouping payload bytes into 5-bit values, one per
 * character, and guarding them with a checksum that also covers the prefix. Both directions share
 * expandPrefix, polymod and convertBits. Neither interprets the version byte or checks the hash
 * length, so callers do that on the payload.
 */
#include "platform/bch/cashaddr.h"

#include <cctype>

namespace tlk::bch::cashaddr {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kMaxLength = 256;

// The 40-bit state holds eight 5-bit groups. Each step shifts the top group out into c0, brings in
// d at the bottom and mixes in one constant per set bit of c0. Over a sequence ending in its
// correct checksum the result is 0.
uint64_t polymod(const std::vector<uint8_t>& v) {
    uint64_t c = 1;
    for (uint8_t d : v) {
        uint8_t c0 = static_cast<uint8_t>(c >> 35);
        c = ((c & 0x07ffffffffULL) << 5) ^ d;
        if (c0 & 0x01) c ^= 0x98f2bc8e61ULL;
        if (c0 & 0x02) c ^= 0x79b76d99e2ULL;
        if (c0 & 0x04) c ^= 0xf33e5fb3c4ULL;
        if (c0 & 0x08) c ^= 0xae2eabe2a8ULL;
        if (c0 & 0x10) c ^= 0x1e4f43e470ULL;
    }
    return c ^ 1;
}

// Only the low five bits count, so 'b' (0x62) and 'B' (0x42) both give 2. The zero separates
// prefix from payload.
std::vector<uint8_t> expandPrefix(std::string_view prefix) {
    std::vector<uint8_t> r;
    for (char ch : prefix) r.push_back(static_cast<uint8_t>(ch) & 0x1f);
    r.push_back(0);
    return r;
}

// Regroups bits, most significant first. 21 bytes are 168 bits: 33 full groups of 5, then 3 bits
// padded with two zeros, 34 in all. On failure out may already hold part of the result.
bool convertBits(std::span<const uint8_t> in, int fromBits, int toBits, bool pad, std::vector<uint8_t>& out) {
    uint32_t acc = 0;
    int bits = 0;
    const uint32_t maxv = (1u << toBits) - 1;
    for (uint8_t value : in) {
        if (value >> fromBits) return false;
        acc = (acc << fromBits) | value;
        bits += fromBits;
        while (bits >= toBits) {
            bits -= toBits;
            out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
        }
    }
    if (pad) {
        if (bits) out.push_back(static_cast<uint8_t>((acc << (toBits - bits)) & maxv));
    } else if (bits >= fromBits || ((acc << (toBits - bits)) & maxv)) {
        // Refusing a whole spare group or non-zero padding leaves each payload just one valid
        // text.
        return false;
    }
    return true;
}

}  // namespace

std::string encode(std::string_view prefix, std::span<const uint8_t> payload) {
    std::vector<uint8_t> data;
    convertBits(payload, 8, 5, true, data);
    std::vector<uint8_t> check = expandPrefix(prefix);
    check.insert(check.end(), data.begin(), data.end());
    // Eight zero groups hold the checksum's place while it is computed.
    check.resize(check.size() + 8, 0);
    uint64_t mod = polymod(check);
    std::string out(prefix);
    out += ':';
    for (uint8_t d : data) out += kCharset[d];
    for (int i = 0; i < 8; ++i) out += kCharset[(mod >> (5 * (7 - i))) & 0x1f];
    return out;
}

Result<Decoded> decode(std::string_view text, std::string_view defaultPrefix) {
    if (text.empty() || text.size() > kMaxLength) return fail("invalid cash address length");
    bool lower = false, upper = false;
    for (char ch : text) {
        if (ch >= 'a' && ch <= 'z') lower = true;
        if (ch >= 'A' && ch <= 'Z') upper = true;
    }
    if (lower && upper) return fail("cash address has mixed case");
    std::string s(text);
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

    std::string prefix;
    std::string body;
    auto colon = s.find(':');
    if (colon == std::string::npos) {
        prefix = std::string(defaultPrefix);
        body = s;
    } else {
        prefix = s.substr(0, colon);
        body = s.substr(colon + 1);
    }
    if (prefix.empty() || body.size() < 8) return fail("invalid cash address format");

    std::vector<uint8_t> values;
    values.reserve(body.size());
    for (char ch : body) {
        auto pos = kCharset.find(ch);
        if (pos == std::string_view::npos) return fail("invalid cash address character");
        values.push_back(static_cast<uint8_t>(pos));
    }
    // A bare payload made for another prefix fails here. A prefix given in the text is not
    // compared with defaultPrefix, so the caller must check Decoded::prefix.
    std::vector<uint8_t> check = expandPrefix(prefix);
    check.insert(check.end(), values.begin(), values.end());
    if (polymod(check) != 0) return fail("invalid cash address checksum");

    Decoded d;
    d.prefix = prefix;
    std::span<const uint8_t> data(values.data(), values.size() - 8);
    if (!convertBits(data, 5, 8, false, d.payload) || d.payload.empty()) return fail("invalid cash address padding");
    return d;
}

}  // namespace tlk::bch::cashaddr
