#include "platform/netstack/dht.h"

#include "log/log.h"
#include "platform/crypto/hash.h"
#include "platform/netstack/delimited.h"
#include "platform/netstack/dht_lookup.h"
#include "platform/netstack/varint.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tlk::netstack {

namespace {

void truncate(std::vector<Multiaddr>& addrs) {
    if (addrs.size() > kMaxKadAddrsPerPeer)
        addrs.erase(addrs.begin() + static_cast<std::ptrdiff_t>(kMaxKadAddrsPerPeer), addrs.end());
}

}  // namespace

Bytes namespaceKey(std::string_view ns) {
    const auto digest = crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(ns.data()), ns.size()));
    Bytes key(2 + digest.size());
    key[0] = 0x12;  // sha2-256
    key[1] = 0x20;  // 32 bytes
    std::copy(digest.begin(), digest.end(), key.begin() + 2);
    return key;
}

struct Dht::State {
    State(Host& h, IdentifyService& i, Options o)
        : host(h),
          identify(i),
          opts(std::move(o)),
          table(h.id(), opts.bucketSize),
          providers(h.timers(), opts.providers) {}

    Host& host;
    IdentifyService& identify;
    const Options opts;
    RoutingTable table;
    ProviderStore providers;
    std::atomic<Mode> mode{Mode::Client};
    // Made once the state is whole; stopped by the Dht, before its host.
    std::unique_ptr<DhtLookups> lookups;
    // Signalled whenever the identify listener, or the probe it started,
    // has dealt with a peer.
    std::mutex identifiedMu;
    std::condition_variable_any identifiedCv;
    // Requests sent and streams served that have not yet ended, each counted
    // by an Exchange for as long as it lives.
    std::atomic<std::size_t> exchanges{0};
    // Probes running as host exchanges: each answer's task holds a count,
    // which may outlive this state when the host drops the answer.
    std::shared_ptr<std::atomic<std::size_t>> probing = std::make_shared<std::atomic<std::size_t>>(0);
    struct Exchange {
        explicit Exchange(std::atomic<std::size_t>& count) : n(count) { ++n; }
        ~Exchange() { --n; }
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;
        std::atomic<std::size_t>& n;
    };

    bool onLoopback(const PeerId& peer) const {
        const auto remote = host.remoteEndpoint(peer);
        return remote && remote->address().is_loopback();
    }

    bool servesDht(const PeerId& peer) const {
        const auto protos = host.peerStore().protocols(peer);
        return std::find(protos.begin(), protos.end(), kKadProtocolId) != protos.end();
    }

    // Asks peer for the peers closest to us: the request whose answer lets
    // a peer that serves the DHT into the table.
    void probe(const PeerId& peer) {
        if (auto r = request(peer, KadMessage{KadType::FindNode, host.id().bytes(), false, {}, {}}, opts.requestTimeout,
                             nullptr);
            !r)
            log::Debug("DHT peer", peer.toString(), "did not answer:", r.error().message());
    }

    // The probe an identify record brings, from the task that took the
    // record: the request and the wait for its answer run on the host's I/O
    // thread, and only the answer takes a handler task, so a peer that never
    // answers holds none.
    static void probeInBackground(const std::shared_ptr<State>& st, const PeerId& peer) {
        struct Counted {
            explicit Counted(std::shared_ptr<std::atomic<std::size_t>> c) : n(std::move(c)) { ++*n; }
            ~Counted() { --*n; }
            Counted(const Counted&) = delete;
            Counted& operator=(const Counted&) = delete;
            std::shared_ptr<std::atomic<std::size_t>> n;
        };
        const KadMessage m{KadType::FindNode, st->host.id().bytes(), false, {}, {}};
        const Bytes body = encodeKadMessage(m);
        Bytes request;
        appendUvarint(request, body.size());
        request.insert(request.end(), body.begin(), body.end());
        std::weak_ptr<State> weak = st;
        st->host.exchange(peer, std::string(kKadProtocolId), std::move(request),
                          OpeningMessage::delimited(kMaxKadMessage, st->opts.requestTimeout),
                          [weak, peer, counted = std::make_shared<Counted>(st->probing)](Result<Bytes> bytes) {
                              auto st = weak.lock();
                              if (!st) return;
                              if (auto r = st->taken(peer, KadType::FindNode, std::move(bytes)); !r)
                                  log::Debug("DHT peer", peer.toString(), "did not answer:", r.error().message());
                              st->dealtWith();
                          });
    }

