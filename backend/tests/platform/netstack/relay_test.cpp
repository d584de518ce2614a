// Circuit relay v2: its messages and voucher, circuit addresses, and nodes
// of ours that accept no inbound connections reaching each other through a
// relay of ours, within the relay's limits.
#include "platform/netstack/delimited.h"
#include "platform/netstack/envelope.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/reachability.h"
#include "platform/netstack/relay.h"

#include "net_harness.h"
#include "relay_harness.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tlk::netstack {
namespace {
namespace relay_test {

using namespace std::chrono_literals;
using namespace test;

// Ed25519 keys made from a seed at once (RSA ones take long to generate,
// and the limit tests need over a hundred peers).
PrivateKey quickKey(int n) {
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed[0] = static_cast<uint8_t>(n);
    seed[1] = static_cast<uint8_t>(n >> 8);
    seed[2] = 0x5a;
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};  // the seed, then the public key
    crypto_sign_seed_keypair(pub.data(), secret.data(), seed.data());
    Bytes message{0x08, 0x01, 0x12, static_cast<uint8_t>(secret.size())};
    message.insert(message.end(), secret.begin(), secret.end());
    return *PrivateKey::fromProtobuf(message);
}

PeerId rsaId() { return *PeerId::fromBytes(unhex(tlk::test::netstackVectors()["rsa"]["peerIdBytes"])); }
PeerId edId() { return *PeerId::fromBytes(unhex(tlk::test::netstackVectors()["ed25519"]["peerIdBytes"])); }

TEST(RelayMessages, RoundTripAndRefuseMalformed) {
    HopMessage reserve;
    reserve.type = HopMessage::Type::Status;
    reserve.status = RelayStatus::Ok;
    reserve.reservation = RelayReservation{1'700'003'600, {*Multiaddr::parse("/ip4/1.2.3.4/tcp/4001")}, Bytes{1, 2}};
    reserve.limit = RelayLimit{120, 131072};
    auto back = decodeHopMessage(encodeHopMessage(reserve));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, RelayStatus::Ok);
    EXPECT_EQ(back->reservation->expire, 1'700'003'600u);
    EXPECT_EQ(back->reservation->addrs, reserve.reservation->addrs);
    EXPECT_EQ(back->limit->dataBytes, 131072u);

    StopMessage connect;
    connect.type = StopMessage::Type::Connect;
    connect.peer = RelayPeer{edId(), {}};
    auto stop = decodeStopMessage(encodeStopMessage(connect));
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->peer->id, edId());

    const std::vector<Bytes> malformed = {
        {},                              // no type
        {0x08, 0x07},                    // unknown type
        {0x08, 0x01, 0x12, 0x02, 0x0a},  // truncated peer
        {0x08, 0x01, 0x12, 0x03, 0x0a, 0x01, 0x00},  // peer id that does not decode
        Bytes(kMaxRelayMessage + 1, 0),
    };
    for (const auto& m : malformed) {
        EXPECT_FALSE(decodeHopMessage(m)) << m.size();
        EXPECT_FALSE(decodeStopMessage(m)) << m.size();
    }
}

TEST(RelayVoucher, SealsAndOpensOnlyUnderItsDomainAndSigner) {
    const PrivateKey relayKey = ed25519Key();
    const PeerId relay = PeerId::fromPublicKey(relayKey.publicKey());
    auto sealed = sealVoucher(relayKey, ReservationVoucher{relay, rsaId(), 1'700'003'600});
    ASSERT_TRUE(sealed);
    auto v = openVoucher(*sealed);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->relay, relay);
    EXPECT_EQ(v->peer, rsaId());
    EXPECT_EQ(v->expiration, 1'700'003'600u);

    Bytes tampered = *sealed;
    tampered[tampered.size() - 1] ^= 1;
    EXPECT_FALSE(openVoucher(tampered));
    EXPECT_FALSE(openEnvelope(*sealed, "another-domain"));
    // Signed by someone other than the relay it names.
    auto foreign = sealVoucher(test::dhtNodeKey(0), ReservationVoucher{relay, rsaId(), 1});
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(openVoucher(*foreign));
}

TEST(CircuitAddress, SplitsOneRelayOfEitherKeyType) {
    for (const PeerId& relay : {rsaId(), edId()}) {
        const std::string relayPart = "/ip4/1.2.3.4/tcp/4001/p2p/" + relay.toString();
        auto a = Multiaddr::parse(relayPart + "/p2p-circuit/p2p/" + rsaId().toString());
        ASSERT_TRUE(a);
        EXPECT_TRUE(isCircuitAddress(*a));
        auto parts = splitCircuitAddress(*a);
        ASSERT_TRUE(parts) << parts.error().message();
        EXPECT_EQ(parts->relay, relay);
        EXPECT_EQ(parts->relayAddr.toString(), relayPart);
        EXPECT_EQ(parts->peer, rsaId());
    }
    const std::string ed = edId().toString();
    for (const std::string& bad : {"/ip4/1.2.3.4/tcp/1/p2p-circuit/p2p/" + ed,
                                  "/ip4/1.2.3.4/tcp/1/p2p/" + ed + "/p2p-circuit/p2p/" + ed + "/p2p-circuit",
                                  "/ip4/1.2.3.4/tcp/1/p2p/" + ed + "/p2p-circuit/ip4/1.2.3.4"}) {
        auto a = Multiaddr::parse(bad);
        ASSERT_TRUE(a) << bad;
        EXPECT_FALSE(splitCircuitAddress(*a)) << bad;
    }
    EXPECT_FALSE(isCircuitAddress(*Multiaddr::parse("/ip4/1.2.3.4/tcp/1")));
}

TEST(Relay, TwoHiddenNodesReachEachOtherThroughIt) {
    Relay relay;
    Hidden a(0), b(1);
    ASSERT_TRUE(a.host->connect(relay.host->id(), relay.addrs()));
    ASSERT_TRUE(b.host->connect(relay.host->id(), relay.addrs()));
    auto slotA = a.client.reserve(relay.host->id());
    auto slotB = b.client.reserve(relay.host->id());
    ASSERT_TRUE(slotA) << slotA.error().message();
    ASSERT_TRUE(slotB) << slotB.error().message();
    EXPECT_EQ(relay.hop.reservationCount(), 2u);

    // b counts the connection at a's address, which the relay named.
    std::mutex seenMu;
    std::vector<ConnectionInfo> seen;
    b.host->addConnectionObserver([&](const ConnectionInfo& c) {
        std::lock_guard lock(seenMu);
        seen.push_back(c);
    });

    // b announces its circuit address, built from the relay's addresses.
    ASSERT_FALSE(slotB->circuitAddrs.empty());
    const auto circuit = slotB->circuitAddrs.front();
    EXPECT_EQ(circuit.toString(), relay.addrs().front().toString() + "/p2p/" + relay.host->id().toString() +
                                      "/p2p-circuit/p2p/" + b.host->id().toString());
    const auto announced = b.host->listenAddresses();
    EXPECT_NE(std::find(announced.begin(), announced.end(), circuit), announced.end());

    // A direct dial fails (b accepts none), then the circuit carries it.
    std::vector<Multiaddr> both = b.host->listenAddresses();
    ASSERT_TRUE(a.host->connect(b.host->id(), both));
    auto answer = exchange(*a.host, b.host->id(), Bytes{'h', 'i'});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, (Bytes{'h', 'i', '!'}));
    EXPECT_TRUE(b.relayedIn);
    EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == 1; }));
    const auto relayedIn = [&] { return std::ranges::find_if(seen, [](const ConnectionInfo& c) { return c.relayed; }); };
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(seenMu);
        return relayedIn() != seen.end();
    }));
    {
        std::lock_guard lock(seenMu);
        auto relayed = relayedIn();
        EXPECT_EQ(relayed->countingAddress.ip, asio::ip::make_address("127.0.0.10"));
        EXPECT_EQ(relayed->countingAddress.relay, relay.host->id());
    }

    // And back the other way over the same relayed connection.
    auto back = exchange(*b.host, a.host->id(), Bytes{'y', 'o'});
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, (Bytes{'y', 'o', '!'}));
}

