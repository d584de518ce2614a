/*
 * Implements both ends of relayed connections. The service grants peers expiring reservations and
 * joins a source's hop stream to a stop stream at a reserved peer; the client obtains and renews
 * such reservations, announces the circuit addresses they give and accepts connections that arrive
 * through them. On the relay, a circuit's place in the counts is taken before the reserved peer is
 * asked, and a shared holder carries it through the asynchronous exchange to the end of the
 * splice. On the client, timers, a periodic check and reconnects just queue a relay's id, and one
 * worker thread does the blocking renewals.
 */
#include "platform/netstack/relay.h"

#include "base/bounded_queue.h"
#include "log/log.h"
#include "platform/netstack/counts.h"
#include "platform/netstack/delimited.h"
#include "platform/netstack/envelope.h"
#include "platform/netstack/eviction.h"
#include "platform/netstack/varint.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tlk::netstack {
namespace {

// Hop and stop streams a peer may hold open at us at once: reservations
// and connects are short exchanges, and the relayed connections themselves
// are bounded by maxCircuitsPerPeer.
constexpr std::size_t kMaxInboundHop = 32;
constexpr std::size_t kMaxInboundStop = 32;
constexpr auto kMaxSlotTime = std::chrono::hours(24);

// A time before 1970 gives 0; cast directly, -5 would wrap to a huge unsigned value and look like
// a far-off expiry.
uint64_t unixSeconds(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// The write's result is dropped: if the stream has failed, there is nobody left to tell.
void answerHop(PeerStream& s, RelayStatus status) {
    HopMessage m;
    m.status = status;
    (void)writeDelimited(s, encodeHopMessage(m));
}

void answerStop(PeerStream& s, RelayStatus status) {
    StopMessage m;
    m.status = status;
    (void)writeDelimited(s, encodeStopMessage(m));
}

// The relay's own direct addresses, each ending in its id.
std::vector<Multiaddr> relayAddresses(Host& host) {
    std::vector<Multiaddr> out;
    for (const auto& a : host.listenAddresses()) {
        // An address that itself runs through a relay is left out, as a reservation built on it
        // would chain two relays.
        if (isCircuitAddress(a)) continue;
        if (a.peerId())
            out.push_back(a);
        else if (auto full = Multiaddr::parse(a.toString() + "/p2p/" + host.id().toString()))
            out.push_back(std::move(*full));
    }
    return out;
}

}  // namespace

// Sends one request and reads one answer on the same stream. It sets no deadline, so the caller
// must do that first. Only the message type is checked here: a refusal comes back as a successful
// result, and the caller has to look at its status.
Result<HopMessage> hopRequest(PeerStream& s, const HopMessage& request) {
    if (auto w = writeDelimited(s, encodeHopMessage(request)); !w) return std::unexpected(w.error());
    auto raw = readDelimited(s, kMaxRelayMessage);
    if (!raw) return std::unexpected(raw.error());
    auto m = decodeHopMessage(*raw);
    if (m && m->type != HopMessage::Type::Status) return fail("the relay answered with something other than a status");
    return m;
}

// ---- hop ----

struct RelayService::State {
    State(Host& h, PrivateKey k, RelayLimits l) : host(h), identity(std::move(k)), limits(l) {}

    // The ip is the address seen when the reservation was first made and feeds the per-address
    // cap. A renewal moves only the expiry.
    struct Reservation {
        std::chrono::system_clock::time_point expires;
        asio::ip::address ip;
    };

    Host& host;
    const PrivateKey identity;
    const RelayLimits limits;
    mutable std::mutex mu;
    std::map<PeerId, Reservation> reservations;
    // Both ends are counted, so one circuit between A and B adds one to each of them, while
    // circuitTotal rises by one.
    std::map<PeerId, std::size_t> circuits;  // relayed connections per peer
    // ... per source address and per its range, and in all.
    std::map<asio::ip::address, std::size_t> circuitsFrom;
    // Keyed by what addressRange() makes of the source address, so that neighbouring addresses
    // share one cap.
    std::map<Bytes, std::size_t> circuitsIn;
    std::size_t circuitTotal = 0;

    // A reservation lapses at its expiry and with its peer's connection.
    void pruneLocked() {
        // The caller holds mu. No timer clears reservations; instead each method that reads them
        // calls this first.
        const auto now = host.timers()->now();
        std::erase_if(reservations, [&](const auto& r) {
            return r.second.expires <= now || !host.peerStore().connected(r.first);
        });
    }

