// Nodes of ours for the relay tests: hosts on 127.0.0.1 that dial from
// their own 127.0.0.x, a node behind a router (no inbound connections, a
// relay client, an echo of frames on the game protocol) and a relay.
#pragma once

#include "platform/netstack/delimited.h"
#include "platform/netstack/relay.h"

#include "dht_harness.h"
#include "vectors.h"

#include <asio/ip/address.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace tlk::netstack::test {

using namespace std::chrono_literals;
using tlk::test::unhex;

constexpr std::string_view kGameProtocol = "/tidelurker/1.0.0";

// Returns the same key on each call, which gives a Relay's host and its relay service one
// identity. Two Relay objects would therefore share a peer id.
inline PrivateKey ed25519Key() {
    return *PrivateKey::fromProtobuf(unhex(tlk::test::netstackVectors()["ed25519"]["private"]));
}

// A host on 127.0.0.1 dialling from 127.0.0.<from>.
inline std::unique_ptr<Host> makeHost(PrivateKey key, int from, bool acceptInbound = true,
                               std::shared_ptr<Timers> timers = systemTimers(), std::size_t perAddress = 8) {
    HostOptions o;
    // Port 0 lets the system pick a free port, so callers read the real one from
    // listenAddresses().
    o.listen = {*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
    o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(from));
    o.acceptInbound = acceptInbound;
    o.maxInboundPerAddress = perAddress;
    // With a manual clock, a jump forward could set off keep-alives and their time-outs and close
    // the sessions under test, so both are moved a year out. The comparison has to come before
    // timers is moved from on the next line.
    if (timers != systemTimers()) o.yamux.keepAliveInterval = o.yamux.keepAliveTimeout = std::chrono::hours(24 * 365);
    o.timers = std::move(timers);
    o.handlerThreads = 4;
    auto h = Host::create(std::move(key), std::move(o));
    if (!h) throw std::runtime_error(h.error().message());
    return std::move(*h);
}

// A node behind a router: no inbound connections, a relay client.
struct Hidden {
    // n picks both the key and the source address: n = 1 dials from 127.0.0.11.
    Hidden(int n, std::shared_ptr<Timers> timers = systemTimers())
        : host(makeHost(dhtNodeKey(n), 10 + n, false, std::move(timers))), client(*host) {
        host->setStreamHandler(
            std::string(kGameProtocol),
            [this](PeerStream& s) {
                // Set before the message is read, so a caller that has received the echo finds the
                // flag already up to date.
                relayedIn = s.relayed();
                auto m = readDelimited(s, 64 * 1024);
                if (!m) return;
                Bytes answer(m->begin(), m->end());
                // The added '!' shows that the answer came from this handler: "hi" returns as
                // "hi!".
                answer.push_back('!');
                (void)writeDelimited(s, answer);
                s.closeWrite();
                (void)s.readToEnd(0);
            },
            4);
    }
    ~Hidden() = default;
    std::unique_ptr<Host> host;
    // Built on *host, so it must stay declared after it; it is then also destroyed first.
    RelayClient client;
    std::atomic<bool> relayedIn{false};
};

struct Relay {
    explicit Relay(RelayLimits limits = {}, std::shared_ptr<Timers> timers = systemTimers(), std::size_t perAddress = 8)
        : host(makeHost(ed25519Key(), 2, true, std::move(timers), perAddress)), hop(*host, ed25519Key(), limits) {}
    std::vector<Multiaddr> addrs() const { return host->listenAddresses(); }
    std::unique_ptr<Host> host;
    RelayService hop;
};

// Sends one message and returns one answer, passing on the error of whichever step fails. It takes
// no address, so callers connect the two hosts beforehand. The 10 s deadline is set before the
// write and keeps a silent peer from hanging the test.
inline Result<Bytes> exchange(Host& from, const PeerId& to, const Bytes& message) {
    auto s = from.newStream(to, std::string(kGameProtocol));
    if (!s) return std::unexpected(s.error());
    (*s)->setDeadline(10s);
    if (auto w = writeDelimited(**s, message); !w) return std::unexpected(w.error());
    return readDelimited(**s, 64 * 1024);
}

}  // namespace tlk::netstack::test
