/*
 * Runs iterative Kademlia queries and keeps the routing table fresh. run() is the core: on the
 * caller's thread it holds the candidate list and decides whom to ask, while pooled workers dial,
 * send the requests and push each outcome into a shared Query. lookup() and findProviders() build
 * on run(), provide() sends records to the peers lookup() found, and refreshNow() pings contacts
 * and looks up due buckets. mu_ guards jobs, workers and lookup slots, heardMu_ the last-heard and
 * last-lookup times, refreshMu_ the refresh flags. Time-out, caller's stop and shutdown all end a
 * query through its end source.
 */
#include "platform/netstack/dht_lookup.h"

#include "base/random.h"
#include "log/log.h"

#include <algorithm>
#include <atomic>

namespace tlk::netstack {
namespace {

// Random keys for deeper buckets cost about 2^(depth+1) hashes each, and
// buckets past this depth are reached by the lookup of our own id anyway.
constexpr int kMaxRefreshBucket = 15;
// Real buckets are numbered 0 to kBuckets - 1, so this index is free to record when our own id was
// last looked up.
constexpr int kSelfBucket = RoutingTable::kBuckets;

// A key, shaped as a peer id, whose SHA-256 shares exactly cpl leading bits
// with self: a lookup of it lands in bucket cpl.
Bytes keyInBucket(const KadId& self, int cpl) {
    // The bucket depends on the hash of the key, so a fitting key can only be found by trying:
    // about 2 tries for bucket 0, about 65,536 for bucket 15.
    for (;;) {
        Bytes key{0x12, 0x20};
        for (int i = 0; i < 4; ++i) {
            const uint64_t r = random::next();
            for (int b = 0; b < 8; ++b) key.push_back(static_cast<uint8_t>(r >> (8 * b)));
        }
        if (commonPrefixLength(kadIdOf(key), self) == cpl) return key;
    }
}

}  // namespace

// After cancel() this returns false and the stream is not registered, so nothing here will reset
// it; the caller must give the request up itself.
bool Cancellation::attach(PeerStream* s) {
    std::lock_guard lock(mu_);
    if (cancelled_) return false;
    streams_.insert(s);
    return true;
}

// The set holds bare pointers, so a stream must be detached before it is destroyed. Sharing the
// mutex with cancel() means no reset can start on it once this returns.
void Cancellation::detach(PeerStream* s) {
    std::lock_guard lock(mu_);
    streams_.erase(s);
}

// The flag and the sweep share one lock hold: a stream is either in the set and reset here, or
// comes later and is refused by attach().
void Cancellation::cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    for (auto* s : streams_) s->reset();
}

bool Cancellation::cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
}

// One query in progress. It ends (end is requested) at its time-out, when
// its caller or the DHT stops, or when it is done; ending cuts the requests
// still in flight. Workers hand their replies over through it, and may
// outlive the query's caller.
struct DhtLookups::Query {
    struct Reply {
        PeerId from;
        Result<KadMessage> answer;
    };

    std::stop_source end;
    // Set before end is requested, so whoever wakes on end can tell a time-out from a stop.
    std::atomic<bool> timedOut{false};
    Cancellation cancel;
    // Guards replies. The condition variable is the _any kind because its wait takes a stop token,
    // which lets end wake a lookup that no reply reaches.
    std::mutex mu;
    std::condition_variable_any cv;
    std::deque<Reply> replies;
};

DhtLookups::DhtLookups(Host& host, RoutingTable& table, ProviderStore& providers, const Dht::Options& opts,
                       Request request)
    : host_(host), table_(table), providers_(providers), opts_(opts), request_(std::move(request)) {
    refresher_ = std::jthread([this](std::stop_token stop) { refreshLoop(stop); });
    // The tick only raises a flag for refreshLoop(): a refresh pings and looks up peers, which
    // would block the timer callback for as long.
    ticker_ = std::make_unique<Ticker>(host_.timers(),
                                       std::chrono::duration_cast<Timers::Duration>(opts_.refreshInterval),
                                       [this] { scheduleRefresh(false); });
}

DhtLookups::~DhtLookups() { stop(); }

