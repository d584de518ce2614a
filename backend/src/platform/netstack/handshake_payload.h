// The identity proof that libp2p's Noise handshake carries in its second and
// third messages: the protobuf {1 identity_key, 2 identity_sig,
// 4 extensions}. The key is a key message (keys.h); the signature is made
// with it over "noise-libp2p-static-key:" followed by the sender's Noise
// static public key, which binds the encrypted channel to the peer id.
//
// We send no extensions. A peer's extensions (its muxer list included) are
// read and ignored: the muxer is negotiated afterwards by multistream.
#pragma once

#include "base/result.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/noise.h"
#include "platform/netstack/peer_id.h"

#include <span>

namespace tlk::netstack {

struct HandshakePayload {
    Bytes identityKey;
    Bytes identitySig;
};

// Decodes a payload as a peer sends it; fields we do not know are skipped,
// and nothing larger than a Noise message is read.
Result<HandshakePayload> decodeHandshakePayload(std::span<const uint8_t> bytes);
Bytes encodeHandshakePayload(const HandshakePayload& payload);

// Our payload for the given Noise static key.
Result<Bytes> makeHandshakePayload(const PrivateKey& identity, const X25519Key& noiseStatic);

// Checks a peer's payload against the static key its handshake used and
// returns the key it proves. Keys other than RSA and Ed25519 are refused.
Result<PublicKey> verifyHandshakePayload(std::span<const uint8_t> payload, const X25519Key& remoteStatic);

}  // namespace tlk::netstack
