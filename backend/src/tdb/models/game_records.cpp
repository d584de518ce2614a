/*
 * Binds record structs to their tables: a Table function lists the field name, the column name and
 * the member holding the value for a column, along with marks for null, index, foreign key and
 * JSON name. InspectModel reads such a list once per record type and passes it on to the lookups
 * and the DDL, so the order here becomes the column order of a new table. The names are plain
 * strings, which the compiler cannot compare with SQL text that uses them.
 */
#include "tdb/models/game_records.h"

namespace tlk::tdb::models {

// Settings are rows of name and value, so a new setting needs no new column. The foreign key also
// earns PLAYER_ID an index, IX_CONFIGURATION_PlayerID.
const TableDecl<DbConfiguration>& DbConfiguration::Table() {
    using R = DbConfiguration;
    // Created at the first call and never freed, so the returned reference stays valid until the
    // process ends. The other Table functions keep their declaration the same way.
    static const TableDecl<R>& t = *new TableDecl<R>{"CONFIGURATION", "DbConfiguration", {
        Col("ID", "ID", &R::ID),
        Col("PlayerID", "PLAYER_ID", &R::PlayerID).Fk("PLAYER(ID)"),
        Col("Name", "NAME", &R::Name),
        Col("Value", "VALUE", &R::Value),
    }};
    return t;
}

// The JSON names are set one by one and do not follow from the field or column: SLP_TOKEN_HEX goes
// by "tokenHex" and XP_TICK_VALUE by "xpValue". ID is given none.
const TableDecl<DbAssetType>& DbAssetType::Table() {
    using R = DbAssetType;
    static const TableDecl<R>& t = *new TableDecl<R>{"ASSET_TYPE", "DbAssetType", {
        Col("ID", "ID", &R::ID),
        Col("Code", "CODE", &R::Code).Json("code"),
        Col("Label", "LABEL", &R::Label).Json("label"),
        Col("Description", "DESCRIPTION", &R::Description).Json("description"),
        Col("Power", "POWER", &R::Power).Json("power"),
        Col("Image", "IMAGE", &R::Image).Json("image"),
        Col("RndBumper", "RND_BUMPER", &R::RndBumper).Json("rndBumper"),
        Col("Tier", "TIER", &R::Tier).Json("tier"),
        Col("Volume", "VOLUME", &R::Volume).Json("volume"),
        Col("EcoSystem", "ECO_SYSTEM", &R::EcoSystem).Json("ecosystem"),
        Col("RndScript", "RND_SCRIPT", &R::RndScript).Json("rndScript"),
        Col("Obtained", "OBTAINED", &R::Obtained).Json("obtained"),
        Col("SlpTokenHex", "SLP_TOKEN_HEX", &R::SlpTokenHex).Json("tokenHex"),
        Col("XpTickValue", "XP_TICK_VALUE", &R::XpTickValue).Json("xpValue"),
        Col("IsListable", "IS_LISTABLE", &R::IsListable).Json("isListable"),
    }};
    return t;
}

// Two columns refer to the same parent table. Their index names stay distinct because they end in
// the field name: AssetTypeID for one, RqAssetTypeID for the other.
const TableDecl<DbAssetTypeCombiner>& DbAssetTypeCombiner::Table() {
    using R = DbAssetTypeCombiner;
    static const TableDecl<R>& t = *new TableDecl<R>{"ASSET_TYPE_COMBINER", "DbAssetTypeCombiner", {
        Col("ID", "ID", &R::ID),
        Col("AssetTypeID", "ASSET_TYPE_ID", &R::AssetTypeID).Fk("ASSET_TYPE(ID)"),
        Col("RqAssetTypeID", "RQ_ASSET_TYPE_ID", &R::RqAssetTypeID).Fk("ASSET_TYPE(ID)"),
        Col("RqQuantity", "RQ_QUANTITY", &R::RqQuantity),
    }};
    return t;
}

// Holds further properties of an asset type as name and value rows, tied to it by AssetTypeID.
const TableDecl<DbAssetTypeProperty>& DbAssetTypeProperty::Table() {
    using R = DbAssetTypeProperty;
    static const TableDecl<R>& t = *new TableDecl<R>{"ASSET_TYPE_PROPERTY", "DbAssetTypeProperty", {
        Col("ID", "ID", &R::ID),
        Col("AssetTypeID", "ASSET_TYPE_ID", &R::AssetTypeID).Fk("ASSET_TYPE(ID)"),
        Col("Name", "NAME", &R::Name),
        Col("Value", "VALUE", &R::Value),
    }};
    return t;
}

// AvailableOre has three different names: that one for GetFieldByName, AVAILABLE_RESOURCE for
// GetFieldByDbName and SQL, and "ore" for JSON. The JSON name "ecoSystem" also differs in case
// from the "ecosystem" of DbAssetType. Capacity, unlike MaxCapacity, has no JSON name.
const TableDecl<DbInventoryLocation>& DbInventoryLocation::Table() {
    using R = DbInventoryLocation;
    static const TableDecl<R>& t = *new TableDecl<R>{"INVENTORY_LOCATION", "DbInventoryLocation", {
        Col("ID", "ID", &R::ID),
        Col("Code", "CODE", &R::Code).Json("code"),
        Col("Label", "LABEL", &R::Label).Json("label"),
        Col("Type", "TYPE", &R::Type).Json("type"),
        Col("IsLocked", "IS_LOCKED", &R::IsLocked).Json("isLocked"),
        Col("IsDefault", "IS_DEFAULT", &R::IsDefault).Json("isDefault"),
        Col("Capacity", "CAPACITY", &R::Capacity),
        Col("EcoSystem", "ECO_SYSTEM", &R::EcoSystem).Json("ecoSystem"),
        Col("MaxCapacity", "MAX_CAPACITY", &R::MaxCapacity).Json("maxCapacity"),
        Col("AvailableOre", "AVAILABLE_RESOURCE", &R::AvailableOre).Json("ore"),
        Col("PlayerID", "PLAYER_ID", &R::PlayerID).Fk("PLAYER(ID)"),
    }};
    return t;
}

// SlpTokenID is the one column here marked Nullable: a row may do without a token, and a foreign
// key is not checked for NULL. When it is set, it must name an existing SLP_TOKEN row. The four
// foreign keys lead to four indexes.
const TableDecl<DbInventory>& DbInventory::Table() {
    using R = DbInventory;
    static const TableDecl<R>& t = *new TableDecl<R>{"INVENTORY", "DbInventory", {
        Col("ID", "ID", &R::ID),
        Col("InventoryLocationID", "INVENTORY_LOCATION_ID", &R::InventoryLocationID).Fk("INVENTORY_LOCATION(ID)"),
        Col("PlayerID", "PLAYER_ID", &R::PlayerID).Fk("PLAYER(ID)"),
        Col("AssetTypeID", "ASSET_TYPE_ID", &R::AssetTypeID).Fk("ASSET_TYPE(ID)"),
        Col("Quantity", "QUANTITY", &R::Quantity),
        Col("SlpTokenID", "SLP_TOKEN_ID", &R::SlpTokenID).Nullable().Fk("SLP_TOKEN(ID)"),
        Col("InDate", "IN_DATE", &R::InDate),
    }};
    return t;
}

// AchievementsMap::load names CODE and RND_BUMPER in its own SQL text, so renaming either column
// here means changing that query too.
const TableDecl<DbAchievementType>& DbAchievementType::Table() {
    using R = DbAchievementType;
    static const TableDecl<R>& t = *new TableDecl<R>{"ACHIEVEMENT_TYPE", "DbAchievementType", {
        Col("ID", "ID", &R::ID),
        Col("Code", "CODE", &R::Code).Json("code"),
        Col("Label", "LABEL", &R::Label).Json("label"),
        Col("Description", "DESCRIPTION", &R::Description).Json("description"),
        Col("RndBumper", "RND_BUMPER", &R::RndBumper).Json("rndBumper"),
        Col("ImgActive", "IMG_ACTIVE", &R::ImgActive).Json("imgActive"),
        Col("ImgInactive", "IMG_INACTIVE", &R::ImgInactive).Json("imgNa"),
        Col("XpTickValue", "XP_TICK_VALUE", &R::XpTickValue).Json("xpValue"),
        Col("Message", "MESSAGE", &R::Message).Json("message"),
    }};
    return t;
}

// Links a player to an achievement type and holds no code or bumper of its own, which is why
// AchievementsMap::load joins ACHIEVEMENT_TYPE to get them.
const TableDecl<DbAchievement>& DbAchievement::Table() {
    using R = DbAchievement;
    static const TableDecl<R>& t = *new TableDecl<R>{"ACHIEVEMENT", "DbAchievement", {
        Col("ID", "ID", &R::ID),
        Col("PlayerID", "PLAYER_ID", &R::PlayerID).Fk("PLAYER(ID)"),
        Col("AchievementTypeID", "ACHIEVEMENT_TYPE_ID", &R::AchievementTypeID).Fk("ACHIEVEMENT_TYPE(ID)"),
        Col("EffectiveDate", "EFFECTIVE_DATE", &R::EffectiveDate),
    }};
    return t;
}

// Nothing declared here keeps a player to one row per asset type; MeldsMap keeps the last row it
// reads for a type.
const TableDecl<DbMelds>& DbMelds::Table() {
    using R = DbMelds;
    static const TableDecl<R>& t = *new TableDecl<R>{"MELDS", "DbMelds", {
        Col("ID", "ID", &R::ID),
        Col("PlayerID", "PLAYER_ID", &R::PlayerID).Fk("PLAYER(ID)"),
        Col("AssetTypeID", "ASSET_TYPE_ID", &R::AssetTypeID).Fk("ASSET_TYPE(ID)"),
        Col("Quantity", "QUANTITY", &R::Quantity),
    }};
    return t;
}

// Several fields differ from their columns: Type is PROMO_TYPE, and the two block heights are
// START_BLOCK_HEIGHT and END_BLOCK_HEIGHT. Code that goes by field name and SQL text therefore
// need different spellings.
const TableDecl<DbPromotion>& DbPromotion::Table() {
    using R = DbPromotion;
    static const TableDecl<R>& t = *new TableDecl<R>{"PROMOTION", "DbPromotion", {
        Col("ID", "ID", &R::ID),
        Col("PlayerID", "PLAYER_ID", &R::PlayerID).Fk("PLAYER(ID)"),
        Col("Type", "PROMO_TYPE", &R::Type),
        Col("InsertDate", "INSERT_DATE", &R::InsertDate),
        Col("ValidFromBlockHeight", "START_BLOCK_HEIGHT", &R::ValidFromBlockHeight),
        Col("ValidToBlockHeight", "END_BLOCK_HEIGHT", &R::ValidToBlockHeight),
    }};
    return t;
}

// The index on KEY is a plain one, not unique, so it does not make the database refuse a second
// row with the same key. TxLogsMap::SetKey holds repeats back through its set in memory. There is
// no player column: the log applies to the whole database.
const TableDecl<DbTxLog>& DbTxLog::Table() {
    using R = DbTxLog;
    static const TableDecl<R>& t = *new TableDecl<R>{"TX_LOG", "DbTxLog", {
        Col("ID", "ID", &R::ID),
        Col("Key", "KEY", &R::Key).Index(),
    }};
    return t;
}

// Name is indexed on request, as IX_CUSTOM_TOKEN_Name, since without a foreign key it would get no
// index. The table refers to no other, so it can be created before or after the rest.
const TableDecl<DbCustomToken>& DbCustomToken::Table() {
    using R = DbCustomToken;
    static const TableDecl<R>& t = *new TableDecl<R>{"CUSTOM_TOKEN", "DbCustomToken", {
        Col("ID", "ID", &R::ID),
        Col("Name", "NAME", &R::Name).Index(),
        Col("Ticker", "TICKER", &R::Ticker),
        Col("Url", "URL", &R::Url),
        Col("Supply", "SUPPLY", &R::Supply),
        Col("Description", "DESCRIPTION", &R::Description),
        Col("Price", "PRICE", &R::Price),
        Col("IsProcessed", "IS_PROCESSED", &R::IsProcessed),
    }};
    return t;
}

}  // namespace tlk::tdb::models