    // The same two values are told to the source, the reserved peer and a reserving client, and
    // are handed to the splice, so what is announced and what is applied agree.
    RelayLimit grantedLimit() const {
        return RelayLimit{static_cast<uint32_t>(limits.connectionDuration.count()), limits.connectionData};
    }

    // The host read the request before the handler ran; the stream is the
    // handler's from here on. What follows (a CONNECT waits for the
    // reserved peer) has its own time-outs under the handler's.
    void serve(PeerStream& s) {
        const auto& raw = s.opening();
        // A request that was cut short gets no answer; other read errors are answered as
        // malformed, like a body that does not decode.
        if (!raw && raw.error().message() == kOpeningCutShort) return;
        auto m = raw ? decodeHopMessage(*raw) : std::unexpected(raw.error());
        if (!m) {
            log::Debug("Malformed relay request from", s.remotePeer().toString(), "-", m.error().message());
            return answerHop(s, RelayStatus::MalformedMessage);
        }
        // A request over a relayed connection would chain two relays.
        if (s.relayed()) return answerHop(s, RelayStatus::PermissionDenied);
        switch (m->type) {
            case HopMessage::Type::Reserve: return reserve(s);
            case HopMessage::Type::Connect: return connect(s, *m);
            case HopMessage::Type::Status: return answerHop(s, RelayStatus::UnexpectedMessage);
        }
    }

    void reserve(PeerStream& s) {
        const PeerId& peer = s.remotePeer();
        const auto remote = host.remoteEndpoint(peer);
        if (!remote) return answerHop(s, RelayStatus::PermissionDenied);
        const auto expires = host.timers()->now() + limits.reservationTtl;
        {
            std::lock_guard lock(mu);
            pruneLocked();
            auto it = reservations.find(peer);
            // The caps are tested for newcomers only. With maxReservations at 128 and 128 held, a
            // peer that already has one can still renew, while a new peer is refused.
            if (it == reservations.end()) {
                const auto fromIp = std::count_if(reservations.begin(), reservations.end(),
                                                  [&](const auto& r) { return r.second.ip == remote->address(); });
                if (reservations.size() >= limits.maxReservations ||
                    static_cast<std::size_t>(fromIp) >= limits.maxReservationsPerIp) {
                    log::Debug("Refused a relay reservation from", peer.toString(), "- the relay is full");
                    return answerHop(s, RelayStatus::ReservationRefused);
                }
                it = reservations.emplace(peer, Reservation{expires, remote->address()}).first;
            }
            // Sets the expiry again for a new entry, which changes nothing, and extends it for a
            // renewal.
            it->second.expires = expires;
        }
        // Built and written after the lock is released, so a peer that reads slowly does not hold
        // up the other requests.
        HopMessage answer;
        answer.status = RelayStatus::Ok;
        answer.reservation = RelayReservation{unixSeconds(expires), relayAddresses(host), {}};
        // If sealing fails, the voucher stays empty and the reservation is still confirmed.
        if (auto v = sealVoucher(identity, ReservationVoucher{host.id(), peer, unixSeconds(expires)}))
            answer.reservation->voucher = std::move(*v);
        answer.limit = grantedLimit();
        (void)writeDelimited(s, encodeHopMessage(answer));
    }

    // Counts a relayed connection from a (at its address from) to b; false
    // over a limit.
    bool takeCircuit(const PeerId& a, const PeerId& b, const asio::ip::address& from) {
        const Bytes range = addressRange(from);
        std::lock_guard lock(mu);
        // The tests and the increments share one hold of the lock, so two requests cannot both
        // take the last place. Nothing is counted before all the tests pass: with a per-peer cap
        // of 4, a at 3 and b at 4, the call fails and a stays at 3.
        if (countOf(circuits, a) >= limits.maxCircuitsPerPeer || countOf(circuits, b) >= limits.maxCircuitsPerPeer ||
            countOf(circuitsFrom, from) >= limits.maxCircuitsPerIp ||
            countOf(circuitsIn, range) >= limits.maxCircuitsPerRange || circuitTotal >= limits.maxCircuits)
            return false;
        ++circuits[a];
        ++circuits[b];
        ++circuitsFrom[from];
        ++circuitsIn[range];
        ++circuitTotal;
        return true;
    }

