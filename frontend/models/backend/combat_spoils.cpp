#include "models/backend/combat_spoils.h"

namespace tlk::models::backend::combat_spoils {

Result<std::vector<CombatSpoilAsset>> assetLookupFromJson(std::string_view text) {
    return listFromText<CombatSpoilAsset>(text);
}

}  // namespace tlk::models::backend::combat_spoils
