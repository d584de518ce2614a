#include "chainmote/neutrino/pushtx/broadcaster.h"

#include <set>

#include "chainmote/neutrino/log.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino::pushtx {

using bch::cat;

namespace {

// The transactions in an order where each comes after every transaction of
// the set whose outputs it spends.
std::vector<bch::Transaction> dependencyOrder(const std::map<bch::Hash256, bch::Transaction>& txs) {
    // Kahn's walk: a transaction is ready once every parent in the set is out.
    std::map<bch::Hash256, size_t> waitingOn;
    std::map<bch::Hash256, std::vector<bch::Hash256>> children;
    for (const auto& [hash, tx] : txs) {
        std::set<bch::Hash256> parents;
        for (const auto& in : tx.inputs)
            if (in.prevout.hash != hash && txs.contains(in.prevout.hash)) parents.insert(in.prevout.hash);
        waitingOn[hash] = parents.size();
        for (const auto& p : parents) children[p].push_back(hash);
    }
    std::vector<bch::Transaction> out;
    out.reserve(txs.size());
    std::set<bch::Hash256> ready;
    for (const auto& [hash, n] : waitingOn)
        if (n == 0) ready.insert(hash);
    while (!ready.empty()) {
        const bch::Hash256 hash = *ready.begin();
        ready.erase(ready.begin());
        out.push_back(txs.at(hash));
        for (const auto& c : children[hash])
            if (--waitingOn[c] == 0) ready.insert(c);
    }
    // Transactions cannot spend each other in a ring; should the set hold
    // one anyway, its members still go out, last.
    if (out.size() < txs.size())
        for (const auto& [hash, n] : waitingOn)
            if (n > 0) out.push_back(txs.at(hash));
    return out;
}

}  // namespace

Broadcaster::Broadcaster(Config cfg) : cfg_(std::move(cfg)) {}

Status Broadcaster::Start() {
    if (started_.fetch_add(1) != 0) return {};
    std::lock_guard life(lifecycleMu_);
    {
        std::lock_guard lock(box_->mu);
        if (box_->quit) return {};
    }
    auto sub = cfg_.SubscribeBlocks();
    if (!sub) return fail(cat("unable to subscribe for block notifications: ", sub.error().message()));
    subscription_ = *sub;
    // Armed before the handler runs, so no tick is lost to its start.
    ticker_ = std::make_unique<Ticker>(cfg_.timers ? cfg_.timers : systemTimers(), cfg_.RebroadcastInterval,
                                       [box = box_] {
                                           std::lock_guard lock(box->mu);
                                           ++box->ticks;
                                           box->cv.notify_all();
                                       });
    blockReader_ = std::thread([this, s = *sub] { readBlocks(s); });
    handler_ = std::thread([this] { broadcastHandler(); });
    return {};
}

void Broadcaster::Stop() {
    if (stopped_.fetch_add(1) != 0) return;
    std::lock_guard life(lifecycleMu_);
    {
        std::lock_guard lock(box_->mu);
        box_->quit = true;
    }
    box_->cv.notify_all();
    quitSignal_.request_stop();
    if (handler_.joinable()) handler_.join();
    if (rebroadcaster_.joinable()) rebroadcaster_.join();
    if (blockReader_.joinable()) blockReader_.join();
}

BroadcastStatus Broadcaster::Broadcast(const bch::Transaction& tx) {
    auto req = std::make_shared<broadcastReq>();
    req->tx = tx;
    std::unique_lock lock(box_->mu);
    if (box_->quit) return std::unexpected(Error(ErrBroadcasterStopped));
    box_->broadcastReqs.push_back(req);
    box_->cv.notify_all();
    box_->cv.wait(lock, [&] { return req->answer || box_->quit; });
    if (req->answer) return *req->answer;
    // A request the handler never took leaves with its caller.
    if (!req->taken) std::erase(box_->broadcastReqs, req);
    return std::unexpected(Error(ErrBroadcasterStopped));
}

