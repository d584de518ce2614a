// The sound service and its exports, on SDL's dummy audio driver.
#include "app/export.h"
#include "assets/front_end_assets.h"
#include "log/log.h"
#include "sounds/sound_service.h"
#include "support/export_answer.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

TLK_EXPORT char* M99(const char* path);
TLK_EXPORT char* M100();
TLK_EXPORT char* M101(const char* level);

namespace {

using tlk::sounds::Service;
using tlk::test::LogCapture;

using tlk::test::take;

class Sounds : public ::testing::Test {
protected:
    // The last argument 0 keeps a driver already set in the environment. This must run before the
    // first sound, which opens the output.
    static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 0); }
};

// Spellings must match the asset files, market_sucess included. A new name here also changes the
// count of 26 that the decoding test expects.
const char* kAllSounds[] = {
    "battle", "bidding_close", "cancel_bid", "cancel_listing", "cannon_fire", "cannon_hit", "cannon_miss",
    "drop_asset", "facility_built", "fish_it", "got_achievement", "got_stock", "income_coin_sound",
    "lake_sound", "level_up", "listing_closed", "market_sucess", "meld_done", "recycle", "ship_embark",
    "shop_payment", "sunk_ship", "tokens_received", "vehicle_docked", "won_a_lottery", "work_completed"};

// Runs first: the process's first sound opens the output.
TEST_F(Sounds, TheFirstSoundKeepsTheLevelThePlayerSet) {
    // The service is shared by the whole process, so this holds only while no earlier test has
    // played a sound.
    ASSERT_FALSE(Service().outputOpen());
    EXPECT_EQ(take(M100()), "OK");  // nothing to stop yet
    // Set while no output is open yet; the gain of 2.0 below shows that opening it did not reset
    // the level.
    EXPECT_EQ(take(M101("80")), "OK");
    EXPECT_EQ(take(M99("audio/fish_it.mp3")), "OK");
    EXPECT_TRUE(Service().outputOpen());
    EXPECT_DOUBLE_EQ(Service().gain(), 2.0);
    EXPECT_FALSE(Service().silenced());
    EXPECT_EQ(take(M100()), "OK");
}

TEST_F(Sounds, ASoundIsDecodedOnce) {
    // Compared with a starting count because decoded sounds outlive a test. One more, not two,
    // means the second play reused the first decoding.
    std::size_t before = Service().decodedCount();
    EXPECT_EQ(take(M99("audio/level_up.mp3")), "OK");
    EXPECT_EQ(take(M99("audio/level_up.mp3")), "OK");
    EXPECT_EQ(Service().decodedCount(), before + 1);
}

TEST_F(Sounds, EveryBuiltInSoundHasOneFormatAndDecodes) {
    const auto& tree = tlk::assets::FrontEndAssets::Get();
    for (const char* s : kAllSounds) {
        std::string path = std::string("audio/") + s + ".mp3";
        auto bytes = tree.ReadFile(path);
        ASSERT_TRUE(bytes) << path;
        tlk::sounds::Mp3Format f;
        ASSERT_TRUE(tlk::sounds::probeMp3(*bytes, f)) << path;
        EXPECT_EQ(f.sampleRate, 44100) << path;
        EXPECT_EQ(f.channels, 1) << path;
        EXPECT_EQ(take(M99(path.c_str())), "OK");
    }
    // A total, not a difference: sounds that earlier tests decoded are in the list too and are not
    // counted twice.
    EXPECT_EQ(Service().decodedCount(), 26u);
    EXPECT_EQ(take(M100()), "OK");
}

TEST_F(Sounds, FailuresAreLoggedAndAnsweredOk) {
    LogCapture log;
    tlk::log::SetLogLevel(tlk::log::kError);
    std::size_t before = Service().decodedCount();
    EXPECT_EQ(take(M99("Audio/fish_it.mp3")), "OK");          // no lower-casing here
    EXPECT_EQ(take(M99("strings/app_strings.json")), "OK");  // not an MP3
    EXPECT_EQ(take(M99("")), "OK");
    // The callers got OK each time, so the unchanged count and the log are what show that the
    // plays failed.
    EXPECT_EQ(Service().decodedCount(), before);
    std::string text = log.text();
    EXPECT_NE(text.find("[ERR]"), std::string::npos);
    EXPECT_NE(text.find("open Audio/fish_it.mp3: file does not exist"), std::string::npos);
    EXPECT_NE(text.find("strings/app_strings.json"), std::string::npos);
}