// The order matters. The ticker goes first so that it asks for no more refreshes; stopping_ then
// ends running queries, which lets the refresher finish. It is joined before the workers are
// collected because its lookups post jobs and may start workers. The joins happen outside mu_,
// which workers need in order to leave.
void DhtLookups::stop() {
    ticker_.reset();
    stopping_.request_stop();
    refresher_.request_stop();
    if (refresher_.joinable()) refresher_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

// An age of exactly one interval counts as stale: with 10 minutes, a contact heard at 0:00 is due
// at 0:10 rather than one tick later.
bool DhtLookups::stale(TimePoint last, TimePoint now) const {
    return now - last >= std::chrono::duration_cast<TimePoint::duration>(opts_.refreshInterval);
}

// Only table contacts get a time, which keeps lastHeard_ from growing with every peer met;
// refreshNow() removes the entries of contacts that have left.
void DhtLookups::heard(const PeerId& peer) {
    if (!table_.contains(peer)) return;
    const auto now = host_.timers()->now();
    std::lock_guard lock(heardMu_);
    lastHeard_[peer] = now;
}

// ---- request workers ----

void DhtLookups::post(std::function<void()> job) {
    // A thread is started only when none is idle, and stays until stop(). With the defaults the
    // cap is 3 * (4 + 1) = 15.
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // Enough workers for every lookup slot's requests, and one slot's worth
    // more for requests whose lookup ended while they were dialling.
    if (idleWorkers_ == 0 && workers_.size() < opts_.alpha * (opts_.maxLookups + 1))
        workers_.emplace_back([this] { workerLoop(); });
    cv_.notify_all();
}

void DhtLookups::workerLoop() {
    const auto stop = stopping_.get_token();
    std::unique_lock lock(mu_);
    for (;;) {
        ++idleWorkers_;
        cv_.wait(lock, stop, [&] { return !jobs_.empty(); });
        --idleWorkers_;
        // Jobs still queued at shutdown are dropped without being run.
        if (stop.stop_requested()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
    }
}

// False means that the query ended while every slot was taken. A query that has already ended
// still gets a slot if one is free; run() then leaves at its first wait for replies.
bool DhtLookups::takeSlot(Query& q) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, q.end.get_token(), [&] { return activeLookups_ < opts_.maxLookups; })) return false;
    ++activeLookups_;
    return true;
}

void DhtLookups::giveSlot() {
    std::lock_guard lock(mu_);
    --activeLookups_;
    // Idle workers and lookups waiting for a slot share cv_, so waking just one could wake a
    // worker and leave the lookup asleep.
    cv_.notify_all();
}

// ---- the iterative query ----

