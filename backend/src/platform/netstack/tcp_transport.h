// The peer stack's TCP transport: dials and listens on "/ip4/…/tcp/…" and
// "/ip6/…/tcp/…" multiaddrs and upgrades every connection to a secure one
// (multistream "/noise", then Noise XX with the libp2p payload).
//
// The transport owns one I/O thread; every coroutine it hands out runs there
// (co_spawn onto executor() from other threads). A dial gives up after the
// dial timeout, and an upgrade that has not finished 10 s after the
// connection opened closes it, so a stalled peer holds no task or buffer.
// Deadlines run on the injected timer facility. Connections handed out must
// go before the transport does.
#pragma once

#include "base/result.h"
#include "base/timers.h"
#include "platform/netstack/io_gate.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"
#include "platform/netstack/secure_conn.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tlk::netstack {

struct TransportOptions {
    std::chrono::milliseconds dialTimeout{10'000};
    std::chrono::milliseconds upgradeTimeout{10'000};
    std::shared_ptr<Timers> timers = systemTimers();
    // Source address of outgoing connections; nodes that share one machine
    // in tests each take their own 127.0.0.x.
    std::optional<asio::ip::address> dialFrom;
};

// The place an accepted connection holds while it upgrades. Whoever gave
// the place may end the upgrade early (a newcomer takes the place, the time
// is up) through what each stage of the upgrade sets here.
class UpgradeTicket {
public:
    virtual ~UpgradeTicket() = default;
    // cancel closes what the upgrade runs over; empty when nothing is to be
    // closed now. I/O thread only.
    virtual void setCancel(std::function<void()> cancel) = 0;
};

class TcpTransport {
public:
    using ConnectionHandler = std::function<void(std::unique_ptr<SecureConnection>)>;
    // Asked on the I/O thread for each accepted socket before its upgrade:
    // a ticket admits it (the connection holds the ticket for as long as it
    // lives), null refuses it at once. During Noise the ticket's cancel
    // closes the socket.
    using AcceptGate = std::function<std::shared_ptr<UpgradeTicket>(const asio::ip::address& remote)>;

    explicit TcpTransport(PrivateKey identity, TransportOptions options = {});
    ~TcpTransport();
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    const PeerId& peerId() const { return peerId_; }
    asio::any_io_executor executor() const;
    // Closed when the transport goes; work posted through it after that is dropped.
    const std::shared_ptr<IoGate>& gate() const;

    // Listens on addr (port 0 picks a free one) and returns the address bound.
    // Each connection that completes its upgrade goes to onConnection on the
    // I/O thread; failed ones are logged and closed.
    Result<Multiaddr> listen(const Multiaddr& addr, ConnectionHandler onConnection, AcceptGate admit = {});
    // Dials addr; with a "/p2p/<id>" at its end, a peer with another id is
    // refused.
    asio::awaitable<Result<std::unique_ptr<SecureConnection>>> dial(Multiaddr addr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    PeerId peerId_;
};

}  // namespace tlk::netstack
