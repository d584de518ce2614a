// Network-layer nodes on 127.0.0.1 inside the test process: a bootstrap node
// and five regular ones finding each other, floods, forwarded broadcasts and
// direct sends; frames our senders never write, sent by a raw peer; stalled
// and flooding peers on an injected clock; a flood with sender and receivers
// on one core; a bootstrap peer that never answers; nodes behind a router
// meeting through the bootstrap node's relay; the listen port mapped
// through a gateway of the test's own; and peers that only hold resources:
// one address holding every stream it may, silent streams and stalled
// greetings and DHT probes from several addresses, and a crowd filling the
// bootstrap node's inbound pool.
#include "p2p/network_layer.h"

#include "log/log.h"
#include "platform/netstack/delimited.h"
#include "platform/netstack/dht.h"
#include "platform/netstack/host.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/kad_message.h"
#include "platform/netstack/relay_message.h"
#include "platform/netstack/secure_conn.h"
#include "platform/netstack/vectors.h"
#include "platform/netstack/yamux.h"
#include "support/fake_network_port.h"
#include "support/log_capture.h"
#include "support/loopback_network.h"
#include "support/recording_upper_layer.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <sched.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace tlk::p2p {
namespace {
namespace network_nodes_test {

using namespace std::chrono_literals;
using netstack::Multiaddr;
using netstack::PeerId;
using netstack::PrivateKey;

constexpr const char* kProto = "/tidelurker/1.0.0";

test::LogCapture& capture() {
    static test::LogCapture c;
    return c;
}

PrivateKey rsaKey(int n) {
    static std::mutex mu;
    static std::vector<PrivateKey> keys;
    std::lock_guard lock(mu);
    while (keys.size() <= static_cast<std::size_t>(n)) keys.push_back(*PrivateKey::generateRsa());
    return keys[static_cast<std::size_t>(n)];
}

// Waits for pred with a bounded time-out, polling.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

ServerConfiguration configFor(const PrivateKey& key, std::string runType, std::vector<Multiaddr> bootstrap) {
    return ServerConfiguration{.TransportProtocol = "tcp",
                               .IPVersion = "ipv4",
                               .ListenPort = 0,
                               .DiscoveryTime = 1s,
                               .ListenHost = "",
                               .ProtocolID = kProto,
                               .PrivateKey = key,
                               .PublicKey = key.publicKey(),
                               .BootstrapPeers = std::move(bootstrap),
                               .AppConnectString = "tidelurker_test",
                               .RunType = std::move(runType),
                               .KeySeed = 0,
                               .BootstrapPeerIds = {}};
}

struct Node {
    test::RecordingUpperLayer upper;
    std::unique_ptr<networkLayerService> layer;

