// Discovery under the application namespace in a mixed network on
// 127.0.0.1: three regular nodes of ours and two js-libp2p nodes (DHT in
// server mode) that meet only through one bootstrap node, first ours, then a
// js-libp2p one with an Ed25519 key. Our nodes start as the network layer's
// start-up does: connect to the bootstrap node and refresh, advertise, then
// search once and log every peer found. A missing node or package fails the
// suite; it never skips.
#include "log/log.h"
#include "platform/netstack/dht.h"
#include "platform/netstack/discovery.h"

#include "support/log_capture.h"

#include "dht_harness.h"
#include "js_node.h"
#include "net_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace tlk::netstack {
namespace {
namespace discovery_interop_test {

using namespace test;

const std::string kApp = "tidelurker_1_0";

// A regular node of ours, started as the network layer starts one.
class AppNode {
public:
    explicit AppNode(int n)
        : node_(n), discovery_(std::make_unique<Discovery>(*node_.dht, *node_.host, Discovery::Options{})) {}
    ~AppNode() {
        discovery_.reset();  // ends the search, and so the notifier
        if (notifier_.joinable()) notifier_.join();
    }

    void start(const PeerId& bootstrap, const std::vector<Multiaddr>& addrs) {
        if (node_.host->connect(bootstrap, addrs)) node_.dht->bootstrap();
        discovery_->advertise(kApp);
        auto search = discovery_->findPeers(kApp);
        notifier_ = std::thread([this, search] {
            while (auto p = search->next()) {
                log::Debug("Found app peer with id:", p->id.toString());
                std::lock_guard lock(mu_);
                found_.push_back(p->id);
            }
        });
    }
    DhtNode& node() { return node_; }
    const PeerId& id() const { return node_.id(); }
    std::vector<PeerId> found() {
        std::lock_guard lock(mu_);
        return found_;
    }
    bool knows(const PeerId& peer) { return !node_.host->peerStore().addresses(peer).empty(); }

private:
    DhtNode node_;
    std::unique_ptr<Discovery> discovery_;
    std::thread notifier_;
    std::mutex mu_;
    std::vector<PeerId> found_;
};

std::function<bool(const nlohmann::json&)> event(std::string name) {
    return [name](const nlohmann::json& e) {
        const std::string got = e.value("event", "");
        return got == name || got == "error";
    };
}

// Runs one command; the answer's event, or "error".
nlohmann::json ask(JsNode& js, const nlohmann::json& command, const std::string& answer) {
    js.send(command);
    auto e = js.waitFor(event(answer), std::chrono::seconds(40));
    return e ? *e : nlohmann::json{{"event", "error"}, {"message", "no answer"}};
}

// A JS node's address without its /p2p part.
Multiaddr dialable(const JsNode& js) { return *Multiaddr::parse(js.address().substr(0, js.address().find("/p2p/"))); }

class MixedNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& js : regularJs) ASSERT_FALSE(js.start({"--dht"})) << "a js-libp2p node did not start";
    }

    // Starts our three nodes one after the other against the bootstrap
    // node, each once the one before it is a provider there (so that later
    // searches have something to find), then lets the JS nodes join through
    // it and provide the key.
    void run(const PeerId& bootstrap, const std::vector<Multiaddr>& addrs) {
        const std::string bootAddr = addrs.at(0).toString() + "/p2p/" + bootstrap.toString();
        for (int i = 1; i <= 3; ++i) {
            ours.push_back(std::make_unique<AppNode>(10 + i));
            AppNode& n = *ours.back();
            n.start(bootstrap, addrs);
            ASSERT_TRUE(eventually([&] {
                auto r = n.node().dht->getProviders(bootstrap, namespaceKey(kApp));
                return r && std::any_of(r->providerPeers.begin(), r->providerPeers.end(),
                                        [&](const KadPeer& p) { return p.id == n.id(); });
            }, 30s));
        }
        for (auto& js : regularJs) {
            ASSERT_EQ(ask(js, {{"cmd", "dial"}, {"addr", bootAddr}}, "dialed").value("event", ""), "dialed");
            // The JS node's table takes the bootstrap node once identify ran.
            nlohmann::json last;
            ASSERT_TRUE(eventually([&] {
                last = ask(js, {{"cmd", "provide"}, {"text", kApp}}, "provided");
                return last.value("event", "") == "provided";
            }, 60s)) << last.dump();
        }
        std::vector<PeerId> jsIds;
        for (auto& js : regularJs) jsIds.push_back(*PeerId::parse(js.peerId()));

        // Within 30 s every node of ours holds the other two and both JS nodes.
        EXPECT_TRUE(eventually([&] {
            for (auto& n : ours) {
                for (auto& m : ours)
                    if (m != n && !n->knows(m->id())) return false;
                for (const auto& j : jsIds)
                    if (!n->knows(j)) return false;
            }
            return true;
        }, 30s));
        for (auto& n : ours) {
            for (auto& m : ours) EXPECT_TRUE(n == m || n->knows(m->id())) << n->id().toString();
            for (const auto& j : jsIds) EXPECT_TRUE(n->knows(j)) << n->id().toString() << " lacks " << j.toString();
        }

        // The JS side finds our three as providers of the namespace key.
        auto providers = ask(regularJs[0], {{"cmd", "findProviders"}, {"text", kApp}}, "providers");
        const auto peers = providers.value("peers", std::vector<std::string>{});
        for (auto& n : ours)
            EXPECT_TRUE(std::find(peers.begin(), peers.end(), n->id().toString()) != peers.end()) << providers.dump();

        // The last node's search found the earlier two; what any search
        // found is logged and stored with its addresses.
        EXPECT_GE(ours.back()->found().size(), 2u);
        for (auto& n : ours)
            for (const auto& p : n->found()) {
                EXPECT_NE(p, n->id());
                EXPECT_NE(log.text().find("Found app peer with id: " + p.toString()), std::string::npos);
                EXPECT_TRUE(n->knows(p));
            }
    }

    tlk::test::LogCapture log;
    JsNode regularJs[2];
    std::vector<std::unique_ptr<AppNode>> ours;
};

TEST_F(MixedNetwork, OurBootstrapNodeIntroducesEveryone) {
    DhtNode bootstrap(10);
    run(bootstrap.id(), bootstrap.host->listenAddresses());
    ours.clear();
}

TEST_F(MixedNetwork, AJsBootstrapNodeWithAnEd25519KeyIntroducesEveryone) {
    JsNode bootstrap;
    ASSERT_FALSE(bootstrap.start({"--dht", "--ed25519"})) << "the js-libp2p bootstrap node did not start";
    ASSERT_EQ(bootstrap.peerId().rfind("12D3KooW", 0), 0u) << bootstrap.peerId();
    run(*PeerId::parse(bootstrap.peerId()), {dialable(bootstrap)});
    ours.clear();
}

}  // namespace discovery_interop_test
}  // namespace
}  // namespace tlk::netstack
