// A table-change listener that holds the delivery task in its reports until
// released (each wait bounded), as a slow task or a busy machine may: the
// reports queued behind it wait, and caches learn of changes only late.
#pragma once

#include "tdb/listeners.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace tlk::test {

class HoldingListener : public tdb::DbEventListener {
public:
    void OnDbModelChanged(const std::string&) override {
        std::unique_lock lock(mu_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    }
    // Whether the delivery task has come into a report (bounded wait).
    bool waitEntered() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool released_ = false;
};

}  // namespace tlk::test
