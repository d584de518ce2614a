#include "chainmote/bip44/cash_address.h"

namespace tlk::chainmote::bip44 {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

uint64_t polymod(const std::vector<uint8_t>& values) {
    static const uint64_t kGenerators[5] = {0x98f2bc8e61, 0x79b76d99e2, 0xf33e5fb3c4, 0xae2eabe2a8, 0x1e4f43e470};
    uint64_t c = 1;
    for (uint8_t d : values) {
        uint8_t c0 = static_cast<uint8_t>(c >> 35);
        c = ((c & 0x07ffffffff) << 5) ^ d;
        for (int i = 0; i < 5; ++i)
            if (c0 & (1 << i)) c ^= kGenerators[i];
    }
    return c ^ 1;
}

}  // namespace

Result<std::vector<uint8_t>> convertTo5Bits(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 31));
        }
    }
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
    std::vector<uint8_t> payload{0};
    payload.insert(payload.end(), hash.begin(), hash.end());
    auto values = convertTo5Bits(payload);
    if (!values) return fail(values.error());

    std::vector<uint8_t> input;
    for (char c : prefix) input.push_back(static_cast<uint8_t>(c & 31));
    input.push_back(0);
    input.insert(input.end(), values->begin(), values->end());
    input.insert(input.end(), 8, 0);
    uint64_t checksum = polymod(input);

    std::vector<uint8_t> all = *values;
    for (int i = 7; i >= 0; --i) all.push_back(static_cast<uint8_t>((checksum >> (5 * i)) & 31));
    auto text = toChars(all);
    if (!text) return fail(text.error());
    return std::string(prefix) + ":" + *text;
}

}  // namespace tlk::chainmote::bip44
