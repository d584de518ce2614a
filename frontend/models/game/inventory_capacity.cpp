/*
 * Reads a location's fill level and limit from the backend's text into one InventoryCapacity
 * record.
 */
#include "models/game/inventory_capacity.h"

namespace tlk::models::game::inventory_capacity {

TLK_RECORD_JSON_DEFINE(InventoryCapacity)

Result<InventoryCapacity> inventoryCapacityFromJson(std::string_view text) {
    return recordFromText<InventoryCapacity>(text);
}

}  // namespace tlk::models::game::inventory_capacity
