/*
 * Reads the backend's text into one VehicleOptions record with its list of possible journeys.
 */
#include "models/game/vehicle_options.h"

namespace tlk::models::game::vehicle_options {

TLK_RECORD_JSON_DEFINE(EmbarkableRoute)
TLK_RECORD_JSON_DEFINE(VehicleOptions)

Result<VehicleOptions> vehicleOptionsFromJson(std::string_view text) { return recordFromText<VehicleOptions>(text); }

}  // namespace tlk::models::game::vehicle_options
