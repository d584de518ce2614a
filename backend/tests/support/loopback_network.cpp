#include "support/loopback_network.h"

#include "config/config.h"
#include "platform/bch/address.h"
#include "p2p/msg/codec.h"
#include "platform/netstack/ip_address.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <span>

namespace tlk::test {

netstack::InterfaceLister loopbackInterfaces() {
    return [] {
        return Result<std::vector<netstack::NetInterface>>(
            std::vector<netstack::NetInterface>{{"lo", std::vector{netstack::IpAddress::v4(127, 0, 0, 1)}}});
    };
}

p2p::NetworkLayerOptions loopbackNetworkOptions(std::optional<bool> reachable) {
    p2p::NetworkLayerOptions o;
    o.lister = loopbackInterfaces();
    o.gateways = nullptr;
    o.reachable = reachable;
    o.stopTasksOnShutDown = true;
    return o;
}

p2p::NetworkLayerOptions LoopbackStartupServices::PeerNetworkOptions() { return loopbackNetworkOptions(); }

std::string testNodeConfigText(const TestNodeConfig& node) {
    auto doc = nlohmann::ordered_json::parse(config::ReleaseConfigText());
    doc["p2pRunType"] = node.runType;
    doc["logLevel"] = node.logLevel;
    // This port is written as a string, but the ports of the bootstrap peers as numbers.
    doc["p2pListenPort"] = std::to_string(node.listenPort);
    auto peers = nlohmann::ordered_json::array();
    for (const auto& p : node.bootstrap)
        peers.push_back({{"host", "127.0.0.1"}, {"peerId", p.peerId}, {"listenPort", p.port}});
    doc["p2pBootstrapAddresses"] = std::move(peers);
    if (!node.regtestPeers.empty()) {
        doc["chainNetworkType"] = "regtest";
        doc[kRegtestPeersKey] = node.regtestPeers;
        for (const char* key : {"shopAddresses", "commissionAddresses", "listingSearchAddresses", "operatorAddresses"}) {
            auto list = nlohmann::ordered_json::array();
            for (const auto& text : doc[key]) {
                // The address is decoded for the main net and only its network is swapped, so the
                // same hash comes out in regtest form. Text that does not decode is left out of
                // the list.
                auto a = bch::DecodeAddress(text.get<std::string>(), bch::MainNetParams());
                if (!a) continue;
                a->params = &bch::RegTestParams();
                list.push_back(a->CashAddr());
            }
            doc[key] = std::move(list);
        }
    }
    return doc.dump(4);
}

p2p::ServerConfiguration loopbackServerConfiguration(const netstack::PrivateKey& key, const std::string& runType,
                                                     const std::vector<TestBootstrapPeer>& bootstrap) {
    const auto builtIn = nlohmann::json::parse(config::ReleaseConfigText());
    std::vector<netstack::Multiaddr> peers;
    // A peer whose address does not parse is dropped without an error, so fewer peers may come out
    // than went in.
    for (const auto& p : bootstrap)
        if (auto a = netstack::Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(p.port) + "/p2p/" + p.peerId))
            peers.push_back(std::move(*a));
    // Port 0 lets the system choose, so several nodes can run side by side. Designated
    // initializers must keep the order in which the struct declares its fields.
    return p2p::ServerConfiguration{
        .TransportProtocol = "tcp",
        .IPVersion = "ipv4",
        .ListenPort = 0,
        .DiscoveryTime = std::chrono::seconds(1),
        .ListenHost = "",
        .ProtocolID = builtIn.at("p2pProtocolID").get<std::string>(),
        .PrivateKey = key,
        .PublicKey = key.publicKey(),
        .BootstrapPeers = std::move(peers),
        .AppConnectString = builtIn.at("p2pAppString").get<std::string>(),
        .RunType = runType,
        .KeySeed = 0,
        .BootstrapPeerIds = {},
    };
}

int64_t listenPortOf(const std::vector<std::string>& listenAddresses) {
    if (listenAddresses.empty()) return 0;
    const std::string& a = listenAddresses.front();
    const auto at = a.find("/tcp/");
    if (at == std::string::npos) return 0;
    // The 5 skips "/tcp/" and strtoll stops at the next slash, so "/tcp/4001/p2p/x" gives 4001.
    return std::strtoll(a.c_str() + at + 5, nullptr, 10);
}

std::vector<p2p::Chat> chatLinesIn(const std::vector<p2p::RawMessage>& received) {
    std::vector<p2p::Chat> lines;
    for (const auto& m : received) {
        // The first byte is the message type and the rest the body; frames of other types and
        // bodies that do not decode are skipped.
        if (m.Payload.empty() || m.Payload[0] != p2p::msg::ChatType) continue;
        p2p::Chat line;
        if (p2p::msg::decodeBody(std::span(m.Payload).subspan(1), line)) lines.push_back(std::move(line));
    }
    return lines;
}

int64_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // The zeroed port makes bind pick a free one, which getsockname then reads; 0 is returned when
    // a step fails.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int64_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace tlk::test