Result<Dht::LookupResult> DhtLookups::run(KadType type, std::span<const uint8_t> key, const AnswerFn& onAnswer,
                                          std::stop_token stop) {
    // Shared, because the timer callback and queued jobs hold it too and may use it after run()
    // has returned.
    auto q = std::make_shared<Query>();
    std::stop_callback callerStops(stop, [&q] { q->end.request_stop(); });
    std::stop_callback dhtStops(stopping_.get_token(), [&q] { q->end.request_stop(); });
    std::stop_callback ends(q->end.get_token(), [&q] { q->cancel.cancel(); });
    const auto& timers = host_.timers();
    const auto lookupTimeout = std::chrono::duration_cast<Timers::Duration>(opts_.lookupTimeout);
    // The clock starts before the wait for a slot: a lookup that queues for 50 of its 60 seconds
    // has 10 left for asking.
    const auto deadline = timers->now() + lookupTimeout;
    const TimerId timer = timers->after(lookupTimeout, [q] {
        q->timedOut = true;
        q->end.request_stop();
    });
    struct TimerGuard {
        Timers& t;
        TimerId id;
        ~TimerGuard() { t.cancel(id); }
    } timerGuard{*timers, timer};

    if (!takeSlot(*q)) {
        if (q->timedOut) return fail("no DHT lookup slot came free before the time-out");
        return fail("the DHT lookup was stopped");
    }
    struct SlotGuard {
        DhtLookups& d;
        ~SlotGuard() { d.giveSlot(); }
    } slotGuard{*this};

    enum class Ask { Waiting, Asking, Answered, Failed };
    struct Candidate {
        PeerId id;
        KadId distance;
        std::vector<Multiaddr> addrs;
        Ask state = Ask::Waiting;
    };
    const std::size_t k = opts_.bucketSize;
    const KadId target = kadIdOf(key);
    const auto own = host_.listenAddresses();
    // By distance to target. Failed peers stay, so that none is asked twice.
    std::vector<Candidate> cands;
    // Holds every peer ever put in cands, including failed ones and those let go later, so none
    // comes back. Its size is what kMaxLookupPeers limits.
    std::set<PeerId> met;
    // Peers set aside for being farther than the peer naming them while the
    // list was full, closest first, at most k: should peers in the list fail
    // (a hostile answer may name peers that do not exist), these fill it.
    std::vector<Candidate> spare;
    Dht::LookupResult out;

    auto live = [&] {
        return static_cast<std::size_t>(
            std::count_if(cands.begin(), cands.end(), [](const Candidate& c) { return c.state != Ask::Failed; }));
    };
    // Files a peer by distance into cands or spare. Say 20 peers are live, k is 20 and an answerer
    // at distance 5 names peers at 3 and 9: the one at 3 joins cands, the one at 9 goes to spare.
    // A null answerer skips that test, as for table contacts and for spares being moved in.
    auto add = [&](const PeerId& id, std::vector<Multiaddr> addrs, const KadId* answerer) {
        if (id == host_.id() || met.contains(id) || met.size() >= kMaxLookupPeers) return;
        const KadId d = kadDistance(kadIdOf(id), target);
        // Peers farther than the one naming them only fill a short list.
        if (answerer && *answerer < d && live() >= k) {
            if (std::any_of(spare.begin(), spare.end(), [&](const Candidate& c) { return c.id == id; })) return;
            auto at = std::upper_bound(spare.begin(), spare.end(), d,
                                       [](const KadId& x, const Candidate& c) { return x < c.distance; });
            // spare is full and this peer is farther than all in it.
            if (spare.size() == k && at == spare.end()) return;
            spare.insert(at, Candidate{id, d, std::move(addrs), Ask::Waiting});
            if (spare.size() > k) spare.pop_back();
            return;
        }
        // Dialling one of our own listen addresses would reach this host instead of the peer.
        std::erase_if(addrs, [&](const Multiaddr& a) { return std::find(own.begin(), own.end(), a) != own.end(); });
        met.insert(id);
        auto at = std::upper_bound(cands.begin(), cands.end(), d,
                                   [](const KadId& x, const Candidate& c) { return x < c.distance; });
        cands.insert(at, Candidate{id, d, std::move(addrs), Ask::Waiting});
        // Past 3k live peers the farthest not yet asked are let go.
        if (live() > 3 * k)
            for (auto it = cands.end(); it != cands.begin();) {
                --it;
                if (it->state == Ask::Waiting) {
                    cands.erase(it);
                    break;
                }
            }
    };
    for (const auto& p : table_.closest(target, k)) add(p, {}, nullptr);
    if (cands.empty()) return fail("there are no DHT peers to ask");

    std::size_t inFlight = 0;
    auto launch = [&](Candidate& c) {
        c.state = Ask::Asking;
        ++inFlight;
        ++unsettled_;
        ++out.requests;
        // A request gets no more than the lookup's remaining time, down to a floor of
        // Duration(1000). requestTimeout must not be below that floor, since std::clamp needs its
        // bounds in order.
        const auto left = std::chrono::duration_cast<Timers::Duration>(deadline - timers->now());
        const auto timeout = std::clamp(left, Timers::Duration(1000),
                                        std::chrono::duration_cast<Timers::Duration>(opts_.requestTimeout));
        // A table contact comes with the addresses the peer store has.
        auto addrs = c.addrs.empty() ? host_.peerStore().addresses(c.id) : c.addrs;
        std::erase_if(addrs, [&](const Multiaddr& a) { return std::find(own.begin(), own.end(), a) != own.end(); });
        // The job owns copies of the peer, addresses and key, because the candidate may move
        // within cands and the key's span belongs to the caller.
        post([this, q, peer = c.id, addrs = std::move(addrs),
              m = KadMessage{type, Bytes(key.begin(), key.end()), false, {}, {}}, timeout] {
            Result<KadMessage> r = fail("the DHT lookup ended");
            // A job that was still queued when its query ended skips the dial, yet posts a reply
            // like any other.
            if (!q->end.stop_requested()) {
                // Over a connection we have, else at the addresses given.
                if (addrs.empty() && !host_.peerStore().connected(peer))
                    r = fail("no address to dial " + peer.toString());
                else if (auto c = host_.connect(peer, addrs); !c)
                    r = std::unexpected(c.error());
                else
                    r = request_(peer, m, timeout, &q->cancel);
            }
            {
                std::lock_guard lock(q->mu);
                q->replies.push_back({peer, std::move(r)});
            }
            q->cv.notify_all();
        });
    };
    // Asks the closest peers not yet asked; false once the k closest live
    // peers have all answered.
    auto schedule = [&] {
        // Only the first k live peers count. At the start, 20 waiting peers give 3 launches and a
        // result of true; once all 20 have answered it is false, even if a farther peer is still
        // being asked. It is also false when every peer has failed.
        std::size_t seen = 0;
        bool pending = false;
        for (auto& c : cands) {
            if (c.state == Ask::Failed) continue;
            if (seen++ == k) break;
            if (c.state == Ask::Waiting && inFlight < opts_.alpha) launch(c);
            if (c.state != Ask::Answered) pending = true;
        }
        return pending;
    };

    bool more = true;
    while (more && schedule()) {
        std::deque<Query::Reply> replies;
        {
            std::unique_lock lock(q->mu);
            q->cv.wait(lock, q->end.get_token(), [&] { return !q->replies.empty(); });
            // The wait also returns on end, possibly with no reply. Replies left in the queue here
            // stay counted in inFlight and are settled after the loop.
            if (q->end.stop_requested()) break;
            replies.swap(q->replies);
        }
        for (auto& r : replies) {
            --inFlight;
            --unsettled_;
            auto c = std::find_if(cands.begin(), cands.end(), [&](const Candidate& x) { return x.id == r.from; });
            if (c == cands.end()) continue;  // let go while it was asked
            if (!r.answer) {
                log::Debug("DHT lookup: no answer from", r.from.toString(), "-", r.answer.error().message());
                c->state = Ask::Failed;
                continue;
            }
            c->state = Ask::Answered;
            // Copied, because add() inserts into cands and thereby invalidates c.
            const KadId answerer = c->distance;
            // Once onAnswer has declined, the rest of the batch is still counted and filed, but no
            // longer passed to it.
            if (more && onAnswer && !onAnswer(r.from, *r.answer)) more = false;
            for (auto& p : r.answer->closerPeers) add(p.id, std::move(p.addrs), &answerer);
        }
        // Failures may have left fewer than k live peers. A spare may have entered cands through
        // another answerer meanwhile; add() then ignores it, and the loop still ends since spare
        // shrinks each turn.
        while (live() < k && !spare.empty()) {
            Candidate c = std::move(spare.front());
            spare.erase(spare.begin());
            add(c.id, std::move(c.addrs), nullptr);
        }
    }
    out.timedOut = q->timedOut;
    q->end.request_stop();  // cuts what is still in flight
    // Nobody will read the outstanding replies, so they leave the shared count here.
    unsettled_ -= inFlight;

    for (const auto& c : cands) {
        if (out.closest.size() == k) break;
        if (c.state == Ask::Answered) out.closest.push_back(c.id);
    }
    // One answer is enough to mark the bucket as looked up, even if the query was cut short; with
    // none it stays due for refreshNow().
    if (!out.closest.empty()) {
        const int bucket = std::min(commonPrefixLength(target, table_.selfId()), kSelfBucket);
        const auto now = timers->now();
        std::lock_guard lock(heardMu_);
        lastLookup_[bucket] = now;
    }
    // Shutdown discards the result, whereas a stop from the caller during the asking returns what
    // was found so far.
    if (stopping_.stop_requested()) return fail("the DHT lookup was stopped");
    return out;
}

