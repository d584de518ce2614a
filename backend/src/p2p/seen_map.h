// The ids of the messages this node has handled, with the Unix second at
// which each was marked, so that a message that reaches the node over many
// peers is handled once. Clean-up keeps the map bounded: ids older than the
// retention go, and past the cap the oldest go too. Any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tlk::p2p {

class SeenMap {
public:
    // Clean-up acts only from this many entries on.
    static constexpr std::size_t kCleanupThreshold = 10'000;
    // Ids are kept at least this long, so a message still circulating among
    // peers is not handled twice (origin signatures above rely on it too).
    static constexpr int64_t kRetentionSeconds = 3600;
    // After the age rule, at most this many ids stay.
    static constexpr std::size_t kMaxEntries = 200'000;

    bool contains(const std::string& id) const;
    // Sets (or moves) the id's mark to now.
    void mark(const std::string& id, int64_t now);
    // Marks the id and answers whether it was there already, under one hold
    // of the lock, so two copies arriving at once are handled once.
    bool testAndMark(const std::string& id, int64_t now);
    // One clean-up pass; the number of ids removed.
    std::size_t cleanup(int64_t now);
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, int64_t> marks_;
};

}  // namespace tlk::p2p