void Broadcaster::Keep(const bch::Transaction& tx) {
    std::lock_guard lock(box_->mu);
    box_->kept.insert_or_assign(tx.hash(), tx);
}

void Broadcaster::Forget(const bch::Hash256& hash) {
    std::lock_guard lock(box_->mu);
    box_->kept.erase(hash);
}

void Broadcaster::AnnounceNow() {
    std::lock_guard lock(box_->mu);
    ++box_->ticks;
    box_->cv.notify_all();
}

void Broadcaster::OnKeptAnswer(KeptAnswerHandler handler) {
    auto h = handler ? std::make_shared<const KeptAnswerHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(box_->mu);
    box_->keptAnswer = std::move(h);
}

void Broadcaster::readBlocks(blockntfns::Subscription sub) {
    while (sub.Notifications(quitSignal_.get_token())) {
        // Blocks come in runs: the handler hears of the whole run at once.
        int run = 1;
        while (sub.TryNotification()) ++run;
        std::lock_guard lock(box_->mu);
        box_->blocks += run;
        box_->cv.notify_all();
    }
    if (quitSignal_.stop_requested()) return;
    std::lock_guard lock(box_->mu);
    box_->subscriptionClosed = true;
    box_->cv.notify_all();
}

void Broadcaster::broadcastHandler() {
    log::at(LogLevel::Info, [] { return std::string("Broadcaster now active"); });
    std::map<bch::Hash256, bch::Transaction> pending;  // the handler's alone
    Mailbox& box = *box_;
    std::unique_lock lock(box.mu);
    for (;;) {
        box.cv.wait(lock, [&] {
            return box.quit || !box.confirmed.empty() || box.ticks > 0 || box.blocks > 0 || box.subscriptionClosed ||
                   !box.broadcastReqs.empty() || (box.blockOwed && !box.rebroadcastRunning);
        });
        if (box.quit) break;
        for (; !box.confirmed.empty(); box.confirmed.pop_front()) pending.erase(box.confirmed.front());
        for (; box.ticks > 0; --box.ticks) startRebroadcast(lock, pending);
        if (box.blocks > 0 && box.rebroadcastRunning) {
            // The run under way may have announced before the block: one
            // more run once it ends.
            box.blocks = 0;
            box.blockOwed = true;
            log::at(LogLevel::Trace, [] { return std::string("A block came during a rebroadcast: one more follows it"); });
        }
        if (box.blockOwed && !box.rebroadcastRunning) {
            box.blockOwed = false;
            ++box.blocks;
        }
        for (; box.blocks > 0; --box.blocks) startRebroadcast(lock, pending);
        if (box.subscriptionClosed) {
            // Logged once; the ticker goes on.
            box.subscriptionClosed = false;
            log::at(LogLevel::Warning,
                    [] { return std::string("Unable to rebroadcast transactions: block subscription was canceled"); });
        }
        if (box.broadcastReqs.empty()) continue;
        auto req = box.broadcastReqs.front();
        box.broadcastReqs.pop_front();
        req->taken = true;
        lock.unlock();
        BroadcastStatus r = cfg_.Broadcast(req->tx);
        if (!r && !IsBroadcastError(r.error(), {BroadcastErrorCode::Mempool})) {
            log::at(LogLevel::Error, [&] { return cat("Broadcast attempt failed: ", failureText(r.error())); });
        } else {
            // Taken by the peers, or already in a peer's memory pool.
            pending.insert_or_assign(req->tx.hash(), req->tx);
            r = BroadcastStatus{};
        }
        lock.lock();
        req->answer = std::move(r);
        box.cv.notify_all();
    }
    lock.unlock();
    ticker_->stop();
    subscription_->Cancel();
}

