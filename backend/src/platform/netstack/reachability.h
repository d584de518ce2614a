// Whether peers can dial this node, and what follows from it.
//
// A regular node counts as reachable only when one of its interfaces has a
// public address or the gateway maps its port to a public external
// address; a bootstrap node always does. A reachable node runs its DHT in
// server mode. An unreachable one runs it in client mode, so peers do not
// keep dialling addresses that fail, and reserves a relay slot at every
// connected bootstrap node that offers the hop protocol, announcing the
// circuit addresses it gets. A test override forces either answer, so no
// test depends on the machine's own interfaces or gateway.
//
// The service decides once when made and again whenever the port mapping
// changes (notify it) or a peer is identified. No reachability probes of
// other stacks are answered: none of our nodes needs them.
//
// Threads: any thread may call; identify's listener runs in the host's
// handler tasks. Make it after the host, identify service, DHT and relay
// client, and drop it before them.
#pragma once

#include "platform/netstack/dht.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/ip_address.h"
#include "platform/netstack/port_mapping.h"
#include "platform/netstack/relay.h"

#include <memory>
#include <optional>
#include <set>
#include <span>

namespace tlk::netstack {

// The rule on its own: interfaces' addresses and the mapping that holds.
bool isReachable(std::span<const IpAddress> interfaceAddrs, const std::optional<PortMapping>& mapping, bool bootstrap);

// The address a working mapping adds to what the host announces.
Multiaddr mappedAddress(const PortMapping& m);

class ReachabilityService {
public:
    struct Options {
        bool bootstrap = false;
        InterfaceLister interfaces = systemInterfaces;
        // Forces the answer (tests).
        std::optional<bool> reachableOverride;
        // The bootstrap nodes; unreachable, this node reserves at them.
        std::set<PeerId> bootstrapPeers;
    };

    ReachabilityService(Host& host, IdentifyService& identify, Dht& dht, RelayClient& relays, Options options);
    ~ReachabilityService();
    ReachabilityService(const ReachabilityService&) = delete;
    ReachabilityService& operator=(const ReachabilityService&) = delete;

    // The port mapping changed (the mapper's listener calls this).
    void mappingChanged(const std::optional<PortMapping>& mapping);
    bool reachable() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tlk::netstack
