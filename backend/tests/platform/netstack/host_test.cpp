// Our host against our host over 127.0.0.1 (each node dialling from its own
// 127.0.0.x), and against fake peers that hold sockets or streams open: one
// frame per stream, concurrent and crossing dials, resets, go-aways, the
// peer store's counts, and every limit the host holds a peer to.
#include "platform/netstack/host.h"

#include "net_harness.h"
#include "vectors.h"

#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tlk::netstack {
namespace {
namespace host_test {

using namespace test;

PrivateKey nodeKey(int n) {
    // Two stored keys and one made once per run: nodes need ids of their own.
    static const PrivateKey made = *PrivateKey::generateRsa();
    if (n == 0) return *PrivateKey::fromProtobuf(tlk::test::unhex(tlk::test::netstackVectors()["rsa"]["private"]));
    if (n == 1) return *PrivateKey::fromProtobuf(tlk::test::unhex(tlk::test::netstackVectors()["ed25519"]["private"]));
    return made;
}

std::unique_ptr<Host> makeHost(int n, std::shared_ptr<Timers> timers = systemTimers(),
                               const std::function<void(HostOptions&)>& adjust = {}) {
    HostOptions o;
    o.listen = {*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
    o.timers = std::move(timers);
    o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(2 + n));
    if (adjust) adjust(o);
    auto h = Host::create(nodeKey(n), std::move(o));
    if (!h) throw std::runtime_error(h.error().message());
    return std::move(*h);
}

uint16_t portOf(const Host& h) {
    const auto v = h.listenAddresses().at(0).components()[1].value;
    return static_cast<uint16_t>(v[0] << 8 | v[1]);
}

Status sendFrame(Host& from, const Host& to, const std::string& body) {
    auto s = from.newStream(to.id(), kFrames);
    if (!s) return std::unexpected(s.error());
    if (auto w = (*s)->write(frame(body)); !w) return w;
    (*s)->closeWrite();
    return Status{};
}


TEST(Host, NodesExchangeFramesAndCountEachOtherInTheirPeerStores) {
    auto a = makeHost(0), b = makeHost(1);
    EXPECT_EQ(a->peerStore().count(), 1u);
    EXPECT_EQ(a->peerStore().peers(), std::vector<PeerId>{a->id()});
    EXPECT_EQ(a->peerStore().addresses(a->id()), a->listenAddresses());

    Received atA, atB;
    a->setStreamHandler(kFrames, atA.handler(), 32);
    b->setStreamHandler(kFrames, atB.handler(), 32);
    { auto c = b->connect(a->id(), a->listenAddresses()); ASSERT_TRUE(c) << c.error().message(); }
    ASSERT_TRUE(sendFrame(*b, *a, "from b"));
    ASSERT_TRUE(sendFrame(*a, *b, "from a"));  // over the connection b made
    EXPECT_EQ(atA.wait(1), std::vector<std::string>{"from b"});
    EXPECT_EQ(atB.wait(1), std::vector<std::string>{"from a"});
    EXPECT_EQ(a->connectionCount(), 1u);
    EXPECT_EQ(a->peerStore().count(), 2u);
    EXPECT_EQ(b->peerStore().count(), 2u);
    EXPECT_TRUE(b->peerStore().publicKey(a->id()));
    EXPECT_TRUE(eventually([&] { return a->streamCount(b->id()) == 0 && b->streamCount(a->id()) == 0; }));

    auto rtt = a->ping(b->id());
    ASSERT_TRUE(rtt) << rtt.error().message();
    EXPECT_TRUE(b->ping(a->id()));
}

TEST(Host, AHundredConcurrentStreamsToOnePeer) {
    auto a = makeHost(0), b = makeHost(1);
    Received atA;
    a->setStreamHandler(kFrames, atA.handler(), 128);
    { auto c = b->connect(a->id(), a->listenAddresses()); ASSERT_TRUE(c) << c.error().message(); }
    std::vector<std::future<Status>> sends;
    for (int i = 0; i < 100; ++i)
        sends.push_back(std::async(std::launch::async, [&, i] { return sendFrame(*b, *a, "frame " + std::to_string(i)); }));
    for (auto& f : sends) EXPECT_TRUE(f.get());
    auto got = atA.wait(100);
    EXPECT_EQ(got.size(), 100u);
    EXPECT_TRUE(eventually([&] { return a->streamCount(b->id()) == 0 && b->streamCount(a->id()) == 0; }));
    EXPECT_EQ(b->connectionCount(), 1u);
}

TEST(Host, ASimultaneousDialKeepsOneConnection) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto a = makeHost(0), b = makeHost(1);
        Received atA, atB;
        a->setStreamHandler(kFrames, atA.handler(), 32);
        b->setStreamHandler(kFrames, atB.handler(), 32);
        auto fromA = std::async(std::launch::async, [&] { return a->connect(b->id(), b->listenAddresses()); });
        auto fromB = std::async(std::launch::async, [&] { return b->connect(a->id(), a->listenAddresses()); });
        EXPECT_TRUE(fromA.get());
        EXPECT_TRUE(fromB.get());
        EXPECT_TRUE(eventually([&] { return a->connectionCount() == 1 && b->connectionCount() == 1; }));
        ASSERT_TRUE(sendFrame(*a, *b, "a"));
        ASSERT_TRUE(sendFrame(*b, *a, "b"));
        EXPECT_EQ(atA.wait(1).size(), 1u);
        EXPECT_EQ(atB.wait(1).size(), 1u);
    }
}

