// Network addresses of peers: their text forms, the key the address book files
// them under, whether they can be reached across the internet, and the network
// group that limits outbound connections to one per group. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/bch/wire_messages.h"

namespace tlk::bch {

// Resolves a host name (or an IP literal) to its IP addresses, as text.
using NameResolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

// An IPv4 or IPv6 literal into the 16-byte form (IPv4 mapped); nothing for
// anything else.
std::optional<std::array<uint8_t, 16>> parseIp(const std::string& text);
std::string ipText(const std::array<uint8_t, 16>& ip);
bool isIpv4(const NetAddress& na);

// "host:port", IPv6 hosts in brackets: the address book's key.
std::string netAddressKey(const NetAddress& na);

// Splits "host:port" ("[v6]:port" for IPv6). Fails with kMissingPortError
// when there is no port or it is malformed.
inline constexpr const char* kMissingPortError = "missing port in address";
Result<std::pair<std::string, std::string>> splitHostPort(const std::string& text);

bool isLocal(const NetAddress& na);
// Reachable across the internet: not unspecified, loopback, private, shared,
// link-local, documentation, benchmarking, multicast, reserved or IPv6
// unique-local.
bool isRoutable(const NetAddress& na);

// "local" for local addresses, "unroutable" for the rest that are not
// routable, the /16 of an IPv4 address and the /32 of an IPv6 address.
std::string groupKey(const NetAddress& na);

}  // namespace tlk::bch