    Node(int n, const PrivateKey& key, const std::string& runType, std::vector<Multiaddr> bootstrap,
         std::shared_ptr<Timers> timers = systemTimers(), NetworkLayerOptions o = test::loopbackNetworkOptions()) {
        o.timers = std::move(timers);
        o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(20 + n));
        layer = std::make_unique<networkLayerService>(std::move(o));
        layer->SetUpperLayer(&upper);
        auto ok = layer->Start(configFor(key, runType, std::move(bootstrap)));
        if (!ok) throw std::runtime_error(ok.error().message());
    }
    PeerId id() const { return *PeerId::parse(layer->GetPeerID()); }
    Multiaddr address() const {
        return *Multiaddr::parse(layer->ListenAddresses().at(0) + "/p2p/" + layer->GetPeerID());
    }
};

RawMessage newMessage(const Node& from, std::vector<uint8_t> payload) {
    RawMessage m;
    m.SenderId = from.layer->GetPeerIDBytes();
    m.Payload = std::move(payload);
    m.IsNew = true;
    return m;
}

// A peer of our own stack without a network layer, to send any bytes.
struct RawPeer {
    std::unique_ptr<netstack::Host> host;
    explicit RawPeer(int n, std::shared_ptr<Timers> timers = systemTimers())
        : RawPeer(rsaKey(20 + n), "127.0.0." + std::to_string(60 + n), std::move(timers)) {}
    RawPeer(const PrivateKey& key, const std::string& from, std::shared_ptr<Timers> timers) {
        netstack::HostOptions o;
        o.listen = {*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
        o.dialFrom = asio::ip::make_address(from);
        o.timers = std::move(timers);
        o.yamux.maxStreams = 20'000;
        host = std::move(*netstack::Host::create(key, std::move(o)));
    }
    // Writes bytes on a new stream and, with wait, until the receiver is
    // done with it. False when the receiver refused the stream.
    bool send(const Node& to, const std::vector<uint8_t>& bytes, bool wait = true) {
        std::vector<Multiaddr> addrs{to.address()};
        if (!host->connect(to.id(), addrs)) return false;
        auto s = host->newStream(to.id(), kProto);
        if (!s) return false;
        (void)(*s)->write(bytes);
        (*s)->closeWrite();
        if (wait) (void)(*s)->readToEnd(16);
        return true;
    }
};

std::vector<uint8_t> frameOf(RawMessage m) { return *m.ToByteArray(); }

std::vector<uint8_t> withLength(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f{static_cast<uint8_t>(body.size() & 0xff), static_cast<uint8_t>(body.size() >> 8)};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

TEST(NetworkNodes, SixNodesFindEachOtherAndExchangeFrames) {
    capture();
    // The bootstrap node loads an Ed25519 key from a file the test writes.
    const auto keyFile = std::filesystem::temp_directory_path() / ("tlk_p2p_boot_key_" + std::to_string(::getpid()));
    {
        auto bytes = test::unhex(test::netstackVectors()["ed25519"]["private"]);
        std::ofstream(keyFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(keyFile, std::ios::binary);
    std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(keyFile);
    auto bootKey = PrivateKey::fromProtobuf(stored);
    ASSERT_TRUE(bootKey);

    Node boot(0, *bootKey, "Bootstrap", {});
    EXPECT_EQ(boot.layer->GetPeerIDBytes().size(), 38u);
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 1; i <= 5; ++i) nodes.push_back(std::make_unique<Node>(i, rsaKey(i), "regular", std::vector{boot.address()}));
    for (const auto& n : nodes) EXPECT_EQ(n->layer->GetPeerIDBytes().size(), 34u);
    // A second Start leaves the running host in place.
    const auto bootAddrs = boot.layer->ListenAddresses();
    ASSERT_TRUE(boot.layer->Start(configFor(rsaKey(6), "regular", {})));
    EXPECT_EQ(boot.layer->ListenAddresses(), bootAddrs);
    EXPECT_EQ(boot.layer->getBucketIdForPeerId(boot.id()), 256);
    EXPECT_LT(boot.layer->getBucketIdForPeerId(nodes[0]->id()), 256);

    // Every regular node knows itself, the bootstrap node and the other four.
    ASSERT_TRUE(eventually([&] {
        for (const auto& n : nodes)
            if (n->layer->PeerCount() < 6) return false;
        return true;
    })) << [&] {
        std::string counts;
        for (const auto& n : nodes) counts += std::to_string(n->layer->PeerCount()) + " ";
        return counts;
    }();

    // A flood reaches the other four regular nodes once each.
    auto flood = newMessage(*nodes[0], {0x04, 0x01});
    ASSERT_TRUE(nodes[0]->layer->SendToAll(flood));
    for (std::size_t i = 1; i < 5; ++i) ASSERT_TRUE(nodes[i]->upper.waitFor(flood.Payload)) << i;
    // Sent again, the same message is already seen and goes nowhere.
    ASSERT_TRUE(nodes[0]->layer->SendToAll(flood));

    // A broadcast that every upper layer forwards reaches every other node
    // once; forwards skip its origin.
    for (auto& n : nodes) n->upper.setForward(true);
    boot.upper.setForward(true);
    auto wide = newMessage(*nodes[1], {0x04, 0x02});
    wide.IsBroadcast = true;
    nodes[1]->layer->Broadcast(wide);
    for (std::size_t i = 0; i < 5; ++i)
        if (i != 1) {
            ASSERT_TRUE(nodes[i]->upper.waitFor(wide.Payload)) << i;
        }
    ASSERT_TRUE(boot.upper.waitFor(wide.Payload));

    // A direct send reaches only its target, and not this node itself.
    auto direct = newMessage(*nodes[2], {0x04, 0x03});
    ASSERT_TRUE(nodes[2]->layer->Send(direct, {nodes[3]->layer->GetPeerID(), nodes[2]->layer->GetPeerID()}));
    ASSERT_TRUE(nodes[3]->upper.waitFor(direct.Payload));
    EXPECT_NE(capture().text().find("sending to your self"), std::string::npos);

    // After one node shuts down the others keep working.
    nodes[4]->layer->ShutDown();
    EXPECT_FALSE(nodes[4]->layer->HasHost());
    EXPECT_TRUE(nodes[4]->layer->IsInitialized());
    for (auto& n : nodes) n->upper.setForward(false);
    auto after = newMessage(*nodes[0], {0x04, 0x04});
    ASSERT_TRUE(nodes[0]->layer->SendToAll(after));
    for (std::size_t i = 1; i < 4; ++i) ASSERT_TRUE(nodes[i]->upper.waitFor(after.Payload)) << i;

    // Once each, whatever came later.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(nodes[i]->upper.count(flood.Payload), 1u) << i;
    EXPECT_EQ(nodes[0]->upper.count(flood.Payload), 0u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(nodes[i]->upper.count(wide.Payload), i == 1 ? 0u : 1u) << i;
    EXPECT_EQ(boot.upper.count(wide.Payload), 1u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(nodes[i]->upper.count(direct.Payload), i == 3 ? 1u : 0u) << i;
}

TEST(NetworkNodes, ReceivedFrameTable) {
    capture();
    Node node(7, rsaKey(7), "bootstrap", {});
    RawPeer peer(1), other(2);
    const auto otherId = other.host->id().bytes();

    RawMessage good;
    good.SenderId = otherId;
    good.Payload = {0x04, 0x10};
    good.IsNew = true;
    good.IsBroadcast = true;
    good.GetMessageHash();
    const auto goodFrame = frameOf(good);
    const std::vector<uint8_t> goodBody(goodFrame.begin() + 2, goodFrame.end());

    auto push = [](std::vector<uint8_t>& body, const std::vector<uint8_t>& e) {
        body.push_back(static_cast<uint8_t>(e.size()));
        body.insert(body.end(), e.begin(), e.end());
    };
    const std::vector<uint8_t> kind{0, 0}, flag{0, 1}, height{0x80, 0x3e};
    auto elements = [&](int n) {
        std::vector<uint8_t> body;
        const std::vector<std::vector<uint8_t>> all{kind, otherId, flag, height, good.Payload, good.MessageHash, good.MessageHash};
        for (int i = 0; i < n; ++i) push(body, all[static_cast<std::size_t>(i)]);
        return withLength(body);
    };
    auto wrongId = goodBody;
    wrongId.back() ^= 1;
    RawMessage spoofed = good;  // direct, naming a sender other than the stream's peer
    spoofed.IsBroadcast = false;
    spoofed.MessageHash.clear();
    spoofed.Payload = {0x04, 0x11};
    auto shortBody = withLength(goodBody);
    shortBody.resize(20);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string log;
    };
    const std::vector<Case> cases{
        {"five elements", elements(5), "bad message to parse with total elements: 5"},
        {"seven elements", elements(7), "bad message to parse with total elements: 7"},
        {"length 0", {0x00, 0x00}, "cannot read msg len due to: length 0"},
        {"negative length", {0x00, 0x80, 0x01}, "cannot read msg len due to: negative length -32768"},
        {"short body", shortBody, "cannot read msg payload:"},
        {"wrong id", withLength(wrongId), "bad message id"},
        {"direct frame from another sender", frameOf(spoofed),
         "Dropping a direct message whose sender is not the peer that sent it"},
    };
    for (const auto& c : cases) {
        const auto before = capture().text().size();
        EXPECT_TRUE(peer.send(node, c.bytes)) << c.name;
        EXPECT_NE(capture().text().find(c.log, before), std::string::npos) << c.name;
    }
    EXPECT_TRUE(node.upper.received().empty());

    // The same frame over two peers is handled once.
    EXPECT_TRUE(peer.send(node, goodFrame));
    EXPECT_TRUE(other.send(node, goodFrame));
    EXPECT_EQ(node.upper.count(good.Payload), 1u);
    // A broadcast frame is not tied to the stream's peer: origin signatures
    // above judge it.
    EXPECT_EQ(node.upper.received().at(0).SenderId, otherId);
}

// An upper layer that holds the first frame it judges until the test lets
// it go, then accepts it, as a valid origin signature would be.
struct HeldUpperLayer final : UpperLayerCallbackInterface {
    bool Process(RawMessage& message) override {
        std::unique_lock lock(mu);
        ++judged;
        cv.notify_all();
        cv.wait_for(lock, 30s, [&] { return released; });
        message.IsVerified = true;
        return false;
    }
    bool waitJudging() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return judged > 0; });
    }
    void release() {
        {
            std::lock_guard lock(mu);
            released = true;
        }
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    int judged = 0;
    bool released = false;
};

// A frame passed on by one peer is still being judged when its maker's own
// copy comes: that copy is a repeat, yet the maker counts as a player once
// the frame is accepted.
TEST(NetworkNodes, AMakersOwnCopyCountsWhenItComesWhileAPassedOnCopyIsJudged) {
    capture();
    HeldUpperLayer held;
    Node node(20, rsaKey(7), "bootstrap", {});
    node.layer->SetUpperLayer(&held);
    RawPeer carol(1), mallory(2);
    RawMessage m;
    m.SenderId = mallory.host->id().bytes();
    m.Payload = {0x04, 0x12};
    m.IsNew = true;
    m.IsBroadcast = true;
    const auto frame = frameOf(m);

    auto passedOn = std::async(std::launch::async, [&] { return carol.send(node, frame); });
    ASSERT_TRUE(held.waitJudging());
    ASSERT_TRUE(mallory.send(node, frame));  // handled at once, as a repeat
    EXPECT_EQ(node.layer->ConnectedPlayerCount(), 0u);
    held.release();
    ASSERT_TRUE(passedOn.get());
    EXPECT_EQ(node.layer->ConnectedPlayerCount(), 1u);
    std::lock_guard lock(held.mu);
    EXPECT_EQ(held.judged, 1);
}

// One peer's silent streams hold no frame handler (the host waits for
// their frames on its I/O thread), and only as many streams as it may open:
// another peer's frame is handled at once, and the silent ones go at the
// deadline.
TEST(NetworkNodes, SilentStreamsOfOnePeerHoldNoHandlerAndGoAtTheDeadline) {
    auto timers = std::make_shared<ManualTimers>();
    Node node(8, rsaKey(8), "bootstrap", {}, timers);
    RawPeer peer(3, timers), other(6, timers);
    std::vector<std::unique_ptr<netstack::PeerStream>> open;
    std::vector<Multiaddr> addrs{node.address()};
    ASSERT_TRUE(peer.host->connect(node.id(), addrs));
    for (int i = 0; i < 100; ++i) {
        auto s = peer.host->newStream(node.id(), kProto);
        if (s) open.push_back(std::move(*s));
    }
    // The node resets all beyond what one connection may hold.
    ASSERT_TRUE(eventually([&] { return peer.host->streamCount(node.id()) == kSendWorkers; }));
    EXPECT_EQ(node.layer->activeFrameHandlers(), 0u);

    RawMessage m;
    m.SenderId = other.host->id().bytes();
    m.Payload = {0x04, 0x79};
    m.IsNew = true;
    EXPECT_TRUE(other.send(node, frameOf(m)));
    EXPECT_TRUE(eventually([&] { return node.upper.count(m.Payload) == 1; }, 1s));
    timers->advance(kFrameDeadline);
    EXPECT_TRUE(eventually([&] { return peer.host->streamCount(node.id()) == 0; }));
    open.clear();
}

TEST(NetworkNodes, FloodingPeerIsRateLimitedAndOthersStillGetThrough) {
    capture();
    auto timers = std::make_shared<ManualTimers>();
    Node node(9, rsaKey(9), "bootstrap", {}, timers);
    RawPeer flooder(4, timers), quiet(5, timers);
    const auto flooderId = flooder.host->id().bytes();
    // The clock stands still: the burst passes, the rest is dropped.
    for (int i = 0; i < 10'000; ++i) {
        RawMessage m;
        m.SenderId = flooderId;
        m.Payload = {0x04, static_cast<uint8_t>(i & 0xff), static_cast<uint8_t>(i >> 8)};
        m.IsNew = true;
        m.IsBroadcast = true;
        (void)flooder.send(node, frameOf(m), i % 500 == 499);  // over the limits streams are refused
    }
    EXPECT_EQ(node.upper.received().size(), static_cast<std::size_t>(kFrameBurst));
    EXPECT_NE(capture().text().find("Dropping frames from " + flooder.host->id().toString()), std::string::npos);

    RawMessage fine;
    fine.SenderId = quiet.host->id().bytes();
    fine.Payload = {0x04, 0x77};
    fine.IsNew = true;
    EXPECT_TRUE(quiet.send(node, frameOf(fine)));
    EXPECT_EQ(node.upper.count(fine.Payload), 1u);
    // A second of the clock lets 50 more through.
    timers->advance(1s);
    RawMessage later;
    later.SenderId = flooderId;
    later.Payload = {0x04, 0x78};
    later.IsNew = true;
    EXPECT_TRUE(flooder.send(node, frameOf(later)));
    EXPECT_EQ(node.upper.count(later.Payload), 1u);
}

// Pins the test thread, and every thread it starts, to one of its CPUs
// until the scope ends.
class PinnedToOneCore {
public:
    PinnedToOneCore() {
        CPU_ZERO(&saved_);
        ok_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        int cpu = 0;
        while (ok_ && cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &saved_)) ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ok_ = ok_ && ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedToOneCore() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

// Hands each frame on after giving the core away a few times, as a busy
// receiver would.
struct YieldingUpperLayer final : UpperLayerCallbackInterface {
    explicit YieldingUpperLayer(UpperLayerCallbackInterface& inner) : inner(inner) {}
    bool Process(RawMessage& message) override {
        for (int i = 0; i < 5; ++i) std::this_thread::yield();
        return inner.Process(message);
    }
    UpperLayerCallbackInterface& inner;
};

// Sender and receivers sharing one core: receivers run behind, and a frame
// stream beyond the ones a connection may hold at once was reset and its
// frame lost. Every frame arrives, or its drop at the full send queue is
// counted.
TEST(NetworkNodes, FloodOnOneCoreArrivesOrIsCountedAsDropped) {
    const std::size_t logFrom = capture().text().size();
    // What the connections and their identify said since the test began, for
    // a failure to name the peer that never became known.
    auto connectionLines = [&](const auto& hub, const auto& peers) {
        std::istringstream in(capture().text().substr(logFrom));
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.find("dentif") != std::string::npos || line.find("onnect") != std::string::npos)
                out += line + '\n';
        for (const auto& p : peers) {
            out += "the hub knows " + p->id().toString() + " by:";
            if (auto protos = hub.layer->IdentifiedProtocols(p->id()))
                for (const auto& proto : *protos) out += " " + proto;
            else
                out += " nothing";
            out += '\n';
        }
        return out;
    };
    PinnedToOneCore pin;
    ASSERT_TRUE(pin.ok());
    auto unlimited = [] {
        auto o = test::loopbackNetworkOptions();
        o.framesPerSecond = o.frameBurst = 1e9;  // the flood, not the per-peer limit, is under test
        return o;
    };
    std::vector<std::unique_ptr<YieldingUpperLayer>> slow;  // outlives the nodes that call it
    Node hub(10, rsaKey(10), "bootstrap", {}, systemTimers(), unlimited());
    std::vector<std::unique_ptr<Node>> peers;
    for (int i = 11; i <= 13; ++i)
        peers.push_back(std::make_unique<Node>(i, rsaKey(i), "regular", std::vector{hub.address()}, systemTimers(),
                                               unlimited()));
    for (auto& p : peers) {
        slow.push_back(std::make_unique<YieldingUpperLayer>(p->upper));
        p->layer->SetUpperLayer(slow.back().get());
    }
    // Each peer's identify (or its push) has told the hub it takes frames.
    ASSERT_TRUE(eventually([&] {
        return std::ranges::all_of(peers, [&](const auto& p) {
            auto protos = hub.layer->IdentifiedProtocols(p->id());
            return protos && std::ranges::find(*protos, kProto) != protos->end();
        });
    })) << connectionLines(hub, peers);

    constexpr std::size_t kFrames = 400;
    for (std::size_t i = 0; i < kFrames; ++i) {
        auto m = newMessage(hub, {0x04, static_cast<uint8_t>(i & 0xff), static_cast<uint8_t>(i >> 8)});
        ASSERT_TRUE(hub.layer->SendToAll(m));
    }
    auto accounted = [&] {
        std::size_t n = hub.layer->droppedSends();
        for (const auto& p : peers) n += p->upper.total();
        return n;
    };
    EXPECT_TRUE(eventually([&] { return accounted() >= peers.size() * kFrames; }, 60s));
    EXPECT_EQ(accounted(), peers.size() * kFrames);
    for (const auto& p : peers) {
        std::set<std::vector<uint8_t>> distinct;
        for (const auto& m : p->upper.received()) distinct.insert(m.Payload);
        EXPECT_EQ(distinct.size(), p->upper.total());
    }
}

// A bootstrap peer that never answers holds Start only until the dial's
// time-out. Meanwhile the node is published and takes frames: before, its
// frame handler came after the dials, so the identify answer a peer got on
// connecting lacked the game's protocol (and only a push, taken in any
// order with it, could mend that), and a frame then was refused.
TEST(NetworkNodes, BootstrapPeerThatNeverAnswersHoldsStartOnlyToTheTimeoutAndFramesComeMeanwhile) {
    capture();
    auto timers = std::make_shared<ManualTimers>();
    // Accepts the TCP connection in the kernel and never says a word.
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = silent.local_endpoint().port();
    auto addr = *Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port) + "/p2p/" +
                                  PeerId::fromPublicKey(rsaKey(10).publicKey()).toString());
    test::RecordingUpperLayer upper;
    auto o = test::loopbackNetworkOptions();
    o.timers = timers;
    o.dialFrom = asio::ip::make_address("127.0.0.31");
    networkLayerService layer(std::move(o));
    layer.SetUpperLayer(&upper);
    auto started = std::async(std::launch::async, [&] { return layer.Start(configFor(rsaKey(11), "regular", {addr})); });
    ASSERT_TRUE(eventually([&] { return capture().text().find("connecting to: " + addr.toString()) != std::string::npos; }));

