#include "platform/netstack/host.h"

#include "base/bounded_queue.h"
#include "base/random.h"
#include "log/log.h"
#include "platform/netstack/counts.h"
#include "platform/netstack/delimited.h"
#include "platform/netstack/eviction.h"
#include "platform/netstack/relay_message.h"
#include "platform/netstack/secure_conn.h"
#include "platform/netstack/tcp_transport.h"
#include "platform/netstack/varint.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

// GCC 12 pairs asio's coroutine frame allocator with the wrong delete when
// it inlines a frame's destruction (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tlk::netstack {
namespace {

// Ranges whose accepts are counted at once; beyond, the fullest bucket goes.
constexpr std::size_t kMaxAcceptBuckets = 4096;

// The key of a counting address: its IP (an IPv4 address mapped into IPv6
// as the IPv4 one), or the pair (relay, peer).
Bytes addressKey(const CountingAddress& at) {
    if (!at.ip) return countingRange(at);
    auto ip = *at.ip;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    if (ip.is_v4()) {
        const auto b = ip.to_v4().to_bytes();
        Bytes out{4};
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    const auto b = ip.to_v6().to_bytes();
    Bytes out{6};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The first IP address among what a relay said of a peer.
std::optional<asio::ip::address> firstIp(std::span<const Multiaddr> addrs) {
    for (const auto& a : addrs) {
        const auto& c = a.components();
        if (c.empty()) continue;
        if (c[0].protocol == Protocol::Ip4 && c[0].value.size() == 4) {
            asio::ip::address_v4::bytes_type b;
            std::copy(c[0].value.begin(), c[0].value.end(), b.begin());
            return asio::ip::address_v4(b);
        }
        if (c[0].protocol == Protocol::Ip6 && c[0].value.size() == 16) {
            asio::ip::address_v6::bytes_type b;
            std::copy(c[0].value.begin(), c[0].value.end(), b.begin());
            return asio::ip::address_v6(b);
        }
    }
    return std::nullopt;
}

// libp2p's ping answers at most this many streams per connection at once.
constexpr std::size_t kMaxInboundPings = 2;
constexpr std::size_t kPingSize = 32;

// Runs f (a function returning an awaitable Result) on ex and waits for it.
// Never call from ex's own thread.
template <class F>
auto runSync(const asio::any_io_executor& ex, F&& f) -> typename std::invoke_result_t<F>::value_type {
    try {
        return asio::co_spawn(ex, std::forward<F>(f), asio::use_future).get();
    } catch (const std::exception& e) {
        return fail(std::string("peer host: ") + e.what());
    }
}

asio::awaitable<void> waitOn(asio::steady_timer& signal) {
    std::error_code ignored;
    co_await signal.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// A relayed stream as the byte stream a connection runs over.
class RelayedStream final : public ByteStream {
public:
    explicit RelayedStream(std::shared_ptr<YamuxStream> s) : s_(std::move(s)) {}
    asio::awaitable<Result<std::size_t>> readSome(std::span<uint8_t> out) override {
        if (auto n = takeUnread(out)) co_return n;
        co_return co_await s_->readSome(out);
    }
    asio::awaitable<Status> write(std::span<const uint8_t> data) override { return s_->write(data); }
    void close() override { s_->close(); }

private:
    std::shared_ptr<YamuxStream> s_;
};

// Copies from one end of a relayed connection to the other, at most limit
// bytes (zero: any number). The peer's end of stream is passed on; anything
// else that ends the copy resets both streams.
asio::awaitable<void> copyStream(std::shared_ptr<YamuxStream> from, std::shared_ptr<YamuxStream> to, uint64_t limit) {
    std::array<uint8_t, 16 * 1024> buf;
    uint64_t total = 0;
    for (;;) {
        auto n = co_await from->readSome(buf);
        if (!n) {
            if (!from->atEnd()) break;
            to->closeWrite();
            co_return;
        }
        std::size_t take = *n;
        const bool over = limit && total + take > limit;
        if (over) take = static_cast<std::size_t>(limit - total);
        total += take;
        if (take && !co_await to->write(std::span(buf).first(take))) break;
        if (over) break;
    }
    from->reset();
    to->reset();
}

}  // namespace

bool isCircuitAddress(const Multiaddr& addr) {
    return std::ranges::any_of(addr.components(), [](const auto& c) { return c.protocol == Protocol::P2pCircuit; });
}

Result<CircuitAddress> splitCircuitAddress(const Multiaddr& addr) {
    const auto& cs = addr.components();
    auto at = std::ranges::find_if(cs, [](const auto& c) { return c.protocol == Protocol::P2pCircuit; });
    if (at == cs.end()) return fail("not a circuit address: " + addr.toString());
    if (std::any_of(at + 1, cs.end(), [](const auto& c) { return c.protocol == Protocol::P2pCircuit; }))
        return fail("the address leads through more than one relay: " + addr.toString());
    if (at == cs.begin() || (at - 1)->protocol != Protocol::P2p)
        return fail("the circuit address names no relay: " + addr.toString());
    // Components print as "/name/value", so the text splits where the
    // circuit component starts.
    const std::string text = addr.toString();
    const auto cut = text.find("/p2p-circuit");
    auto relayAddr = Multiaddr::parse(text.substr(0, cut));
    auto rest = Multiaddr::parse(text.substr(cut + std::string_view("/p2p-circuit").size()));
    if (!relayAddr || !rest) return fail("the circuit address does not split: " + text);
    for (const auto& c : rest->components())
        if (c.protocol != Protocol::P2p) return fail("the circuit address has more than a peer id after its relay: " + text);
    return CircuitAddress{*relayAddr, *relayAddr->peerId(), rest->peerId()};
}

struct PeerStream::Access {
    asio::any_io_executor ex;
    std::shared_ptr<IoGate> gate;
    std::shared_ptr<Timers> timers;
};

// When a connection last carried something wanted, on the timer clock's
// count; kNever until it has.
struct PeerStream::Usefulness {
    static constexpr auto kNever = std::numeric_limits<std::chrono::system_clock::rep>::min();
    std::atomic<std::chrono::system_clock::rep> at{kNever};
};

struct Host::Impl : std::enable_shared_from_this<Impl> {
    struct Ticket;
    struct Conn {
        std::shared_ptr<YamuxSession> session;
        PeerId peer;
        bool outbound = false;
        std::shared_ptr<Ticket> ticket;
        std::optional<Multiaddr> addr;  // the address we dialled
        std::optional<asio::ip::tcp::endpoint> remote;
        std::map<std::string, std::size_t> inbound;  // open inbound streams per protocol
        bool relayed = false;
        // The address its limits count at: the remote one, or for a relayed
        // connection the source address its relay vouched for (none: it
        // counts at the pair of relay and peer).
        std::optional<asio::ip::address> from;
        CountingAddress counting;
        std::chrono::system_clock::time_point connectedAt;
        std::shared_ptr<PeerStream::Usefulness> useful = std::make_shared<PeerStream::Usefulness>();
    };
    using ConnPtr = std::shared_ptr<Conn>;

    struct PendingDial {
        explicit PendingDial(const asio::any_io_executor& ex) : done(ex, asio::steady_timer::time_point::max()) {}
        asio::steady_timer done;  // cancelled once settled
        std::optional<Result<ConnPtr>> result;
        TimerId deadline = 0;
    };

    struct Handler {
        StreamHandler fn;
        HandlerLimits limits;
        OpeningMessage opening;
    };

    // Bytes of an opening message held for a stream, charged to its
    // address and range until the message is handled or the read fails.
    struct PendingCharge {
        PendingCharge(std::weak_ptr<Impl> h, Bytes a, Bytes r) : host(std::move(h)), address(std::move(a)), range(std::move(r)) {}
        PendingCharge(const PendingCharge&) = delete;
        PendingCharge& operator=(const PendingCharge&) = delete;
        ~PendingCharge() {
            if (auto h = host.lock()) h->releasePending(*this);
        }
        std::weak_ptr<Impl> host;
        Bytes address;
        Bytes range;
        std::size_t bytes = 0;
    };

    enum class Pool { Inbound, Outbound, Reserved };

    // Releases its admission when the connection (or the attempt) goes. An
    // inbound one also holds a handshake place until its upgrade finishes.
    struct Ticket final : UpgradeTicket {
        Ticket(std::weak_ptr<Impl> h, Pool p, std::optional<PeerId> r)
            : host(std::move(h)), pool(p), reservedFor(std::move(r)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() override {
            if (auto h = host.lock()) h->release(*this);
        }
        void setCancel(std::function<void()> fn) override {
            if (cancelled && fn) return fn();
            cancel = std::move(fn);
        }
        // The upgrade ends now, and so does any later stage of it.
        void cancelNow() {
            cancelled = true;
            if (auto fn = std::exchange(cancel, nullptr)) fn();
        }
        std::weak_ptr<Impl> host;
        Pool pool;
        std::optional<PeerId> reservedFor;
        // Inbound: where it counts, and its handshake (zero once finished or
        // taken back); under mu.
        CountingAddress at;
        Bytes address;
        Bytes range;
        bool unvouched = false;
        uint64_t handshake = 0;
        TimerId deadline = 0;
        // I/O thread only.
        std::function<void()> cancel;
        bool cancelled = false;
    };

    struct Handshake {
        std::weak_ptr<Ticket> ticket;
        Bytes address;
        Bytes range;
    };

    // Accepts left to a range: refilled at the rate of the options up to the
    // burst.
    struct AcceptBucket {
        double tokens = 0;
        Timers::TimePoint at;
    };

    struct ReservedSlot {
        std::size_t wanted = 0;
        bool inUse = false;
    };

    // What one handler task holds of the shared limits; given back on the
    // I/O thread when the task ends.
    struct Claim {
        std::string protocol;  // empty for a connection observer
        std::optional<asio::ip::address> from;
        bool own = false;         // one of the protocol's own threads, else a shared one
        bool perAddress = false;  // counted against the protocol's bound per address
    };

    Impl(PrivateKey key, HostOptions o)
        : identity(std::move(key)),
          self(PeerId::fromPublicKey(identity.publicKey())),
          opts(std::move(o)),
          store(self, identity.publicKey(), opts.timers, opts.maxPeers),
          jobs(std::max<std::size_t>(opts.handlerQueue, 1)),
          transport(std::make_unique<TcpTransport>(identity, TransportOptions{.dialTimeout = opts.dialTimeout,
                                                                               .upgradeTimeout = opts.negotiationTimeout,
                                                                               .timers = opts.timers,
                                                                               .dialFrom = opts.dialFrom})),
          ex(transport->executor()),
          gate(transport->gate()),
          access(std::make_shared<PeerStream::Access>(PeerStream::Access{ex, gate, opts.timers})) {}

    PrivateKey identity;
    PeerId self;
    HostOptions opts;
    // Orders the ranges that eviction protects; never leaves this host.
    const Bytes evictionKey = random::secureBytes(32);
    PeerStore store;
    std::vector<Multiaddr> bound;

    // Admissions and handlers: any thread, under mu.
    mutable std::mutex mu;
    std::size_t outboundAdmitted = 0;
    // Inbound connections, live or in handshake, per counting address; the
    // handshakes by age (their ids grow), per address and per range; the
    // relayed connections counted at a pair, per relay.
    std::map<Bytes, std::size_t> inboundAt;
    std::map<uint64_t, Handshake> handshakes;
    uint64_t lastHandshake = 0;
    std::map<Bytes, std::size_t> handshakesAt;
    std::map<Bytes, std::size_t> handshakesIn;
    std::map<PeerId, std::size_t> unvouchedVia;
    std::map<Bytes, AcceptBucket> acceptBuckets;
    std::map<PeerId, ReservedSlot> reservedSlots;
    std::vector<std::shared_ptr<const std::function<bool(const PeerId&)>>> evictionGuards;
    std::map<std::string, std::shared_ptr<const Handler>> handlers;
    std::vector<std::shared_ptr<const ConnectionObserver>> observers;
    std::vector<std::shared_ptr<const std::function<void()>>> addressObservers;
    std::vector<std::shared_ptr<const std::function<void()>>> protocolObservers;
    std::map<std::string, std::vector<Multiaddr>> announced;  // by source
    // Opening-message bytes held, per counting address and per range.
    std::map<Bytes, std::size_t> pendingFrom;
    std::map<Bytes, std::size_t> pendingIn;
    std::atomic<std::size_t> liveCount{0};
    std::atomic<bool> closing{false};

    BoundedQueue<std::function<void()>> jobs;
    std::vector<std::jthread> workers;

    // I/O thread only.
    std::set<ConnPtr> live;
    std::map<PeerId, ConnPtr> primary;
    std::map<PeerId, std::shared_ptr<PendingDial>> dials;
    // Handler tasks queued or running: the shared ones in all and per
    // address, those of protocols with threads of their own, and each
    // protocol's per address where it bounds them.
    std::size_t sharedTasks = 0;
    std::map<asio::ip::address, std::size_t> sharedFrom;
    std::map<std::string, std::size_t> ownTasks;
    std::map<std::pair<std::string, asio::ip::address>, std::size_t> protocolFrom;
    // Connection observers and exchanges' results waiting for a shared
    // place: the peer they are for and the address they count at.
    struct WaitingTask {
        PeerId peer;
        std::optional<asio::ip::address> from;
        std::function<void()> fn;
    };
    std::deque<WaitingTask> waitingShared;
    // Streams peers opened, numbered as accepted.
    std::atomic<uint64_t> accepted{0};

    // Last, so it goes first: coroutine frames that its I/O context destroys
    // still reach the members above.
    std::unique_ptr<TcpTransport> transport;
    asio::any_io_executor ex;
    std::shared_ptr<IoGate> gate;
    std::shared_ptr<PeerStream::Access> access;

    // ---- admission ----

    // An inbound connection, from a TCP address or over a relay, takes a
    // handshake place at where it counts; null when there is none.
    std::shared_ptr<Ticket> admitInbound(const CountingAddress& at, bool tcp) {
        std::unique_lock lock(mu);
        const Bytes address = addressKey(at);
        Bytes range = countingRange(at);
        const bool unvouched = !at.ip && at.relay;
        if (tcp && !takeAccept(range)) return refused(at, "its range is over its rate of accepts");
        if (countOf(inboundAt, address) >= opts.maxInboundPerAddress)
            return refused(at, "its address holds its share of connections");
        if (unvouched && countOf(unvouchedVia, *at.relay) >= opts.maxUnvouchedPerRelay)
            return refused(at, "its relay holds its share of connections from unnamed addresses");
        if (countOf(handshakesAt, address) >= opts.maxHandshakesPerAddress)
            return refused(at, "its address holds its share of handshakes");
        const std::size_t ours = countOf(handshakesIn, range);
        if (ours >= opts.maxHandshakesPerRange) return refused(at, "its range holds its share of handshakes");
        if (handshakes.size() >= opts.maxHandshakes && !takeHandshakePlace(ours))
            return refused(at, "every handshake place is held");
        auto t = std::make_shared<Ticket>(weak_from_this(), Pool::Inbound, std::nullopt);
        t->at = at;
        t->address = address;
        t->range = range;
        t->unvouched = unvouched;
        t->handshake = ++lastHandshake;
        handshakes.emplace(t->handshake, Handshake{t, address, std::move(range)});
        ++inboundAt[address];
        ++handshakesAt[address];
        ++handshakesIn[t->range];
        if (unvouched) ++unvouchedVia[*at.relay];
        // Noise and the muxer choice together, from here.
        t->deadline = afterOnGate(*opts.timers, gate, opts.upgradeTimeout, [weak = std::weak_ptr<Ticket>(t)] {
            if (auto tt = weak.lock()) {
                if (auto h = tt->host.lock()) h->takeBack(*tt);
                tt->cancelNow();
            }
        });
        return t;
    }

    std::shared_ptr<Ticket> refused(const CountingAddress& at, std::string_view why) {
        log::Debug("Refused an inbound connection from", describe(at), "-", why);
        return nullptr;
    }

    static std::string describe(const CountingAddress& at) {
        if (at.ip) return at.ip->to_string();
        if (at.relay && at.peer) return at.peer->toString() + " through " + at.relay->toString();
        return "an unnamed address";
    }

    // Every place is held: the oldest handshake of the range holding the
    // most gives its place to a newcomer whose range holds fewer (ties
    // between ranges: the one with the older handshake). Under mu.
    bool takeHandshakePlace(std::size_t newcomersRange) {
        std::size_t most = 0;
        for (const auto& [range, n] : handshakesIn) most = std::max(most, n);
        if (newcomersRange >= most) return false;
        for (auto& [id, h] : handshakes) {
            if (countOf(handshakesIn, h.range) != most) continue;
            auto victim = h.ticket;
            log::Debug("A handshake from a crowded range gave its place to a newcomer");
            dropHandshake(id);
            gate->post([victim] {
                if (auto t = victim.lock()) t->cancelNow();
            });
            return true;
        }
        return false;
    }

    // Frees a handshake place (under mu).
    void dropHandshake(uint64_t id) {
        auto it = handshakes.find(id);
        if (it == handshakes.end()) return;
        if (auto t = it->second.ticket.lock()) t->handshake = 0;
        countDown(handshakesAt, it->second.address);
        countDown(handshakesIn, it->second.range);
        handshakes.erase(it);
    }

    // The handshake of t lost its place (its time is up, or a newcomer took
    // it).
    void takeBack(Ticket& t) {
        std::lock_guard lock(mu);
        dropHandshake(t.handshake);
    }

    // The upgrade finished: the place is given back and the connection goes
    // on to the pool. False when the place was taken back meanwhile.
    bool finishHandshake(Ticket& t) {
        opts.timers->cancel(t.deadline);
        std::lock_guard lock(mu);
        if (!t.handshake) return false;
        dropHandshake(t.handshake);
        return true;
    }

    // One accept from range, within its rate; under mu.
    bool takeAccept(const Bytes& range) {
        const auto now = opts.timers->now();
        const double burst = static_cast<double>(opts.acceptBurstPerRange);
        const auto refill = [&](AcceptBucket& b) {
            const double secs = std::chrono::duration<double>(now - b.at).count();
            if (secs > 0) b.tokens = std::min(burst, b.tokens + secs * opts.acceptsPerSecondPerRange);
            b.at = now;
        };
        auto it = acceptBuckets.find(range);
        if (it == acceptBuckets.end()) {
            if (acceptBuckets.size() >= kMaxAcceptBuckets) {
                // Full buckets say nothing a new one would not.
                for (auto b = acceptBuckets.begin(); b != acceptBuckets.end();) {
                    refill(b->second);
                    b = b->second.tokens >= burst ? acceptBuckets.erase(b) : std::next(b);
                }
                if (acceptBuckets.size() >= kMaxAcceptBuckets)
                    acceptBuckets.erase(std::ranges::max_element(
                        acceptBuckets, {}, [](const auto& e) { return e.second.tokens; }));
            }
            it = acceptBuckets.emplace(range, AcceptBucket{burst, now}).first;
        }
        refill(it->second);
        if (it->second.tokens < 1) return false;
        it->second.tokens -= 1;
        return true;
    }

    // A dial to peer: its reserved slot when it has a free one, else the
    // outbound pool.
    std::shared_ptr<Ticket> admitOutbound(const PeerId& peer) {
        std::lock_guard lock(mu);
        if (auto it = reservedSlots.find(peer); it != reservedSlots.end() && it->second.wanted && !it->second.inUse) {
            it->second.inUse = true;
            return std::make_shared<Ticket>(weak_from_this(), Pool::Reserved, peer);
        }
        if (outboundAdmitted >= opts.maxOutbound) return nullptr;
        ++outboundAdmitted;
        return std::make_shared<Ticket>(weak_from_this(), Pool::Outbound, std::nullopt);
    }

    void release(Ticket& t) {
        opts.timers->cancel(t.deadline);
        std::lock_guard lock(mu);
        switch (t.pool) {
            case Pool::Inbound:
                dropHandshake(t.handshake);
                countDown(inboundAt, t.address);
                if (t.unvouched) countDown(unvouchedVia, *t.at.relay);
                break;
            case Pool::Outbound:
                --outboundAdmitted;
                break;
            case Pool::Reserved:
                if (auto it = reservedSlots.find(*t.reservedFor); it != reservedSlots.end()) {
                    it->second.inUse = false;
                    if (!it->second.wanted) reservedSlots.erase(it);
                }
                break;
        }
    }

    // Never evicted: a peer with a reserved slot, or one a guard keeps.
    bool kept(const PeerId& peer) const {
        std::vector<std::shared_ptr<const std::function<bool(const PeerId&)>>> guards;
        {
            std::lock_guard lock(mu);
            if (auto it = reservedSlots.find(peer); it != reservedSlots.end() && it->second.wanted) return true;
            guards = evictionGuards;
        }
        return std::ranges::any_of(guards, [&](const auto& g) { return (*g)(peer); });
    }

    // A newcomer finished its upgrade with the inbound pool full: one of
    // the others makes room. False when every one is kept or protected; the
    // newcomer then goes.
    bool makeRoomFor(const ConnPtr& newcomer) {
        std::vector<ConnPtr> inbound;
        for (const auto& c : live)
            if (!c->outbound && c != newcomer) inbound.push_back(c);
        if (inbound.size() < opts.maxInbound) return true;
        std::vector<EvictionCandidate> candidates;
        candidates.reserve(inbound.size());
        for (const auto& c : inbound) {
            const auto at = c->useful->at.load();
            candidates.push_back(
                {c->counting, c->connectedAt,
                 at == PeerStream::Usefulness::kNever
                     ? std::nullopt
                     : std::optional(std::chrono::system_clock::time_point(std::chrono::system_clock::duration(at))),
                 kept(c->peer)});
        }
        const auto victim = chooseEviction(candidates, evictionKey);
        if (!victim) {
            log::Debug("Refused the connection of", newcomer->peer.toString(),
                       "- the inbound pool is full of kept and protected ones");
            return false;
        }
        const ConnPtr& gone = inbound[*victim];
        log::Debug("Evicted the connection of", gone->peer.toString(), "to make room for", newcomer->peer.toString());
        gone->session->close(Error("the connection was evicted to make room for another"));
        return true;
    }

    // ---- handlers ----

    std::shared_ptr<const Handler> handler(const std::string& protocol) const {
        std::lock_guard lock(mu);
        auto it = handlers.find(protocol);
        return it == handlers.end() ? nullptr : it->second;
    }

    std::vector<std::string> supported() const {
        std::lock_guard lock(mu);
        std::vector<std::string> out{std::string(kPingProtocolId)};
        for (const auto& [p, h] : handlers) out.push_back(p);
        return out;
    }

    // Takes a place among the handler tasks for a stream; the reason when
    // there is none.
    std::optional<std::string> claimTask(const Claim& c, const HandlerLimits& l) {
        if (c.own) {
            if (countOf(ownTasks, c.protocol) >= l.ownThreads) return "every handler thread of its protocol is busy";
        } else {
            if (sharedTasks >= opts.sharedHandlerTasks) return "every shared handler thread is busy";
            if (c.from && opts.sharedHandlerTasksPerAddress &&
                countOf(sharedFrom, *c.from) >= opts.sharedHandlerTasksPerAddress)
                return "its address holds its share of the handler threads";
        }
        if (c.perAddress && countOf(protocolFrom, std::pair(c.protocol, *c.from)) >= l.perAddress)
            return "over its limit of " + std::to_string(l.perAddress) + " per address";
        if (c.own)
            ++ownTasks[c.protocol];
        else
            takeShared(c.from);
        if (c.perAddress) ++protocolFrom[{c.protocol, *c.from}];
        return std::nullopt;
    }

    void takeShared(const std::optional<asio::ip::address>& from) {
        ++sharedTasks;
        if (from && opts.sharedHandlerTasksPerAddress) ++sharedFrom[*from];
    }

    void releaseTask(const Claim& c) {
        if (c.own) {
            countDown(ownTasks, c.protocol);
        } else {
            --sharedTasks;
            if (c.from && opts.sharedHandlerTasksPerAddress) countDown(sharedFrom, *c.from);
        }
        if (c.perAddress) countDown(protocolFrom, std::pair(c.protocol, *c.from));
        startWaitingShared();
    }

    bool sharedPlaceFor(const std::optional<asio::ip::address>& from) const {
        if (sharedTasks >= opts.sharedHandlerTasks) return false;
        return !from || !opts.sharedHandlerTasksPerAddress ||
               countOf(sharedFrom, *from) < opts.sharedHandlerTasksPerAddress;
    }

    // Connection observers and exchanges' results run as shared tasks,
    // counted in all and at from (observers at no address: a connection
    // brings one of each, and none waits on the peer); past either limit
    // they wait for a place.
    void runShared(const PeerId& peer, std::optional<asio::ip::address> from, std::function<void()> fn) {
        if (!sharedPlaceFor(from)) {
            if (waitingShared.size() >= opts.handlerQueue) {
                log::Warn("Skipped a handler task for", peer.toString(), "- every handler is busy");
                return;
            }
            waitingShared.push_back(WaitingTask{peer, std::move(from), std::move(fn)});
            return;
        }
        takeShared(from);
        const Claim claim{{}, from, false, false};
        std::weak_ptr<Impl> weak = weak_from_this();
        const bool queued = jobs.tryPut([weak, claim, fn = std::move(fn)] {
            fn();
            if (auto h = weak.lock()) h->gate->post([weak, claim] {
                    if (auto hh = weak.lock()) hh->releaseTask(claim);
                });
        });
        if (!queued) {
            log::Warn("Skipped a handler task for", peer.toString(), "- every handler is busy");
            releaseTask(claim);
        }
    }

    void startWaitingShared() {
        for (auto it = waitingShared.begin(); it != waitingShared.end() && sharedTasks < opts.sharedHandlerTasks;) {
            if (!sharedPlaceFor(it->from)) {
                ++it;
                continue;
            }
            WaitingTask t = std::move(*it);
            it = waitingShared.erase(it);
            // A connection gone meanwhile needs no one to greet it.
            if (std::ranges::any_of(live, [&](const ConnPtr& c) { return c->peer == t.peer; })) {
                runShared(t.peer, std::move(t.from), std::move(t.fn));
                // The run may have queued more, and the deque moved.
                return startWaitingShared();
            }
        }
    }

    void startWorkers() {
        for (std::size_t i = 0; i < std::max<std::size_t>(opts.handlerThreads, 1); ++i)
            workers.emplace_back([this](std::stop_token stop) {
                while (!stop.stop_requested())
                    if (auto job = jobs.takeFor(std::chrono::milliseconds(200), stop)) (*job)();
            });
    }

    // ---- connections ----

    ConnPtr liveConn(const PeerId& peer) const {
        auto it = primary.find(peer);
        if (it == primary.end() || it->second->session->closed() || it->second->session->goingAway()) return nullptr;
        return it->second;
    }

    // Noise is done; multistream picks Yamux, then the session starts.
    // relayFrom, relay: for a relayed connection, the source address its
    // relay vouched for (if any) and the relay's id.
    asio::awaitable<Result<ConnPtr>> upgradeMuxer(std::unique_ptr<SecureConnection> sc, bool dialer,
                                                  std::shared_ptr<Ticket> ticket, std::optional<Multiaddr> addr,
                                                  bool relayed = false,
                                                  std::optional<asio::ip::address> relayFrom = std::nullopt,
                                                  std::optional<PeerId> relay = std::nullopt) {
        const std::vector<std::string> yamux{std::string(kYamuxProtocolId)};
        Result<std::string> proto;
        {
            Deadline d(opts.timers, gate, opts.negotiationTimeout, [raw = sc.get()] { raw->close(); });
            // A relayed one keeps the hook its stream set: it resets the stream.
            if (!dialer && !relayed) ticket->setCancel([raw = sc.get()] { raw->close(); });
            // Two statements: GCC 12 miscompiles co_await inside ?:.
            if (dialer)
                proto = co_await multistreamSelect(*sc, yamux);
            else
                proto = co_await multistreamHandle(*sc, yamux);
            if (!dialer) ticket->setCancel({});
            if (!proto && d.fired()) proto = fail("the muxer negotiation did not finish in time");
        }
        if (!proto) co_return std::unexpected(proto.error().wrap("peer " + sc->remotePeer().toString()));
        if (closing) co_return fail("the peer host is closing");
        // Its handshake place goes back; it may have been taken back meanwhile.
        if (!dialer && !finishHandshake(*ticket)) {
            sc->close();
            co_return fail("peer " + sc->remotePeer().toString() + ": the upgrade lost its place");
        }

        auto conn = std::make_shared<Conn>(
            Conn{nullptr, sc->remotePeer(), dialer, std::move(ticket), std::move(addr), sc->remoteEndpoint(), {}, relayed,
                 relayed ? relayFrom : std::nullopt, {}, opts.timers->now()});
        if (conn->remote) conn->from = conn->remote->address();
        conn->counting = relayed ? CountingAddress{relayFrom, std::move(relay), conn->peer}
                                 : CountingAddress{conn->from, std::nullopt, std::nullopt};
        const PublicKey key = sc->remoteKey();
        std::weak_ptr<Impl> weak = weak_from_this();
        std::weak_ptr<Conn> wc = conn;
        conn->session = YamuxSession::start(
            std::move(sc), dialer, opts.yamux, opts.timers, gate, ex,
            [weak, wc](std::shared_ptr<YamuxStream> s) {
                auto h = weak.lock();
                auto c = wc.lock();
                if (!h || !c) return s->reset();
                asio::co_spawn(h->ex, h->serveInbound(c, std::move(s), ++h->accepted), asio::detached);
            },
            [weak, wc](const Error&) {
                if (auto h = weak.lock())
                    if (auto c = wc.lock()) h->dropped(c);
            });
        if (!enlist(conn, key)) {
            conn->session->close(Error("the inbound pool is full"));
            co_return fail("the inbound pool is full");
        }
        co_return conn;
    }

    bool enlist(const ConnPtr& conn, const PublicKey& key) {
        if (!conn->outbound && !makeRoomFor(conn)) return false;
        const PeerId& peer = conn->peer;
        store.setPublicKey(peer, key);
        store.setConnected(peer, true);
        if (conn->addr) store.addAddresses(peer, std::span(&*conn->addr, 1), opts.addressTtl);
        live.insert(conn);
        liveCount = live.size();
        notifyObservers(ConnectionInfo{peer, conn->outbound, conn->remote, conn->relayed, conn->counting});
        auto existing = liveConn(peer);
        if (!existing) {
            primary[peer] = conn;
            return true;
        }
        // A direct connection replaces a relayed one, whose relay limits it.
        // Both ends dialled at once: each keeps the connection the lower
        // peer id dialled, so both keep the same one. The other ends with a
        // go-away once its streams are done.
        const PeerId& lower = std::min(self, peer);
        auto dialledBy = [&](const Conn& c) -> const PeerId& { return c.outbound ? self : peer; };
        const bool keepNew = conn->relayed != existing->relayed
                                 ? existing->relayed
                                 : dialledBy(*conn) == lower && dialledBy(*existing) != lower;
        if (keepNew) primary[peer] = conn;
        (keepNew ? existing : conn)->session->goAway();
        return true;
    }

    void notifyObservers(const ConnectionInfo& info) {
        std::vector<std::shared_ptr<const ConnectionObserver>> all;
        {
            std::lock_guard lock(mu);
            all = observers;
        }
        for (const auto& o : all) runShared(info.peer, std::nullopt, [o, info] { (*o)(info); });
    }

    void dropped(const ConnPtr& conn) {
        if (!live.erase(conn)) return;
        conn->ticket.reset();
        const PeerId& peer = conn->peer;
        if (auto it = primary.find(peer); it != primary.end() && it->second == conn) primary.erase(it);
        const bool other = std::any_of(live.begin(), live.end(), [&](const ConnPtr& c) { return c->peer == peer; });
        if (!other) store.setConnected(peer, false);
        if (conn->addr) store.addAddresses(peer, std::span(&*conn->addr, 1), opts.addressTtl);
        // Counted last: whoever sees the connection gone finds the peer
        // store already saying so.
        liveCount = live.size();
    }

    void settle(const PeerId& peer, const std::shared_ptr<PendingDial>& pd, Result<ConnPtr> r) {
        if (pd->result) return;
        pd->result = std::move(r);
        opts.timers->cancel(pd->deadline);
        pd->done.cancel();
        if (auto it = dials.find(peer); it != dials.end() && it->second == pd) dials.erase(it);
    }

    // directOnly: a relay is dialled for a circuit, never through one.
    asio::awaitable<Result<ConnPtr>> connect(PeerId peer, std::vector<Multiaddr> addrs, bool directOnly = false) {
        if (peer == self) co_return fail("a node does not dial itself");
        if (closing) co_return fail("the peer host is closing");
        if (auto c = liveConn(peer)) co_return c;
        if (!addrs.empty()) store.addAddresses(peer, addrs, opts.addressTtl);
        auto& slot = dials[peer];
        auto pd = slot;
        if (!pd) {
            pd = slot = std::make_shared<PendingDial>(ex);
            std::weak_ptr<PendingDial> wpd = pd;
            pd->deadline = afterOnGate(*opts.timers, gate, opts.dialTimeout, [this, peer, wpd] {
                if (auto p = wpd.lock()) settle(peer, p, fail("dialling " + peer.toString() + " timed out"));
            });
            asio::co_spawn(ex, dial(peer, pd, directOnly), asio::detached);
        }
        while (!pd->result) co_await waitOn(pd->done);
        if (!*pd->result) co_return *pd->result;
        // A dial that crossed the peer's own may have lost to it.
        if (auto c = liveConn(peer)) co_return c;
        co_return *pd->result;
    }

    // Direct addresses first; circuit ones only when those fail.
    asio::awaitable<void> dial(PeerId peer, std::shared_ptr<PendingDial> pd, bool directOnly) {
        auto addrs = store.addresses(peer);
        if (directOnly) std::erase_if(addrs, isCircuitAddress);
        std::stable_partition(addrs.begin(), addrs.end(), [](const Multiaddr& a) { return !isCircuitAddress(a); });
        if (addrs.empty()) co_return settle(peer, pd, fail("no address known for peer " + peer.toString()));
        auto ticket = admitOutbound(peer);
        if (!ticket) co_return settle(peer, pd, fail("the connection limit is reached"));
        Error last("no address to dial");
        for (const auto& a : addrs) {
            if (pd->result || closing) break;
            if (isCircuitAddress(a)) {
                auto c = co_await dialCircuit(peer, a, ticket);
                if (!c) {
                    last = c.error();
                    continue;
                }
                co_return settle(peer, pd, std::move(c));
            }
            auto target = a.peerId() ? Result<Multiaddr>(a) : Multiaddr::parse(a.toString() + "/p2p/" + peer.toString());
            if (!target) {
                last = target.error();
                continue;
            }
            auto sc = co_await transport->dial(*target);
            if (!sc) {
                last = sc.error();
                continue;
            }
            auto c = co_await upgradeMuxer(std::move(*sc), true, ticket, a);
            if (!c) {
                last = c.error();
                continue;
            }
            co_return settle(peer, pd, std::move(c));
        }
        settle(peer, pd, std::unexpected(std::move(last)));
    }

    // Asks the relay of a circuit address to connect us to peer, then
    // secures the relayed stream as a connection to peer.
    asio::awaitable<Result<ConnPtr>> dialCircuit(PeerId peer, Multiaddr addr, std::shared_ptr<Ticket> ticket) {
        auto parts = splitCircuitAddress(addr);
        if (!parts) co_return std::unexpected(parts.error());
        if (parts->peer && *parts->peer != peer) co_return fail("the circuit address leads to another peer");
        if (parts->relay == peer || parts->relay == self)
            co_return fail("a circuit address does not lead through its own peer: " + addr.toString());
        const std::string relay = parts->relay.toString();
        std::vector<Multiaddr> relayAddrs{parts->relayAddr};
        auto rc = co_await connect(parts->relay, std::move(relayAddrs), true);
        if (!rc) co_return std::unexpected(rc.error().wrap("relay " + relay));
        auto s = co_await openOn(*rc, std::string(kRelayHopProtocolId));
        if (!s) co_return std::unexpected(s.error());
        (*s)->setDeadline(opts.negotiationTimeout);
        HopMessage ask;
        ask.type = HopMessage::Type::Connect;
        ask.peer = RelayPeer{peer, {}};
        const Bytes askBytes = encodeHopMessage(ask);
        // Separate statements: GCC 12 miscompiles co_await inside ?:.
        Result<HopMessage> m = fail("no answer");
        auto w = co_await writeDelimited(**s, askBytes);
        if (!w) {
            m = std::unexpected(w.error());
        } else {
            auto raw = co_await readDelimited(**s, kMaxRelayMessage);
            if (raw)
                m = decodeHopMessage(*raw);
            else
                m = std::unexpected(raw.error());
        }
        if (m && (m->type != HopMessage::Type::Status || m->status != RelayStatus::Ok))
            m = fail("the relay answered " +
                     std::string(relayStatusName(m->status.value_or(RelayStatus::Unused))));
        if (!m) {
            (*s)->reset();
            co_return std::unexpected(m.error().wrap("relay " + relay));
        }
        auto sc = co_await secureRelayed(*s, peer, true);
        if (!sc) co_return std::unexpected(sc.error());
        // Dialled by us: no relay vouched for an address, so it counts at
        // the pair (relay, peer).
        co_return co_await upgradeMuxer(std::move(*sc), true, std::move(ticket), std::move(addr), true, std::nullopt,
                                        parts->relay);
    }

    // Noise over a relayed stream, within the negotiation time-out.
    asio::awaitable<Result<std::unique_ptr<SecureConnection>>> secureRelayed(std::shared_ptr<YamuxStream> s,
                                                                             PeerId remote, bool dialer) {
        s->setDeadline(opts.negotiationTimeout);
        Result<std::unique_ptr<SecureConnection>> sc;
        std::unique_ptr<ByteStream> raw = std::make_unique<RelayedStream>(s);
        if (dialer)
            sc = co_await secureOutbound(std::move(raw), identity, remote);
        else
            sc = co_await secureInbound(std::move(raw), identity);
        if (sc && (*sc)->remotePeer() != remote) {
            (*sc)->close();
            sc = fail("the relayed connection comes from " + (*sc)->remotePeer().toString() + ", not " + remote.toString());
        }
        if (!sc) {
            s->reset();
            co_return std::unexpected(sc.error().wrap("relayed connection with " + remote.toString()));
        }
        s->setDeadline({});
        co_return sc;
    }

    // The accepting half of a relayed connection, Noise then Yamux, on the
    // I/O thread: the stop handler that took the stream waits for neither.
    asio::awaitable<void> upgradeRelayed(std::shared_ptr<YamuxStream> raw, PeerId relay, PeerId initiator,
                                         std::shared_ptr<Ticket> ticket, std::optional<asio::ip::address> vouched) {
        // The stream now carries a connection, not a handler's exchange.
        raw->setCeiling({});
        ticket->setCancel([raw] { raw->reset(); });
        auto sc = co_await secureRelayed(raw, initiator, false);
        if (!sc) {
            log::Debug("A relayed connection through", relay.toString(), "failed:", sc.error().message());
            co_return;
        }
        auto c = co_await upgradeMuxer(std::move(*sc), false, std::move(ticket), std::nullopt, true, vouched, relay);
        if (!c) log::Debug("A relayed connection through", relay.toString(), "failed:", c.error().message());
    }

    // ---- streams ----

    asio::awaitable<Result<std::shared_ptr<YamuxStream>>> open(PeerId peer, std::string protocol, bool mayDial = true) {
        Result<ConnPtr> c = liveConn(peer);
        if (mayDial) c = co_await connect(peer, {});
        if (c && !*c) c = fail("not connected to " + peer.toString());
        if (!c) co_return std::unexpected(c.error());
        const ConnPtr used = *c;
        auto s = co_await openOn(used, protocol);
        // Both ends dialled at once and the peer dropped this connection for
        // the other: it refuses streams here, so the stream goes once more on
        // the connection both keep.
        if (!s && used->session->goingAway()) {
            c = liveConn(peer);
            if (mayDial) c = co_await connect(peer, {});
            if (c && *c && *c != used) s = co_await openOn(*c, std::move(protocol));
        }
        co_return s;
    }

    asio::awaitable<Result<std::shared_ptr<YamuxStream>>> openOn(ConnPtr c, std::string protocol) {
        const PeerId& peer = c->peer;
        auto s = c->session->open();
        if (!s) co_return std::unexpected(s.error());
        (*s)->setDeadline(opts.negotiationTimeout);
        // Pipelined: the header and the protocol go out together and the
        // answer comes back before anything else; what follows it stays
        // buffered in the stream for the caller.
        const std::vector<std::string> want{protocol};
        auto agreed = co_await multistreamSelect(**s, want);
        if (!agreed) {
            (*s)->reset();
            co_return std::unexpected(agreed.error().wrap("opening " + protocol + " to " + peer.toString()));
        }
        (*s)->setDeadline({});
        store.addProtocol(peer, protocol);
        co_return std::move(*s);
    }

    asio::awaitable<void> serveInbound(ConnPtr conn, std::shared_ptr<YamuxStream> s, uint64_t sequence) {
        s->setDeadline(opts.negotiationTimeout);
        auto proto = co_await multistreamHandle(*s, supported());
        if (!proto || closing) co_return s->reset();
        const bool ping = *proto == kPingProtocolId;
        auto h = ping ? nullptr : handler(*proto);
        const std::size_t limit = ping ? kMaxInboundPings : h ? h->limits.perConnection : 0;
        auto& open = conn->inbound[*proto];
        if (open >= limit) {
            log::Debug("Reset a", *proto, "stream from", conn->peer.toString(), "- over its limit of", limit);
            co_return s->reset();
        }
        // Counted from here until the stream is done, whether it waits for
        // its opening message or a handler runs it.
        ++open;
        // The negotiation's deadline gives way to the handler's ceiling,
        // which bounds the stream's whole life: its opening message, its
        // handlers, and the requests it brings one after another.
        s->setDeadline({});
        s->setCeiling(opts.handlerTimeout);
        if (ping) {
            co_await servePing(s);
            co_return finished(conn, *proto);
        }
        co_await serveOpening(std::move(conn), std::move(s), std::move(*proto), sequence);
    }

    // Charges n more bytes to c; false (nothing charged) over a bound.
    bool chargePending(PendingCharge& c, std::size_t n) {
        std::lock_guard lock(mu);
        if (countOf(pendingFrom, c.address) + n > opts.pendingBytesPerAddress ||
            countOf(pendingIn, c.range) + n > opts.pendingBytesPerRange)
            return false;
        if (n == 0) return true;
        pendingFrom[c.address] += n;
        pendingIn[c.range] += n;
        c.bytes += n;
        return true;
    }

    void releasePending(PendingCharge& c) {
        if (c.bytes == 0) return;
        std::lock_guard lock(mu);
        for (auto* m : {&pendingFrom, &pendingIn}) {
            const Bytes& key = m == &pendingFrom ? c.address : c.range;
            if (auto it = m->find(key); it != m->end() && (it->second -= std::min(it->second, c.bytes)) == 0) m->erase(it);
        }
        c.bytes = 0;
    }

    // The opening message as its protocol frames it. Nothing when the
    // stream was reset, its deadline passed or it ended before a byte came,
    // or when the message is over the pending bounds (the stream is then
    // reset); an error when the peer framed it wrong or ended it part way.
    asio::awaitable<std::optional<Result<Bytes>>> readOpening(YamuxStream& s, const OpeningMessage& o,
                                                              PendingCharge& charge) {
        // One byte at a time until the length is known, so that a stream
        // that ends before its first byte is told from one cut short.
        // Separate statements: GCC 12 miscompiles co_await inside
        // conditions and &&.
        std::array<uint8_t, 10> prefix{};
        const std::size_t lengthBytes = o.framing == OpeningMessage::Framing::Length16 ? 2 : prefix.size();
        std::size_t length = 0;
        for (std::size_t used = 0;;) {
            const auto one = std::span(prefix).subspan(used++, 1);
            const Status got = co_await readExact(s, one);
            if (!got) {
                if (used > 1 && s.atEnd()) co_return fail(std::string(kOpeningCutShort));
                co_return std::nullopt;
            }
            if (o.framing == OpeningMessage::Framing::Length16) {
                if (used < lengthBytes) continue;
                const auto n = static_cast<int16_t>(static_cast<uint16_t>(prefix[0] | (prefix[1] << 8)));
                if (n <= 0) co_return fail(n == 0 ? "length 0" : "negative length " + std::to_string(n));
                length = static_cast<std::size_t>(n);
                break;
            }
            if (prefix[used - 1] & 0x80) {
                if (used == lengthBytes) co_return fail("the message length is not a valid varint");
                continue;
            }
            std::size_t pos = 0;
            auto l = readUvarint(std::span(prefix).first(used), pos);
            if (!l) co_return fail("the message length is not a valid varint");
            if (*l > o.maxSize)
                co_return fail("a message of " + std::to_string(*l) + " bytes is over the limit of " +
                               std::to_string(o.maxSize));
            length = static_cast<std::size_t>(*l);
            break;
        }
        if (!chargePending(charge, length)) {
            log::Debug("Reset a stream - its address or range holds too many unhandled bytes");
            s.reset();
            co_return std::nullopt;
        }
        Bytes body(length);
        if (length) {
            const Status got = co_await readExact(s, body);
            if (!got) {
                if (s.atEnd()) co_return fail(std::string(kOpeningCutShort));
                co_return std::nullopt;
            }
        }
        co_return body;
    }

    // Reads the stream's opening message here, on the I/O thread, and only
    // then hands it to a handler task; a stream that gives none goes
    // without one.
    asio::awaitable<void> serveOpening(ConnPtr conn, std::shared_ptr<YamuxStream> s, std::string proto,
                                       uint64_t sequence) {
        auto h = handler(proto);
        if (!h || closing) {
            s->reset();
            co_return finished(conn, proto);
        }
        if (h->opening.admit && !h->opening.admit(conn->peer, conn->relayed)) {
            log::Debug("Reset a", proto, "stream from", conn->peer.toString(), "- not a peer it takes");
            s->reset();
            co_return finished(conn, proto);
        }
        auto charge = std::make_shared<PendingCharge>(weak_from_this(), addressKey(conn->counting),
                                                      countingRange(conn->counting));
        std::optional<Result<Bytes>> opening = Result<Bytes>(Bytes{});
        if (h->opening.framing != OpeningMessage::Framing::None) {
            const auto timeout =
                h->opening.timeout > Timers::Duration::zero() ? h->opening.timeout : Timers::Duration(opts.negotiationTimeout);
            s->setDeadline(std::min<Timers::Duration>(timeout, opts.handlerTimeout));
            // No temporaries with destructors in a co_await: GCC 12
            // destroys them twice.
            opening = co_await readOpening(*s, h->opening, *charge);
            s->setDeadline({});
        }
        if (!opening || closing) {
            s->close();
            co_return finished(conn, proto);
        }
        // A handler removed while the message came takes nothing more.
        h = handler(proto);
        if (!h) {
            s->reset();
            co_return finished(conn, proto);
        }
        // A stream that finds its share of the handler threads in use goes
        // at once: waiting in the queue would hold the sender as long.
        const Claim claim{proto, conn->from, h->limits.ownThreads > 0, h->limits.perAddress > 0 && conn->from};
        if (auto full = claimTask(claim, h->limits)) {
            log::Debug("Reset a", proto, "stream from", conn->peer.toString(), "-", *full);
            s->reset();
            co_return finished(conn, proto);
        }
        auto ps = std::shared_ptr<PeerStream>(
            new PeerStream(access, s, conn->peer, proto, conn->relayed, sequence, conn->useful, conn->counting));
        ps->opening_ = std::move(*opening);
        std::weak_ptr<Impl> weak = weak_from_this();
        std::weak_ptr<Conn> wc = conn;
        const bool queued = jobs.tryPut([h, ps, weak, wc, claim, charge, sequence]() mutable {
            try {
                h->fn(*ps);
            } catch (const std::exception& e) {
                log::Error("Stream handler for", claim.protocol, "failed:", e.what());
            }
            // Handed back: the host reads the next message on its thread.
            std::shared_ptr<YamuxStream> next = ps->readNext_ ? ps->detach() : nullptr;
            // The slot is given back before the close goes out (one I/O
            // thread runs posts in order): a sender that opens its next
            // stream once it sees the close must find the slot free.
            if (auto host = weak.lock())
                host->gate->post([weak, wc, claim, charge = std::move(charge), next, sequence]() mutable {
                    charge.reset();
                    auto hh = weak.lock();
                    if (!hh) return;
                    hh->releaseTask(claim);
                    auto c = wc.lock();
                    if (next && c && !hh->closing) {
                        asio::co_spawn(hh->ex, hh->serveOpening(c, next, claim.protocol, sequence), asio::detached);
                        return;
                    }
                    if (next) next->close();
                    if (c) hh->finished(c, claim.protocol);
                });
            ps->close();
        });
        if (!queued) {
            log::Warn("Reset a", proto, "stream from", conn->peer.toString(), "- every handler is busy");
            releaseTask(claim);
            s->reset();
            finished(conn, proto);
        }
    }

    // The I/O-thread half of Host::exchange; with keep, a stream that
    // brought its answer goes to done open.
    asio::awaitable<void> runExchange(PeerId peer, std::string protocol, Bytes request, OpeningMessage answer, bool keep,
                                      std::function<void(Result<Bytes>, std::shared_ptr<PeerStream>)> done) {
        auto conn = liveConn(peer);
        Result<Bytes> got = fail("not connected to " + peer.toString());
        std::shared_ptr<PeerStream> kept;
        if (conn) {
            got = fail("no answer");
            auto s = co_await openOn(conn, protocol);
            if (!s) {
                got = std::unexpected(s.error());
            } else {
                const auto timeout =
                    answer.timeout > Timers::Duration::zero() ? answer.timeout : Timers::Duration(opts.negotiationTimeout);
                (*s)->setDeadline(timeout);
                Status w;
                if (!request.empty()) w = co_await (*s)->write(request);
                if (!w) {
                    got = std::unexpected(w.error());
                } else {
                    auto charge = std::make_shared<PendingCharge>(weak_from_this(), addressKey(conn->counting),
                                                                  countingRange(conn->counting));
                    auto r = co_await readOpening(**s, answer, *charge);
                    if (r)
                        got = std::move(*r);
                    else
                        got = fail((*s)->wasReset() ? "the stream was reset" : "the stream ended before the answer");
                }
                if (keep && got) {
                    (*s)->setDeadline({});
                    kept = std::shared_ptr<PeerStream>(new PeerStream(access, std::move(*s), peer, protocol));
                } else {
                    (*s)->close();
                }
            }
        }
        if (closing) co_return;
        auto from = conn ? conn->from : std::nullopt;
        runShared(peer, std::move(from), [done = std::move(done), got = std::move(got), kept]() mutable {
            done(std::move(got), std::move(kept));
        });
    }

    void finished(const ConnPtr& conn, const std::string& protocol) {
        auto it = conn->inbound.find(protocol);
        if (it != conn->inbound.end() && it->second > 0 && --it->second == 0) conn->inbound.erase(it);
    }

    // Echoes each 32 bytes until the peer closes its side.
    static asio::awaitable<void> servePing(std::shared_ptr<YamuxStream> s) {
        std::array<uint8_t, kPingSize> buf;
        while (co_await readExact(*s, buf))
            if (!co_await s->write(buf)) co_return s->reset();
        s->close();
    }

    asio::awaitable<Result<std::chrono::microseconds>> ping(PeerId peer) {
        auto s = co_await open(peer, std::string(kPingProtocolId));
        if (!s) co_return std::unexpected(s.error());
        const Bytes sent = random::secureBytes(kPingSize);
        Bytes got(kPingSize);
        (*s)->setDeadline(opts.negotiationTimeout);
        const auto start = std::chrono::steady_clock::now();
        auto w = co_await (*s)->write(sent);
        if (w) w = co_await readExact(**s, got);
        const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        if (!w) {
            (*s)->reset();
            co_return std::unexpected(w.error().wrap("ping " + peer.toString()));
        }
        (*s)->close();
        if (got != sent) co_return fail("ping " + peer.toString() + ": the answer differs from what was sent");
        co_return rtt;
    }

    void splice(std::shared_ptr<YamuxStream> a, std::shared_ptr<YamuxStream> b, SpliceLimits limits,
                std::function<void()> done) {
        // Handed on, the streams outlive their handlers; each one's deadline
        // ends the connection once the time is up.
        a->setCeiling({});
        b->setCeiling({});
        a->setDeadline(limits.duration);
        b->setDeadline(limits.duration);
        auto left = std::make_shared<int>(2);
        auto one = [left, done = std::move(done)](std::exception_ptr) {
            if (--*left == 0 && done) done();
        };
        asio::co_spawn(ex, copyStream(a, b, limits.bytesPerDirection), one);
        asio::co_spawn(ex, copyStream(b, a, limits.bytesPerDirection), one);
    }

    std::vector<Multiaddr> announcedAddresses() const {
        std::lock_guard lock(mu);
        std::vector<Multiaddr> out = bound;
        for (const auto& [source, addrs] : announced)
            for (const auto& a : addrs)
                if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
        return out;
    }

    asio::awaitable<Status> shutdown() {
        for (auto& [peer, pd] : std::map(dials)) settle(peer, pd, fail("the peer host is closing"));
        for (const auto& c : std::set(live)) c->session->close(Error("the peer host is closing"));
        live.clear();
        primary.clear();
        liveCount = 0;
        co_return Status{};
    }
};

// ---- PeerStream ----

PeerStream::PeerStream(std::shared_ptr<Access> host, std::shared_ptr<YamuxStream> s, PeerId peer, std::string protocol,
                       bool relayed, uint64_t sequence, std::shared_ptr<Usefulness> useful, CountingAddress counting)
    : host_(std::move(host)),
      stream_(std::move(s)),
      peer_(std::move(peer)),
      protocol_(std::move(protocol)),
      relayed_(relayed),
      sequence_(sequence),
      useful_(std::move(useful)),
      counting_(std::move(counting)) {}

PeerStream::~PeerStream() {
    // The stream and its timers belong to the I/O thread; it goes there.
    if (stream_) host_->gate->post([s = std::move(stream_)] { s->close(); });
}

std::shared_ptr<YamuxStream> PeerStream::detach() { return std::exchange(stream_, nullptr); }

namespace {
Status taken() { return fail("the stream was handed on"); }
}  // namespace

Result<std::size_t> PeerStream::read(std::span<uint8_t> out) {
    if (!stream_) return std::unexpected(taken().error());
    return runSync(host_->ex, [s = stream_, out] { return s->readSome(out); });
}

Status PeerStream::readExact(std::span<uint8_t> out) {
    if (!stream_) return taken();
    return runSync(host_->ex, [s = stream_, out] { return netstack::readExact(*s, out); });
}

Result<Bytes> PeerStream::readToEnd(std::size_t max) {
    if (!stream_) return std::unexpected(taken().error());
    return runSync(host_->ex, [s = stream_, max]() -> asio::awaitable<Result<Bytes>> {
        Bytes all;
        std::array<uint8_t, 16 * 1024> chunk;
        for (;;) {
            auto n = co_await s->readSome(chunk);
            if (!n) {
                if (s->atEnd()) co_return all;
                co_return std::unexpected(n.error());
            }
            if (all.size() + *n > max) co_return fail("the peer sent more than " + std::to_string(max) + " bytes");
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
        }
    });
}

bool PeerStream::atEnd() {
    if (!stream_) return true;
    auto r = runSync(host_->ex, [s = stream_]() -> asio::awaitable<Result<bool>> { co_return s->atEnd(); });
    return r && *r;
}

Status PeerStream::write(std::span<const uint8_t> data) {
    if (!stream_) return taken();
    return runSync(host_->ex, [s = stream_, data] { return s->write(data); });
}

void PeerStream::closeWrite() {
    if (!stream_) return;
    host_->gate->post([s = stream_] { s->closeWrite(); });
}

void PeerStream::close() {
    if (!stream_) return;
    host_->gate->post([s = stream_] { s->close(); });
}

void PeerStream::reset() {
    if (!stream_) return;
    host_->gate->post([s = stream_] { s->reset(); });
}

void PeerStream::setDeadline(Timers::Duration d) {
    if (!stream_) return;
    host_->gate->post([s = stream_, d] { s->setDeadline(d); });
}

void PeerStream::markUseful() {
    if (useful_) useful_->at = host_->timers->now().time_since_epoch().count();
}

// ---- Host ----

Host::Host(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Host>> Host::create(PrivateKey identity, HostOptions options) {
    auto impl = std::make_shared<Impl>(std::move(identity), std::move(options));
    std::weak_ptr<Impl> weak = impl;
    auto onConnection = [weak](std::unique_ptr<SecureConnection> sc) {
        auto h = weak.lock();
        if (!h) return;
        // The one the accept gate below gave.
        auto ticket = std::static_pointer_cast<Impl::Ticket>(std::static_pointer_cast<UpgradeTicket>(sc->detach()));
        asio::co_spawn(
            h->ex,
            [h, sc = std::move(sc), ticket = std::move(ticket)]() mutable -> asio::awaitable<void> {
                const std::string remote = sc->remotePeer().toString();
                auto c = co_await h->upgradeMuxer(std::move(sc), false, std::move(ticket), std::nullopt);
                if (!c) log::Warn("Refused the peer connection from", remote, "-", c.error().message());
            },
            asio::detached);
    };
    auto admit = [weak](const asio::ip::address& from) -> std::shared_ptr<UpgradeTicket> {
        auto h = weak.lock();
        if (!h || !h->opts.acceptInbound) return nullptr;
        return h->admitInbound(CountingAddress{from, std::nullopt, std::nullopt}, true);
    };
    std::string lastCause;
    for (const auto& a : impl->opts.listen) {
        auto bound = impl->transport->listen(a, onConnection, admit);
        if (!bound) {
            log::Error("The peer host cannot listen on", a.toString(), "-", bound.error().message());
            lastCause = a.toString() + ": " + bound.error().message();
            continue;
        }
        impl->bound.push_back(*bound);
    }
    if (impl->bound.empty() && !impl->opts.listen.empty())
        return fail("the peer host could not listen on any address (" + lastCause + ")");
    impl->store.setListenAddresses(impl->bound);
    impl->startWorkers();
    return std::unique_ptr<Host>(new Host(std::move(impl)));
}

Host::~Host() {
    Impl& h = *impl_;
    h.closing = true;
    (void)runSync(h.ex, [&h] { return h.shutdown(); });
    // Handlers blocked on their streams see them closed and return.
    for (auto& w : h.workers) w.request_stop();
    h.workers.clear();
    while (h.jobs.tryTake()) {
    }
    h.transport.reset();
}

const PeerId& Host::id() const { return impl_->self; }

std::vector<Multiaddr> Host::listenAddresses() const { return impl_->announcedAddresses(); }

void Host::setAnnounced(const std::string& source, std::vector<Multiaddr> addrs) {
    std::vector<std::shared_ptr<const std::function<void()>>> observers;
    {
        std::lock_guard lock(impl_->mu);
        auto it = impl_->announced.find(source);
        const auto& before = it == impl_->announced.end() ? std::vector<Multiaddr>{} : it->second;
        if (before == addrs) return;
        if (addrs.empty())
            impl_->announced.erase(source);
        else
            impl_->announced[source] = std::move(addrs);
        observers = impl_->addressObservers;
    }
    impl_->store.setListenAddresses(impl_->announcedAddresses());
    for (const auto& o : observers) (*o)();
}

void Host::addAddressObserver(std::function<void()> observer) {
    std::lock_guard lock(impl_->mu);
    impl_->addressObservers.push_back(std::make_shared<const std::function<void()>>(std::move(observer)));
}

PeerStore& Host::peerStore() { return impl_->store; }

const std::shared_ptr<Timers>& Host::timers() const { return impl_->opts.timers; }

void Host::setStreamHandler(const std::string& protocol, StreamHandler handler, HandlerLimits limits,
                            OpeningMessage opening) {
    std::vector<std::shared_ptr<const std::function<void()>>> observers;
    {
        std::lock_guard lock(impl_->mu);
        auto& slot = impl_->handlers[protocol];
        // A replaced handler leaves the protocol list as it was.
        if (!slot) observers = impl_->protocolObservers;
        slot = std::make_shared<const Impl::Handler>(Impl::Handler{std::move(handler), limits, opening});
    }
    for (const auto& o : observers) (*o)();
}

void Host::removeStreamHandler(const std::string& protocol) {
    std::vector<std::shared_ptr<const std::function<void()>>> observers;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->handlers.erase(protocol)) observers = impl_->protocolObservers;
    }
    for (const auto& o : observers) (*o)();
}

void Host::addProtocolObserver(std::function<void()> observer) {
    std::lock_guard lock(impl_->mu);
    impl_->protocolObservers.push_back(std::make_shared<const std::function<void()>>(std::move(observer)));
}

std::vector<std::string> Host::protocols() const { return impl_->supported(); }

void Host::addConnectionObserver(ConnectionObserver observer) {
    std::lock_guard lock(impl_->mu);
    impl_->observers.push_back(std::make_shared<const ConnectionObserver>(std::move(observer)));
}

void Host::exchange(const PeerId& peer, const std::string& protocol, Bytes request, OpeningMessage answer,
                    std::function<void(Result<Bytes>)> done) {
    impl_->gate->post([h = impl_, peer, protocol, request = std::move(request), answer, done = std::move(done)]() mutable {
        auto drop = [done = std::move(done)](Result<Bytes> r, std::shared_ptr<PeerStream>) { done(std::move(r)); };
        asio::co_spawn(h->ex, h->runExchange(peer, protocol, std::move(request), answer, false, std::move(drop)),
                       asio::detached);
    });
}

void Host::exchangeKeeping(const PeerId& peer, const std::string& protocol, Bytes request, OpeningMessage answer,
                           std::function<void(Result<Bytes>, std::shared_ptr<PeerStream>)> done) {
    impl_->gate->post([h = impl_, peer, protocol, request = std::move(request), answer, done = std::move(done)]() mutable {
        asio::co_spawn(h->ex, h->runExchange(peer, protocol, std::move(request), answer, true, std::move(done)),
                       asio::detached);
    });
}

std::shared_ptr<PeerStream> Host::holdStream(PeerStream& stream) {
    auto held = std::shared_ptr<PeerStream>(new PeerStream(stream.host_, stream.detach(), stream.peer_, stream.protocol_,
                                                           stream.relayed_, stream.sequence_, stream.useful_,
                                                           stream.counting_));
    held->opening_ = stream.opening_;
    return held;
}

uint64_t Host::streamsAccepted() const { return impl_->accepted; }

void Host::reserveSlot(const PeerId& peer) {
    std::lock_guard lock(impl_->mu);
    ++impl_->reservedSlots[peer].wanted;
}

void Host::releaseSlot(const PeerId& peer) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->reservedSlots.find(peer);
    if (it == impl_->reservedSlots.end() || !it->second.wanted) return;
    if (--it->second.wanted == 0 && !it->second.inUse) impl_->reservedSlots.erase(it);
}

void Host::addEvictionGuard(std::function<bool(const PeerId&)> guard) {
    std::lock_guard lock(impl_->mu);
    impl_->evictionGuards.push_back(std::make_shared<const std::function<bool(const PeerId&)>>(std::move(guard)));
}

Status Host::connect(const PeerId& peer, std::span<const Multiaddr> addrs) {
    auto r = runSync(impl_->ex, [h = impl_.get(), peer, a = std::vector<Multiaddr>(addrs.begin(), addrs.end())] {
        return h->connect(peer, a);
    });
    if (!r) return std::unexpected(r.error());
    return Status{};
}

Result<std::unique_ptr<PeerStream>> Host::newStream(const PeerId& peer, const std::string& protocol, bool dial) {
    auto s = runSync(impl_->ex, [h = impl_.get(), peer, protocol, dial] { return h->open(peer, protocol, dial); });
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<PeerStream>(new PeerStream(impl_->access, std::move(*s), peer, protocol));
}

Status Host::acceptRelayed(PeerStream& stream, const PeerId& initiator, std::span<const Multiaddr> initiatorAddrs) {
    const PeerId relay = stream.remotePeer();
    auto raw = stream.detach();
    if (!raw) return taken();
    // Where its relay says it comes from; else the pair, under a small cap
    // of its own.
    const auto vouched = firstIp(initiatorAddrs);
    auto ticket = impl_->admitInbound(CountingAddress{vouched, relay, initiator}, false);
    if (!ticket) {
        impl_->gate->post([raw] { raw->reset(); });
        return fail("the connection limit is reached");
    }
    impl_->gate->post([h = impl_, raw, relay, initiator, ticket, vouched] {
        asio::co_spawn(h->ex, h->upgradeRelayed(raw, relay, initiator, ticket, vouched), asio::detached);
    });
    return Status{};
}

void Host::splice(PeerStream& a, PeerStream& b, SpliceLimits limits, std::function<void()> done) {
    auto ra = a.detach();
    auto rb = b.detach();
    impl_->gate->post([h = impl_, ra, rb, limits, done = std::move(done)]() mutable {
        if (ra && rb) return h->splice(ra, rb, limits, std::move(done));
        if (ra) ra->reset();
        if (rb) rb->reset();
        if (done) done();
    });
}

Result<std::chrono::microseconds> Host::ping(const PeerId& peer) {
    return runSync(impl_->ex, [h = impl_.get(), peer] { return h->ping(peer); });
}

void Host::disconnect(const PeerId& peer) {
    impl_->gate->post([h = impl_.get(), peer] {
        for (const auto& c : h->live)
            if (c->peer == peer) c->session->goAway();
    });
}

void Host::closeConnections(const PeerId& peer) {
    impl_->gate->post([h = impl_.get(), peer] {
        for (const auto& c : std::set(h->live))
            if (c->peer == peer) c->session->close(Error("the connection was closed by this node"));
    });
}

std::optional<asio::ip::tcp::endpoint> Host::remoteEndpoint(const PeerId& peer) const {
    auto r = runSync(impl_->ex, [h = impl_.get(), peer]() -> asio::awaitable<Result<asio::ip::tcp::endpoint>> {
        for (const auto& c : h->live)
            if (c->peer == peer && c->remote) co_return *c->remote;
        co_return fail("not connected");
    });
    if (!r) return std::nullopt;
    return *r;
}

std::size_t Host::connectionCount() const { return impl_->liveCount; }

std::size_t Host::streamCount(const PeerId& peer) const {
    auto n = runSync(impl_->ex, [h = impl_.get(), peer]() -> asio::awaitable<Result<std::size_t>> {
        std::size_t total = 0;
        for (const auto& c : h->live)
            if (c->peer == peer) total += c->session->streamCount();
        co_return total;
    });
    return n ? *n : 0;
}

}  // namespace tlk::netstack