TEST_F(Sounds, VolumeLevelsGiveThePartsGains) {
    struct Case {
        const char* level;
        double gain;
        bool silenced;
    };
    // The gain is 2^((level - 50) / 10), capped at 2.0: level 3 gives 2^-4.7, 55 gives 2^0.5, and
    // 100 would give 32 but stays at 2. Level 0 still has a gain, 2^-5, and is silent through the
    // separate flag, which -10 does not set.
    const Case cases[] = {
        {"0", 1.0 / 32, true},  {"3", std::pow(2.0, -4.7), false}, {"10", 1.0 / 16, false},
        {"20", 1.0 / 8, false}, {"30", 0.25, false},              {"40", 0.5, false},
        {"50", 1.0, false},     {"55", std::sqrt(2.0), false},     {"60", 2.0, false},
        {"100", 2.0, false},    {"-10", 1.0 / 64, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(take(M101(c.level)), "OK");
        EXPECT_NEAR(Service().gain(), c.gain, 1e-12) << c.level;
        EXPECT_EQ(Service().silenced(), c.silenced) << c.level;
    }
    // A text that is not an integer changes nothing.
    EXPECT_EQ(take(M101("0")), "OK");
    // Reading "1.5" as 1 would lift the silence, and clamping the last text, too large for 64
    // bits, would raise the gain to 2.0.
    for (const char* bad : {"abc", "", "1.5", "99999999999999999999"}) {
        EXPECT_EQ(take(M101(bad)), "OK");
        EXPECT_DOUBLE_EQ(Service().gain(), 1.0 / 32) << bad;
        EXPECT_TRUE(Service().silenced()) << bad;
    }
    // Silenced: a play does nothing audible, still answers OK.
    EXPECT_EQ(take(M99("audio/fish_it.mp3")), "OK");
    // Leaves the shared service audible at gain 1.0 for whatever runs next.
    EXPECT_EQ(take(M101("50")), "OK");
}

TEST(SoundGain, IsAppliedWithClipping) {
    int16_t s[] = {100, -100, 20000, -20000, 32767, -32768};
    // Doubling 20000 gives 40000, beyond int16_t; without the clamp it would wrap to -25536.
    tlk::sounds::applyGain(s, 6, 2.0);
    EXPECT_EQ(s[0], 200);
    EXPECT_EQ(s[1], -200);
    EXPECT_EQ(s[2], 32767);
    EXPECT_EQ(s[3], -32768);
    EXPECT_EQ(s[4], 32767);
    EXPECT_EQ(s[5], -32768);
    int16_t q[] = {1000, -1000};
    // 1000 / 32 is 31.25 and gives 31; the negative sample gives -31, where rounding down would
    // give -32.
    tlk::sounds::applyGain(q, 2, 1.0 / 32);
    EXPECT_EQ(q[0], 31);
    EXPECT_EQ(q[1], -31);
}

TEST(Mp3Probe, ReadsTheFirstFrameAfterAnId3Tag) {
    tlk::sounds::Mp3Format f;
    // ID3v2 tag of 5 bytes, then an MPEG-1 layer III frame header: 48 kHz, stereo.
    std::string tagged = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "abcde" +
                         std::string("\xFF\xFB\x94\x00", 4);
    // The probe has to skip 15 bytes, the 10 of the tag's header and its 5 of content, to reach
    // the frame. The lengths passed above keep the zero bytes, at which a plain C string would
    // end.
    ASSERT_TRUE(tlk::sounds::probeMp3(tagged, f));
    EXPECT_EQ(f.sampleRate, 48000);
    EXPECT_EQ(f.channels, 2);
    EXPECT_FALSE(tlk::sounds::probeMp3("not an mp3 at all", f));
    EXPECT_FALSE(tlk::sounds::probeMp3("", f));
    // Cut off inside the tag's header, before its size field, so there is no offset to skip to.
    EXPECT_FALSE(tlk::sounds::probeMp3("ID3\x04", f));
}

}  // namespace
