// Which inbound connection makes room when the host's inbound pool is full
// and a newcomer has finished its upgrade.
//
// One rule, as a list of protections and then a choice. Connections the
// host must keep (a relay reservation, a circuit, this node's relay or
// bootstrap node) are never taken. Of the others, protected in this order:
// 4 by a keyed hash of their range (the key is the host's own secret, so no
// peer can tell which ranges it favours), the 8 with the most recent
// accepted frame, and half of the rest, those connected longest. A crowd
// must beat the honest peers on every mark to push them out. The one taken
// is then, from the range that holds the most of what is left, the
// connection longest without an accepted frame (or, without any, longest
// connected).
//
// Addresses are cheap within a range: an IPv4 address's /24, an IPv6
// address's /32. A connection counts at its counting address (host.h); one
// without an address there (a relayed peer whose relay vouched for none)
// is a range of its own with its relay.
//
// Plain functions of a snapshot: the host calls them on its I/O thread.
#pragma once

#include "platform/netstack/host.h"

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlk::netstack {

using Bytes = std::vector<uint8_t>;

// Leading bits of an address that name its range.
inline constexpr unsigned kIpv4RangeBits = 24;
inline constexpr unsigned kIpv6RangeBits = 32;

// What each protection shields.
inline constexpr std::size_t kProtectedByKeyedRange = 4;
inline constexpr std::size_t kProtectedByRecentFrame = 8;

// The range an address counts in; an IPv4 address mapped into IPv6 counts
// as the IPv4 address.
Bytes addressRange(const asio::ip::address& address);
// The range a connection counts in: its address's, or without one the pair
// (relay, peer); the same for every connection that has neither.
Bytes countingRange(const CountingAddress& at);
// The order of the protection by range: a keyed hash of the range.
uint64_t keyedRange(std::span<const uint8_t> key, std::span<const uint8_t> range);

struct EvictionCandidate {
    CountingAddress from;
    std::chrono::system_clock::time_point connectedAt;
    // The last frame the layer above accepted, if any came.
    std::optional<std::chrono::system_clock::time_point> lastFrame;
    // Never evicted.
    bool kept = false;
};

// The index of the connection to evict among inbound ones, key being the
// host's secret for the protection by range; none when every one is kept
// or protected.
std::optional<std::size_t> chooseEviction(std::span<const EvictionCandidate> inbound, std::span<const uint8_t> key);

}  // namespace tlk::netstack
