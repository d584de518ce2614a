// Circuit relay v2's messages: the hop protocol a client speaks to a relay
// (RESERVE, CONNECT, and the relay's STATUS answer) and the stop protocol a
// relay speaks to the peer a connection is for (CONNECT, STATUS). Peer ids
// travel as raw id bytes, addresses as binary multiaddrs, the reservation's
// expiry as Unix seconds.
//
// Decoding bounds what a peer can make us hold: a message is at most 4 KiB,
// a peer or reservation keeps at most 10 addresses, and malformed addresses
// are skipped. A message without a type, or with a peer whose id does not
// decode, is refused as a whole: the receiver answers MALFORMED_MESSAGE.
// Plain values; any thread.
#pragma once

#include "base/result.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tlk::netstack {

inline constexpr std::string_view kRelayHopProtocolId = "/libp2p/circuit/relay/0.2.0/hop";
inline constexpr std::string_view kRelayStopProtocolId = "/libp2p/circuit/relay/0.2.0/stop";
inline constexpr std::size_t kMaxRelayMessage = 4096;
inline constexpr std::size_t kMaxRelayAddrs = 10;

enum class RelayStatus : int {
    Unused = 0,
    Ok = 100,
    ReservationRefused = 200,
    ResourceLimitExceeded = 201,
    PermissionDenied = 202,
    ConnectionFailed = 203,
    NoReservation = 204,
    MalformedMessage = 400,
    UnexpectedMessage = 401,
};
std::string_view relayStatusName(RelayStatus s);

struct RelayPeer {
    PeerId id;
    std::vector<Multiaddr> addrs;
};

struct RelayReservation {
    uint64_t expire = 0;  // Unix seconds
    std::vector<Multiaddr> addrs;
    Bytes voucher;  // a sealed envelope; empty when the relay sent none
};

struct RelayLimit {
    uint32_t durationSeconds = 0;  // 0: none
    uint64_t dataBytes = 0;        // per direction; 0: none
};

struct HopMessage {
    enum class Type : int { Reserve = 0, Connect = 1, Status = 2 };
    Type type = Type::Status;
    std::optional<RelayPeer> peer;
    std::optional<RelayReservation> reservation;
    std::optional<RelayLimit> limit;
    std::optional<RelayStatus> status;
};

struct StopMessage {
    enum class Type : int { Connect = 0, Status = 1 };
    Type type = Type::Status;
    std::optional<RelayPeer> peer;
    std::optional<RelayLimit> limit;
    std::optional<RelayStatus> status;
};

Bytes encodeHopMessage(const HopMessage& m);
Result<HopMessage> decodeHopMessage(std::span<const uint8_t> bytes);
Bytes encodeStopMessage(const StopMessage& m);
Result<StopMessage> decodeStopMessage(std::span<const uint8_t> bytes);

}  // namespace tlk::netstack
