#include "p2p/network_layer.h"

#include "base/bounded_queue.h"
#include "base/random.h"
#include "log/log.h"
#include "p2p/frame_rate_limiter.h"
#include "p2p/verified_ids.h"
#include "platform/crypto/hash.h"
#include "platform/netstack/dht.h"
#include "platform/netstack/discovery.h"
#include "platform/netstack/host.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/reachability.h"
#include "platform/netstack/relay.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <map>
#include <set>
#include <thread>

namespace tlk::p2p {

namespace {

constexpr std::string_view kBootstrapRunType = "bootstrap";
constexpr auto kCleanupPeriod = std::chrono::seconds(10);
// Frame streams one connection may hold at once: as many as an honest
// sender's workers open together, so that one peer cannot take every frame
// handler (its further streams are reset).
constexpr std::size_t kMaxFrameStreamsPerConnection = kSendWorkers;
// The same over every connection from one address: several identities
// there still leave most frame handlers to others.
constexpr std::size_t kMaxFrameStreamsPerAddress = kMaxFrameHandlers / 4;
// Handler threads of the host: the frame handlers, kept for them alone,
// and room for the other protocols (relay, identify, DHT) and connection
// observers, which share at most kSharedHandlerTasks at once and
// kSharedHandlerTasksPerAddress from one address (what one honest peer has
// open at once: its DHT streams, an identify answer and pushes, a relay
// request). A stream over those is reset at once, so frames never wait
// behind them.
constexpr std::size_t kHostHandlerThreads = kMaxFrameHandlers + 32;
constexpr std::size_t kSharedHandlerTasks = 28;
constexpr std::size_t kSharedHandlerTasksPerAddress = 12;
static_assert(kSharedHandlerTasks < kHostHandlerThreads - kMaxFrameHandlers);
static_assert(kMaxFrameStreamsPerConnection <= kMaxFrameStreamsPerAddress);
// Peers remembered for having sent us frames; past it, those no longer
// connected are forgotten.
constexpr std::size_t kMaxFramePeersKept = 1024;
// A receiver writes nothing back on a frame stream; a few bytes are read
// and dropped rather than refused.
constexpr std::size_t kMaxFrameAnswer = 64;

bool isBootstrapRunType(std::string_view runType) {
    if (runType.size() != kBootstrapRunType.size()) return false;
    return std::equal(runType.begin(), runType.end(), kBootstrapRunType.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string idText(const RawMessage& m) {
    if (!m.MessageHash.empty() || m.IsNew) return m.GetMessageHashAsString();
    return "<no id>";
}

}  // namespace

// Not in the anonymous namespace: a member of networkLayerService::Node, a
// class with linkage.
namespace network_layer_detail {

// Peers remembered for something they sent, bounded: when full, those the
// predicate finds gone (no longer connected) make room.
class PeerSet {
public:
    void note(const netstack::PeerId& peer, const std::function<bool(const netstack::PeerId&)>& gone) {
        std::lock_guard lock(mu_);
        if (peers_.size() >= kMaxFramePeersKept && !peers_.contains(peer)) std::erase_if(peers_, gone);
        if (peers_.size() < kMaxFramePeersKept) peers_.insert(peer);
    }
    bool contains(const netstack::PeerId& peer) const {
        std::lock_guard lock(mu_);
        return peers_.contains(peer);
    }
    std::vector<netstack::PeerId> list() const {
        std::lock_guard lock(mu_);
        return {peers_.begin(), peers_.end()};
    }

private:
    mutable std::mutex mu_;
    std::set<netstack::PeerId> peers_;
};

}  // namespace network_layer_detail

int heightBetween(std::span<const uint8_t> own, std::span<const uint8_t> peer) {
    int differing = 0;
    for (std::size_t i = 0; i < own.size(); ++i)
        differing += i < peer.size() ? std::popcount(static_cast<unsigned>(own[i] ^ peer[i])) : 8;
    return std::min(160 - differing, 164);
}

std::map<int, std::vector<PeerBucketInfo>> bucketInfoMap(std::span<const uint8_t> own,
                                                         const std::vector<netstack::PeerId>& peers) {
    std::map<int, std::vector<PeerBucketInfo>> groups;
    for (const auto& p : peers) {
        const int h = heightBetween(own, p.bytes());
        groups[h].push_back({p, h, h});
    }
    return groups;
}

std::vector<EfiBroadcastSetup> broadcastSetup(const netstack::PeerId& own, const std::vector<netstack::PeerId>& peers,
                                              int broadcastHeight, const TargetRule& isTarget) {
    std::vector<netstack::PeerId> takers;
    for (const auto& p : peers) {
        if (!isTarget || p == own || isTarget(p)) {
            takers.push_back(p);
            continue;
        }
        log::Fine("Not sending to", p.toString(), "- it does not take our frames");
    }
    const auto groups = bucketInfoMap(own.bytes(), takers);
    const bool kadCast = groups.size() > kKadCastGroups;
    if (kadCast) log::Debug("Using kad casting over", groups.size(), "height groups");
    std::vector<EfiBroadcastSetup> targets;
    for (const auto& [height, group] : groups) {
        std::vector<const PeerBucketInfo*> candidates;
        for (const auto& p : group) {
            if (p.PeerID == own) continue;
            if (kadCast && p.Height > broadcastHeight) {
                log::Fine("Ignored by kad casting for", p.PeerID.toString(), "broadcast height", broadcastHeight);
                continue;
            }
            candidates.push_back(&p);
        }
        if (candidates.size() > kDrawsPerGroup) {
            for (std::size_t i = 0; i < kDrawsPerGroup; ++i) {
                const auto* p = candidates[static_cast<std::size_t>(random::intn(static_cast<int64_t>(candidates.size())))];
                targets.push_back({p->PeerID, p->Height});
            }
        } else {
            for (const auto* p : candidates) targets.push_back({p->PeerID, p->Height});
        }
    }
    if (targets.empty()) log::Warn("There are no peer candidates to where to send the message");
    return targets;
}

// What Start makes. Destroyed in dependency order: the tasks that use the
// host first, then the DHT, then the host (which waits for its handlers).
struct networkLayerService::Node {
    struct SendJob {
        netstack::PeerId target;
        std::shared_ptr<const std::vector<uint8_t>> frame;
        int messageType = 0;
        bool direct = false;
    };

    std::unique_ptr<netstack::Host> host;
    std::unique_ptr<netstack::IdentifyService> identify;
    std::unique_ptr<netstack::RelayClient> relayClient;
    std::unique_ptr<netstack::RelayService> relayHop;  // bootstrap run type only
    std::unique_ptr<netstack::Dht> dht;
    std::unique_ptr<netstack::ReachabilityService> reachability;
    std::unique_ptr<netstack::PortMapper> portMapper;
    std::unique_ptr<netstack::Discovery> discovery;
    std::jthread peerNotifier;
    BoundedQueue<SendJob> sendQueue{kSendQueue};
    std::atomic<std::size_t> pendingSends{0};  // queued or being sent
    std::vector<std::jthread> sendWorkers;
    FrameRateLimiter limiter;
    std::string protoId;
    // The configuration's bootstrap entries: never counted as players.
    std::set<netstack::PeerId> bootstrapIds;
    // Peers that sent us a well-formed frame: they take frames, whatever
    // their identify record says.
    network_layer_detail::PeerSet frameSenders;
    // Peers that sent us a frame the layer above accepted as made by them.
    network_layer_detail::PeerSet players;
    // Ids of recent messages the layer above accepted: when a forwarded copy
    // came first, the copy the maker itself sends still shows it a player.
    VerifiedIds verifiedIds;

    Node(double rate, double burst) : limiter(rate, burst) {}
    ~Node() { close(); }

    void startWorkers() {
        for (std::size_t i = 0; i < kSendWorkers; ++i)
            sendWorkers.emplace_back([this](std::stop_token stop) { workLoop(stop); });
    }

    void workLoop(std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto job = sendQueue.takeFor(std::chrono::milliseconds(200), stop);
            if (!job) continue;
            send(*job);
            --pendingSends;
        }
    }

    void send(const SendJob& job) {
        auto s = host->newStream(job.target, protoId);
        if (!s) {
            if (job.direct) {
                log::Warn("The message was not sent", job.messageType);
                log::Error("cannot open a stream to", job.target.toString(), s.error());
            } else if (speaksOurProtocol(job.target)) {
                log::Error("cannot open a stream to", job.target.toString(), s.error());
            } else {
                // A DHT-only peer of the store: expected, not a fault.
                log::Debug("cannot open a stream to", job.target.toString(), s.error());
            }
            return;
        }
        auto written = (*s)->write(*job.frame);
        if (!written && job.direct) log::Error("cannot write the message to", job.target.toString(), written.error());
        (*s)->closeWrite();
        if (!written) return;
        // The worker waits until the receiver is done with the frame. A
        // receiver takes only as many of our streams at once as we have
        // workers and resets the rest, so a worker that moved on while a
        // lagging receiver (one core shared with us) still held its last
        // stream could have the next frame refused and lost.
        (*s)->setDeadline(std::chrono::duration_cast<Timers::Duration>(kFrameDeadline));
        (void)(*s)->readToEnd(kMaxFrameAnswer);
    }

    bool gone(const netstack::PeerId& peer) const { return !host->peerStore().connected(peer); }
    void noteFrameSender(const netstack::PeerId& peer) {
        frameSenders.note(peer, [this](const netstack::PeerId& p) { return gone(p); });
    }
    void notePlayer(const netstack::PeerId& peer) {
        players.note(peer, [this](const netstack::PeerId& p) { return gone(p); });
    }

    // Opening our protocol proves nothing, and a bootstrap node forwards
    // other players' frames: a player is a connected peer whose own frame
    // came from it, never a configured bootstrap entry.
    std::size_t connectedPlayers() const {
        std::size_t count = 0;
        for (const auto& p : players.list())
            if (p != host->id() && !bootstrapIds.contains(p) && !gone(p)) ++count;
        return count;
    }

    bool speaksOurProtocol(const netstack::PeerId& peer) const {
        const auto protos = host->peerStore().protocols(peer);
        return std::find(protos.begin(), protos.end(), protoId) != protos.end();
    }

    // The one rule for flood, broadcast and forward targets. A peer whose
    // identify answer came without our protocol refuses every frame stream;
    // one not identified yet (found under the app string, or its answer on
    // the way) may take them, and one that sent us frames takes them even
    // if its record is stale.
    bool isTarget(const netstack::PeerId& peer) const {
        return frameSenders.contains(peer) || !host->peerStore().identified(peer) || speaksOurProtocol(peer);
    }

    void close() {
        peerNotifier.request_stop();
        discovery.reset();  // ends the search, which ends the notifier
        if (peerNotifier.joinable()) peerNotifier.join();
        for (auto& w : sendWorkers) w.request_stop();
        sendWorkers.clear();
        portMapper.reset();  // removes the mapping from the gateway
        reachability.reset();
        dht.reset();
        relayHop.reset();
        relayClient.reset();
        identify.reset();
        host.reset();
    }
};

networkLayerService::networkLayerService(netstack::InterfaceLister lister)
    : networkLayerService([&] {
          NetworkLayerOptions o;
          o.lister = std::move(lister);
          return o;
      }()) {}

networkLayerService::networkLayerService(NetworkLayerOptions options) : opts_(std::move(options)) {}

networkLayerService::~networkLayerService() {
    cleaner_.reset();
    std::shared_ptr<Node> n;
    {
        std::lock_guard lock(nodeMu_);
        n = std::move(node_);
    }
}

Result<std::vector<IPInfo>> networkLayerService::GetLocalIps() const {
    auto interfaces = opts_.lister ? opts_.lister() : Result<std::vector<netstack::NetInterface>>(fail("no interface lister"));
    if (!interfaces) return fail(interfaces.error());
    std::vector<IPInfo> out;
    for (const auto& i : *interfaces) {
        if (!i.addresses) {
            log::Info("Failed to obtain address due to", i.addresses.error());
            continue;
        }
        for (const auto& a : *i.addresses) out.push_back({a.toString(), a.isV4() ? "ip4" : "ip6"});
    }
    return out;
}

Result<std::vector<std::string>> networkLayerService::getMultiAddress(int64_t port, std::string_view protocol) const {
    auto ips = GetLocalIps();
    if (!ips) return fail(ips.error());
    std::vector<std::string> out;
    out.reserve(ips->size());
    for (const auto& ip : *ips)
        out.push_back("/" + ip.IPVersion + "/" + ip.IPStr + "/" + std::string(protocol) + "/" + std::to_string(port));
    return out;
}

std::shared_ptr<networkLayerService::Node> networkLayerService::node() const {
    std::lock_guard lock(nodeMu_);
    return node_;
}

int64_t networkLayerService::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(opts_.timers->now().time_since_epoch()).count();
}

Status networkLayerService::Start(const ServerConfiguration& config) {
    std::lock_guard startLock(startMu_);
    if (isInitialized_) return {};

    auto texts = getMultiAddress(config.ListenPort, "tcp");
    if (!texts) return fail(texts.error().wrap("cannot list this machine's network interfaces"));
    std::vector<netstack::Multiaddr> listen;
    for (const auto& t : *texts) {
        log::Info("Server will be listening @", t);
        auto a = netstack::Multiaddr::parse(t);
        if (!a) return fail(a.error());
        listen.push_back(std::move(*a));
    }
    log::Info("This peer will run in", config.RunType, "mode");
    const bool bootstrapNode = isBootstrapRunType(config.RunType);

    netstack::HostOptions ho;
    ho.listen = std::move(listen);
    ho.timers = opts_.timers;
    ho.dialFrom = opts_.dialFrom;
    ho.dialTimeout = kDialTimeout;
    ho.handlerThreads = kHostHandlerThreads;
    ho.sharedHandlerTasks = kSharedHandlerTasks;
    ho.sharedHandlerTasksPerAddress = kSharedHandlerTasksPerAddress;
    ho.acceptInbound = opts_.acceptInbound;
    if (opts_.tuneHost) opts_.tuneHost(ho);
    auto host = netstack::Host::create(config.PrivateKey, std::move(ho));
    if (!host) return fail(host.error());

    auto n = std::make_shared<Node>(opts_.framesPerSecond, opts_.frameBurst);
    n->host = std::move(*host);
    n->protoId = config.ProtocolID;
    n->bootstrapIds.insert(config.BootstrapPeerIds.begin(), config.BootstrapPeerIds.end());
    for (const auto& addr : config.BootstrapPeers)
        if (auto peer = addr.peerId()) n->bootstrapIds.insert(*peer);
    // The bound addresses, before a mapping or a relay slot adds to them.
    const auto bound = n->host->listenAddresses();
    n->identify = std::make_unique<netstack::IdentifyService>(*n->host, netstack::IdentifyService::Options{});
    // Every node reaches peers through relays; only the bootstrap node
    // relays for others. No reachability probes of other stacks are
    // answered: they serve none of our nodes, and answering them would
    // mean dialling addresses on request.
    n->relayClient = std::make_unique<netstack::RelayClient>(*n->host);
    if (bootstrapNode) n->relayHop = std::make_unique<netstack::RelayService>(*n->host, config.PrivateKey);
    const auto self = n->host->id();
    log::Info("This peer id is", self.toString());
    cleaner_ = std::make_unique<Ticker>(opts_.timers, kCleanupPeriod, [this] { broadcastMapCleanup(); });

    log::Info("Starting discovery for this peer running in", config.RunType, "mode");
    // The reachability rule sets the mode: server for the bootstrap node
    // and a reachable regular node, client otherwise.
    netstack::Dht::Options dho;
    dho.mode = bootstrapNode ? netstack::Dht::Mode::Server : netstack::Dht::Mode::Client;
    n->dht = std::make_unique<netstack::Dht>(*n->host, *n->identify, dho);
    netstack::ReachabilityService::Options ro;
    ro.bootstrap = bootstrapNode;
    ro.interfaces = opts_.lister;
    ro.reachableOverride = opts_.reachable;
    for (const auto& addr : config.BootstrapPeers)
        if (auto peer = addr.peerId()) ro.bootstrapPeers.insert(*peer);
    n->reachability = std::make_unique<netstack::ReachabilityService>(*n->host, *n->identify, *n->dht,
                                                                      *n->relayClient, std::move(ro));
    startPortMapping(*n, bound);
    n->startWorkers();

    // Frames are taken from here on, so the identify answer peers get on
    // connecting already lists the protocol, and a frame that comes during
    // the bootstrap dials finds the node published.
    auto digest = crypto::sha256(self.bytes());
    {
        std::lock_guard lock(nodeMu_);
        std::copy(digest.begin(), digest.end(), dhtLocalId_.begin());
        peerIdText_ = self.toString();
        peerIdBytes_ = self.bytes();
        listenAddresses_.clear();
        // The bound addresses: where the configured port is 0 they carry
        // the port the system chose, which is the one a reader can use.
        for (const auto& a : bound) listenAddresses_.push_back(a.toString());
        node_ = n;
    }
    Node* raw = n.get();
    n->host->setStreamHandler(
        config.ProtocolID, [this, raw](netstack::PeerStream& s) { handleIncomingStream(*raw, s); },
        netstack::HandlerLimits{.perConnection = kMaxFrameStreamsPerConnection,
                                .perAddress = kMaxFrameStreamsPerAddress,
                                .ownThreads = kMaxFrameHandlers},
        // The whole frame must come within the deadline; the host reads it
        // before a frame handler is taken, so a silent peer holds none.
        netstack::OpeningMessage::length16(std::chrono::duration_cast<Timers::Duration>(kFrameDeadline)));

    if (!bootstrapNode) {
        log::Info("Connecting to bootstrap nodes. There are", config.BootstrapPeers.size(), "bootstrap nodes");
        {
            std::vector<std::jthread> dials;
            for (const auto& addr : config.BootstrapPeers) {
                log::Debug("connecting to:", addr.toString());
                auto peer = addr.peerId();
                if (!peer) {
                    log::Error("bootstrap address without a peer id:", addr.toString());
                    continue;
                }
                // A slot of its own: a pool full of others never keeps
                // the node from its bootstrap node.
                n->host->reserveSlot(*peer);
                dials.emplace_back([n, addr, peer = *peer] {
                    std::vector<netstack::Multiaddr> addrs{addr};
                    auto ok = n->host->connect(peer, addrs);
                    if (!ok) {
                        log::Error("cannot connect to bootstrap node", peer.toString(), ok.error());
                        return;
                    }
                    log::Info("Connection established with bootstrap node:", peer.toString(), addr.toString());
                    n->dht->bootstrap();
                });
            }
        }  // every dial has ended: each gives up after the dial time-out
        log::Info("KAD-DHT discovery started @ peer:", self.toString());
        log::Info("KAD-DHT advertising to other peers with string:", config.AppConnectString);
        n->discovery = std::make_unique<netstack::Discovery>(*n->dht, *n->host, netstack::Discovery::Options{});
        n->discovery->advertise(config.AppConnectString);
        log::Info("KAD-DHT finding peers....");
        auto search = n->discovery->findPeers(config.AppConnectString);
        n->peerNotifier = std::jthread([search] {
            while (auto peer = search->next()) log::Debug("Found app peer with id:", peer->id.toString());
            if (auto e = search->error()) log::Error("KAD-DHT peer search failed", *e);
        });
    }

    isInitialized_ = true;
    return {};
}

void networkLayerService::ShutDown() {
    std::shared_ptr<Node> n;
    {
        std::lock_guard lock(nodeMu_);
        n = std::move(node_);
    }
    if (opts_.stopTasksOnShutDown) cleaner_.reset();
    // The DHT, then the host: Node's teardown keeps that order.
}

bool networkLayerService::IsInitialized() const { return isInitialized_; }

void networkLayerService::SetUpperLayer(UpperLayerCallbackInterface* upper) { upperLayer_ = upper; }

std::string networkLayerService::GetPeerID() const {
    std::lock_guard lock(nodeMu_);
    return peerIdText_;
}

std::vector<uint8_t> networkLayerService::GetPeerIDBytes() const {
    std::lock_guard lock(nodeMu_);
    return peerIdBytes_;
}

bool networkLayerService::HasHost() const { return node() != nullptr; }

std::size_t networkLayerService::PeerCount() const {
    auto n = node();
    return n ? n->host->peerStore().count() : 0;
}

std::size_t networkLayerService::ConnectedPlayerCount() const {
    auto n = node();
    return n ? n->connectedPlayers() : 0;
}

std::vector<std::string> networkLayerService::ListenAddresses() const {
    std::lock_guard lock(nodeMu_);
    return listenAddresses_;
}

void networkLayerService::RefreshPeers() {
    if (auto n = node()) n->dht->forceRefresh();
}

bool networkLayerService::isMessageAlreadyProcessed(const RawMessage& message) const {
    return broadcastMap_.contains(message.GetMessageHashAsString());
}

void networkLayerService::markMessageAsProcessed(const RawMessage& message) {
    broadcastMap_.mark(message.GetMessageHashAsString(), nowSeconds());
}

std::size_t networkLayerService::broadcastMapCleanup() {
    const auto removed = broadcastMap_.cleanup(nowSeconds());
    if (removed) log::Debug("Removed", removed, "message ids from the seen map");
    return removed;
}

int networkLayerService::calculateHeight(const netstack::PeerId& peer) const {
    return heightBetween(GetPeerIDBytes(), peer.bytes());
}

std::map<int, std::vector<PeerBucketInfo>> networkLayerService::getBucketInfoMap() const {
    auto n = node();
    if (!n) return {};
    return bucketInfoMap(n->host->id().bytes(), n->host->peerStore().peers());
}

std::vector<EfiBroadcastSetup> networkLayerService::getBroadcastSetup(int broadcastHeight) const {
    auto n = node();
    if (!n) {
        log::Warn("There are no peer candidates to where to send the message");
        return {};
    }
    return broadcastSetup(n->host->id(), n->host->peerStore().peers(), broadcastHeight,
                          [&n](const netstack::PeerId& p) { return n->isTarget(p); });
}

int networkLayerService::getBucketIdForPeerId(const netstack::PeerId& peer) const {
    auto digest = crypto::sha256(peer.bytes());
    std::lock_guard lock(nodeMu_);
    int bits = 0;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const uint8_t x = digest[i] ^ dhtLocalId_[i];
        if (x) return bits + std::countl_zero(x);
        bits += 8;
    }
    return bits;
}

