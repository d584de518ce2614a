// The game's built-in catalogues as JSON texts: asset types (with their
// properties, meld rules and event scripts), the shop, the inventory
// locations and the achievement types. The catalogue import merges them into
// the database at start-up; the .json files beside this header are the
// readable form and tools/catalogue/make_catalogue.py writes both. Constant
// data; any thread may read it.
#pragma once

#include <string_view>

namespace tlk::tdb::catalogue {

extern const std::string_view kConstructsJson;  // asset types
extern const std::string_view kShopJson;
extern const std::string_view kInvJson;  // inventory locations
extern const std::string_view kAchJson;  // achievement types

}  // namespace tlk::tdb::catalogue
