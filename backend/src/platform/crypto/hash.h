// Hash functions over OpenSSL: SHA-256, double SHA-256, RIPEMD-160, Hash160,
// SHA-512 and HMAC-SHA512. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::crypto {

using Bytes = std::vector<uint8_t>;
using Hash256 = std::array<uint8_t, 32>;
using Hash160 = std::array<uint8_t, 20>;

Hash256 sha256(std::span<const uint8_t> data);
Hash256 sha256d(std::span<const uint8_t> data);
Hash160 ripemd160(std::span<const uint8_t> data);
// RIPEMD-160 of SHA-256: the hash behind addresses.
Hash160 hash160(std::span<const uint8_t> data);
std::array<uint8_t, 64> sha512(std::span<const uint8_t> data);
std::array<uint8_t, 64> hmacSha512(std::span<const uint8_t> key, std::span<const uint8_t> data);

inline std::span<const uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Lower-case hexadecimal.
std::string toHex(std::span<const uint8_t> data);
// Accepts upper and lower case; fails on odd length or a non-hex character.
bool fromHex(std::string_view hex, Bytes& out);

}  // namespace tlk::crypto
