// Multiaddrs: self-describing peer addresses, as text ("/ip4/1.2.3.4/tcp/1")
// and as the binary form peers exchange (varint protocol code, then the value:
// fixed-size for addresses and ports, varint-length-prefixed for names and
// peer ids). Only the protocols our stack speaks are known: ip4, ip6, tcp,
// dns4, dns6, p2p and p2p-circuit. An address holding anything else, or bytes
// that do not decode, is refused as a whole, so callers skip it.
//
// Text follows libp2p's parser: protocol names are case-sensitive, empty
// segments are ignored, ports are plain decimals, and IPv6 is printed in its
// shortest form (RFC 5952, without a dotted IPv4 tail). Values are immutable;
// any thread may use them.
#pragma once

#include "base/result.h"
#include "platform/netstack/peer_id.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::netstack {

enum class Protocol : uint32_t {
    Ip4 = 4,
    Tcp = 6,
    Ip6 = 41,
    Dns4 = 54,
    Dns6 = 55,
    P2pCircuit = 290,
    P2p = 421,
};

// Longest binary address we read from a peer; real ones are under 200 bytes.
inline constexpr std::size_t kMaxMultiaddrBytes = 1024;

class Multiaddr {
public:
    struct Component {
        Protocol protocol;
        Bytes value;  // as in the binary form, without a length prefix
        bool operator==(const Component&) const = default;
    };

    static Result<Multiaddr> parse(std::string_view text);
    static Result<Multiaddr> fromBytes(std::span<const uint8_t> bytes);

    const Bytes& bytes() const { return bytes_; }
    const std::vector<Component>& components() const { return components_; }
    std::string toString() const;
    // The id of the last p2p component (the peer the address leads to).
    std::optional<PeerId> peerId() const;

    bool operator==(const Multiaddr& o) const { return bytes_ == o.bytes_; }

private:
    Multiaddr() = default;
    void append(Component c);

    Bytes bytes_;
    std::vector<Component> components_;
};

}  // namespace tlk::netstack