TEST(Relay, RefusesConnectWithoutReservationAndMalformedRequests) {
    Relay relay;
    Hidden a(0), b(1);
    ASSERT_TRUE(a.host->connect(relay.host->id(), relay.addrs()));
    ASSERT_TRUE(b.host->connect(relay.host->id(), relay.addrs()));

    auto s = a.host->newStream(relay.host->id(), std::string(kRelayHopProtocolId));
    ASSERT_TRUE(s);
    HopMessage connect;
    connect.type = HopMessage::Type::Connect;
    connect.peer = RelayPeer{b.host->id(), {}};
    auto m = hopRequest(**s, connect);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->status, RelayStatus::NoReservation);

    // A circuit dial to b fails the same way.
    auto circuit = Multiaddr::parse(relay.addrs().front().toString() + "/p2p/" + relay.host->id().toString() +
                                    "/p2p-circuit/p2p/" + b.host->id().toString());
    const auto err = a.host->connect(b.host->id(), std::span(&*circuit, 1));
    ASSERT_FALSE(err);
    EXPECT_NE(err.error().message().find("NO_RESERVATION"), std::string::npos) << err.error().message();

    ASSERT_TRUE(a.client.reserve(relay.host->id()));
    for (const auto* protocol : {&kRelayHopProtocolId, &kRelayStopProtocolId}) {
        Host& from = protocol == &kRelayHopProtocolId ? *a.host : *relay.host;
        const PeerId to = protocol == &kRelayHopProtocolId ? relay.host->id() : a.host->id();
        auto raw = from.newStream(to, std::string(*protocol));
        ASSERT_TRUE(raw) << raw.error().message();
        (*raw)->setDeadline(10s);
        ASSERT_TRUE(writeDelimited(**raw, Bytes{0x08, 0x05, 0x12}));
        auto reply = readDelimited(**raw, kMaxRelayMessage);
        ASSERT_TRUE(reply);
        auto status = protocol == &kRelayHopProtocolId ? decodeHopMessage(*reply)->status : decodeStopMessage(*reply)->status;
        EXPECT_EQ(status, RelayStatus::MalformedMessage);
        EXPECT_FALSE(readDelimited(**raw, kMaxRelayMessage));
        EXPECT_TRUE((*raw)->atEnd());
    }
}

