// The market overview of one location (the market view).
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::market_view_data {

using models::field;

// One asset with open entries at the location.
struct MarketViewItem {
    std::optional<std::string> assetCode;
    std::optional<std::string> assetImgUrl;
    std::optional<std::string> assetLabel;
    std::optional<std::string> assetDescription;
    std::optional<std::int64_t> assetTier;
    // Fractional here, whereas ShopMarketItems and the meld Asset read their volume as a whole
    // number.
    std::optional<double> volume;
    std::optional<std::int64_t> faucetCount;
    std::optional<std::int64_t> tokenSellCount;
    std::optional<std::int64_t> tokenBuyCount;
    std::optional<std::int64_t> lotteryCount;
    // Has three states: empty when the key is absent, otherwise true or false. A held false still
    // makes the optional itself true in a condition, so test the value.
    std::optional<bool> isNew;

    // Ties each JSON key to its member. Keys match by exact spelling, case included, and a member
    // left out of this tuple is not filled from the text.
    static constexpr auto fields() {
        using M = MarketViewItem;
        return std::tuple{field("assetCode", &M::assetCode),
                          field("assetImgUrl", &M::assetImgUrl),
                          field("assetLabel", &M::assetLabel),
                          field("assetDescription", &M::assetDescription),
                          field("assetTier", &M::assetTier),
                          field("volume", &M::volume),
                          field("faucetCount", &M::faucetCount),
                          field("tokenSellCount", &M::tokenSellCount),
                          field("tokenBuyCount", &M::tokenBuyCount),
                          field("lotteryCount", &M::lotteryCount),
                          field("isNew", &M::isNew)};
    }
    TLK_RECORD_JSON(MarketViewItem)
};

// One location with its assets. Declared after MarketViewItem because its list is made of them.
struct MarketView {
    std::optional<std::string> locationCode;
    std::optional<std::string> locationLabel;
    std::optional<std::vector<MarketViewItem>> items;

    static constexpr auto fields() {
        using M = MarketView;
        return std::tuple{field("locationCode", &M::locationCode), field("locationLabel", &M::locationLabel),
                          field("items", &M::items)};
    }
    TLK_RECORD_JSON(MarketView)
};

// Expects one JSON object, not an array; the items arrive nested inside it.
Result<MarketView> marketViewFromJson(std::string_view text);

}  // namespace tlk::models::backend::market_view_data
