// The tier service: the player's tier from the number of different melds,
// the tier statistics the event poll shows, and the announcement of a rise,
// which also lowers the player's market commission.
//
// One process-wide instance (Service()). GetTierStats is called by the event
// poll only; the queue may be drained from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "events/events.h"

namespace tlk::tiers {

struct TierStats {
    int64_t CurrentXP = 0;  // the meld count
    int TierID = 0;
    int LowerBound = 0;
    int UpperBound = 0;
    double CompletenessPercent = 0;
};

nlohmann::ordered_json toJson(const TierStats& stats);

inline constexpr std::size_t kTierEventQueueCapacity = 10'000;

class TierService {
public:
    struct Sources {
        // The number of different melds the player has made.
        std::function<int64_t()> meldCount;
        // Stores the player's new commission (units of 1/100000); failures are not reported.
        std::function<void(int64_t)> storeCommission;
        std::shared_ptr<const Clock> clock;
    };

    explicit TierService(Sources sources);

    int GetTierLevel();
    // Announces a rise above the highest tier seen this run.
    TierStats GetTierStats();

    BoundedQueue<events::TierChangedEvent> TierChangedEventChannel{kTierEventQueueCapacity};

private:
    Sources sources_;
    std::atomic<int> lastSeenTier_{-1};
};

TierService& Service();

// The process's store of the player's commission (Service() uses it).
void StoreCommission(int64_t commission);

// The commission rate of the current tier (units of 1/100000).
int64_t getTierCommisionValue();

}  // namespace tlk::tiers