// A silent hop or stop stream, or identify push, gives its handler thread
// back at a deadline of its own, well before the handler time-out; a stop
// stream from a peer that is no relay of ours is reset before anything is
// read. Before, each held a thread for the whole handler time-out.
TEST(Relay, SilentOpeningStreamsGiveTheirHandlerBackAtTheirOwnDeadline) {
    auto timers = std::make_shared<ManualTimers>();
    Relay relay({}, timers);
    IdentifyService identify(*relay.host, IdentifyService::Options{});
    Hidden a(0, timers);
    auto stranger = makeHost(quickKey(900), 40, true, timers);
    ASSERT_TRUE(a.host->connect(relay.host->id(), relay.addrs()));
    ASSERT_TRUE(a.client.reserve(relay.host->id()));
    ASSERT_TRUE(a.host->connect(stranger->id(), stranger->listenAddresses()));

    struct Case {
        const char* name;
        Host& from;
        const Host& to;
        std::string_view protocol;
        bool waits;  // until the opening deadline; else reset at once
    };
    const Case cases[] = {
        {"stop from a stranger", *stranger, *a.host, kRelayStopProtocolId, false},
        {"stop from our relay", *relay.host, *a.host, kRelayStopProtocolId, true},
        {"hop", *a.host, *relay.host, kRelayHopProtocolId, true},
        {"identify push", *a.host, *relay.host, kIdentifyPushProtocolId, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(eventually([&] { return c.from.streamCount(c.to.id()) == 0; }));
        const auto timersBefore = timers->pending();
        auto s = c.from.newStream(c.to.id(), std::string(c.protocol));
        if (c.waits) {
            ASSERT_TRUE(s) << s.error().message();
            // The handler's ceiling and its own deadline for the opening
            // message are set: the clock may move.
            ASSERT_TRUE(eventually([&] { return timers->pending() >= timersBefore + 2; }, 10s));
            timers->advance(kOpeningMessageTimeout);
        }
        // Nothing was sent; the far end resets the stream.
        EXPECT_TRUE(eventually([&] { return c.from.streamCount(c.to.id()) == 0; }, 10s));
    }
}

// Peers that ask the relay for a circuit to a node behind it and then never
// start Noise over it, 2, 4 and 8 of them (each its own identity and
// address), on a clock of the node's that stands still so no handshake
// times out: an honest peer still reaches the node through the relay and
// has its frame answered. Before, each stop handler waited for its
// handshake, and 4 held every handler thread the node has.
TEST(Relay, StalledRelayedHandshakesLeaveTheNodeReachable) {
    const std::size_t rows[] = {2, 4, 8};
    for (const std::size_t stalled : rows) {
        SCOPED_TRACE(std::to_string(stalled) + " stalled");
        Relay relay;
        Hidden a(0), b(1, std::make_shared<ManualTimers>());
        ASSERT_TRUE(b.host->connect(relay.host->id(), relay.addrs()));
        auto slot = b.client.reserve(relay.host->id());
        ASSERT_TRUE(slot) << slot.error().message();

        std::vector<std::unique_ptr<Host>> hostile;
        std::vector<std::unique_ptr<PeerStream>> held;
        for (std::size_t i = 0; i < stalled; ++i) {
            hostile.push_back(makeHost(quickKey(910 + static_cast<int>(i)), 41 + static_cast<int>(i)));
            ASSERT_TRUE(hostile.back()->connect(relay.host->id(), relay.addrs()));
            auto s = hostile.back()->newStream(relay.host->id(), std::string(kRelayHopProtocolId));
            ASSERT_TRUE(s) << s.error().message();
            HopMessage connect;
            connect.type = HopMessage::Type::Connect;
            connect.peer = RelayPeer{b.host->id(), {}};
            auto m = hopRequest(**s, connect);
            ASSERT_TRUE(m) << m.error().message();
            ASSERT_EQ(m->status, RelayStatus::Ok);
            // The circuit is open; its Noise never starts.
            held.push_back(std::move(*s));
        }
        ASSERT_TRUE(eventually([&] { return relay.hop.circuitCount() == stalled; }));

        ASSERT_TRUE(a.host->connect(relay.host->id(), relay.addrs()));
        auto reached = a.host->connect(b.host->id(), slot->circuitAddrs);
        EXPECT_TRUE(reached) << reached.error().message();
        auto answer = exchange(*a.host, b.host->id(), Bytes{'h', 'i'});
        EXPECT_TRUE(answer && *answer == (Bytes{'h', 'i', '!'})) << (answer ? "other bytes" : answer.error().message());
        held.clear();
    }
}

// Reserved peers that take the stop request and never answer it, behind 1,
// 2 and 4 hostile pairs (a source asking for four circuits to its own silent
// target), on a relay with four handler threads and a clock that stands
// still: a newcomer's reservation, identify and DHT ping are still answered
// and an honest source reaches an honest node through the relay, each
// within a few seconds. The circuit places the silent ones took are given
// back exactly, when their stop stream ends and when the stop time-out
// passes. Before, each CONNECT waited for its stop answer in a handler
// thread, and four silent ones held them all.
TEST(Relay, SilentStopTargetsHoldNoHandlerAndGiveTheirCircuitPlacesBack) {
    constexpr std::size_t kPerPair = 4;
    constexpr auto kPrompt = 5s;
    const std::size_t rows[] = {1, 2, 4};
    for (const std::size_t pairs : rows) {
        SCOPED_TRACE(std::to_string(pairs) + " hostile pairs");
        auto timers = std::make_shared<ManualTimers>();
        Relay relay({}, timers);
        IdentifyService relayIdentify(*relay.host, IdentifyService::Options{});
        Dht::Options server;
        server.mode = Dht::Mode::Server;
        Dht relayDht(*relay.host, relayIdentify, server);
        Hidden a(0), b(1);
        ASSERT_TRUE(b.host->connect(relay.host->id(), relay.addrs()));
        auto slot = b.client.reserve(relay.host->id());
        ASSERT_TRUE(slot) << slot.error().message();

        std::atomic<std::size_t> released{0};  // silent targets below this one let go
        std::atomic<std::size_t> stopsHeld{0};
        std::vector<std::unique_ptr<Host>> hostile;
        struct LetGo {
            std::atomic<std::size_t>& n;
            ~LetGo() { n = 1000; }
        } letGo{released};
        std::vector<std::unique_ptr<PeerStream>> asks;
        for (std::size_t i = 0; i < pairs; ++i) {
            const int n = static_cast<int>(i);
            Host& target = *hostile.emplace_back(makeHost(quickKey(940 + n), 80 + n));
            target.setStreamHandler(
                std::string(kRelayStopProtocolId),
                [&released, &stopsHeld, i](PeerStream&) {
                    ++stopsHeld;
                    const auto until = std::chrono::steady_clock::now() + 60s;
                    while (released <= i && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(10ms);
                },
                kPerPair, OpeningMessage::delimited(kMaxRelayMessage, 60s));
            ASSERT_TRUE(target.connect(relay.host->id(), relay.addrs()));
            auto r = target.newStream(relay.host->id(), std::string(kRelayHopProtocolId));
            ASSERT_TRUE(r) << r.error().message();
            HopMessage reserve;
            reserve.type = HopMessage::Type::Reserve;
            auto granted = hopRequest(**r, reserve);
            ASSERT_TRUE(granted && granted->status == RelayStatus::Ok);

            Host& source = *hostile.emplace_back(makeHost(quickKey(960 + n), 60 + n));
            ASSERT_TRUE(source.connect(relay.host->id(), relay.addrs()));
            for (std::size_t k = 0; k < kPerPair; ++k) {
                auto s = source.newStream(relay.host->id(), std::string(kRelayHopProtocolId));
                ASSERT_TRUE(s) << s.error().message();
                HopMessage connect;
                connect.type = HopMessage::Type::Connect;
                connect.peer = RelayPeer{target.id(), {}};
                ASSERT_TRUE(writeDelimited(**s, encodeHopMessage(connect)));
                asks.push_back(std::move(*s));
            }
        }
        const std::size_t silent = pairs * kPerPair;
        EXPECT_TRUE(eventually([&] { return stopsHeld == silent; }, kPrompt)) << stopsHeld << " stop requests came";
        EXPECT_EQ(relay.hop.circuitCount(), stopsHeld);

        const auto prompt = [&](const char* what, auto&& act) {
            SCOPED_TRACE(what);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(act());
            EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
        };
        auto newcomer = makeHost(quickKey(990), 50);
        IdentifyService identify(*newcomer, IdentifyService::Options{});
        Dht::Options client;
        client.mode = Dht::Mode::Client;
        Dht dht(*newcomer, identify, client);
        prompt("a newcomer's reservation", [&] {
            if (!newcomer->connect(relay.host->id(), relay.addrs())) return false;
            auto r = newcomer->newStream(relay.host->id(), std::string(kRelayHopProtocolId));
            if (!r) return false;
            (*r)->setDeadline(10s);
            HopMessage reserve;
            reserve.type = HopMessage::Type::Reserve;
            auto m = hopRequest(**r, reserve);
            return m && m->status == RelayStatus::Ok;
        });
        prompt("its identify", [&] {
            return eventually([&] { return newcomer->peerStore().identified(relay.host->id()); }, 10s);
        });
        prompt("its DHT ping", [&] { return dht.ping(relay.host->id()).has_value(); });
        prompt("an honest circuit", [&] {
            if (!a.host->connect(relay.host->id(), relay.addrs())) return false;
            if (!a.host->connect(b.host->id(), slot->circuitAddrs)) return false;
            auto answer = exchange(*a.host, b.host->id(), Bytes{'h', 'i'});
            return answer && *answer == (Bytes{'h', 'i', '!'});
        });
        if (!eventually([&] { return relay.hop.circuitCount() == silent + 1; })) {
            ADD_FAILURE() << "the circuits counted: " << relay.hop.circuitCount();
            continue;
        }

        // One target's stop streams end unanswered, then the others' time
        // out: each gives its place back, the honest circuit keeps its own.
        // Their sources hear of the failure (read before the clock moves on,
        // which would end the closed streams).
        const auto failed = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                asks[i]->setDeadline(10s);
                auto m = readDelimited(*asks[i], kMaxRelayMessage);
                ASSERT_TRUE(m) << m.error().message();
                EXPECT_EQ(decodeHopMessage(*m)->status, RelayStatus::ConnectionFailed);
            }
        };
        released = 1;
        EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == silent + 1 - kPerPair; }));
        failed(0, kPerPair);
        timers->advance(RelayLimits{}.stopTimeout);
        EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == 1; }));
        failed(kPerPair, asks.size());
        a.host->closeConnections(b.host->id());
        EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == 0; }));
    }
}

