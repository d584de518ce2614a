/*
 * Keeps requested connections up and fills outbound slots with addresses from getNewAddress. Each
 * dial runs on its own worker thread and ends in established, which records the connection or
 * passes the failure on to a retry or a replacement. The lock mu_ guards the shared state; methods
 * ending in Locked expect it held, while dialing, fetching addresses and onConnection run without
 * it. A request's record in reqs_ decides whether a dial's outcome is still wanted.
 */
#include "platform/bch/conn_manager.h"

#include "platform/bch/net_log.h"
#include "platform/bch/text_util.h"

namespace tlk::bch {

using netlog::Level;

// The manager must be owned by a shared_ptr: scheduleLocked relies on weak_from_this, and without
// an owner its timers would do nothing.
std::shared_ptr<ConnManager> ConnManager::create(ConnManagerConfig cfg) {
    return std::shared_ptr<ConnManager>(new ConnManager(std::move(cfg)));
}

ConnManager::ConnManager(ConnManagerConfig cfg) : cfg_(std::move(cfg)) {
    if (!cfg_.dial) cfg_.dial = defaultDialer();
    if (!cfg_.timers) cfg_.timers = systemTimers();
}

// Workers hold a plain this, so they must be joined before the fields go away.
ConnManager::~ConnManager() { stop(); }

// The weak pointer keeps a pending timer from prolonging the manager's life. f runs with mu_ held,
// so it may call only Locked methods; a timer that fires after stop does nothing.
template <class F>
TimerId ConnManager::scheduleLocked(Timers::Duration d, F f) {
    std::weak_ptr<ConnManager> weak = weak_from_this();
    return cfg_.timers->after(d, [weak, f] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mu_);
        if (!self->stopped_) f(*self);
    });
}

void ConnManager::start() {
    std::lock_guard lock(mu_);
    if (started_ || stopped_) return;
    started_ = true;
    for (auto& req : beforeStart_) {
        // The record must exist before the dial, because established closes a connection that has
        // none.
        reqs_[req->id()] = Rec{req, nullptr, 0, 0};
        dialLocked(req);
    }
    beforeStart_.clear();
    fillLocked();
}

// Must not run on a worker thread, which includes onConnection: a thread cannot join itself.
void ConnManager::stop() {
    std::map<uint64_t, std::thread> workers;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        stopped_ = true;
        cfg_.timers->cancel(fillTimer_);
        for (auto& [id, rec] : reqs_) {
            cfg_.timers->cancel(rec.retryTimer);
            if (rec.conn) rec.conn->close();
        }
        reqs_.clear();
        beforeStart_.clear();
        // Taken out so the joins happen without mu_, which each worker needs in order to finish.
        workers.swap(workers_);
    }
    // Workers see the stop when they come back and close what they made.
    for (auto& [id, t] : workers)
        if (t.joinable()) t.join();
}

void ConnManager::connect(std::shared_ptr<ConnReq> req) {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    if (req->id() == 0) req->id_ = nextReqId_++;
    if (!started_) {
        beforeStart_.push_back(std::move(req));
        return;
    }
    auto& rec = reqs_[req->id()];
    rec.req = req;
    dialLocked(req);
}

void ConnManager::disconnect(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = reqs_.find(id);
    // Only an established connection can be lost; a dial in progress reports
    // its own outcome.
    if (it == reqs_.end() || it->second.req->state() != ConnReq::State::Connected) return;
    Rec& rec = it->second;
    netlog::write(Level::Debug, cat("Disconnected from ", rec.req->addrText()));
    if (rec.conn) rec.conn->close();
    rec.conn.reset();
    rec.req->state_ = ConnReq::State::Disconnected;
    if (rec.req->permanent()) {
        // established has reset retries to 0, so the first retry after a loss waits the base
        // delay.
        retryLocked(rec);
        return;
    }
    reqs_.erase(it);
    endOutboundLocked(false);
}

// A dial still in progress is not interrupted; its worker later finds no record and closes the
// result. Removing a non-permanent request frees its slot, which is refilled at once.
void ConnManager::remove(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = reqs_.find(id);
    if (it == reqs_.end()) return;
    Rec& rec = it->second;
    netlog::write(Level::Debug, cat("Removing request for ", rec.req->addrText()));
    if (rec.conn) rec.conn->close();
    cfg_.timers->cancel(rec.retryTimer);
    rec.req->state_ = ConnReq::State::Removed;
    bool permanent = rec.req->permanent();
    reqs_.erase(it);
    if (!permanent) endOutboundLocked(false);
}

// A thread cannot join itself, so each leaves its number in finishedWorkers_ and the next spawn
// joins it. That join is brief, as adding the number is the worker's last step.
void ConnManager::spawnLocked(std::function<void(uint64_t)> work) {
    for (uint64_t w : finishedWorkers_) {
        auto it = workers_.find(w);
        if (it == workers_.end()) continue;
        if (it->second.joinable()) it->second.join();
        workers_.erase(it);
    }
    finishedWorkers_.clear();
    uint64_t w = nextWorker_++;
    // The caller holds mu_, so the new thread cannot report itself finished before its entry is in
    // workers_.
    workers_[w] = std::thread([this, w, work = std::move(work)] {
        work(w);
        std::lock_guard lock(mu_);
        finishedWorkers_.push_back(w);
    });
}

