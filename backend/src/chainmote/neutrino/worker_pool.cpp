#include "chainmote/neutrino/worker_pool.h"

#include <utility>

namespace tlk::chainmote::neutrino {

bool WorkerPool::run(std::function<void()>&& fn) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    if (!idle_.empty()) {
        Worker* w = idle_.back();
        idle_.pop_back();
        w->task = std::move(fn);
        w->cv.notify_one();
        return true;
    }
    auto& w = workers_.emplace_back(std::make_unique<Worker>());
    w->task = std::move(fn);
    w->thread = std::thread([this, raw = w.get()] { loop(*raw); });
    return true;
}

void WorkerPool::loop(Worker& w) {
    std::unique_lock lock(mu_);
    for (;;) {
        // A task handed over before stop still runs: its caller waits for it.
        w.cv.wait(lock, [&] { return w.task || stopped_; });
        if (!w.task) return;
        auto task = std::exchange(w.task, nullptr);
        lock.unlock();
        task();
        // What the task holds goes before the thread is offered again.
        task = nullptr;
        lock.lock();
        if (stopped_) return;
        idle_.push_back(&w);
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
    std::function<void()> task = [this, fn = std::move(fn)]() mutable {
        fn();
        fn = nullptr;
        // Notified under the lock: the waiter cannot return, and destroy the
        // group, before this task has let go of it.
        std::lock_guard lock(mu_);
        --running_;
        cv_.notify_all();
    };
    if (pool_.run(std::move(task))) return;
    own_.emplace_back(std::move(task));
}

void TaskGroup::wait() {
    {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return running_ == 0; });
    }
    own_.clear();
}

}  // namespace tlk::chainmote::neutrino