Result<Dht::LookupResult> DhtLookups::lookup(std::span<const uint8_t> key, std::stop_token stop) {
    return run(KadType::FindNode, key, {}, stop);
}

Result<std::size_t> DhtLookups::provide(std::span<const uint8_t> key, std::stop_token stop) {
    auto found = lookup(key, stop);
    if (!found) return std::unexpected(found.error());
    // Stored before any peer is asked, so our own record stays even if no peer takes the
    // announcement.
    providers_.add(key, host_.id());
    KadMessage m{KadType::AddProvider, Bytes(key.begin(), key.end()), false, {}, {}};
    m.providerPeers.push_back(KadPeer{host_.id(), host_.listenAddresses(), KadConnection::Connected});
    Cancellation cancel;
    std::stop_callback callerStops(stop, [&] { cancel.cancel(); });
    std::stop_callback dhtStops(stopping_.get_token(), [&] { cancel.cancel(); });
    std::size_t took = 0;
    // Peers are told one after another on the caller's thread, outside lookupTimeout: 20 peers at
    // 10 seconds each can take 200 seconds. A cancel midway still returns the count reached, if
    // above zero.
    for (const auto& p : found->closest) {
        if (cancel.cancelled()) break;
        const auto timeout = std::chrono::duration_cast<Timers::Duration>(opts_.requestTimeout);
        if (auto r = request_(p, m, timeout, &cancel))
            ++took;
        else
            log::Debug("Provider record not sent to", p.toString(), "-", r.error().message());
    }
    if (took == 0) return fail("no DHT peer took the provider record");
    return took;
}

