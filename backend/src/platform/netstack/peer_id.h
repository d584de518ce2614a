// Peer ids: the multihash of a node's public key message. Key messages of 42
// bytes or less (Ed25519) are inlined with the identity multihash
// (00 len key, text "12D3KooW..."); longer ones (RSA) are hashed with
// sha2-256 (12 20 digest, text "Qm..."). The text form is plain Base58 with
// the Bitcoin alphabet over the bytes, without a checksum. Values are
// immutable; any thread may use them.
#pragma once

#include "base/result.h"
#include "platform/netstack/keys.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::netstack {

class PeerId {
public:
    static PeerId fromPublicKey(const PublicKey& key);
    // A multihash as carried in a multiaddr or a message; an identity
    // multihash must hold a key we accept.
    static Result<PeerId> fromBytes(std::span<const uint8_t> bytes);
    static Result<PeerId> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    std::string toString() const;
    // True when the id was made from this key.
    bool matches(const PublicKey& key) const { return *this == fromPublicKey(key); }

    bool operator==(const PeerId&) const = default;
    // Byte-wise, shorter first on a common prefix (what the defaulted vector
    // ordering gives). Written out because GCC 12 warns of an unbounded
    // memcmp (-Wstringop-overread, a false positive) where it inlines the
    // vector comparison into several map lookups in one translation unit.
    std::strong_ordering operator<=>(const PeerId& o) const {
        const size_t n = std::min(bytes_.size(), o.bytes_.size());
        if (n != 0) {
            if (int c = std::memcmp(bytes_.data(), o.bytes_.data(), n); c != 0) return c <=> 0;
        }
        return bytes_.size() <=> o.bytes_.size();
    }

private:
    explicit PeerId(Bytes b) : bytes_(std::move(b)) {}
    Bytes bytes_;
};

}  // namespace tlk::netstack