TEST(Relay, EndsARelayedConnectionAtItsDataAndTimeLimitsAndTheSenderDialsAgain) {
    auto timers = std::make_shared<ManualTimers>();
    Relay relay(RelayLimits{}, timers);
    Hidden a(0), b(1);
    ASSERT_TRUE(a.host->connect(relay.host->id(), relay.addrs()));
    ASSERT_TRUE(b.host->connect(relay.host->id(), relay.addrs()));
    auto slot = b.client.reserve(relay.host->id());
    ASSERT_TRUE(slot) << slot.error().message();
    const auto circuit = slot->circuitAddrs;

    b.host->setStreamHandler("/test/sink", [](PeerStream& s) { (void)s.readToEnd(1 << 20); }, 4);

    // 128 KiB pass; one byte more ends the connection.
    ASSERT_TRUE(a.host->connect(b.host->id(), circuit));
    auto s = a.host->newStream(b.host->id(), "/test/sink");
    ASSERT_TRUE(s);
    EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == 1; }));
    const Bytes chunk(32 * 1024, 7);
    for (int i = 0; i < 6; ++i)
        if (!(*s)->write(chunk)) break;
    EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return !a.host->peerStore().connected(b.host->id()); }));

    // A later send dials again, through the relay.
    auto again = exchange(*a.host, b.host->id(), Bytes{'a'});
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == 1; }));

    // Two minutes of the relay's clock end it too.
    timers->advance(std::chrono::minutes(2) - 1s);
    EXPECT_EQ(relay.hop.circuitCount(), 1u);
    timers->advance(1s);
    EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return !a.host->peerStore().connected(b.host->id()); }));
}