    // A short table takes the connected peers that serve the DHT at once,
    // without waiting for their identify answers to come by themselves.
    void refill() {
        for (const auto& p : host.peerStore().peers()) {
            if (table.size() >= opts.bucketSize) return;
            if (p == host.id() || !host.peerStore().connected(p) || table.contains(p)) continue;
            // Its listener probes a DHT peer. Peers answer one identify at a
            // time, so when the connection's own exchange is still running
            // ours fails, and that one's answer is awaited instead.
            if (!servesDht(p) && !identify.identify(p)) awaitIdentified(p);
            if (servesDht(p) && !table.contains(p)) probe(p);
        }
    }

    // The identify listener, or the probe it started, is done with a peer.
    void dealtWith() {
        {
            std::lock_guard lock(identifiedMu);
        }
        identifiedCv.notify_all();
    }

    void awaitIdentified(const PeerId& p) {
        auto expired = std::make_shared<std::stop_source>();
        const auto timer = host.timers()->after(opts.requestTimeout, [expired] { expired->request_stop(); });
        {
            std::unique_lock lock(identifiedMu);
            identifiedCv.wait(lock, expired->get_token(), [&] { return table.contains(p); });
        }
        host.timers()->cancel(timer);
    }

    // A peer that serves the DHT answered us: it enters the table, or is
    // marked seen there.
    void answered(const PeerId& peer) {
        if (!servesDht(peer)) return;
        if (table.tryAdd(peer, [this](const PeerId& p) { return host.ping(p).has_value(); }) && lookups)
            lookups->heard(peer);
    }

    std::optional<KadPeer> describe(const PeerId& peer) {
        KadPeer out{peer, {}, KadConnection::CanConnect};
        out.addrs = peer == host.id() ? host.listenAddresses() : host.peerStore().addresses(peer);
        if (out.addrs.empty()) return std::nullopt;
        truncate(out.addrs);
        if (peer == host.id() || host.peerStore().connected(peer)) out.connection = KadConnection::Connected;
        return out;
    }

    // The k closest peers to target that have addresses, the requester left
    // out (it knows itself); an exact match for key first.
    std::vector<KadPeer> closerPeers(std::span<const uint8_t> key, const PeerId& requester) {
        std::vector<KadPeer> out;
        const std::size_t k = RoutingTable::kBucketSize;
        if (auto exact = PeerId::fromBytes(key); exact && *exact != requester)
            if (*exact == host.id() || table.contains(*exact) || host.peerStore().connected(*exact))
                if (auto d = describe(*exact)) out.push_back(std::move(*d));
        for (const auto& p : table.closest(kadIdOf(key), k + 2)) {
            if (out.size() == k) break;
            if (p == requester || (!out.empty() && out.front().id == p)) continue;
            if (auto d = describe(p)) out.push_back(std::move(*d));
        }
        return out;
    }

    void takeProviders(const PeerId& sender, const KadMessage& m) {
        const bool loopback = onLoopback(sender);
        for (const auto& p : m.providerPeers) {
            if (p.id != sender) {
                log::Debug("Ignored a provider record from", sender.toString(), "naming another peer");
                continue;
            }
            if (!providers.add(m.key, sender)) {
                log::Debug("Refused a provider record from", sender.toString(), "- over a cap or a bad key");
                continue;
            }
            const auto keep = addressesToKeep(p.addrs, loopback);
            if (!keep.empty()) host.peerStore().addAddresses(sender, keep, opts.providerAddressTtl);
        }
    }

