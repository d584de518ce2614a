// The players' network in tests: nodes listen on 127.0.0.1 only. Every test
// that starts a real network layer, in process or in a node program of its
// own, takes its options and configuration documents from here, so that
// what tests switch off (anything that would reach beyond this machine) is
// decided in one place.
#pragma once

#include "p2p/api_layer.h"
#include "p2p/network_layer.h"
#include "p2p/server_configuration.h"
#include "platform/netstack/keys.h"
#include "startup/startup.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tlk::test {

// A network layer's options: listens on 127.0.0.1 only; no port mapping;
// counts as reachable, so the DHT serves as on a public address (pass
// nullopt for the reachability rule, which finds 127.0.0.1 unreachable);
// stops its tasks at ShutDown. Callers set dialFrom, timers and the rest as
// they need.
p2p::NetworkLayerOptions loopbackNetworkOptions(std::optional<bool> reachable = true);

// The interface list of loopbackNetworkOptions: one interface, 127.0.0.1.
netstack::InterfaceLister loopbackInterfaces();

// Start-up's services with the players' network on 127.0.0.1 (the test build
// of the node binds them).
class LoopbackStartupServices : public startup::StartupServices {
public:
    p2p::NetworkLayerOptions PeerNetworkOptions() override;
};

struct TestBootstrapPeer {
    std::string peerId;
    int64_t port = 0;
};

struct TestNodeConfig {
    std::string runType = "regular";
    std::string logLevel = "INFO";
    int64_t listenPort = 0;
    // On 127.0.0.1.
    std::vector<TestBootstrapPeer> bootstrap;
    // Given: the wallet runs on a local regtest chain and its light client
    // dials only these ("host:port"); the document's addresses become the
    // same keys' regtest addresses.
    std::vector<std::string> regtestPeers;
};

// The key of the test node's document that names its regtest peers.
inline constexpr const char* kRegtestPeersKey = "regtestPeers";
// The key of the test node's document that names the certificate file its
// SLPDB client trusts (a local stand-in's; the shipped document has none).
inline constexpr const char* kSlpdbCaFileKey = "slpdbCaFile";

// The built-in configuration document with a test's run type, log level,
// listen port, bootstrap peers and, when given, regtest peers.
std::string testNodeConfigText(const TestNodeConfig& node);

// The configuration of an in-test node with `key`, speaking the built-in
// protocol and app string, joined to the bootstrap peers on 127.0.0.1.
p2p::ServerConfiguration loopbackServerConfiguration(const netstack::PrivateKey& key, const std::string& runType,
                                                     const std::vector<TestBootstrapPeer>& bootstrap = {});

// The port of a node's first listen address ("/ip4/127.0.0.1/tcp/<port>/…").
int64_t listenPortOf(const std::vector<std::string>& listenAddresses);

// The chat lines among received frames, in order.
std::vector<p2p::Chat> chatLinesIn(const std::vector<p2p::RawMessage>& received);

// A TCP port on 127.0.0.1 that was free a moment ago.
int64_t freeLoopbackPort();

}  // namespace tlk::test
