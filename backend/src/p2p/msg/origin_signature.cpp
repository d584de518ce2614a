/*
 * Signs a message payload with the sending node's key and checks such signatures on arrival.
 * Sealing hashes the payload, wraps digest and time in a signed envelope and appends it as a
 * trailing field. Verifying runs the other way: the trailer is located by walking the raw fields,
 * its key is tied to the sender id, then digest, time and signature are checked against the bytes
 * before it. Only the verifier's key cache is shared between calls, and its mutex guards it.
 */
#include "p2p/msg/origin_signature.h"

#include <algorithm>

#include "p2p/msg/tlk.pb.h"
#include "platform/crypto/hash.h"
#include "platform/netstack/envelope.h"
#include "platform/netstack/peer_id.h"
#include "platform/netstack/proto/circuit.pb.h"
#include "platform/netstack/varint.h"

namespace tlk::p2p::msg {
namespace {

std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The envelope is a view into the walked payload, so a Trailer must not outlive those bytes.
struct Trailer {
    std::size_t start = 0;  // offset of field 99's tag in the payload
    std::span<const uint8_t> envelope;
};

// Walks the body's top-level fields (the payload after its type byte).
Result<Trailer> findTrailer(std::span<const uint8_t> payload) {
    std::optional<Trailer> found;
    // Starts behind the type byte; an empty payload never enters the loop and ends as one without
    // a signature.
    std::size_t pos = 1;
    while (pos < payload.size()) {
        const std::size_t start = pos;
        auto tag = netstack::readUvarint(payload, pos);
        // Protobuf field numbers run from 1 to 2^29 - 1; a tag outside that range is refused.
        if (!tag || (*tag >> 3) == 0 || (*tag >> 3) > 0x1fffffff) return fail("the payload does not decode");
        const uint64_t field = *tag >> 3;
        std::size_t skip = 0;
        switch (*tag & 7) {
        case 0:
            if (!netstack::readUvarint(payload, pos)) return fail("the payload does not decode");
            break;
        case 1: skip = 8; break;
        case 5: skip = 4; break;
        case 2: {
            auto len = netstack::readUvarint(payload, pos);
            if (!len) return fail("the payload does not decode");
            skip = *len;
            break;
        }
        // Group markers (3 and 4) and the undefined wire types 6 and 7 end here.
        default: return fail("the payload does not decode");
        }
        // Compared with the bytes left rather than by adding to pos, so a huge declared length
        // cannot overflow.
        if (skip > payload.size() - pos) return fail("the payload does not decode");
        if (field == kOriginField) {
            if ((*tag & 7) != 2) return fail("the origin signature is not an envelope");
            if (found) return fail("the payload carries two origin signatures");
            found = Trailer{start, payload.subspan(pos, skip)};
        } else if (found) {
            // The digest covers only what precedes the trailer, so a field after it would be
            // unsigned content.
            return fail("the origin signature is not the payload's last field");
        }
        pos += skip;
    }
    if (!found) return fail("the broadcast carries no origin signature");
    return *found;
}

}  // namespace

Result<std::vector<uint8_t>> sealOrigin(const netstack::PrivateKey& key, std::span<const uint8_t> payload,
                                        uint64_t signedAt) {
    const auto digest = crypto::sha256(payload);
    ::tidelurker_v1_0::MsgAuth auth;
    auth.set_digest(digest.data(), digest.size());
    auth.set_signedat(signedAt);
    std::vector<uint8_t> body(auth.ByteSizeLong());
    auth.SerializeToArray(body.data(), static_cast<int>(body.size()));
    return netstack::sealEnvelope(key, kOriginDomain, bytesOf(kOriginPayloadType), body);
}

Status appendOriginSignature(std::vector<uint8_t>& payload, const netstack::PrivateKey& key, uint64_t signedAt) {
    // Sealed before anything is appended, so the digest covers the bare payload, and a failure
    // leaves the payload as it was.
    auto envelope = sealOrigin(key, payload, signedAt);
    if (!envelope) return std::unexpected(envelope.error());
    // 99 << 3 | 2 is 794, which takes two varint bytes: 0x9a 0x06.
    netstack::appendUvarint(payload, (uint64_t{kOriginField} << 3) | 2);
    netstack::appendUvarint(payload, envelope->size());
    payload.insert(payload.end(), envelope->begin(), envelope->end());
    return {};
}

Result<netstack::PublicKey> OriginVerifier::signerKey(std::string_view keyMessage, std::span<const uint8_t> senderId) {
    const std::string sender(senderId.begin(), senderId.end());
    {
        std::lock_guard lock(mu_);
        auto it = keys_.find(sender);
        // A hit skips the id check below because entries are stored only after passing it. A
        // different key message for the same sender is parsed afresh.
        if (it != keys_.end() && it->second.message == keyMessage) return it->second.key;
    }
    // Parsed without the lock, so two threads may both do this work for one sender; the later
    // insert replaces the earlier.
    auto key = netstack::PublicKey::fromProtobuf(bytesOf(keyMessage));
    if (!key) return std::unexpected(key.error().wrap("the origin signature's key"));
    if (!std::ranges::equal(netstack::PeerId::fromPublicKey(*key).bytes(), senderId))
        return fail("the origin signature names another sender");
    std::lock_guard lock(mu_);
    // Evicts whichever entry the map lists first, not the oldest. The capacity is at least 1, so a
    // full map has one to erase.
    if (keys_.size() >= cacheSize_ && !keys_.contains(sender)) keys_.erase(keys_.begin());
    keys_.insert_or_assign(sender, CachedKey{std::string(keyMessage), *key});
    return key;
}

Result<std::size_t> OriginVerifier::verify(std::span<const uint8_t> payload, std::span<const uint8_t> senderId,
                                           int64_t nowUnix) {
    auto trailer = findTrailer(payload);
    if (!trailer) return std::unexpected(trailer.error());
    if (trailer->envelope.size() > netstack::kMaxEnvelope) return fail("the origin signature is over 4 KiB");
    netstack::pb::Envelope envelope;
    if (!envelope.ParseFromArray(trailer->envelope.data(), static_cast<int>(trailer->envelope.size())))
        return fail("the origin signature does not decode");
    auto key = signerKey(envelope.public_key(), senderId);
    if (!key) return std::unexpected(key.error());
    if (envelope.payload_type() != kOriginPayloadType) return fail("the origin signature has another payload type");
    ::tidelurker_v1_0::MsgAuth auth;
    if (!auth.ParseFromString(envelope.payload())) return fail("the origin signature's payload does not decode");
    const auto digest = crypto::sha256(payload.first(trailer->start));
    if (!std::ranges::equal(bytesOf(auth.digest()), digest)) return fail("the origin signature's digest does not match");
    // Unsigned arithmetic on the peer's time: a huge value must not wrap into the window.
    const uint64_t at = auth.signedat();
    // With nowUnix 10000, times from 8200 to 10300 pass, both ends included. A negative clock is
    // refused first, as its unsigned form would be huge.
    if (nowUnix < 0 || at + static_cast<uint64_t>(kOriginMaxAge) < static_cast<uint64_t>(nowUnix) ||
        at > static_cast<uint64_t>(nowUnix + kOriginMaxSkew))
        return fail("the origin signature is too old or from the future");
    // The signed bytes are rebuilt with this protocol's own domain, so a signature made for
    // another domain fails even with the right key.
    if (!key->verify(netstack::envelopeSigningBytes(kOriginDomain, bytesOf(envelope.payload_type()),
                                                    bytesOf(envelope.payload())),
                     bytesOf(envelope.signature())))
        return fail("the origin signature does not verify");
    return trailer->start;
}

}  // namespace tlk::p2p::msg
