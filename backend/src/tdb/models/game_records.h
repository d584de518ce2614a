// Records of the catalogue, inventory and progression tables
// (CONFIGURATION, ASSET_TYPE, ASSET_TYPE_COMBINER, ASSET_TYPE_PROPERTY,
// INVENTORY_LOCATION, INVENTORY, ACHIEVEMENT_TYPE, ACHIEVEMENT, MELDS,
// PROMOTION, TX_LOG, CUSTOM_TOKEN). Plain values.
#pragma once

#include "tdb/models/table.h"

#include <cstdint>
#include <string>

namespace tlk::tdb::models {

// Value is text whatever it holds, so its reader does the conversion. GetID and SetID from
// TLK_TDB_KEYED need the member to be called exactly ID, here and in the other records.
struct DbConfiguration {
    int32_t ID = 0;
    int32_t PlayerID = 0;
    std::string Name;
    std::string Value;
    TLK_TDB_KEYED(DbConfiguration)
};

// IsVehicle compares the whole Code, case included: "fishing-boat" passes, "Fishing-Boat" does
// not. DbSalesOrder::HasFishingBoat tests for the same literal, so a new code for the boat has to
// be entered in both places.
struct DbAssetType {
    int32_t ID = 0;
    std::string Code;
    std::string Label;
    std::string Description;
    int32_t Power = 0;
    std::string Image;
    int32_t RndBumper = 0;
    int32_t Tier = 0;
    double Volume = 0;
    int32_t EcoSystem = 0;
    std::string RndScript;
    std::string Obtained;
    std::string SlpTokenHex;
    int32_t XpTickValue = 0;
    // Flags are int32_t because Member has no bool alternative; a bool member could not be passed
    // to Col.
    int32_t IsListable = 0;
    TLK_TDB_KEYED(DbAssetType)
    bool IsVehicle() const { return Code == "fishing-boat"; }
};

// One row ties one AssetTypeID to one RqAssetTypeID and its quantity, so a combination of several
// types takes several rows.
struct DbAssetTypeCombiner {
    int32_t ID = 0;
    int32_t AssetTypeID = 0;
    int32_t RqAssetTypeID = 0;
    int32_t RqQuantity = 0;
    TLK_TDB_KEYED(DbAssetTypeCombiner)
};

struct DbAssetTypeProperty {
    int32_t ID = 0;
    int32_t AssetTypeID = 0;
    std::string Name;
    std::string Value;
    TLK_TDB_KEYED(DbAssetTypeProperty)
};

struct DbInventoryLocation {
    int32_t ID = 0;
    std::string Code;
    std::string Label;
    std::string Type;
    int32_t IsLocked = 0;
    int32_t IsDefault = 0;
    double Capacity = 0;
    int32_t EcoSystem = 0;
    double MaxCapacity = 0;
    std::string AvailableOre;
    int32_t PlayerID = 0;
    TLK_TDB_KEYED(DbInventoryLocation)
};

struct DbInventory {
    int32_t ID = 0;
    int32_t InventoryLocationID = 0;
    int32_t PlayerID = 0;
    int32_t AssetTypeID = 0;
    // 64-bit, so setValue keeps the column value whole; the int32_t fields are narrowed by a cast
    // and hold at most 2,147,483,647.
    int64_t Quantity = 0;
    int32_t SlpTokenID = 0;
    int64_t InDate = 0;
    TLK_TDB_KEYED(DbInventory)
};

struct DbAchievementType {
    int32_t ID = 0;
    std::string Code;
    std::string Label;
    std::string Description;
    int32_t RndBumper = 0;
    std::string ImgActive;
    std::string ImgInactive;
    int32_t XpTickValue = 0;
    std::string Message;
    TLK_TDB_KEYED(DbAchievementType)
};

struct DbAchievement {
    int32_t ID = 0;
    int32_t PlayerID = 0;
    int32_t AchievementTypeID = 0;
    int64_t EffectiveDate = 0;
    TLK_TDB_KEYED(DbAchievement)
};

struct DbMelds {
    int32_t ID = 0;
    int32_t PlayerID = 0;
    int32_t AssetTypeID = 0;
    int64_t Quantity = 0;
    TLK_TDB_KEYED(DbMelds)
};

struct DbPromotion {
    int32_t ID = 0;
    int32_t PlayerID = 0;
    std::string Type;
    int64_t InsertDate = 0;
    // The range is counted in block heights, independent of InsertDate, and the record itself does
    // not check that its start lies before its end.
    int32_t ValidFromBlockHeight = 0;
    int32_t ValidToBlockHeight = 0;
    TLK_TDB_KEYED(DbPromotion)
};

struct DbTxLog {
    int32_t ID = 0;
    std::string Key;
    TLK_TDB_KEYED(DbTxLog)
};

struct DbCustomToken {
    int32_t ID = 0;
    std::string Name;
    std::string Ticker;
    std::string Url;
    int32_t Supply = 0;
    std::string Description;
    int64_t Price = 0;
    int32_t IsProcessed = 0;
    TLK_TDB_KEYED(DbCustomToken)
};

}  // namespace tlk::tdb::models