    // The exact reverse of takeCircuit(), so it must get the same peers and source address and run
    // once per successful take.
    void dropCircuit(const PeerId& a, const PeerId& b, const asio::ip::address& from) {
        std::lock_guard lock(mu);
        // serving() asks merely whether a peer is present in circuits, so an entry must not
        // outlive the peer's last circuit.
        for (const auto& p : {a, b}) countDown(circuits, p);
        countDown(circuitsFrom, from);
        countDown(circuitsIn, addressRange(from));
        --circuitTotal;
    }

    // A circuit's place in the counts, from its CONNECT until its splice
    // ends; given back once, at the latest when the last holder goes (an
    // exchange whose result never ran included).
    struct CircuitPlace {
        CircuitPlace(std::weak_ptr<State> st, PeerId a, PeerId b, asio::ip::address f)
            : state(std::move(st)), src(std::move(a)), dst(std::move(b)), from(f) {}
        CircuitPlace(const CircuitPlace&) = delete;
        CircuitPlace& operator=(const CircuitPlace&) = delete;
        ~CircuitPlace() { release(); }
        void release() {
            // The failure paths, the end of the splice and the destructor can all get here,
            // perhaps on different threads. The atomic exchange lets the first through and makes
            // the others do nothing, so the counts drop once.
            if (released.exchange(true)) return;
            if (auto st = state.lock()) st->dropCircuit(src, dst, from);
        }
        // Weak, so a pending exchange does not keep the service's state alive; once the state is
        // gone there are no counts left to correct.
        std::weak_ptr<State> state;
        PeerId src;
        PeerId dst;
        asio::ip::address from;
        std::atomic<bool> released{false};
    };

    // The stop exchange runs on the host's I/O thread, and the hop stream
    // is held open meanwhile: this handler returns at once, so a reserved
    // peer that never answers holds no handler task. The answer (or its
    // time-out) comes to stopAnswered.
    void connect(PeerStream& s, const HopMessage& m) {
        const PeerId& src = s.remotePeer();
        if (!m.peer) return answerHop(s, RelayStatus::MalformedMessage);
        const PeerId dst = m.peer->id;
        // A peer can be relayed neither to itself nor to the relay.
        if (dst == src || dst == host.id()) return answerHop(s, RelayStatus::PermissionDenied);
        {
            std::lock_guard lock(mu);
            pruneLocked();
            if (!reservations.contains(dst)) return answerHop(s, RelayStatus::NoReservation);
        }
        // Requests come over direct connections only: the source has a TCP
        // address.
        const auto source = host.remoteEndpoint(src);
        if (!source) return answerHop(s, RelayStatus::PermissionDenied);
        const asio::ip::address from = source->address();
        // Taken before the reserved peer is asked, so circuits still waiting for its answer fill
        // the limits too.
        if (!takeCircuit(src, dst, from)) {
            log::Debug("Refused to relay", src.toString(), "from", from.to_string(), "- over a circuit limit");
            return answerHop(s, RelayStatus::ResourceLimitExceeded);
        }
        // From here the holder owns the place. The callback keeps a reference, so the place comes
        // back even if the callback is destroyed without having run.
        auto place = std::make_shared<CircuitPlace>(self, src, dst, from);
        auto hop = host.holdStream(s);
        std::weak_ptr<State> weak = self;
        host.exchangeKeeping(dst, std::string(kRelayStopProtocolId), stopRequest(src, *source),
                             OpeningMessage::delimited(kMaxRelayMessage, limits.stopTimeout),
                             [weak, hop, place](Result<Bytes> raw, std::shared_ptr<PeerStream> stop) {
                                 // If the service has gone meanwhile, nothing is answered and
                                 // dropping the captured references ends the matter.
                                 if (auto st = weak.lock()) st->stopAnswered(*hop, std::move(raw), std::move(stop), place);
                             });
    }

