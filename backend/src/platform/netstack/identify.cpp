/*
 * Encodes and decodes identify messages and runs the exchange with connected peers. An answer from
 * the I/O thread's greeting, an answer to a direct ask and a push all end in State::take, which
 * checks the key, stores addresses, then protocols, and finally calls the listeners. In the other
 * direction ownInfo is built afresh for every message sent. Changes set a flag that one push
 * thread waits on, while the generation counter catches a change that crosses an answer on its way
 * out. Handlers and observers hold the state weakly, so they do nothing once it is gone.
 */
#include "platform/netstack/identify.h"

#include "log/log.h"
#include "platform/netstack/delimited.h"
#include "platform/netstack/proto/identify.pb.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tlk::netstack {
namespace {

// Inbound identify streams per connection: one answer and a push or two.
constexpr std::size_t kMaxInboundIdentify = 4;
// How long a peer has to answer once the stream is open.
constexpr std::chrono::seconds kAnswerTimeout{10};

std::optional<Multiaddr> observedMultiaddr(const asio::ip::tcp::endpoint& ep) {
    const auto a = ep.address();
    // The is_v6 test has to come first, since to_v6 throws on an IPv4 address; make_address_v4
    // likewise throws on one that is not mapped.
    const std::string ip = a.is_v6() && a.to_v6().is_v4_mapped()
                               ? "/ip4/" + asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                               : (a.is_v4() ? "/ip4/" : "/ip6/") + a.to_string();
    auto m = Multiaddr::parse(ip + "/tcp/" + std::to_string(ep.port()));
    return m ? std::optional(*m) : std::nullopt;
}

}  // namespace

// Optional parts that are empty stay unset in the message, so the reader can tell an absent key or
// observed address from an empty one.
Bytes encodeIdentify(const IdentifyInfo& info) {
    pb::Identify m;
    m.set_protocolversion(info.protocolVersion);
    m.set_agentversion(info.agentVersion);
    if (info.publicKey) {
        const Bytes key = info.publicKey->toProtobuf();
        m.set_publickey(key.data(), key.size());
    }
    for (const auto& a : info.listenAddrs) m.add_listenaddrs(a.bytes().data(), a.bytes().size());
    if (info.observedAddr) m.set_observedaddr(info.observedAddr->bytes().data(), info.observedAddr->bytes().size());
    for (const auto& p : info.protocols) m.add_protocols(p);
    // The buffer is sized from the finished message, so nothing may be added to m between this
    // line and the serialization.
    Bytes out(m.ByteSizeLong());
    m.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
}

Result<IdentifyInfo> decodeIdentify(std::span<const uint8_t> message) {
    // Checked before parsing, which bounds the parser's work and keeps the cast to int below in
    // range.
    if (message.size() > kMaxIdentifyMessage) return fail("the identify answer is over 8 KiB");
    pb::Identify m;
    if (!m.ParseFromArray(message.data(), static_cast<int>(message.size())))
        return fail("the identify answer does not decode");
    IdentifyInfo info;
    info.protocolVersion = m.protocolversion();
    info.agentVersion = m.agentversion();
    // An absent key is no error: publicKey stays empty, and take then has nothing to compare with
    // the peer id.
    if (m.has_publickey()) {
        const auto& k = m.publickey();
        auto key = PublicKey::fromProtobuf(std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
        if (!key) return std::unexpected(key.error().wrap("the identify answer's public key"));
        info.publicKey = std::move(*key);
    }
    for (const auto& raw : m.listenaddrs()) {
        // The cap counts addresses that decoded, so malformed entries before them use up no place.
        if (info.listenAddrs.size() == kMaxAddressesPerPeer) break;
        if (auto a = Multiaddr::fromBytes(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size())))
            info.listenAddrs.push_back(std::move(*a));
    }
    // A malformed observed address is dropped just like a malformed listen address, and the rest
    // of the message still counts.
    if (m.has_observedaddr()) {
        const auto& raw = m.observedaddr();
        if (auto a = Multiaddr::fromBytes(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size())))
            info.observedAddr = std::move(*a);
    }
    info.protocols.assign(m.protocols().begin(), m.protocols().end());
    return info;
}