Status DhtLookups::findProviders(std::span<const uint8_t> key, std::size_t limit, const Dht::ProviderSink& sink,
                                 std::stop_token stop) {
    if (limit == 0) return {};
    std::set<PeerId> given;
    // False once the search is to end.
    auto give = [&](const PeerId& id, std::vector<Multiaddr> addrs) {
        if (id == host_.id() || given.contains(id)) return true;
        if (addrs.empty()) addrs = host_.peerStore().addresses(id);
        if (addrs.empty()) return true;  // no one could reach it
        given.insert(id);
        return sink(KadPeer{id, std::move(addrs), KadConnection::CanConnect}) && given.size() < limit;
    };
    for (const auto& p : providers_.providers(key))
        if (!give(p, {})) return {};
    auto r = run(
        KadType::GetProviders, key,
        [&](const PeerId&, const KadMessage& m) {
            for (const auto& p : m.providerPeers)
                if (!give(p.id, p.addrs)) return false;
            return true;
        },
        stop);
    // A failed lookup is reported only if the sink got nothing, as providers known here may
    // already have been delivered.
    if (!r && given.empty()) return std::unexpected(r.error());
    return {};
}

// ---- refresh ----

void DhtLookups::scheduleRefresh(bool force) {
    {
        std::lock_guard lock(refreshMu_);
        refreshPending_ = true;
        // A plain tick must not weaken a forced refresh that is already waiting.
        refreshForced_ = refreshForced_ || force;
    }
    refreshCv_.notify_all();
}

void DhtLookups::refreshLoop(std::stop_token stop) {
    for (;;) {
        bool force = false;
        {
            std::unique_lock lock(refreshMu_);
            if (!refreshCv_.wait(lock, stop, [&] { return refreshPending_; })) return;
            force = refreshForced_;
            // Pending is cleared and running set under one lock, so idle() cannot see a gap
            // between them. A request arriving during the refresh sets pending again and brings
            // another round.
            refreshPending_ = refreshForced_ = false;
            refreshRunning_ = true;
        }
        refreshNow(force);
        std::lock_guard lock(refreshMu_);
        refreshRunning_ = false;
    }
}

bool DhtLookups::idle() {
    {
        std::lock_guard lock(refreshMu_);
        if (refreshPending_ || refreshRunning_) return false;
    }
    std::lock_guard lock(mu_);
    // A worker still busy with a request whose lookup has ended keeps this false.
    return activeLookups_ == 0 && jobs_.empty() && idleWorkers_ == workers_.size();
}

void DhtLookups::refreshNow(bool force) {
    const auto stop = stopping_.get_token();
    const auto now = host_.timers()->now();
    // Contacts that have not answered lately must answer a ping to stay.
    std::vector<PeerId> check;
    {
        // The contacts are only collected under the lock. The pings come after its release because
        // they block, and because heard() takes heardMu_ itself.
        std::lock_guard lock(heardMu_);
        for (int b = 0; b < RoutingTable::kBuckets; ++b) {
            for (const auto& p : table_.bucket(b)) {
                auto it = lastHeard_.find(p);
                if (force || it == lastHeard_.end() || stale(it->second, now)) check.push_back(p);
            }
        }
    }
    for (const auto& p : check) {
        if (stop.stop_requested()) return;
        if (host_.ping(p)) {
            heard(p);
            continue;
        }
        log::Debug("DHT contact", p.toString(), "did not answer a ping; dropped from the routing table");
        table_.remove(p);
    }
    {
        std::lock_guard lock(heardMu_);
        std::erase_if(lastHeard_, [&](const auto& e) { return !table_.contains(e.first); });
    }

    // Ages are measured against the time this refresh began. Under force each bucket is due.
    auto due = [&](int bucket) {
        std::lock_guard lock(heardMu_);
        auto it = lastLookup_.find(bucket);
        return force || it == lastLookup_.end() || stale(it->second, now);
    };
    // A short table fills from the peers nearest to us.
    if (table_.size() < opts_.bucketSize || due(kSelfBucket))
        if (auto r = lookup(host_.id().bytes(), stop); !r) log::Debug("DHT self-lookup:", r.error().message());
    // Read after the self-lookup, which may have added contacts. If the deepest filled bucket is
    // 5, buckets 0 to 5 are considered, empty ones included; if it is 40, the loop stops at 15; an
    // empty table gives -1 and no lookups.
    int deepest = -1;
    for (int b = 0; b < RoutingTable::kBuckets; ++b)
        if (!table_.bucket(b).empty()) deepest = b;
    for (int b = 0; b <= std::min(deepest, kMaxRefreshBucket); ++b) {
        if (stop.stop_requested()) return;
        if (!due(b)) continue;
        if (auto r = lookup(keyInBucket(table_.selfId(), b), stop); !r)
            log::Debug("DHT refresh of bucket", b, ":", r.error().message());
    }
}

}  // namespace tlk::netstack