std::optional<std::vector<std::string>> networkLayerService::IdentifiedProtocols(const netstack::PeerId& peer) const {
    auto n = node();
    if (!n || !n->host->peerStore().identified(peer)) return std::nullopt;
    return n->host->peerStore().protocols(peer);
}

std::size_t networkLayerService::activeFrameHandlers() const { return activeHandlers_; }

std::size_t networkLayerService::droppedSends() const { return droppedSends_; }

std::size_t networkLayerService::pendingSends() const {
    auto n = node();
    return n ? n->pendingSends.load() : 0;
}

std::vector<std::string> networkLayerService::AnnouncedAddresses() const {
    std::vector<std::string> out;
    if (auto n = node())
        for (const auto& a : n->host->listenAddresses()) out.push_back(a.toString());
    return out;
}

void networkLayerService::startPortMapping(Node& n, const std::vector<netstack::Multiaddr>& bound) {
    if (!opts_.gateways) return;
    // Home gateways translate IPv4; the port of the first IPv4 listen
    // address is the one mapped.
    std::optional<uint16_t> port;
    for (const auto& a : bound) {
        const auto& c = a.components();
        if (c.size() >= 2 && c[0].protocol == netstack::Protocol::Ip4 && c[1].protocol == netstack::Protocol::Tcp &&
            c[1].value.size() == 2) {
            port = static_cast<uint16_t>((c[1].value[0] << 8) | c[1].value[1]);
            break;
        }
    }
    if (!port) {
        log::Info("No port mapping: this peer listens on no IPv4 address");
        return;
    }
    auto gateways = opts_.gateways();
    if (gateways.empty()) return;
    netstack::PortMapper::Options mo;
    mo.port = *port;
    auto* reachability = n.reachability.get();
    n.portMapper = std::make_unique<netstack::PortMapper>(
        std::move(gateways), opts_.timers, mo,
        [reachability](const std::optional<netstack::PortMapping>& m) { reachability->mappingChanged(m); });
}