bool isLoopback(const Multiaddr& addr) {
    if (addr.components().empty()) return false;
    const auto& c = addr.components().front();
    switch (c.protocol) {
        case Protocol::Ip4:
            return c.value.size() == 4 && c.value[0] == 127;
        case Protocol::Ip6: {
            // Built once and deliberately never freed, so no destructor runs at exit while another
            // thread may still compare against it.
            static const Bytes& kLoopback6 = *new Bytes([] {
                Bytes b(16, 0);
                b[15] = 1;
                return b;
            }());
            return c.value == kLoopback6;
        }
        case Protocol::Dns4:
        case Protocol::Dns6: {
            std::string name(c.value.begin(), c.value.end());
            // Host names ignore case, so LocalHost has to match. The unsigned char parameter
            // matters because tolower is undefined for negative values.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
            // The leading dot keeps a name such as notlocalhost from matching while node.localhost
            // does.
            return name == "localhost" || name.ends_with(".localhost");
        }
        default:
            return false;
    }
}

// The cap counts what is kept, not what is looked at: from a remote peer, 3 loopback addresses
// followed by 12 others give the first 10 of the others, in their order.
std::vector<Multiaddr> addressesToKeep(std::span<const Multiaddr> addrs, bool peerOnLoopback) {
    std::vector<Multiaddr> out;
    for (const auto& a : addrs) {
        if (out.size() == kMaxAddressesPerPeer) break;
        if (peerOnLoopback || !isLoopback(a)) out.push_back(a);
    }
    return out;
}

// Shared by the handlers, the observers, the push thread and callers. mu guards listeners, pushMu
// guards pushWanted, and opts is const so any thread reads it without a lock.
struct IdentifyService::State {
    State(Host& h, Options o) : host(h), opts(std::move(o)) {}

    Host& host;
    const Options opts;
    std::mutex mu;
    std::vector<Listener> listeners;

    // Pushes wanted since the push task last looked; changes that come
    // while it pushes are folded into one more round.
    std::mutex pushMu;
    std::condition_variable_any pushCv;
    bool pushWanted = false;
    // Counts changes of what we announce, so an answer that went out just
    // before a change is followed by a push.
    std::atomic<uint64_t> generation{0};

    void changed() {
        // Counted before the push is requested, so an answer being written at this moment sees the
        // new number when it compares afterwards.
        ++generation;
        {
            std::lock_guard lock(pushMu);
            pushWanted = true;
        }
        pushCv.notify_one();
    }

    void pushLoop(std::stop_token stop) {
        for (;;) {
            {
                std::unique_lock lock(pushMu);
                // The predicate is tested before sleeping, so a change made before the wait is not
                // lost. On a stop request the wait returns the predicate's value; if a push is
                // still wanted, pushAll sees the stop at its first peer and the next wait ends the
                // loop.
                if (!pushCv.wait(lock, stop, [&] { return pushWanted; })) return;
                // Cleared before pushing, not after, so that a change arriving during pushAll sets
                // it again and gets its own round.
                pushWanted = false;
            }
            pushAll(stop);
        }
    }

    // Every connected peer that may take a push: one whose protocols we do
    // not know yet, or that lists the push protocol.
    void pushAll(const std::stop_token& stop) {
        const std::string pushProto(kIdentifyPushProtocolId);
        for (const auto& peer : host.peerStore().peers()) {
            // Looked at between peers, so a stop waits for at most the push in progress.
            if (stop.stop_requested()) return;
            if (peer == host.id() || !host.peerStore().connected(peer)) continue;
            if (host.peerStore().identified(peer)) {
                const auto protos = host.peerStore().protocols(peer);
                if (std::find(protos.begin(), protos.end(), pushProto) == protos.end()) continue;
            }
            push(peer, pushProto);
        }
    }

    // Failures are only logged, so one peer that cannot be reached does not keep the rest of the
    // round from being served.
    void push(const PeerId& peer, const std::string& pushProto) {
        auto s = host.newStream(peer, pushProto, /*dial=*/false);
        if (!s) {
            log::Debug("Identify push to", peer.toString(), "not opened:", s.error().message());
            return;
        }
        (*s)->setDeadline(kAnswerTimeout);
        // Built per peer because the observed address differs for each; an unknown remote endpoint
        // simply leaves that field out.
        const Bytes msg = encodeIdentify(ownInfo(host.remoteEndpoint(peer)));
        if (auto w = writeDelimited(**s, msg); !w)
            log::Debug("Identify push to", peer.toString(), "failed:", w.error().message());
        (*s)->closeWrite();
    }

