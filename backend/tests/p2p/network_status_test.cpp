// The network status on real layers over 127.0.0.1: it counts the players
// connected now, never this node, a bootstrap entry that never answered, or
// the bootstrap node itself, so a node without another player reads OFFLINE
// with 0 while its host (id and listen addresses) stays shown.
#include "p2p/api_layer_service.h"

#include "p2p/network_layer.h"
#include "support/fake_network_port.h"
#include "support/log_capture.h"
#include "support/loopback_network.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace tlk::p2p {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kWait{60};

// One node's real api and network layers; the status cache runs on a manual
// clock, which status() moves past the cache.
struct StatusNode {
    StatusNode(uint8_t key, uint8_t sourceOctet, const std::string& runType,
               const std::vector<test::TestBootstrapPeer>& bootstrap)
        : network([&] {
              auto o = test::loopbackNetworkOptions();
              o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(sourceOctet));
              return o;
          }()) {
        ApiLayerOptions options;
        options.clock = clock;
        options.idleSleep = 5ms;
        api = std::make_shared<apiLayerService>(network, options);
        if (auto s = api->Start(test::loopbackServerConfiguration(test::ed25519TestKey(key), runType, bootstrap)); !s)
            throw std::runtime_error(s.error().message());
    }
    ~StatusNode() { api->ShutDown(); }

    NetworkP2pInfo status() {
        clock->advance(5s);
        return api->CollectInfo();
    }
    test::TestBootstrapPeer asBootstrap() const {
        return {network.GetPeerID(), test::listenPortOf(network.ListenAddresses())};
    }
    bool speaksWith(const StatusNode& other) const {
        auto protos = network.IdentifiedProtocols(*netstack::PeerId::parse(other.network.GetPeerID()));
        return protos && std::ranges::find(*protos, "/tidelurker/1.0.0") != protos->end();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    networkLayerService network;
    std::shared_ptr<apiLayerService> api;
};

void expectOffline(StatusNode& node, const char* what) {
    SCOPED_TRACE(what);
    const auto info = node.status();
    EXPECT_EQ(info.status, "OFFLINE");
    EXPECT_EQ(info.noOfConnectedPeers, 0);
    EXPECT_EQ(info.hostID, node.network.GetPeerID());
    EXPECT_FALSE(info.listenAddresses.empty());
}

TEST(NetworkStatus, CountsConnectedPlayersOnly) {
    test::LogCapture log;
    // Alone: its bootstrap entry names a port nobody listens on. The peer
    // store holds this node and the refused entry, which once read as two
    // peers online.
    {
        const test::TestBootstrapPeer nobody{test::peerIdOf(test::ed25519TestKey(90)).toString(),
                                             test::freeLoopbackPort()};
        StatusNode alone(91, 131, "regular", {nobody});
        EXPECT_GE(alone.network.PeerCount(), 2u);
        expectOffline(alone, "alone on loopback");
    }

    // Connected only to its bootstrap node, which speaks our protocol but
    // is no player.
    StatusNode boot(92, 132, "bootstrap", {});
    StatusNode ann(93, 133, "regular", {boot.asBootstrap()});
    ASSERT_TRUE(test::waitFor([&] { return ann.speaksWith(boot); }, kWait));
    expectOffline(ann, "only the bootstrap node");

    // A second player through the same bootstrap node: each counts the other.
    StatusNode bob(94, 134, "regular", {boot.asBootstrap()});
    for (auto* n : {&ann, &bob}) {
        NetworkP2pInfo info;
        EXPECT_TRUE(test::waitFor(
            [&] {
                info = n->status();
                return info.noOfConnectedPeers >= 1;
            },
            kWait));
        EXPECT_EQ(info.status, "READY");
        EXPECT_EQ(info.noOfConnectedPeers, 1);
    }
    // The bootstrap node sees both players.
    EXPECT_TRUE(test::waitFor([&] { return boot.status().noOfConnectedPeers == 2; }, kWait));
}

}  // namespace
}  // namespace tlk::p2p
