// The network status on real layers over 127.0.0.1: it counts the players
// connected now, a player being a peer whose own valid frame came from it;
// never this node, a peer that only opened our protocol or passed on others'
// frames, a bootstrap entry that never answered, or the bootstrap node
// itself. A node without another player reads OFFLINE with 0 while its host
// (id and listen addresses) stays shown.
#include "p2p/api_layer_service.h"

#include "p2p/msg/codec.h"
#include "p2p/msg/origin_signature.h"
#include "p2p/network_layer.h"
#include "platform/netstack/host.h"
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
namespace network_status_test {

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
    // A chat line through the api layer's dispatcher, a broadcast.
    bool say(const std::string& text) {
        Chat line;
        line.Username = "player";
        line.Message = text;
        return api->Queues().EventChatOutChannel.tryPut(std::move(line));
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

    // A second player through the same bootstrap node: once each has said
    // something, each counts the other.
    StatusNode bob(94, 134, "regular", {boot.asBootstrap()});
    ASSERT_TRUE(test::waitFor([&] { return ann.speaksWith(bob) && bob.speaksWith(ann); }, kWait));
    for (auto* n : {&ann, &bob}) ASSERT_TRUE(n->say("hello"));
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

// A host of our stack with nothing above it: it opens our frame protocol
// to a node and writes whatever the test gives.
struct BarePeer {
    BarePeer(uint8_t seed, uint8_t sourceOctet) : key(test::ed25519TestKey(seed)) {
        netstack::HostOptions o;
        o.listen = {*netstack::Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
        o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(sourceOctet));
        host = std::move(*netstack::Host::create(key, std::move(o)));
    }
    test::TestBootstrapPeer asBootstrap() const {
        std::vector<std::string> addrs;
        for (const auto& a : host->listenAddresses()) addrs.push_back(a.toString());
        return {host->id().toString(), test::listenPortOf(addrs)};
    }
    // One stream, the bytes (none at all when empty), then waits until the
    // node is done with it.
    bool send(const StatusNode& to, const std::vector<uint8_t>& bytes) {
        const auto peer = *netstack::PeerId::parse(to.network.GetPeerID());
        std::vector<netstack::Multiaddr> addrs{*netstack::Multiaddr::parse(to.network.ListenAddresses().at(0))};
        if (!host->connect(peer, addrs)) return false;
        auto s = host->newStream(peer, "/tidelurker/1.0.0");
        if (!s) return false;
        if (!bytes.empty() && !(*s)->write(bytes)) return false;
        (*s)->closeWrite();
        return (*s)->readToEnd(16).has_value();
    }

    netstack::PrivateKey key;
    std::unique_ptr<netstack::Host> host;
};

// A valid chat frame made and signed by maker at the given time.
std::vector<uint8_t> chatFrameBy(const netstack::PrivateKey& maker, int64_t now, const std::string& text) {
    Chat line;
    line.Base.SenderId = test::peerIdOf(maker).toString();
    line.Base.Ttl = 1;
    line.Username = "someone";
    line.Message = text;
    auto payload = *msg::encodePayload(line);
    EXPECT_TRUE(msg::appendOriginSignature(payload, maker, static_cast<uint64_t>(now)));
    RawMessage m;
    m.SenderId = test::peerIdOf(maker).bytes();
    m.IsBroadcast = true;
    m.Payload = std::move(payload);
    m.IsNew = true;
    return *m.ToByteArray();
}

TEST(NetworkStatus, APeerCountsOnceItsOwnValidFrameCameFromIt) {
    test::LogCapture log;
    BarePeer boot(95, 135);  // a configured bootstrap entry
    StatusNode ann(96, 136, "regular", {boot.asBootstrap()});
    BarePeer mallory(97, 137), carol(98, 138);
    const auto stranger = test::ed25519TestKey(99);
    const int64_t now = ann.clock->unixSeconds();
    const auto fromMallory = chatFrameBy(mallory.key, now, "mine");

    struct Step {
        const char* what;
        BarePeer* from;
        std::vector<uint8_t> bytes;
        int players;
    };
    const Step steps[] = {
        {"opens the protocol and sends nothing", &mallory, {}, 0},
        {"passes on a valid frame signed by another", &mallory, chatFrameBy(stranger, now, "theirs"), 0},
        {"a bootstrap entry sends its own frame", &boot, chatFrameBy(boot.key, now, "boot"), 0},
        {"passes on mallory's frame", &carol, fromMallory, 0},
        // The same message, already seen, now from its maker.
        {"mallory's own frame after it was passed on", &mallory, fromMallory, 1},
        {"carol's own frame", &carol, chatFrameBy(carol.key, now, "hers"), 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.from->send(ann, step.bytes));
        const auto info = ann.status();
        EXPECT_EQ(info.noOfConnectedPeers, step.players);
        EXPECT_EQ(info.status, step.players > 0 ? "READY" : "OFFLINE");
    }
    // Every frame sent was valid: the four different lines were all taken.
    EXPECT_EQ(ann.api->Queues().EventChatInChannel.size(), 4u);
}

}  // namespace network_status_test
}  // namespace
}  // namespace tlk::p2p
