/*
 * Decodes the inventory of one location, maps the item type words to their enum, and makes changed
 * copies of an inventory. A copy shares its lines with the original unless new ones are passed.
 */
#include "models/backend/inventory_content_data.h"

namespace tlk::models::backend::inventory_content_data {

TLK_RECORD_JSON_DEFINE(Item)
TLK_RECORD_JSON_DEFINE(InventoryContent)

const EnumValues<Type>& typeValues() {
    static const EnumValues<Type> table({{"EQUIPMENT", Type::EQUIPMENT},
                                         {"FISH", Type::FISH},
                                         {"SALVAGE", Type::SALVAGE},
                                         {"RESOURCE", Type::RESOURCE}});
    return table;
}

InventoryContent InventoryContent::copyWith(std::optional<std::string> locationCode,
                                            std::optional<std::string> locationLabel,
                                            std::optional<double> maxCapacity,
                                            std::optional<double> currentCapacity,
                                            std::shared_ptr<Items> items) const {
    InventoryContent copy;
    // `this->` is needed because the parameters hide the members of the same name.
    copy.locationCode = locationCode ? std::move(locationCode) : this->locationCode;
    copy.locationLabel = locationLabel ? std::move(locationLabel) : this->locationLabel;
    // Tests whether a value was given, not what it is: 0.0 replaces a capacity of 50.0. No
    // argument can clear a field back to empty.
    copy.maxCapacity = maxCapacity ? maxCapacity : this->maxCapacity;
    copy.currentCapacity = currentCapacity ? currentCapacity : this->currentCapacity;
    // Copies the pointer, not the lines, so an edit through either record shows in both.
    copy.items = items ? std::move(items) : this->items;
    return copy;
}

Result<InventoryContent> inventoryContentFromJson(std::string_view text) {
    return recordFromText<InventoryContent>(text);
}

}  // namespace tlk::models::backend::inventory_content_data
