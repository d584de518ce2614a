/*
 * Builds and checks the protobuf message that ties a node's long-term identity key to the Noise
 * static key of one handshake. Making a payload signs a fixed prefix plus our static key, then
 * encodes the public key and signature. Verifying decodes the peer's bytes, rebuilds the same text
 * from the static key the caller supplies, and checks the signature with the key found in the
 * payload. Both directions share one text builder, so they cannot drift apart.
 */
#include "platform/netstack/handshake_payload.h"

#include "platform/netstack/varint.h"

#include <cstring>
#include <string_view>

namespace tlk::netstack {
namespace {

constexpr std::string_view kSignaturePrefix = "noise-libp2p-static-key:";
// An RSA-8192 signature is 1,024 bytes; Ed25519 64.
constexpr std::size_t kMaxSignature = 1024;

// The view's size leaves out the terminating NUL, so the text is 24 prefix bytes followed directly
// by the raw key.
Bytes signedText(const X25519Key& noiseStatic) {
    Bytes m(kSignaturePrefix.size() + noiseStatic.size());
    std::memcpy(m.data(), kSignaturePrefix.data(), kSignaturePrefix.size());
    std::memcpy(m.data() + kSignaturePrefix.size(), noiseStatic.data(), noiseStatic.size());
    return m;
}

void appendField(Bytes& out, uint64_t field, std::span<const uint8_t> value) {
    // Wire type 2 means length-delimited: field 1 gives tag 0x0A, field 2 gives 0x12.
    appendUvarint(out, field << 3 | 2);
    appendUvarint(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

Result<HandshakePayload> decodeHandshakePayload(std::span<const uint8_t> in) {
    if (in.size() > kNoiseMaxMessage) return fail("handshake payload too long");
    HandshakePayload p;
    std::size_t pos = 0;
    while (pos < in.size()) {
        auto tag = readUvarint(in, pos);
        if (!tag) return fail("handshake payload: bad field tag");
        const uint64_t field = *tag >> 3;
        // The low three bits are the wire type: tag 0x12 is field 2, type 2. Types 0, 1 and 5 are
        // stepped over whatever their field number; only type 2 reaches the code below the switch.
        switch (*tag & 7) {
            case 0:
                if (!readUvarint(in, pos)) return fail("handshake payload: bad varint");
                continue;
            case 1:
                if (in.size() - pos < 8) return fail("handshake payload: truncated");
                pos += 8;
                continue;
            case 5:
                if (in.size() - pos < 4) return fail("handshake payload: truncated");
                pos += 4;
                continue;
            case 2: break;
            default: return fail("handshake payload: bad wire type");
        }
        auto len = readUvarint(in, pos);
        // Compared with the bytes left, because adding a huge length to pos could wrap.
        if (!len || *len > in.size() - pos) return fail("handshake payload: truncated");
        auto value = in.subspan(pos, *len);
        pos += *len;
        // A repeated field overwrites the earlier one, so the last wins.
        if (field == 1) {
            if (value.size() > kMaxPublicKeyMessage) return fail("handshake payload: identity key too long");
            p.identityKey.assign(value.begin(), value.end());
        } else if (field == 2) {
            if (value.size() > kMaxSignature) return fail("handshake payload: signature too long");
            p.identitySig.assign(value.begin(), value.end());
        }
        // Field 4 (extensions) and anything newer are not ours to act on.
    }
    // Catches a field sent with zero length as well as an absent one.
    if (p.identityKey.empty()) return fail("handshake payload: no identity key");
    if (p.identitySig.empty()) return fail("handshake payload: no signature");
    return p;
}

Bytes encodeHandshakePayload(const HandshakePayload& p) {
    Bytes out;
    appendField(out, 1, p.identityKey);
    appendField(out, 2, p.identitySig);
    return out;
}

Result<Bytes> makeHandshakePayload(const PrivateKey& identity, const X25519Key& noiseStatic) {
    auto sig = identity.sign(signedText(noiseStatic));
    if (!sig) return std::unexpected(sig.error().wrap("signing the handshake"));
    return encodeHandshakePayload({identity.publicKey().toProtobuf(), std::move(*sig)});
}

Result<PublicKey> verifyHandshakePayload(std::span<const uint8_t> payload, const X25519Key& remoteStatic) {
    auto p = decodeHandshakePayload(payload);
    if (!p) return std::unexpected(p.error());
    auto key = PublicKey::fromProtobuf(p->identityKey);
    // Keys other than RSA and Ed25519 do not decode.
    if (!key) return std::unexpected(key.error().wrap("handshake identity key"));
    if (!key->verify(signedText(remoteStatic), p->identitySig))
        return fail("handshake: the identity signature does not match the static key");
    // The key is proven, but not matched here against any expected peer.
    return *key;
}

}  // namespace tlk::netstack