    const auto self = PeerId::parse(layer.GetPeerID());
    ASSERT_TRUE(self) << "the node is not published during its dials";
    RawPeer peer(10, timers);
    netstack::IdentifyService identify(*peer.host, netstack::IdentifyService::Options{});
    const auto at = *Multiaddr::parse(layer.ListenAddresses().at(0) + "/p2p/" + self->toString());
    ASSERT_TRUE(peer.host->connect(*self, std::span(&at, 1)));
    EXPECT_TRUE(eventually([&] {
        const auto protos = peer.host->peerStore().protocols(*self);
        return std::ranges::find(protos, kProto) != protos.end();
    }, 10s));
    EXPECT_TRUE(eventually([&] { return layer.IdentifiedProtocols(peer.host->id()).has_value(); }, 10s));
    RawMessage m;
    m.SenderId = peer.host->id().bytes();
    m.Payload = {0x04, 0x31};
    m.IsNew = true;
    auto s = peer.host->newStream(*self, kProto);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE((*s)->write(frameOf(m)));
    (*s)->closeWrite();
    EXPECT_TRUE(upper.waitFor(m.Payload, 1, 10s));

    // The clock moves no further than the dial's time-out and a second:
    // start-up must then end without more of it, however slow the build.
    auto moved = 0s;
    while (started.wait_for(50ms) != std::future_status::ready && moved < kDialTimeout + 1s) {
        timers->advance(1s);
        moved += 1s;
    }
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(started.get());
    EXPECT_TRUE(layer.IsInitialized());
}

bool announcesCircuit(const Node& n) {
    return std::ranges::any_of(n.layer->AnnouncedAddresses(),
                               [](const std::string& a) { return a.find("/p2p-circuit/") != std::string::npos; });
}

// Nodes behind a router: the reachability rule decides (127.0.0.1 is no
// public address) and the host takes no inbound connections, so frames
// between two of them can only come through the bootstrap node's relay.
TEST(NetworkNodes, UnreachableNodesReserveAtTheBootstrapNodeAndExchangeFramesThroughIt) {
    capture();
    auto behindRouter = [] {
        auto o = test::loopbackNetworkOptions(std::nullopt);
        o.acceptInbound = false;
        return o;
    };
    Node boot(12, rsaKey(12), "bootstrap", {});
    Node a(13, rsaKey(13), "regular", {boot.address()}, systemTimers(), behindRouter());
    ASSERT_TRUE(eventually([&] { return announcesCircuit(a); }));
    // Its provider record carries the circuit address (advertised again
    // when the address came after the first advertisement).
    const auto circuitOfA = "/p2p-circuit/p2p/" + a.layer->GetPeerID();
    ASSERT_TRUE(eventually([&] {
        std::istringstream lines(capture().text());
        for (std::string line; std::getline(lines, line);)
            if (line.find("under tidelurker_test to") != std::string::npos && line.find(circuitOfA) != std::string::npos)
                return true;
        return false;
    }));
    Node b(14, rsaKey(14), "regular", {boot.address()}, systemTimers(), behindRouter());
    ASSERT_TRUE(eventually([&] { return announcesCircuit(b); }));
    // b's search finds a, with its circuit address, through the DHT.
    ASSERT_TRUE(eventually([&] { return b.layer->PeerCount() >= 3; }));

    auto hello = newMessage(b, {0x04, 0x21});
    ASSERT_TRUE(b.layer->Send(hello, {a.layer->GetPeerID()}));
    ASSERT_TRUE(a.upper.waitFor(hello.Payload));
    auto answer = newMessage(a, {0x04, 0x22});
    ASSERT_TRUE(a.layer->Send(answer, {b.layer->GetPeerID()}));
    ASSERT_TRUE(b.upper.waitFor(answer.Payload));
    EXPECT_EQ(a.upper.count(hello.Payload), 1u);
    EXPECT_EQ(boot.upper.count(hello.Payload), 0u);
}

// A node behind a router, reached only through the bootstrap node's relay:
// two identities from one address open every frame stream they may over
// their relayed connections, each announcing a frame of the largest size
// and then silent, so that what they hold is just the node's bound on
// unhandled bytes per address (set for the test to what they announce).
// Its relay names each source's address, so the node counts each relayed
// connection there: an honest player from another address, through the
// same relay, has its frames handled within a second. Before, every
// relayed connection counted at the relay's address, so the two held the
// frame places of all relayed players until their deadline.
TEST(NetworkNodes, OnePartyBehindTheRelayLeavesOtherRelayedPlayersTheirFramePlaces) {
    capture();
    constexpr std::size_t kLargestFrame = 0x7fff;
    constexpr std::size_t kPartyHolds = 2 * kSendWorkers * kLargestFrame;
    auto behindRouter = [] {
        auto o = test::loopbackNetworkOptions(std::nullopt);
        o.acceptInbound = false;
        o.tuneHost = [](netstack::HostOptions& h) {
            h.pendingBytesPerAddress = kPartyHolds;
            // Every address here is in 127.0.0.0/24.
            h.pendingBytesPerRange = 4 * kPartyHolds;
        };
        return o;
    };
    Node boot(27, rsaKey(27), "bootstrap", {});
    Node a(28, rsaKey(28), "regular", {boot.address()}, systemTimers(), behindRouter());
    ASSERT_TRUE(eventually([&] { return announcesCircuit(a); }));
    const std::vector<Multiaddr> circuit{
        *Multiaddr::parse(boot.address().toString() + "/p2p-circuit/p2p/" + a.layer->GetPeerID())};

    RawPeer honest(test::ed25519TestKey(50), "127.0.0.91", systemTimers());
    ASSERT_TRUE(honest.host->connect(a.id(), circuit));

    std::vector<std::unique_ptr<RawPeer>> party;
    std::vector<std::unique_ptr<netstack::PeerStream>> held;
    const std::vector<uint8_t> largestAnnounced{0xff, 0x7f};
    for (uint8_t i = 0; i < 2; ++i) {
        party.push_back(std::make_unique<RawPeer>(test::ed25519TestKey(static_cast<uint8_t>(40 + i)), "127.0.0.90",
                                                  systemTimers()));
        ASSERT_TRUE(party.back()->host->connect(a.id(), circuit)) << int(i);
        for (std::size_t k = 0; k < kSendWorkers; ++k) {
            auto st = party.back()->host->newStream(a.id(), kProto);
            if (!st || !(*st)->write(largestAnnounced)) continue;
            held.push_back(std::move(*st));
        }
    }
    ASSERT_EQ(held.size(), 2 * kSendWorkers);

    // Within the party's frame deadline.
    std::size_t handled = 0;
    for (uint8_t i = 0; i < 5; ++i) {
        RawMessage m;
        m.SenderId = honest.host->id().bytes();
        m.Payload = {0x04, 0x70, i};
        m.IsNew = true;
        auto st = honest.host->newStream(a.id(), kProto, false);
        if (!st) continue;
        (void)(*st)->write(frameOf(m));
        (*st)->closeWrite();
        handled += a.upper.waitFor(m.Payload, 1, 1s);
    }
    std::printf("Honest relayed frames handled beside one party's held streams: %zu of 5\n", handled);
    EXPECT_EQ(handled, 5u);
}

// A gateway of the test's own: what the node asked of it, and its answer.
struct FakeGateway final : netstack::NatGateway {
    struct Record {
        std::mutex mu;
        std::vector<uint16_t> maps, unmaps;
    };
    std::shared_ptr<Record> record;
    std::optional<netstack::IpAddress> external;  // none: refuses
    std::string_view name() const override { return "the test gateway"; }
    Result<netstack::PortMapping> map(uint16_t port, std::chrono::seconds lease) override {
        std::lock_guard lock(record->mu);
        record->maps.push_back(port);
        if (!external) return fail("refused by the test");
        return netstack::PortMapping{*external, port, lease};
    }
    Status unmap(uint16_t port, const netstack::PortMapping&) override {
        std::lock_guard lock(record->mu);
        record->unmaps.push_back(port);
        return {};
    }
};

// A node without peers (nothing may dial an announced external address):
// the listen port mapped, renewed before the lease ends and removed at
// ShutDown; a refusal or a private external address leaves the node running
// without an external address.
TEST(NetworkNodes, PortMappingOfTheListenPort) {
    capture();
    struct Case {
        std::optional<netstack::IpAddress> external;
        bool announced;
    };
    const Case cases[] = {{netstack::IpAddress::v4(203, 0, 114, 7), true},
                          {std::nullopt, false},
                          {netstack::IpAddress::v4(10, 0, 0, 1), false}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto record = std::make_shared<FakeGateway::Record>();
        auto o = test::loopbackNetworkOptions(std::nullopt);
        o.gateways = [record, external = cases[i].external] {
            auto g = std::make_unique<FakeGateway>();
            g->record = record;
            g->external = external;
            std::vector<std::unique_ptr<netstack::NatGateway>> out;
            out.push_back(std::move(g));
            return out;
        };
        auto timers = std::make_shared<ManualTimers>();
        const auto logged = capture().text().size();
        Node node(15, rsaKey(15), "regular", {}, timers, std::move(o));
        const auto listen = node.address().toString();
        const auto direct = listen.substr(0, listen.find("/p2p/"));
        const auto port = direct.substr(direct.rfind('/') + 1);
        const auto maps = [&] {
            std::lock_guard lock(record->mu);
            return record->maps.size();
        };
        ASSERT_TRUE(eventually([&] { return maps() == 1; }));
        {
            std::lock_guard lock(record->mu);
            EXPECT_EQ(std::to_string(record->maps[0]), port);
        }
        if (cases[i].announced) {
            const auto external = "/ip4/203.0.114.7/tcp/" + port;
            ASSERT_TRUE(eventually([&] { return std::ranges::count(node.layer->AnnouncedAddresses(), external) == 1; }));
            // Renewed at half the hour's lease.
            timers->advance(30min);
            ASSERT_TRUE(eventually([&] { return maps() == 2; }));
        } else {
            if (!cases[i].external) {
                EXPECT_TRUE(eventually([&] {
                    return capture().text().find("Port mapping through the test gateway failed: refused by the test",
                                                 logged) != std::string::npos;
                }));
            }
            EXPECT_EQ(node.layer->AnnouncedAddresses(), std::vector<std::string>{direct});
        }
        EXPECT_TRUE(node.layer->IsInitialized());
        node.layer->ShutDown();
        std::lock_guard lock(record->mu);
        // What the gateway granted, and only that, is taken back.
        EXPECT_EQ(record->unmaps.size(), cases[i].external ? 1u : 0u);
    }
}

// One address holding every stream it may of every protocol the bootstrap
// node serves (relay stop and hop, identify push, DHT, frames) under as many
// identities as it may connect, all silent, on a clock that stands still so
// none of them times out. Before, their streams took every handler thread
// and an honest frame waited for their time-out (its sender gives up first);
// now the honest peer's frames are handled at once and its push is taken.
TEST(NetworkNodes, OneAddressHoldingEveryStreamItMayLeavesHonestPeersTheirHandlers) {
    capture();
    auto timers = std::make_shared<ManualTimers>();
    Node node(16, rsaKey(16), "bootstrap", {}, timers);
    const std::vector<Multiaddr> at{node.address()};
    const std::pair<std::string, std::size_t> perConnection[] = {
        {std::string(netstack::kRelayStopProtocolId), 32}, {std::string(netstack::kRelayHopProtocolId), 32},
        {std::string(netstack::kIdentifyPushProtocolId), 4}, {std::string(netstack::kKadProtocolId), 8},
        {kProto, kSendWorkers}};
    std::vector<std::unique_ptr<RawPeer>> hostile;
    std::vector<std::unique_ptr<netstack::PeerStream>> held;
    for (std::size_t i = 0; i < netstack::kMaxInboundPerAddress; ++i) {
        hostile.push_back(std::make_unique<RawPeer>(test::ed25519TestKey(static_cast<uint8_t>(i)), "127.0.0.80", timers));
        ASSERT_TRUE(hostile.back()->host->connect(node.id(), at)) << i;
        for (const auto& [protocol, n] : perConnection)
            for (std::size_t k = 0; k < n; ++k)
                if (auto s = hostile.back()->host->newStream(node.id(), protocol)) held.push_back(std::move(*s));
    }

    RawPeer honest(7, timers);
    netstack::IdentifyService identify(*honest.host, netstack::IdentifyService::Options{});
    ASSERT_TRUE(honest.host->connect(node.id(), at));
    ASSERT_TRUE(eventually([&] { return node.layer->IdentifiedProtocols(honest.host->id()).has_value(); }, 10s));
    std::vector<double> took;
    for (uint8_t i = 0; i < 20; ++i) {
        RawMessage m;
        m.SenderId = honest.host->id().bytes();
        m.Payload = {0x04, 0x60, i};
        m.IsNew = true;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(honest.send(node, frameOf(m))) << int(i);
        ASSERT_TRUE(node.upper.waitFor(m.Payload, 1, 10s)) << int(i);
        took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(took);
    std::printf("An honest frame under the attack took %.1f ms at the median, %.1f ms at most\n", took[took.size() / 2],
                took.back());
    // A protocol the honest peer adds reaches the node in a push.
    honest.host->setStreamHandler("/test/late/1.0.0", [](netstack::PeerStream&) {}, 1);
    EXPECT_TRUE(eventually([&] {
        auto protos = node.layer->IdentifiedProtocols(honest.host->id());
        return protos && std::ranges::find(*protos, "/test/late/1.0.0") != protos->end();
    }, 10s));
}

// Newcomers from 127.0.2.x on the system clock, connected to a node: each
// asks its identify once and pings its DHT a number of times, each answer
// within 2 s on the newcomer's clock.
struct Newcomers {
    Newcomers(const netstack::PeerId& node, const std::vector<netstack::Multiaddr>& at, std::size_t n) : node(node) {
        for (std::size_t i = 0; i < n; ++i) {
            peers.push_back(std::make_unique<RawPeer>(test::ed25519TestKey(static_cast<uint8_t>(200 + i)),
                                                      "127.0.2." + std::to_string(1 + i), systemTimers()));
            connected = connected && peers.back()->host->connect(node, at).has_value();
        }
    }
    // The asking runs meanwhile.
    void start(std::size_t pingsEach) {
        for (auto& p : peers)
            asked.push_back(std::async(std::launch::async, [this, raw = p.get(), pingsEach] {
                const bool identified = ask(*raw, std::string(netstack::kIdentifyProtocolId), {});
                std::size_t pinged = 0;
                for (std::size_t k = 0; k < pingsEach; ++k)
                    pinged += ask(*raw, std::string(netstack::kKadProtocolId),
                                  netstack::encodeKadMessage(netstack::KadMessage{netstack::KadType::Ping, {}, false, {}, {}}));
                return std::pair(identified, pinged);
            }));
    }
    // Identify answers and DHT pings answered, over every newcomer.
    std::pair<std::size_t, std::size_t> answered() {
        std::pair<std::size_t, std::size_t> sum{0, 0};
        for (auto& f : asked) {
            const auto [identified, pinged] = f.get();
            sum.first += identified;
            sum.second += pinged;
        }
        asked.clear();
        return sum;
    }

    bool ask(RawPeer& p, const std::string& protocol, const netstack::Bytes& request) {
        auto s = p.host->newStream(node, protocol);
        if (!s) return false;
        (*s)->setDeadline(2s);
        if (!request.empty() && !netstack::writeDelimited(**s, request)) return false;
        return netstack::readDelimited(**s, 64 * 1024).has_value();
    }

    netstack::PeerId node;
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::future<std::pair<bool, std::size_t>>> asked;
    bool connected = true;
};

// Silent streams of the protocols the bootstrap node reads an opening
// message on (DHT requests, identify pushes, frames) from 1, 3, 5 and 8
// addresses, two identities each holding every stream it may, on a clock
// that stands still so none of them times out (as if each were reopened the
// moment its deadline ended). Newcomers from other addresses, on the system
// clock, ask the node's identify and ping its DHT, and an honest peer sends
// a frame. Before, each silent stream held a handler task while it waited:
// from 3 addresses the shared tasks were all taken (identify and DHT pings
// unanswered), from 4 every frame thread. Now no handler waits on a peer.
TEST(NetworkNodes, SilentStreamsFromSeveralAddressesLeaveNewcomersAnsweredAndFramesHandled) {
    capture();
    using namespace netstack;
    constexpr std::size_t kIdentitiesPerAddress = 2;
    constexpr std::size_t kNewcomers = 4;
    constexpr std::size_t kPingsEach = 2;
    const std::pair<std::string, std::size_t> perConnection[] = {
        {std::string(kKadProtocolId), kMaxInboundKadStreams}, {std::string(kIdentifyPushProtocolId), 4},
        {kProto, kSendWorkers}};
    struct Row {
        std::size_t addresses;
        std::size_t identified = 0, pinged = 0, framed = 0;
    };
    std::vector<Row> rows{{1}, {3}, {5}, {8}};
    uint8_t nextKey = 100;
    for (auto& row : rows) {
        auto timers = std::make_shared<ManualTimers>();
        Node node(18, rsaKey(18), "bootstrap", {}, timers);
        const std::vector<Multiaddr> at{node.address()};
        std::vector<std::unique_ptr<RawPeer>> hostile;
        std::vector<std::unique_ptr<PeerStream>> held;
        for (std::size_t a = 0; a < row.addresses; ++a)
            for (std::size_t i = 0; i < kIdentitiesPerAddress; ++i) {
                hostile.push_back(std::make_unique<RawPeer>(test::ed25519TestKey(nextKey++),
                                                            "127.0.1." + std::to_string(1 + a), timers));
                ASSERT_TRUE(hostile.back()->host->connect(node.id(), at));
                for (const auto& [protocol, n] : perConnection)
                    for (std::size_t k = 0; k < n; ++k)
                        if (auto s = hostile.back()->host->newStream(node.id(), protocol)) held.push_back(std::move(*s));
            }
        // Every stream the node took is there before the newcomers come.
        ASSERT_TRUE(eventually([&] {
            std::size_t open = 0;
            for (const auto& h : hostile) open += h->host->streamCount(node.id());
            return open == held.size();
        }, 10s));

        Newcomers newcomers(node.id(), at, kNewcomers);
        ASSERT_TRUE(newcomers.connected);
        newcomers.start(kPingsEach);
        RawPeer honest(test::ed25519TestKey(250), "127.0.3.1", systemTimers());
        for (uint8_t i = 0; i < kNewcomers; ++i) {
            RawMessage m;
            m.SenderId = honest.host->id().bytes();
            m.Payload = {0x04, 0x61, static_cast<uint8_t>(row.addresses), i};
            m.IsNew = true;
            if (honest.send(node, frameOf(m), false) && node.upper.waitFor(m.Payload, 1, 1s)) ++row.framed;
        }
        std::tie(row.identified, row.pinged) = newcomers.answered();
        std::printf("Silent streams from %zu addresses: identify answered %zu of %zu, DHT pings %zu of %zu, "
                    "frames handled within 1 s %zu of %zu\n",
                    row.addresses, row.identified, kNewcomers, row.pinged, kNewcomers * kPingsEach, row.framed,
                    kNewcomers);
        held.clear();
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.addresses) + " addresses");
        EXPECT_EQ(row.identified, kNewcomers);
        EXPECT_EQ(row.pinged, kNewcomers * kPingsEach);
        EXPECT_EQ(row.framed, kNewcomers);
    }
}

