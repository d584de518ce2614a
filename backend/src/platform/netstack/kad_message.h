// The DHT's message ("/ipfs/kad/1.0.0"): its type, a key, closer peers and
// provider peers. Peer ids travel as raw id bytes and addresses as binary
// multiaddrs. Records (values) are never kept: this DHT stores none.
//
// Decoding bounds what a peer can make us hold: a message is at most 1 MiB,
// at most 20 closer and 20 provider peers are taken, each with at most 10
// addresses; peers with malformed ids and malformed addresses are skipped.
// Plain values; any thread.
#pragma once

#include "base/result.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tlk::netstack {

inline constexpr std::string_view kKadProtocolId = "/ipfs/kad/1.0.0";
inline constexpr std::size_t kMaxKadMessage = 1024 * 1024;
inline constexpr std::size_t kMaxKadPeersPerList = 20;
inline constexpr std::size_t kMaxKadAddrsPerPeer = 10;

enum class KadType : int { PutValue = 0, GetValue = 1, AddProvider = 2, GetProviders = 3, FindNode = 4, Ping = 5 };

enum class KadConnection : int { NotConnected = 0, Connected = 1, CanConnect = 2, CannotConnect = 3 };

struct KadPeer {
    PeerId id;
    std::vector<Multiaddr> addrs;
    KadConnection connection = KadConnection::NotConnected;
};

struct KadMessage {
    KadType type = KadType::Ping;
    Bytes key;
    // A PUT_VALUE or GET_VALUE carried a record (whose value we drop).
    bool hasRecord = false;
    std::vector<KadPeer> closerPeers;
    std::vector<KadPeer> providerPeers;
};

Bytes encodeKadMessage(const KadMessage& m);
// An unknown message type or bytes that are not the message refuse it.
Result<KadMessage> decodeKadMessage(std::span<const uint8_t> bytes);

}  // namespace tlk::netstack
