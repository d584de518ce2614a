/*
 * Converts IP addresses between text and a 16-byte form, and sorts them into local, routable and
 * grouped ones. IPv4 is stored behind a fixed prefix, so one masked comparison, inRange, serves
 * both families. isRoutable and groupKey build on those range tests, while splitHostPort works on
 * plain text and does not check that the host is an address.
 */
#include "platform/bch/net_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace tlk::bch {

namespace {

// The IPv4-mapped IPv6 prefix; an address starting with these 12 bytes is treated as IPv4
// throughout.
constexpr std::array<uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Whether ip lies in prefix/bits (both in 16-byte form).
bool inRange(const std::array<uint8_t, 16>& ip, const std::array<uint8_t, 16>& prefix, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        // Whole bytes are compared first, then the top bits of the last one: for 12 bits the masks
        // are ff and f0. At most 128 bits may be asked for.
        uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
        if ((ip[i] & mask) != (prefix[i] & mask)) return false;
    }
    return true;
}

// bits counts IPv4 bits only; the 96 bits of the mapped prefix are added, so an IPv6 address
// cannot match. The fourth byte is zero, which suits prefixes up to 24 bits.
bool inV4(const NetAddress& na, uint8_t a, uint8_t b, uint8_t c, int bits) {
    std::array<uint8_t, 16> p{};
    std::copy(kV4Prefix.begin(), kV4Prefix.end(), p.begin());
    p[12] = a, p[13] = b, p[14] = c;
    return inRange(na.ip, p, 96 + bits);
}

// Bytes not listed count as zero, so {} with 128 bits matches only the all-zero address. The list
// may hold at most 16 bytes.
bool inV6(const NetAddress& na, std::initializer_list<uint8_t> prefix, int bits) {
    std::array<uint8_t, 16> p{};
    std::copy(prefix.begin(), prefix.end(), p.begin());
    return inRange(na.ip, p, bits);
}

}  // namespace

std::optional<std::array<uint8_t, 16>> parseIp(const std::string& text) {
    std::array<uint8_t, 16> ip{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::copy(kV4Prefix.begin(), kV4Prefix.end(), ip.begin());
        // inet_pton writes network byte order, so the bytes can be copied as they are.
        std::memcpy(ip.data() + 12, &v4, 4);
        return ip;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(ip.data(), &v6, 16);
        return ip;
    }
    return std::nullopt;
}

std::string ipText(const std::array<uint8_t, 16>& ip) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (std::equal(kV4Prefix.begin(), kV4Prefix.end(), ip.begin()))
        inet_ntop(AF_INET, ip.data() + 12, buf, sizeof buf);
    else
        inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
    return buf;
}

bool isIpv4(const NetAddress& na) { return std::equal(kV4Prefix.begin(), kV4Prefix.end(), na.ip.begin()); }

// The brackets keep the colons of an IPv6 address apart from the one before the port, the form
// splitHostPort takes apart.
std::string netAddressKey(const NetAddress& na) {
    std::string host = ipText(na.ip);
    if (!isIpv4(na)) host = "[" + host + "]";
    return host + ":" + std::to_string(na.port);
}

// Host and port are returned as text: the port must not be empty but is not checked to be a
// number, and an empty host passes.
Result<std::pair<std::string, std::string>> splitHostPort(const std::string& text) {
    std::string host, port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos) return fail("missing ']' in address");
        // For "[::1]:80" the bracket is at 4, so the host is the 3 characters from 1 and the port
        // starts at 6.
        host = text.substr(1, close - 1);
        if (close + 1 >= text.size() || text[close + 1] != ':') return fail(kMissingPortError);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string::npos) return fail(kMissingPortError);
        // Without brackets a second colon is ambiguous, so a bare IPv6 address is refused.
        if (text.find(':') != colon) return fail("too many colons in address");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (port.empty()) return fail(kMissingPortError);
    return std::make_pair(host, port);
}

bool isLocal(const NetAddress& na) {
    return inV4(na, 127, 0, 0, 8) || inV6(na, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128);
}

bool isRoutable(const NetAddress& na) {
    if (isIpv4(na)) {
        // An IPv4 address is routable unless one of these ranges holds it; a new range needs only
        // a row here.
        static const struct {
            uint8_t a, b, c;
            int bits;
        } kUnroutable[] = {
            {0, 0, 0, 8},                               // "this network", unspecified
            {10, 0, 0, 8},    {172, 16, 0, 12},   {192, 168, 0, 16},  // RFC 1918
            {100, 64, 0, 10},                           // RFC 6598 shared
            {127, 0, 0, 8},                             // loopback
            {169, 254, 0, 16},                          // link-local
            {192, 0, 0, 24},                            // IETF protocol assignments
            {192, 0, 2, 24},  {198, 51, 100, 24}, {203, 0, 113, 24},  // RFC 5737
            {198, 18, 0, 15},                           // RFC 2544 benchmarking
            {224, 0, 0, 4},                             // multicast
            {240, 0, 0, 4},                             // reserved, broadcast
        };
        for (const auto& r : kUnroutable)
            if (inV4(na, r.a, r.b, r.c, r.bits)) return false;
        return true;
    }
    if (inV6(na, {}, 128)) return false;                              // unspecified
    if (isLocal(na)) return false;                                    // loopback
    if (inV6(na, {0xfc}, 7)) return false;                            // unique-local
    if (inV6(na, {0xfe, 0x80}, 10)) return false;                     // link-local
    if (inV6(na, {0xff}, 8)) return false;                            // multicast
    if (inV6(na, {0x20, 0x01, 0x0d, 0xb8}, 32)) return false;         // RFC 3849 documentation
    if (inV6(na, {0x20, 0x01, 0x00, 0x02, 0, 0}, 48)) return false;   // RFC 5180 benchmarking
    if (inV6(na, {0x20, 0x01, 0x00, 0x10}, 28)) return false;         // ORCHID
    if (inV6(na, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return false;  // IPv4-compatible (deprecated)
    return true;
}

// Addresses with the same key share a network: the first two bytes for IPv4, the first four for
// IPv6.
std::string groupKey(const NetAddress& na) {
    // Must come before the routable test, which also rejects loopback and would label it
    // "unroutable".
    if (isLocal(na)) return "local";
    if (!isRoutable(na)) return "unroutable";
    std::array<uint8_t, 16> masked{};
    if (isIpv4(na)) {
        // Copying the whole address keeps the mapped prefix, so ipText prints the result in dotted
        // form.
        masked = na.ip;
        masked[14] = masked[15] = 0;
        return ipText(masked) + "/16";
    }
    std::copy(na.ip.begin(), na.ip.begin() + 4, masked.begin());
    return ipText(masked) + "/32";
}

}  // namespace tlk::bch
