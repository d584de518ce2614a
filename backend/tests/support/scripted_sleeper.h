// A sleeper for tasks under test: each sleep returns at once after moving a
// ManualClock on by the time asked for and running the test's hook (which
// may pump fake peers). It ends the task (returns false) on stop or once its
// budget of sleeps is spent. Safe from any thread; the hook runs on the
// sleeping thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "game/world_clock.h"

namespace tlk::test {

class ScriptedSleeper final : public game::Sleeper {
public:
    explicit ScriptedSleeper(std::shared_ptr<ManualClock> clock = nullptr, int budget = 1'000)
        : clock_(std::move(clock)), budget_(budget) {}

    bool sleepFor(std::chrono::seconds d, std::stop_token stop) override {
        std::function<void()> hook;
        {
            std::lock_guard g(mu_);
            if (stop.stop_requested() || budget_ <= 0) return false;
            --budget_;
            slept_.push_back(d);
            hook = hook_;
        }
        if (clock_) clock_->advance(d);
        if (hook) hook();
        return !stop.stop_requested();
    }

    void onSleep(std::function<void()> hook) {
        std::lock_guard g(mu_);
        hook_ = std::move(hook);
    }
    void setBudget(int budget) {
        std::lock_guard g(mu_);
        budget_ = budget;
    }
    std::vector<std::chrono::seconds> slept() {
        std::lock_guard g(mu_);
        return slept_;
    }
    std::chrono::seconds total() {
        std::lock_guard g(mu_);
        std::chrono::seconds sum{0};
        for (auto d : slept_) sum += d;
        return sum;
    }

private:
    std::shared_ptr<ManualClock> clock_;
    std::mutex mu_;
    int budget_;
    std::vector<std::chrono::seconds> slept_;
    std::function<void()> hook_;
};

}  // namespace tlk::test
