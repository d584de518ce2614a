// The catalogue, inventory, location and player caches as the inventory,
// melds, progression and the event poll read them. One narrow interface so
// that these services name each lookup once; the process's implementation
// sits on the caches of package tdb/maps (installed by default), and every
// operation keeps the caches' own semantics (copies, reload after changes).
//
// Any thread may call these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/models/game_records.h"
#include "tdb/models/market_records.h"
#include "tdb/models/wallet_records.h"

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::inv {

// One inventory line: an asset at a location, quantity 1 or more; the
// inventory cache's own line.
using InventoryItem = tdb::maps::InventoryItem;

class GameCaches {
public:
    virtual ~GameCaches() = default;

    // Asset catalogue.
    virtual std::optional<tdb::models::DbAssetType> GetAssetTypeByCode(const std::string& code) = 0;
    virtual std::optional<tdb::models::DbAssetType> GetAssetTypeByID(int32_t id) = 0;
    virtual std::vector<std::string> AssetCodes() = 0;  // the cache's key order
    virtual std::string GetPropertyByCode(const std::string& code, const std::string& name) = 0;
    virtual int64_t GetPropertyByCodeAsInt(const std::string& code, const std::string& name) = 0;
    virtual double GetPropertyByCodeAsFloat64(const std::string& code, const std::string& name) = 0;
    virtual bool IsEquipment(const std::string& code) = 0;
    virtual bool IsReleasable(const std::string& code) = 0;
    virtual std::optional<tdb::models::DbSlpToken> GetSlpTokenByHex(const std::string& tokenId) = 0;

    // Meld rules and the player's melds.
    virtual std::vector<tdb::models::DbAssetTypeCombiner> GetMeldRules(const std::string& code) = 0;
    virtual std::vector<std::string> GetPossibleMelds(const std::string& ingredientCode) = 0;
    virtual int64_t MeldResultCount() = 0;
    virtual bool HasMeldItem(const std::string& code) = 0;
    virtual std::optional<tdb::models::DbMelds> GetMeldItem(const std::string& code) = 0;
    virtual int64_t GetMeldCount() = 0;

    // Shop catalogue.
    virtual std::optional<std::pair<tdb::models::DbShopCatalog, tdb::models::DbAssetType>> GetShopItemByID(
        int32_t id) = 0;
    virtual int64_t GetNewItemCount() = 0;

    // Locations.
    virtual std::optional<tdb::models::DbInventoryLocation> GetLocationByCode(const std::string& code) = 0;
    virtual tdb::models::DbInventoryLocation GetDefaultLocation() = 0;
    virtual Status ChangeLocationCapacity(const std::string& code, double change, tdb::AppDatabase& db,
                                          bool ignoreLimit) = 0;
    virtual Status UpdateMaxCapacity(const std::string& code, double change, tdb::AppDatabase* db) = 0;
    virtual void ResetLocationCapacityMapOnly(const std::string& code) = 0;

    // Inventory lines.
    virtual std::optional<InventoryItem> GetInventoryItemByAssetCode(const std::string& location,
                                                                     const std::string& code) = 0;
    virtual std::vector<InventoryItem> GetInventoryOnLocation(const std::string& location) = 0;
    // Every cached line with its key (asset code, "_", location code).
    virtual void ForEachInventoryLine(
        const std::function<void(const std::string& key, const InventoryItem& line)>& visit) = 0;
    virtual void MarkInventoryDirty() = 0;

    // Player settings.
    virtual std::string GetConfiguration(const std::string& name) = 0;
    virtual int64_t GetConfigurationAsInt(const std::string& name) = 0;
    virtual void SetConfiguration(const std::string& name, const std::string& value) = 0;
    virtual Status SetConfigurationWithDbConnection(const std::string& name, const std::string& value,
                                                    tdb::AppDatabase& db) = 0;

    // Player records.
    virtual bool IsTokenHidden(const std::string& tokenId) = 0;
    virtual bool HasAchievementItem(const std::string& code) = 0;
    virtual std::optional<tdb::models::DbAchievementType> GetAchievementTypeByCode(const std::string& code) = 0;
    virtual std::vector<std::string> AchievementTypeCodes() = 0;
    virtual std::optional<tdb::models::DbPromotion> GetPromotionByType(const std::string& type, int32_t playerId) = 0;
};

// The process's caches (the tdb/maps ones unless a test installed others).
GameCaches& Caches();
void setCachesForTesting(std::shared_ptr<GameCaches> caches);

}  // namespace tlk::inv