// Connections that stall what the node asks of them at connection, every
// identity an address may connect from 1, 2 and 4 addresses, beside one
// address holding every DHT, push and frame stream it may, on a clock that
// stands still so nothing times out: either the identify answer never comes
// (the greeting waits), or it comes naming the DHT and the DHT probe it
// brings is never answered. Newcomers from other addresses, on the system
// clock, still have their identify asks and DHT pings answered. Before,
// the greeting waited for its answer in a shared handler task at no
// address, and the probe in the task that took the answer: from 4
// addresses either took every one.
TEST(NetworkNodes, StalledGreetingsAndProbesLeaveNewcomersAnswered) {
    capture();
    using namespace netstack;
    constexpr std::size_t kHolders = 2;
    constexpr std::size_t kNewcomers = 4;
    constexpr std::size_t kPingsEach = 2;
    const std::pair<std::string, std::size_t> perConnection[] = {
        {std::string(kKadProtocolId), kMaxInboundKadStreams}, {std::string(kIdentifyPushProtocolId), 4},
        {kProto, kSendWorkers}};
    enum class Stalls { Greeting, Probe };
    struct Row {
        Stalls stalls;
        std::size_t addresses;
        std::size_t identified = 0, pinged = 0;
    };
    std::vector<Row> rows{{Stalls::Greeting, 1}, {Stalls::Greeting, 2}, {Stalls::Greeting, 4},
                          {Stalls::Probe, 1},    {Stalls::Probe, 2},    {Stalls::Probe, 4}};
    for (auto& row : rows) {
        auto timers = std::make_shared<ManualTimers>();
        Node node(19, rsaKey(19), "bootstrap", {}, timers);
        const std::vector<Multiaddr> at{node.address()};
        std::vector<std::unique_ptr<RawPeer>> hostile;
        std::vector<std::unique_ptr<IdentifyService>> answering;
        std::vector<std::unique_ptr<PeerStream>> held;
        auto connect = [&](const std::string& from, uint8_t key, bool stall) {
            hostile.push_back(std::make_unique<RawPeer>(test::ed25519TestKey(key), from, timers));
            Host& h = *hostile.back()->host;
            // The node's request is read, and its answer never written:
            // the stream waits for the next one.
            const auto stalled = [](const std::string& protocol, std::size_t max) {
                return std::tuple(protocol, [](PeerStream& s) { s.readNext(); },
                                  OpeningMessage::delimited(max, std::chrono::hours(1)));
            };
            if (stall && row.stalls == Stalls::Greeting) {
                auto [p, fn, o] = stalled(std::string(kIdentifyProtocolId), 1024);
                h.setStreamHandler(p, fn, 4, o);
            } else if (stall) {
                auto [p, fn, o] = stalled(std::string(kKadProtocolId), kMaxKadMessage);
                h.setStreamHandler(p, fn, kMaxInboundKadStreams, o);
                answering.push_back(std::make_unique<IdentifyService>(h, IdentifyService::Options{}));
            }
            return h.connect(node.id(), at).has_value();
        };
        uint8_t key = 120;
        for (std::size_t i = 0; i < kHolders; ++i) {
            ASSERT_TRUE(connect("127.0.4.1", key++, false));
            for (const auto& [protocol, n] : perConnection)
                for (std::size_t k = 0; k < n; ++k)
                    if (auto s = hostile.back()->host->newStream(node.id(), protocol)) held.push_back(std::move(*s));
        }
        const std::size_t holders = hostile.size();
        for (std::size_t a = 0; a < row.addresses; ++a)
            for (std::size_t i = 0; i < kMaxInboundPerAddress; ++i)
                ASSERT_TRUE(connect("127.0.5." + std::to_string(1 + a), key++, true));
        // Every stream held and every greeting or probe waiting before the
        // newcomers come (when they take every task, the last answers wait
        // for one, and their probes never start).
        EXPECT_TRUE(eventually([&] {
            std::size_t open = 0;
            for (const auto& h : hostile) open += h->host->streamCount(node.id());
            return open >= held.size() + hostile.size() - holders;
        }, 10s));

        Newcomers newcomers(node.id(), at, kNewcomers);
        ASSERT_TRUE(newcomers.connected);
        newcomers.start(kPingsEach);
        std::tie(row.identified, row.pinged) = newcomers.answered();
        std::printf("Stalled %s from %zu addresses (%zu): identify answered %zu of %zu, DHT pings %zu of %zu\n",
                    row.stalls == Stalls::Greeting ? "greetings" : "DHT probes", row.addresses,
                    row.addresses * kMaxInboundPerAddress, row.identified, kNewcomers, row.pinged,
                    kNewcomers * kPingsEach);
        held.clear();
        answering.clear();
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.stalls == Stalls::Greeting ? "greetings" : "probes") + " from " +
                     std::to_string(row.addresses) + " addresses");
        EXPECT_EQ(row.identified, kNewcomers);
        EXPECT_EQ(row.pinged, kNewcomers * kPingsEach);
    }
}

