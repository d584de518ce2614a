// The shop screen's catalogue: every item of the shop catalogue as it is sold
// for coins and, where the catalogue gives an ore price, for ore, with
// whether the player may still buy it. Built afresh from the table caches on
// every call; plain values owned by the caller. Any thread may call.
#pragma once

#include "base/result.h"
#include "tdb/models/market_records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tlk::shop {

struct ShopItem {
    int32_t ShopID = 0;
    std::string PriceTicker;  // "SAT", or the ore's code
    int64_t Price = 0;        // satoshis, or the ore amount
    int32_t AssetTypeID = 0;
    std::string Code;
    std::string Label;
    std::string Image;
    std::string Description;
    int32_t MaxQuantity = 0;     // -1: no limit
    int32_t MarketQuantity = 0;  // -1: no limit
    int64_t EffectiveDate = 0;
    int32_t ItemType = 0;
    std::string FilterType;  // "AMMO", "RESOURCE" or "EQUIPMENT"
    bool CanBuy = false;
};

struct ShopItemView {
    std::vector<ShopItem> MonetaryItems;  // sold for coins
    std::vector<ShopItem> OreItems;       // sold for ore
};

nlohmann::ordered_json toJson(const ShopItem& item);
// An empty list is written null.
nlohmann::ordered_json toJson(const ShopItemView& view);

// The catalogue row of an item code, or "there is no asset type item with
// code" followed by the code.
Result<tdb::models::DbShopCatalog> GetShopCatalogItem(const std::string& code);

// The catalogue in its stored order, for the current player.
ShopItemView GetShopView();

}  // namespace tlk::shop
