#include "game/world_clock.h"

#include <algorithm>
#include <condition_variable>

#include "log/log.h"

namespace tlk::game {

bool RealSleeper::sleepFor(std::chrono::seconds d, std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

namespace {
// One clock task per process: two would tick the same blocks twice.
std::atomic<bool> clockRunning{false};
}  // namespace

WorldClock::WorldClock(std::shared_ptr<WorldClockHooks> hooks, std::shared_ptr<Sleeper> sleeper)
    : hooks_(std::move(hooks)), sleeper_(std::move(sleeper)) {}

WorldClock::~WorldClock() { Stop(); }

void WorldClock::Start() {
    std::lock_guard lock(mu_);
    if (thread_.joinable()) return;
    if (clockRunning.exchange(true)) {
        log::Error("A world clock is already running in this process");
        return;
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void WorldClock::Stop() {
    std::jthread t;
    {
        std::lock_guard lock(mu_);
        t = std::move(thread_);
    }
    if (t.joinable()) {
        t.request_stop();
        t.join();
        clockRunning.store(false);
    }
}

void WorldClock::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (runOnce(stop) == Pass::Stopped) return;
        // Starting over instead of ticking the new height at once lets the
        // catch-up replay every block that passed while we were away.
        log::Info("Detected wake up from sleep mode, reinitializing...");
        restarts_.fetch_add(1);
    }
}

WorldClock::Pass WorldClock::runOnce(std::stop_token stop) {
    int64_t height = 0;
    for (;;) {
        // 1. Wait for full sync.
        int waits = 0;
        bool noticedWait = false;
        bool noticedUnreachable = false;
        while (!hooks_->IsFullySynced()) {
            if (!sleeper_->sleepFor(kSyncPollInterval, stop)) return Pass::Stopped;
            log::Info("Sleeping with work cycles until wallet comes to full sync");
            if (++waits <= kSyncWaitsBeforeNotice) continue;
            // Each toast once per wait; "please wait" until the light
            // client's sync reason says no chain peer can be reached.
            if (hooks_->ChainUnreachable()) {
                if (!noticedUnreachable) hooks_->NoticeNoChainPeers();
                noticedUnreachable = true;
            } else {
                if (!noticedWait) hooks_->NoticeWaitForSync();
                noticedWait = true;
            }
        }
        log::Info("The wallet is up to date");
        // A height we cannot read is no height at all: catching up to 0 would
        // move the cool-down timer back, so wait and ask again.
        auto best = hooks_->BestHeight();
        if (best) {
            height = *best;
            break;
        }
        log::Warn("Failed to read the best block, waiting:", best.error());
        if (!sleeper_->sleepFor(kSyncPollInterval, stop)) return Pass::Stopped;
    }

    // 2. and 3. Catch up.
    const int64_t last = hooks_->LastProcessedHeight();
    log::Info("The last seen block is", last, "and the current block is", height);
    int64_t processed = last;
    bool stepsRan = false;
    if (last > 0) {
        const int64_t steps = std::min(height - last, kMaxCatchUpSteps);
        log::Info("Catch up steps for work items is", steps);
        for (int64_t j = height - steps; j < height; ++j) {
            if (stop.stop_requested()) return Pass::Stopped;
            log::Info("catching up with ledger with block height:", j);
            hooks_->Tick(j, true);
            hooks_->StoreLastProcessedHeight(j);
            processed = j;
            stepsRan = true;
        }
        hooks_->MoveTimerToNextBlock(height);
    }

    // 4.
    hooks_->AfterCatchUp(stepsRan);

    // 5. Watch.
    for (;;) {
        if (stop.stop_requested()) return Pass::Stopped;
        auto best = hooks_->BestHeight();
        if (!best) {
            // Skip the pass: storing 0 would make the next start catch up nothing.
            log::Warn("Failed to read the best block, skipping this pass:", best.error());
            if (!sleeper_->sleepFor(kWatchInterval, stop)) return Pass::Stopped;
            continue;
        }
        const int64_t now = *best;
        if (now == processed) {
            if (!sleeper_->sleepFor(kWatchInterval, stop)) return Pass::Stopped;
            continue;
        }
        if (processed > 0 && now - processed > kMaxWatchedStep) return Pass::Jumped;
        if (processed < now) hooks_->Tick(now, false);
        hooks_->StoreLastProcessedHeight(now);
        hooks_->MoveTimerToNextBlock(now);
        if (!sleeper_->sleepFor(kWatchInterval, stop)) return Pass::Stopped;
        processed = now;
    }
}

}  // namespace tlk::game
