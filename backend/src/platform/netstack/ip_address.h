// IP addresses as the peer stack meets them outside multiaddrs: the machine's
// interface addresses and the answers of a host name lookup. An address is
// held as 16 bytes, IPv4 in its IPv4-mapped IPv6 form, so that "has an IPv4
// form" is one test. The system lister and resolver are plain functions;
// callers take them as parameters so that tests can hand their own tables.
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::netstack {

struct IpAddress {
    std::array<uint8_t, 16> bytes{};

    static IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    static IpAddress v6(const std::array<uint8_t, 16>& b) { return IpAddress{b}; }
    // Dotted IPv4 or any IPv6 text that inet_pton reads.
    static std::optional<IpAddress> parse(std::string_view text);

    // True for IPv4 addresses, IPv4-mapped IPv6 ones included.
    bool isV4() const;
    // Dotted decimal for IPv4, the shortest RFC 5952 form otherwise.
    std::string toString() const;

    bool operator==(const IpAddress&) const = default;
};

// The shortest RFC 5952 text of 16 address bytes (no dotted IPv4 tail).
std::string ip6Text(const std::array<uint8_t, 16>& bytes);

// False for the addresses a node must not announce: loopback (127/8, ::1),
// link-local unicast (169.254/16, fe80::/10) and link-local multicast
// (224.0.0.0/24, ff02::/16).
bool isUsableLocalAddress(const IpAddress& a);

// True for addresses the internet can route to this machine: IPv4 outside
// the private, shared (100.64/10), loopback, link-local, multicast and
// reserved ranges and the "this network" and documentation ones; IPv6 in
// global unicast (2000::/3) outside the documentation prefix.
bool isPublicAddress(const IpAddress& a);

struct NetInterface {
    std::string name;
    Result<std::vector<IpAddress>> addresses;  // an error when they cannot be read
};

// Interfaces in the system's order with their addresses in order.
using InterfaceLister = std::function<Result<std::vector<NetInterface>>()>;
// Name lookup: every address of the answer in order; an error when the lookup
// fails.
using HostResolver = std::function<Result<std::vector<IpAddress>>(const std::string& host)>;

// getifaddrs, keeping only the addresses isUsableLocalAddress accepts.
Result<std::vector<NetInterface>> systemInterfaces();
// getaddrinfo for stream sockets, IPv4 and IPv6, duplicates dropped.
Result<std::vector<IpAddress>> systemResolve(const std::string& host);

}  // namespace tlk::netstack
