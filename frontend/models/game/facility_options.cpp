/*
 * Reads the backend's text into one FacilityOptions record, or returns the error that stopped it.
 */
#include "models/game/facility_options.h"

namespace tlk::models::game::facility_options {

TLK_RECORD_JSON_DEFINE(FacilityOptions)

Result<FacilityOptions> facilityOptionsFromJson(std::string_view text) { return recordFromText<FacilityOptions>(text); }

}  // namespace tlk::models::game::facility_options