bool networkLayerService::queueSend(Node& n, const netstack::PeerId& target,
                                    std::shared_ptr<const std::vector<uint8_t>> frame, int messageType, bool direct) {
    ++n.pendingSends;
    if (n.sendQueue.tryPut({target, std::move(frame), messageType, direct})) return true;
    --n.pendingSends;
    ++droppedSends_;
    log::Error("Send queue full, dropping the message to", target.toString());
    return false;
}

Status networkLayerService::SendToAll(RawMessage& message) {
    if (message.SenderId.empty()) fatal("sender id must be set, msg: " + idText(message));
    auto n = node();
    if (!n) return fail("the network layer has no host");
    if (broadcastMap_.testAndMark(message.GetMessageHashAsString(), nowSeconds())) {
        log::Fine("Will not re-broadcast this message to the network, already seen");
        return {};
    }
    const auto peers = n->host->peerStore().peers();
    log::Fine("Sending message to", peers.size(), "hosts");
    message.BroadcastHeight = kDefaultBroadcastHeight;
    message.IsBroadcast = true;
    auto frame = message.ToByteArray();
    if (!frame) return fail(frame.error());
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*frame));
    for (const auto& p : peers) {
        if (p.bytes() == message.SenderId) continue;
        if (!n->isTarget(p)) {
            log::Fine("Not sending to", p.toString(), "- it does not take our frames");
            continue;
        }
        log::Fine("Sending to", p.toString());
        queueSend(*n, p, shared, message.MessageType, false);
    }
    return {};
}

