// The splash screen: the mute button's two cases against the stored volume,
// frames drawn from the injected clock, the animation timer that stops when
// hidden, and an animation that cannot be read.
#include "startup/startup_fixture.h"

#include "backgroundaudio.h"
#include "models/providers/preferences.h"
#include "support/grab.h"
#include "widgets/pages/splash_screen.h"

#include <QPushButton>

namespace tlk::test {
namespace {
namespace splash_test {

using namespace std::chrono_literals;
using models::providers::preferences::Preferences;
using widgets::pages::SplashScreen;
using widgets::pages::VolumeIcon;

// Declared in this order because the audio is given a reference to the preferences: members are
// destroyed in reverse, so the audio goes first.
class Splash : public StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        // Settings are kept in a file inside the test's own directory, so stored volumes do not
        // come from the user's real settings.
        preferences = std::make_unique<Preferences>(settingsDir.filePath("prefs.ini"));
        preferences->init();
    }

    // Builds the screen over a new audio object, with the caller's variable as clock or an empty
    // clock when none is given. The variable must outlive the screen, and volumes must be stored
    // beforehand, as the starting level is sent during construction. A second call replaces the
    // audio, so an earlier screen must be gone by then.
    std::unique_ptr<SplashScreen> make(std::chrono::milliseconds* now = nullptr) {
        audio = std::make_unique<frontend::BackgroundAudio>(api::Backend::instance(), *preferences);
        SplashScreen::Clock clock;
        if (now) clock = [now] { return *now; };
        auto splash = std::make_unique<SplashScreen>(*audio, *preferences, clock);
        splash->resize(1100, 650);
        return splash;
    }

    // Collects the volume levels sent through M101, in order, as percentages in text: a volume of
    // 0.55 appears as "55".
    std::vector<std::string> levels() const {
        std::vector<std::string> out;
        for (const auto& c : callsOf("M101")) out.push_back(c.args.at(0).value_or(""));
        return out;
    }

    QPushButton* muteButton(SplashScreen& splash) { return splash.findChild<QPushButton*>("muteButton"); }

    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<frontend::BackgroundAudio> audio;
};

TEST_F(Splash, AStoredVolumeOfZeroShowsMutedAndOneTapRestoresTheLastVolume) {
    preferences->setVolume(0);
    preferences->setLastVolume(0.55);
    auto splash = make();
    EXPECT_EQ(splash->volumeIcon(), VolumeIcon::VolumeOff);
    EXPECT_EQ(levels(), std::vector<std::string>{"0"}) << "the audio starts silent";

    muteButton(*splash)->click();
    EXPECT_EQ(splash->volumeIcon(), VolumeIcon::VolumeDown);
    EXPECT_EQ(levels().back(), "55");
    EXPECT_DOUBLE_EQ(preferences->volume(), 0.55);
}

TEST_F(Splash, OnOffOnEndsWithTheVolumeDownIcon) {
    preferences->setVolume(0.8);
    auto splash = make();
    ASSERT_EQ(splash->volumeIcon(), VolumeIcon::VolumeDown);
    // Muting stores 0 as the volume and keeps 0.8 as the last volume, which the next click brings
    // back. The icon is VolumeDown even at 0.8, not one chosen by loudness.
    muteButton(*splash)->click();
    EXPECT_EQ(splash->volumeIcon(), VolumeIcon::VolumeOff);
    EXPECT_DOUBLE_EQ(preferences->volume(), 0);
    EXPECT_DOUBLE_EQ(preferences->lastVolume(), 0.8);
    muteButton(*splash)->click();
    EXPECT_EQ(splash->volumeIcon(), VolumeIcon::VolumeDown);
    EXPECT_DOUBLE_EQ(preferences->volume(), 0.8);
    EXPECT_EQ(levels(), (std::vector<std::string>{"80", "0", "80"}));
}

TEST_F(Splash, FramesFollowTheInjectedClock) {
    auto now = 1000ms;
    auto splash = make(&now);
    EXPECT_TRUE(splash->hasAnimation());
    QImage early = saveGrab(*splash, "splash_1000ms");
    // The clock has not moved, so a second drawing must match pixel for pixel; a frame that
    // advanced with each paint would differ.
    QImage again = splash->grab().toImage();
    now = 9000ms;
    QImage later = saveGrab(*splash, "splash_9000ms");
    EXPECT_EQ(early, again) << "one time, one picture";
    EXPECT_NE(early, later);
    // The plasma's cycle repeats.
    now = 1000ms + SplashScreen::kPlasmaCycle * 3;
    QImage wrapped = splash->grab().toImage();
    // Three whole cycles later the plasma is back at the same phase. Only a pixel near the corner
    // is compared, as the animation need not be at the same frame again.
    EXPECT_EQ(early.pixel(5, 5), wrapped.pixel(5, 5));
}

TEST_F(Splash, AnimatesOnlyWhileShown) {
    auto splash = make();
    // Building the screen does not start the timer; showing it does.
    EXPECT_FALSE(splash->isAnimating());
    splash->show();
    EXPECT_TRUE(splash->isAnimating());
    splash->hide();
    EXPECT_FALSE(splash->isAnimating());
}

TEST_F(Splash, AnUnreadableAnimationIsLoggedOnceAndThePlasmaAndButtonStay) {
    // Queued before the screen is built, because the animation is loaded during construction. The
    // answer is plain error text instead of animation data.
    fake.push("M91", "open animations/splash.flr: file does not exist");
    LogCapture log;
    auto now = 0ms;
    auto splash = make(&now);
    EXPECT_FALSE(splash->hasAnimation());
    QImage first = splash->grab().toImage();
    now = 5000ms;
    QImage second = splash->grab().toImage();
    // With no animation to draw, a difference between the two times can only come from the plasma.
    EXPECT_NE(first, second) << "the plasma moves on";
    EXPECT_TRUE(hasVisiblePixels(first));
    ASSERT_TRUE(muteButton(*splash));
    muteButton(*splash)->click();
    EXPECT_EQ(splash->volumeIcon(), VolumeIcon::VolumeOff);
    // Two drawings and a click add no further log lines, so the failure is reported at loading and
    // not for each frame.
    EXPECT_EQ(log.count("start-up animation"), 1u);
}

}  // namespace splash_test
}  // namespace
}  // namespace tlk::test
