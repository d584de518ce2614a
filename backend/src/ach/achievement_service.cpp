/*
 * Grants achievements and builds the player's achievement view. A grant passes from the cache
 * check to the stored rows, then to a new row and last to the event queue, all under one lock. The
 * view reads only the caches, so it opens no database.
 */
#include "ach/achievement_service.h"

#include <algorithm>

#include "base/clock.h"
#include "inv/game_caches.h"
#include "log/log.h"
#include "tdb/store.h"

namespace tlk::ach {

nlohmann::ordered_json toJson(const AchievementViewItem& item) {
    auto j = tdb::models::toJson(item.Type);
    j["hasAchivement"] = item.HasAchivement;
    return j;
}

Status AchievementService::FireAchievementEvent(const std::string& code) {
    auto& caches = inv::Caches();
    // Held from the first check to the announcement: two tasks with the same new code cannot both
    // find it missing. A full queue therefore holds up other grants too, so the task that drains
    // it must not grant.
    std::lock_guard lock(grantMu_);
    if (caches.HasAchievementItem(code)) return {};
    auto type = caches.GetAchievementTypeByCode(code);
    if (!type) return fail("There is no achievement code:" + code);
    auto player = tdb::CurrentPlayer();
    const int32_t playerId = player ? player->ID : 0;

    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    // The stored rows decide when the cache does not show the achievement; a row found here ends
    // the grant without a second event.
    auto existing = db->Achievement.Where("PlayerID", "=", playerId)
                        .And("AchievementTypeID", "=", type->ID)
                        .Limit(1)
                        .FirstOrDefault();
    // Two levels: the outer test catches a failed query, the inner one below a row that already
    // exists.
    if (!existing) return fail(existing.error());
    if (*existing) return {};

    tdb::models::DbAchievement row;
    row.PlayerID = playerId;
    row.AchievementTypeID = type->ID;
    row.EffectiveDate = systemClock()->unixSeconds();
    // Stored before it is announced, so a failed write returns its error and queues nothing.
    if (auto s = db->Achievement.Merge(row); !s) return s;

    events::AchievementNewItemEvent e;
    e.EventName = "ACHIEVEMENT";
    e.EventTime = systemClock()->unixSeconds();
    e.AchievementCode = type->Code;
    AchievementEventChannel().put(std::move(e));
    return {};
}

std::vector<AchievementViewItem> AchievementService::GetPlayerAchivementView() {
    auto& caches = inv::Caches();
    std::vector<AchievementViewItem> items;
    for (const auto& code : caches.AchievementTypeCodes()) {
        auto type = caches.GetAchievementTypeByCode(code);
        // A code whose type cannot be looked up is left out; the rest of the view still appears.
        if (!type) continue;
        items.push_back(AchievementViewItem{*type, caches.HasAchievementItem(code)});
    }
    std::sort(items.begin(), items.end(),
              [](const AchievementViewItem& a, const AchievementViewItem& b) { return a.Type.ID > b.Type.ID; });
    return items;
}

AchievementService& Service() {
    static AchievementService& service = *new AchievementService();
    return service;
}

}  // namespace tlk::ach
