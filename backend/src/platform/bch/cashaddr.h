// CashAddr: the Bitcoin Cash address text (prefix, ":", base32 payload with a
// 40-bit BCH checksum over the prefix). Pure functions, any thread.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::bch::cashaddr {

struct Decoded {
    std::string prefix;            // lower case
    std::vector<uint8_t> payload;  // version byte followed by the hash
};

// prefix + ":" + payload text (payload is the version byte and the hash).
std::string encode(std::string_view prefix, std::span<const uint8_t> payload);

// Accepts "prefix:payload" or the payload alone, which is then checked under
// defaultPrefix. Mixed case is refused, as the format asks.
Result<Decoded> decode(std::string_view text, std::string_view defaultPrefix);

}  // namespace tlk::bch::cashaddr
