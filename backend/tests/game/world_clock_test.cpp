/*
 * Runs the world clock against a fake chain and checks which heights it ticks, stores and passes
 * to the timer. Most tests call the clock on their own thread: each sleep runs one scripted step
 * that changes the chain, and an empty script makes the sleep refuse, which ends the run. The fake
 * hooks record what the clock did, and the test compares those records afterwards. One test uses a
 * real thread and the real sleeper instead. The last ones put the game's own hooks and ticker over
 * an in-memory environment.
 */
#include "game/world_clock.h"

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "game/work.h"
#include "game/world_clock_tick.h"
#include "support/fake_game_boats.h"
#include "support/fake_game_env.h"
#include "support/temp_dir.h"

namespace tlk::game {
namespace {
namespace world_clock_test {

// The defaulted equality lets a test compare whole vectors of ticks, so order, height and the
// catch-up flag are all checked at once.
struct TickCall {
    int64_t height;
    bool catchingUp;
    bool operator==(const TickCall&) const = default;
};

// A chain whose height the script sets, and a record of what the clock did.
class FakeClockHooks final : public WorldClockHooks {
public:
    // Atomic because the threaded test polls from its own thread while the clock writes; the plain
    // vectors and counters below have no such protection.
    std::atomic<int64_t> height{0};
    std::atomic<bool> synced{true};
    std::atomic<bool> chainError{false};
    std::atomic<int64_t> lastProcessed{0};

    std::vector<TickCall> ticks;
    std::vector<int64_t> stored;
    std::vector<int64_t> timerMoves;
    std::vector<bool> afterCatchUp;
    int syncNotices = 0;
    std::atomic<bool> unreachable{false};
    int noPeerNotices = 0;

    bool IsFullySynced() override { return synced; }
    Result<int64_t> BestHeight() override {
        // A failed read is an error, not a height of 0, so the tests can check that the clock
        // keeps the two apart.
        if (chainError) return fail("chain client not reachable");
        return height.load();
    }
    int64_t LastProcessedHeight() override { return lastProcessed; }
    // Besides recording the height it feeds it back through LastProcessedHeight, so a clock that
    // starts over within one run continues from what it stored itself.
    void StoreLastProcessedHeight(int64_t h) override {
        stored.push_back(h);
        lastProcessed = h;
    }
    void MoveTimerToNextBlock(int64_t h) override { timerMoves.push_back(h); }
    void NoticeWaitForSync() override { ++syncNotices; }
    bool ChainUnreachable() override { return unreachable; }
    void NoticeNoChainPeers() override { ++noPeerNotices; }
    void Tick(int64_t h, bool catchingUp) override { ticks.push_back({h, catchingUp}); }
    void AfterCatchUp(bool stepsRan) override { afterCatchUp.push_back(stepsRan); }
};

// Each sleep runs the next step of the script (which changes the chain);
// when the script is done the clock is told to stop.
class ScriptedSleeper final : public Sleeper {
public:
    std::deque<std::function<void()>> script;
    std::vector<std::chrono::seconds> sleeps;

    // Returns at once without real waiting. The duration is recorded before the check, so the list
    // also holds the last, refused sleep.
    bool sleepFor(std::chrono::seconds d, std::stop_token stop) override {
        sleeps.push_back(d);
        if (stop.stop_requested() || script.empty()) return false;
        auto step = std::move(script.front());
        script.pop_front();
        step();
        return true;
    }
};

// The clock must stay the last member: members are initialised in the order of declaration, and
// its initialiser takes the two pointers above it.
struct ClockFixture {
    std::shared_ptr<FakeClockHooks> hooks = std::make_shared<FakeClockHooks>();
    std::shared_ptr<ScriptedSleeper> sleeper = std::make_shared<ScriptedSleeper>();
    WorldClock clock{hooks, sleeper};

