/*
 * Turns the live meld count into tier figures; reading them through GetTierStats is also what
 * notices a rise, announces it and stores the matching commission.
 */
#include "tiers/tier_service.h"

#include "tiers/tier_rules.h"

namespace tlk::tiers {

nlohmann::ordered_json toJson(const TierStats& s) {
    nlohmann::ordered_json j;
    j["CurrentXP"] = s.CurrentXP;
    j["TierID"] = s.TierID;
    j["LowerBound"] = s.LowerBound;
    j["UpperBound"] = s.UpperBound;
    j["CompletenessPercent"] = s.CompletenessPercent;
    return j;
}

TierService::TierService(Sources sources) : sources_(std::move(sources)) {
    if (!sources_.clock) sources_.clock = systemClock();
}

int TierService::GetTierLevel() { return TierLevel(sources_.meldCount()); }

TierStats TierService::GetTierStats() {
    const int64_t m = sources_.meldCount();
    const int t = TierLevel(m);

    int seen = lastSeenTier_.load();
    // The first call only records the level, announcing nothing. A later drop leaves the mark, so
    // regaining that level is not announced again.
    if (seen == -1) {
        lastSeenTier_.store(t);
    } else if (t > seen) {
        events::TierChangedEvent e;
        e.EventName = "NEW_LEVEL";
        e.EventTime = sources_.clock->unixSeconds();
        e.TierID = t;
        TierChangedEventChannel.put(std::move(e));
        lastSeenTier_.store(t);
        sources_.storeCommission(CommissionOf(t));
    }

    // For 10 melds: tier 3, bounds 7 and 17, 30 percent.
    const auto bounds = Bounds(t);
    return TierStats{m, t, bounds.lower, bounds.upper, CompletenessPercent(m)};
}

}  // namespace tlk::tiers
