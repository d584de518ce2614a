// libp2p's signed envelope: a payload, its type and the signer's public key,
// signed under a domain text so a signature made for one purpose cannot be
// passed off for another. The signature covers the domain, the payload type
// and the payload, each prefixed by its varint length. The relay's
// reservation voucher is one: its payload names the relay, the reserving
// peer and the expiry.
//
// Opening refuses an envelope over 4 KiB, one whose key does not decode,
// and one whose signature does not verify under the given domain. Plain
// functions; any thread.
#pragma once

#include "base/result.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/peer_id.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tlk::netstack {

inline constexpr std::size_t kMaxEnvelope = 4096;

struct OpenedEnvelope {
    PublicKey signer;
    Bytes payloadType;
    Bytes payload;
};

// The bytes an envelope's signature covers.
Bytes envelopeSigningBytes(std::string_view domain, std::span<const uint8_t> payloadType,
                           std::span<const uint8_t> payload);

Result<Bytes> sealEnvelope(const PrivateKey& signer, std::string_view domain, std::span<const uint8_t> payloadType,
                           std::span<const uint8_t> payload);
Result<OpenedEnvelope> openEnvelope(std::span<const uint8_t> envelope, std::string_view domain);

// The relay's reservation voucher.
inline constexpr std::string_view kVoucherDomain = "libp2p-relay-rsvp";
inline constexpr uint8_t kVoucherPayloadType[] = {0x03, 0x02};

struct ReservationVoucher {
    PeerId relay;
    PeerId peer;
    uint64_t expiration = 0;  // Unix seconds
};

Result<Bytes> sealVoucher(const PrivateKey& relayKey, const ReservationVoucher& voucher);
// Also checks that the envelope's signer is the relay the voucher names.
Result<ReservationVoucher> openVoucher(std::span<const uint8_t> envelope);

}  // namespace tlk::netstack
