// Interop with js-libp2p (TCP, Noise, Yamux, ping) on node 20: one JS node
// per suite with an RSA-2048 key of its own, on 127.0.0.1. A missing node or
// package fails the suite; it never skips.
#include "platform/netstack/host.h"
#include "platform/netstack/tcp_transport.h"

#include "platform/crypto/hash.h"

#include "js_node.h"
#include "net_harness.h"
#include "vectors.h"

#include <gtest/gtest.h>

namespace tlk::netstack {
namespace {
namespace interop_test {

using namespace test;
using tlk::test::unhex;

const std::vector<std::string> kYamux{"/yamux/1.0.0"};

// Base fixture for tests that hold a bare TcpTransport connection and negotiate the muxer
// themselves. JsHost derives from it and works through a full Host instead.
class JsInterop : public ::testing::Test {
protected:
    // GoogleTest calls this once for each suite, and JsHost inherits it. So js_ and startError_
    // are shared by both suites but refilled for each, and the teardown must delete the node
    // before the next suite starts another.
    static void SetUpTestSuite() {
        js_ = new JsNode();
        startError_ = js_->start();
    }
    static void TearDownTestSuite() {
        delete js_;
        js_ = nullptr;
    }
    // The suite setup only stores the start error; raising it here makes each JsInterop test fail
    // with the reason before its body touches a node that is not running.
    void SetUp() override { ASSERT_FALSE(startError_) << *startError_; }

    static PrivateKey key(const char* kind) {
        return *PrivateKey::fromProtobuf(unhex(tlk::test::netstackVectors()[kind]["private"]));
    }
    static std::function<bool(const nlohmann::json&)> connectionFrom(const PeerId& id, const char* direction) {
        // Captures the ID as text but direction as a bare pointer, so pass a string literal or
        // something that outlives the predicate. The direction is the JS node's view: our dial is
        // "inbound" there, its own dial "outbound".
        return [id = id.toString(), direction](const nlohmann::json& e) {
            return e.value("event", "") == "connection" && e.value("peerId", "") == id &&
                   e.value("direction", "") == direction;
        };
    }

    // Our node dials the JS node, negotiates the muxer over the secure
    // channel and waits until the JS node reports us.
    static void dialJs(PrivateKey identity) {
        TcpTransport ours(std::move(identity));
        auto conn = runOn(ours.executor(), ours.dial(*Multiaddr::parse(js_->address())));
        ASSERT_TRUE(conn) << conn.error().message();
        // The remote ID comes from the connection itself, since the test hands it no expected
        // value; comparing it with the ID the node printed at startup ties the handshake to the
        // right key.
        EXPECT_EQ((*conn)->remotePeer().toString(), js_->peerId());
        auto muxer = runOn(ours.executor(), multistreamSelect(**conn, kYamux));
        ASSERT_TRUE(muxer) << muxer.error().message();
        EXPECT_EQ(*muxer, "/yamux/1.0.0");
        // The event is matched on our peer ID as well as the direction because events of earlier
        // tests in the suite may still be queued. The connection is dropped only after this wait,
        // so the JS node sees it while it is open.
        EXPECT_TRUE(js_->waitFor(connectionFrom(ours.peerId(), "inbound")));
        runOn(ours.executor(), dropConnection(std::move(*conn)));
    }

