// Identity keys of the peer stack in libp2p's key format.
//
// A key travels and is stored as a small protobuf message {1 Type, 2 Data};
// both fields are always written, Type even when it is RSA (0), because the
// message is proto2 with required fields and peer ids hash these exact bytes.
// Data is PKIX DER (public) or PKCS#1 DER (private) for RSA, and the 32-byte
// public key or the 64-byte seed-then-public-key for Ed25519. Other key types
// are refused.
//
// Keys read from outside are length-checked before anything is allocated, and
// RSA keys must have 2048 to 8192 bits. New keys are RSA-2048 from OpenSSL's
// generator (seeded by the system's secure source). Keys are immutable once
// made, so any thread may use one; copies share the key material, and an
// Ed25519 secret is wiped when the last copy goes.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace tlk::netstack {

using Bytes = std::vector<uint8_t>;

enum class KeyType : uint64_t { RSA = 0, Ed25519 = 1, Secp256k1 = 2, ECDSA = 3 };

// Largest key messages we read: an RSA-8192 public key message is about 1,070
// bytes and its private key about 4,700.
inline constexpr std::size_t kMaxPublicKeyMessage = 2048;
inline constexpr std::size_t kMaxPrivateKeyMessage = 8192;
inline constexpr int kMinRsaBits = 2048;
inline constexpr int kMaxRsaBits = 8192;

class PublicKey {
public:
    // A key message as a peer sends it.
    static Result<PublicKey> fromProtobuf(std::span<const uint8_t> message);

    KeyType type() const { return type_; }
    // PKIX DER for RSA, the 32 raw bytes for Ed25519.
    const Bytes& data() const { return data_; }
    Bytes toProtobuf() const;
    // RSASSA-PKCS1-v1_5 with SHA-256, or Ed25519; false on any mismatch.
    bool verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;

    bool operator==(const PublicKey& o) const { return type_ == o.type_ && data_ == o.data_; }

private:
    friend class PrivateKey;
    PublicKey(KeyType type, Bytes data, std::shared_ptr<evp_pkey_st> rsa)
        : type_(type), data_(std::move(data)), rsa_(std::move(rsa)) {}

    KeyType type_;
    Bytes data_;
    std::shared_ptr<evp_pkey_st> rsa_;  // RSA only
};

class PrivateKey {
public:
    // A new RSA key of the given size (2048 unless a test asks otherwise).
    static Result<PrivateKey> generateRsa(int bits = 2048);
    // A stored key message. The caller wipes the message after use.
    static Result<PrivateKey> fromProtobuf(std::span<const uint8_t> message);

    KeyType type() const { return public_.type(); }
    const PublicKey& publicKey() const { return public_; }
    // The key message; it holds the secret, so the caller wipes it after use.
    Result<Bytes> toProtobuf() const;
    // RSASSA-PKCS1-v1_5 with SHA-256 (deterministic), or Ed25519.
    Result<Bytes> sign(std::span<const uint8_t> message) const;

private:
    struct Ed25519Secret;
    PrivateKey(PublicKey pub, std::shared_ptr<evp_pkey_st> rsa, std::shared_ptr<const Ed25519Secret> ed)
        : public_(std::move(pub)), rsa_(std::move(rsa)), ed_(std::move(ed)) {}

    PublicKey public_;
    std::shared_ptr<evp_pkey_st> rsa_;
    std::shared_ptr<const Ed25519Secret> ed_;
};

std::string keyTypeName(KeyType type);

}  // namespace tlk::netstack
