// One-shot timers, periodic tickers and sleeps that end on stop, over an
// injectable clock. Everything timed in the backend's network layers takes a
// Timers, so tests drive time with ManualTimers instead of waiting for it.
//
// Callbacks run one at a time on the facility's own thread (RealTimers) or on
// the thread that advances the clock (ManualTimers); they must be short and
// must not block: hand slow work to a task of your own. Every operation may be
// called from any thread, callbacks included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/clock.h"

namespace tlk {

using TimerId = uint64_t;

class Timers {
public:
    using Duration = std::chrono::microseconds;
    using TimePoint = std::chrono::system_clock::time_point;
    using Callback = std::function<void()>;

    virtual ~Timers() = default;

    virtual const Clock& clock() const = 0;
    std::chrono::system_clock::time_point now() const { return clock().now(); }

    // Runs fn once when d has passed. Never 0.
    TimerId after(Duration d, Callback fn);
    // Runs fn once when the clock reaches t; 0, and fn never runs, when it
    // has already: a deadline read off the clock before is kept exactly,
    // however far the clock moved in between.
    TimerId at(TimePoint t, Callback fn);
    // After cancel returns the callback will not start; one already running
    // on another thread may still finish.
    void cancel(TimerId id);
    // True when d passed, false when stop was requested first.
    bool sleepFor(Duration d, std::stop_token stop);
    // True when the clock reached t, false when stop was requested first.
    bool sleepUntil(TimePoint t, std::stop_token stop);

protected:
    using Deadline = std::chrono::system_clock::time_point;
    // Takes the earliest timer due at t, if any (caller holds mu_).
    bool popDueLocked(Deadline t, Deadline& deadline, Callback& fn);
    // A new earliest deadline was added.
    virtual void wake() {}

    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::map<std::pair<Deadline, TimerId>, Callback> queue_;
    std::map<TimerId, Deadline> byId_;
    TimerId nextId_ = 1;
};

// Wall-clock timers served by one thread of their own.
class RealTimers final : public Timers {
public:
    explicit RealTimers(std::shared_ptr<const Clock> clock = systemClock());
    ~RealTimers() override;
    const Clock& clock() const override { return *clock_; }

private:
    void wake() override {
        ++generation_;
        cv_.notify_all();
    }
    void loop(std::stop_token stop);

    std::shared_ptr<const Clock> clock_;
    uint64_t generation_ = 0;  // under mu_
    std::jthread thread_;
};

// Timers over a ManualClock: advance() moves the clock and fires, on the
// calling thread, every timer that falls due, each with the clock set to its
// deadline (so a ticker that re-arms itself fires once per period).
class ManualTimers final : public Timers {
public:
    explicit ManualTimers(int64_t unixSeconds = 1'700'000'000)
        : clock_(std::make_shared<ManualClock>(unixSeconds)) {}
    const Clock& clock() const override { return *clock_; }
    std::shared_ptr<ManualClock> manualClock() const { return clock_; }

    void advance(Duration d);
    size_t pending() const;

private:
    std::shared_ptr<ManualClock> clock_;
    std::mutex advanceMu_;  // one advance at a time keeps firing in order
};

// Calls fn every period until destroyed or stopped. The first call comes one
// period after construction.
class Ticker {
public:
    Ticker(std::shared_ptr<Timers> timers, Timers::Duration period, Timers::Callback fn);
    ~Ticker() { stop(); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process-wide wall-clock facility, made on first use.
std::shared_ptr<Timers> systemTimers();

}  // namespace tlk
