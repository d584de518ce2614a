/*
 * Parses one JSON object into a VehicleRepairPrice, taking the total as sent without computing it.
 */
#include "models/backend/veh_price_to_repair.h"

namespace tlk::models::backend::veh_price_to_repair {

TLK_RECORD_JSON_DEFINE(VehicleRepairPrice)

Result<VehicleRepairPrice> vehicleRepairPriceFromJson(std::string_view text) {
    return recordFromText<VehicleRepairPrice>(text);
}

}  // namespace tlk::models::backend::veh_price_to_repair