    // The stop request to the reserved peer, delimited. It names where the
    // source comes from.
    Bytes stopRequest(const PeerId& src, const asio::ip::tcp::endpoint& source) const {
        StopMessage ask;
        ask.type = StopMessage::Type::Connect;
        ask.peer = RelayPeer{src, {}};
        // An address that does not parse is left out and the request goes ahead with an empty
        // list, as the peer's id is what identifies the source.
        const auto ip = source.address();
        if (auto a = Multiaddr::parse((ip.is_v4() ? "/ip4/" : "/ip6/") + ip.to_string() + "/tcp/" +
                                      std::to_string(source.port())))
            ask.peer->addrs.push_back(std::move(*a));
        ask.limit = grantedLimit();
        const Bytes body = encodeStopMessage(ask);
        Bytes out;
        // exchangeKeeping() is given finished bytes, so the length prefix that writeDelimited()
        // would add is put on by hand. A body of 300 bytes, for example, is preceded by the two
        // bytes 0xAC 0x02.
        appendUvarint(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    // The reserved peer's answer, in a handler task: the source hears the
    // outcome and an accepted circuit is joined.
    void stopAnswered(PeerStream& hop, Result<Bytes> raw, std::shared_ptr<PeerStream> stop,
                      const std::shared_ptr<CircuitPlace>& place) {
        // Folds the failures into one error: the exchange failed, the reply did not decode, or it
        // was something other than an Ok status. The branch below then handles them together with
        // a missing stream.
        Result<StopMessage> answer = raw ? decodeStopMessage(*raw) : std::unexpected(raw.error());
        if (answer && (answer->type != StopMessage::Type::Status || answer->status != RelayStatus::Ok))
            answer = fail("the peer answered " + std::string(relayStatusName(answer->status.value_or(RelayStatus::Unused))));
        if (!answer || !stop) {
            log::Debug("Relaying", place->src.toString(), "to", place->dst.toString(),
                       "failed:", answer ? "the stream went" : answer.error().message());
            if (stop) stop->reset();
            // Given back before the source hears of the failure, so a retry sent at once does not
            // run into a limit because of this attempt.
            place->release();
            return answerHop(hop, RelayStatus::ConnectionFailed);
        }
        HopMessage ok;
        ok.status = RelayStatus::Ok;
        ok.limit = grantedLimit();
        // The source must have its Ok before the streams are joined, since from then on the hop
        // stream carries the circuit's own bytes. If this write fails, the reserved peer's stream
        // is reset, as no one will use it.
        if (auto w = writeDelimited(hop, encodeHopMessage(ok)); !w) {
            stop->reset();
            return place->release();
        }
        // The completion callback holds the place, so the circuit stays counted for as long as the
        // splice runs.
        host.splice(hop, *stop,
                    SpliceLimits{std::chrono::duration_cast<Timers::Duration>(limits.connectionDuration),
                                 limits.connectionData},
                    [place] { place->release(); });
    }

    // Peers this relay serves keep their connections when the inbound pool
    // makes room.
    bool serving(const PeerId& peer) {
        std::lock_guard lock(mu);
        // Pruning first keeps a lapsed reservation from protecting its peer. A peer without a
        // reservation still qualifies while it is either end of a circuit.
        pruneLocked();
        return reservations.contains(peer) || circuits.contains(peer);
    }

    std::weak_ptr<State> self;
};

RelayService::RelayService(Host& host, PrivateKey identity, RelayLimits limits)
    : state_(std::make_shared<State>(host, std::move(identity), limits)) {
    // A weak pointer to the state can exist only once the shared pointer does, hence not in
    // State's constructor. It must be set before the handler is registered, because connect()
    // passes it to its callbacks.
    state_->self = state_;
    std::weak_ptr<State> weak = state_;
    // The destructor does not take this guard back; once the state is gone it answers false and
    // protects nobody.
    host.addEvictionGuard([weak](const PeerId& peer) {
        auto st = weak.lock();
        return st && st->serving(peer);
    });
    host.setStreamHandler(
        std::string(kRelayHopProtocolId),
        [weak](PeerStream& s) {
            if (auto st = weak.lock()) st->serve(s);
        },
        kMaxInboundHop, OpeningMessage::delimited(kMaxRelayMessage, kOpeningMessageTimeout));
}

RelayService::~RelayService() { state_->host.removeStreamHandler(std::string(kRelayHopProtocolId)); }

std::size_t RelayService::reservationCount() const {
    std::lock_guard lock(state_->mu);
    state_->pruneLocked();
    return state_->reservations.size();
}

// Includes circuits whose reserved peer has not answered yet, since they are counted from their
// CONNECT on.
std::size_t RelayService::circuitCount() const {
    std::lock_guard lock(state_->mu);
    return state_->circuitTotal;
}

// ---- client ----

struct RelayClient::State {
    State(Host& h, Options o) : host(h), opts(o), due(256) {}

    Host& host;
    const Options opts;
    mutable std::mutex mu;
    // The relays the owner asked for. An entry survives a failed reservation and a lost connection
    // and goes only on release() or destruction, whereas slots holds just the reservations that
    // were granted. A relay gets into slots only while it is in here.
    std::set<PeerId> wanted;
    std::map<PeerId, RelaySlot> slots;
    std::map<PeerId, TimerId> refresh;
    // Holds ids only, which the worker checks against wanted when it takes them. An id queued
    // twice costs one more reservation request, which the relay treats as a renewal.
    BoundedQueue<PeerId> due;
    std::unique_ptr<Ticker> check;
    std::jthread worker;

    // Announces the addresses of all slots together rather than a change. They are collected under
    // mu and handed to the host after it is released, so callers must not hold mu.
    void publish() {
        std::vector<Multiaddr> all;
        {
            std::lock_guard lock(mu);
            for (const auto& [relay, slot] : slots)
                all.insert(all.end(), slot.circuitAddrs.begin(), slot.circuitAddrs.end());
        }
        host.setAnnounced("relay", std::move(all));
    }

    // Turns the relay's addresses into ones that lead through it to us. With relay R and our id N,
    // an address ending in /tcp/4001 becomes one ending in /tcp/4001/p2p/R/p2p-circuit/p2p/N.
    // Addresses that already name a different peer, or are circuits themselves, are skipped.
    std::vector<Multiaddr> circuitAddrsFrom(const PeerId& relay, const std::vector<Multiaddr>& addrs) {
        std::vector<Multiaddr> out;
        for (const auto& a : addrs) {
            if (isCircuitAddress(a)) continue;
            auto id = a.peerId();
            if (id && *id != relay) continue;
            const std::string base = id ? a.toString() : a.toString() + "/p2p/" + relay.toString();
            if (auto c = Multiaddr::parse(base + "/p2p-circuit/p2p/" + host.id().toString())) out.push_back(std::move(*c));
        }
        return out;
    }

    // Blocks on the network, so it runs without mu, either on the thread of RelayClient::reserve()
    // or on the worker. The relay must already be in wanted, or the result is thrown away at the
    // end.
    Result<RelaySlot> reserve(const PeerId& relay) {
        auto s = host.newStream(relay, std::string(kRelayHopProtocolId));
        if (!s) return std::unexpected(s.error().wrap("reserving at relay " + relay.toString()));
        (*s)->setDeadline(opts.answerTimeout);
        HopMessage ask;
        ask.type = HopMessage::Type::Reserve;
        auto m = hopRequest(**s, ask);
        (*s)->close();
        if (!m) return std::unexpected(m.error().wrap("reserving at relay " + relay.toString()));
        if (m->status != RelayStatus::Ok || !m->reservation)
            return fail("relay " + relay.toString() + " refused the reservation: " +
                        std::string(relayStatusName(m->status.value_or(RelayStatus::Unused))));
        // Checking the voucher is advisory; a bad one is only noted.
        if (!m->reservation->voucher.empty()) {
            auto v = openVoucher(m->reservation->voucher);
            if (!v || v->relay != relay || v->peer != host.id())
                log::Debug("Relay", relay.toString(), "sent a voucher that does not check out");
        }
        // The expiry is the relay's Unix time, held within a day from now
        // so a relay cannot put the refresh off for good.
        const auto now = host.timers()->now();
        // With now at 1,000,000 the bounds are 1,000,000 and 1,086,400: an expiry of 5,000,000 is
        // cut to 1,086,400, and one of 0 is raised to 1,000,000.
        const uint64_t expire = std::clamp(m->reservation->expire, unixSeconds(now), unixSeconds(now + kMaxSlotTime));
        const auto expires = std::chrono::system_clock::time_point(std::chrono::seconds(expire));
        RelaySlot slot{relay, expires, circuitAddrsFrom(relay, m->reservation->addrs), m->limit};
        {
            std::lock_guard lock(mu);
            // release() may have run during the exchange. Testing and inserting under one hold of
            // the lock keeps a released relay from coming back with a slot and a timer.
            if (!wanted.contains(relay)) return fail("the reservation at relay " + relay.toString() + " was released");
            slots.insert_or_assign(relay, slot);
            scheduleLocked(relay, slot.expires - now);
        }
        publish();
        return slot;
    }

    // The caller holds mu. The wait is the longest of three values. With refreshBefore at 5
    // minutes, 60 minutes left gives 55, 6 minutes left gives 3 (the half), and nothing left gives
    // the 1-minute floor. The previous timer is cancelled, so a relay has one pending refresh.
    void scheduleLocked(const PeerId& relay, std::chrono::system_clock::duration left) {
        if (auto it = refresh.find(relay); it != refresh.end()) host.timers()->cancel(it->second);
        // Never sooner than a minute, so a relay whose clock is off cannot
        // set us reserving in a loop.
        const auto wait = std::max<std::chrono::system_clock::duration>(
            {left - opts.refreshBefore, left / 2, std::chrono::minutes(1)});
        std::weak_ptr<State> weak = self;
        refresh[relay] = host.timers()->after(std::chrono::duration_cast<Timers::Duration>(wait), [weak, relay] {
            // Queued rather than done here, because reserving blocks and would hold up the timer
            // facility.
            if (auto st = weak.lock()) st->due.tryPut(relay);
        });
    }

    // Relays whose connection went: their reservation went with it.
    void checkConnections() {
        std::vector<PeerId> lost;
        {
            std::lock_guard lock(mu);
            for (const auto& r : wanted)
                if (!host.peerStore().connected(r)) lost.push_back(r);
        }
        // The worker then tries to reserve again; if that fails, it drops the slot, so addresses
        // that no longer work stop being announced.
        for (const auto& r : lost) due.tryPut(r);
    }

    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto relay = due.takeFor(std::chrono::milliseconds(200), stop);
            if (!relay) continue;
            {
                std::lock_guard lock(mu);
                // The relay may have been released while its id sat in the queue.
                if (!wanted.contains(*relay)) continue;
            }
            if (auto r = reserve(*relay); !r) {
                log::Debug("Keeping the relay reservation failed:", r.error().message());
                // A failed renewal gives up the slot even if its old expiry has not come. The
                // relay stays in wanted, so a later reconnect queues it again.
                dropSlot(*relay);
            }
        }
    }

