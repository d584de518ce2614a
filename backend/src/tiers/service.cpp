// The process's tier service over the meld cache and the current player.
#include "inv/game_caches.h"
#include "tdb/player_change.h"
#include "tdb/store.h"
#include "tiers/tier_rules.h"
#include "tiers/tier_service.h"

namespace tlk::tiers {

// The record in memory keeps the new rate even when the write fails. Only the
// rate is written, in the table and in memory, so that a change of another
// field of the player made at the same time is kept.
void StoreCommission(int64_t commission) {
    auto player = tdb::CurrentPlayer();
    if (!player) return;
    tdb::ChangeCurrentPlayer([&](tdb::models::DbPlayer& p) { p.CommPercentageInt64 = commission; });
    (void)tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.Player.Set("CommPercentageInt64", commission).Where("ID", "=", player->ID).UpdateWithNoListeners();
    });
}

TierService& Service() {
    static TierService& service = *new TierService({[] { return inv::Caches().GetMeldCount(); }, StoreCommission, systemClock()});
    return service;
}

int64_t getTierCommisionValue() { return CommissionOf(Service().GetTierLevel()); }

}  // namespace tlk::tiers
