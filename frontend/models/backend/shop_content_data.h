// The shop catalogue: what is sold for coins and what for ore.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::shop_content_data {

using models::field;

// One catalogue entry.
struct Item {
    std::optional<std::int64_t> shopID;
    // Read together with price: the number alone does not say what it is counted in.
    std::optional<std::string> priceTicker;
    std::optional<std::int64_t> price;
    std::optional<std::int64_t> assetTypeID;
    std::optional<std::string> code;
    std::optional<std::string> label;
    std::optional<std::string> image;
    std::optional<std::string> description;
    std::optional<std::int64_t> maxQuantity;
    std::optional<std::int64_t> marketQuantity;
    std::optional<std::int64_t> effectiveDate;
    std::optional<std::int64_t> itemType;
    std::optional<std::string> filterType;
    // Empty when the key is absent, which is not the same as false; value_or(false) treats both as
    // not for sale.
    std::optional<bool> canBuy;

    // Keys begin with a capital. The cart's Item is a separate type with lower-case keys, such as
    // "price" against "Price" here, so the two cannot share a field list.
    static constexpr auto fields() {
        return std::tuple{field("ShopID", &Item::shopID),
                          field("PriceTicker", &Item::priceTicker),
                          field("Price", &Item::price),
                          field("AssetTypeID", &Item::assetTypeID),
                          field("Code", &Item::code),
                          field("Label", &Item::label),
                          field("Image", &Item::image),
                          field("Description", &Item::description),
                          field("MaxQuantity", &Item::maxQuantity),
                          field("MarketQuantity", &Item::marketQuantity),
                          field("EffectiveDate", &Item::effectiveDate),
                          field("ItemType", &Item::itemType),
                          field("FilterType", &Item::filterType),
                          field("CanBuy", &Item::canBuy)};
    }
    TLK_RECORD_JSON(Item)
};

// Both lists hold the same Item type, so exchanging the two members in fields() would compile and
// silently mix up the offers.
struct ShopContent {
    // Each list is optional on its own, so one can be absent while the other is filled.
    std::optional<std::vector<Item>> monetaryItems;
    std::optional<std::vector<Item>> oreItems;

    static constexpr auto fields() {
        return std::tuple{field("MonetaryItems", &ShopContent::monetaryItems),
                          field("OreItems", &ShopContent::oreItems)};
    }
    TLK_RECORD_JSON(ShopContent)
};

// Expects one JSON object that wraps the lists, not a bare array of items.
Result<ShopContent> shopContentFromJson(std::string_view text);

}  // namespace tlk::models::backend::shop_content_data
