// The process's tier service over the meld cache and the current player.
#include "inv/game_caches.h"
#include "tdb/store.h"
#include "tiers/tier_rules.h"
#include "tiers/tier_service.h"

namespace tlk::tiers {

namespace {
// The record in memory keeps the new rate even when the write fails.
void storeCommission(int64_t commission) {
    auto player = tdb::CurrentPlayer();
    if (!player) return;
    player->CommPercentageInt64 = commission;
    tdb::SetCurrentPlayer(*player);
    (void)tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Player.MergeWithNoListeners(*player); });
}
}  // namespace

TierService& Service() {
    static TierService service({[] { return inv::Caches().GetMeldCount(); }, storeCommission, systemClock()});
    return service;
}

int64_t getTierCommisionValue() { return CommissionOf(Service().GetTierLevel()); }

}  // namespace tlk::tiers