    void then(std::function<void()> step) { sleeper->script.push_back(std::move(step)); }
    void setHeightNext(int64_t h) {
        // The step captures the fixture's address, so the fixture must stay in place until run
        // returns.
        then([this, h] { hooks->height = h; });
    }
    // A default stop token can never request a stop, so only the empty script ends this call.
    void run() { clock.run(std::stop_token{}); }
};

// The upper end is left out: range(1012, 1015, true) gives 1012, 1013 and 1014.
std::vector<TickCall> range(int64_t from, int64_t toExclusive, bool catchingUp) {
    std::vector<TickCall> out;
    for (int64_t h = from; h < toExclusive; ++h) out.push_back({h, catchingUp});
    return out;
}

// Catch-up begins with the stored height itself, not the one after it: 1000 to 1009 are ten
// catch-up ticks, and 1010 follows as an ordinary one.
TEST(WorldClock, CatchesUpAGapOneBlockAtATimeThenTicksTheWatchedHeight) {
    ClockFixture f;
    f.hooks->lastProcessed = 1000;
    f.hooks->height = 1010;
    f.run();  // the first watch pass ticks 1010, then the script is done

    auto want = range(1000, 1010, true);
    want.push_back({1010, false});
    EXPECT_EQ(f.hooks->ticks, want);
    std::vector<int64_t> stored;
    for (int64_t h = 1000; h <= 1010; ++h) stored.push_back(h);
    EXPECT_EQ(f.hooks->stored, stored) << "the height is stored after every block";
    // The timer skips the catch-up heights. It is moved to 1010 twice although that height is
    // ticked once.
    EXPECT_EQ(f.hooks->timerMoves, (std::vector<int64_t>{1010, 1010}));
    EXPECT_EQ(f.hooks->afterCatchUp, std::vector<bool>{true});
}

TEST(WorldClock, CatchUpIsBoundedTo432Blocks) {
    ClockFixture f;
    f.hooks->lastProcessed = 1000;
    f.hooks->height = 2000;
    f.run();
    // The gap is 1000 blocks, but catch-up starts at 2000 - 432 = 1568. That makes 432 catch-up
    // ticks, with 1999 at index 431, and one watch tick for 2000.
    ASSERT_EQ(f.hooks->ticks.size(), 433u);
    EXPECT_EQ(f.hooks->ticks.front(), (TickCall{1568, true}));
    EXPECT_EQ(f.hooks->ticks[431], (TickCall{1999, true}));
    EXPECT_EQ(f.hooks->ticks.back(), (TickCall{2000, false}));
}

// The fake's last processed height is still 0 here, which means a first run: the clock doesn't
// replay blocks up to 500, and AfterCatchUp is still called, with false.
TEST(WorldClock, FirstRunCatchesNothingUpAndTicksTheFirstHeightAtOnce) {
    ClockFixture f;
    f.hooks->height = 500;
    f.run();
    EXPECT_EQ(f.hooks->ticks, (std::vector<TickCall>{{500, false}}));
    EXPECT_EQ(f.hooks->stored, std::vector<int64_t>{500});
    EXPECT_EQ(f.hooks->afterCatchUp, std::vector<bool>{false});
}

TEST(WorldClock, WatchTicksSmallStepsAndRestartsAfterAJumpOfThree) {
    ClockFixture f;
    // Stored and current height are equal, so neither catch-up nor the first watch pass has
    // anything to tick.
    f.hooks->lastProcessed = 1010;
    f.hooks->height = 1010;
    f.setHeightNext(1010);  // nothing new: no tick
    f.setHeightNext(1012);  // +2: ticked at once, 1011 is skipped
    f.setHeightNext(1015);  // +3: the clock starts over and catches up 1012..1014
    f.run();

    std::vector<TickCall> want = {{1012, false}};
    // 1012 appears twice, first as a watch tick and then as the start of the catch-up, because the
    // restart begins at the stored height. 1011 is never ticked.
    for (auto t : range(1012, 1015, true)) want.push_back(t);
    want.push_back({1015, false});
    EXPECT_EQ(f.hooks->ticks, want);
    EXPECT_EQ(f.clock.restarts(), 1);
    EXPECT_EQ(f.hooks->lastProcessed.load(), 1015);
    // Holds for the refused last sleep too, so the restart adds no sync poll on a synced chain.
    for (auto d : f.sleeper->sleeps) EXPECT_EQ(d, kWatchInterval);
}

TEST(WorldClock, NoPassWhileNotSynced) {
    ClockFixture f;
    f.hooks->lastProcessed = 100;
    f.hooks->height = 105;
    f.hooks->synced = false;
    // Seven steps that change nothing carry the wait past the fifth, where a repeated toast would
    // show up; the eighth step ends it.
    for (int i = 0; i < 7; ++i) f.then([] {});
    f.then([&] { f.hooks->synced = true; });
    f.run();

    EXPECT_EQ(f.hooks->syncNotices, 1) << "the wait toast is posted once, after the fifth wait";
    EXPECT_EQ(f.hooks->noPeerNotices, 0);
    ASSERT_FALSE(f.hooks->ticks.empty());
    EXPECT_EQ(f.hooks->ticks.front(), (TickCall{100, true}));
    EXPECT_EQ(f.sleeper->sleeps.front(), kSyncPollInterval);
}

// While the chain client reaches no peer nothing is under way: the toast says
// so, once, instead of asking the player to wait; once peers answer, the wait
// toast follows, once.
TEST(WorldClock, AnUnreachableChainIsToldAndNotWaitedFor) {
    const struct {
        const char* what;
        int unreachableWaits;  // the first waits during which no peer is reachable
        int waits;
        int waitNotices;
        int noPeerNotices;
    } cases[] = {
        {"never reachable", 13, 12, 0, 1},
        {"reachable after a while", 8, 12, 1, 1},
        {"reachable before the toasts", 3, 12, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockFixture f;
        f.hooks->lastProcessed = 100;
        f.hooks->height = 105;
        f.hooks->synced = false;
        f.hooks->unreachable = true;
        // The flag starts as true and step i keeps it while i is below the limit. With 8, steps 1
        // to 7 leave the chain unreachable and step 8 clears it; with 13, none of the 12 steps
        // does.
        for (int i = 1; i <= c.waits; ++i)
            f.then([&f, i, &c] { f.hooks->unreachable = i < c.unreachableWaits; });
        f.then([&] { f.hooks->synced = true; });
        f.run();
        EXPECT_EQ(f.hooks->syncNotices, c.waitNotices);
        EXPECT_EQ(f.hooks->noPeerNotices, c.noPeerNotices);
    }
}

// Giving up during the wait must leave the stored height alone, so that the gap from 100 to 105 is
// still there for a later run.
TEST(WorldClock, NoPassAtAllWhenNeverSynced) {
    ClockFixture f;
    f.hooks->lastProcessed = 100;
    f.hooks->height = 105;
    f.hooks->synced = false;
    for (int i = 0; i < 3; ++i) f.then([] {});
    f.run();
    EXPECT_TRUE(f.hooks->ticks.empty());
    EXPECT_TRUE(f.hooks->stored.empty());
    EXPECT_TRUE(f.hooks->timerMoves.empty());
}

TEST(WorldClock, AChainErrorSkipsThePassInsteadOfStoringZero) {
    ClockFixture f;
    f.hooks->lastProcessed = 200;
    f.hooks->height = 200;
    f.then([&] { f.hooks->chainError = true; });
    f.then([&] {
        f.hooks->chainError = false;
        f.hooks->height = 201;
    });
    f.run();

    // A failed read taken as height 0 would count as a lower height and be stored, and 201 would
    // then look like a large jump. The restart count below rules that out as well.
    for (auto h : f.hooks->stored) EXPECT_NE(h, 0);
    for (auto h : f.hooks->timerMoves) EXPECT_NE(h, 0);
    EXPECT_EQ(f.hooks->ticks.back(), (TickCall{201, false}));
    EXPECT_EQ(f.clock.restarts(), 0);
}

TEST(WorldClock, AChainErrorAtStartWaitsInsteadOfMovingTheTimerToZero) {
    ClockFixture f;
    f.hooks->lastProcessed = 300;
    f.hooks->chainError = true;
    f.then([&] {
        f.hooks->chainError = false;
        f.hooks->height = 302;
    });
    f.run();
    EXPECT_EQ(f.hooks->ticks.front(), (TickCall{300, true}));
    for (auto h : f.hooks->timerMoves) EXPECT_NE(h, 0);
}

// When the chain falls back, the lower height becomes the new base. 400 itself is not stored
// again, since nothing was new at the start.
TEST(WorldClock, ALowerHeightIsStoredWithoutATick) {
    ClockFixture f;
    f.hooks->lastProcessed = 400;
    f.hooks->height = 400;
    f.setHeightNext(399);
    f.run();
    EXPECT_TRUE(f.hooks->ticks.empty());
    EXPECT_EQ(f.hooks->stored, std::vector<int64_t>{399});
}

// A second Start on a running clock must add no second thread's ticks, and Stop must also return
// for a clock whose Start was refused.
TEST(WorldClock, StartAndStopOnItsOwnThread) {
    auto hooks = std::make_shared<FakeClockHooks>();
    hooks->height = 10;
    // The real sleeper: Stop must wake it at once, not after 30 seconds.
    WorldClock clock(hooks, std::make_shared<RealSleeper>());
    clock.Start();
    clock.Start();
    // Separate hooks, so that a tick from the refused clock would show in its own record.
    auto otherHooks = std::make_shared<FakeClockHooks>();
    otherHooks->height = 10;
    WorldClock other(otherHooks, std::make_shared<RealSleeper>());
    other.Start();  // one clock per process: refused while the first runs
    // The hooks' vectors are read only after Stop joins the thread.
    EXPECT_TRUE(test::waitFor([&] { return hooks->lastProcessed.load() != 0; }));
    clock.Stop();
    other.Stop();
    EXPECT_EQ(hooks->ticks, (std::vector<TickCall>{{10, false}}));
    EXPECT_TRUE(otherHooks->ticks.empty());

    other.Start();  // the first clock ended: now the other may run
    EXPECT_TRUE(test::waitFor([&] { return otherHooks->lastProcessed.load() != 0; }));
    other.Stop();
}

// The clock over the game: the chain and "last-processed-block-height" of the
// in-memory environment, and the real tick.
TEST(WorldClockOverTheGame, AdvancesWorkBlockByBlockAndStoresTheHeight) {
    auto env = std::make_shared<test::FakeGameEnv>();
    auto boats = std::make_shared<test::FakeBoatWorld>();
    auto ticker = std::make_shared<WorldTicker>(env, boats, [] { return int64_t{1000}; });
    std::vector<int64_t> timer;
    int notices = 0;
    auto hooks = std::make_shared<GameClockHooks>(
        ticker, [&](int64_t h) { timer.push_back(h); }, [&] { ++notices; });
    auto sleeper = std::make_shared<ScriptedSleeper>();
    WorldClock clock(hooks, sleeper);

    env->putFacility("AL", "research-centre", 1);
    Work w;
    w.Product = {"hull-research-1", 1, "Hull", ""};
    // The work spans two blocks: at 1001 it is (1001 - 1000) / 2 = 50 % done, and at 1002 it is
    // complete.
    w.StartChainBlock = 1000;
    w.EndChainBlock = 1002;
    env->SetConfiguration("AL_research-centre_current-work", w.ToJson());
    env->SetConfiguration(kLastProcessedHeightKey, "1000");
    env->height = 1001;

    std::vector<int64_t> progress;
    auto readProgress = [&] {
        auto text = env->GetConfiguration("AL_research-centre_current-work");
        // -1 stands for an emptied entry, which is how completed work shows here.
        progress.push_back(text.empty() ? -1 : WorkFromJson(text)->WorkCompletenessInPercent);
    };
    // Catch-up ticks 1000, the watch ticks 1001; then the chain moves on.
    sleeper->script.push_back([&] {
        // Read before the height moves on, so the value belongs to the tick of 1001.
        readProgress();
        env->height = 1002;
    });
    sleeper->script.push_back([&] { readProgress(); });
    clock.run(std::stop_token{});

    EXPECT_EQ(progress, (std::vector<int64_t>{50, -1})) << "50 % after one of two blocks, then completed";
    EXPECT_EQ(env->GetConfiguration("research_hull-research-1"), "1");
    EXPECT_EQ(env->GetConfiguration(kLastProcessedHeightKey), "1002");
    EXPECT_EQ(timer, (std::vector<int64_t>{1001, 1001, 1002}));
    // The tick of 1002 leaves the birth block as it was.
    EXPECT_EQ(env->GetConfiguration("facility-birth-block_AL_research-centre"), "1001");
    EXPECT_EQ(boats->calls(), std::vector<std::string>{"fix anchoring"});
    EXPECT_EQ(notices, 0);
}

TEST(WorldClockOverTheGame, AStoredHeightThatIsNotANumberCountsAsAFirstRun) {
    auto env = std::make_shared<test::FakeGameEnv>();
    auto ticker = std::make_shared<WorldTicker>(env, std::make_shared<test::FakeBoatWorld>(), nullptr);
    GameClockHooks hooks(ticker, nullptr, nullptr);
    // The whole text has to be a number: "1.5" is not cut to 1, and a leading space is refused.
    for (const char* text : {"", "abc", "1.5", " 7"}) {
        env->SetConfiguration(kLastProcessedHeightKey, text);
        EXPECT_EQ(hooks.LastProcessedHeight(), 0) << text;
    }
    // A plus sign and leading zeros are accepted, and the digits are read as decimal: octal would
    // give 34.
    env->SetConfiguration(kLastProcessedHeightKey, "+0042");
    EXPECT_EQ(hooks.LastProcessedHeight(), 42);
}

}  // namespace world_clock_test
}  // namespace
}  // namespace tlk::game
