// Hash functions over OpenSSL: SHA-256, double SHA-256, RIPEMD-160, Hash160,
// SHA-512, HMAC-SHA256/512, PBKDF2-HMAC-SHA512, and a wipe for secrets that
// the compiler may not optimise away. Safe from any thread.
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
Hash256 hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);
// PBKDF2 with HMAC-SHA512 (the BIP39 seed function); outLen bytes.
Bytes pbkdf2HmacSha512(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                       std::size_t outLen);

// Overwrites memory that held a secret.
void wipe(void* data, std::size_t len);
template <class C>
void wipe(C& c) {
    wipe(c.data(), c.size() * sizeof(*c.data()));
}

inline std::span<const uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Lower-case hexadecimal.
std::string toHex(std::span<const uint8_t> data);
// Accepts upper and lower case; fails on odd length or a non-hex character.
bool fromHex(std::string_view hex, Bytes& out);
// Standard Base64 with padding.
std::string toBase64(std::span<const uint8_t> data);

}  // namespace tlk::crypto
