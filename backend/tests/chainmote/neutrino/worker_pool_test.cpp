// The query workers' thread pool: threads come back for later tasks, tasks
// never wait behind each other, and stop waits for running tasks while a
// group that meets a stopped pool still runs and waits for its tasks.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "chainmote/neutrino/worker_pool.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace worker_pool_test {

// Runs n tasks in one group, each waiting until all n run at once, and
// returns the threads they ran on (empty when they never met).
std::set<std::thread::id> runTogether(WorkerPool& pool, int n) {
    std::mutex mu;
    std::set<std::thread::id> ids;
    std::atomic<int> arrived{0};
    std::atomic<bool> allMet{true};
    {
        TaskGroup group(pool);
        for (int i = 0; i < n; ++i)
            group.run([&] {
                ++arrived;
                if (!test::waitFor([&] { return arrived.load() == n; })) allMet = false;
                std::lock_guard lock(mu);
                ids.insert(std::this_thread::get_id());
            });
    }
    if (!allMet) return {};
    return ids;
}

TEST(WorkerPool, ThreadsComeBackForLaterTasksAndTasksNeverQueue) {
    WorkerPool pool;
    const auto first = runTogether(pool, 3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_FALSE(first.contains(std::this_thread::get_id()));
    // A thread is free again by the time its group's wait returns, so
    // back-to-back queries start nothing new.
    for (int i = 0; i < 200; ++i) {
        const auto one = runTogether(pool, 1);
        ASSERT_EQ(one.size(), 1u);
        ASSERT_TRUE(first.contains(*one.begin())) << "round " << i;
    }
    // Fewer tasks than idle threads start nothing new; more grow the pool.
    const auto second = runTogether(pool, 2);
    ASSERT_EQ(second.size(), 2u);
    for (const auto& id : second) EXPECT_TRUE(first.contains(id));
    const auto third = runTogether(pool, 4);
    ASSERT_EQ(third.size(), 4u);
    int reused = 0;
    for (const auto& id : third) reused += first.contains(id);
    EXPECT_EQ(reused, 3);
}

// Whether the thread is asleep in the kernel (in a join or a lock) rather
// than running.
bool workerPoolTestThreadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

TEST(WorkerPool, StopWaitsForTheRunningTaskAndAStoppedPoolStillServesGroups) {
    WorkerPool pool;
    std::atomic<pid_t> stopperTid{0};
    std::atomic<bool> finished{false}, stopReturned{false}, finishedWhenStopReturned{false};
    std::atomic<bool> sawStopWaiting{false};
    TaskGroup group(pool);
    group.run([&] {
        // Held until stop has begun (the pool takes no more tasks) and its
        // thread sleeps in it, or until stop returned without waiting.
        test::waitFor([&] {
            if (stopReturned.load()) return true;
            if (pool.run([] {})) return false;
            return sawStopWaiting = workerPoolTestThreadSleeps(stopperTid.load());
        });
        finished = true;
    });
    std::jthread stopper([&] {
        stopperTid = static_cast<pid_t>(::syscall(SYS_gettid));
        pool.stop();
        finishedWhenStopReturned = finished.load();
        stopReturned = true;
    });
    stopper.join();
    EXPECT_TRUE(sawStopWaiting) << "stop returned before the task ended";
    EXPECT_TRUE(finishedWhenStopReturned);

    // As a query that meets the client's Stop: its tasks still run, and
    // wait returns once they have.
    std::atomic<int> ran{0};
    group.run([&] { ++ran; });
    group.run([&] { ++ran; });
    group.wait();
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace worker_pool_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
