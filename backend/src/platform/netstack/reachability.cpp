/*
 * Decides whether the node can be dialled and passes the outcome on to the host's announced
 * addresses, the DHT's mode and the relay client's reservations. Construction and each mapping
 * change run the full decision; an identified peer only goes through the check that may reserve a
 * relay slot. The mutex is held for short reads and writes of the state, not during calls into the
 * host, DHT or relay client.
 */
#include "platform/netstack/reachability.h"

#include "log/log.h"
#include "platform/netstack/relay_message.h"

#include <algorithm>
#include <mutex>

namespace tlk::netstack {

bool isReachable(std::span<const IpAddress> interfaceAddrs, const std::optional<PortMapping>& mapping, bool bootstrap) {
    if (bootstrap) return true;
    if (std::ranges::any_of(interfaceAddrs, isPublicAddress)) return true;
    return mapping && isPublicAddress(mapping->external);
}

Multiaddr mappedAddress(const PortMapping& m) {
    const std::string ip = m.external.isV4() ? "/ip4/" + m.external.toString() : "/ip6/" + m.external.toString();
    return *Multiaddr::parse(ip + "/tcp/" + std::to_string(m.externalPort));
}

struct ReachabilityService::State {
    State(Host& h, Dht& d, RelayClient& r, Options o) : host(h), dht(d), relays(r), opts(std::move(o)) {}

    Host& host;
    Dht& dht;
    RelayClient& relays;
    const Options opts;
    mutable std::mutex mu;
    std::optional<PortMapping> mapping;
    bool reachable = false;

    std::vector<IpAddress> interfaceAddrs() const {
        std::vector<IpAddress> out;
        // A failed listing gives an empty result, so the answer then rests on the mapping, the
        // bootstrap flag or the override.
        auto list = opts.interfaces();
        if (!list) {
            log::Warn("Cannot list the network interfaces:", list.error().message());
            return out;
        }
        for (const auto& i : *list)
            if (i.addresses) out.insert(out.end(), i.addresses->begin(), i.addresses->end());
        return out;
    }

    void decide() {
        std::optional<PortMapping> m;
        {
            std::lock_guard lock(mu);
            m = mapping;
        }
        // The override beats even the bootstrap flag, and with it set the interfaces are not
        // listed at all.
        const bool now = opts.reachableOverride ? *opts.reachableOverride : isReachable(interfaceAddrs(), m, opts.bootstrap);
        // Only a mapping to a public address is worth announcing.
        std::vector<Multiaddr> external;
        if (m && isPublicAddress(m->external)) external.push_back(mappedAddress(*m));
        // Called with an empty list as well, so the address of a lost mapping does not stay
        // announced under "nat".
        host.setAnnounced("nat", std::move(external));
        {
            std::lock_guard lock(mu);
            reachable = now;
        }
        dht.setMode(now ? Dht::Mode::Server : Dht::Mode::Client);
        if (now) {
            // relays() returns a copy, so release() can change the client's own set during the
            // loop.
            for (const auto& r : relays.relays()) relays.release(r);
            return;
        }
        // While the node was reachable, consider() turned these peers away, so those still
        // connected are looked at again now.
        for (const auto& b : opts.bootstrapPeers)
            if (host.peerStore().connected(b)) consider(b, host.peerStore().protocols(b));
    }

    // Unreachable, a connected bootstrap node with the hop protocol becomes
    // one of our relays.
    void consider(const PeerId& peer, const std::vector<std::string>& protocols) {
        {
            std::lock_guard lock(mu);
            if (reachable) return;
        }
        if (!opts.bootstrapPeers.contains(peer)) return;
        if (std::ranges::find(protocols, kRelayHopProtocolId) == protocols.end()) return;
        const auto mine = relays.relays();
        if (std::ranges::find(mine, peer) != mine.end()) return;
        if (auto r = relays.reserve(peer); !r) log::Info("No relay slot at", peer.toString(), "-", r.error().message());
    }
};

ReachabilityService::ReachabilityService(Host& host, IdentifyService& identify, Dht& dht, RelayClient& relays,
                                         Options options)
    : state_(std::make_shared<State>(host, dht, relays, std::move(options))) {
    std::weak_ptr<State> weak = state_;
    // Registered before the first decision, so a peer identified in between is not missed. The
    // weak pointer turns events after the service's end into nothing.
    identify.addListener([weak](const PeerId& peer, const std::vector<std::string>& protocols) {
        if (auto st = weak.lock()) st->consider(peer, protocols);
    });
    state_->decide();
}

ReachabilityService::~ReachabilityService() = default;

void ReachabilityService::mappingChanged(const std::optional<PortMapping>& mapping) {
    {
        std::lock_guard lock(state_->mu);
        state_->mapping = mapping;
    }
    state_->decide();
}

bool ReachabilityService::reachable() const {
    std::lock_guard lock(state_->mu);
    return state_->reachable;
}

}  // namespace tlk::netstack
