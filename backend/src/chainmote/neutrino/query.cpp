#include "chainmote/neutrino/query.h"

#include "chainmote/neutrino/query_peer_set.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/log.h"
#include "chainmote/neutrino/worker_pool.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino {

using bch::cat;

queryOptions defaultQueryOptions() { return queryOptions{}; }

void applyQueryOptions(queryOptions& qo, const std::vector<QueryOption>& options) {
    for (const auto& option : options)
        if (option) option(qo);
}

QueryOption Timeout(std::chrono::microseconds timeout) {
    return [timeout](queryOptions& qo) { qo.timeout = timeout; };
}
QueryOption NumRetries(uint8_t numRetries) {
    return [numRetries](queryOptions& qo) { qo.numRetries = numRetries; };
}
QueryOption PeerConnectTimeout(std::chrono::microseconds timeout) {
    return [timeout](queryOptions& qo) { qo.peerConnectTimeout = timeout; };
}
QueryOption Encoding(uint32_t encoding) {
    return [encoding](queryOptions& qo) { qo.encoding = encoding; };
}
QueryOption DoneChan(std::stop_source doneChan) {
    return [doneChan](queryOptions& qo) { qo.doneChan = doneChan; };
}
QueryOption PersistToDisk() {
    return [](queryOptions& qo) { qo.persistToDisk = true; };
}
QueryOption OptimisticBatch() {
    return [](queryOptions& qo) { qo.optimisticBatch = forwardBatch; };
}
QueryOption OptimisticReverseBatch() {
    return [](queryOptions& qo) { qo.optimisticBatch = reverseBatch; };
}
QueryOption Cancel(std::stop_token cancel) {
    return [cancel](queryOptions& qo) { qo.cancel = cancel; };
}

namespace {

// The events one waiting task selects over: timers, quit signals and hand-
// overs from other tasks, each a small number, and the messages of a receive
// subscription. Timers and hand-overs carry the generation they were armed
// with, so one that fires after being re-armed or stopped is not seen.
class Events {
public:
    void raise(int id) {
        std::lock_guard lock(mu_);
        raiseLocked(id);
    }
    void raiseIf(int id, uint64_t gen) {
        std::lock_guard lock(mu_);
        if (gens_[id] == gen) raiseLocked(id);
    }
    // Forgets a raised id and invalidates earlier arms; the new generation.
    uint64_t rearm(int id) {
        std::lock_guard lock(mu_);
        pending_.erase(id);
        return ++gens_[id];
    }
    // Waits until something is raised or, with a subscription, a message
    // arrives; takes what was raised. A message may come with events.
    std::set<int> wait(RecvSubscription* sub = nullptr, std::optional<SpMsg>* msg = nullptr) {
        std::unique_lock lock(mu_);
        if (pending_.empty()) {
            if (sub) {
                std::stop_source wake;
                wake_ = wake;
                lock.unlock();
                *msg = sub->take(wake.get_token());
                lock.lock();
                wake_ = std::stop_source(std::nostopstate);
            } else {
                cv_.wait(lock, [&] { return !pending_.empty(); });
            }
        }
        return std::exchange(pending_, {});
    }

private:
    void raiseLocked(int id) {
        pending_.insert(id);
        if (wake_.stop_possible()) wake_.request_stop();
        cv_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::set<int> pending_;
    std::map<int, uint64_t> gens_;
    std::stop_source wake_{std::nostopstate};
};

// A one-shot timer that raises id on its events; reset drains a firing that
// was not taken yet, as a stopped Go timer's channel is drained.
class EventTimer {
public:
    EventTimer(std::shared_ptr<Timers> timers, std::shared_ptr<Events> events, int id)
        : timers_(std::move(timers)), events_(std::move(events)), id_(id) {}
    ~EventTimer() { stop(); }
    EventTimer(const EventTimer&) = delete;
    EventTimer& operator=(const EventTimer&) = delete;

