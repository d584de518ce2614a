/*
 * Builds and checks signed envelopes, and the reservation vouchers carried in them. Sealing and
 * opening both rebuild the signed bytes through envelopeSigningBytes, so the two sides must agree
 * on it byte for byte. The voucher functions serialize their own payload and leave the signature
 * to the envelope functions, then opening adds checks on the payload type and on who signed.
 */
#include "platform/netstack/envelope.h"

#include "platform/netstack/proto/circuit.pb.h"
#include "platform/netstack/varint.h"

#include <algorithm>
#include <string>

namespace tlk::netstack {
namespace {

// A view, not a copy: the string must outlive it and stay unchanged.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The length prefix keeps field borders unambiguous: without it "ab" then "c" would give the same
// bytes as "a" then "bc".
void appendField(Bytes& out, std::span<const uint8_t> field) {
    appendUvarint(out, field.size());
    out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

// For a voucher this starts with 0x11 and the 17 bytes of the domain, then 02 03 02 for the
// payload type, then the payload's length and bytes. Changing the order or the prefixes
// invalidates existing signatures.
Bytes envelopeSigningBytes(std::string_view domain, std::span<const uint8_t> payloadType,
                           std::span<const uint8_t> payload) {
    Bytes out;
    appendField(out, {reinterpret_cast<const uint8_t*>(domain.data()), domain.size()});
    appendField(out, payloadType);
    appendField(out, payload);
    return out;
}

Result<Bytes> sealEnvelope(const PrivateKey& signer, std::string_view domain, std::span<const uint8_t> payloadType,
                           std::span<const uint8_t> payload) {
    // The domain is signed but not stored in the envelope, so the opener has to supply the same
    // text.
    auto signature = signer.sign(envelopeSigningBytes(domain, payloadType, payload));
    if (!signature) return std::unexpected(signature.error().wrap("sealing an envelope"));
    const Bytes key = signer.publicKey().toProtobuf();
    pb::Envelope e;
    e.set_public_key(key.data(), key.size());
    e.set_payload_type(payloadType.data(), payloadType.size());
    e.set_payload(payload.data(), payload.size());
    e.set_signature(signature->data(), signature->size());
    Bytes out(e.ByteSizeLong());
    e.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
}

Result<OpenedEnvelope> openEnvelope(std::span<const uint8_t> envelope, std::string_view domain) {
    // Checked before parsing, which bounds the work spent on foreign input; exactly 4096 bytes
    // still pass.
    if (envelope.size() > kMaxEnvelope) return fail("the envelope is over 4 KiB");
    pb::Envelope e;
    if (!e.ParseFromArray(envelope.data(), static_cast<int>(envelope.size())))
        return fail("the envelope does not decode");
    auto key = PublicKey::fromProtobuf(bytesOf(e.public_key()));
    if (!key) return std::unexpected(key.error().wrap("the envelope's key"));
    const auto type = bytesOf(e.payload_type());
    const auto payload = bytesOf(e.payload());
    // Uses the key found inside the envelope, so success proves only that its holder signed these
    // bytes under this domain. Whether that signer is the expected one is for the caller to check,
    // as openVoucher does.
    if (!key->verify(envelopeSigningBytes(domain, type, payload), bytesOf(e.signature())))
        return fail("the envelope's signature does not verify");
    // Type and payload are views into the parsed message, which dies on return, so they are copied
    // out.
    return OpenedEnvelope{std::move(*key), Bytes(type.begin(), type.end()), Bytes(payload.begin(), payload.end())};
}

Result<Bytes> sealVoucher(const PrivateKey& relayKey, const ReservationVoucher& voucher) {
    pb::ReservationVoucher v;
    v.set_relay(voucher.relay.bytes().data(), voucher.relay.bytes().size());
    v.set_peer(voucher.peer.bytes().data(), voucher.peer.bytes().size());
    v.set_expiration(voucher.expiration);
    Bytes payload(v.ByteSizeLong());
    v.SerializeToArray(payload.data(), static_cast<int>(payload.size()));
    return sealEnvelope(relayKey, kVoucherDomain, kVoucherPayloadType, payload);
}

Result<ReservationVoucher> openVoucher(std::span<const uint8_t> envelope) {
    auto opened = openEnvelope(envelope, kVoucherDomain);
    if (!opened) return std::unexpected(opened.error());
    // Compared before parsing, because bytes of another payload type could still happen to decode
    // as a voucher.
    if (!std::ranges::equal(opened->payloadType, kVoucherPayloadType))
        return fail("the envelope does not hold a reservation voucher");
    pb::ReservationVoucher v;
    if (!v.ParseFromArray(opened->payload.data(), static_cast<int>(opened->payload.size())))
        return fail("the reservation voucher does not decode");
    auto relay = PeerId::fromBytes(bytesOf(v.relay()));
    auto peer = PeerId::fromBytes(bytesOf(v.peer()));
    if (!relay || !peer) return fail("the reservation voucher names a peer id that does not decode");
    // Anyone can seal an envelope with their own key, so the peer id derived from the signer must
    // equal the relay named in the payload; otherwise any peer could issue vouchers in a relay's
    // name.
    if (PeerId::fromPublicKey(opened->signer) != *relay) return fail("the reservation voucher is not signed by its relay");
    // The expiry is passed on as read, without being compared with the clock.
    return ReservationVoucher{std::move(*relay), std::move(*peer), v.expiration()};
}

}  // namespace tlk::netstack