// Relayed connections are bounded by the address they come from, its range
// and in all, each next to the one that still passes; a circuit that ends
// frees its place. Before, only each identity was bounded, so one address
// under many identities could take every circuit (and keep their peers from
// eviction).
TEST(Relay, BoundsCircuitsPerSourceAddressPerRangeAndInAll) {
    RelayLimits limits;
    limits.maxCircuitsPerIp = 2;
    limits.maxCircuitsPerRange = 3;
    limits.maxCircuits = 4;
    Relay relay(limits);
    Hidden b(1);
    ASSERT_TRUE(b.host->connect(relay.host->id(), relay.addrs()));
    auto slot = b.client.reserve(relay.host->id());
    ASSERT_TRUE(slot) << slot.error().message();

    struct Row {
        const char* name;
        const char* from;
        bool relayed;
    };
    const Row rows[] = {
        {"first from an address", "127.0.0.60", true},
        {"second from the address", "127.0.0.60", true},
        {"over its address", "127.0.0.60", false},
        {"another address of the range", "127.0.0.61", true},
        {"over its range", "127.0.0.62", false},
        {"another range: the last circuit", "127.5.0.60", true},
        {"over the total", "127.6.0.60", false},
    };
    std::vector<std::unique_ptr<Host>> sources;
    auto through = [&](const std::string& from) {
        HostOptions o;
        o.dialFrom = asio::ip::make_address(from);
        o.handlerThreads = 1;
        sources.push_back(*Host::create(quickKey(500 + static_cast<int>(sources.size())), std::move(o)));
        return sources.back()->connect(b.host->id(), slot->circuitAddrs);
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = through(r.from);
        EXPECT_EQ(c.has_value(), r.relayed) << (c ? "" : c.error().message());
        if (!r.relayed && !c) {
            EXPECT_NE(c.error().message().find("RESOURCE_LIMIT_EXCEEDED"), std::string::npos) << c.error().message();
        }
    }
    EXPECT_EQ(relay.hop.circuitCount(), 4u);
    sources.front()->closeConnections(b.host->id());
    ASSERT_TRUE(eventually([&] { return relay.hop.circuitCount() == 3; }));
    EXPECT_TRUE(through("127.6.0.60"));
}

