/*
 * Runs each advertisement and search as a stoppable task around the DHT's blocking calls, plus one
 * task that provides every advertised key again when the host's addresses change. A search task
 * pushes peers into a queue shared with its caller, who drains it until the task marks the end.
 * The mutex guards the task list and the advertised names, and is not held during DHT calls.
 */
#include "platform/netstack/discovery.h"

#include "log/log.h"

namespace tlk::netstack {
namespace {

std::string joined(const std::vector<Multiaddr>& addrs) {
    std::string out;
    for (const auto& a : addrs) out += (out.empty() ? "" : " ") + a.toString();
    return out;
}

}  // namespace

std::optional<KadPeer> PeerSearch::next() {
    std::unique_lock lock(mu_);
    // Queued peers come before the end mark: with two peers left after finish(), two more calls
    // return them and the third returns nullopt.
    cv_.wait(lock, [&] { return !found_.empty() || ended_; });
    if (found_.empty()) return std::nullopt;
    KadPeer p = std::move(found_.front());
    found_.pop_front();
    return p;
}

std::optional<Error> PeerSearch::error() {
    std::lock_guard lock(mu_);
    // Empty both while the search runs and after it ended well, so it tells a failure apart only
    // once next() has returned nullopt.
    return ended_ ? error_ : std::nullopt;
}

void PeerSearch::put(KadPeer peer) {
    {
        std::lock_guard lock(mu_);
        found_.push_back(std::move(peer));
    }
    cv_.notify_all();
}

void PeerSearch::finish(std::optional<Error> error) {
    {
        std::lock_guard lock(mu_);
        ended_ = true;
        error_ = std::move(error);
    }
    cv_.notify_all();
}

Discovery::Discovery(Dht& dht, Host& host, Options options) : dht_(dht), host_(host), opts_(options) {
    // The queue holds one item, so tryPut never piles up rounds: three changes during one round
    // leave a single token.
    host_.addAddressObserver([weak = std::weak_ptr(addressesChanged_)] {
        if (auto q = weak.lock()) q->tryPut(1);
    });
    tasks_.emplace_back([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (!addressesChanged_->takeFor(std::chrono::milliseconds(200), stop)) continue;
            std::vector<std::string> names;
            {
                // Copied so that advertise() and findPeers() need not wait for the mutex while the
                // names are provided.
                std::lock_guard lock(mu_);
                names = advertised_;
            }
            for (const auto& ns : names) {
                const auto addrs = host_.listenAddresses();
                auto r = dht_.provide(namespaceKey(ns), stop);
                if (stop.stop_requested()) return;
                if (r)
                    log::Debug("Advertised the new addresses under", ns, "to", *r, "DHT peers at", joined(addrs));
                else
                    log::Debug("Advertising the new addresses under", ns, "failed:", r.error().message());
            }
        }
    });
}

Discovery::~Discovery() {
    std::list<std::jthread> tasks;
    {
        std::lock_guard lock(mu_);
        // Moved out under the lock but joined after it is released: the address task takes the
        // same mutex, so joining while holding it could deadlock.
        tasks.swap(tasks_);
    }
    // jthreads ask their tasks to stop and wait for them.
}

void Discovery::advertise(const std::string& ns) {
    std::lock_guard lock(mu_);
    advertised_.push_back(ns);
    tasks_.emplace_back([this, ns](std::stop_token stop) {
        const Bytes key = namespaceKey(ns);
        for (;;) {
            const auto addrs = host_.listenAddresses();
            auto r = dht_.provide(key, stop);
            if (stop.stop_requested()) return;
            if (r)
                log::Debug("Advertised under", ns, "to", *r, "DHT peers at", joined(addrs));
            else
                log::Debug("Advertising under", ns, "failed:", r.error().message());
            // With the default options, success waits 22 hours and failure 2 minutes; a stop
            // request ends the wait and the task.
            const auto wait = r ? opts_.republish : opts_.retry;
            if (!host_.timers()->sleepFor(std::chrono::duration_cast<Timers::Duration>(wait), stop)) return;
        }
    });
}

std::shared_ptr<PeerSearch> Discovery::findPeers(const std::string& ns) {
    auto search = std::make_shared<PeerSearch>();
    std::lock_guard lock(mu_);
    tasks_.emplace_back([this, ns, search](std::stop_token stop) {
        auto r = dht_.findProviders(
            namespaceKey(ns), opts_.searchLimit,
            [&](const KadPeer& p) {
                // Stored before the peer is queued, so whoever gets it from next() finds its
                // addresses in the peer store.
                host_.peerStore().addAddresses(p.id, p.addrs, opts_.foundAddressTtl);
                search->put(p);
                return true;
            },
            stop);
        // Reached on success, failure and stop alike; without it a caller blocked in next() would
        // never wake.
        search->finish(r ? std::nullopt : std::optional<Error>(r.error()));
    });
    return search;
}

}  // namespace tlk::netstack
