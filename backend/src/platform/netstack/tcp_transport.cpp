/*
 * Opens and accepts TCP sockets and runs each through the secure upgrade before anyone else sees
 * it. A single io_context, driven by one thread, carries the accept loops, the upgrades and the
 * dials, so they need no locks among themselves. An accepted socket passes the admission gate, is
 * upgraded in its own coroutine under a deadline and then goes to the connection handler; a
 * dialled one takes the same steps inside the caller's coroutine and is returned. Deadlines do not
 * interrupt a coroutine directly: they close the socket, and the pending operation then fails.
 */
#include "platform/netstack/tcp_transport.h"

#include "log/log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <map>
#include <thread>

namespace tlk::netstack {
namespace {

using asio::ip::tcp;

// Accepts an IP component followed by TCP and, optionally, one closing P2P component; anything
// longer is refused rather than cut short. The peer id is ignored here, and dial() takes it from
// the address itself.
Result<tcp::endpoint> endpointOf(const Multiaddr& addr) {
    const auto& c = addr.components();
    if (c.size() < 2 || c[1].protocol != Protocol::Tcp ||
        (c[0].protocol != Protocol::Ip4 && c[0].protocol != Protocol::Ip6) ||
        (c.size() > 2 && !(c.size() == 3 && c[2].protocol == Protocol::P2p)))
        return fail("not a TCP address: " + addr.toString());
    asio::ip::address ip;
    if (c[0].protocol == Protocol::Ip4) {
        asio::ip::address_v4::bytes_type b;
        std::copy(c[0].value.begin(), c[0].value.end(), b.begin());
        ip = asio::ip::address_v4(b);
    } else {
        asio::ip::address_v6::bytes_type b;
        std::copy(c[0].value.begin(), c[0].value.end(), b.begin());
        ip = asio::ip::address_v6(b);
    }
    // The port is stored high byte first: 15 and 161 give 15 * 256 + 161 = 4001.
    const uint16_t port = static_cast<uint16_t>(c[1].value[0] << 8 | c[1].value[1]);
    return tcp::endpoint(ip, port);
}

Result<Multiaddr> multiaddrOf(const tcp::endpoint& ep) {
    const auto ip = ep.address();
    return Multiaddr::parse((ip.is_v4() ? "/ip4/" : "/ip6/") + ip.to_string() + "/tcp/" + std::to_string(ep.port()));
}

}  // namespace

// The order of the members matters. Destroying io destroys the coroutines still suspended in it,
// and these refer to identity and opts, so both are declared before io and outlive it. The
// acceptors and the work guard refer to io and are declared after it.
struct TcpTransport::Impl {
    PrivateKey identity;
    TransportOptions opts;
    asio::io_context io{1};
    // Keeps run() from returning while nothing is pending, as before the first listen or dial.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<IoGate> gate = std::make_shared<IoGate>(io.get_executor());
    std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
    std::thread thread;

    Impl(PrivateKey id, TransportOptions o) : identity(std::move(id)), opts(std::move(o)) {}

    Deadline watch(std::chrono::milliseconds after, std::function<void()> expire) {
        return Deadline(opts.timers, gate, after, std::move(expire));
    }

    // Upgrades one accepted socket and hands the result on. The parameters are taken by value
    // because the coroutine is detached and outlives the accept loop's turn that started it.
    asio::awaitable<void> upgradeInbound(tcp::socket socket, ConnectionHandler onConnection,
                                         std::shared_ptr<UpgradeTicket> ticket) {
        auto stream = std::make_unique<TcpStream>(std::move(socket));
        // Ownership moves into secureInbound below, but the stream object stays where it is on the
        // heap, so this pointer lets the deadline and the ticket close it during the handshake.
        TcpStream* raw = stream.get();
        // Taken now, because the stream is gone by the time a failed upgrade is logged.
        const std::string remote = stream->remote();
        Result<std::unique_ptr<SecureConnection>> conn;
        {
            Deadline d = watch(opts.upgradeTimeout, [raw] { raw->close(); });
            if (ticket) ticket->setCancel([raw] { raw->close(); });
            conn = co_await secureInbound(std::move(stream), identity);
            // The stream is gone or inside the connection: the next stage
            // says how to end it.
            if (ticket) ticket->setCancel({});
            // Closing the stream makes the handshake fail with a plain I/O error; this puts the
            // real cause in its place. An upgrade that succeeded keeps its result even if the
            // deadline fired.
            if (!conn && d.fired()) conn = fail("the upgrade did not finish in time");
        }
        if (!conn) {
            log::Warn("Refused the peer connection from", remote, "-", conn.error().message());
            co_return;
        }
        (*conn)->attach(std::move(ticket));
        onConnection(std::move(*conn));
    }

