/*
 * Hashes byte spans through OpenSSL and converts bytes to and from text. The public hash functions
 * pick an algorithm from a process-wide cache and hand it to one of two templates, a one-shot
 * digest or an HMAC assembled from two digest passes. A failure inside OpenSSL goes to fatal(), so
 * callers have no error to check; the hex parser reports bad input through its return value.
 */
#include "platform/crypto/hash.h"

#include "base/result.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>

namespace tlk::crypto {
namespace {

const EVP_MD* fetchOrDie(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) fatal(std::string("digest unavailable: ") + name);
    return md;  // kept for the life of the process
}

// N must equal the output size of md, because EVP_Digest writes the full digest into out before
// len can be compared: 32 for SHA-256, 20 for RIPEMD-160.
template <std::size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::span<const uint8_t> data) {
    std::array<uint8_t, N> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N)
        fatal("digest failed");
    return out;
}

// Fetched once, on first use, and shared by all threads (EVP_MD is immutable).
const EVP_MD* sha256Md() { static const EVP_MD* md = fetchOrDie("SHA256"); return md; }
const EVP_MD* ripemd160Md() { static const EVP_MD* md = fetchOrDie("RIPEMD160"); return md; }
const EVP_MD* sha512Md() { static const EVP_MD* md = fetchOrDie("SHA512"); return md; }

// HMAC built on the cached digests. The one-shot HMAC() fetches the algorithm
// and sets up a MAC object on every call, which cost several times the hashing
// itself for the short messages of deterministic nonces and key derivation.
template <std::size_t N, std::size_t Block>
std::array<uint8_t, N> hmac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data) {
    struct CtxFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) fatal("digest context unavailable");
    // k starts as zeros, so copying a short key also pads it. A key longer than the block is
    // replaced by its digest: with SHA-256 a 65-byte key becomes 32 hash bytes and 32 zeros, while
    // a 64-byte key is used as it stands.
    std::array<uint8_t, Block> k{}, pad;
    if (key.size() > Block) {
        auto h = digest<N>(md, key);
        std::copy(h.begin(), h.end(), k.begin());
        wipe(h);
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    std::array<uint8_t, N> inner{}, out{};
    // Digests (k xor mask) followed by msg. Initialising the context again discards the previous
    // pass, so one allocation serves both.
    auto pass = [&](uint8_t mask, std::span<const uint8_t> msg, std::array<uint8_t, N>& result) {
        for (std::size_t i = 0; i < Block; ++i) pad[i] = k[i] ^ mask;
        unsigned int len = 0;
        if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), pad.data(), Block) != 1 ||
            EVP_DigestUpdate(ctx.get(), msg.data(), msg.size()) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), result.data(), &len) != 1 || len != N)
            fatal("HMAC failed");
    };
    pass(0x36, data, inner);
    pass(0x5c, inner, out);
    wipe(k);
    // The pad is the key xor a known constant, and so as secret as k.
    wipe(pad);
    wipe(inner);
    return out;
}

}  // namespace

Hash256 sha256(std::span<const uint8_t> data) { return digest<32>(sha256Md(), data); }

Hash256 sha256d(std::span<const uint8_t> data) {
    auto first = sha256(data);
    return sha256(first);
}

Hash160 ripemd160(std::span<const uint8_t> data) { return digest<20>(ripemd160Md(), data); }

Hash160 hash160(std::span<const uint8_t> data) {
    auto s = sha256(data);
    return ripemd160(s);
}

std::array<uint8_t, 64> sha512(std::span<const uint8_t> data) { return digest<64>(sha512Md(), data); }

std::array<uint8_t, 64> hmacSha512(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    // The second number is the hash's block size. The length check in hmac covers only the first,
    // so a wrong block size would give wrong MACs without an error.
    return hmac<64, 128>(sha512Md(), key, data);
}

Hash256 hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    return hmac<32, 64>(sha256Md(), key, data);
}

Bytes pbkdf2HmacSha512(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                       std::size_t outLen) {
    Bytes out(outLen);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                          salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha512(),
                          static_cast<int>(outLen), out.data()) != 1)
        fatal("PBKDF2 failed");
    return out;
}

void wipe(void* data, std::size_t len) {
    if (data && len) OPENSSL_cleanse(data, len);
}

std::string toBase64(std::span<const uint8_t> data) {
    // Each started group of three bytes makes four characters: 5 bytes give 4 * ((5 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string toHex(std::span<const uint8_t> data) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(data.size() * 2);
    for (uint8_t b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool fromHex(std::string_view hex, Bytes& out) {
    if (hex.size() % 2) return false;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Decoded into a local first, so out keeps its old content when a bad character turns up
    // midway.
    Bytes r;
    r.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = val(hex[i]), lo = val(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        r.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    out = std::move(r);
    return true;
}

}  // namespace tlk::crypto
