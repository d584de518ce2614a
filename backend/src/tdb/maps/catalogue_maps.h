// Caches of the achievement types (AchievementTypeMap), the shop catalogue
// (ShopCatalogMap) and the token registry (SlpTokenMap), with the repair of
// duplicated token rows (FixDuplicates).
//
// Each reloads on its next read after its tables changed, building new maps
// and swapping them in whole. Lookups return copies. Any thread may call.
#pragma once

#include "base/result.h"
#include "tdb/maps/cache_support.h"
#include "tdb/models/game_records.h"
#include "tdb/models/market_records.h"
#include "tdb/models/wallet_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tlk::tdb::maps {

using models::DbAchievementType;
using models::DbAssetType;
using models::DbShopCatalog;
using models::DbSlpToken;

class AchievementTypesMap {
public:
    std::optional<DbAchievementType> GetAchievementTypeByCode(std::string_view code);
    std::optional<DbAchievementType> GetAchievementTypeByID(int32_t id);
    std::vector<std::string> GetKeys();
    void resetForTesting();

private:
    struct Content {
        std::vector<std::string> keys;
        std::unordered_map<std::string, DbAchievementType> byCode;
        std::unordered_map<int32_t, DbAchievementType> byId;
    };
    std::shared_ptr<const Content> load();

    TableWatch watch_{"ACHIEVEMENT_TYPE"};
    std::mutex loadMu_;
    Snapshot<Content> content_;
};

// A shop item with copies of its asset type and shop row, made at load time.
struct ShopCatalogItem {
    std::string AssetCode;
    DbAssetType AssetType;
    DbShopCatalog ShopCatalog;
};

class ShopCatalogsMap {
public:
    std::optional<ShopCatalogItem> GetShopItemByCode(std::string_view assetCode);
    std::optional<ShopCatalogItem> GetShopItemByID(int32_t shopRowId);
    // Asset codes by shop row; a row whose asset type is unknown leaves "".
    std::vector<std::string> GetKeys();
    // Items whose EffectiveDate lies within the last 7 days of now (Unix
    // seconds), counted over the current content without loading.
    int64_t GetNewItemCount(int64_t now);
    int64_t GetNewItemCount();
    void resetForTesting();

private:
    struct Content {
        std::vector<std::string> keys;
        std::unordered_map<std::string, ShopCatalogItem> byCode;
        std::unordered_map<int32_t, ShopCatalogItem> byId;
    };
    std::shared_ptr<const Content> load();

    TableWatch watch_{"ASSET_TYPE", "SHOP_CATALOG"};
    std::mutex loadMu_;
    Snapshot<Content> content_;
};

class SlpTokensMap {
public:
    SlpTokensMap();
    std::optional<DbSlpToken> GetSlpTokenByHex(std::string_view tokenId);
    std::optional<DbSlpToken> GetSlpTokenByDbID(int32_t id);
    std::vector<std::string> GetKeys();
    // A snapshot owned by the caller.
    std::map<std::string, DbSlpToken> GetMap();

    bool IsGameStockToken(std::string_view tokenId);
    std::string GetGameStockToken();
    bool IsGameToken(std::string_view tokenId) const;

    // Merges the rows of each token id into the row with the lowest id: every
    // reference of INVENTORY, UXTO, TX_IN, BIDDING, LISTING and TX_OUT moves
    // to it, the other rows go. One transaction; a failure rolls it all back.
    Status FixDuplicates();

    void markDirty() { watch_.flag().set(); }
    void resetForTesting();

private:
    struct Content {
        std::vector<std::string> keys;
        std::unordered_map<std::string, DbSlpToken> byToken;
        std::unordered_map<int32_t, DbSlpToken> byId;
    };
    std::shared_ptr<const Content> load();

    TableWatch watch_{"SLP_TOKEN"};
    std::mutex loadMu_;
    Snapshot<Content> content_;
};

AchievementTypesMap& AchievementTypeMap();
ShopCatalogsMap& ShopCatalogMap();
SlpTokensMap& SlpTokenMap();

}  // namespace tlk::tdb::maps
