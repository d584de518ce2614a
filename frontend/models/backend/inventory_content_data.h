// The inventory of one location (the inventory view).
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::inventory_content_data {

using models::enumField;
using models::field;

// Each value has its JSON word in typeValues, where the words equal the names here. A new type has
// to be added in both places.
enum class Type { EQUIPMENT, FISH, SALVAGE, RESOURCE };

// Passed by address to enumField, which lets Item::fields() stay constexpr although the table is
// built on first use.
const EnumValues<Type>& typeValues();

// One inventory line.
struct Item {
    std::optional<std::int64_t> id;
    std::optional<std::string> code;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::string> image;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> tier;
    std::optional<std::int64_t> xpValue;
    // Optional like the rest, so a switch over the type has to handle a line without one first.
    std::optional<Type> type;
    std::optional<double> volume;

    static constexpr auto fields() {
        // All ten keys start with a capital, and "ID" is capitals throughout.
        return std::tuple{field("ID", &Item::id),
                          field("Code", &Item::code),
                          field("Label", &Item::label),
                          field("Description", &Item::description),
                          field("Image", &Item::image),
                          field("Quantity", &Item::quantity),
                          field("Tier", &Item::tier),
                          field("XpValue", &Item::xpValue),
                          enumField("Type", &Item::type, &typeValues),
                          field("Volume", &Item::volume)};
    }
    TLK_RECORD_JSON(Item)
};

using Items = std::vector<Item>;

// items is a plain pointer and null in a default-constructed record, so check it before use.
// Ordinary copies of this struct share the lines just as copyWith's do. For an independent set,
// pass a fresh vector as the last argument, for example std::make_shared<Items>(*items).
struct InventoryContent {
    std::optional<std::string> locationCode;
    std::optional<std::string> locationLabel;
    std::optional<double> maxCapacity;
    std::optional<double> currentCapacity;
    // Shared with the records copyWith makes: the cargo screens edit the
    // lines in place and publish a copy.
    std::shared_ptr<Items> items;

    static constexpr auto fields() {
        using I = InventoryContent;
        return std::tuple{field("LocationCode", &I::locationCode), field("LocationLabel", &I::locationLabel),
                          field("MaxCapacity", &I::maxCapacity), field("CurrentCapacity", &I::currentCapacity),
                          field("Items", &I::items)};
    }
    TLK_RECORD_JSON(InventoryContent)

    // A new record; an argument not given (or empty) keeps the current value.
    InventoryContent copyWith(std::optional<std::string> locationCode = {},
                              std::optional<std::string> locationLabel = {}, std::optional<double> maxCapacity = {},
                              std::optional<double> currentCapacity = {}, std::shared_ptr<Items> items = {}) const;
};

// Reads a single object for one location, not a list of locations.
Result<InventoryContent> inventoryContentFromJson(std::string_view text);

}  // namespace tlk::models::backend::inventory_content_data
