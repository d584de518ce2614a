#include "models/game/city_options.h"

namespace tlk::models::game::city_options {

Result<CityOptions> cityOptionsFromJson(std::string_view text) { return recordFromText<CityOptions>(text); }

}  // namespace tlk::models::game::city_options
