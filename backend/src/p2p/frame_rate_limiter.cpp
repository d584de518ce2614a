#include "p2p/frame_rate_limiter.h"

#include "log/log.h"

#include <algorithm>

namespace tlk::p2p {

namespace {
constexpr auto kRateLogPeriod = std::chrono::seconds(60);
}  // namespace

bool FrameRateLimiter::allow(const netstack::PeerId& peer, std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mu_);
    if (buckets_.size() >= kMaxRateBuckets && !buckets_.contains(peer)) makeRoom(now);
    auto [it, added] = buckets_.try_emplace(peer, Bucket{burst_, now, {}, 0});
    auto& b = it->second;
    b.lastUse = ++uses_;
    const double elapsed = std::chrono::duration<double>(now - b.at).count();
    if (elapsed > 0) b.tokens = std::min(burst_, b.tokens + elapsed * rate_);
    b.at = std::max(b.at, now);
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return true;
    }
    if (now - b.lastLog >= kRateLogPeriod) {
        b.lastLog = now;
        log::Warn("Dropping frames from", peer.toString(), "- over", rate_, "frames a second");
    }
    return false;
}

void FrameRateLimiter::makeRoom(std::chrono::system_clock::time_point now) {
    // A bucket that has filled again says nothing a new one would not.
    std::erase_if(buckets_, [&](const auto& e) {
        return e.second.tokens + std::chrono::duration<double>(now - e.second.at).count() * rate_ >= burst_;
    });
    if (buckets_.size() < kMaxRateBuckets) return;
    // Every bucket busy: the one used longest ago goes, never a flooder's
    // that is still sending.
    auto oldest = std::ranges::min_element(buckets_, {}, [](const auto& e) { return e.second.lastUse; });
    buckets_.erase(oldest);
}

}  // namespace tlk::p2p
