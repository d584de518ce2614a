// secp256k1 keys and signatures over Debian's libsecp256k1: private and public
// keys, ECDSA with RFC 6979 nonces and low-S DER encoding, the Bitcoin Cash
// Schnorr scheme of 2019 (not BIP340), and the tweaks that BIP32 needs.
//
// The Bitcoin Cash Schnorr scheme is built from the library's public key
// operations: R = k*G with an RFC 6979 nonce over (key, message, the algorithm
// tag "Schnorr+SHA256  "), k negated unless R.y is a quadratic residue,
// e = SHA256(R.x | compressed P | m), s = k + e*x; a signature is R.x | s.
// Verification computes R = s*G - e*P in one multiplication, through the
// library's public key recovery run on P's own x, then checks R.x and R.y.
// All functions are safe from any thread; private key bytes are wiped when a
// PrivateKey is destroyed.
#pragma once

#include "base/result.h"
#include "platform/crypto/hash.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tlk::crypto {

class PublicKey;

class PrivateKey {
public:
    PrivateKey() = default;
    PrivateKey(const PrivateKey&) = default;
    PrivateKey& operator=(const PrivateKey&) = default;
    ~PrivateKey();

    // 32 big-endian bytes, 0 < d < n.
    static Result<PrivateKey> fromBytes(std::span<const uint8_t> bytes);

    const std::array<uint8_t, 32>& bytes() const { return d_; }
    PublicKey publicKey() const;

private:
    std::array<uint8_t, 32> d_{};
};

class PublicKey {
public:
    PublicKey() = default;
    // 33-byte compressed or 65-byte uncompressed encoding.
    static Result<PublicKey> parse(std::span<const uint8_t> bytes);

    std::array<uint8_t, 33> compressed() const;
    std::array<uint8_t, 65> uncompressed() const;
    bool operator==(const PublicKey& o) const { return compressed() == o.compressed(); }

    // The library's opaque form (secp256k1_pubkey).
    const std::array<uint8_t, 64>& raw() const { return raw_; }
    static PublicKey fromRaw(const std::array<uint8_t, 64>& raw) {
        PublicKey p;
        p.raw_ = raw;
        return p;
    }

private:
    std::array<uint8_t, 64> raw_{};
};

// DER-encoded ECDSA signature with a low S value (RFC 6979 nonce).
Bytes signEcdsa(const PrivateKey& key, const Hash256& msg);
// Accepts a DER signature whose S is low; a high S is refused.
bool verifyEcdsa(const PublicKey& key, std::span<const uint8_t> der, const Hash256& msg);

std::array<uint8_t, 64> signSchnorr(const PrivateKey& key, const Hash256& msg);
bool verifySchnorr(const PublicKey& key, std::span<const uint8_t> sig, const Hash256& msg);

// (d + t) mod n and P + t*G; fail when t >= n or the result is zero/infinite.
Result<PrivateKey> tweakAdd(const PrivateKey& key, std::span<const uint8_t> tweak);
Result<PublicKey> tweakAdd(const PublicKey& key, std::span<const uint8_t> tweak);

}  // namespace tlk::crypto