TEST(Relay, AClientReservesAgainAfterLosingItsRelayConnection) {
    auto timers = std::make_shared<ManualTimers>();
    Relay relay;
    Hidden b(1, timers);
    ASSERT_TRUE(b.host->connect(relay.host->id(), relay.addrs()));
    ASSERT_TRUE(b.client.reserve(relay.host->id()));
    ASSERT_EQ(relay.hop.reservationCount(), 1u);

    // The relay drops the connection, and the slot with it.
    relay.host->closeConnections(b.host->id());
    ASSERT_TRUE(eventually([&] { return !b.host->peerStore().connected(relay.host->id()); }));
    ASSERT_TRUE(eventually([&] { return relay.hop.reservationCount() == 0; }));

    // The client's next look finds the connection gone, dials the relay
    // and reserves again.
    timers->advance(RelayClient::Options{}.checkInterval);
    EXPECT_TRUE(eventually([&] { return relay.hop.reservationCount() == 1; }));
    EXPECT_TRUE(eventually([&] { return !b.client.circuitAddresses().empty(); }));
}

// One client peer that reserves by hand; light, since the test needs many.
struct Reserver {
    Reserver(int key, int from) {
        HostOptions o;
        o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(from));
        o.handlerThreads = 1;
        host = *Host::create(quickKey(key), std::move(o));
    }
    Result<HopMessage> reserve(Relay& relay) {
        if (auto c = host->connect(relay.host->id(), relay.addrs()); !c) return std::unexpected(c.error());
        auto s = host->newStream(relay.host->id(), std::string(kRelayHopProtocolId));
        if (!s) return std::unexpected(s.error());
        HopMessage ask;
        ask.type = HopMessage::Type::Reserve;
        return hopRequest(**s, ask);
    }
    std::unique_ptr<Host> host;
};

