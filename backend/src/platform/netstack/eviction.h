// Which inbound connection makes room when the host's inbound pool is full
// and a newcomer has finished its upgrade.
//
// Addresses are cheap within a range, so the choice starts from the range
// (an IPv4 address's /24, an IPv6 address's /64) that holds the most inbound
// connections, and within it takes the connection longest without an
// accepted frame (or, without any, longest connected). Connections the host
// must keep (a relay reservation, a circuit, this node's relay or bootstrap
// node) are never taken, nor are the ones with the most recent frames, up to
// half the pool: a peer that keeps sending frames protects only so much.
//
// Plain functions of a snapshot: the host calls them on its I/O thread.
#pragma once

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
inline constexpr unsigned kIpv6RangeBits = 64;

// The range an address counts in; an IPv4 address mapped into IPv6 counts
// as the IPv4 address.
Bytes addressRange(const asio::ip::address& address);

struct EvictionCandidate {
    // The address the connection comes from (a relayed one: its relay's);
    // none when unknown.
    std::optional<asio::ip::address> from;
    std::chrono::system_clock::time_point connectedAt;
    // The last accepted frame, if any came.
    std::optional<std::chrono::system_clock::time_point> lastFrame;
    // Never evicted.
    bool kept = false;
};

// The index of the connection to evict among inbound ones, pool being the
// size of the inbound pool; none when every one is kept.
std::optional<std::size_t> chooseEviction(std::span<const EvictionCandidate> inbound, std::size_t pool);

}  // namespace tlk::netstack
