/*
 * Feeds time samples to a MedianTimeSource driven by a ManualClock and compares the resulting
 * offset with a known median. Samples go in as absolute times, so each test adds its offset to the
 * clock's current second. One test runs a table with a new clock and source per case and listens
 * for log warnings; the other pushes more samples through one source than it keeps.
 */
#include "platform/bch/median_time.h"

#include <gtest/gtest.h>

#include "platform/bch/net_log.h"

namespace tlk::bch {
namespace {
namespace median_time_test {

TEST(MedianTimeSource, FollowsTheMedianOfDistinctSourcesWithinSeventyMinutes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int64_t>> samples;  // source, offset in seconds
        int64_t offset;
        bool warned;
    };
    // The median of six offsets 10 to 60 is the mean of 30 and 40, so 35. Seventy minutes is 4200
    // seconds: a median of 4200 either way applies, while 4201 leaves the offset at 0 and logs a
    // warning. The repeated source makes five calls but four distinct sources, one short of the
    // five needed.
    const std::vector<Case> cases = {
        {"fewer than five", {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}}, 0, false},
        {"five", {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}, {"e", 50}}, 30, false},
        {"even count takes the middle two", {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}, {"e", 50}, {"f", 60}}, 35, false},
        {"one outlier cannot move it", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 100000}}, 3, false},
        {"median beyond 70 minutes is ignored",
         {{"a", 4201}, {"b", 4201}, {"c", 4201}, {"d", 4201}, {"e", 4201}}, 0, true},
        {"exactly 70 minutes applies", {{"a", -4200}, {"b", -4200}, {"c", -4200}, {"d", -4200}, {"e", -4200}}, -4200, false},
        {"same source twice counts once", {{"a", 60}, {"a", 60}, {"b", 60}, {"c", 60}, {"d", 60}}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ManualClock>();
        MedianTimeSource mts(clock);
        bool warned = false;
        netlog::useLogger([&](netlog::Level l, const std::string&) { warned |= l == netlog::Level::Warning; });
        for (const auto& [src, off] : c.samples) mts.addTimeSample(src, clock->unixSeconds() + off);
        // The logger holds a reference to this iteration's warned, so it must be removed before
        // that variable goes out of scope.
        netlog::useLogger(nullptr);
        EXPECT_EQ(mts.offsetSeconds(), c.offset);
        EXPECT_EQ(warned, c.warned);
        EXPECT_EQ(mts.adjustedTime(), clock->now() + std::chrono::seconds(c.offset));
    }
}

TEST(MedianTimeSource, KeepsTheNewestTwoHundredSamples) {
    auto clock = std::make_shared<ManualClock>();
    MedianTimeSource mts(clock);
    // 200 sources a minute behind, then 201 a minute ahead: the old ones
    // leave, and the offset keeps following once the samples are full.
    for (int i = 0; i < 200; ++i) mts.addTimeSample("old" + std::to_string(i), clock->unixSeconds() - 60);
    EXPECT_EQ(mts.offsetSeconds(), -60);
    for (int i = 0; i < 201; ++i) mts.addTimeSample("new" + std::to_string(i), clock->unixSeconds() + 60);
    EXPECT_EQ(mts.offsetSeconds(), 60);
    // A source whose sample left may report again.
    mts.addTimeSample("old0", clock->unixSeconds() - 60);
    // One sample behind cannot move the middle of a full set whose other samples are all a minute
    // ahead.
    EXPECT_EQ(mts.offsetSeconds(), 60);
}

}  // namespace median_time_test
}  // namespace
}  // namespace tlk::bch
