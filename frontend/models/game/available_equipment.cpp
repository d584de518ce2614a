#include "models/game/available_equipment.h"

namespace tlk::models::game::available_equipment {

Result<AvailableEquipment> availableEquipmentFromJson(std::string_view text) {
    return recordFromText<AvailableEquipment>(text);
}

}  // namespace tlk::models::game::available_equipment
