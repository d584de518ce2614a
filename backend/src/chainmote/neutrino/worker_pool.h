// Long-lived threads for the light client's short tasks: the per-peer
// workers of a peer query and the filter fetches. Starting a thread for each
// of them cost a thread per query, and so a steady trickle of threads during
// a sync; here a task takes an idle thread, or a new one when none is idle,
// and the thread stays for the next task. The pool grows to the most tasks
// that ever ran at once and no further. A task never waits in a queue behind
// another, so tasks may wait for each other.
//
// Any thread may run tasks. stop waits for the running tasks, which must end
// by themselves (the client's tasks end on its quit signal), and joins every
// thread; after it the pool runs nothing. The owner stops it before the state
// its tasks use goes away.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tlk::chainmote::neutrino {

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool() { stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs fn on a thread of the pool, then, once that thread is offered for
    // the next task, then (when given): whoever then wakes finds the thread
    // free. Once the pool has stopped: false, and fn is left to the caller
    // as it was.
    bool run(std::function<void()>&& fn, std::function<void()> then = {});
    void stop();

private:
    struct Worker {
        std::condition_variable cv;
        std::function<void()> task, then;  // under the pool's mu_
        std::thread thread;
    };
    void loop(Worker& w);

    std::mutex mu_;
    bool stopped_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> idle_;
};

// The tasks of one query: wait returns once every task run through the
// group has returned, and the destructor waits too, so no task outlives the
// state it shares with the query. Once the pool has stopped (a query that
// meets the client's Stop), a task gets a thread of its own instead. One
// thread runs the tasks and waits for them.
class TaskGroup {
public:
    explicit TaskGroup(WorkerPool& pool) : pool_(pool) {}
    ~TaskGroup() { wait(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> fn);
    void wait();

private:
    WorkerPool& pool_;
    std::mutex mu_;
    std::condition_variable cv_;
    size_t running_ = 0;
    std::vector<std::jthread> own_;
};

}  // namespace tlk::chainmote::neutrino
