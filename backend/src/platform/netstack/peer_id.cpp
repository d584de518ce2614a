/*
 * Makes peer ids from public keys and checks those that arrive as bytes or text. parse only
 * decodes and hands on to fromBytes, where the checks on the form are; fromPublicKey builds the
 * bytes itself and needs none.
 */
#include "platform/netstack/peer_id.h"

#include "platform/bch/base58.h"
#include "platform/crypto/hash.h"

namespace tlk::netstack {
namespace {
constexpr uint8_t kIdentity = 0x00;
constexpr uint8_t kSha256 = 0x12;
constexpr std::size_t kMaxInlineKey = 42;
// A sha2-256 id is 34 bytes and an inline one at most 44; anything longer
// is not an id, whatever its text.
constexpr std::size_t kMaxIdBytes = 2 + kMaxInlineKey;
// Turns away long text before it is decoded. 44 bytes take at most 61 Base58 characters, so each
// possible id fits.
constexpr std::size_t kMaxIdText = 64;
}  // namespace

PeerId PeerId::fromPublicKey(const PublicKey& key) {
    Bytes message = key.toProtobuf();
    Bytes id;
    // An Ed25519 key message of 36 bytes gives an id of 38 bytes that starts with 00 24.
    if (message.size() <= kMaxInlineKey) {
        id = {kIdentity, static_cast<uint8_t>(message.size())};
        id.insert(id.end(), message.begin(), message.end());
    } else {
        auto digest = crypto::sha256(message);
        id = {kSha256, static_cast<uint8_t>(digest.size())};
        id.insert(id.end(), digest.begin(), digest.end());
    }
    return PeerId(std::move(id));
}

Result<PeerId> PeerId::fromBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2 || bytes.size() > kMaxIdBytes) return fail("peer id has an incorrect length");
    // One byte holds the whole length: it is an unsigned varint, and both forms stay below 128.
    std::size_t len = bytes[1];
    if (len != bytes.size() - 2) return fail("peer id has an incorrect length");
    if (bytes[0] == kSha256) {
        if (len != 32) return fail("peer id has an incorrect length");
    } else if (bytes[0] == kIdentity) {
        auto key = PublicKey::fromProtobuf(bytes.subspan(2));
        if (!key) return fail(key.error().wrap("peer id holds no valid key"));
    } else {
        return fail("peer id is not a sha2-256 or identity multihash");
    }
    return PeerId(Bytes(bytes.begin(), bytes.end()));
}

Result<PeerId> PeerId::parse(std::string_view text) {
    if (text.empty() || text.size() > kMaxIdText) return fail("peer id has an incorrect length");
    auto raw = bch::base58Decode(text);
    if (!raw) return fail(raw.error().wrap("invalid peer id"));
    return fromBytes(*raw);
}

std::string PeerId::toString() const { return bch::base58Encode(bytes_); }

}  // namespace tlk::netstack