void ConnManager::dialLocked(const std::shared_ptr<ConnReq>& req) {
    if (cfg_.banned && cfg_.banned(req->addr())) {
        // Not even a bare connection for a peer that is banned.
        netlog::write(Level::Debug, cat("Not connecting to banned peer ", req->addrText()));
        // Handled like a failed dial: a permanent request checks the ban again at its next retry,
        // any other is dropped.
        if (auto it = reqs_.find(req->id()); it != reqs_.end()) dialFailedLocked(it);
        return;
    }
    req->state_ = ConnReq::State::Pending;
    netlog::write(Level::Debug, cat("Attempting to connect to ", req->addrText()));
    spawnLocked([this, req](uint64_t w) { dialWork(req, w); });
}

void ConnManager::dialWork(std::shared_ptr<ConnReq> req, uint64_t) { established(req, cfg_.dial(req->addr())); }

// fillLocked has already counted this slot in outbound_, so finding no address must give it back.
void ConnManager::newAddressWork(uint64_t) {
    auto addr = cfg_.getNewAddress();
    std::shared_ptr<ConnReq> req;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        if (!addr) {
            netlog::write(Level::Debug, cat("Cannot get an address to connect to: ", addr.error().message()));
            --outbound_;
            // Nothing to try now; ask again after a while rather than spin.
            if (!fillTimer_) fillTimer_ = scheduleLocked(cfg_.retryDuration, [](ConnManager& m) {
                m.fillTimer_ = 0;
                m.fillLocked();
            });
            return;
        }
        req = std::make_shared<ConnReq>(*addr, false);
        req->id_ = nextReqId_++;
        reqs_[req->id()] = Rec{req, nullptr, 0, 0};
        netlog::write(Level::Debug, cat("Attempting to connect to ", req->addrText()));
    }
    established(req, cfg_.dial(req->addr()));
}

// Runs on the worker once the dial returns; the record is looked up afresh because mu_ was free
// meanwhile.
void ConnManager::established(const std::shared_ptr<ConnReq>& req, Result<std::shared_ptr<Connection>> conn) {
    {
        std::lock_guard lock(mu_);
        auto it = reqs_.find(req->id());
        if (stopped_ || it == reqs_.end()) {
            // Removed or stopped while dialing: nobody wants this connection.
            if (conn) (*conn)->close();
            return;
        }
        Rec& rec = it->second;
        if (!conn) {
            netlog::write(Level::Debug, cat("Failed to connect to ", req->addrText(), ": ", conn.error().message()));
            dialFailedLocked(it);
            return;
        }
        rec.conn = *conn;
        rec.retries = 0;
        if (!req->permanent()) failedAttempts_ = 0;
        req->state_ = ConnReq::State::Connected;
        netlog::write(Level::Debug, cat("Connected to ", req->addrText()));
    }
    // Called without mu_ so the callback can call back into the manager. Another thread may have
    // removed the request by now, so the connection can already be closed.
    if (cfg_.onConnection) cfg_.onConnection(req, *conn);
}

// For a non-permanent request the record is erased, so it and references into the record are
// invalid afterwards.
void ConnManager::dialFailedLocked(std::map<uint64_t, Rec>::iterator it) {
    it->second.req->state_ = ConnReq::State::Failed;
    if (it->second.req->permanent()) {
        retryLocked(it->second);
        return;
    }
    reqs_.erase(it);
    endOutboundLocked(true);
}

void ConnManager::retryLocked(Rec& rec) {
    // 5 s, 10 s, 20 s, ... up to 5 minutes.
    rec.retries = std::min(rec.retries + 1, 30);
    Timers::Duration d = cfg_.retryDuration;
    // The first retry waits the base delay and the third four times that; from a 5 s base the
    // seventh would be 320 s and is cut to 300. Stopping at the limit keeps d from overflowing.
    for (int i = 1; i < rec.retries && d < kMaxRetryDuration; ++i) d *= 2;
    d = std::min<Timers::Duration>(d, kMaxRetryDuration);
    netlog::write(Level::Debug, cat("Retrying connection to ", rec.req->addrText(), " in ",
                                    std::chrono::duration_cast<std::chrono::seconds>(d).count(), " s"));
    // The timer keeps the id, not rec, since the record may be gone when it fires.
    uint64_t id = rec.req->id();
    rec.retryTimer = scheduleLocked(d, [id](ConnManager& m) {
        auto it = m.reqs_.find(id);
        if (it == m.reqs_.end()) return;
        it->second.retryTimer = 0;
        m.dialLocked(it->second.req);
    });
}

void ConnManager::endOutboundLocked(bool failedDial) {
    --outbound_;
    // A lost connection is replaced at once and not counted. After kMaxFailedAttempts failed dials
    // in a row, refilling waits for the timer; failures arriving meanwhile share it. Only a
    // successful non-permanent dial resets the count.
    if (failedDial && ++failedAttempts_ >= kMaxFailedAttempts) {
        if (!fillTimer_) fillTimer_ = scheduleLocked(cfg_.retryDuration, [](ConnManager& m) {
            m.fillTimer_ = 0;
            m.fillLocked();
        });
        return;
    }
    fillLocked();
}

void ConnManager::fillLocked() {
    if (!started_ || stopped_ || !cfg_.getNewAddress) return;
    while (outbound_ < cfg_.targetOutbound) {
        // Counted before the worker runs, or the loop would not end: with 6 of 8 slots taken it
        // starts exactly two workers.
        ++outbound_;
        spawnLocked([this](uint64_t w) { newAddressWork(w); });
    }
}

}  // namespace tlk::bch
