// The Kademlia key space: every key (a peer id's bytes, a provider key) is
// placed by its SHA-256, so ids of any length (34-byte RSA ids, 38-byte
// Ed25519 ones) compare alike. Distance is the XOR of two such hashes, read
// as a 256-bit big-endian number; the common prefix length (0 to 256) is the
// count of leading bits two hashes share. Plain values; any thread.
#pragma once

#include "platform/netstack/peer_id.h"

#include <array>
#include <cstdint>
#include <span>

namespace tlk::netstack {

using KadId = std::array<uint8_t, 32>;

KadId kadIdOf(std::span<const uint8_t> key);
inline KadId kadIdOf(const PeerId& peer) { return kadIdOf(peer.bytes()); }

// Leading bits in which a and b agree: 256 when they are equal.
int commonPrefixLength(const KadId& a, const KadId& b);

KadId kadDistance(const KadId& a, const KadId& b);

// True when a lies closer to target than b does.
bool kadCloser(const KadId& a, const KadId& b, const KadId& target);

}  // namespace tlk::netstack
