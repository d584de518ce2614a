/*
 * Keeps clock offsets reported by peers and applies their median to the local clock. Each accepted
 * sample recomputes the offset; readers only add or return it. One mutex guards all of this state.
 */
#include "platform/bch/median_time.h"

#include <algorithm>
#include <vector>

#include "platform/bch/net_log.h"
#include "platform/bch/text_util.h"

namespace tlk::bch {

MedianTimeSource::MedianTimeSource(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

void MedianTimeSource::addTimeSample(const std::string& source, int64_t unixSeconds) {
    std::lock_guard lock(mu_);
    // A repeated source is ignored, so its first reading stands until it is evicted.
    if (!sources_.insert(source).second) return;
    if (samples_.size() == kMaxMedianTimeSamples) {
        // Forgetting the source as well lets that peer be sampled again.
        sources_.erase(samples_.front().first);
        samples_.pop_front();
    }
    // Positive when the peer is ahead of us.
    samples_.emplace_back(source, unixSeconds - clock_->unixSeconds());
    if (samples_.size() < kMinMedianTimeSamples) return;
    // Every count is used: taking only odd counts, as some nodes do, would
    // freeze the offset for good once the 200 samples are full.
    std::vector<int64_t> offsets;
    offsets.reserve(samples_.size());
    for (const auto& s : samples_) offsets.push_back(s.second);
    std::sort(offsets.begin(), offsets.end());
    size_t mid = offsets.size() / 2;
    // With an even count the two middle values are averaged, truncating toward zero: 2 and 5 give
    // 3.
    int64_t median = offsets.size() % 2 ? offsets[mid] : (offsets[mid - 1] + offsets[mid]) / 2;
    if (median > kMaxAllowedOffsetSeconds || median < -kMaxAllowedOffsetSeconds) {
        offset_ = 0;
        netlog::write(netlog::Level::Warning,
                      cat("Peers' median time offset of ", median,
                          " s is beyond the allowed 70 minutes and is ignored: please check your date and time"));
        return;
    }
    offset_ = median;
}

std::chrono::system_clock::time_point MedianTimeSource::adjustedTime() const {
    std::lock_guard lock(mu_);
    return clock_->now() + std::chrono::seconds(offset_);
}

int64_t MedianTimeSource::offsetSeconds() const {
    std::lock_guard lock(mu_);
    return offset_;
}

}  // namespace tlk::bch