    void reset(Timers::Duration d) {
        stop();
        const uint64_t gen = events_->rearm(id_);
        timer_ = timers_->after(d, [events = events_, id = id_, gen] { events->raiseIf(id, gen); });
    }
    void stop() {
        if (timer_) timers_->cancel(timer_);
        timer_ = 0;
        events_->rearm(id_);
    }

private:
    std::shared_ptr<Timers> timers_;
    std::shared_ptr<Events> events_;
    const int id_;
    TimerId timer_ = 0;
};

// Raises id on events once the signal is requested (at once if it already is).
class RaiseOnStop {
public:
    RaiseOnStop(std::stop_token token, std::shared_ptr<Events> events, int id)
        : cb_(std::move(token), Fn{std::move(events), id}) {}

private:
    struct Fn {
        std::shared_ptr<Events> events;
        int id;
        void operator()() const { events->raise(id); }
    };
    std::stop_callback<Fn> cb_;
};

}  // namespace

// ---- Single stream ----

std::unique_ptr<ChainHub::AnnouncementWatch> ChainHub::watchAnnouncements(std::function<void()> fn) {
    std::lock_guard lock(announceMu_);
    const uint64_t id = ++nextAnnounceWatch_;
    announceWatchers_.emplace(id, std::move(fn));
    return std::unique_ptr<AnnouncementWatch>(new AnnouncementWatch(*this, id));
}

ChainHub::AnnouncementWatch::~AnnouncementWatch() {
    // Under the lock the calls are made under: none runs after this.
    std::lock_guard lock(hub_.announceMu_);
    hub_.announceWatchers_.erase(id_);
}

void ChainHub::peerAnnounced(const ServerPeer& sp) {
    {
        std::lock_guard lock(announceMu_);
        for (const auto& [id, fn] : announceWatchers_) fn();
    }
    filterPeerAnnounced(sp);
}

void ChainHub::peerJoined() {
    std::lock_guard lock(announceMu_);
    for (const auto& [id, fn] : announceWatchers_) fn();
}

void queryChainServicePeers(ChainHub& s, const bch::Message& queryMsg, const PeerQueryCheck& check,
                            const std::vector<QueryOption>& options) {
    queryOptions qo = defaultQueryOptions();
    applyQueryOptions(qo, options);

    enum { kPeerTimer, kTurnLimit, kConnectTimer, kServiceQuit, kPeerGone, kAnnounced };
    std::map<std::string, uint8_t> peerTries;
    std::stop_source queryQuit;
    auto sub = std::make_shared<RecvSubscription>();
    auto events = std::make_shared<Events>();
    EventTimer peerTimer(s.timers(), events, kPeerTimer);
    EventTimer turnLimit(s.timers(), events, kTurnLimit);
    EventTimer connectTimer(s.timers(), events, kConnectTimer);
    RaiseOnStop onServiceQuit(s.quitSignal(), events, kServiceQuit);
    std::optional<RaiseOnStop> onCancel;
    if (qo.cancel) onCancel.emplace(*qo.cancel, events, kServiceQuit);
    // Heard once the block handler has taken an announcement in, so the
    // peer's announced height is up to date by then.
    const auto onAnnounced = s.watchAnnouncements([events] { events->raise(kAnnounced); });
    peerTimer.reset(qo.timeout);
    connectTimer.reset(qo.peerConnectTimeout);
    auto rank = [&](const ServerPeer& sp) { return qo.peerRank ? qo.peerRank(sp) : 0; };

    std::shared_ptr<ServerPeer> current;
    std::chrono::system_clock::time_point askedAt;
    // The height the current peer had announced when it was last asked, and
    // whether it was asked again in this turn.
    int32_t askedHeight = 0;
    bool askedAgain = false;
    auto skipped = [&](const ServerPeer& sp) { return qo.skipPeer && qo.skipPeer(sp); };
    // The current peer's going ends its turn at once, not at its time-out.
    std::optional<RaiseOnStop> onPeerGone;
    auto ask = [&](std::shared_ptr<ServerPeer> sp) {
        ++peerTries[sp->addr()];
        sp->subscribeRecvMsg(sub);
        // The turn starts before the request leaves, so an answer is never
        // measured against an older deadline.
        peerTimer.reset(qo.timeout);
        turnLimit.reset(qo.timeout * kMaxTurnTimeouts);
        events->rearm(kPeerGone);
        onPeerGone.reset();
        onPeerGone.emplace(sp->quit(), events, kPeerGone);
        askedAt = s.timers()->now();
        askedHeight = sp->peer().lastBlock();
        askedAgain = false;
        sp->queueMessage(queryMsg);
        current = std::move(sp);
    };
    auto release = [&] {
        onPeerGone.reset();
        if (current) current->unsubscribeRecvMsgs(sub);
        current.reset();
    };
    // The connected peers never asked, or asked fewer than numRetries times,
    // the lowest rank and then the least asked first; the list's order
    // decides the rest.
    auto next = [&]() -> std::shared_ptr<ServerPeer> {
        std::shared_ptr<ServerPeer> best;
        std::pair<int, int> bestKey{};
        for (auto& sp : s.Peers()) {
            if (!sp->connected() || skipped(*sp)) continue;
            auto tries = peerTries.find(sp->addr());
            const int asked = tries == peerTries.end() ? 0 : tries->second;
            if (asked > 0 && asked >= qo.numRetries) continue;
            const std::pair<int, int> key{rank(*sp), asked};
            if (!best || key < bestKey) {
                best = sp;
                bestKey = key;
            }
        }
        return best;
    };
    auto everyoneAsked = [&] {
        for (auto& sp : s.Peers())
            if (sp->connected() && !skipped(*sp) && !peerTries.contains(sp->addr())) return false;
        return true;
    };

    // A sync peer that keeps back what is asked goes last, and without a
    // sync peer (the last one left) the others go in their order: neither
    // waits a time-out for the first turn.
    if (auto syncPeer = s.blockManager().SyncPeer(); syncPeer && rank(*syncPeer) == 0 && !skipped(*syncPeer))
        ask(std::move(syncPeer));
    else if (auto first = next())
        ask(std::move(first));

    bool cancelled = false;
    for (;;) {
        std::optional<SpMsg> m;
        std::set<int> raised = events->wait(sub.get(), &m);
        // Late messages of a peer whose turn is over still go to the check,
        // as they may answer; only the current peer's progress extends its turn.
        if (m) {
            const bool progress = check(m->sp, m->msg, queryQuit);
            if (queryQuit.stop_requested()) break;
            if (m->sp == current) {
                if (progress) peerTimer.reset(qo.timeout);
                connectTimer.stop();
            }
        }
        // A peer that was behind may now hold what it could not serve: once
        // its announced height passes the one it was asked at, it is asked
        // again at once, not after its turn. Once per turn, and only its
        // silence starts over: announcing the same blocks again changes
        // nothing, so a peer cannot hold its turn by announcing.
        if (raised.contains(kAnnounced) && current && !askedAgain && current->peer().lastBlock() > askedHeight) {
            askedAgain = true;
            askedHeight = current->peer().lastBlock();
            current->queueMessage(queryMsg);
            peerTimer.reset(qo.timeout);
            raised.erase(kPeerTimer);
        }
        // A query begun while no peer was connected asks the first one to
        // join at once, not at its first time-out.
        if (raised.contains(kAnnounced) && !current)
            if (auto sp = next()) ask(std::move(sp));
        if (raised.contains(kServiceQuit)) {
            cancelled = true;
            break;
        }
        // A silent first peer does not end the query while a connected peer
        // has not had its turn.
        if (raised.contains(kConnectTimer) && everyoneAsked()) break;
        if (raised.contains(kPeerTimer) || raised.contains(kTurnLimit) || raised.contains(kPeerGone)) {
            if (current && qo.turnUnanswered) qo.turnUnanswered(current, askedAt, askedHeight);
            release();
            if (auto sp = next()) ask(std::move(sp));
            if (!current) break;
        }
    }
    // The last peer's turn ended with the query still open.
    if (current && !queryQuit.stop_requested() && !cancelled && qo.turnUnanswered)
        qo.turnUnanswered(current, askedAt, askedHeight);
    release();
    sub->close();
    peerTimer.stop();
    turnLimit.stop();
    connectTimer.stop();
    if (qo.doneChan) qo.doneChan->request_stop();
}

// ---- All peers ----

void ChainHub::queryAllPeers(const bch::Message& queryMsg, const AllPeersCheck& check,
                             const std::vector<QueryOption>& options) {
    queryPeerSet(*this, Peers(), queryMsg, check, options);
}

void queryPeerSet(ChainHub& s, const std::vector<std::shared_ptr<ServerPeer>>& peers, const bch::Message& queryMsg,
                  const AllPeersCheck& check, const std::vector<QueryOption>& options) {
    queryOptions qo = defaultQueryOptions();
    qo.numRetries = 1;
    applyQueryOptions(qo, options);
    const std::shared_ptr<Timers> timers = s.timers();
    const std::stop_token serviceQuit = s.quitSignal();

    enum { kAllDone, kServiceQuit, kQueryQuit };
    std::stop_source queryQuit;
    auto events = std::make_shared<Events>();
    auto sub = std::make_shared<RecvSubscription>();
    std::map<std::string, std::stop_source> peerQuits;
    for (const auto& sp : peers) peerQuits.emplace(sp->addr(), std::stop_source());
    std::atomic<size_t> running{peers.size()};
    auto workerDone = [&] {
        if (running.fetch_sub(1) != 1) return;
        events->raise(kAllDone);
        if (qo.doneChan) qo.doneChan->request_stop();
    };

    TaskGroup workers(s.workerPool());
    for (const auto& sp : peers) {
        sp->subscribeRecvMsg(sub);
        std::stop_token peerQuit = peerQuits.at(sp->addr()).get_token();
        workers.run([&, sp, peerQuit] {
            enum { kTimer, kQuit };
            auto own = std::make_shared<Events>();
            EventTimer timer(timers, own, kTimer);
            RaiseOnStop onPeerQuit(peerQuit, own, kQuit);
            // A peer that is gone (or banned and disconnected) answers no more.
            RaiseOnStop onPeerDone(sp->quit(), own, kQuit);
            RaiseOnStop onServiceQuit(serviceQuit, own, kQuit);
            RaiseOnStop onQueryQuit(queryQuit.get_token(), own, kQuit);
            for (int attempt = 0; attempt < qo.numRetries; ++attempt) {
                timer.reset(qo.timeout);
                sp->queueMessage(queryMsg);
                if (own->wait().contains(kQuit)) break;
            }
            sp->unsubscribeRecvMsgs(sub);
            workerDone();
        });
    }
    if (peers.empty()) {
        events->raise(kAllDone);
        if (qo.doneChan) qo.doneChan->request_stop();
    }

    {
        RaiseOnStop onServiceQuit(serviceQuit, events, kServiceQuit);
        RaiseOnStop onQueryQuit(queryQuit.get_token(), events, kQueryQuit);
        auto deliver = [&](const SpMsg& m) {
            auto pq = peerQuits.find(m.sp->addr());
            if (pq != peerQuits.end() && !pq->second.stop_requested()) check(m.sp, m.msg, queryQuit, pq->second);
        };
        for (;;) {
            std::optional<SpMsg> m;
            const std::set<int> raised = events->wait(sub.get(), &m);
            if (m) deliver(*m);
            if (!raised.empty() || queryQuit.stop_requested()) {
                // Every peer's time is up and none is read any more: what
                // was read before still counts.
                if (raised.contains(kAllDone)) {
                    std::stop_source now;
                    now.request_stop();
                    while (!queryQuit.stop_requested() && !serviceQuit.stop_requested()) {
                        auto rest = sub->take(now.get_token());
                        if (!rest) break;
                        deliver(*rest);
                    }
                }
                break;
            }
        }
    }
    // The workers end with the query; none outlives the state it shares.
    queryQuit.request_stop();
    workers.wait();
    sub->close();
}

// ---- Batch ----

namespace {

// The request a batch worker is working on, and where its answer goes.
struct peerState {
    size_t msg = 0;
    std::shared_ptr<Events> matchSignal;
    uint64_t matchGen = 0;
};

enum : uint32_t { kWaiting = 0, kQueried = 1, kAnswered = 2 };

}  // namespace

void queryChainServiceBatch(ChainHub& s, const std::vector<bch::Message>& queryMsgs, const BatchCheck& check,
                            std::stop_token queryQuit, const std::vector<QueryOption>& options) {
    queryOptions qo = defaultQueryOptions();
    applyQueryOptions(qo, options);

    const size_t n = queryMsgs.size();
    std::vector<std::atomic<uint32_t>> queryStates(n);
    for (auto& st : queryStates) st.store(kWaiting);
    auto sub = std::make_shared<RecvSubscription>();
    std::shared_mutex mtxPeerStates;
    std::map<std::string, peerState> peerStates;
    std::stop_source allDone;
    std::map<std::string, std::stop_source> peerQuits;  // the main loop's alone

    enum { kMatch, kTimer, kQuit, kReturned };
    // Workers with nothing to ask wait here; a request that goes back to the
    // pool wakes them, rather than waiting until their time-out.
    std::mutex idleMu;
    std::set<std::shared_ptr<Events>> idle;
    auto returned = [&](size_t i) {
        queryStates[i].store(kWaiting);
        std::lock_guard lock(idleMu);
        for (const auto& e : idle) e->raise(kReturned);
    };
    auto worker = [&](std::shared_ptr<ServerPeer> sp, std::stop_token peerQuit) {
        const std::string addr = sp->addr();
        auto own = std::make_shared<Events>();
        EventTimer timer(s.timers(), own, kTimer);
        RaiseOnStop onPeerQuit(peerQuit, own, kQuit);
        // A peer that is gone (or banned and disconnected) answers no more.
        RaiseOnStop onPeerDone(sp->quit(), own, kQuit);
        RaiseOnStop onServiceQuit(s.quitSignal(), own, kQuit);
        RaiseOnStop onQueryQuit(queryQuit, own, kQuit);
        auto forget = [&] {
            std::unique_lock lock(mtxPeerStates);
            peerStates.erase(addr);
        };
        sp->subscribeRecvMsg(sub);
        // Waits for one of wanted or a quit; true for a quit.
        auto waitFor = [&](std::initializer_list<int> wanted, int& got) {
            for (;;) {
                const std::set<int> raised = own->wait();
                if (raised.contains(kQuit)) return true;
                for (int w : wanted)
                    if (raised.contains(w)) {
                        got = w;
                        return false;
                    }
            }
        };

        size_t first = 0;
        while (first < n) {
            if (peerQuit.stop_requested() || s.quitSignal().stop_requested() || queryQuit.stop_requested()) break;
            std::optional<size_t> picked;
            for (size_t i = first; i < n; ++i) {
                uint32_t state = queryStates[i].load();
                if (i == first && state == kAnswered) {
                    log::at(LogLevel::Trace, [&] { return cat("Query #", i, " already answered, skipping"); });
                    ++first;
                    continue;
                }
                state = kWaiting;
                if (queryStates[i].compare_exchange_strong(state, kQueried)) {
                    picked = i;
                    break;
                }
                log::at(LogLevel::Trace, [&] { return cat("Query #", i, " already being queried for, skipping"); });
            }
            timer.reset(qo.timeout);
            int got = -1;
            if (!picked) {
                if (first >= n) break;
                {
                    std::lock_guard lock(idleMu);
                    idle.insert(own);
                }
                // A request returned before we were listed is seen here.
                bool free = false;
                for (size_t i = first; i < n && !free; ++i) free = queryStates[i].load() == kWaiting;
                const bool quit = !free && waitFor({kTimer, kReturned}, got);
                {
                    std::lock_guard lock(idleMu);
                    idle.erase(own);
                }
                if (quit || !sp->connected()) break;
                continue;
            }
            const size_t i = *picked;
            const uint64_t gen = own->rearm(kMatch);
            {
                std::unique_lock lock(mtxPeerStates);
                peerStates[addr] = peerState{i, own, gen};
            }
            // Queued once the answer has somewhere to go.
            sp->queueMessage(queryMsgs[i]);
            if (waitFor({kMatch, kTimer}, got)) {
                returned(i);
                forget();
                break;
            }
            if (got == kMatch) {
                queryStates[i].store(kAnswered);
                log::at(LogLevel::Trace, [&] { return cat("Query #", i, " answered, updating state"); });
                bool everyOne = true;
                for (const auto& st : queryStates) everyOne = everyOne && st.load() == kAnswered;
                if (everyOne) {
                    allDone.request_stop();
                    break;
                }
                continue;
            }
            returned(i);
            forget();
            log::at(LogLevel::Trace, [&] {
                return cat("Query for #", i, " failed, moving on: ", bch::commandOf(queryMsgs[i]), " to ", addr);
            });
            timer.reset(QueryPeerCooldown);
            if (waitFor({kTimer}, got)) break;
        }
        forget();
        sp->unsubscribeRecvMsgs(sub);
    };

    enum { kMainTimer, kServiceQuit, kCallerQuit, kAllDone };
    auto events = std::make_shared<Events>();
    TaskGroup workers(s.workerPool());
    {
        EventTimer timer(s.timers(), events, kMainTimer);
        RaiseOnStop onServiceQuit(s.quitSignal(), events, kServiceQuit);
        RaiseOnStop onCallerQuit(queryQuit, events, kCallerQuit);
        RaiseOnStop onAllDone(allDone.get_token(), events, kAllDone);
        for (;;) {
            const auto peers = s.Peers();
            std::map<std::string, std::shared_ptr<ServerPeer>> byAddr;
            for (const auto& sp : peers) {
                byAddr.emplace(sp->addr(), sp);
                if (!sp->connected() || peerQuits.contains(sp->addr())) continue;
                auto [it, added] = peerQuits.emplace(sp->addr(), std::stop_source());
                workers.run([&worker, sp, peerQuit = it->second.get_token()] { worker(sp, peerQuit); });
            }
            // The list just taken is the fresh view of who is still here.
            for (auto it = peerQuits.begin(); it != peerQuits.end();) {
                auto found = byAddr.find(it->first);
                if (found == byAddr.end() || !found->second->connected()) {
                    it->second.request_stop();
                    it = peerQuits.erase(it);
                } else {
                    ++it;
                }
            }
            timer.reset(qo.timeout);
            std::optional<SpMsg> m;
            const std::set<int> raised = events->wait(sub.get(), &m);
            if (m) {
                std::optional<peerState> state;
                {
                    std::shared_lock lock(mtxPeerStates);
                    if (auto it = peerStates.find(m->sp->addr()); it != peerStates.end()) state = it->second;
                }
                if (state && check(m->sp, queryMsgs[state->msg], m->msg))
                    state->matchSignal->raiseIf(kMatch, state->matchGen);
            }
            if (raised.contains(kServiceQuit) || raised.contains(kCallerQuit) || raised.contains(kAllDone)) break;
        }
    }
    for (auto& [addr, quit] : peerQuits) quit.request_stop();
    // Workers stopped earlier by the main loop may still be winding down.
    workers.wait();
    sub->close();
}

}  // namespace tlk::chainmote::neutrino
