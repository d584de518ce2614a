/*
 * Builds the shop's catalogue by joining rows of the shop catalogue map with their asset types,
 * then turns it into JSON. GetShopView makes one ShopItem per known row and files it in the coin
 * list, the ore list, both or neither, depending on which prices the row carries. Tier level,
 * promotions and inventory are read during that pass, so the result reflects the moment of the
 * call. Nothing is kept between calls.
 */
#include "shop/shop_view.h"

#include "log/log.h"
#include "promotion/promotion_service.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tiers/tier_service.h"
#include "utils/quoted.h"

#include <string_view>

namespace tlk::shop {
namespace {

// Ammunition is tested first, so an ammo code that happens to begin with a metal's letters is
// still AMMO. The metal test is a case-sensitive prefix match.
std::string filterTypeOf(std::string_view code) {
    if (tdb::maps::AssetsMap::IsAmmo(code)) return "AMMO";
    for (std::string_view metal : {"FE", "AL", "CU", "TI"})
        if (code.starts_with(metal)) return "RESOURCE";
    return "EQUIPMENT";
}

// The boat's ore offer needs tier level 2 and is gone once a boat was bought
// with ore.
bool boatForOreOffered() {
    // The promotion lookup is skipped below tier level 2.
    return tiers::Service().GetTierLevel() >= 2 && !promotion::Service().HasValidPromotion("BUY_SHIP_WITH_IRON");
}

nlohmann::ordered_json listOrNull(const std::vector<ShopItem>& items) {
    if (items.empty()) return nullptr;
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& i : items) a.push_back(toJson(i));
    return a;
}

}  // namespace

nlohmann::ordered_json toJson(const ShopItem& i) {
    nlohmann::ordered_json j;
    j["ShopID"] = i.ShopID;
    j["PriceTicker"] = i.PriceTicker;
    j["Price"] = i.Price;
    j["AssetTypeID"] = i.AssetTypeID;
    j["Code"] = i.Code;
    j["Label"] = i.Label;
    j["Image"] = i.Image;
    j["Description"] = i.Description;
    j["MaxQuantity"] = i.MaxQuantity;
    j["MarketQuantity"] = i.MarketQuantity;
    j["EffectiveDate"] = i.EffectiveDate;
    j["ItemType"] = i.ItemType;
    j["FilterType"] = i.FilterType;
    j["CanBuy"] = i.CanBuy;
    return j;
}

// Both keys are written even when a list is empty, and ordered_json keeps them in the order of
// assignment.
nlohmann::ordered_json toJson(const ShopItemView& view) {
    nlohmann::ordered_json j;
    j["MonetaryItems"] = listOrNull(view.MonetaryItems);
    j["OreItems"] = listOrNull(view.OreItems);
    return j;
}

Result<tdb::models::DbShopCatalog> GetShopCatalogItem(const std::string& code) {
    auto item = tdb::maps::ShopCatalogMap().GetShopItemByCode(code);
    if (!item) return fail("there is no asset type item with code" + utils::Quoted(code));
    return item->ShopCatalog;
}

// An item at its limit stays listed with CanBuy false: with MaxQuantity 1, holding 1 gives 1 < 1.
ShopItemView GetShopView() {
    auto& catalogue = tdb::maps::ShopCatalogMap();
    ShopItemView view;
    for (const auto& code : catalogue.GetKeys()) {
        auto found = catalogue.GetShopItemByCode(code);
        if (!found) continue;  // a row whose asset type is unknown
        const auto& row = found->ShopCatalog;
        const auto& asset = found->AssetType;
        ShopItem item;
        item.ShopID = row.ID;
        item.PriceTicker = "SAT";
        item.Price = row.Price;
        item.AssetTypeID = asset.ID;
        item.Code = code;
        item.Label = asset.Label;
        item.Image = asset.Image;
        item.Description = asset.Description;
        item.MaxQuantity = row.MaxQuantity;
        item.MarketQuantity = row.MarketQuantity;
        item.EffectiveDate = row.EffectiveDate;
        item.ItemType = row.ItemType;
        item.FilterType = filterTypeOf(code);
        // An item sold up to a limit per player: held that many already, no more.
        item.CanBuy = row.MaxQuantity <= 0 ||
                      tdb::maps::InventoryMap().GetInventoryQtByAssetCodeOnAllLocations(code) < row.MaxQuantity;

        if (!row.AlternativePrice.empty()) {
            auto [amount, ore] = tdb::models::ParseAlternativePrice(row.AlternativePrice);
            if (amount <= 0) {
                // Nothing can be bought for no ore, nor for an ore price that does not parse.
                log::Warn("Ignoring the ore price of", code, row.AlternativePrice);
            } else if (code != "fishing-boat" || boatForOreOffered()) {
                // This must be a copy, since item may still go to the coin list below. CanBuy
                // comes along, so both offers share one per-player limit.
                ShopItem forOre = item;
                forOre.PriceTicker = ore;
                forOre.Price = amount;
                forOre.FilterType = "EQUIPMENT";
                view.OreItems.push_back(std::move(forOre));
            }
        }
        // Moving is fine only here, after the ore copy was made. A row with price 0 and no usable
        // ore price ends up in neither list.
        if (row.Price > 0) view.MonetaryItems.push_back(std::move(item));
    }
    return view;
}

}  // namespace tlk::shop