    // The answer to one request; nullopt when none is sent.
    std::optional<KadMessage> answer(const PeerId& from, const KadMessage& m) {
        KadMessage out;
        out.type = m.type;
        out.key = m.key;
        switch (m.type) {
            case KadType::FindNode:
            case KadType::GetValue:
                out.closerPeers = closerPeers(m.key, from);
                return out;
            case KadType::GetProviders:
                for (const auto& p : providers.providers(m.key)) {
                    if (out.providerPeers.size() == kMaxKadPeersPerList) break;
                    KadPeer kp{p, host.peerStore().addresses(p), KadConnection::CanConnect};
                    truncate(kp.addrs);
                    out.providerPeers.push_back(std::move(kp));
                }
                out.closerPeers = closerPeers(m.key, from);
                return out;
            case KadType::AddProvider:
                takeProviders(from, m);
                return std::nullopt;
            case KadType::Ping:
                return out;
            case KadType::PutValue:
                break;
        }
        return std::nullopt;
    }

    // Several requests may come one after the other on one stream: the
    // host reads each (an idle stream goes at the request time-out) and
    // hands it to a task of its own, so no handler waits for the next.
    void serve(PeerStream& s) {
        const Exchange serving(exchanges);
        const PeerId from = s.remotePeer();
        const auto& bytes = s.opening();
        if (!bytes) {
            log::Debug("DHT stream from", from.toString(), "ended:", bytes.error().message());
            return;
        }
        if (table.contains(from)) answered(from);
        auto m = decodeKadMessage(*bytes);
        if (!m) {
            log::Debug("DHT request from", from.toString(), "refused:", m.error().message());
            return s.reset();
        }
        if (m->type == KadType::PutValue) {
            log::Debug("Refused a PUT_VALUE from", from.toString(), "- this node stores no values");
            return s.reset();
        }
        auto reply = answer(from, *m);
        if (reply)
            if (auto w = writeDelimited(s, encodeKadMessage(*reply)); !w) return;
        s.readNext();
    }

    // The peers an answer names go to the peer store for a while, without
    // this node's own id and addresses, which only a confused or hostile
    // peer would hand us.
    void keepPeers(const PeerId& from, KadMessage& reply) {
        const bool loopback = onLoopback(from);
        const auto own = host.listenAddresses();
        for (auto* list : {&reply.closerPeers, &reply.providerPeers}) {
            const auto ttl = list == &reply.providerPeers ? opts.providerAddressTtl : opts.peerAddressTtl;
            for (auto& p : *list) {
                p.addrs = addressesToKeep(p.addrs, loopback);
                std::erase_if(p.addrs,
                              [&](const Multiaddr& a) { return std::find(own.begin(), own.end(), a) != own.end(); });
                if (p.id != host.id() && !p.addrs.empty()) host.peerStore().addAddresses(p.id, p.addrs, ttl);
            }
        }
    }

    // cancel, when given, may cut the request short from another thread.
    Result<KadMessage> request(const PeerId& peer, const KadMessage& m, Timers::Duration timeout,
                               Cancellation* cancel) {
        const Exchange asking(exchanges);
        auto s = host.newStream(peer, std::string(kKadProtocolId));
        if (!s) return std::unexpected(s.error());
        PeerStream& stream = **s;
        const std::string what = "DHT request to " + peer.toString();
        if (cancel && !cancel->attach(&stream)) {
            stream.reset();
            return fail(what + ": the lookup ended");
        }
        struct Detach {
            Cancellation* c;
            PeerStream* s;
            ~Detach() {
                if (c) c->detach(s);
            }
        } detach{cancel, &stream};
        stream.setDeadline(timeout);
        if (auto w = writeDelimited(stream, encodeKadMessage(m)); !w) {
            stream.reset();
            return std::unexpected(w.error().wrap(what));
        }
        if (m.type == KadType::AddProvider) {
            stream.close();
            return KadMessage{m.type, m.key, false, {}, {}};
        }
        auto bytes = readDelimited(stream, kMaxKadMessage);
        stream.close();
        return taken(peer, m.type, std::move(bytes));
    }

    // What an answer to a request of type brings.
    Result<KadMessage> taken(const PeerId& peer, KadType type, Result<Bytes> bytes) {
        const std::string what = "DHT request to " + peer.toString();
        if (!bytes) return std::unexpected(bytes.error().wrap(what));
        auto reply = decodeKadMessage(*bytes);
        if (!reply) return std::unexpected(reply.error().wrap(what));
        if (reply->type != type) return fail(what + ": the answer is of another type");
        keepPeers(peer, *reply);
        answered(peer);
        return reply;
    }
};

