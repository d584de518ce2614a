// The world clock: the one background task that advances game time with the
// chain. It waits until the light client is fully synced, catches up the
// blocks missed while the program was stopped (at most 432, one tick each),
// then reads the best height every 30 seconds and ticks each new height. A
// jump of more than 2 blocks (the computer slept) starts it over, so that the
// missed blocks are caught up one by one. A pass in which the chain answers an
// error is skipped: the stored height and the cool-down timer keep their value.
//
// One clock per process (the game service owns it). Start/Stop may be called
// from any thread; the hooks run on the clock's own thread. Tests drive
// run() on their own thread with a scripted Sleeper.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/result.h"

namespace tlk::game {

inline constexpr const char* kLastProcessedHeightKey = "last-processed-block-height";
inline constexpr int64_t kMaxCatchUpSteps = 432;
inline constexpr int64_t kMaxWatchedStep = 2;
inline constexpr std::chrono::seconds kWatchInterval{30};
inline constexpr std::chrono::seconds kSyncPollInterval{1};
inline constexpr int kSyncWaitsBeforeNotice = 5;

// How the clock waits. false: the stop token was triggered, the clock ends.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual bool sleepFor(std::chrono::seconds d, std::stop_token stop) = 0;
};

// Sleeps on a condition that the stop token wakes.
class RealSleeper final : public Sleeper {
public:
    bool sleepFor(std::chrono::seconds d, std::stop_token stop) override;
};

// What the clock reads and calls.
class WorldClockHooks {
public:
    virtual ~WorldClockHooks() = default;
    virtual bool IsFullySynced() = 0;
    virtual Result<int64_t> BestHeight() = 0;
    // "last-processed-block-height": 0 when missing or not a number.
    virtual int64_t LastProcessedHeight() = 0;
    virtual void StoreLastProcessedHeight(int64_t height) = 0;
    // The in-game cool-down timer follows the chain.
    virtual void MoveTimerToNextBlock(int64_t height) = 0;
    // The toast that asks to wait for the wallet's full sync.
    virtual void NoticeWaitForSync() = 0;
    // Whether the chain client has looked for peers long enough and reached
    // none: then nothing is under way, and the player is told that instead.
    virtual bool ChainUnreachable() = 0;
    // The toast that says no chain peer can be reached.
    virtual void NoticeNoChainPeers() = 0;
    // Advances work and journeys to height.
    virtual void Tick(int64_t height, bool catchingUp) = 0;
    // After the catch-up: record missing facility birth blocks, repair stray
    // boats, and mark the world dirty when any step ran.
    virtual void AfterCatchUp(bool stepsRan) = 0;
};

class WorldClock {
public:
    WorldClock(std::shared_ptr<WorldClockHooks> hooks, std::shared_ptr<Sleeper> sleeper);
    ~WorldClock();
    WorldClock(const WorldClock&) = delete;
    WorldClock& operator=(const WorldClock&) = delete;

    // Starts the clock's thread; a second call does nothing, and so does a
    // start while another clock of the process runs.
    void Start();
    // Ends the thread and waits for it.
    void Stop();

    // The clock's body (`WorldClockTick`): runs until stop is requested,
    // starting over after each jump of the height.
    void run(std::stop_token stop);

    // How many times the clock started over after a jump (for tests and logs).
    int restarts() const { return restarts_.load(); }

private:
    enum class Pass { Jumped, Stopped };
    Pass runOnce(std::stop_token stop);

    std::shared_ptr<WorldClockHooks> hooks_;
    std::shared_ptr<Sleeper> sleeper_;
    std::atomic<int> restarts_{0};
    std::mutex mu_;
    std::jthread thread_;
};

}  // namespace tlk::game
