// The peer stack's TCP transport: dials and listens on "/ip4/…/tcp/…" and
// "/ip6/…/tcp/…" multiaddrs and upgrades every connection to a secure one
// (multistream "/noise", then Noise XX with the libp2p payload).
//
// The transport owns one I/O thread; every coroutine it hands out runs there
// (co_spawn onto executor() from other threads). A dial gives up after the
// dial timeout, and an upgrade that has not finished 10 s after the
// connection opened closes it, so a stalled peer holds no task or buffer.
// Deadlines follow the injected clock, checked every check interval.
// Connections handed out must go before the transport does.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"
#include "platform/netstack/secure_conn.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace tlk::netstack {

struct TransportOptions {
    std::chrono::milliseconds dialTimeout{10'000};
    std::chrono::milliseconds upgradeTimeout{10'000};
    std::shared_ptr<const Clock> clock = systemClock();
    // How often running deadlines are compared with the clock.
    std::chrono::milliseconds checkInterval{100};
};

class TcpTransport {
public:
    using ConnectionHandler = std::function<void(std::unique_ptr<SecureConnection>)>;

    explicit TcpTransport(PrivateKey identity, TransportOptions options = {});
    ~TcpTransport();
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    const PeerId& peerId() const { return peerId_; }
    asio::any_io_executor executor() const;

    // Listens on addr (port 0 picks a free one) and returns the address bound.
    // Each connection that completes its upgrade goes to onConnection on the
    // I/O thread; failed ones are logged and closed.
    Result<Multiaddr> listen(const Multiaddr& addr, ConnectionHandler onConnection);
    // Dials addr; with a "/p2p/<id>" at its end, a peer with another id is
    // refused.
    asio::awaitable<Result<std::unique_ptr<SecureConnection>>> dial(Multiaddr addr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    PeerId peerId_;
};

}  // namespace tlk::netstack
