// The connection manager: keeps a target number of outbound connections to
// addresses it asks for, and connections to fixed addresses (permanent
// requests) that come back after every loss.
//
// Permanent requests are retried after a failed dial or a disconnect with a
// back-off that starts at the retry interval and doubles up to 5 minutes;
// a successful connection resets it. Removing a request ends it for good.
// A banned address is never dialled; its request fails as a dial would.
// Dials, the new-address function and the on-connection handler run on short
// worker threads of the manager, never on the caller's; stop() closes what
// the manager holds and waits for every worker. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/timers.h"
#include "platform/bch/connection.h"
#include "platform/bch/wire_messages.h"

namespace tlk::bch {

inline constexpr std::chrono::minutes kMaxRetryDuration{5};
// Failed dials in a row after which new addresses are asked for only once
// per retry interval.
inline constexpr int kMaxFailedAttempts = 25;

class ConnReq {
public:
    enum class State { Pending, Connected, Disconnected, Failed, Removed };

    ConnReq(NetAddress addr, bool permanent) : addr_(addr), permanent_(permanent) {}
    uint64_t id() const { return id_.load(); }
    const NetAddress& addr() const { return addr_; }
    std::string addrText() const { return netAddressKey(addr_); }
    bool permanent() const { return permanent_; }
    State state() const { return state_.load(); }

private:
    friend class ConnManager;
    const NetAddress addr_;
    const bool permanent_;
    std::atomic<uint64_t> id_{0};
    std::atomic<State> state_{State::Pending};
};

struct ConnManagerConfig {
    size_t targetOutbound = 8;
    Timers::Duration retryDuration = std::chrono::seconds(5);
    // Receives every established connection with its request.
    std::function<void(std::shared_ptr<ConnReq>, std::shared_ptr<Connection>)> onConnection;
    // Addresses for outbound connections; without it the manager connects
    // only to the requests it is given.
    std::function<Result<NetAddress>()> getNewAddress;
    Dialer dial;                     // the default dialer when empty
    std::shared_ptr<Timers> timers;  // the system's when empty
    // An address it holds true of is not dialled: the dial counts as failed
    // (a permanent request is looked at again at its next retry).
    std::function<bool(const NetAddress&)> banned;
};

class ConnManager : public std::enable_shared_from_this<ConnManager> {
public:
    static std::shared_ptr<ConnManager> create(ConnManagerConfig cfg);
    ~ConnManager();
    ConnManager(const ConnManager&) = delete;
    ConnManager& operator=(const ConnManager&) = delete;

    // Dials the requests given so far and starts filling the outbound
    // target. Once only.
    void start();
    void stop();

    // Dials the request (after start, if it is not running yet).
    void connect(std::shared_ptr<ConnReq> req);
    // Closes the request's connection; a permanent request is retried, a
    // non-permanent one is replaced by a new address.
    void disconnect(uint64_t id);
    // Closes the request's connection and forgets it: no retry.
    void remove(uint64_t id);

private:
    struct Rec {
        std::shared_ptr<ConnReq> req;
        std::shared_ptr<Connection> conn;
        int retries = 0;
        TimerId retryTimer = 0;
    };

    explicit ConnManager(ConnManagerConfig cfg);
    void dialLocked(const std::shared_ptr<ConnReq>& req);
    void dialWork(std::shared_ptr<ConnReq> req, uint64_t worker);
    void newAddressWork(uint64_t worker);
    void established(const std::shared_ptr<ConnReq>& req, Result<std::shared_ptr<Connection>> conn);
    void dialFailedLocked(std::map<uint64_t, Rec>::iterator it);
    void retryLocked(Rec& rec);
    void endOutboundLocked(bool failedDial);
    void fillLocked();
    void spawnLocked(std::function<void(uint64_t)> work);
    template <class F>
    TimerId scheduleLocked(Timers::Duration d, F f);

    ConnManagerConfig cfg_;
    std::mutex mu_;  // everything below
    bool started_ = false, stopped_ = false;
    uint64_t nextReqId_ = 1, nextWorker_ = 1;
    std::map<uint64_t, Rec> reqs_;
    std::vector<std::shared_ptr<ConnReq>> beforeStart_;
    std::map<uint64_t, std::thread> workers_;
    std::vector<uint64_t> finishedWorkers_;
    size_t outbound_ = 0;  // non-permanent requests, including those still looking for an address
    int failedAttempts_ = 0;
    TimerId fillTimer_ = 0;
};

}  // namespace tlk::bch
