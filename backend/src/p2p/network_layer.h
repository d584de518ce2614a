// The network layer of the players' peer network: it brings the host up on
// this machine's listen addresses, joins the network (bootstrap peers, the
// DHT, advertising and searching under the app string), and moves frames:
// floods (SendToAll), height-limited broadcasts and direct sends, one frame
// per stream. Received frames pass the frame checks, the per-peer rate limit
// and the seen map before the upper layer gets them; a broadcast the upper
// layer wants forwarded goes on through Broadcast. Floods, broadcasts and
// forwards go only to peers that take our frames: one that sent us a frame,
// one whose identify lists our protocol, or one without a record yet.
// Direct sends go where they are told.
//
// Every stream this node opens is opened by a bounded pool of send workers,
// so a dead or slow peer never stalls the caller; jobs past the pool's queue
// are dropped with a log line and counted. A worker keeps its stream until
// the receiver has closed it (at most kFrameDeadline), so this node never
// holds more of a peer's frame slots than it has workers. Incoming frames
// are handled on host handler threads kept for them, at most
// kMaxFrameHandlers at once and a quarter of those for one remote address;
// other protocols cannot take those threads.
//
// Behind a home router: given gateways (start-up gives the local network's),
// the node maps its TCP listen port there (renewed before the lease ends,
// removed at ShutDown) and announces the external address. A regular node counts as reachable only with a
// public interface address or a mapping to a public address; its DHT then
// serves others. Otherwise its DHT only asks, and the node takes a relay
// slot at each connected bootstrap node and announces the circuit address.
// Every node can dial through relays; only the bootstrap run type relays.
//
// An object, not a global: tests run several nodes in one process. After
// Start returns every operation may be called from any thread.
#pragma once

#include "base/result.h"
#include "base/timers.h"
#include "p2p/network_port.h"
#include "p2p/seen_map.h"
#include "platform/netstack/ip_address.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"
#include "platform/netstack/port_mapping.h"

#include <asio/ip/address.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::netstack {
class Host;
struct HostOptions;
class PeerStream;
}  // namespace tlk::netstack

namespace tlk::p2p {

struct IPInfo {
    std::string IPStr;      // the address in its usual text form
    std::string IPVersion;  // "ip4" for an address with an IPv4 form, else "ip6"
};

// Limits on what peers may make this node do.
inline constexpr std::size_t kMaxFrameHandlers = 64;
inline constexpr std::chrono::seconds kFrameDeadline{10};
inline constexpr double kFramesPerSecond = 50;
inline constexpr double kFrameBurst = 200;
inline constexpr std::size_t kSendWorkers = 8;
inline constexpr std::size_t kSendQueue = 1'000;
// Dials for sends and for the bootstrap peers give up after this.
inline constexpr std::chrono::seconds kDialTimeout{10};
// Peer groups by height beyond which a broadcast is limited by height.
inline constexpr std::size_t kKadCastGroups = 20;
// Targets drawn from one height group of more candidates than this.
inline constexpr std::size_t kDrawsPerGroup = 10;

struct PeerBucketInfo {
    netstack::PeerId PeerID;
    int BucketId = 0;
    int Height = 0;
};

struct EfiBroadcastSetup {
    netstack::PeerId PeerID;
    int BroadcastHeight = 0;
};

// 160 minus the bits in which the two ids differ over own's length (a byte
// that peer lacks counts as 8 differing bits), capped at 164.
int heightBetween(std::span<const uint8_t> own, std::span<const uint8_t> peer);
// The peers grouped by their height against own, each group in the given order.
std::map<int, std::vector<PeerBucketInfo>> bucketInfoMap(std::span<const uint8_t> own,
                                                         const std::vector<netstack::PeerId>& peers);
// Whether a peer may be sent a broadcast, a forward or a flood.
using TargetRule = std::function<bool(const netstack::PeerId&)>;
// The targets of a broadcast at height B among the peers that pass the rule
// (every peer without one), own left out.
std::vector<EfiBroadcastSetup> broadcastSetup(const netstack::PeerId& own, const std::vector<netstack::PeerId>& peers,
                                              int broadcastHeight, const TargetRule& isTarget = {});

struct NetworkLayerOptions {
    // The system's (which drops loopback and link-local addresses) in
    // production, a table in tests so nodes can listen on 127.0.0.1.
    netstack::InterfaceLister lister = netstack::systemInterfaces;
    std::shared_ptr<Timers> timers = systemTimers();
    // Source address of outgoing connections (tests give each node its own
    // 127.0.0.x).
    std::optional<asio::ip::address> dialFrom;
    // ShutDown leaves the background tasks running, as the network expects
    // of a process that shuts down once; tests that start many nodes in one
    // process stop them.
    bool stopTasksOnShutDown = false;
    // Frames a second per remote peer, and the burst allowed above it
    // (benchmarks lift them to measure the transport).
    double framesPerSecond = kFramesPerSecond;
    double frameBurst = kFrameBurst;
    // The gateways asked to map the TCP listen port. Off unless given, so
    // that no test touches the machine's gateway: start-up gives the local
    // network's (netstack::localGateways); tests may inject fakes.
    std::function<std::vector<std::unique_ptr<netstack::NatGateway>>()> gateways;
    // Forces the reachability rule's answer; unset, the interfaces'
    // addresses and the mapping decide. Tests of nodes on 127.0.0.1 set it
    // so their DHT serves as on a public address.
    std::optional<bool> reachable;
    // Off, the host refuses inbound connections (relayed ones still come):
    // tests play nodes behind a router with it.
    bool acceptInbound = true;
    // Runs on the host's options last: tests tighten a bound with it.
    std::function<void(netstack::HostOptions&)> tuneHost;
};

class networkLayerService final : public NetworkPort {
public:
    explicit networkLayerService(netstack::InterfaceLister lister = netstack::systemInterfaces);
    explicit networkLayerService(NetworkLayerOptions options);
    ~networkLayerService() override;
    networkLayerService(const networkLayerService&) = delete;
    networkLayerService& operator=(const networkLayerService&) = delete;

