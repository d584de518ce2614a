// Base58 with the Bitcoin alphabet, and Base58Check (payload followed by the
// first four bytes of its double SHA-256).
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::bch {

std::string base58Encode(std::span<const uint8_t> data);
Result<std::vector<uint8_t>> base58Decode(std::string_view text);

std::string base58CheckEncode(std::span<const uint8_t> payload);
// The payload without its checksum; fails on a bad character or checksum.
Result<std::vector<uint8_t>> base58CheckDecode(std::string_view text);

}  // namespace tlk::bch
