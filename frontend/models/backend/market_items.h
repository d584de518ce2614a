// The open listings and bids of one asset at one location.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::market_items {

using models::field;

// One listing or bid; `id` is what the accept and cancel exports take.
struct MarketItems {
    std::optional<std::int64_t> id;
    std::optional<std::string> type;
    std::optional<std::string> txHash;
    std::optional<std::int64_t> txDate;
    std::optional<bool> canCancel;
    std::optional<std::int64_t> price;
    std::optional<std::int64_t> tokenQuantity;
    std::optional<std::int64_t> stockQuantity;
    std::optional<bool> isShopItem;

    static constexpr auto fields() {
        using M = MarketItems;
        return std::tuple{field("ID", &M::id),
                          field("type", &M::type),
                          field("txHash", &M::txHash),
                          field("txDate", &M::txDate),
                          field("canCancel", &M::canCancel),
                          field("price", &M::price),
                          field("tokenQuantity", &M::tokenQuantity),
                          field("stockQuantity", &M::stockQuantity),
                          field("isShopItem", &M::isShopItem)};
    }
    TLK_RECORD_JSON(MarketItems)
};

Result<std::vector<MarketItems>> marketItemsFromJson(std::string_view text);

}  // namespace tlk::models::backend::market_items