void networkLayerService::Broadcast(RawMessage& message) {
    if (message.SenderId.empty()) fatal("sender id must be set, msg: " + idText(message));
    if (auto n = node()) broadcastOn(*n, message);
}

void networkLayerService::broadcastOn(Node& n, RawMessage& message) {
    if (message.SenderId.empty()) fatal("sender id must be set, msg: " + idText(message));
    const int height = message.IsBroadcast && !message.IsForward ? kDefaultBroadcastHeight : message.BroadcastHeight;
    message.IsBroadcast = true;
    message.GetMessageHash();
    for (const auto& t : broadcastSetup(n.host->id(), n.host->peerStore().peers(), height,
                                        [&n](const netstack::PeerId& p) { return n.isTarget(p); })) {
        if (t.PeerID.bytes() == message.SenderId) continue;
        // Each target's height goes into its own frame only.
        RawMessage copy = message;
        copy.BroadcastHeight = t.BroadcastHeight;
        auto frame = copy.ToByteArray();
        if (!frame) {
            log::Error("cannot frame the message", frame.error());
            return;
        }
        queueSend(n, t.PeerID, std::make_shared<const std::vector<uint8_t>>(std::move(*frame)), message.MessageType,
                  false);
    }
}

Status networkLayerService::Send(RawMessage& message, const std::vector<std::string>& peerIds) {
    if (message.SenderId.empty()) fatal("uh uh, no sender Id");
    auto n = node();
    if (!n) return fail("the network layer has no host");
    auto frame = message.ToByteArray();
    if (!frame) return fail(frame.error());
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*frame));
    for (const auto& text : peerIds) {
        auto peer = netstack::PeerId::parse(text);
        if (!peer) {
            log::Warn("The message was not sent", message.MessageType);
            log::Error("bad peer id", text, peer.error());
            continue;
        }
        if (*peer == n->host->id()) {
            log::Error("sending to your self");
            continue;
        }
        queueSend(*n, *peer, shared, message.MessageType, true);
    }
    return {};
}

