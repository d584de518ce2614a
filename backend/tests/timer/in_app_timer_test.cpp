/*
 * Drives the cool-down timer by hand, so a day of play passes without waiting. MemoryEnvironment
 * holds the settings, the meld count and the transaction flag, while the fake current wallet
 * supplies block height and sync state. The Timer fixture switches off the background task, and
 * its tests call Start, which loads the saved total, and then tick, Reset or MoveTimerToNextBlock.
 * The TimerTask tests let the real task run and check that it ticks and can be stopped.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "support/fake_wallet.h"
#include "support/temp_dir.h"
#include "timer/in_app_timer.h"

namespace tlk::timer {
namespace {
namespace in_app_timer_test {

// Settings in memory, with the meld count and transaction flag a test sets.
class MemoryEnvironment final : public TimerEnvironment {
public:
    std::string GetConfiguration(const std::string& name) override {
        std::lock_guard lock(mu);
        auto it = settings.find(name);
        return it == settings.end() ? "" : it->second;
    }
    // The whole text must be a number: "12x" stops after 2 of 3 characters and gives 0, and stoll
    // throws for "" and "abc", which gives 0 too. The lock is taken inside GetConfiguration;
    // holding it here as well would deadlock, as the mutex is not recursive.
    int64_t GetConfigurationAsInt(const std::string& name) override {
        auto text = GetConfiguration(name);
        try {
            size_t used = 0;
            auto v = std::stoll(text, &used);
            return used == text.size() ? v : 0;
        } catch (...) {
            return 0;
        }
    }
    void SetConfiguration(const std::string& name, const std::string& value) override {
        std::lock_guard lock(mu);
        settings[name] = value;
        ++writes;
    }
    bool IsTransactionExecuting() override { return transactionOpen; }
    int64_t MeldCount() override { return melds; }
    // 21 hours of 3600 seconds.
    int64_t DefaultCoolDownSeconds() override { return 75600; }

    // Guards settings and writes against the tick task. Tests reach into settings without it,
    // which is allowed only while no tick task runs.
    std::mutex mu;
    std::map<std::string, std::string> settings;
    // Counts the calls of SetConfiguration, so a test can show that nothing was stored at all.
    int writes = 0;
    std::atomic<bool> transactionOpen{false};
    std::atomic<int64_t> melds{0};
};

class Timer : public ::testing::Test {
protected:
    void SetUp() override { wallet->chain()->setHeight(0); }

    // Must be declared before the timer, which is built from it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<MemoryEnvironment> env = std::make_shared<MemoryEnvironment>();
    InAppTimer timer{env, InAppTimer::Options{.runTickTask = false}};
    test::ScopedCurrentWallet wallet;

    void ticks(int n) {
        for (int i = 0; i < n; ++i) timer.tick();
    }
};

TEST_F(Timer, MaximumGrowsByAnHourPerMeld) {
    EXPECT_EQ(timer.GetMaxCoolDownTime(), 75600);
    env->melds = 3;
    // 75600 + 3 * 3600.
    EXPECT_EQ(timer.GetMaxCoolDownTime(), 86400);
}

TEST_F(Timer, CoolDownStopsAtTheCapAndTheRemainingTimeAtZero) {
    env->melds = 3;
    timer.Start();
    // 90000 ticks run past the maximum of 86400. The cool-down stops there while the total goes
    // on, and the remaining time stays at 0 and does not drop to -3600.
    ticks(90000);
    EXPECT_EQ(timer.coolDownSeconds(), 86400);
    EXPECT_EQ(timer.totalSeconds(), 90000);
    EXPECT_EQ(timer.GetCoolDownTimeInSeconds(), 0);
}

TEST_F(Timer, MeldsDuringARunRaiseTheMaximumButNotTheCap) {
    timer.Start();
    ticks(80000);
    EXPECT_EQ(timer.coolDownSeconds(), 75600);
    // Two melds lift the maximum to 75600 + 7200 = 82800, but the cap still has the value it had
    // at Start. The cool-down stays at 75600, and 7200 seconds remain.
    env->melds = 2;
    ticks(10);
    EXPECT_EQ(timer.coolDownSeconds(), 75600);
    EXPECT_EQ(timer.GetCoolDownTimeInSeconds(), 7200);
}

TEST_F(Timer, RestoresTheTotalFromTheSetting) {
    const std::pair<const char*, int64_t> cases[] = {{"3600", 3600}, {"abc", 0}, {"", 0}, {"12x", 0}, {"+5", 5}};
    for (auto [stored, total] : cases) {
        // Each case needs a fresh timer, since a second Start on the same one would not load the
        // total again.
        auto e = std::make_shared<MemoryEnvironment>();
        e->settings[kTotalSetting] = stored;
        InAppTimer t(e, InAppTimer::Options{.runTickTask = false});
        t.Start();
        EXPECT_EQ(t.totalSeconds(), total) << stored;
        t.tick();
        EXPECT_EQ(t.totalSeconds(), total + 1) << stored;
        EXPECT_EQ(t.coolDownSeconds(), 1);
    }
}

TEST_F(Timer, SavesTheTotalEveryMinuteAndTheFirstBlockWhenSynced) {
    wallet->chain()->setHeight(4242);
    timer.Start();
    ticks(59);
    EXPECT_EQ(env->GetConfiguration(kTotalSetting), "");
    ticks(1);
    EXPECT_EQ(env->GetConfiguration(kTotalSetting), "60");
    EXPECT_EQ(env->GetConfiguration(kLastSeenBlockSetting), "4242");

    wallet->chain()->setHeight(5000);  // the stored block is only set while it is 0
    env->transactionOpen = true;
    ticks(60);
    EXPECT_EQ(env->GetConfiguration(kTotalSetting), "60");  // skipped while a transaction is open
    env->transactionOpen = false;
    ticks(60);
    // The skipped save loses nothing: the total went on counting in memory, so the next one writes
    // all 180 seconds.
    EXPECT_EQ(env->GetConfiguration(kTotalSetting), "180");
    EXPECT_EQ(env->GetConfiguration(kLastSeenBlockSetting), "4242");
}

TEST_F(Timer, ResetStoresTheHeightOnlyWhenSyncedAndInitialised) {
    wallet->chain()->setHeight(700);
    timer.Reset();  // not started: nothing stored
    EXPECT_EQ(env->writes, 0);
    timer.Start();
    ticks(5);
    timer.Reset();
    EXPECT_EQ(timer.coolDownSeconds(), 0);
    EXPECT_EQ(env->GetConfiguration(kLastSeenBlockSetting), "700");

    // Without sync the chain height may lag behind, so Reset keeps the 700 stored before.
    wallet->chain()->setSynced(false);
    wallet->chain()->setHeight(800);
    timer.Reset();
    EXPECT_EQ(env->GetConfiguration(kLastSeenBlockSetting), "700");
}

TEST_F(Timer, OfflineCreditByBlocksSinceTheLastSeenBlock) {
    // Each block since the stored 1000 is worth 600 seconds: 1002 gives 2 * 600 = 1200. A single
    // block gives nothing, and 500 blocks would be 300000 seconds but stop at the cap of 75600.
    const std::pair<int32_t, int64_t> cases[] = {{1001, 0}, {1002, 1200}, {1100, 60000}, {1500, 75600}};
    for (auto [height, credit] : cases) {
        auto e = std::make_shared<MemoryEnvironment>();
        e->settings[kLastSeenBlockSetting] = "1000";
        InAppTimer t(e, InAppTimer::Options{.runTickTask = false});
        t.Start();
        t.MoveTimerToNextBlock(height);
        EXPECT_EQ(t.coolDownSeconds(), credit) << height;
        t.MoveTimerToNextBlock(height + 50);  // once per run
        EXPECT_EQ(t.coolDownSeconds(), credit) << height;
    }
}

TEST_F(Timer, CatchUpWaitsForSyncAndForAStoredBlock) {
    timer.Start();
    wallet->chain()->setSynced(false);
    env->settings[kLastSeenBlockSetting] = "1000";
    timer.MoveTimerToNextBlock(1010);
    EXPECT_EQ(timer.coolDownSeconds(), 0);

    wallet->chain()->setSynced(true);
    // A stored 0 means that no block is known yet, so this attempt must not use up the one
    // catch-up of the run.
    env->settings[kLastSeenBlockSetting] = "0";
    timer.MoveTimerToNextBlock(1010);  // nothing stored yet: read again next time
    EXPECT_EQ(timer.coolDownSeconds(), 0);
    env->settings[kLastSeenBlockSetting] = "1000";
    timer.MoveTimerToNextBlock(1010);
    EXPECT_EQ(timer.coolDownSeconds(), 6000);
}

TEST_F(Timer, NoCatchUpAfterAResetOrFromABlockAtOrAboveTheHeight) {
    env->settings[kLastSeenBlockSetting] = "1000";
    timer.Start();
    wallet->chain()->setHeight(1000);
    // Reset ends the chance of a catch-up; otherwise the 100 blocks up to 1100 would add 60000
    // seconds.
    timer.Reset();
    timer.MoveTimerToNextBlock(1100);
    EXPECT_EQ(timer.coolDownSeconds(), 0);

    auto e = std::make_shared<MemoryEnvironment>();
    e->settings[kLastSeenBlockSetting] = "2000";
    InAppTimer t(e, InAppTimer::Options{.runTickTask = false});
    t.Start();
    // The stored block equals the height, so there is no gap to credit, but the read counts as
    // this run's only one.
    t.MoveTimerToNextBlock(2000);
    e->settings[kLastSeenBlockSetting] = "1000";
    t.MoveTimerToNextBlock(2100);  // the stored block was read once this run
    EXPECT_EQ(t.coolDownSeconds(), 0);
}

TEST_F(Timer, WithoutAWalletNothingIsSyncedOrStored) {
    chainmote::setCurrentWallet(nullptr);
    env->settings[kLastSeenBlockSetting] = "1000";
    timer.Start();
    timer.MoveTimerToNextBlock(1100);
    timer.Reset();
    // The 60th tick reaches the save made every minute. Ticks still count without a wallet, and
    // the stored block stays as it was.
    ticks(60);
    EXPECT_EQ(timer.coolDownSeconds(), 60);
    EXPECT_EQ(env->GetConfiguration(kLastSeenBlockSetting), "1000");
}

TEST_F(Timer, TimeModifierAndTickCount) {
    // Values below 1 are raised to 1.
    for (int64_t f : {0, -5}) {
        timer.SetTimeModifier(f);
        EXPECT_EQ(timer.timeModifier(), 1);
    }
    timer.SetTimeModifier(4);
    EXPECT_EQ(timer.timeModifier(), 4);

    timer.Start();
    ticks(10);
    // The count is of ticks and not of modified seconds: with a modifier of 4, ten ticks still
    // read 10.
    EXPECT_EQ(timer.tickCount(), 10);
    timer.tick();
    EXPECT_GT(timer.tickCount(), 10);
}

TEST_F(Timer, ASecondStartOnlyResets) {
    env->settings[kTotalSetting] = "100";
    timer.Start();
    ticks(30);
    env->settings[kTotalSetting] = "999";
    // The total is loaded only once, so 999 is ignored and 100 + 30 ticks remain. The second Start
    // clears the cool-down alone.
    timer.Start();
    EXPECT_EQ(timer.coolDownSeconds(), 0);
    EXPECT_EQ(timer.totalSeconds(), 130);
}

TEST(TimerTask, TicksOnItsOwnThreadAndStopsWithTheTimer) {
    auto env = std::make_shared<MemoryEnvironment>();
    // The default options run the tick task. There is no Stop here, so the timer is destroyed
    // while its task is still running.
    InAppTimer t(env);
    t.Start();
    EXPECT_TRUE(test::waitFor([&] { return t.tickCount() >= 1; }, std::chrono::seconds(5)));
}

TEST(TimerTask, StopEndsTheTickTaskOnceAndForAll) {
    auto env = std::make_shared<MemoryEnvironment>();
    InAppTimer timer{env};
    timer.Start();
    timer.Stop();  // joins the task: returns only once it has ended
    const int64_t ticks = timer.tickCount();
    // A second Stop finds no task left; it must return and leave the tick count alone.
    timer.Stop();
    EXPECT_EQ(timer.tickCount(), ticks);
}

}  // namespace in_app_timer_test
}  // namespace
}  // namespace tlk::timer
