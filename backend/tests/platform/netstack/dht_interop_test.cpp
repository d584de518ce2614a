// Identify and the DHT against js-libp2p's (server mode, private addresses
// kept) on 127.0.0.1: one JS node with an RSA key for the suite, connected
// only to our hub node, which has three nodes of ours in its routing table.
// A missing node or package fails the suite; it never skips.
#include "platform/netstack/dht.h"

#include "platform/crypto/hash.h"

#include "dht_harness.h"
#include "js_node.h"
#include "net_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tlk::netstack {
namespace {
namespace dht_interop_test {

using namespace test;

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class JsDht : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        js_ = new JsNode();
        startError_ = js_->start({"--dht"});
        if (startError_) return;
        hub_ = new DhtNode(0);
        for (int i = 1; i <= 3; ++i) {
            others_.push_back(new DhtNode(i));
            if (!others_.back()->connect(*hub_)) startError_ = "our nodes could not connect";
        }
        jsId_ = *PeerId::parse(js_->peerId());
        js_->send({{"cmd", "dial"},
                   {"addr", hub_->host->listenAddresses()[0].toString() + "/p2p/" + hub_->id().toString()}});
        if (!js_->waitFor(event("dialed"))) startError_ = "the JS node could not dial our hub";
    }
    static void TearDownTestSuite() {
        for (auto* n : others_) delete n;
        others_.clear();
        delete hub_;
        hub_ = nullptr;
        delete js_;
        js_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(startError_) << *startError_;
        // The JS node and our three are in the hub's table before anything else.
        ASSERT_TRUE(eventually([] {
            return hub_->dht->routingTable().size() == 4 && hub_->dht->routingTable().contains(jsId_);
        }));
    }

    static std::function<bool(const nlohmann::json&)> event(std::string name) {
        return [name](const nlohmann::json& e) {
            const std::string got = e.value("event", "");
            return got == name || got == "error";
        };
    }
    // Runs one command and returns its answer; an error answer fails.
    static nlohmann::json ask(const nlohmann::json& command, const std::string& answer) {
        js_->send(command);
        auto e = js_->waitFor(event(answer), std::chrono::seconds(40));
        if (!e) {
            ADD_FAILURE() << "no answer to " << command.dump();
            return {};
        }
        EXPECT_EQ(e->value("event", ""), answer) << e->dump();
        return *e;
    }

    static JsNode* js_;
    static std::optional<std::string> startError_;
    static DhtNode* hub_;
    static std::vector<DhtNode*> others_;
    static PeerId jsId_;
};

JsNode* JsDht::js_ = nullptr;
std::optional<std::string> JsDht::startError_;
DhtNode* JsDht::hub_ = nullptr;
std::vector<DhtNode*> JsDht::others_;
PeerId JsDht::jsId_ = *PeerId::parse("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");

TEST_F(JsDht, IdentifyRecordsBothSides) {
    auto info = ask({{"cmd", "peerInfo"}, {"peerId", hub_->id().toString()}}, "peerInfo");
    const std::vector<std::string> addrs = info.value("addrs", std::vector<std::string>{});
    const std::vector<std::string> protocols = info.value("protocols", std::vector<std::string>{});
    EXPECT_TRUE(has(addrs, hub_->host->listenAddresses()[0].toString())) << info.dump();
    for (auto p : {kKadProtocolId, kIdentifyProtocolId, kPingProtocolId}) EXPECT_TRUE(has(protocols, std::string(p))) << p;

    auto& store = hub_->host->peerStore();
    ASSERT_TRUE(store.publicKey(jsId_));
    EXPECT_EQ(store.publicKey(jsId_)->type(), KeyType::RSA);
    const auto jsAddrs = store.addresses(jsId_);
    // The JS node's address carries its id; the ones it lists do not.
    EXPECT_TRUE(std::any_of(jsAddrs.begin(), jsAddrs.end(), [](const Multiaddr& a) {
        return js_->address() == a.toString() + "/p2p/" + js_->peerId();
    })) << js_->address();
    EXPECT_TRUE(has(store.protocols(jsId_), std::string(kKadProtocolId)));
    EXPECT_TRUE(has(store.protocols(jsId_), std::string(kIdentifyProtocolId)));
}

TEST_F(JsDht, TheJsNodeFindsThePeersOfOurRoutingTable) {
    // Each of our three nodes is found from its own id: the JS lookup only
    // follows peers closer than those it has, so a random key would reach
    // the ones near it alone.
    for (auto* n : others_) {
        auto closest = ask({{"cmd", "closest"}, {"keyHex", crypto::toHex(n->id().bytes())}}, "closest");
        const std::vector<std::string> peers = closest.value("peers", std::vector<std::string>{});
        EXPECT_TRUE(has(peers, n->id().toString())) << closest.dump();
        EXPECT_TRUE(has(peers, hub_->id().toString())) << closest.dump();
    }

    const DhtNode& target = *others_[1];
    auto found = ask({{"cmd", "findPeer"}, {"peerId", target.id().toString()}}, "foundPeer");
    EXPECT_EQ(found.value("peerId", ""), target.id().toString());
    const std::vector<std::string> addrs = found.value("addrs", std::vector<std::string>{});
    EXPECT_TRUE(has(addrs, target.host->listenAddresses()[0].toString())) << found.dump();
}

TEST_F(JsDht, ProvidersCrossBothWays) {
    const Bytes key = namespaceKey("tidelurker_1_0");
    ask({{"cmd", "provide"}, {"text", "tidelurker_1_0"}}, "provided");
    // ADD_PROVIDER has no answer: the JS node may be done before our hub.
    EXPECT_TRUE(eventually([&] {
        auto atHub = hub_->dht->providerStore().providers(key);
        return std::find(atHub.begin(), atHub.end(), jsId_) != atHub.end();
    }));

    ASSERT_TRUE(others_[2]->dht->addProvider(hub_->id(), key));
    ASSERT_TRUE(eventually([&] { return hub_->dht->providerStore().providers(key).size() >= 2; }));
    auto found = ask({{"cmd", "findProviders"}, {"text", "tidelurker_1_0"}}, "providers");
    const std::vector<std::string> peers = found.value("peers", std::vector<std::string>{});
    EXPECT_TRUE(has(peers, others_[2]->id().toString())) << found.dump();
}

TEST_F(JsDht, OurSingleRequestsAreAnsweredByTheJsNode) {
    DhtNode& hub = *hub_;
    auto near = hub.dht->findNode(jsId_, namespaceKey("near"));
    ASSERT_TRUE(near) << near.error().message();
    EXPECT_EQ(near->type, KadType::FindNode);
    EXPECT_LE(near->closerPeers.size(), kMaxKadPeersPerList);
    for (const auto& p : near->closerPeers) EXPECT_FALSE(p.addrs.empty()) << p.id.toString();

    const Bytes key = namespaceKey("provided by our hub");
    ASSERT_TRUE(hub.dht->addProvider(jsId_, key));
    bool listed = false;
    ASSERT_TRUE(eventually([&] {
        auto r = hub.dht->getProviders(jsId_, key);
        if (!r) return false;
        EXPECT_EQ(r->type, KadType::GetProviders);
        listed = std::any_of(r->providerPeers.begin(), r->providerPeers.end(),
                             [&](const KadPeer& p) { return p.id == hub.id(); });
        return listed;
    }));
    EXPECT_TRUE(hub.dht->ping(jsId_));
}

}  // namespace dht_interop_test
}  // namespace
}  // namespace tlk::netstack
