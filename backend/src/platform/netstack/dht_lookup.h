// The DHT's iterative side (see dht.h): lookups, provider records, searches
// for providers and the refresh of the routing table, built on the single
// requests of the protocol side, which it gets as a function. Internal to
// Dht, which owns one and forwards to it.
//
// Request workers are threads of its own, made as lookups need them (at most
// alpha per lookup slot); one refresh task runs the refreshes. stop() (and
// dropping it) cuts every request in flight, ends every lookup and joins its
// threads; heard() stays safe to call after it.
#pragma once

#include "platform/netstack/dht.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tlk::netstack {

// Requests that another thread may cut short: resetting a request's stream
// ends its blocking read at once.
class Cancellation {
public:
    // False when cancelled already: the caller drops the stream.
    bool attach(PeerStream* s);
    void detach(PeerStream* s);
    void cancel();
    bool cancelled() const;

private:
    mutable std::mutex mu_;
    bool cancelled_ = false;
    std::set<PeerStream*> streams_;
};

class DhtLookups {
public:
    using Request = std::function<Result<KadMessage>(const PeerId&, const KadMessage&, Timers::Duration, Cancellation*)>;

    DhtLookups(Host& host, RoutingTable& table, ProviderStore& providers, const Dht::Options& opts, Request request);
    ~DhtLookups();
    DhtLookups(const DhtLookups&) = delete;
    void stop();
    DhtLookups& operator=(const DhtLookups&) = delete;

    // A contact answered us: it counts as fresh until the next refresh.
    void heard(const PeerId& peer);

    Result<Dht::LookupResult> lookup(std::span<const uint8_t> key, std::stop_token stop);
    Result<std::size_t> provide(std::span<const uint8_t> key, std::stop_token stop);
    Status findProviders(std::span<const uint8_t> key, std::size_t limit, const Dht::ProviderSink& sink,
                         std::stop_token stop);
    void scheduleRefresh(bool force);
    void refreshNow(bool force);
    std::size_t requestsInFlight() const { return unsettled_.load(); }
    // No refresh waiting or running, no lookup, no request worker busy.
    bool idle();

private:
    struct Query;
    using AnswerFn = std::function<bool(const PeerId&, const KadMessage&)>;
    using TimePoint = std::chrono::system_clock::time_point;

    // One iterative query of type for key; onAnswer sees every answer and
    // may end the query early.
    Result<Dht::LookupResult> run(KadType type, std::span<const uint8_t> key, const AnswerFn& onAnswer,
                                  std::stop_token stop);
    bool takeSlot(Query& q);
    void giveSlot();
    void post(std::function<void()> job);
    void workerLoop();
    void refreshLoop(std::stop_token stop);
    bool stale(TimePoint last, TimePoint now) const;

    Host& host_;
    RoutingTable& table_;
    ProviderStore& providers_;
    const Dht::Options& opts_;
    const Request request_;
    std::stop_source stopping_;

    // Lookup slots, request workers and their jobs.
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::size_t activeLookups_ = 0;
    std::deque<std::function<void()>> jobs_;
    std::size_t idleWorkers_ = 0;
    std::vector<std::thread> workers_;
    // Requests sent whose answers (or failures) no lookup has taken in yet.
    std::atomic<std::size_t> unsettled_{0};

    // When each contact last answered, and each bucket was last looked up.
    std::mutex heardMu_;
    std::map<PeerId, TimePoint> lastHeard_;
    std::map<int, TimePoint> lastLookup_;

    // The refresh task and what it was asked for.
    std::mutex refreshMu_;
    std::condition_variable_any refreshCv_;
    bool refreshPending_ = false;
    bool refreshForced_ = false;
    bool refreshRunning_ = false;
    std::unique_ptr<Ticker> ticker_;
    std::jthread refresher_;
};

}  // namespace tlk::netstack