    IdentifyInfo ownInfo(const std::optional<asio::ip::tcp::endpoint>& remote) {
        IdentifyInfo info;
        info.protocolVersion = opts.protocolVersion;
        info.agentVersion = opts.agentVersion;
        info.publicKey = host.peerStore().publicKey(host.id());
        info.listenAddrs = host.listenAddresses();
        if (remote) info.observedAddr = observedMultiaddr(*remote);
        info.protocols = host.protocols();
        return info;
    }

    // Takes an answer or a push from peer into the peer store. order places
    // the record among the peer's others (see pushOrder, answerOrder).
    Status take(const PeerId& peer, std::span<const uint8_t> message, uint64_t order) {
        auto info = decodeIdentify(message);
        if (!info) return std::unexpected(info.error());
        // Push orders are even and answer orders odd, so the remainder tells the hook which kind
        // of record this is.
        if (opts.beforeTake) opts.beforeTake(peer, order % 2 == 0);
        if (info->publicKey) {
            // Runs before anything is stored, so a message with a foreign key leaves no trace in
            // the peer store.
            if (!peer.matches(*info->publicKey)) {
                log::Warn("Closed the connection to", peer.toString(), "- its identify answer carries a foreign key");
                host.closeConnections(peer);
                return fail("the identify answer's key does not belong to peer " + peer.toString());
            }
            host.peerStore().setPublicKey(peer, *info->publicKey);
        }
        const auto remote = host.remoteEndpoint(peer);
        const bool onLoopback = remote && remote->address().is_loopback();
        // An address naming another peer leads somewhere else.
        std::erase_if(info->listenAddrs, [&](const Multiaddr& a) {
            auto id = a.peerId();
            return id && *id != peer;
        });
        const auto keep = addressesToKeep(info->listenAddrs, onLoopback);
        // Addresses go in before the order check below, so a record whose protocols are stale
        // still contributes them.
        if (!keep.empty()) host.peerStore().addAddresses(peer, keep, opts.addressTtl);
        // A false result means a record with a later order was taken first. That is normal when
        // handlers cross, so the caller gets success, but the listeners are not called with the
        // outdated list.
        if (!host.peerStore().setProtocols(peer, info->protocols, order)) {
            log::Debug("Kept the protocols of", peer.toString(), "- a record it sent later came first");
            return Status{};
        }

        std::vector<Listener> all;
        {
            std::lock_guard lock(mu);
            // Copied so that listeners run without the lock; one that calls addListener would
            // otherwise deadlock on mu.
            all = listeners;
        }
        for (const auto& l : all) l(peer, info->protocols);
        return Status{};
    }

    // Pushes are numbered twice their stream's number, answers twice the
    // number of the last stream accepted before the ask went out, plus one:
    // an answer comes after every push accepted before its ask and before
    // every push accepted after it.
    static uint64_t pushOrder(uint64_t sequence) { return 2 * sequence; }
    // With 5 streams accepted before the ask, the answer gets 11: above the push on stream 5 (10)
    // and below one on stream 6 (12). The odd numbers also keep an answer from tying with a push.
    static uint64_t answerOrder(uint64_t acceptedBeforeAsk) { return 2 * acceptedBeforeAsk + 1; }

    // Blocks the calling thread until the answer has been taken or has failed, and the listeners
    // run on that same thread.
    Status ask(const PeerId& peer) {
        // Read before the stream is opened. Taken later, it could count a push accepted while the
        // ask was under way, and the older answer would then replace that push's protocols.
        const uint64_t order = answerOrder(host.streamsAccepted());
        auto s = host.newStream(peer, std::string(kIdentifyProtocolId));
        if (!s) return std::unexpected(s.error());
        (*s)->setDeadline(kAnswerTimeout);
        auto answer = readDelimited(**s, kMaxIdentifyMessage);
        (*s)->close();
        if (!answer) return std::unexpected(answer.error().wrap("identify " + peer.toString()));
        return take(peer, *answer, order);
    }

