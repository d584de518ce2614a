// The origin signature of a broadcast: proof, carried inside the payload, of
// which node made it, so that a forwarded message cannot be passed off under
// another node's name.
//
// The signer appends one protobuf field, number 99, after the message body:
// a libp2p signed envelope (domain "tidelurker-message", payload type
// "/tidelurker/msg-auth/1") whose payload holds {1: SHA-256 of every payload
// byte before field 99, type byte included; 2: signing time, Unix seconds}.
// Decoders that do not know field 99 skip it, and forwarders pass the payload
// on byte for byte, so the signature travels with the message.
//
// OriginVerifier accepts a payload only when field 99 is its last field and
// comes once, the envelope's key hashes to the frame's sender, the digest
// matches, the time lies within the last 30 minutes (5 minutes of clock skew
// allowed) and the signature verifies, RSA or Ed25519. Keys that verified are
// kept per sender in a bounded cache, so a busy peer's key is parsed once.
// Any thread may use a verifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "platform/netstack/keys.h"

namespace tlk::p2p::msg {

inline constexpr std::string_view kOriginDomain = "tidelurker-message";
inline constexpr std::string_view kOriginPayloadType = "/tidelurker/msg-auth/1";
inline constexpr uint32_t kOriginField = 99;
inline constexpr int64_t kOriginMaxAge = 30 * 60;  // seconds
inline constexpr int64_t kOriginMaxSkew = 5 * 60;  // seconds

// The envelope over a payload (without field 99) signed at signedAt.
Result<std::vector<uint8_t>> sealOrigin(const netstack::PrivateKey& key, std::span<const uint8_t> payload,
                                        uint64_t signedAt);
// Appends field 99 with the envelope to the payload.
Status appendOriginSignature(std::vector<uint8_t>& payload, const netstack::PrivateKey& key, uint64_t signedAt);

class OriginVerifier {
public:
    explicit OriginVerifier(std::size_t keyCacheSize = 1024) : cacheSize_(keyCacheSize == 0 ? 1 : keyCacheSize) {}

    // The payload's length before field 99 when the payload is signed by the
    // holder of the peer id senderId (bytes) at a time fitting nowUnix.
    Result<std::size_t> verify(std::span<const uint8_t> payload, std::span<const uint8_t> senderId,
                               int64_t nowUnix);

private:
    struct CachedKey {
        std::string message;  // the key message the envelope carried
        netstack::PublicKey key;
    };
    Result<netstack::PublicKey> signerKey(std::string_view keyMessage, std::span<const uint8_t> senderId);

    const std::size_t cacheSize_;
    std::mutex mu_;
    std::unordered_map<std::string, CachedKey> keys_;  // by sender id bytes
};

}  // namespace tlk::p2p::msg
