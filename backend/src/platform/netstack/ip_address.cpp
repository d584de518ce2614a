/*
 * Converts between socket addresses, text and the 16-byte form, classifies addresses by range, and
 * asks the system for interfaces and host names. IPv4 is stored behind a fixed 12-byte prefix, so
 * equality, isV4 and the range checks work on plain bytes in network order. Both system calls pass
 * their results through fromSockaddr, which drops other address families; the interface list is
 * then filtered by isUsableLocalAddress, while lookups are only freed of duplicates.
 */
#include "platform/netstack/ip_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace tlk::netstack {
namespace {

constexpr std::array<uint8_t, 12> kV4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<IpAddress> fromSockaddr(const sockaddr* sa) {
    // getifaddrs lists interfaces without an address with a null pointer here.
    if (!sa) return std::nullopt;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        // sin_addr is in network order, so its bytes are the dotted parts from left to right and
        // need no swapping.
        const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
        return IpAddress::v4(b[0], b[1], b[2], b[3]);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(sa);
        IpAddress a;
        std::memcpy(a.bytes.data(), &in->sin6_addr, 16);
        return a;
    }
    return std::nullopt;
}

}  // namespace

IpAddress IpAddress::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    IpAddress r;
    std::copy(kV4Prefix.begin(), kV4Prefix.end(), r.bytes.begin());
    r.bytes[12] = a, r.bytes[13] = b, r.bytes[14] = c, r.bytes[15] = d;
    return r;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // Bounds the copy below, which is needed because inet_pton wants a terminated string and a
    // string_view promises none.
    if (text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    std::string s(text);
    uint8_t v4b[4];
    if (inet_pton(AF_INET, s.c_str(), v4b) == 1) return v4(v4b[0], v4b[1], v4b[2], v4b[3]);
    IpAddress a;
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return a;
    return std::nullopt;
}

bool IpAddress::isV4() const { return std::equal(kV4Prefix.begin(), kV4Prefix.end(), bytes.begin()); }

std::string IpAddress::toString() const {
    if (!isV4()) return ip6Text(bytes);
    return std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." + std::to_string(bytes[14]) + "." +
           std::to_string(bytes[15]);
}

std::string ip6Text(const std::array<uint8_t, 16>& b) {
    std::array<unsigned, 8> g{};
    // Joins two bytes into a group, high byte first: 0x20 and 0x01 give 0x2001.
    for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
    // The longest run of two or more zero groups becomes "::" (the first of
    // equal runs).
    int bestAt = -1, bestLen = 1;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > bestLen) bestAt = i, bestLen = j - i;
        i = j;
    }
    std::string out;
    char buf[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestAt) {
            out += "::";
            // The loop's own increment adds the last step, so the next group read is the first one
            // after the run.
            i += bestLen - 1;
            continue;
        }
        // No separator after "::", which already ends in a colon; ::1 would otherwise gain a
        // third.
        if (!out.empty() && out.back() != ':') out += ':';
        // Writes lower case without leading zeros. A group has at most four hex digits, so the
        // buffer cannot run out.
        auto r = std::to_chars(buf, buf + sizeof buf, g[i], 16);
        out.append(buf, r.ptr);
    }
    return out;
}

// Private ranges such as 192.168/16 pass here; isPublicAddress is the stricter test.
bool isUsableLocalAddress(const IpAddress& a) {
    const auto& b = a.bytes;
    if (a.isV4()) {
        if (b[12] == 127) return false;                                  // loopback
        if (b[12] == 169 && b[13] == 254) return false;                  // link-local unicast
        if (b[12] == 224 && b[13] == 0 && b[14] == 0) return false;      // link-local multicast
        return true;
    }
    static constexpr std::array<uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (b == kLoopback) return false;
    // The mask keeps the top two bits of the second byte, so fe80 through febf match and fec0 does
    // not.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10
    if (b[0] == 0xff && b[1] == 0x02) return false;           // ff02::/16
    return true;
}

bool isPublicAddress(const IpAddress& a) {
    const auto& b = a.bytes;
    if (a.isV4()) {
        const uint8_t x = b[12], y = b[13], z = b[14];
        if (x == 0 || x == 10 || x == 127 || x >= 224) return false;  // this network, private, loopback, multicast, reserved
        // The top two bits being 01 means a second part from 64 to 127.
        if (x == 100 && (y & 0xc0) == 64) return false;               // shared address space
        if (x == 169 && y == 254) return false;                       // link-local
        if (x == 172 && (y & 0xf0) == 16) return false;               // private
        if (x == 192 && y == 168) return false;                       // private
        if (x == 192 && y == 0 && (z == 0 || z == 2)) return false;   // protocol assignments, documentation
        // Ignoring the lowest bit matches both 198.18 and 198.19.
        if (x == 198 && (y & 0xfe) == 18) return false;               // benchmarking
        if ((x == 198 && y == 51 && z == 100) || (x == 203 && y == 0 && z == 113)) return false;  // documentation
        return true;
    }
    // Accepts first bytes 0x20 to 0x3f, so loopback, fe80::/10 and multicast fail here without
    // tests of their own.
    if ((b[0] & 0xe0) != 0x20) return false;                              // not global unicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
    return true;
}

Result<std::vector<NetInterface>> systemInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return fail(std::string("cannot list network interfaces: ") + std::strerror(errno));
    // Frees the list on every way out; the names and addresses kept are copies.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    std::vector<NetInterface> out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // The system gives one entry per address, so entries are merged by name. An interface with
        // no usable address still appears, with an empty list.
        auto it = std::find_if(out.begin(), out.end(), [&](const NetInterface& n) { return n.name == i->ifa_name; });
        if (it == out.end()) it = out.insert(out.end(), NetInterface{i->ifa_name, std::vector<IpAddress>{}});
        auto a = fromSockaddr(i->ifa_addr);
        if (a && isUsableLocalAddress(*a)) it->addresses->push_back(*a);
    }
    return out;
}

Result<std::vector<IpAddress>> systemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the lookup would repeat each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // getaddrinfo returns its own error codes, so the text comes from gai_strerror and not from
    // errno.
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0)
        return fail("lookup " + host + ": " + gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(res, freeaddrinfo);
    std::vector<IpAddress> out;
    for (const addrinfo* r = res; r; r = r->ai_next) {
        auto a = fromSockaddr(r->ai_addr);
        // A linear search keeps the resolver's order, which sorting to find duplicates would lose.
        if (a && std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
    }
    return out;
}

}  // namespace tlk::netstack