// Connections of the test's own making, each under an identity of its own,
// all on one I/O thread: Noise and Yamux by hand, so hundreds cost no host
// each. Each sends one frame of the players' protocol, then idles with its
// session's keep-alive pings.
class Crowd {
public:
    Crowd() : gate_(std::make_shared<netstack::IoGate>(io_.get_executor())), thread_([this] { io_.run(); }) {}
    ~Crowd() {
        std::promise<void> done;
        asio::post(io_, [&] {
            for (const auto& s : sessions_) s->close(Error("the test is over"));
            sessions_.clear();
            done.set_value();
        });
        done.get_future().wait();
        gate_->close();
        work_.reset();
        io_.stop();
        thread_.join();
    }
    // Connects from `from` under key to node, listening on 127.0.0.1:port,
    // and sends frame on a stream of its own.
    Status join(const PrivateKey& key, const std::string& from, uint16_t port, const PeerId& node,
                std::vector<uint8_t> frame) {
        auto f = asio::co_spawn(io_, connect(key, from, port, node, std::move(frame)), asio::use_future);
        if (f.wait_for(30s) != std::future_status::ready) return fail("the crowd's connection did not finish");
        return f.get();
    }
    // Connections the node closed.
    std::size_t closed() const { return closed_; }

private:
    asio::awaitable<Status> connect(PrivateKey key, std::string from, uint16_t port, PeerId node,
                                    std::vector<uint8_t> frame) {
        asio::ip::tcp::socket socket(io_);
        std::error_code ec;
        socket.open(asio::ip::tcp::v4(), ec);
        if (!ec) socket.bind({asio::ip::make_address(from), 0}, ec);
        if (!ec)
            co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                          asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        auto sc = co_await netstack::secureOutbound(std::make_unique<netstack::TcpStream>(std::move(socket)), key, node);
        if (!sc) co_return std::unexpected(sc.error());
        const std::vector<std::string> yamux{std::string(netstack::kYamuxProtocolId)};
        if (auto m = co_await netstack::multistreamSelect(**sc, yamux); !m) co_return std::unexpected(m.error());
        auto session = netstack::YamuxSession::start(
            std::move(*sc), true, {}, systemTimers(), gate_, io_.get_executor(),
            [](std::shared_ptr<netstack::YamuxStream> s) { s->reset(); }, [this](const Error&) { ++closed_; });
        sessions_.push_back(session);
        auto s = session->open();
        if (!s) co_return std::unexpected(s.error());
        const std::vector<std::string> frames{kProto};
        if (auto m = co_await netstack::multistreamSelect(**s, frames); !m) co_return std::unexpected(m.error());
        if (auto w = co_await (*s)->write(frame); !w) co_return w;
        (*s)->closeWrite();
        co_return Status{};
    }

    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<netstack::IoGate> gate_;
    std::vector<std::shared_ptr<netstack::YamuxSession>> sessions_;  // I/O thread only
    std::atomic<std::size_t> closed_{0};
    std::thread thread_;
};