    static JsNode* js_;
    static std::optional<std::string> startError_;
};

JsNode* JsInterop::js_ = nullptr;
std::optional<std::string> JsInterop::startError_;

TEST_F(JsInterop, OurRsaNodeDialsTheJsNode) { dialJs(key("rsa")); }

TEST_F(JsInterop, OurEd25519NodeDialsTheJsNode) {
    const auto id = key("ed25519");
    // An Ed25519 peer ID embeds the public key instead of a hash of it, so the fixed leading bytes
    // always give this base58 prefix. RSA IDs are hashes and begin differently.
    EXPECT_TRUE(PeerId::fromPublicKey(id.publicKey()).toString().starts_with("12D3KooW"));
    dialJs(id);
}

TEST_F(JsInterop, TheJsNodeDialsOurListener) {
    Inbox inbox;
    TcpTransport ours(key("rsa"));
    // Port 0 lets the system pick a free port, so the address sent to the JS node must be the one
    // listen() returns, not the one asked for.
    auto addr = ours.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"), inbox.handler());
    ASSERT_TRUE(addr);
    js_->send({{"cmd", "dial"}, {"addr", addr->toString() + "/p2p/" + ours.peerId().toString()}});
    auto conn = inbox.next(20s);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->remotePeer().toString(), js_->peerId());
    // Here we are the answering side, hence multistreamHandle where dialJs uses multistreamSelect.
    // It must run before the wait for "dialed" below, because the JS dial completes only once a
    // muxer is agreed.
    auto muxer = runOn(ours.executor(), multistreamHandle(*conn, kYamux));
    ASSERT_TRUE(muxer) << muxer.error().message();
    EXPECT_EQ(*muxer, "/yamux/1.0.0");
    EXPECT_TRUE(js_->waitFor(connectionFrom(ours.peerId(), "outbound")));
    // Accepting "error" as well ends the wait at once when the dial fails, and the dump below then
    // shows the cause instead of a bare timeout.
    auto dialed = js_->waitFor([](const nlohmann::json& e) {
        return e.value("event", "") == "dialed" || e.value("event", "") == "error";
    });
    ASSERT_TRUE(dialed);
    EXPECT_EQ((*dialed)["event"], "dialed") << dialed->dump();
    runOn(ours.executor(), dropConnection(std::move(conn)));
}

// Our host (RSA key) against the JS node, frames on the players' protocol
// and bulk data on a test protocol.
class JsHost : public JsInterop {
protected:
    static constexpr const char* kBulk = "/tlk-test/bulk/1.0.0";

    // Registers both handlers before connecting, so the JS node can open either protocol as soon
    // as the connection is up. Each test in this fixture starts with a new host and one connection
    // to the shared JS node.
    void SetUp() override {
        JsInterop::SetUp();
        HostOptions o;
        o.listen = {*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
        auto h = Host::create(key("rsa"), std::move(o));
        ASSERT_TRUE(h) << h.error().message();
        host_ = std::move(*h);
        host_->setStreamHandler(kFrames, frames_.handler(), 32);
        host_->setStreamHandler(kBulk, [this](PeerStream& s) {
            // The cap is 8 MiB, twice what the bulk test sends. A failed read is stored as empty
            // Bytes, so the waiting test wakes and fails on the size instead of sitting out its
            // timeout.
            auto all = s.readToEnd(8 << 20);
            std::lock_guard lock(mu_);
            bulk_.push_back(all ? std::move(*all) : Bytes{});
            cv_.notify_all();
        }, 4);
        jsPeer_ = *PeerId::parse(js_->peerId());
        auto c = host_->connect(*jsPeer_, std::vector{*Multiaddr::parse(js_->address())});
        ASSERT_TRUE(c) << c.error().message();
    }
    // The handlers use frames_, mu_, cv_ and bulk_, which are declared after host_ and would
    // therefore be destroyed before it. Resetting the host here ends it while they still exist.
    void TearDown() override { host_.reset(); }

    std::string ourAddress() const {
        return host_->listenAddresses().at(0).toString() + "/p2p/" + host_->id().toString();
    }
    // Matches the named event or an "error", so callers must still check which one arrived.
    static std::function<bool(const nlohmann::json&)> event(const std::string& name) {
        return [name](const nlohmann::json& e) {
            return e.value("event", "") == name || e.value("event", "") == "error";
        };
    }
    // Opens a stream, writes one frame, closes our side and waits for the
    // reader to close its own.
    Status sendFrameToJs(const std::string& body) {
        auto s = host_->newStream(*jsPeer_, kFrames);
        if (!s) return std::unexpected(s.error());
        if (auto w = (*s)->write(frame(body)); !w) return w;
        (*s)->closeWrite();
        // The JS side is expected to send nothing back, so the limit is zero and the call serves
        // only to wait for the end of its half.
        if (auto rest = (*s)->readToEnd(0); !rest) return std::unexpected(rest.error());
        return Status{};
    }
    // The JS node's count of open streams to us, once it reaches want.
    bool jsStreamsReach(int want) {
        // Each round sends one query and takes one reply, which keeps the two paired. A reply
        // without a count reads as -1 and so cannot equal a wanted zero.
        return eventually([&] {
            js_->send({{"cmd", "streams"}, {"peerId", host_->id().toString()}});
            auto e = js_->waitFor(event("streams"));
            return e && e->value("count", -1) == want;
        });
    }

    std::unique_ptr<Host> host_;
    std::optional<PeerId> jsPeer_;
    Received frames_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Bytes> bulk_;
};

TEST_F(JsHost, OneFrameEachWayOnThePlayersProtocol) {
    ASSERT_TRUE(sendFrameToJs("from our node"));
    auto got = js_->waitFor(event("frame"));
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["event"], "frame") << got->dump();
    EXPECT_EQ((*got)["peerId"], host_->id().toString());
    // The expected bytes are the 13 of the body alone: the JS node reports a frame with the
    // framing that frame() added already removed.
    EXPECT_EQ((*got)["hex"], crypto::toHex(Bytes{'f', 'r', 'o', 'm', ' ', 'o', 'u', 'r', ' ', 'n', 'o', 'd', 'e'}));

