/*
 * Exercises a manual timer service, whose clock the tests move with advance(), and one that runs
 * on real time. Callbacks record when they ran, and sleeping threads report through an atomic
 * result. Before moving the clock, a test waits until pending() shows the sleeper, because thread
 * start-up is not ordered with the advance.
 */
#include "base/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tlk {
namespace {

using namespace std::chrono_literals;

TEST(ManualTimers, AdvanceFiresWhatFellDueInDeadlineOrderAtItsOwnTime) {
    ManualTimers t;
    int64_t start = t.clock().unixSeconds();
    std::vector<std::pair<int, int64_t>> fired;
    t.after(30s, [&] { fired.emplace_back(30, t.clock().unixSeconds() - start); });
    t.after(10s, [&] { fired.emplace_back(10, t.clock().unixSeconds() - start); });
    TimerId cancelled = t.after(20s, [&] { fired.emplace_back(20, 0); });
    t.cancel(cancelled);
    t.advance(9s);
    EXPECT_TRUE(fired.empty());
    // This single step takes the clock from 9 s to 34 s, yet the callbacks must see 10 and 30,
    // their own deadlines, not the end of the step.
    t.advance(25s);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(10, int64_t{10}));
    EXPECT_EQ(fired[1], std::make_pair(30, int64_t{30}));
    EXPECT_EQ(t.clock().unixSeconds() - start, 34);
    EXPECT_EQ(t.pending(), 0u);
}

TEST(ManualTimers, TickerFiresOncePerPeriodUntilStopped) {
    auto t = std::make_shared<ManualTimers>();
    int ticks = 0;
    Ticker ticker(t, 2min, [&] { ++ticks; });
    // Periods end at 2, 4 and 6 minutes, so seven minutes hold three ticks.
    t->advance(7min);
    EXPECT_EQ(ticks, 3);
    ticker.stop();
    t->advance(10min);
    EXPECT_EQ(ticks, 3);
}

TEST(ManualTimers, SleepEndsWhenTheClockPassesItOrOnStop) {
    ManualTimers t;
    // The value -1 means still asleep, 1 that the sleep ran its full time and 0 that it was
    // stopped.
    std::atomic<int> result{-1};
    std::jthread sleeper([&](std::stop_token st) { result = t.sleepFor(1min, st) ? 1 : 0; });
    // An advance made before the sleep is registered would not count towards it, and the sleeper
    // would then wait for a minute that never comes.
    ASSERT_TRUE(test::waitFor([&] { return t.pending() == 1; }));
    t.advance(59s);
    EXPECT_EQ(result.load(), -1);
    t.advance(1s);
    EXPECT_TRUE(test::waitFor([&] { return result.load() == 1; }));

    std::jthread stopped([&](std::stop_token st) { result = t.sleepFor(1h, st) ? 1 : 0; });
    ASSERT_TRUE(test::waitFor([&] { return t.pending() == 1; }));
    stopped.request_stop();
    EXPECT_TRUE(test::waitFor([&] { return result.load() == 0; }));
    stopped.join();
    EXPECT_EQ(t.pending(), 0u);
}

// A time read off the clock is kept however far the clock moved since: a
// pause reckoned before the clock moved ends when it was due, not later, and
// one whose time has come does not wait at all.
TEST(ManualTimers, ATimeReadBeforeTheClockMovedIsKeptExactly) {
    ManualTimers t;
    const auto due = t.now() + 10s;
    t.advance(4s);
    std::atomic<int> result{-1};
    std::jthread sleeper([&](std::stop_token st) { result = t.sleepUntil(due, st) ? 1 : 0; });
    ASSERT_TRUE(test::waitFor([&] { return t.pending() == 1; }));
    // The clock now stands at 4 + 5 = 9 s, one second short of the deadline. The next second ends
    // the sleep, although it has lasted only 6 s.
    t.advance(5s);
    EXPECT_EQ(result.load(), -1);
    t.advance(1s);
    EXPECT_TRUE(test::waitFor([&] { return result.load() == 1; }));
    sleeper.join();

    int fired = 0;
    // The clock is exactly at the deadline. Nothing is scheduled, the id is 0, and the callback
    // does not run later either.
    EXPECT_EQ(t.at(due, [&] { ++fired; }), 0u);
    EXPECT_TRUE(t.sleepUntil(due - 1s, std::stop_token{}));
    t.advance(1h);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(t.pending(), 0u);
}

TEST(RealTimers, AnEarlierTimerAddedLaterStillFiresFirst) {
    RealTimers t;
    std::atomic<int> order{0}, early{0}, late{0};
    // The hour-long timer goes in first: a service that slept on until that deadline would miss
    // the 1 ms timer added after it.
    t.after(1h, [&] { late = ++order; });
    t.after(1ms, [&] { early = ++order; });
    EXPECT_TRUE(test::waitFor([&] { return early.load() == 1; }));
    EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace tlk
