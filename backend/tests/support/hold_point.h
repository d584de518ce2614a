// A point where a task under test stops until the test lets it go: the task
// calls hold(), the test waits until it has come (waitHeld) and then
// release()s it, as a slow task or a busy machine may hold it. Each wait is
// bounded. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tlk::test {

class HoldPoint {
public:
    explicit HoldPoint(std::chrono::seconds holdLimit = std::chrono::seconds(10),
                       std::chrono::seconds waitLimit = std::chrono::seconds(10))
        : holdLimit_(holdLimit), waitLimit_(waitLimit) {}

    void hold() {
        std::unique_lock lock(mu_);
        held_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, holdLimit_, [&] { return released_; });
    }
    bool waitHeld() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, waitLimit_, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    const std::chrono::seconds holdLimit_;
    const std::chrono::seconds waitLimit_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    bool released_ = false;
};

}  // namespace tlk::test
