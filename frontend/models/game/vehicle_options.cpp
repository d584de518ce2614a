#include "models/game/vehicle_options.h"

namespace tlk::models::game::vehicle_options {

Result<VehicleOptions> vehicleOptionsFromJson(std::string_view text) { return recordFromText<VehicleOptions>(text); }

}  // namespace tlk::models::game::vehicle_options