void networkLayerService::handleIncomingStream(Node& n, netstack::PeerStream& stream) {
    // The host runs at most kMaxFrameHandlers of these at once.
    ++activeHandlers_;
    struct Release {
        std::atomic<std::size_t>& c;
        ~Release() { --c; }
    } release{activeHandlers_};

    if (!n.limiter.allow(stream.remotePeer(), opts_.timers->now())) return stream.reset();
    // The host read the frame (its 2-byte little-endian length, then the
    // body) before this handler was taken.
    const auto& body = stream.opening();
    if (!body) {
        if (body.error().message() == netstack::kOpeningCutShort)
            log::Error("cannot read msg payload:", body.error());
        else
            log::Error("cannot read msg len due to:", body.error().message());
        return;
    }
    auto message = RawMessageFromByteArray(*body);
    if (!message) {
        log::Error("cannot parse the message from", stream.remotePeer().toString(), message.error());
        return;
    }
    // Noise authenticated the stream's peer; a direct frame must name it.
    if (!message->IsBroadcast && message->SenderId != stream.remotePeer().bytes()) {
        log::Error("Dropping a direct message whose sender is not the peer that sent it:",
                   stream.remotePeer().toString());
        return;
    }
    const auto& from = stream.remotePeer();
    n.noteFrameSender(from);
    const bool ownFrame = message->SenderId == from.bytes();
    const auto id = message->GetMessageHashAsString();
    if (broadcastMap_.testAndMark(id, nowSeconds())) {
        // The id covers payload and sender: a message the layer above
        // accepted before, or is judging now, from its maker itself.
        if (ownFrame && n.verifiedIds.acceptedOrWait(id, from, stream.countingAddress())) n.notePlayer(from);
        return;
    }
    auto* upper = upperLayer_.load();
    if (!upper) return;
    const bool forward = upper->Process(*message);
    if (message->IsVerified) {
        // Only a frame the layer above accepted makes the connection worth
        // keeping: a well-formed one costs a crowd nothing.
        stream.markUseful();
        for (const auto& maker : n.verifiedIds.accept(id)) n.notePlayer(maker);
        if (ownFrame) n.notePlayer(from);
    } else {
        n.verifiedIds.refuse(id);
    }
    if (message->IsBroadcast && forward) {
        message->IsForward = true;
        broadcastOn(n, *message);
    }
}

}  // namespace tlk::p2p
