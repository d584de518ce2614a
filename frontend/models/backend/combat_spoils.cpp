/*
 * Decodes the list of a fight's spoils from JSON text through the shared list decoder.
 */
#include "models/backend/combat_spoils.h"

namespace tlk::models::backend::combat_spoils {

TLK_RECORD_JSON_DEFINE(CombatSpoilAsset)

Result<std::vector<CombatSpoilAsset>> assetLookupFromJson(std::string_view text) {
    return listFromText<CombatSpoilAsset>(text);
}

}  // namespace tlk::models::backend::combat_spoils
