// Our host against our host over 127.0.0.1 (each node dialling from its own
// 127.0.0.x), and against fake peers that hold sockets or streams open: one
// frame per stream, concurrent and crossing dials, resets, go-aways, the
// peer store's counts, and every limit the host holds a peer to.
#include "platform/netstack/host.h"

#include "net_harness.h"
#include "platform/netstack/eviction.h"
#include "vectors.h"

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace tlk::netstack {
namespace {
namespace host_test {

using namespace test;

PrivateKey nodeKey(int n) {
    // Two stored keys, one RSA key made once per run, and Ed25519 keys from
    // a seed beyond: nodes need ids of their own.
    static const PrivateKey made = *PrivateKey::generateRsa();
    if (n == 0) return *PrivateKey::fromProtobuf(tlk::test::unhex(tlk::test::netstackVectors()["rsa"]["private"]));
    if (n == 1) return *PrivateKey::fromProtobuf(tlk::test::unhex(tlk::test::netstackVectors()["ed25519"]["private"]));
    if (n == 2) return made;
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed[0] = static_cast<uint8_t>(n);
    seed[1] = 0xa5;
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_seed_keypair(pub.data(), secret.data(), seed.data());
    Bytes message{0x08, 0x01, 0x12, static_cast<uint8_t>(secret.size())};
    message.insert(message.end(), secret.begin(), secret.end());
    return *PrivateKey::fromProtobuf(message);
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

    auto small = makeHost(1, systemTimers(), [](HostOptions& o) { o.maxHandshakes = 3; });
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

// Connections in their upgrade hold places of their own: in all, per address
// and per range. With every place held, a newcomer from a range holding
// fewer takes the place of the oldest handshake of the range holding the
// most, and one from such a range is refused. Each place ends 5 s after its
// accept, whatever stage the upgrade is in. Before, handshakes counted with
// the live connections up to a fixed number, by exact address only, for 10 s
// in Noise and 10 more in the muxer choice.
TEST(Host, HandshakePlacesAreBoundedPerAddressPerRangeAndInAllAndGoToNewcomersFromFewerRanges) {
    auto timers = std::make_shared<ManualTimers>();
    auto a = makeHost(0, timers, [](HostOptions& o) {
        o.maxHandshakes = 4;
        o.maxHandshakesPerAddress = 2;
        o.maxHandshakesPerRange = 3;
    });
    std::vector<std::unique_ptr<FakePeer>> peers;
    auto join = [&](const std::string& from) {
        peers.push_back(std::make_unique<FakePeer>(portOf(*a), from));
        return peers.back()->admitted();
    };
    auto closed = [&](std::size_t i) { return eventually([&] { return !peers[i]->open(); }, 10s); };

    struct Row {
        const char* name;
        const char* from;
        bool admitted;
        int evicts = -1;  // the peer whose place it takes
    };
    const Row rows[] = {
        {"first of an address", "127.0.0.10", true},
        {"second of an address", "127.0.0.10", true},
        {"over its address", "127.0.0.10", false},
        {"another address of the range", "127.0.0.11", true},
        {"over its range", "127.0.0.12", false},
        {"another range: the last place", "127.1.0.10", true},
        {"a range holding fewer, every place held", "127.1.0.11", true, 0},
        {"a range holding as many as the most", "127.1.0.12", false},
        {"a range holding none", "127.2.0.10", true, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(join(r.from), r.admitted);
        if (r.evicts >= 0) {
            EXPECT_TRUE(closed(static_cast<std::size_t>(r.evicts)));
        }
    }
    // Those holding places stay until 5 s after their accept.
    const std::vector<std::size_t> holding{3, 5, 6, 8};
    for (auto i : holding) EXPECT_TRUE(peers[i]->open()) << i;
    timers->advance(kUpgradeTimeout - 1ms);
    for (auto i : holding) EXPECT_TRUE(peers[i]->open()) << i;
    timers->advance(1ms);
    for (auto i : holding) EXPECT_TRUE(closed(i)) << i;
    EXPECT_TRUE(join("127.0.0.12"));
}

// The 5 s hold from the accept through the muxer choice: a client that
// finished Noise and never names a muxer goes then too.
TEST(Host, TheWholeUpgradeEndsFiveSecondsAfterTheAccept) {
    auto timers = std::make_shared<ManualTimers>();
    auto a = makeHost(0, timers);
    TcpTransport client(nodeKey(1), TransportOptions{.timers = timers, .dialFrom = {}});
    auto conn = runOn(client.executor(), client.dial(a->listenAddresses().at(0)));
    ASSERT_TRUE(conn) << conn.error().message();
    auto read = asio::co_spawn(client.executor(), readBytes(**conn, 1), asio::use_future);
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
    timers->advance(kUpgradeTimeout - 1ms);
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
    timers->advance(1ms);
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(read.get());
    runOn(client.executor(), dropConnection(std::move(*conn)));
}

// TCP accepts per range: a burst, then the rate; another range has its own.
TEST(Host, AcceptsAreRateLimitedPerRangeWithABurst) {
    auto timers = std::make_shared<ManualTimers>();
    auto a = makeHost(0, timers, [](HostOptions& o) {
        o.acceptBurstPerRange = 3;
        o.acceptsPerSecondPerRange = 2;
    });
    std::vector<std::unique_ptr<FakePeer>> peers;
    auto join = [&](const std::string& from) {
        peers.push_back(std::make_unique<FakePeer>(portOf(*a), from));
        return peers.back()->admitted();
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(join("127.3.0." + std::to_string(10 + i))) << i;
    EXPECT_FALSE(join("127.3.0.13"));
    EXPECT_TRUE(join("127.4.0.10"));
    timers->advance(500ms);
    EXPECT_TRUE(join("127.3.0.14"));
    EXPECT_FALSE(join("127.3.0.15"));
}

// Honest newcomers and the node's own dial while hostile handshakes hold the
// node: silent ones, and ones sending a byte every 0.5 s, reopened as they
// close, from two addresses or from many ranges, beside an empty or a full
// inbound pool. Before, handshakes counted with the live connections up to
// the pool and 16 more, and one from two addresses beside a full pool or a
// crowd from many ranges held every place: no newcomer came in.
class HandshakeCrowd {
public:
    HandshakeCrowd(uint16_t port, bool trickle) : port_(port), trickle_(trickle), thread_([this] { io_.run(); }) {}
    ~HandshakeCrowd() {
        stop_ = true;
        work_.reset();
        io_.stop();
        thread_.join();
    }
    void add(const std::string& from, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) asio::co_spawn(io_, attacker(from), asio::detached);
    }
    std::size_t connects() const { return connects_; }

private:
    asio::awaitable<void> attacker(std::string from) {
        const Bytes opening = multistream({kMultistreamHeader, "/noise"});
        while (!stop_) {
            asio::ip::tcp::socket s(io_);
            std::error_code ec;
            s.open(asio::ip::tcp::v4(), ec);
            if (!ec) s.bind({asio::ip::make_address(from), 0}, ec);
            if (!ec)
                co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port_},
                                         asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) ++connects_;
            const auto opened = std::chrono::steady_clock::now();
            // Silent: until the node closes it. Trickling: a byte every
            // 0.5 s (the opening, then a Noise frame that never ends).
            for (std::size_t i = 0; !ec && !stop_; ++i) {
                if (!trickle_) {
                    uint8_t b;
                    co_await s.async_read_some(asio::buffer(&b, 1), asio::redirect_error(asio::use_awaitable, ec));
                    continue;
                }
                co_await asio::async_write(s, asio::buffer(&opening[i % opening.size()], 1),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
                // The pause, cut short when the node closes the connection.
                asio::steady_timer t(io_, 500ms);
                uint8_t b;
                std::error_code readEc, timerEc;
                using namespace asio::experimental::awaitable_operators;
                co_await (s.async_read_some(asio::buffer(&b, 1), asio::redirect_error(asio::use_awaitable, readEc)) ||
                          t.async_wait(asio::redirect_error(asio::use_awaitable, timerEc)));
                if (readEc && readEc != asio::error::operation_aborted) ec = readEc;
            }
            // Reopened at once as it closes; a refusal (closed at once) is
            // tried again a little later.
            if (std::chrono::steady_clock::now() - opened < 50ms) {
                asio::steady_timer pause(io_, 20ms);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
        }
    }

    uint16_t port_;
    bool trickle_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connects_{0};
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

TEST(Host, HostileHandshakesLeaveRoomForHonestNewcomersAndTheNodesOwnDial) {
    constexpr std::size_t kPool = 16;
    constexpr std::size_t kNewcomers = 9;
    struct Row {
        const char* name;
        bool trickle;
        bool manyRanges;
        bool poolFull;
    };
    const Row rows[] = {
        {"silent, 2 addresses, pool empty", false, false, false},
        {"silent, 2 addresses, pool full", false, false, true},
        {"a byte every 0.5 s, 2 addresses, pool full", true, false, true},
        {"silent, 34 ranges, pool empty", false, true, false},
        {"a byte every 0.5 s, 34 ranges, pool empty", true, true, false},
        {"silent, 34 ranges, pool full", false, true, true},
    };
    int next = 3;  // node keys
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto a = makeHost(0, systemTimers(), [](HostOptions& o) {
            o.maxInbound = kPool;
            // Fewer places than hostile connections in every row, and a
            // crowd's burst of accepts spent while it settles in.
            o.maxHandshakes = 16;
            o.maxHandshakesPerRange = 8;
            o.acceptBurstPerRange = 4;
            o.acceptsPerSecondPerRange = 1;
        });
        auto light = [&](const std::string& from) {
            return makeHost(next++, systemTimers(), [from](HostOptions& o) {
                o.dialFrom = asio::ip::make_address(from);
                o.handlerThreads = 1;
            });
        };
        std::vector<std::unique_ptr<Host>> pool;
        if (r.poolFull)
            for (std::size_t i = 0; i < kPool; ++i) {
                pool.push_back(light("127.50." + std::to_string(i) + ".1"));
                ASSERT_TRUE(pool.back()->connect(a->id(), a->listenAddresses())) << i;
            }
        ASSERT_TRUE(eventually([&] { return a->connectionCount() == pool.size(); }));

        HandshakeCrowd crowd(portOf(*a), r.trickle);
        std::size_t hostile = 0;
        if (r.manyRanges) {
            for (int k = 0; k < 34; ++k) crowd.add("127.10." + std::to_string(k) + ".1", 2);
            hostile = 68;
        } else {
            crowd.add("127.0.0.100", kMaxInboundPerAddress);
            crowd.add("127.0.0.101", kMaxInboundPerAddress);
            hostile = 2 * kMaxInboundPerAddress;
        }
        ASSERT_TRUE(eventually([&] { return crowd.connects() >= hostile; }));
        // The crowd settles in: refused ones come back, held ones stay.
        std::this_thread::sleep_for(1s);

        // One after another, as players come, each trying again for 10 s
        // as a player's game does.
        std::size_t in = 0;
        double slowest = 0;
        for (std::size_t i = 0; i < kNewcomers; ++i) {
            auto newcomer = light("127." + std::to_string(200 + i) + ".0.1");
            const auto start = std::chrono::steady_clock::now();
            const auto elapsed = [&] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            };
            Status joined = fail("not tried");
            while (!(joined = newcomer->connect(a->id(), a->listenAddresses())) && elapsed() < 10)
                std::this_thread::sleep_for(100ms);
            if (joined && elapsed() <= 10) {
                ++in;
                slowest = std::max(slowest, elapsed());
            }
        }
        auto target = light("127.60.0.1");
        const bool dialled = a->connect(target->id(), target->listenAddresses()).has_value();
        std::printf("%s: newcomers in %zu of %zu (the slowest %.2f s), own dial %s\n", r.name, in, kNewcomers,
                    slowest, dialled ? "made" : "refused");
        EXPECT_EQ(in, kNewcomers);
        EXPECT_TRUE(dialled);
    }
}

// A stream the handler threads cannot take now: the read sees the peer's
// reset, not the reader's own deadline (which a stream left waiting meets).
bool resetByPeer(PeerStream& s) {
    s.setDeadline(5s);
    std::array<uint8_t, 1> b;
    auto r = s.read(b);
    return !r && r.error().message() == "stream reset by the peer";
}

// Protocols without threads of their own share a few handler tasks, in all
// and per remote address; one with threads of its own gets them whatever the
// others hold, a few per address. A stream over a share is reset at once:
// before, it waited in the queue and the silent ones held every thread.
TEST(Host, HandlerThreadsAreSharedWithinLimitsAndKeptThreadsStayFree) {
    // What the handlers use outlives the host.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> holding{0};
    Received frames;
    auto a = makeHost(0, systemTimers(), [](HostOptions& o) {
        o.handlerThreads = 6;
        o.sharedHandlerTasks = 3;
        o.sharedHandlerTasksPerAddress = 2;
    });
    // The held handlers go before their host does, however the test ends.
    struct Releaser {
        std::promise<void>& p;
        ~Releaser() { p.set_value(); }
    } releaser{release};
    a->setStreamHandler("/test/slow", [&](PeerStream&) {
        ++holding;
        released.wait();
    }, 8);
    a->setStreamHandler(kFrames, frames.handler(), HandlerLimits{.perConnection = 8, .perAddress = 2, .ownThreads = 3});
    // Two identities on one address, and one on another.
    auto b1 = makeHost(1), b2 = makeHost(3, systemTimers(), [](HostOptions& o) { o.dialFrom = asio::ip::make_address("127.0.0.3"); });
    auto c = makeHost(4);
    for (Host* h : {b1.get(), b2.get(), c.get()}) {
        auto ok = h->connect(a->id(), a->listenAddresses());
        ASSERT_TRUE(ok) << ok.error().message();
    }
    std::vector<std::unique_ptr<PeerStream>> held;
    auto open = [&](Host& from, const std::string& protocol) {
        auto s = from.newStream(a->id(), protocol);
        EXPECT_TRUE(s) << s.error().message();
        return s ? std::move(*s) : nullptr;
    };
    auto hold = [&](Host& from, const std::string& protocol) {
        if (auto s = open(from, protocol)) held.push_back(std::move(s));
    };
    auto refused = [&](Host& from, const std::string& protocol) {
        // The reset may overtake the answer to the negotiation.
        auto s = from.newStream(a->id(), protocol);
        return !s || resetByPeer(**s);
    };

    hold(*b1, "/test/slow");
    hold(*b1, "/test/slow");
    ASSERT_TRUE(eventually([&] { return holding == 2; }));
    EXPECT_TRUE(refused(*b2, "/test/slow")) << "the address holds its share";
    hold(*c, "/test/slow");
    ASSERT_TRUE(eventually([&] { return holding == 3; }));
    EXPECT_TRUE(refused(*c, "/test/slow")) << "the shared tasks are all taken";

    hold(*b1, kFrames);
    hold(*b2, kFrames);
    EXPECT_TRUE(refused(*b2, kFrames)) << "the address holds its frame streams";
    auto s = open(*c, kFrames);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write(frame("from c")));
    s->closeWrite();
    EXPECT_EQ(frames.wait(1, 10s), std::vector<std::string>{"from c"});
    EXPECT_EQ(holding, 3);
}

// What an exchange brings back runs in a shared handler task counted at the
// connection's address, like a stream from there: answers from one address
// take at most its share, and one from another address still runs. Before,
// they counted at no address, and one address's took every shared task.
TEST(Host, AnExchangesResultCountsAtItsConnectionsAddress) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto a = makeHost(0, systemTimers(), [](HostOptions& o) {
        o.handlerThreads = 6;
        o.sharedHandlerTasks = 3;
        o.sharedHandlerTasksPerAddress = 2;
    });
    struct Releaser {
        std::promise<void>& p;
        bool done = false;
        void free() {
            if (!std::exchange(done, true)) p.set_value();
        }
        ~Releaser() { free(); }
    } releaser{release};
    // Two identities on one address, and one on another; each answers at once.
    auto b1 = makeHost(1), b2 = makeHost(3, systemTimers(), [](HostOptions& o) { o.dialFrom = asio::ip::make_address("127.0.0.3"); });
    auto c = makeHost(4);
    for (Host* h : {b1.get(), b2.get(), c.get()}) {
        h->setStreamHandler("/test/answer", [](PeerStream& s) { (void)s.write(Bytes{2, 'h', 'i'}); }, 8);
        auto ok = h->connect(a->id(), a->listenAddresses());
        ASSERT_TRUE(ok) << ok.error().message();
    }
    std::mutex mu;
    std::map<PeerId, int> running;
    std::atomic<int> finished{0};
    auto ask = [&](const Host& peer) {
        a->exchange(peer.id(), "/test/answer", {}, OpeningMessage::delimited(16, 5s), [&, id = peer.id()](Result<Bytes> r) {
            EXPECT_TRUE(r && *r == Bytes({'h', 'i'})) << (r ? "other bytes" : r.error().message());
            {
                std::lock_guard lock(mu);
                ++running[id];
            }
            released.wait();
            ++finished;
        });
    };
    auto runningAt = [&](std::initializer_list<const Host*> peers) {
        std::lock_guard lock(mu);
        int n = 0;
        for (const Host* p : peers) n += running[p->id()];
        return n;
    };
    ask(*b1);
    ask(*b1);
    ask(*b2);
    ASSERT_TRUE(eventually([&] { return runningAt({b1.get(), b2.get()}) == 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runningAt({b1.get(), b2.get()}), 2) << "the address holds its share, the third answer waits";
    ask(*c);
    EXPECT_TRUE(eventually([&] { return runningAt({c.get()}) == 1; }, 10s)) << "the other address's answer runs";
    releaser.free();
    EXPECT_TRUE(eventually([&] { return finished == 4; }, 10s));
}

// Opening messages whose bodies come slowly hold their bytes at the host
// from the moment their length is read, charged to their address and range:
// a table of one address, and of one range of addresses each under its own
// cap, that fill theirs exactly, then one message more. That one is reset;
// the others are handled once their bodies come, and meanwhile a message
// from another range is handled at once.
TEST(Host, PendingOpeningBytesStopAtTheCapsPerAddressAndPerRange) {
    constexpr std::size_t kMessage = 1000;
    struct Row {
        const char* name;
        std::vector<std::string> from;  // one slow message from each, in order
    };
    const Row rows[] = {
        {"one address", {"127.0.7.1", "127.0.7.1", "127.0.7.1", "127.0.7.1"}},
        {"one range", {"127.0.8.1", "127.0.8.2", "127.0.8.3", "127.0.8.4", "127.0.8.5", "127.0.8.6"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto a = makeHost(0, systemTimers(), [](HostOptions& o) {
            o.pendingBytesPerAddress = 3 * kMessage;
            o.pendingBytesPerRange = 5 * kMessage;
        });
        std::mutex mu;
        std::vector<std::string> handled;
        a->setStreamHandler("/test/big", [&](PeerStream& s) {
            const auto& m = s.opening();
            std::lock_guard lock(mu);
            handled.push_back(m ? std::string(m->begin(), m->begin() + 1) : "error");
        }, 8, OpeningMessage::delimited(2 * kMessage, 30s));
        const auto count = [&] {
            std::lock_guard lock(mu);
            return handled.size();
        };
        std::map<std::string, std::unique_ptr<Host>> senders;
        auto sender = [&](const std::string& from) -> Host& {
            auto& h = senders[from];
            if (!h) {
                h = makeHost(10 + static_cast<int>(senders.size()), systemTimers(),
                             [&](HostOptions& o) { o.dialFrom = asio::ip::make_address(from); });
                auto ok = h->connect(a->id(), a->listenAddresses());
                EXPECT_TRUE(ok) << ok.error().message();
            }
            return *h;
        };
        auto message = [&](char tag) {
            Bytes m;
            appendUvarint(m, kMessage);
            m.push_back(static_cast<uint8_t>(tag));
            m.resize(m.size() + kMessage - 1, 0x55);
            return m;
        };
        // Each slow message sends its length and the first bytes of its body.
        std::vector<std::pair<std::unique_ptr<PeerStream>, Bytes>> slow;
        for (std::size_t i = 0; i < row.from.size(); ++i) {
            auto s = sender(row.from[i]).newStream(a->id(), "/test/big");
            ASSERT_TRUE(s) << s.error().message();
            Bytes m = message(static_cast<char>('a' + i));
            ASSERT_TRUE((*s)->write(std::span(m).first(10)));
            slow.emplace_back(std::move(*s), Bytes(m.begin() + 10, m.end()));
        }
        // Each ends reset, or closed once its message is handled.
        std::vector<std::future<bool>> resets;
        for (auto& [s, rest] : slow)
            resets.push_back(std::async(std::launch::async, [&s = s] {
                s->setDeadline(20s);
                std::array<uint8_t, 1> b;
                auto r = s->read(b);
                return !r && r.error().message() == "stream reset by the peer";
            }));
        // One is refused once the others fill the cap: every length is read.
        EXPECT_TRUE(eventually([&] {
            return std::ranges::any_of(resets, [](auto& f) { return f.wait_for(0s) == std::future_status::ready; });
        }, 5s)) << "a message over the cap is refused at its length";
        // Another range's whole message is handled while those wait.
        {
            auto s = sender("127.0.9.1").newStream(a->id(), "/test/big");
            ASSERT_TRUE(s) << s.error().message();
            ASSERT_TRUE((*s)->write(message('z')));
            (*s)->closeWrite();
            EXPECT_TRUE(eventually([&] { return count() == 1; }, 10s));
        }
        for (auto& [s, rest] : slow) {
            (void)s->write(rest);
            s->closeWrite();
        }
        std::size_t reset = 0;
        for (auto& f : resets) reset += f.get();
        EXPECT_EQ(reset, 1u) << "the message over the cap, and only it, is refused";
        EXPECT_EQ(count(), row.from.size()) << "every message but the refused one";
        // The bytes handled are given back: the address sends again.
        auto s = sender(row.from.front()).newStream(a->id(), "/test/big");
        ASSERT_TRUE(s) << s.error().message();
        ASSERT_TRUE((*s)->write(message('y')));
        (*s)->closeWrite();
        EXPECT_TRUE(eventually([&] { return count() == row.from.size() + 1; }, 10s));
    }
}

// A full inbound pool still lets a newcomer in: once upgraded it evicts one
// of the connections no protection covers (eviction.h), never the one that
// carried something useful, never a kept one; with every one kept the
// newcomer goes. The node's own dials have a pool of their own, and a
// reserved slot beyond it. Before, the one pool turned both away.
TEST(Host, AFullInboundPoolMakesRoomForANewcomerAndLeavesDialsAlone) {
    // Room beyond what the protections shield, so that one may go.
    constexpr std::size_t kPool = kProtectedByKeyedRange + kProtectedByRecentFrame + 2;
    auto a = makeHost(0, systemTimers(), [](HostOptions& o) {
        o.maxInbound = kPool;
        o.maxOutbound = 1;
    });
    a->setStreamHandler(kFrames, [](PeerStream& s) {
        if (s.readToEnd(64)) s.markUseful();
    }, 4);
    std::vector<std::unique_ptr<Host>> p;
    for (std::size_t i = 0; i < kPool + 4; ++i)
        p.push_back(makeHost(3 + static_cast<int>(i), systemTimers(), [](HostOptions& o) { o.handlerThreads = 1; }));
    auto connected = [&](std::size_t i) { return p[i]->connectionCount() == 1; };
    auto join = [&](std::size_t i) { return p[i]->connect(a->id(), a->listenAddresses()); };
    auto earlierConnected = [&] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kPool; ++i) n += connected(i);
        return n;
    };

    // All dial from one range: its keyed place goes to the four oldest, and
    // half of the rest are older than `useful`, which would be the one to go
    // but for its frame.
    const std::size_t useful = kProtectedByKeyedRange + (kPool - kProtectedByKeyedRange) / 2;
    for (std::size_t i = 0; i < kPool; ++i) ASSERT_TRUE(join(i)) << i;
    ASSERT_TRUE(sendFrame(*p[useful], *a, "useful"));
    ASSERT_TRUE(eventually([&] { return a->streamCount(p[useful]->id()) == 0; }));
    ASSERT_TRUE(eventually([&] { return a->connectionCount() == kPool; }));
    ASSERT_TRUE(join(kPool));  // the pool is full: one of the others makes room
    EXPECT_TRUE(eventually([&] { return earlierConnected() == kPool - 1; }));
    EXPECT_TRUE(connected(useful) && connected(kPool));

    a->reserveSlot(p[0]->id());
    a->addEvictionGuard([first = p[0]->id(), late = p[kPool + 1]->id()](const PeerId& peer) {
        return peer != first && peer != late;
    });
    (void)join(kPool + 1);  // every one kept: the newcomer goes
    EXPECT_TRUE(eventually([&] { return !connected(kPool + 1); }));
    EXPECT_EQ(earlierConnected(), kPool - 1);
    EXPECT_EQ(a->connectionCount(), kPool);

    // Outbound: the pool of one, then a reserved slot.
    auto dial = [&](std::size_t i) { return a->connect(p[i]->id(), p[i]->listenAddresses()); };
    EXPECT_TRUE(dial(kPool + 2));
    auto over = dial(kPool + 3);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "the connection limit is reached");
    a->reserveSlot(p[kPool + 3]->id());
    EXPECT_TRUE(dial(kPool + 3));
    EXPECT_EQ(a->connectionCount(), kPool + 2);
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
