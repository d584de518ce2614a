/*
 * Reads a JSON array of products into a vector of FactoryItems records.
 */
#include "models/game/factory_items.h"

namespace tlk::models::game::factory_items {

TLK_RECORD_JSON_DEFINE(FactoryItems)

Result<std::vector<FactoryItems>> factoryItemsFromJson(std::string_view text) {
    // listFromText and not recordFromText, because the top-level value is an array.
    return listFromText<FactoryItems>(text);
}

}  // namespace tlk::models::game::factory_items