TEST(Relay, RefusesTheNinthReservationFromOneAddressAndThe129thInAll) {
    // The host's own cap of inbound connections per address is raised, so
    // the relay's limits are the ones met.
    Relay relay(RelayLimits{}, systemTimers(), 64);
    std::vector<std::unique_ptr<Reserver>> clients;
    auto reserve = [&](int from) {
        clients.push_back(std::make_unique<Reserver>(static_cast<int>(clients.size()), from));
        auto m = clients.back()->reserve(relay);
        if (!m) throw std::runtime_error(m.error().message());
        return m->status;
    };
    for (int i = 0; i < 8; ++i) ASSERT_EQ(reserve(60), RelayStatus::Ok) << i;
    ASSERT_EQ(reserve(60), RelayStatus::ReservationRefused);
    // Refused on a connection that stays.
    EXPECT_TRUE(clients.back()->host->peerStore().connected(relay.host->id()));
    for (int from = 61; from < 76; ++from)
        for (int i = 0; i < 8; ++i) ASSERT_EQ(reserve(from), RelayStatus::Ok) << from << " " << i;
    EXPECT_EQ(relay.hop.reservationCount(), 128u);
    ASSERT_EQ(reserve(76), RelayStatus::ReservationRefused);
    EXPECT_TRUE(clients.back()->host->peerStore().connected(relay.host->id()));

    // A slot lapses with its connection, and frees room.
    clients.front()->host->closeConnections(relay.host->id());
    EXPECT_TRUE(eventually([&] { return relay.hop.reservationCount() == 127; }));
    EXPECT_EQ(reserve(76), RelayStatus::Ok);
}

// A node of ours with the whole stack: identify, the DHT, the relay client,
// the reachability rule, and on the bootstrap run type the hop service.
struct StackNode {
    StackNode(int n, bool bootstrap, std::set<PeerId> bootstrapPeers = {})
        : host(makeHost(bootstrap ? ed25519Key() : test::dhtNodeKey(n), 20 + n, bootstrap)),
          identify(*host, IdentifyService::Options{}),
          dht(*host, identify, Dht::Options{}),
          client(*host) {
        if (bootstrap) hop = std::make_unique<RelayService>(*host, ed25519Key());
        ReachabilityService::Options o;
        o.bootstrap = bootstrap;
        // A home network: private addresses only, no mapping.
        o.interfaces = [] {
            return Result<std::vector<NetInterface>>(
                std::vector<NetInterface>{{"eth0", std::vector<IpAddress>{IpAddress::v4(192, 168, 1, 20)}}});
        };
        o.bootstrapPeers = std::move(bootstrapPeers);
        reach = std::make_unique<ReachabilityService>(*host, identify, dht, client, std::move(o));
        host->setStreamHandler(
            std::string(kGameProtocol),
            [](PeerStream& s) {
                auto m = readDelimited(s, 64 * 1024);
                if (!m) return;
                m->push_back('!');
                (void)writeDelimited(s, *m);
            },
            4);
    }
    ~StackNode() {
        reach.reset();
        hop.reset();
    }
    const PeerId& id() const { return host->id(); }

