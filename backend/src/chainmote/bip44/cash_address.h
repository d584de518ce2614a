// The wallet's own CashAddr text encoder for pay-to-public-key-hash hashes:
// payload = version 0 and the 20-byte hash, regrouped into 5-bit values, the
// 40-bit checksum over the prefix, the characters of the CashAddr alphabet.
// Pure functions; any thread.
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::chainmote::bip44 {

// prefix + ":" + 42 characters.
Result<std::string> GetBech32Address(std::string_view prefix, const std::array<uint8_t, 20>& hash);

// Bits of the bytes, most significant first, zero-padded to a multiple of 5,
// cut into 5-bit values.
Result<std::vector<uint8_t>> convertTo5Bits(std::span<const uint8_t> bytes);

// Values 0..31 to CashAddr characters; a larger value fails with
// "invalid data byte: <value>".
Result<std::string> toChars(std::span<const uint8_t> values);

}  // namespace tlk::chainmote::bip44