Dht::Dht(Host& host, IdentifyService& identify, Options options)
    : state_(std::make_shared<State>(host, identify, std::move(options))) {
    State* st = state_.get();
    st->lookups = std::make_unique<DhtLookups>(
        host, st->table, st->providers, st->opts,
        [st](const PeerId& peer, const KadMessage& m, Timers::Duration timeout, Cancellation* cancel) {
            return st->request(peer, m, timeout, cancel);
        });
    std::weak_ptr<State> weak = state_;
    identify.addListener([weak](const PeerId& peer, const std::vector<std::string>& protocols) {
        auto st = weak.lock();
        if (!st) return;
        if (std::find(protocols.begin(), protocols.end(), kKadProtocolId) == protocols.end())
            st->table.remove(peer);
        else if (!st->table.contains(peer))
            State::probeInBackground(st, peer);
        st->dealtWith();
    });
    setMode(state_->opts.mode);
}

Dht::~Dht() {
    state_->host.removeStreamHandler(std::string(kKadProtocolId));
    state_->lookups->stop();
}

void Dht::setMode(Mode mode) {
    state_->mode = mode;
    if (mode == Mode::Client) return state_->host.removeStreamHandler(std::string(kKadProtocolId));
    std::weak_ptr<State> weak = state_;
    state_->host.setStreamHandler(
        std::string(kKadProtocolId),
        [weak](PeerStream& s) {
            if (auto st = weak.lock()) st->serve(s);
        },
        kMaxInboundKadStreams,
        OpeningMessage::delimited(kMaxKadMessage, state_->opts.requestTimeout));
}

Dht::Mode Dht::mode() const { return state_->mode; }
const KadId& Dht::localId() const { return state_->table.selfId(); }
RoutingTable& Dht::routingTable() { return state_->table; }
ProviderStore& Dht::providerStore() { return state_->providers; }

Result<KadMessage> Dht::request(const PeerId& peer, const KadMessage& message) {
    return state_->request(peer, message, state_->opts.requestTimeout, nullptr);
}

Result<KadMessage> Dht::findNode(const PeerId& peer, std::span<const uint8_t> key) {
    return request(peer, KadMessage{KadType::FindNode, Bytes(key.begin(), key.end()), false, {}, {}});
}

Result<KadMessage> Dht::getProviders(const PeerId& peer, std::span<const uint8_t> key) {
    return request(peer, KadMessage{KadType::GetProviders, Bytes(key.begin(), key.end()), false, {}, {}});
}

Status Dht::addProvider(const PeerId& peer, std::span<const uint8_t> key) {
    KadMessage m{KadType::AddProvider, Bytes(key.begin(), key.end()), false, {}, {}};
    m.providerPeers.push_back(KadPeer{state_->host.id(), state_->host.listenAddresses(), KadConnection::Connected});
    auto r = request(peer, m);
    if (!r) return std::unexpected(r.error());
    return Status{};
}

Status Dht::ping(const PeerId& peer) {
    auto r = request(peer, KadMessage{KadType::Ping, {}, false, {}, {}});
    if (!r) return std::unexpected(r.error());
    return Status{};
}

Result<Dht::LookupResult> Dht::lookup(std::span<const uint8_t> key, std::stop_token stop) {
    return state_->lookups->lookup(key, std::move(stop));
}

Result<std::size_t> Dht::provide(std::span<const uint8_t> key, std::stop_token stop) {
    return state_->lookups->provide(key, std::move(stop));
}

Status Dht::findProviders(std::span<const uint8_t> key, std::size_t limit, const ProviderSink& sink,
                          std::stop_token stop) {
    return state_->lookups->findProviders(key, limit, sink, std::move(stop));
}

void Dht::bootstrap() {
    state_->refill();
    state_->lookups->scheduleRefresh(false);
}
void Dht::forceRefresh() { state_->lookups->scheduleRefresh(true); }
std::size_t Dht::lookupRequestsInFlight() const { return state_->lookups->requestsInFlight(); }
bool Dht::idle() const { return state_->exchanges == 0 && *state_->probing == 0 && state_->lookups->idle(); }
void Dht::refreshNow(bool force) { state_->lookups->refreshNow(force); }

}  // namespace tlk::netstack
