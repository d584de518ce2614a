// The lottery or stock view of one asset, with its open entries.
#pragma once

#include "models/backend/market_items.h"
#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::shop_market_items {

using models::field;

// An entry is a market listing: the same keys, types and order.
using Item = market_items::MarketItems;

struct ShopMarketItems {
    std::optional<std::string> assetCode;
    std::optional<std::string> assetImgUrl;
    std::optional<std::string> assetLabel;
    std::optional<std::string> assetDescription;
    std::optional<std::int64_t> assetTier;
    std::optional<std::int64_t> volume;  // whole here: the backend writes 0 for these assets
    std::optional<std::int64_t> faucetCount;
    std::optional<std::int64_t> tokenSellCount;
    std::optional<std::int64_t> tokenBuyCount;
    std::optional<std::int64_t> lotteryCount;
    std::optional<std::vector<Item>> items;

    static constexpr auto fields() {
        using S = ShopMarketItems;
        return std::tuple{field("assetCode", &S::assetCode),
                          field("assetImgUrl", &S::assetImgUrl),
                          field("assetLabel", &S::assetLabel),
                          field("assetDescription", &S::assetDescription),
                          field("assetTier", &S::assetTier),
                          field("volume", &S::volume),
                          field("faucetCount", &S::faucetCount),
                          field("tokenSellCount", &S::tokenSellCount),
                          field("tokenBuyCount", &S::tokenBuyCount),
                          field("lotteryCount", &S::lotteryCount),
                          field("items", &S::items)};
    }
    TLK_RECORD_JSON(ShopMarketItems)
};

Result<ShopMarketItems> shopMarketItemsFromJson(std::string_view text);

}  // namespace tlk::models::backend::shop_market_items