    std::unique_ptr<Host> host;
    IdentifyService identify;
    Dht dht;
    RelayClient client;
    std::unique_ptr<RelayService> hop;
    std::unique_ptr<ReachabilityService> reach;
};

TEST(Reachability, AMappingToAPublicAddressMakesANodeReachable) {
    StackNode boot(0, true);
    StackNode a(1, false, {boot.id()});
    ASSERT_TRUE(a.host->connect(boot.id(), boot.host->listenAddresses()));
    ASSERT_TRUE(eventually([&] { return !a.client.circuitAddresses().empty(); }));

    // A gateway that reports a private external address changes nothing.
    a.reach->mappingChanged(PortMapping{IpAddress::v4(10, 0, 0, 1), 4001, 3600s});
    EXPECT_FALSE(a.reach->reachable());
    EXPECT_EQ(a.dht.mode(), Dht::Mode::Client);
    EXPECT_FALSE(a.client.circuitAddresses().empty());

    a.reach->mappingChanged(PortMapping{IpAddress::v4(203, 0, 114, 7), 4001, 3600s});
    EXPECT_TRUE(a.reach->reachable());
    EXPECT_EQ(a.dht.mode(), Dht::Mode::Server);
    EXPECT_TRUE(a.client.circuitAddresses().empty());
    const auto announced = a.host->listenAddresses();
    EXPECT_NE(std::find(announced.begin(), announced.end(), *Multiaddr::parse("/ip4/203.0.114.7/tcp/4001")),
              announced.end());
    EXPECT_FALSE(std::ranges::any_of(announced, isCircuitAddress));

    // The mapping lost, the node is back behind its relay.
    a.reach->mappingChanged(std::nullopt);
    EXPECT_FALSE(a.reach->reachable());
    EXPECT_FALSE(a.client.circuitAddresses().empty());
}

TEST(Reachability, UnreachableNodesReserveAtTheBootstrapNodeAndMeetThroughTheDht) {
    StackNode boot(0, true);
    EXPECT_TRUE(boot.reach->reachable());
    EXPECT_EQ(boot.dht.mode(), Dht::Mode::Server);
    StackNode a(1, false, {boot.id()}), b(2, false, {boot.id()});
    EXPECT_FALSE(a.reach->reachable());
    EXPECT_EQ(a.dht.mode(), Dht::Mode::Client);

    ASSERT_TRUE(a.host->connect(boot.id(), boot.host->listenAddresses()));
    ASSERT_TRUE(b.host->connect(boot.id(), boot.host->listenAddresses()));
    // Identify tells each that the bootstrap node relays; both reserve.
    ASSERT_TRUE(eventually([&] { return boot.hop->reservationCount() == 2; }));
    // The client takes its circuit address before the host announces it,
    // and the provider record carries what the host announces.
    ASSERT_TRUE(eventually([&] { return std::ranges::any_of(b.host->listenAddresses(), isCircuitAddress); }));

    // b announces itself (with its circuit address) under a key; a finds it,
    // once its table holds the bootstrap node (a search from an empty table
    // finds nothing).
    ASSERT_TRUE(eventually([&] { return a.dht.routingTable().contains(boot.id()); }));
    const Bytes key = namespaceKey("tidelurker_test");
    auto provided = b.dht.addProvider(boot.id(), key);
    ASSERT_TRUE(provided) << provided.error().message();
    // The record goes without an answer: the request is done once sent, and
    // the bootstrap node may take it only after a's search has asked.
    ASSERT_TRUE(eventually([&] { return !boot.dht.providerStore().providers(key).empty(); }));
    std::optional<KadPeer> found;
    ASSERT_TRUE(a.dht.findProviders(key, 1, [&](const KadPeer& p) {
        found = p;
        return false;
    }));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->id, b.id());
    ASSERT_TRUE(std::ranges::any_of(found->addrs, isCircuitAddress));

    auto answer = exchange(*a.host, b.id(), Bytes{'f', 'i', 's', 'h'});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, (Bytes{'f', 'i', 's', 'h', '!'}));
    EXPECT_EQ(boot.hop->circuitCount(), 1u);
}

}  // namespace relay_test
}  // namespace
}  // namespace tlk::netstack
