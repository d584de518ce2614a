/*
 * Decodes the achievement list from JSON text by handing it to the shared list decoder.
 */
#include "models/backend/achievement_data.h"

namespace tlk::models::backend::achievement_data {

TLK_RECORD_JSON_DEFINE(AchievementData)

Result<std::vector<AchievementData>> achievementDataFromJson(std::string_view text) {
    return listFromText<AchievementData>(text);
}

}  // namespace tlk::models::backend::achievement_data
