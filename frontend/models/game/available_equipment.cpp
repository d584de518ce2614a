/*
 * Parses one JSON object into an AvailableEquipment: the location, its capacity figures and the
 * nested EquipItem list.
 */
#include "models/game/available_equipment.h"

namespace tlk::models::game::available_equipment {

TLK_RECORD_JSON_DEFINE(EquipItem)
TLK_RECORD_JSON_DEFINE(AvailableEquipment)

Result<AvailableEquipment> availableEquipmentFromJson(std::string_view text) {
    return recordFromText<AvailableEquipment>(text);
}

}  // namespace tlk::models::game::available_equipment