void Broadcaster::startRebroadcast(std::unique_lock<std::mutex>& lock,
                                   std::map<bch::Hash256, bch::Transaction>& pending) {
    if (box_->rebroadcastRunning) {
        log::at(LogLevel::Trace, [] { return std::string("Existing rebroadcast still in progress"); });
        return;
    }
    // The last run may have ended while the lock was let go: what it found
    // confirmed leaves before the copy.
    for (; !box_->confirmed.empty(); box_->confirmed.pop_front()) pending.erase(box_->confirmed.front());
    std::map<bch::Hash256, bch::Transaction> all = pending;
    std::set<bch::Hash256> kept;
    for (const auto& [hash, tx] : box_->kept) {
        all.insert_or_assign(hash, tx);
        kept.insert(hash);
    }
    // Nothing to announce: a task would only hand the token back.
    if (all.empty()) return;
    box_->rebroadcastRunning = true;
    std::vector<bch::Transaction> txs = dependencyOrder(all);
    // The previous task has put its token back; at most its return is left.
    lock.unlock();
    if (rebroadcaster_.joinable()) rebroadcaster_.join();
    rebroadcaster_ = std::thread([this, txs = std::move(txs), kept = std::move(kept)]() mutable {
        rebroadcast(std::move(txs), std::move(kept));
    });
    lock.lock();
}

void Broadcaster::rebroadcast(std::vector<bch::Transaction> txs, std::set<bch::Hash256> kept) {
    if (!txs.empty()) {
        log::at(LogLevel::Debug, [&] { return cat("Re-broadcasting ", txs.size(), " transactions"); });
        for (const auto& tx : txs) {
            if (quitSignal_.stop_requested()) break;
            const bch::Hash256 hash = tx.hash();
            const bool isKept = kept.contains(hash);
            std::shared_ptr<const KeptAnswerHandler> answered;
            if (isKept) {
                // Forgotten since the copy was made: its owner gave it up.
                std::lock_guard lock(box_->mu);
                if (!box_->kept.contains(hash)) continue;
                answered = box_->keptAnswer;
            }
            BroadcastStatus r;
            if (isKept && cfg_.AnnounceKept) {
                Announced a = cfg_.AnnounceKept(tx);
                r = std::move(a.Status);
                if (answered) (*answered)(hash, a.Answer);
            } else {
                r = cfg_.Broadcast(tx);
            }
            if (r) continue;
            if (isKept && IsBroadcastError(r.error(), {BroadcastErrorCode::Confirmed, BroadcastErrorCode::Mempool})) {
                // A peer's word is no block our owner has seen: it goes on.
                log::at(LogLevel::Debug, [&] { return cat("Re-broadcast of kept txid=", tx.txid(), ", still kept"); });
            } else if (IsBroadcastError(r.error(), {BroadcastErrorCode::Confirmed})) {
                log::at(LogLevel::Debug, [&] { return cat("Re-broadcast of txid=", tx.txid(), ", now confirmed!"); });
                std::lock_guard lock(box_->mu);
                box_->confirmed.push_back(tx.hash());
                box_->cv.notify_all();
            } else if (IsBroadcastError(r.error(), {BroadcastErrorCode::Mempool})) {
                log::at(LogLevel::Debug, [&] { return cat("Re-broadcast of txid=", tx.txid(), ", still pending..."); });
            } else if (isKept) {
                // Its owner counts the refusals and acts on them; an error
                // line at every run would say nothing new.
                log::at(LogLevel::Warning, [&] {
                    return cat("Kept transaction ", tx.txid(), " refused again: ", failureText(r.error()));
                });
            } else {
                log::at(LogLevel::Error, [&] {
                    return cat("Unable to rebroadcast transaction ", tx.txid(), ": ", failureText(r.error()));
                });
            }
        }
    }
    std::lock_guard lock(box_->mu);
    box_->rebroadcastRunning = false;
    box_->cv.notify_all();
}

}  // namespace tlk::chainmote::neutrino::pushtx
