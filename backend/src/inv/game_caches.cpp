/*
 * Answers the game-cache interface by handing its calls to the maps of tdb/maps. The adapter has
 * no fields, so the cached state lives in those maps, and callers that use a map directly work on
 * the same data. Three operations do more than forward: the meld count loads its rules first, the
 * shop lookup repacks its answer as a pair, and the new-item count supplies the current time.
 * Operations that take a database handle pass it on, so the caller chooses the transaction they
 * run in. Services reach the one adapter through Caches().
 */
#include "inv/game_caches.h"

#include "base/clock.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"

namespace tlk::inv {

namespace {

// Each call fetches its map through the accessor again, so nothing here keeps a reference to a map
// between calls.
class TdbCaches final : public GameCaches {
public:
    std::optional<tdb::models::DbAssetType> GetAssetTypeByCode(const std::string& code) override {
        return tdb::maps::AssetMap().GetAssetTypeByCode(code);
    }
    std::optional<tdb::models::DbAssetType> GetAssetTypeByID(int32_t id) override {
        return tdb::maps::AssetMap().GetAssetTypeByID(id);
    }
    std::vector<std::string> AssetCodes() override { return tdb::maps::AssetMap().GetKeys(); }
    std::string GetPropertyByCode(const std::string& code, const std::string& name) override {
        return tdb::maps::AssetPropertyMap().GetPropertyByCode(code, name);
    }
    // The number comes from the map's own typed lookup, not from converting the text form above,
    // so the map decides how an absent or non-numeric property reads.
    int64_t GetPropertyByCodeAsInt(const std::string& code, const std::string& name) override {
        return tdb::maps::AssetPropertyMap().GetPropertyByCodeAsInt(code, name);
    }
    double GetPropertyByCodeAsFloat64(const std::string& code, const std::string& name) override {
        return tdb::maps::AssetPropertyMap().GetPropertyByCodeAsFloat64(code, name);
    }
    // A static member of the map class answers this, so unlike its neighbours it needs no map
    // instance.
    bool IsEquipment(const std::string& code) override { return tdb::maps::AssetsMap::IsEquipment(code); }
    bool IsReleasable(const std::string& code) override { return tdb::maps::AssetMap().IsReleasable(code); }
    std::optional<tdb::models::DbSlpToken> GetSlpTokenByHex(const std::string& tokenId) override {
        return tdb::maps::SlpTokenMap().GetSlpTokenByHex(tokenId);
    }

    std::vector<tdb::models::DbAssetTypeCombiner> GetMeldRules(const std::string& code) override {
        return tdb::maps::MeldRuleMap().GetMeldRules(code);
    }
    std::vector<std::string> GetPossibleMelds(const std::string& code) override {
        return tdb::maps::MeldRuleMap().GetPossibleMelds(code);
    }
    // Load comes before the count, so that the count is not taken from rules that were never
    // loaded.
    int64_t MeldResultCount() override {
        tdb::maps::MeldRuleMap().Load();
        return tdb::maps::MeldRuleMap().MaxMeldCount();
    }
    bool HasMeldItem(const std::string& code) override { return tdb::maps::MeldMap().HasMeldItem(code); }
    std::optional<tdb::models::DbMelds> GetMeldItem(const std::string& code) override {
        return tdb::maps::MeldMap().GetMeldItem(code);
    }
    int64_t GetMeldCount() override { return tdb::maps::MeldMap().GetMeldCount(); }

    // An unknown id ends as nullopt before the item is touched. Otherwise the catalogue row and
    // its asset type are copied into a pair, which spares callers the map's own item type.
    std::optional<std::pair<tdb::models::DbShopCatalog, tdb::models::DbAssetType>> GetShopItemByID(
        int32_t id) override {
        auto item = tdb::maps::ShopCatalogMap().GetShopItemByID(id);
        if (!item) return std::nullopt;
        return std::pair{item->ShopCatalog, item->AssetType};
    }
    // The clock is read on each call, so the answer can change over time without any catalogue
    // change.
    int64_t GetNewItemCount() override {
        return tdb::maps::ShopCatalogMap().GetNewItemCount(systemClock()->unixSeconds());
    }

