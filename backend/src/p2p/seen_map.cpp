/*
 * One mutex guards a map from message id to the second it was marked. Nothing here starts cleanup
 * by itself, so the map shrinks only when a caller runs it.
 */
#include "p2p/seen_map.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tlk::p2p {

bool SeenMap::contains(const std::string& id) const {
    std::lock_guard lock(mu_);
    return marks_.contains(id);
}

void SeenMap::mark(const std::string& id, int64_t now) {
    std::lock_guard lock(mu_);
    marks_[id] = now;
}

bool SeenMap::testAndMark(const std::string& id, int64_t now) {
    std::lock_guard lock(mu_);
    // try_emplace leaves an existing mark's time alone, so a repeated copy does not prolong
    // retention, as mark would.
    auto [it, added] = marks_.try_emplace(id, now);
    return !added;
}

std::size_t SeenMap::size() const {
    std::lock_guard lock(mu_);
    return marks_.size();
}

std::size_t SeenMap::cleanup(int64_t now) {
    std::lock_guard lock(mu_);
    const std::size_t before = marks_.size();
    if (before < kCleanupThreshold) return 0;
    // An id marked at 1000 survives a pass at 4600 and goes at 4601.
    std::erase_if(marks_, [&](const auto& e) { return now - e.second > kRetentionSeconds; });
    if (marks_.size() > kMaxEntries) {
        std::vector<std::pair<int64_t, std::string>> byAge;
        byAge.reserve(marks_.size());
        for (const auto& [id, at] : marks_) byAge.emplace_back(at, id);
        const auto excess = static_cast<std::ptrdiff_t>(marks_.size() - kMaxEntries);
        // Moves the oldest marks to the front without a full sort: with 200,003 left, the first
        // three go.
        std::nth_element(byAge.begin(), byAge.begin() + excess, byAge.end());
        for (auto it = byAge.begin(); it != byAge.begin() + excess; ++it) marks_.erase(it->second);
    }
    return before - marks_.size();
}

}  // namespace tlk::p2p