TEST(Host, AResetStreamReportsAnErrorAtBothEnds) {
    auto a = makeHost(0), b = makeHost(1);
    std::promise<std::string> handlerSaw;
    a->setStreamHandler("/test/reset-by-handler", [](PeerStream& s) {
        std::array<uint8_t, 1> b;
        if (s.readExact(b)) s.reset();
    }, 4);
    a->setStreamHandler("/test/reset-by-sender", [&](PeerStream& s) {
        std::array<uint8_t, 1> b;
        (void)s.readExact(b);
        auto r = s.readExact(b);
        handlerSaw.set_value(r ? "no error" : r.error().message());
    }, 4);
    { auto c = b->connect(a->id(), a->listenAddresses()); ASSERT_TRUE(c) << c.error().message(); }

    auto s = b->newStream(a->id(), "/test/reset-by-handler");
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE((*s)->write(Bytes{1}));
    std::array<uint8_t, 1> buf;
    auto r = (*s)->read(buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "stream reset by the peer");

    auto t = b->newStream(a->id(), "/test/reset-by-sender");
    ASSERT_TRUE(t);
    ASSERT_TRUE((*t)->write(Bytes{1}));
    (*t)->reset();
    auto saw = handlerSaw.get_future();
    ASSERT_EQ(saw.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(saw.get(), "stream reset by the peer");
}

TEST(Host, AGoAwayEndsTheConnectionCleanly) {
    auto a = makeHost(0), b = makeHost(1);
    { auto c = b->connect(a->id(), a->listenAddresses()); ASSERT_TRUE(c) << c.error().message(); }
    ASSERT_TRUE(eventually([&] { return a->connectionCount() == 1; }));
    a->disconnect(b->id());
    EXPECT_TRUE(eventually([&] { return a->connectionCount() == 0 && b->connectionCount() == 0; }));
    EXPECT_FALSE(a->peerStore().connected(b->id()));
    // a never dialled b, so it keeps no address for it and b leaves its
    // store; b keeps a's address for a while.
    EXPECT_EQ(a->peerStore().count(), 1u);
    EXPECT_EQ(b->peerStore().count(), 2u);
    EXPECT_TRUE(b->connect(a->id()));  // from the peer store
}

TEST(Host, ADialToADeadAddressFailsAtTheTimeout) {
    auto timers = std::make_shared<ManualTimers>();
    auto b = makeHost(1, timers);
    // Accepts connections in the kernel and never says a word.
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto dead = *Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(silent.local_endpoint().port()));
    const PeerId someone = PeerId::fromPublicKey(nodeKey(0).publicKey());
    auto dial = std::async(std::launch::async, [&] { return b->connect(someone, std::span(&dead, 1)); });
    ASSERT_TRUE(eventually([&] { return timers->pending() >= 2; }));  // the dial's and the upgrade's
    EXPECT_EQ(dial.wait_for(100ms), std::future_status::timeout);
    timers->advance(std::chrono::seconds(10));
    ASSERT_EQ(dial.wait_for(20s), std::future_status::ready);
    auto r = dial.get();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

TEST(Host, InboundConnectionsStopAtTheCapPerAddressAndInAll) {
    auto a = makeHost(0);
    std::vector<std::unique_ptr<FakePeer>> held;
    for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<FakePeer>(portOf(*a)));
    FakePeer ninth(portOf(*a));
    EXPECT_TRUE(ninth.closedByPeer());
    held.clear();

    auto small = makeHost(1, systemTimers(), [](HostOptions& o) { o.maxConnections = 3; });
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<FakePeer>(portOf(*small)));
    FakePeer fourth(portOf(*small));
    EXPECT_TRUE(fourth.closedByPeer());
    // A freed place is taken again.
    held.pop_back();
    EXPECT_TRUE(eventually([&] {
        FakePeer again(portOf(*small));
        again.send(multistream({kMultistreamHeader, "/noise"}));
        try {
            return again.readMultistream() == kMultistreamHeader;
        } catch (const std::exception&) {
            return false;
        }
    }));
}

