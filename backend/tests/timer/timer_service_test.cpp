// The timer over the player settings of the real database.
#include <gtest/gtest.h>

#include "inv/game_caches.h"
#include "support/fake_game_world.h"
#include "timer/in_app_timer.h"

namespace tlk::timer {
namespace {
namespace timer_service_test {

// Checks that the timer resumes its total from the stored configuration and writes the total and
// the chain height back there.
TEST(TimerSettings, TotalAndLastSeenBlockLiveInThePlayerConfiguration) {
    test::FakeGameWorld world;
    world.wallet().chain()->setHeight(900);
    inv::Caches().SetConfiguration(kTotalSetting, "3600");
    // With no tick task running, only the loop below advances the total, so the expected sums are
    // exact.
    InAppTimer timer(PlayerSettingsEnvironment(), InAppTimer::Options{.runTickTask = false});
    EXPECT_EQ(timer.GetMaxCoolDownTime(), 75600);
    timer.Start();
    EXPECT_EQ(timer.totalSeconds(), 3600);
    for (int i = 0; i < 60; ++i) timer.tick();
    // 3600 stored before the start plus 60 ticks of one second each.
    EXPECT_EQ(inv::Caches().GetConfiguration(kTotalSetting), "3660");
    EXPECT_EQ(inv::Caches().GetConfiguration(kLastSeenBlockSetting), "900");
    world.wallet().chain()->setHeight(950);
    // No tick follows the move to 950, so Reset itself must store the new height.
    timer.Reset();
    EXPECT_EQ(inv::Caches().GetConfigurationAsInt(kLastSeenBlockSetting), 950);
}

}  // namespace timer_service_test
}  // namespace
}  // namespace tlk::timer
