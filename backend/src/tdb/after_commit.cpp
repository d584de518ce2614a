#include "tdb/after_commit.h"

#include "log/log.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace tlk::tdb::detail {

namespace {

struct Batch {
    uint64_t place = 0;
    std::vector<AfterCommitAction> actions;
};

struct Line {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Batch> queue;
    uint64_t next = 1;
    uint64_t done = 0;
    bool running = false;
};

// Never destroyed: a background task may commit while statics are torn down.
Line& line() {
    static auto* l = new Line;
    return *l;
}

thread_local bool runningHere = false;

void runOne(AfterCommitAction& action) {
    // The transaction is already committed: a failing action must not stop
    // the others or escape into the committing caller.
    try {
        action();
    } catch (const std::exception& e) {
        log::Error("An action after a commit failed:", e.what());
    } catch (...) {
        log::Error("An action after a commit failed");
    }
}

}  // namespace

uint64_t queueCommitted(std::vector<AfterCommitAction> actions) {
    if (actions.empty()) return 0;
    auto& l = line();
    std::lock_guard lock(l.mu);
    const uint64_t place = l.next++;
    l.queue.push_back({place, std::move(actions)});
    return place;
}

void runCommitted(uint64_t place) {
    if (place == 0 || runningHere) return;
    auto& l = line();
    std::unique_lock lock(l.mu);
    while (l.done < place) {
        if (l.running) {
            l.cv.wait(lock);
            continue;
        }
        l.running = true;
        runningHere = true;
        // Drain everything, not just up to place: batches queued by the
        // actions themselves have nobody else waiting to run them.
        while (!l.queue.empty()) {
            Batch b = std::move(l.queue.front());
            l.queue.pop_front();
            lock.unlock();
            for (auto& a : b.actions) runOne(a);
            lock.lock();
            l.done = b.place;
            l.cv.notify_all();
        }
        l.running = false;
        runningHere = false;
        l.cv.notify_all();
    }
}

}  // namespace tlk::tdb::detail
