// Fans block notifications out to any number of subscribers. Each
// subscriber has its own unbounded queue, so a subscriber that stops
// reading delays neither the source nor the others; it later gets every
// notification in order. A new subscriber first gets the backlog above the
// height it names, then the live notifications, with no gap and no repeat:
// registration and delivery hold the same lock, and the handler task is the
// source's only reader.
//
// Start and Stop act once each. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/result.h"
#include "chainmote/neutrino/blockntfns/notifications.h"
#include "chainmote/neutrino/blockntfns/queue/concurrent_queue.h"

namespace tlk::chainmote::neutrino::blockntfns {

inline constexpr const char* ErrSubscriptionManagerStopped = "subscription manager was stopped";

// What a subscriber holds.
class Subscription {
public:
    // The next notification; none once the subscription is cancelled or the
    // manager stopped, or when stop is requested first.
    std::optional<BlockNtfn> Notifications(std::stop_token stop = {}) const { return queue_->ChanOut(stop); }
    // The next notification if one is already waiting; none otherwise.
    std::optional<BlockNtfn> TryNotification() const { return queue_->TryChanOut(); }
    // Ends the subscription; later calls do nothing.
    void Cancel() const { cancel_(); }

private:
    friend class SubscriptionManager;
    std::shared_ptr<queue::ConcurrentQueue<BlockNtfn>> queue_;
    std::function<void()> cancel_;
};

class SubscriptionManager {
public:
    explicit SubscriptionManager(NotificationSource& source);
    ~SubscriptionManager() { Stop(); }
    SubscriptionManager(const SubscriptionManager&) = delete;
    SubscriptionManager& operator=(const SubscriptionManager&) = delete;

    void Start();
    // Ends the handler and closes every subscriber's queue.
    void Stop();
    // bestHeight 0 asks for no backlog.
    Result<Subscription> NewSubscription(uint32_t bestHeight);

private:
    struct Subscriber {
        std::shared_ptr<queue::ConcurrentQueue<BlockNtfn>> queue;
        // A notification the handler took before this subscriber registered
        // may be of a block it already holds: connected blocks up to the
        // height it named, or to the last one its backlog delivered, are
        // skipped until the first later notification.
        uint32_t backlogEnd = 0;
    };
    struct Shared {
        std::mutex mu;  // everything below
        std::map<uint64_t, Subscriber> subscribers;
        bool stopped = false;
        void cancel(uint64_t id);
    };

    void subscriptionHandler();

    NotificationSource& source_;
    std::atomic<uint64_t> subscriberCounter_{0};
    std::atomic<int32_t> started_{0};
    std::atomic<int32_t> stopped_{0};
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::stop_source quit_;
    std::thread handler_;
};

}  // namespace tlk::chainmote::neutrino::blockntfns
