/*
 * Reads the backend's text into one CityOptions record, or returns the error that stopped it.
 */
#include "models/game/city_options.h"

namespace tlk::models::game::city_options {

TLK_RECORD_JSON_DEFINE(CityOptions)

Result<CityOptions> cityOptionsFromJson(std::string_view text) { return recordFromText<CityOptions>(text); }

}  // namespace tlk::models::game::city_options