    const Bytes f = frame("from the JS node");
    js_->send({{"cmd", "send"}, {"addr", ourAddress()}, {"protocol", kFrames}, {"hex", crypto::toHex(f)}});
    auto sent = js_->waitFor(event("sent"));
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["event"], "sent") << sent->dump();
    EXPECT_EQ(frames_.wait(1), std::vector<std::string>{"from the JS node"});
}

TEST_F(JsHost, AThousandSequentialStreamsEachWayLeaveNoStreamOpen) {
    // sendFrameToJs returns only after both halves have ended, so the streams follow one another
    // rather than overlap.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sendFrameToJs("frame " + std::to_string(i))) << i;
    // waitFor removes the event it returns, so a thousand successful waits prove a thousand
    // separate frame events.
    for (int i = 0; i < 1000; ++i) {
        auto got = js_->waitFor(event("frame"));
        ASSERT_TRUE(got) << i;
        ASSERT_EQ((*got)["event"], "frame") << got->dump();
    }
    js_->send({{"cmd", "send"}, {"addr", ourAddress()}, {"protocol", kFrames}, {"hex", crypto::toHex(frame("x"))},
               {"count", 1000}});
    auto sent = js_->waitFor(event("sent"), std::chrono::seconds(120));
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["event"], "sent") << sent->dump();
    EXPECT_EQ(frames_.wait(1000).size(), 1000u);
    EXPECT_TRUE(jsStreamsReach(0));
    // Closing may finish a little after the last frame is delivered, so both ends are polled for
    // zero instead of being read once.
    EXPECT_TRUE(eventually([&] { return host_->streamCount(*jsPeer_) == 0; }));
    // The send command carries our address, yet the count must stay at one: the streams both ways
    // share the connection made in SetUp.
    EXPECT_EQ(host_->connectionCount(), 1u);
}

TEST_F(JsHost, FourMebibytesCrossOneStreamEachWay) {
    const std::size_t size = 4 << 20;
    Bytes data(size);
    // The cast keeps the low byte, so i = 37 gives 259 and stores 3. The pattern repeats every 256
    // bytes.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);
    const std::string digest = crypto::toHex(crypto::sha256(data));

    auto s = host_->newStream(*jsPeer_, kBulk);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE((*s)->write(data));
    (*s)->closeWrite();
    auto got = js_->waitFor(event("bulk"), std::chrono::seconds(60));
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["size"], size) << got->dump();
    EXPECT_EQ((*got)["sha256"], digest);

    // Only the size is sent, so the JS node has to generate the same i * 7 pattern itself for the
    // final comparison with data to hold.
    js_->send({{"cmd", "bulk"}, {"addr", ourAddress()}, {"protocol", kBulk}, {"size", size}});
    auto sent = js_->waitFor(event("bulkSent"), std::chrono::seconds(60));
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["event"], "bulkSent") << sent->dump();
    std::unique_lock lock(mu_);
    // The predicate covers a handler that stored its data before this wait began, when the
    // notification has already passed.
    ASSERT_TRUE(cv_.wait_for(lock, 60s, [&] { return !bulk_.empty(); }));
    EXPECT_EQ(bulk_.front().size(), size);
    EXPECT_TRUE(bulk_.front() == data);
}

TEST_F(JsHost, PingsSucceedBothWays) {
    auto rtt = host_->ping(*jsPeer_);
    ASSERT_TRUE(rtt) << rtt.error().message();
    js_->send({{"cmd", "ping"}, {"addr", ourAddress()}});
    auto pong = js_->waitFor(event("pong"));
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["event"], "pong") << pong->dump();
}

}  // namespace interop_test
}  // namespace
}  // namespace tlk::netstack