    // The lister's addresses in interface and address order. An interface
    // whose addresses cannot be read is logged and skipped; a lister that
    // fails as a whole is an error, since there is nothing to listen on.
    Result<std::vector<IPInfo>> GetLocalIps() const;
    // "/<ip version>/<address>/<protocol>/<port>" for every local address.
    Result<std::vector<std::string>> getMultiAddress(int64_t port, std::string_view protocol) const;

    Status Start(const ServerConfiguration& config) override;
    void ShutDown() override;
    bool IsInitialized() const override;
    void SetUpperLayer(UpperLayerCallbackInterface* upper) override;
    std::string GetPeerID() const override;
    std::vector<uint8_t> GetPeerIDBytes() const override;
    bool HasHost() const override;
    std::size_t PeerCount() const override;
    std::size_t ConnectedPlayerCount() const override;
    std::vector<std::string> ListenAddresses() const override;
    void RefreshPeers() override;
    Status SendToAll(RawMessage& message) override;
    void Broadcast(RawMessage& message) override;
    Status Send(RawMessage& message, const std::vector<std::string>& peerIds) override;

    // The seen map, for the layer above and tests.
    bool isMessageAlreadyProcessed(const RawMessage& message) const;
    void markMessageAsProcessed(const RawMessage& message);
    // One pass of the seen map's clean-up (the task runs one every 10 s).
    std::size_t broadcastMapCleanup();

    int calculateHeight(const netstack::PeerId& peer) const;
    std::map<int, std::vector<PeerBucketInfo>> getBucketInfoMap() const;
    std::vector<EfiBroadcastSetup> getBroadcastSetup(int broadcastHeight) const;
    // Leading bits shared by SHA-256 of the peer's id and this node's
    // routing-table id, 0 to 256.
    int getBucketIdForPeerId(const netstack::PeerId& peer) const;

    // The protocols peer listed in its identify answer or latest push;
    // nullopt until one came (or without a host).
    std::optional<std::vector<std::string>> IdentifiedProtocols(const netstack::PeerId& peer) const;

    // Frame handlers running now (tests watch it drain).
    std::size_t activeFrameHandlers() const;
    // Frames not sent because the send queue was full, since construction.
    std::size_t droppedSends() const;
    // Frames queued for the send workers or being sent now (tests wait for
    // it to drain).
    std::size_t pendingSends() const;
    // What identify and the provider records announce now: the listen
    // addresses, a mapped external address, circuit addresses (empty
    // without a host).
    std::vector<std::string> AnnouncedAddresses() const;

private:
    struct Node;
    // Handlers and send workers run on threads the node owns, so they take
    // it by reference: holding the last pointer there would end the node on
    // one of its own threads.
    void handleIncomingStream(Node& n, netstack::PeerStream& stream);
    void broadcastOn(Node& n, RawMessage& message);
    // Queues one frame for one peer on the send pool; false when the queue is full.
    bool queueSend(Node& n, const netstack::PeerId& target, std::shared_ptr<const std::vector<uint8_t>> frame,
                   int messageType, bool direct);
    int64_t nowSeconds() const;
    // Maps the first IPv4 listen port through the options' gateways.
    void startPortMapping(Node& n, const std::vector<netstack::Multiaddr>& bound);
    std::shared_ptr<Node> node() const;

    NetworkLayerOptions opts_;
    SeenMap broadcastMap_;
    std::atomic<UpperLayerCallbackInterface*> upperLayer_{nullptr};
    std::atomic<bool> isInitialized_{false};
    std::atomic<std::size_t> activeHandlers_{0};
    std::atomic<std::size_t> droppedSends_{0};
    std::mutex startMu_;
    std::unique_ptr<Ticker> cleaner_;  // the seen map's clean-up
    // Everything Start makes; null before Start and after ShutDown. Send
    // workers and handlers hold it while they use the host.
    mutable std::mutex nodeMu_;
    std::shared_ptr<Node> node_;
    // Kept after ShutDown, as the status report shows them.
    std::string peerIdText_;
    std::vector<uint8_t> peerIdBytes_;
    std::vector<std::string> listenAddresses_;
    std::array<uint8_t, 32> dhtLocalId_{};
};

}  // namespace tlk::p2p
