// Frames a second per remote peer as token buckets; the excess is dropped and
// logged at most once a minute per peer. The table of buckets is bounded:
// when it is full, idle buckets (full again) are forgotten, and with none
// idle the one used longest ago, so a peer sending now keeps its bucket.
//
// Any thread may call.
#pragma once

#include "platform/netstack/peer_id.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace tlk::p2p {

// Rate buckets kept before the table forgets some.
inline constexpr std::size_t kMaxRateBuckets = 4096;

class FrameRateLimiter {
public:
    FrameRateLimiter(double rate, double burst) : rate_(rate), burst_(burst) {}

    // Whether peer may send one more frame now; counts it when it may.
    bool allow(const netstack::PeerId& peer, std::chrono::system_clock::time_point now);

private:
    struct Bucket {
        double tokens;
        std::chrono::system_clock::time_point at;
        std::chrono::system_clock::time_point lastLog;
        uint64_t lastUse;  // the limiter's count of calls at this bucket's last
    };
    void makeRoom(std::chrono::system_clock::time_point now);

    const double rate_;
    const double burst_;
    std::mutex mu_;
    std::map<netstack::PeerId, Bucket> buckets_;
    uint64_t uses_ = 0;
};

}  // namespace tlk::p2p