    void answer(PeerStream& s) {
        // Has to be read before ownInfo gathers the data; a change after this point may or may not
        // be in the message, and the comparison at the end covers both cases.
        const uint64_t before = generation;
        const Bytes msg = encodeIdentify(ownInfo(host.remoteEndpoint(s.remotePeer())));
        if (auto w = writeDelimited(s, msg); !w)
            log::Debug("Identify answer to", s.remotePeer().toString(), "failed:", w.error().message());
        s.closeWrite();
        // What we announce changed while answering: the peer may take this
        // answer after the push, so push once more.
        if (generation != before) changed();
    }

    // The host read the push before the handler ran.
    void pushed(PeerStream& s) {
        const auto& msg = s.opening();
        if (!msg) {
            log::Debug("Identify push from", s.remotePeer().toString(), "failed:", msg.error().message());
            return;
        }
        if (auto r = take(s.remotePeer(), *msg, pushOrder(s.sequence())); !r)
            log::Debug("Identify push from", s.remotePeer().toString(), "refused:", r.error().message());
    }
};

IdentifyService::IdentifyService(Host& host, Options options)
    : state_(std::make_shared<State>(host, std::move(options))) {
    // Handlers and observers capture this weak pointer; a strong one would keep the state alive
    // for as long as the host holds the callbacks.
    std::weak_ptr<State> weak = state_;
    host.setStreamHandler(
        std::string(kIdentifyProtocolId),
        [weak](PeerStream& s) {
            if (auto st = weak.lock()) st->answer(s);
        },
        kMaxInboundIdentify);
    host.setStreamHandler(
        std::string(kIdentifyPushProtocolId),
        [weak](PeerStream& s) {
            if (auto st = weak.lock()) st->pushed(s);
        },
        kMaxInboundIdentify,
        OpeningMessage::delimited(kMaxIdentifyMessage, kOpeningMessageTimeout));
    // The greeting: the ask runs on the host's I/O thread, and only the
    // answer takes a handler task, at the connection's address.
    host.addConnectionObserver([weak](const ConnectionInfo& c) {
        auto st = weak.lock();
        if (!st) return;
        // Taken when the connection is observed, before the exchange starts, for the same reason
        // as in ask.
        const uint64_t order = State::answerOrder(st->host.streamsAccepted());
        st->host.exchange(c.peer, std::string(kIdentifyProtocolId), {},
                          OpeningMessage::delimited(kMaxIdentifyMessage, kAnswerTimeout),
                          [weak, peer = c.peer, order](Result<Bytes> answer) {
                              auto st = weak.lock();
                              if (!st) return;
                              auto r = answer ? st->take(peer, *answer, order)
                                              : Status(std::unexpected(answer.error().wrap("identify " + peer.toString())));
                              if (!r) log::Debug("Could not identify", peer.toString(), "-", r.error().message());
                          });
    });
    // Connected peers learn of a new or dropped protocol and of new listen
    // addresses at once, not only at their next connection.
    pusher_ = std::jthread([st = state_.get()](std::stop_token stop) { st->pushLoop(stop); });
    host.addProtocolObserver([weak] {
        if (auto st = weak.lock()) st->changed();
    });
    host.addAddressObserver([weak] {
        if (auto st = weak.lock()) st->changed();
    });
}

// The push thread is joined first, as it uses the state through a raw pointer. The observers are
// not removed; their weak pointers no longer lock once the state is gone.
IdentifyService::~IdentifyService() {
    pusher_.request_stop();
    if (pusher_.joinable()) pusher_.join();
    state_->host.removeStreamHandler(std::string(kIdentifyProtocolId));
    state_->host.removeStreamHandler(std::string(kIdentifyPushProtocolId));
}

Status IdentifyService::identify(const PeerId& peer) { return state_->ask(peer); }

// A record already past the copy in take does not reach the new listener; it hears the ones that
// follow.
void IdentifyService::addListener(Listener listener) {
    std::lock_guard lock(state_->mu);
    state_->listeners.push_back(std::move(listener));
}

}  // namespace tlk::netstack
