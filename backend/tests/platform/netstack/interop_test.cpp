// Interop with js-libp2p (TCP, Noise, Yamux) on node 20: one JS node per
// suite with an RSA-2048 key of its own, on 127.0.0.1. A missing node or
// package fails the suite; it never skips.
#include "platform/netstack/tcp_transport.h"

#include "js_node.h"
#include "net_harness.h"
#include "vectors.h"

#include <gtest/gtest.h>

namespace tlk::netstack {
namespace {

using namespace test;
using tlk::test::unhex;

const std::vector<std::string> kYamux{"/yamux/1.0.0"};

class JsInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        js_ = new JsNode();
        startError_ = js_->start();
    }
    static void TearDownTestSuite() {
        delete js_;
        js_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(startError_) << *startError_; }

    static PrivateKey key(const char* kind) {
        return *PrivateKey::fromProtobuf(unhex(tlk::test::netstackVectors()[kind]["private"]));
    }
    static std::function<bool(const nlohmann::json&)> connectionFrom(const PeerId& id, const char* direction) {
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
        EXPECT_EQ((*conn)->remotePeer().toString(), js_->peerId());
        auto muxer = runOn(ours.executor(), multistreamSelect(**conn, kYamux));
        ASSERT_TRUE(muxer) << muxer.error().message();
        EXPECT_EQ(*muxer, "/yamux/1.0.0");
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
    EXPECT_TRUE(PeerId::fromPublicKey(id.publicKey()).toString().starts_with("12D3KooW"));
    dialJs(id);
}

TEST_F(JsInterop, TheJsNodeDialsOurListener) {
    Inbox inbox;
    TcpTransport ours(key("rsa"));
    auto addr = ours.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"), inbox.handler());
    ASSERT_TRUE(addr);
    js_->send({{"cmd", "dial"}, {"addr", addr->toString() + "/p2p/" + ours.peerId().toString()}});
    auto conn = inbox.next(20s);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->remotePeer().toString(), js_->peerId());
    auto muxer = runOn(ours.executor(), multistreamHandle(*conn, kYamux));
    ASSERT_TRUE(muxer) << muxer.error().message();
    EXPECT_EQ(*muxer, "/yamux/1.0.0");
    EXPECT_TRUE(js_->waitFor(connectionFrom(ours.peerId(), "outbound")));
    auto dialed = js_->waitFor([](const nlohmann::json& e) {
        return e.value("event", "") == "dialed" || e.value("event", "") == "error";
    });
    ASSERT_TRUE(dialed);
    EXPECT_EQ((*dialed)["event"], "dialed") << dialed->dump();
    runOn(ours.executor(), dropConnection(std::move(conn)));
}

}  // namespace
}  // namespace tlk::netstack
