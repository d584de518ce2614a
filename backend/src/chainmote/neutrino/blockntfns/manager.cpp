#include "chainmote/neutrino/blockntfns/manager.h"

#include <algorithm>

#include "chainmote/neutrino/log.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino::blockntfns {

using bch::cat;

SubscriptionManager::SubscriptionManager(NotificationSource& source) : source_(source) {}

void SubscriptionManager::Start() {
    if (started_.fetch_add(1) != 0) return;
    log::at(LogLevel::Debug, [] { return std::string("Starting block notifications subscription manager"); });
    handler_ = std::thread([this] { subscriptionHandler(); });
}

void SubscriptionManager::Stop() {
    if (stopped_.fetch_add(1) != 0) return;
    log::at(LogLevel::Debug, [] { return std::string("Stopping block notifications subscription manager"); });
    quit_.request_stop();
    if (handler_.joinable()) handler_.join();
    std::lock_guard lock(shared_->mu);
    shared_->stopped = true;
    for (auto& [id, sub] : shared_->subscribers) sub.queue->Stop();
    shared_->subscribers.clear();
}

void SubscriptionManager::subscriptionHandler() {
    // A batch from the source reaches each subscriber's queue in one put, in
    // the order sent, exactly as one notification at a time would.
    std::vector<BlockNtfn> forOne;
    while (auto batch = source_.Notifications().receive(quit_.get_token())) {
        for (const auto& n : *batch) log::at(LogLevel::Trace, [&] { return cat("Notifying ", String(n)); });
        std::lock_guard lock(shared_->mu);
        for (auto& [id, sub] : shared_->subscribers) {
            forOne.clear();
            for (const auto& n : *batch) {
                const auto* connected = std::get_if<Connected>(&n);
                if (connected && connected->height <= sub.backlogEnd) continue;
                sub.backlogEnd = 0;
                forOne.push_back(n);
            }
            sub.queue->ChanInAll(forOne);
        }
    }
}

void SubscriptionManager::Shared::cancel(uint64_t id) {
    std::lock_guard lock(mu);
    auto it = subscribers.find(id);
    if (it == subscribers.end()) return;
    log::at(LogLevel::Info, [&] { return cat("Canceling block subscription: id=", id); });
    it->second.queue->Stop();
    subscribers.erase(it);
}

Result<Subscription> SubscriptionManager::NewSubscription(uint32_t bestHeight) {
    const uint64_t id = ++subscriberCounter_;
    auto q = std::make_shared<queue::ConcurrentQueue<BlockNtfn>>();
    q->Start();
    std::lock_guard lock(shared_->mu);
    if (shared_->stopped || quit_.stop_requested()) {
        q->Stop();
        return fail(ErrSubscriptionManagerStopped);
    }
    log::at(LogLevel::Info, [&] { return cat("Registering block subscription: id=", id); });
    auto backlog = source_.NotificationsSinceHeight(bestHeight);
    if (!backlog) {
        q->Stop();
        return fail(cat("unable to retrieve blocks since height=", bestHeight, ": ", backlog.error().message()));
    }
    auto& [ntfns, best] = *backlog;
    log::at(LogLevel::Debug, [&] {
        return cat("Delivering backlog of block notifications: id=", id, ", start_height=", bestHeight,
                   ", end_height=", best);
    });
    // The subscriber holds the blocks up to the height it named and those
    // its backlog delivers. The backlog ends at the last block it holds,
    // which a roll-back under way may leave below the best height: the
    // blocks above that are not delivered, so their later notifications
    // must not be skipped.
    const uint32_t held = std::max(bestHeight, ntfns.empty() ? 0 : Height(ntfns.back()));
    for (auto& n : ntfns) q->ChanIn(std::move(n));
    shared_->subscribers[id] = Subscriber{q, held};
    Subscription s;
    s.queue_ = q;
    std::weak_ptr<Shared> w = shared_;
    s.cancel_ = [w, id] {
        if (auto sh = w.lock()) sh->cancel(id);
    };
    return s;
}

}  // namespace tlk::chainmote::neutrino::blockntfns