// The bootstrap node's inbound pool filled by a crowd from 32 addresses,
// every connection busy with a frame, beside two idle players behind
// routers that hold relay slots there. An honest newcomer still connects (a
// crowd connection makes room, never a player's), the node still dials out,
// and the players still reach each other through it. Before, one pool of 256
// refused the newcomer and the node's own dial alike.
TEST(NetworkNodes, AFullInboundPoolLetsAnHonestNewcomerAndTheNodesOwnDialsThrough) {
    capture();
    auto behindRouter = [] {
        auto o = test::loopbackNetworkOptions(std::nullopt);
        o.acceptInbound = false;
        return o;
    };
    Node boot(17, rsaKey(17), "bootstrap", {});
    Node a(18, rsaKey(18), "regular", {boot.address()}, systemTimers(), behindRouter());
    Node b(19, rsaKey(19), "regular", {boot.address()}, systemTimers(), behindRouter());
    ASSERT_TRUE(eventually([&] { return announcesCircuit(a) && announcesCircuit(b); }));
    ASSERT_TRUE(eventually([&] { return b.layer->PeerCount() >= 3; }));  // b found a, at its circuit address

    // A peer whose address the node keeps, gone before the crowd comes.
    RawPeer later(8);
    netstack::IdentifyService laterIdentify(*later.host, netstack::IdentifyService::Options{});
    std::atomic<int> laterFrames{0};
    later.host->setStreamHandler(kProto, [&](netstack::PeerStream& s) {
        if (s.readToEnd(64 * 1024)) ++laterFrames;
    }, kSendWorkers);
    {
        const std::vector<Multiaddr> at{boot.address()};
        ASSERT_TRUE(later.host->connect(boot.id(), at));
    }
    ASSERT_TRUE(eventually([&] { return boot.layer->IdentifiedProtocols(later.host->id()).has_value(); }));
    later.host->closeConnections(boot.id());

    Crowd crowd;
    const std::size_t crowdSize = netstack::kMaxInboundConnections - 2;  // the rest of the pool
    const auto port = static_cast<uint16_t>(test::listenPortOf(boot.layer->ListenAddresses()));
    for (std::size_t i = 0; i < crowdSize; ++i) {
        const auto key = test::ed25519TestKey(static_cast<uint8_t>(i));
        RawMessage m;
        m.SenderId = PeerId::fromPublicKey(key.publicKey()).bytes();
        m.Payload = {0x04, 0x50, static_cast<uint8_t>(i)};
        m.IsNew = true;
        const auto from = "127.0.0." + std::to_string(150 + i / netstack::kMaxInboundPerAddress);
        auto joined = crowd.join(key, from, port, boot.id(), frameOf(m));
        ASSERT_TRUE(joined) << i << ": " << joined.error().message();
    }
    ASSERT_TRUE(boot.upper.waitForTotal(crowdSize));
    ASSERT_EQ(crowd.closed(), 0u);

    RawPeer newcomer(9);
    RawMessage hello;
    hello.SenderId = newcomer.host->id().bytes();
    hello.Payload = {0x04, 0x51};
    hello.IsNew = true;
    EXPECT_TRUE(newcomer.send(boot, frameOf(hello)));
    EXPECT_TRUE(boot.upper.waitFor(hello.Payload, 1, 10s));
    EXPECT_TRUE(eventually([&] { return crowd.closed() == 1; }, 10s));

    auto out = newMessage(boot, {0x04, 0x52});
    ASSERT_TRUE(boot.layer->Send(out, {later.host->id().toString()}));
    EXPECT_TRUE(eventually([&] { return laterFrames == 1; }, 10s));

    auto relayed = newMessage(b, {0x04, 0x53});
    ASSERT_TRUE(b.layer->Send(relayed, {a.layer->GetPeerID()}));
    EXPECT_TRUE(a.upper.waitFor(relayed.Payload, 1, 10s));
    EXPECT_EQ(crowd.closed(), 1u);
}

