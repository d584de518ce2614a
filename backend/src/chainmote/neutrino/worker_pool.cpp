#include "chainmote/neutrino/worker_pool.h"

#include <utility>

namespace tlk::chainmote::neutrino {

bool WorkerPool::run(std::function<void()>&& fn, std::function<void()> then) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    Worker* w = nullptr;
    if (!idle_.empty()) {
        w = idle_.back();
        idle_.pop_back();
    } else {
        w = workers_.emplace_back(std::make_unique<Worker>()).get();
        w->thread = std::thread([this, w] { loop(*w); });
    }
    w->task = std::move(fn);
    w->then = std::move(then);
    w->cv.notify_one();
    return true;
}

void WorkerPool::loop(Worker& w) {
    std::unique_lock lock(mu_);
    for (;;) {
        // A task handed over before stop still runs: its caller waits for it.
        w.cv.wait(lock, [&] { return w.task || stopped_; });
        if (!w.task) return;
        auto task = std::exchange(w.task, nullptr);
        auto then = std::exchange(w.then, nullptr);
        lock.unlock();
        task();
        // What the task holds goes before the thread is offered again.
        task = nullptr;
        lock.lock();
        if (!stopped_) idle_.push_back(&w);
        if (then) {
            lock.unlock();
            then();
            then = nullptr;
            lock.lock();
        }
    }
}

void WorkerPool::stop() {
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        idle_.clear();
        workers.swap(workers_);
        for (auto& w : workers) w->cv.notify_one();
    }
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
}

void TaskGroup::run(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        ++running_;
    }
    // Notified under the lock: the waiter cannot return, and destroy the
    // group, before this has let go of it.
    auto done = [this] {
        std::lock_guard lock(mu_);
        --running_;
        cv_.notify_all();
    };
    if (pool_.run(std::move(fn), done)) return;
    own_.emplace_back([fn = std::move(fn), done]() mutable {
        fn();
        fn = nullptr;
        done();
    });
}

void TaskGroup::wait() {
    {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return running_ == 0; });
    }
    own_.clear();
}

}  // namespace tlk::chainmote::neutrino
