// Caches of the asset catalogue: asset types (AssetMap), their named
// properties (AssetPropertyMap) and the meld rules (MeldRuleMap).
//
// The asset-type cache reloads on its next read after ASSET_TYPE changed; the
// property and meld-rule caches load once, at their first use, and keep that
// content for the life of the process. Lookups return copies the caller owns.
// Every reload builds new maps and swaps them in whole. Any thread may call.
#pragma once

#include "tdb/maps/cache_support.h"
#include "tdb/models/game_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tlk::tdb::maps {

using models::DbAssetType;
using models::DbAssetTypeCombiner;

class AssetsMap {
public:
    AssetsMap();
    std::optional<DbAssetType> GetAssetTypeByCode(std::string_view code);
    std::optional<DbAssetType> GetAssetTypeByID(int32_t id);
    std::optional<DbAssetType> GetAssetTypeByTokenHex(std::string_view tokenId);
    bool HasItem(std::string_view code);
    bool IsKnown(std::string_view code) { return HasItem(code); }
    // All codes, in table order.
    std::vector<std::string> GetKeys();
    // Code -> asset type of the research items and of the factory items
    // (obtained "factory", and "fishing-boat").
    std::map<std::string, DbAssetType> GetAssetResearchMap();
    std::map<std::string, DbAssetType> GetAssetFactoryMap();

    // Tests of the code alone; no table is read.
    static bool IsCannon(std::string_view code);
    static bool IsAmmo(std::string_view code);
    static bool IsFishingBoat(std::string_view code);
    static bool IsResource(std::string_view code);
    static bool IsEquipment(std::string_view code);
    static bool IsHullEquipment(std::string_view code);
    static bool IsCargoEquipment(std::string_view code);
    static bool IsEngine(std::string_view code);
    static bool IsCityInventoryExpansion(std::string_view code);
    static bool IfRecyclable(std::string_view code);

    // Tests of the record: a caught fish ("bgm"), and one that may be
    // released (no exclusive clause in its event script).
    bool IsFish(std::string_view code);
    bool IsReleasable(std::string_view code);

    // For a writer that reads its own new row at once: the change listeners
    // tell the cache only a moment later.
    void markDirty() { watch_.flag().set(); }
    void resetForTesting();

private:
    struct Content {
        std::vector<std::string> keys;
        std::unordered_map<std::string, DbAssetType> byCode;
        std::unordered_map<int32_t, DbAssetType> byId;
        std::unordered_map<std::string, DbAssetType> byToken;
        std::map<std::string, DbAssetType> research;
        std::map<std::string, DbAssetType> factory;
    };
    std::shared_ptr<const Content> load();

    TableWatch watch_{"ASSET_TYPE"};
    std::mutex loadMu_;
    Snapshot<Content> content_;
};

class AssetPropertiesMap {
public:
    // The value text of the property, "" when the asset has none.
    std::string GetPropertyByCode(std::string_view code, std::string_view name);
    // The value as a decimal integer; 0 when absent or not an integer ("0.4").
    int64_t GetPropertyByCodeAsInt(std::string_view code, std::string_view name);
    // The value as a real number; 0 when absent or not a number.
    double GetPropertyByCodeAsFloat64(std::string_view code, std::string_view name);

    void resetForTesting();

private:
    using Content = std::unordered_map<std::string, std::string>;  // code + "-" + name
    std::shared_ptr<const Content> load();

    std::atomic<bool> dirty_{true};
    std::mutex loadMu_;
    Snapshot<Content> content_;
};

class MeldRulesMap {
public:
    // The rule rows of the melded asset, in table order.
    std::vector<DbAssetTypeCombiner> GetMeldRules(std::string_view code);
    // The melded codes whose rules name this ingredient, one per rule row.
    std::vector<std::string> GetPossibleMelds(std::string_view ingredientCode);
    // The number of distinct melded assets.
    int64_t MaxMeldCount();
    // Loads when not yet loaded (the event poll calls it before MaxMeldCount).
    void Load() { load(); }

    void resetForTesting();

private:
    struct Content {
        std::unordered_map<std::string, std::vector<DbAssetTypeCombiner>> rules;
        std::unordered_map<std::string, std::vector<std::string>> possible;
        int64_t maxMeldCount = 0;
    };
    std::shared_ptr<const Content> load();

    std::atomic<bool> dirty_{true};
    std::mutex loadMu_;
    Snapshot<Content> content_;
};

AssetsMap& AssetMap();
AssetPropertiesMap& AssetPropertyMap();
MeldRulesMap& MeldRuleMap();

}  // namespace tlk::tdb::maps
