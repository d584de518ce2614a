// The network layer as a player's node runs it, against js-libp2p nodes of
// tools/interop on 127.0.0.1: a bootstrap peer learns our frame protocol
// from identify's push, and a flood skips peers whose identify answer lacks
// that protocol. A missing node or package fails the suite; it never skips.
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

TEST(NetworkLayerInterop, FloodSkipsPeersWhoseIdentifyLacksOurProtocol) {
    capture();
    std::array<JsNode, 4> dhtOnly;
    for (auto& js : dhtOnly) ASSERT_FALSE(js.start({"--dht", "--no-frames"})) << "a js-libp2p node did not start";
    const tlk::test::TestBootstrapPeer boot{dhtOnly[0].peerId(), portOf(dhtOnly[0].address())};
    OurNode sender(2, {boot});
    OurNode b(3, {boot, sender.asBootstrap()});
    OurNode c(4, {boot, sender.asBootstrap()});
    const std::string senderAddr = sender.layer->ListenAddresses().at(0) + "/p2p/" + sender.layer->GetPeerID();
    for (std::size_t i = 1; i < dhtOnly.size(); ++i) {
        dhtOnly[i].send({{"cmd", "dial"}, {"addr", senderAddr}});
        auto e = dhtOnly[i].waitFor([](const nlohmann::json& e) {
            const std::string got = e.value("event", "");
            return got == "dialed" || got == "error";
        });
        ASSERT_TRUE(e && e->value("event", "") == "dialed") << (e ? e->dump() : "no answer");
    }

    // The sender has every JS peer's answer (without our protocol) and our
    // nodes' answers (with it).
    std::vector<PeerId> jsIds;
    for (auto& js : dhtOnly) jsIds.push_back(*PeerId::parse(js.peerId()));
    ASSERT_TRUE(eventually([&] {
        for (const auto& j : jsIds)
            if (!sender.layer->IdentifiedProtocols(j)) return false;
        for (const auto* n : {&b, &c}) {
            auto r = sender.layer->IdentifiedProtocols(n->id());
            if (!r || !lists(*r, kFrames)) return false;
        }
        return true;
    }, 20s));
    for (const auto& j : jsIds) EXPECT_FALSE(lists(*sender.layer->IdentifiedProtocols(j), kFrames));

    const auto before = capture().text().size();
    p2p::RawMessage m;
    m.SenderId = sender.layer->GetPeerIDBytes();
    m.Payload = {0x01, 0x42, 0x43};
    m.IsNew = true;
    ASSERT_TRUE(sender.layer->SendToAll(m));
    EXPECT_TRUE(b.upper.waitFor(m.Payload, 1, 20s));
    EXPECT_TRUE(c.upper.waitFor(m.Payload, 1, 20s));

    const auto logged = capture().text().substr(before);
    EXPECT_EQ(logged.find("[ERR]"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("cannot open a stream"), std::string::npos) << logged;
    for (const auto& j : jsIds) EXPECT_NE(logged.find("Not sending to " + j.toString()), std::string::npos) << logged;
}

}  // namespace network_layer_interop_test
}  // namespace
}  // namespace tlk::netstack
