// Achievements: each is granted once per player by its code, stored in
// ACHIEVEMENT and announced on the achievement queue; the view lists every
// achievement type with a flag for those the player holds.
//
// Any thread may grant; grants are serialised so that two tasks granting the
// same new code at once store and announce it once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ach/achievement_events.h"
#include "base/result.h"
#include "tdb/models/game_records.h"

namespace tlk::ach {

struct AchievementViewItem {
    tdb::models::DbAchievementType Type;
    bool HasAchivement = false;
};

nlohmann::ordered_json toJson(const AchievementViewItem& item);

class AchievementService {
public:
    // Grants the achievement once; an unknown code is refused.
    Status FireAchievementEvent(const std::string& code);
    // Every achievement type, highest id first.
    std::vector<AchievementViewItem> GetPlayerAchivementView();

private:
    std::mutex grantMu_;
};

AchievementService& Service();

}  // namespace tlk::ach