    void dropSlot(const PeerId& relay) {
        {
            std::lock_guard lock(mu);
            // With no slot there is nothing to withdraw, so repeated failures at one relay do not
            // announce the same list again and again.
            if (!slots.erase(relay)) return;
        }
        publish();
    }

    // The stop side: a relay we hold a slot at brings a connection. Anyone
    // else is refused before a byte is read, so a stranger's streams hold no
    // handler.
    bool fromOurRelay(const PeerId& peer, bool relayed) {
        std::lock_guard lock(mu);
        // Tests slots, not wanted: a relay whose reservation has not been granted yet cannot bring
        // connections. A stream that itself came over a relay is refused too.
        return !relayed && slots.contains(peer);
    }

    void serveStop(PeerStream& s) {
        // Checked once more: the slot may have gone while the request came.
        if (!fromOurRelay(s.remotePeer(), s.relayed())) {
            log::Debug("Reset a stop stream from", s.remotePeer().toString(), "- no relay of ours");
            return s.reset();
        }
        const auto& raw = s.opening();
        if (!raw && raw.error().message() == kOpeningCutShort) return;
        auto m = raw ? decodeStopMessage(*raw) : std::unexpected(raw.error());
        // A connect request without a peer is caught here, because m->peer is dereferenced below.
        if (!m || (m->type == StopMessage::Type::Connect && !m->peer)) {
            log::Debug("Malformed stop request from", s.remotePeer().toString());
            return answerStop(s, RelayStatus::MalformedMessage);
        }
        if (m->type != StopMessage::Type::Connect) return answerStop(s, RelayStatus::UnexpectedMessage);
        StopMessage ok;
        ok.status = RelayStatus::Ok;
        // The Ok must go out before the host takes the stream over, since after it the stream
        // carries the relayed connection itself.
        if (auto w = writeDelimited(s, encodeStopMessage(ok)); !w) return;
        if (auto c = host.acceptRelayed(s, m->peer->id, m->peer->addrs); !c)
            log::Debug("A relayed connection through", s.remotePeer().toString(), "failed:", c.error().message());
    }