TEST(Host, InboundStreamsStopAtTheLimitOfTheirProtocol) {
    auto a = makeHost(0), b = makeHost(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> handled{0};
    a->setStreamHandler(kFrames, [&](PeerStream&) {
        released.wait();
        ++handled;
    }, 32);
    { auto c = b->connect(a->id(), a->listenAddresses()); ASSERT_TRUE(c) << c.error().message(); }
    std::vector<std::unique_ptr<PeerStream>> open;
    for (int i = 0; i < 32; ++i) {
        auto s = b->newStream(a->id(), kFrames);
        ASSERT_TRUE(s) << s.error().message();
        open.push_back(std::move(*s));
    }
    // The reset may overtake the answer to the negotiation.
    auto over = b->newStream(a->id(), kFrames);
    std::array<uint8_t, 1> buf;
    auto r = over ? (*over)->read(buf) : std::unexpected(over.error());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("stream reset by the peer"), std::string::npos) << r.error().message();

    release.set_value();
    EXPECT_TRUE(eventually([&] { return handled == 32; }));
    open.clear();
    EXPECT_TRUE(eventually([&] {
        auto s = b->newStream(a->id(), kFrames);
        if (!s) return false;
        std::array<uint8_t, 1> one;
        auto got = (*s)->read(one);  // the handler returns at once and closes
        return !got && (*s)->atEnd();
    }));
}

TEST(Host, AStreamThatNeverNegotiatesIsResetAtTheTimeout) {
    auto timers = std::make_shared<ManualTimers>();
    auto a = makeHost(0, timers);
    // A client by hand: Noise and Yamux, then a stream that says nothing.
    TcpTransport client(nodeKey(1), TransportOptions{.timers = timers, .dialFrom = {}});
    auto conn = runOn(client.executor(), client.dial(a->listenAddresses().at(0)));
    ASSERT_TRUE(conn) << conn.error().message();
    const std::vector<std::string> yamux{std::string(kYamuxProtocolId)};
    ASSERT_TRUE(runOn(client.executor(), multistreamSelect(**conn, yamux)));
    auto session = runOn(client.executor(), [&]() -> asio::awaitable<std::shared_ptr<YamuxSession>> {
        co_return YamuxSession::start(std::move(*conn), true, {}, timers, client.gate(), client.executor(),
                                      [](std::shared_ptr<YamuxStream> s) { s->reset(); }, [](const Error&) {});
    }());
    auto stream = runOn(client.executor(), [&]() -> asio::awaitable<std::shared_ptr<YamuxStream>> {
        co_return *session->open();
    }());
    ASSERT_TRUE(eventually([&] { return a->streamCount(client.peerId()) == 1; }));
    timers->advance(std::chrono::seconds(10));
    auto r = runOn(client.executor(), [&]() -> asio::awaitable<Result<std::size_t>> {
        std::array<uint8_t, 1> b;
        co_return co_await stream->readSome(b);
    }());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "stream reset by the peer");
    runOn(client.executor(), [&]() -> asio::awaitable<void> {
        session->close(Error("done"));
        stream.reset();
        session.reset();
        co_return;
    }());
}

}  // namespace host_test
}  // namespace
}  // namespace tlk::netstack