// A crowd from 256 /24 ranges, one connection from each, every one sending a
// frame, against four honest players that came first, each from a range of
// its own: one quiet since it connected, one sending a frame a second, two
// that sent one frame. The crowd's frames are junk (the layer above refuses
// them) or valid frames of its own. The connections that go to make room
// are the crowd's; an honest newcomer still connects and its frame is
// handled at once. A second crowd from 256 more ranges then pushes out the
// first: the honest players stay, and so does the newcomer while the crowd
// sends only junk (its accepted frame is newer than any of the crowd's).
// Before, any well-formed frame protected its connection and every range
// held one connection, so the honest players, idle longest, went first.
TEST(NetworkNodes, ACrowdFromManyRangesSendingFramesEvictsNoHonestPlayer) {
    capture();
    constexpr uint8_t kJunk = 0xEE;
    constexpr std::size_t kRanges = 256;
    constexpr std::size_t kHonest = 4;
    const struct {
        const char* name;
        bool validCrowd;
    } rows[] = {{"a crowd of junk frames", false}, {"a crowd of valid frames", true}};
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].name);
        Node boot(23 + static_cast<int>(r), test::numberedEd25519Key(static_cast<uint32_t>(100 * r + 99)), "bootstrap",
                  {});
        boot.upper.setVerdict([](const RawMessage& m) { return m.Payload.size() < 2 || m.Payload[1] != kJunk; });
        const std::vector<Multiaddr> at{boot.address()};
        const auto valid = [&](const RawPeer& p, uint8_t tag, uint8_t seq) {
            RawMessage m;
            m.SenderId = p.host->id().bytes();
            m.Payload = {0x04, tag, seq, static_cast<uint8_t>(r)};
            m.IsNew = true;
            return m;
        };

        std::vector<std::unique_ptr<RawPeer>> honest;
        for (std::size_t k = 0; k < kHonest; ++k) {
            honest.push_back(std::make_unique<RawPeer>(test::numberedEd25519Key(static_cast<uint32_t>(100 * r + k)),
                                                       "127.2." + std::to_string(k) + ".1", systemTimers()));
            ASSERT_TRUE(honest[k]->host->connect(boot.id(), at));
            if (k == 0) continue;  // the quiet one
            const auto m = valid(*honest[k], static_cast<uint8_t>(0x60 + k), 0);
            ASSERT_TRUE(honest[k]->send(boot, frameOf(m)));
            ASSERT_TRUE(boot.upper.waitFor(m.Payload, 1, 10s));
        }
        // The second player sends a frame a second on the connection it has
        // (evicted, it would not come back) and times each.
        std::mutex tickMu;
        std::vector<double> ticks;
        std::jthread ticker([&](std::stop_token stop) {
            std::mutex pace;
            std::condition_variable_any cv;
            for (uint8_t seq = 1; !stop.stop_requested(); ++seq) {
                const auto m = valid(*honest[1], 0x61, seq);
                const auto start = std::chrono::steady_clock::now();
                auto s = honest[1]->host->newStream(boot.id(), kProto, false);
                if (!s) return;
                (void)(*s)->write(frameOf(m));
                (*s)->closeWrite();
                const bool handled = boot.upper.waitFor(m.Payload, 1, 10s);
                {
                    std::lock_guard lock(tickMu);
                    ticks.push_back(handled ? std::chrono::duration<double, std::milli>(
                                                  std::chrono::steady_clock::now() - start).count()
                                            : -1);
                }
                std::unique_lock lock(pace);
                cv.wait_for(lock, stop, 1s, [] { return false; });
            }
        });

        Crowd crowd;
        const auto port = static_cast<uint16_t>(test::listenPortOf(boot.layer->ListenAddresses()));
        uint32_t joined = 0;
        // One connection from each range under "127.<second>.", each with a
        // frame of its own.
        const auto wave = [&](int second) {
            for (std::size_t i = 0; i < kRanges; ++i, ++joined) {
                const auto key = test::numberedEd25519Key(10'000 * static_cast<uint32_t>(r + 1) + joined);
                RawMessage m;
                m.SenderId = PeerId::fromPublicKey(key.publicKey()).bytes();
                m.Payload = {0x04, rows[r].validCrowd ? uint8_t{0x40} : kJunk, static_cast<uint8_t>(joined),
                             static_cast<uint8_t>(joined >> 8), static_cast<uint8_t>(r)};
                m.IsNew = true;
                const auto from = "127." + std::to_string(second) + "." + std::to_string(i) + ".1";
                auto ok = crowd.join(key, from, port, boot.id(), frameOf(m));
                ASSERT_TRUE(ok) << from << ": " << ok.error().message();
            }
        };
        RawPeer newcomer(test::numberedEd25519Key(static_cast<uint32_t>(100 * r + 50)), "127.3.0.1", systemTimers());
        const auto honestKept = [&] {
            std::size_t n = 0;
            for (const auto& h : honest) n += h->host->connectionCount() > 0;
            return n;
        };
        // Connections gone to make room: joins beyond the pool.
        const auto evicted = [&] {
            return crowd.closed() + kHonest - honestKept() + (newcomer.host->connectionCount() == 0);
        };

        wave(1);
        const std::size_t overflow = kHonest + kRanges - netstack::kMaxInboundConnections;
        ASSERT_TRUE(eventually([&] { return evicted() >= overflow; }, 10s));
        const auto hello = valid(newcomer, 0x70, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(newcomer.send(boot, frameOf(hello)));
        EXPECT_TRUE(boot.upper.waitFor(hello.Payload, 1, 10s));
        const double newcomerMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        wave(4);
        EXPECT_TRUE(eventually([&] { return evicted() >= overflow + 1 + kRanges; }, 10s));
        ticker.request_stop();
        ticker.join();

        const std::size_t kept = honestKept();
        const bool newcomerKept = newcomer.host->connectionCount() > 0;
        std::lock_guard lock(tickMu);
        const double slowest = ticks.empty() ? 0 : *std::ranges::max_element(ticks);
        std::printf("%s: honest players kept %zu of %zu, the newcomer %s; its frame handled in %.1f ms; "
                    "%zu ticks, the slowest %.1f ms\n",
                    rows[r].name, kept, kHonest, newcomerKept ? "kept" : "gone", newcomerMs, ticks.size(), slowest);
        EXPECT_EQ(kept, kHonest);
        if (!rows[r].validCrowd) {
            EXPECT_TRUE(newcomerKept);
        }
        EXPECT_TRUE(std::ranges::none_of(ticks, [](double t) { return t < 0; })) << "every tick's frame was handled";
    }
}

}  // namespace network_nodes_test
}  // namespace
}  // namespace tlk::p2p