    std::weak_ptr<State> self;
};

RelayClient::RelayClient(Host& host, Options options) : state_(std::make_shared<State>(host, options)) {
    state_->self = state_;
    std::weak_ptr<State> weak = state_;
    host.setStreamHandler(
        std::string(kRelayStopProtocolId),
        [weak](PeerStream& s) {
            if (auto st = weak.lock()) st->serveStop(s);
        },
        kMaxInboundStop,
        [weak] {
            auto o = OpeningMessage::delimited(kMaxRelayMessage, kOpeningMessageTimeout);
            // The admit check captures the weak pointer, so it refuses all streams once the client
            // is gone.
            o.admit = [weak](const PeerId& peer, bool relayed) {
                auto st = weak.lock();
                return st && st->fromOurRelay(peer, relayed);
            };
            return o;
        }());
    // A reconnected relay has forgotten the slot: reserve again.
    host.addConnectionObserver([weak](const ConnectionInfo& c) {
        auto st = weak.lock();
        // A relayed connection to the relay does not count as a reconnect: reservations are
        // granted over direct connections only.
        if (!st || c.relayed) return;
        std::lock_guard lock(st->mu);
        if (st->wanted.contains(c.peer)) st->due.tryPut(c.peer);
    });
    state_->check = std::make_unique<Ticker>(host.timers(), options.checkInterval, [weak] {
        if (auto st = weak.lock()) st->checkConnections();
    });
    // The raw pointer holds because the destructor joins this thread before it lets go of the
    // state. A shared pointer here would make the state, which owns the thread, keep itself alive.
    state_->worker = std::jthread([st = state_.get()](std::stop_token stop) { st->run(stop); });
}

// Stops the sources of work before clearing the tables: first the stop handler, then the ticker,
// then the worker. In another order a renewal still running could add a slot or a timer after the
// clean-up.
RelayClient::~RelayClient() {
    state_->host.removeStreamHandler(std::string(kRelayStopProtocolId));
    state_->check.reset();
    // Assigning an empty jthread requests a stop and joins. It is done without mu, which the
    // worker needs in order to finish.
    state_->worker = {};
    {
        std::lock_guard lock(state_->mu);
        for (const auto& [relay, id] : state_->refresh) state_->host.timers()->cancel(id);
        state_->refresh.clear();
        // Pairs with the reserveSlot() made when the relay entered wanted.
        for (const auto& relay : state_->wanted) state_->host.releaseSlot(relay);
        state_->wanted.clear();
        state_->slots.clear();
    }
    state_->host.setAnnounced("relay", {});
}

// On failure the relay stays wanted and keeps its connection slot, so a caller that gives up on it
// must call release().
Result<RelaySlot> RelayClient::reserve(const PeerId& relay) {
    {
        // insert() reports whether the relay is new, so repeated calls reserve one connection
        // slot, matching the single releaseSlot() later.
        std::lock_guard lock(state_->mu);
        // Its connection keeps a slot of its own, whatever else fills the pools.
        if (state_->wanted.insert(relay).second) state_->host.reserveSlot(relay);
    }
    return state_->reserve(relay);
}

void RelayClient::release(const PeerId& relay) {
    {
        std::lock_guard lock(state_->mu);
        // Leaving wanted comes first, so a reservation in progress on another thread finds the
        // relay gone and discards its result.
        if (state_->wanted.erase(relay)) state_->host.releaseSlot(relay);
        if (auto it = state_->refresh.find(relay); it != state_->refresh.end()) {
            state_->host.timers()->cancel(it->second);
            state_->refresh.erase(it);
        }
    }
    // After the block, because dropSlot() locks mu itself and the mutex is not recursive.
    state_->dropSlot(relay);
}

// Returns the relays asked for, including those that hold no slot at the moment;
// circuitAddresses() covers granted slots only.
std::vector<PeerId> RelayClient::relays() const {
    std::lock_guard lock(state_->mu);
    return {state_->wanted.begin(), state_->wanted.end()};
}

std::vector<Multiaddr> RelayClient::circuitAddresses() const {
    std::vector<Multiaddr> out;
    std::lock_guard lock(state_->mu);
    for (const auto& [relay, slot] : state_->slots) out.insert(out.end(), slot.circuitAddrs.begin(), slot.circuitAddrs.end());
    return out;
}

}  // namespace tlk::netstack
