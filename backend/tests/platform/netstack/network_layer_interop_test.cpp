// The network layer as a player's node runs it, against js-libp2p nodes of
// tools/interop on 127.0.0.1: a bootstrap peer learns our frame protocol
// from identify's push, and broadcasts, forwards and floods skip a peer
// whose identify answer lacks that protocol while a direct send still goes
// to it. A missing node or package fails the suite; it never skips.
#include "p2p/network_layer.h"

#include "support/log_capture.h"
#include "support/loopback_network.h"
#include "support/recording_upper_layer.h"

#include "js_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tlk::netstack {
namespace {
namespace network_layer_interop_test {

using namespace std::chrono_literals;
using namespace test;

const std::string kFrames = "/tidelurker/1.0.0";

tlk::test::LogCapture& capture() {
    static tlk::test::LogCapture c;
    return c;
}

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int64_t portOf(const std::string& addr) {
    const auto at = addr.find("/tcp/");
    return at == std::string::npos ? 0 : std::strtoll(addr.c_str() + at + 5, nullptr, 10);
}

bool lists(const std::vector<std::string>& protocols, const std::string& p) {
    return std::find(protocols.begin(), protocols.end(), p) != protocols.end();
}

// One regular node of ours, with its own source address on loopback.
struct OurNode {
    tlk::test::RecordingUpperLayer upper;
    std::unique_ptr<p2p::networkLayerService> layer;

    OurNode(int n, const std::vector<tlk::test::TestBootstrapPeer>& bootstrap) {
        auto o = tlk::test::loopbackNetworkOptions();
        o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(120 + n));
        layer = std::make_unique<p2p::networkLayerService>(std::move(o));
        layer->SetUpperLayer(&upper);
        auto ok = layer->Start(tlk::test::loopbackServerConfiguration(*PrivateKey::generateRsa(), "regular", bootstrap));
        if (!ok) throw std::runtime_error(ok.error().message());
    }
    ~OurNode() { layer->ShutDown(); }
    PeerId id() const { return *PeerId::parse(layer->GetPeerID()); }
    tlk::test::TestBootstrapPeer asBootstrap() const {
        return {layer->GetPeerID(), portOf(layer->ListenAddresses().at(0))};
    }
};

// The JS node's record of peer: its protocols, or nullopt when it has none.
std::optional<std::vector<std::string>> jsRecordOf(JsNode& js, const std::string& peer) {
    js.send({{"cmd", "peerInfo"}, {"peerId", peer}});
    auto e = js.waitFor([](const nlohmann::json& e) {
        const std::string got = e.value("event", "");
        return got == "peerInfo" || got == "error";
    }, 5s);
    if (!e || e->value("event", "") != "peerInfo") return std::nullopt;
    return (*e)["protocols"].get<std::vector<std::string>>();
}

TEST(NetworkLayerInterop, BootstrapPeerLearnsOurFrameProtocolFromThePush) {
    capture();
    JsNode js;
    ASSERT_FALSE(js.start({"--dht"})) << "the js-libp2p node did not start";
    // The frame handler comes after the bootstrap dial, so the JS node's
    // identify answer predates it: only a push can tell it.
    OurNode ours(1, {{js.peerId(), portOf(js.address())}});
    std::vector<std::string> last;
    EXPECT_TRUE(eventually([&] {
        auto r = jsRecordOf(js, ours.layer->GetPeerID());
        if (r) last = *r;
        return r && lists(*r, kFrames);
    }, 2s)) << "the JS node's record lists: " << nlohmann::json(last).dump();
}

// The JS node's count of streams it refused for our frame protocol.
int refusedFramesAt(JsNode& js) {
    js.send({{"cmd", "refusedFrames"}});
    auto e = js.waitFor([](const nlohmann::json& e) { return e.value("event", "") == "refusedFrames"; }, 5s);
    return e ? e->value("count", -1) : -1;
}

p2p::RawMessage newMessage(const OurNode& from, std::vector<uint8_t> payload) {
    p2p::RawMessage m;
    m.SenderId = from.layer->GetPeerIDBytes();
    m.Payload = std::move(payload);
    m.IsNew = true;
    return m;
}

// Both nodes have handed up, forwarded and sent all they were given.
bool settled(const OurNode& a, const OurNode& b) {
    return eventually([&] {
        for (const auto* n : {&a, &b})
            if (n->layer->activeFrameHandlers() != 0 || n->layer->pendingSends() != 0) return false;
        return true;
    }, 20s);
}

TEST(NetworkLayerInterop, BroadcastsForwardsAndFloodsSkipAPeerWhoseIdentifyLacksOurProtocol) {
    capture();
    JsNode js;
    ASSERT_FALSE(js.start({"--dht", "--no-frames"})) << "the js-libp2p node did not start";
    OurNode a(2, {});
    OurNode b(3, {a.asBootstrap()});
    b.upper.setForward(true);
    for (const auto* n : {&a, &b}) {
        js.send({{"cmd", "dial"}, {"addr", n->layer->ListenAddresses().at(0) + "/p2p/" + n->layer->GetPeerID()}});
        auto e = js.waitFor([](const nlohmann::json& e) {
            const std::string got = e.value("event", "");
            return got == "dialed" || got == "error";
        });
        ASSERT_TRUE(e && e->value("event", "") == "dialed") << (e ? e->dump() : "no answer");
    }
    // Each game node has the JS node's answer (without our protocol) and
    // the other's (with it).
    const auto jsId = *PeerId::parse(js.peerId());
    ASSERT_TRUE(eventually([&] {
        for (const auto* n : {&a, &b}) {
            const auto* other = n == &a ? &b : &a;
            auto game = n->layer->IdentifiedProtocols(other->id());
            if (!n->layer->IdentifiedProtocols(jsId) || !game || !lists(*game, kFrames)) return false;
        }
        return true;
    }, 20s));
    for (const auto* n : {&a, &b}) EXPECT_FALSE(lists(*n->layer->IdentifiedProtocols(jsId), kFrames));

    // A chat line, which b forwards; a sync request; a flood.
    auto chat = newMessage(a, {0x01, 0x42, 0x43});
    chat.IsBroadcast = true;
    a.layer->Broadcast(chat);
    auto sync = newMessage(a, {0x07, 0x01});
    sync.IsBroadcast = true;
    a.layer->Broadcast(sync);
    auto flood = newMessage(a, {0x09, 0x01});
    ASSERT_TRUE(a.layer->SendToAll(flood));
    for (const auto& m : {chat, sync, flood}) EXPECT_TRUE(b.upper.waitFor(m.Payload, 1, 20s));
    ASSERT_TRUE(settled(a, b));
    EXPECT_EQ(refusedFramesAt(js), 0);

    // A direct send goes where it is told, and is refused there.
    auto direct = newMessage(a, {0x03, 0x01});
    ASSERT_TRUE(a.layer->Send(direct, {js.peerId()}));
    ASSERT_TRUE(settled(a, b));
    EXPECT_EQ(refusedFramesAt(js), 1);
}

}  // namespace network_layer_interop_test
}  // namespace
}  // namespace tlk::netstack
