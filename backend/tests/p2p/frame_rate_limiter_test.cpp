// The per-peer frame limit: its burst and rate, and a full table of busy
// peers that never hands a flooder a fresh burst.
#include "p2p/frame_rate_limiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tlk::p2p {
namespace {
namespace frame_rate_limiter_test {

using namespace std::chrono_literals;
using netstack::PeerId;

// Hashed ids without keys behind them: the limiter only tells them apart.
PeerId peer(uint32_t n) {
    std::vector<uint8_t> bytes{0x12, 0x20};
    for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<uint8_t>(i < 4 ? n >> (8 * i) : i));
    return *PeerId::fromBytes(bytes);
}

TEST(FrameRateLimiter, ABurstThenTheRate) {
    FrameRateLimiter limiter(50, 200);
    const auto t = std::chrono::system_clock::time_point(1'700'000'000s);
    int allowed = 0;
    for (int i = 0; i < 1000; ++i) allowed += limiter.allow(peer(1), t);
    EXPECT_EQ(allowed, 200);
    allowed = 0;
    for (int i = 0; i < 1000; ++i) allowed += limiter.allow(peer(1), t + 1s);
    EXPECT_EQ(allowed, 50);
    EXPECT_TRUE(limiter.allow(peer(2), t + 1s));
}

// With every bucket busy, a newcomer takes the place of the one used
// longest ago; before, the whole table was cleared and the flooder's next
// frame passed with a fresh burst.
TEST(FrameRateLimiter, AFullTableOfBusyPeersKeepsTheFloodersBucket) {
    FrameRateLimiter limiter(50, 200);
    const auto t = std::chrono::system_clock::time_point(1'700'000'000s);
    const PeerId flooder = peer(0);
    for (uint32_t i = 1; i < kMaxRateBuckets; ++i) ASSERT_TRUE(limiter.allow(peer(i), t)) << i;
    while (limiter.allow(flooder, t)) {
    }
    // The table is full and nobody is idle; newcomers keep coming.
    for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(limiter.allow(peer(kMaxRateBuckets + i), t)) << i;
    EXPECT_FALSE(limiter.allow(flooder, t));
    // The busy peer used longest ago lost its bucket: back, it has a whole
    // burst, not the one frame less it had.
    for (int i = 0; i < 199; ++i) ASSERT_TRUE(limiter.allow(peer(1), t)) << i;
    EXPECT_TRUE(limiter.allow(peer(1), t));
}

}  // namespace frame_rate_limiter_test
}  // namespace
}  // namespace tlk::p2p
