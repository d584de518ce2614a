/*
 * Decodes the options of one inventory item from a single JSON object, including the melds listed
 * in it.
 */
#include "models/backend/inventory_item_options.h"

namespace tlk::models::backend::inventory_item_options {

TLK_RECORD_JSON_DEFINE(Meld)
TLK_RECORD_JSON_DEFINE(InventoryItemOptions)

Result<InventoryItemOptions> inventoryItemOptionsFromJson(std::string_view text) {
    return recordFromText<InventoryItemOptions>(text);
}

}  // namespace tlk::models::backend::inventory_item_options
