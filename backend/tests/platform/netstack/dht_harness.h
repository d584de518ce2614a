// Nodes of our own for the identify and DHT tests: a host on 127.0.0.1
// (dialling from its own 127.0.0.x) with identify and the DHT on it.
#pragma once

#include "platform/netstack/dht.h"
#include "platform/netstack/identify.h"

#include <asio/ip/address.hpp>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlk::netstack::test {

inline PrivateKey dhtNodeKey(int n) {
    // Ids of their own, made once per run as tests first need them.
    static std::mutex mu;
    static std::vector<PrivateKey> keys;
    std::lock_guard lock(mu);
    while (keys.size() <= static_cast<std::size_t>(n)) keys.push_back(*PrivateKey::generateRsa());
    return keys[static_cast<std::size_t>(n)];
}

inline std::unique_ptr<Host> makeDhtHost(int n, std::shared_ptr<Timers> timers = systemTimers()) {
    HostOptions o;
    o.listen = {*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
    o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(2 + n));
    // Tests on a manual clock move it by minutes at once, which would cut
    // every idle connection for a keep-alive never answered in time.
    if (timers != systemTimers()) o.yamux.keepAliveInterval = o.yamux.keepAliveTimeout = std::chrono::hours(24 * 365);
    o.timers = std::move(timers);
    // Enough handler tasks that a peer meets its stream limit, not the pool.
    o.handlerThreads = 2 * kMaxInboundKadStreams;
    auto h = Host::create(dhtNodeKey(n), std::move(o));
    if (!h) throw std::runtime_error(h.error().message());
    return std::move(*h);
}

struct DhtNode {
    explicit DhtNode(int n, Dht::Mode mode = Dht::Mode::Server) : DhtNode(n, options(mode)) {}
    DhtNode(int n, Dht::Options o, std::shared_ptr<Timers> timers = systemTimers())
        : host(makeDhtHost(n, std::move(timers))),
          identify(std::make_unique<IdentifyService>(*host, IdentifyService::Options{})),
          dht(std::make_unique<Dht>(*host, *identify, std::move(o))) {}
    ~DhtNode() {
        dht.reset();
        identify.reset();
        host.reset();
    }
    static Dht::Options options(Dht::Mode mode) {
        Dht::Options o;
        o.mode = mode;
        return o;
    }
    // Stops the node as a crash or a lost link does, telling its peers
    // nothing. Dropping the DHT first would have identify push a protocol
    // list without the DHT to every connected peer, and they would drop the
    // node at once; with identify gone first no push goes out. The DHT asks
    // identify only in bootstrap(), which must not run meanwhile.
    void vanish() {
        identify.reset();
        dht.reset();
        host.reset();
    }
    const PeerId& id() const { return host->id(); }
    Status connect(const DhtNode& to) { return host->connect(to.id(), to.host->listenAddresses()); }
    bool knowsProtocols(const DhtNode& of) { return !host->peerStore().protocols(of.id()).empty(); }

    std::unique_ptr<Host> host;
    std::unique_ptr<IdentifyService> identify;
    std::unique_ptr<Dht> dht;
};

}  // namespace tlk::netstack::test
