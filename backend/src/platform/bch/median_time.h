// Network-adjusted time: our clock plus the median of the offsets that peers'
// version messages show, under the usual rules of Bitcoin nodes. At most 200
// samples are kept (the oldest leaves first), one per source address; no
// offset applies until 5 samples exist; a median beyond 70 minutes either way
// is not applied (the offset goes back to zero) and is logged as a warning,
// as it suggests our own clock is wrong. Header timestamps are checked against this time, so no single
// peer can move it. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/clock.h"

namespace tlk::bch {

inline constexpr size_t kMaxMedianTimeSamples = 200;
inline constexpr size_t kMinMedianTimeSamples = 5;
inline constexpr int64_t kMaxAllowedOffsetSeconds = 70 * 60;

class MedianTimeSource {
public:
    explicit MedianTimeSource(std::shared_ptr<const Clock> clock = systemClock());

    // A peer's clock reading (Unix seconds) reported by source (its address).
    void addTimeSample(const std::string& source, int64_t unixSeconds);
    // Our clock plus the current offset.
    std::chrono::system_clock::time_point adjustedTime() const;
    int64_t offsetSeconds() const;

private:
    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mu_;
    std::deque<std::pair<std::string, int64_t>> samples_;  // source, offset; oldest first
    std::set<std::string> sources_;
    int64_t offset_ = 0;
};

}  // namespace tlk::bch