    // Accepts until the acceptor is closed. Each upgrade is spawned separately, so a slow peer
    // does not delay the next accept.
    asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, ConnectionHandler onConnection,
                                     AcceptGate admit) {
        for (;;) {
            std::error_code ec;
            tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (ec) {
                // Out of descriptors and the like: back off rather than spin.
                log::Warn("Accepting a peer connection failed:", ec.message());
                asio::steady_timer pause(io, std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            std::shared_ptr<UpgradeTicket> ticket;
            if (admit) {
                // The peer may already have gone, in which case the address cannot be read, the
                // gate is not asked and the null ticket drops the socket. Without a gate a null
                // ticket is normal and the upgrade goes ahead.
                auto remote = socket.remote_endpoint(ec);
                if (!ec) ticket = admit(remote.address());
                if (!ticket) {
                    socket.close(ec);
                    continue;
                }
            }
            asio::co_spawn(io, upgradeInbound(std::move(socket), onConnection, std::move(ticket)), asio::detached);
        }
    }
};

// The peer id comes from the key inside impl_, since the parameter has been moved from. The thread
// gets the address of io, which stays put because Impl lives on the heap.
TcpTransport::TcpTransport(PrivateKey identity, TransportOptions options)
    : impl_(std::make_unique<Impl>(std::move(identity), std::move(options))),
      peerId_(PeerId::fromPublicKey(impl_->identity.publicKey())) {
    impl_->thread = std::thread([io = &impl_->io] {
        // No exception may leave the thread; a handler that throws is a bug
        // we log and run past.
        for (;;) {
            try {
                // After an exception run() may simply be called again; a normal return means the
                // context was stopped or ran out of work.
                io->run();
                return;
            } catch (const std::exception& e) {
                log::Error("peer transport: unexpected exception:", e.what());
            }
        }
    });
}

TcpTransport::~TcpTransport() {
    // The acceptors close with the rest once the thread is gone.
    impl_->gate->close();
    // stop() makes run() return without working off what is queued, so the join does not wait for
    // peers. It must not happen on the I/O thread, which cannot join itself.
    impl_->work.reset();
    impl_->io.stop();
    impl_->thread.join();
}

asio::any_io_executor TcpTransport::executor() const { return impl_->io.get_executor(); }

const std::shared_ptr<IoGate>& TcpTransport::gate() const { return impl_->gate; }

// Opens, binds and listens on the caller's thread so that errors come back directly; after the
// first failure the remaining steps are skipped and ec keeps its cause.
Result<Multiaddr> TcpTransport::listen(const Multiaddr& addr, ConnectionHandler onConnection, AcceptGate admit) {
    auto ep = endpointOf(addr);
    if (!ep) return std::unexpected(ep.error());
    auto acceptor = std::make_shared<tcp::acceptor>(impl_->io);
    std::error_code ec;
    acceptor->open(ep->protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(*ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listening on " + addr.toString() + ": " + ec.message());
    // Read back from the socket, since a request for port 0 is given its real port only by the
    // bind.
    auto bound = multiaddrOf(acceptor->local_endpoint(ec));
    if (!bound) return bound;
    // The acceptor list and the loop belong to the I/O thread, so both are touched only from
    // there.
    asio::post(impl_->io, [impl = impl_.get(), acceptor, onConnection = std::move(onConnection),
                           admit = std::move(admit)]() mutable {
        impl->acceptors.push_back(acceptor);
        asio::co_spawn(impl->io, impl->acceptLoop(acceptor, std::move(onConnection), std::move(admit)),
                       asio::detached);
    });
    return bound;
}

asio::awaitable<Result<std::unique_ptr<SecureConnection>>> TcpTransport::dial(Multiaddr addr) {
    Impl& impl = *impl_;
    auto ep = endpointOf(addr);
    if (!ep) co_return std::unexpected(ep.error());
    tcp::socket socket(impl.io);
    if (impl.opts.dialFrom) {
        // Binding needs an open socket; without dialFrom, async_connect opens it itself. Port 0
        // leaves the source port to the system.
        std::error_code ec;
        socket.open(ep->protocol(), ec);
        if (!ec) socket.bind(tcp::endpoint(*impl.opts.dialFrom, 0), ec);
        if (ec) co_return fail("dialling " + addr.toString() + " from " + impl.opts.dialFrom->to_string() + ": " +
                               ec.message());
    }
    {
        // The deadline refers to the local socket, so its scope must end before the socket is
        // moved into the stream. Connect and upgrade have separate deadlines: with the defaults a
        // dial can take up to about 20 s.
        Deadline d = impl.watch(impl.opts.dialTimeout, [&socket] {
            std::error_code ignored;
            socket.close(ignored);
        });
        std::error_code ec;
        co_await socket.async_connect(*ep, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail("dialling " + addr.toString() + ": " + (d.fired() ? "timed out" : ec.message()));
    }
    auto stream = std::make_unique<TcpStream>(std::move(socket));
    TcpStream* raw = stream.get();
    Result<std::unique_ptr<SecureConnection>> conn;
    {
        Deadline d = impl.watch(impl.opts.upgradeTimeout, [raw] { raw->close(); });
        conn = co_await secureOutbound(std::move(stream), impl.identity, addr.peerId());
        if (!conn && d.fired()) conn = fail("the upgrade did not finish in time");
    }
    if (!conn) {
        log::Warn("Refused the peer connection to", addr.toString(), "-", conn.error().message());
        co_return std::unexpected(conn.error().wrap("dialling " + addr.toString()));
    }
    co_return std::move(*conn);
}

}  // namespace tlk::netstack
