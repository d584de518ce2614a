// The current player's inventory (InventoryMap: every line with the facts of
// its asset type, token and location) and inventory locations (InvLocationMap:
// the lake, the four cities and one location per boat, with used and maximum
// capacity and the capacity bookkeeping of every move of goods).
//
// Both load lazily, reload on the next read after their tables changed, and
// publish each reload (and each change they make themselves) as a whole new
// content, so readers never see a half-built map. Any thread may call.
#pragma once

#include "base/result.h"
#include "tdb/maps/cache_support.h"
#include "tdb/models/game_records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::tdb::maps {

using models::DbInventoryLocation;

struct InventoryItem {
    int32_t ID = 0;
    std::string AssetCode;
    int64_t RndBumper = 0;
    int64_t Tier = 0;
    int64_t EcoSystem = 0;
    int64_t Quantity = 0;
    int32_t AssetTypeID = 0;
    std::string TokenHex;
    std::string TokenTicker;
    std::string LocationCode;
    double Volume = 0;
};

class InventoriesMap {
public:
    // A line of the asset at the default location.
    bool HasInventoryItem(std::string_view assetCode);
    bool HasInventoryItemAtLocation(std::string_view locationCode, std::string_view assetCode);
    std::optional<InventoryItem> GetInventoryItemByAssetCode(std::string_view locationCode, std::string_view assetCode);
    std::optional<InventoryItem> GetInventoryItemByKey(std::string_view key);
    // An unknown asset type id is an error; an absent line gives nullopt.
    Result<std::optional<InventoryItem>> GetInventoryItemByAssetTypeId(std::string_view locationCode, int32_t assetTypeId);
    // Sums and lines over the lake and the four cities (not the boats).
    int64_t GetInventoryItemCountByAssetCodeOnly(std::string_view assetCode);
    int64_t GetInventoryQtByAssetCodeOnAllLocations(std::string_view assetCode);
    std::vector<InventoryItem> GetInventoryItemByAssetCodeOnAllLocations(std::string_view assetCode);
    std::vector<InventoryItem> GetInventoryOnLocation(std::string_view locationCode);
    std::vector<std::string> GetKeys();
    // Every line with its key, on one snapshot and without copies (the poll
    // sums the metals over thousands of lines).
    void ForEachItem(const std::function<void(const std::string& key, const InventoryItem& item)>& visit);
    int64_t GetRndBumpPerSum();
    void Reload();

    void resetForTesting();

private:
    struct Content {
        std::unordered_map<std::string, InventoryItem> items;  // "<asset>_<location>"
        std::unordered_set<std::string> present;
        std::vector<std::string> keys;
        int64_t rndSum = 0;
    };
    std::shared_ptr<const Content> load();

    TableWatch watch_{"INVENTORY", "ASSET_TYPE"};
    std::mutex loadMu_;
    Snapshot<Content> content_;
};

class InvLocationsMap {
public:
    std::vector<DbInventoryLocation> GetFixedLocations();
    std::vector<DbInventoryLocation> GetVehicleLocations();
    int64_t GetVehicleCount();
    std::optional<DbInventoryLocation> GetCityLocations(std::string_view code);
    std::optional<DbInventoryLocation> GetVehicleLocationByCode(std::string_view code);
    std::optional<DbInventoryLocation> GetLocationByCode(std::string_view code);
    DbInventoryLocation GetDefaultLocation();
    bool IsFreeCapacitySuficient(std::string_view code, double volume);
    static bool IsValidMarketLocation(std::string_view code);

    // Books used capacity on the caller's database (refused beyond the
    // maximum unless ignoreLimit).
    Status ChangeLocationCapacity(std::string_view code, double change, AppDatabase& db, bool ignoreLimit);
    Status UpdateMaxCapacity(std::string_view code, double change, AppDatabase* db = nullptr);
    void ResetLocationCapacityMapOnly(std::string_view code);
    // Start-up repair: each boat's used capacity recomputed from its hold.
    Status FixInventoryLocationUsedCounters();
    // Marks the cache for a reload at its next read.
    void resetDirty() { watch_.flag().set(); }

    void resetForTesting();

private:
    struct Content {
        std::unordered_map<std::string, DbInventoryLocation> fixed;
        std::unordered_map<std::string, DbInventoryLocation> vehicles;
        std::vector<std::string> fixedOrder, vehicleOrder;
        DbInventoryLocation defaultLocation;
    };
    std::shared_ptr<const Content> load();
    void store(const DbInventoryLocation& loc);  // under mu_

    TableWatch watch_{"INVENTORY_LOCATION"};
    std::mutex mu_;
    Snapshot<Content> content_;
};

InventoriesMap& InventoryMap();
InvLocationsMap& InvLocationMap();

}  // namespace tlk::tdb::maps
