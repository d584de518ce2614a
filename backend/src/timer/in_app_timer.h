// The in-game cool-down timer: how long the sea has rested since the last
// fishing session began. It counts seconds while the backend runs (capped by
// a maximum that grows with the player's melds), keeps a total of seconds
// played in the player setting "inapptimer", and once per run credits the
// time the backend was stopped, measured in chain blocks of 600 seconds from
// the height stored in "inapptimer-last-seen-block".
//
// One timer per process (Service()). Any thread may call it: the counters are
// atomics, and changes happen under one mutex. The tick task runs on its own
// thread from Start until Stop (or the timer's end); tests drive tick() instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"

namespace tlk::timer {

// What the timer reads and writes outside itself.
class TimerEnvironment {
public:
    virtual ~TimerEnvironment() = default;
    // The player settings (empty text when absent; 0 for a non-number).
    virtual std::string GetConfiguration(const std::string& name) = 0;
    virtual int64_t GetConfigurationAsInt(const std::string& name) = 0;
    virtual void SetConfiguration(const std::string& name, const std::string& value) = 0;
    // A database transaction is open somewhere in the process.
    virtual bool IsTransactionExecuting() = 0;
    // Different melds the player has made.
    virtual int64_t MeldCount() = 0;
    // defaultGameCoolDownTime of the configuration, seconds.
    virtual int64_t DefaultCoolDownSeconds() = 0;
};

inline constexpr const char* kTotalSetting = "inapptimer";
inline constexpr const char* kLastSeenBlockSetting = "inapptimer-last-seen-block";

class InAppTimer {
public:
    struct Options {
        // False: no thread; the caller drives tick() (tests).
        bool runTickTask = true;
    };

    InAppTimer(std::shared_ptr<TimerEnvironment> env, Options options);
    explicit InAppTimer(std::shared_ptr<TimerEnvironment> env) : InAppTimer(std::move(env), Options{}) {}
    ~InAppTimer();
    InAppTimer(const InAppTimer&) = delete;
    InAppTimer& operator=(const InAppTimer&) = delete;

    // Restores the total and starts the tick task; a later call only resets.
    void Start();
    // Ends and joins the tick task; a second call does nothing. Start and
    // Stop belong to one thread (start-up and its stop).
    void Stop();
    // A factor of 0 or less is stored as 1.
    void SetTimeModifier(int64_t factor);
    // A fishing session began: the cool-down starts again from 0.
    void Reset();
    // The world clock's current height; applies the offline credit once per run.
    void MoveTimerToNextBlock(int32_t height);

    int64_t GetMaxCoolDownTime();
    int64_t GetCoolDownTimeInSeconds();

    // One second of the tick task.
    void tick();

    int64_t coolDownSeconds() const { return coolDownSeconds_.load(); }
    int64_t totalSeconds() const { return totalSeconds_.load(); }
    int64_t tickCount() const { return tickCount_.load(); }
    int64_t timeModifier() const { return timeModifier_.load(); }
    bool isInitialized() const { return isInitialized_.load(); }

    // Replaces what the timer reads and writes (start-up installs the database's).
    void setEnvironment(std::shared_ptr<TimerEnvironment> env);

private:
    std::shared_ptr<TimerEnvironment> env() const;
    void runTicks(std::stop_token stop);

    const Options options_;
    mutable std::mutex envMu_;
    std::shared_ptr<TimerEnvironment> env_;

    std::mutex timerLock_;
    std::atomic<int64_t> coolDownSeconds_{0};
    std::atomic<int64_t> totalSeconds_{0};
    std::atomic<int64_t> tickCount_{0};
    std::atomic<bool> isInitialized_{false};
    std::atomic<int64_t> timeModifier_{1};
    std::atomic<bool> wasReset_{false};
    std::atomic<int64_t> lastSeenBlock_{0};
    std::atomic<bool> catchUpPending_{true};
    std::atomic<int64_t> cap_{0};  // the maximum when the tick task started
    std::jthread ticker_;
};

// The running game's environment: the player settings, the database's
// transaction flag, the meld cache and the built-in configuration.
std::shared_ptr<TimerEnvironment> PlayerSettingsEnvironment();

// The process's timer.
InAppTimer& Service();

}  // namespace tlk::timer