    std::optional<tdb::models::DbInventoryLocation> GetLocationByCode(const std::string& code) override {
        return tdb::maps::InvLocationMap().GetLocationByCode(code);
    }
    // Returns a plain value, not an optional as GetLocationByCode does, so a caller cannot tell
    // from the type that no default was found.
    tdb::models::DbInventoryLocation GetDefaultLocation() override {
        return tdb::maps::InvLocationMap().GetDefaultLocation();
    }
    // The handle is a reference: a caller must already have a database open, and can make the
    // change part of its own transaction.
    Status ChangeLocationCapacity(const std::string& code, double change, tdb::AppDatabase& db,
                                  bool ignoreLimit) override {
        return tdb::maps::InvLocationMap().ChangeLocationCapacity(code, change, db, ignoreLimit);
    }
    // Here the handle is a pointer and is passed on as it is, null included; the map decides what
    // a null one means.
    Status UpdateMaxCapacity(const std::string& code, double change, tdb::AppDatabase* db) override {
        return tdb::maps::InvLocationMap().UpdateMaxCapacity(code, change, db);
    }
    void ResetLocationCapacityMapOnly(const std::string& code) override {
        tdb::maps::InvLocationMap().ResetLocationCapacityMapOnly(code);
    }

    std::optional<InventoryItem> GetInventoryItemByAssetCode(const std::string& location,
                                                             const std::string& code) override {
        return tdb::maps::InventoryMap().GetInventoryItemByAssetCode(location, code);
    }
    std::vector<InventoryItem> GetInventoryOnLocation(const std::string& location) override {
        return tdb::maps::InventoryMap().GetInventoryOnLocation(location);
    }
    void ForEachInventoryLine(
        const std::function<void(const std::string& key, const InventoryItem& line)>& visit) override {
        tdb::maps::InventoryMap().ForEachItem(visit);
    }
    // Marking dirty means calling the map's Reload; no flag is kept in this class.
    void MarkInventoryDirty() override { tdb::maps::InventoryMap().Reload(); }

    std::string GetConfiguration(const std::string& name) override {
        return tdb::maps::PlayerConfigurationMap().GetConfiguration(name);
    }
    int64_t GetConfigurationAsInt(const std::string& name) override {
        return tdb::maps::PlayerConfigurationMap().GetConfigurationAsInt(name);
    }
    void SetConfiguration(const std::string& name, const std::string& value) override {
        tdb::maps::PlayerConfigurationMap().SetConfiguration(name, value);
    }
    // Unlike SetConfiguration, this takes the caller's database handle and reports a Status, so a
    // failed write can stop the caller's transaction.
    Status SetConfigurationWithDbConnection(const std::string& name, const std::string& value,
                                            tdb::AppDatabase& db) override {
        return tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(name, value, db);
    }

    bool IsTokenHidden(const std::string& tokenId) override {
        return tdb::maps::SuppressedTokensMap().IsTokenHidden(tokenId);
    }
    bool HasAchievementItem(const std::string& code) override {
        return tdb::maps::AchievementMap().HasAchievementItem(code);
    }
    std::optional<tdb::models::DbAchievementType> GetAchievementTypeByCode(const std::string& code) override {
        return tdb::maps::AchievementTypeMap().GetAchievementTypeByCode(code);
    }
    std::vector<std::string> AchievementTypeCodes() override { return tdb::maps::AchievementTypeMap().GetKeys(); }
    std::optional<tdb::models::DbPromotion> GetPromotionByType(const std::string& type, int32_t playerId) override {
        return tdb::maps::PromotionMap().GetPromotionByType(type, playerId);
    }
};

}  // namespace

// The adapter is created on first use, which the language makes thread-safe, and is never deleted.
// Code still running during process exit can therefore keep using the reference.
GameCaches& Caches() {
    static TdbCaches& caches = *new TdbCaches();
    return caches;
}

}  // namespace tlk::inv
