// The catalogue import: merges a catalogue list (built in, or published on
// the chain) into its tables. Each element is matched to its stored row by a
// natural key and only what changed is written; rows are never deleted,
// except that an asset import writes all asset-type properties afresh.
//
// Each import runs in one database transaction: a row that fails to write
// rolls the whole import back, so the stored catalogue stays as it was. The
// import runs on the caller's thread (start-up, or the chain-update task).
#pragma once

#include "base/result.h"
#include "tdb/models/game_records.h"
#include "tdb/models/market_records.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::tdb::catalogue {

// An element of the asset catalogue: the asset type with its properties and
// the ingredients of its meld rule.
struct ControlAssetType {
    models::DbAssetType asset;  // ID unused
    struct Property {
        std::string Name;
        std::string Value;
    };
    struct Rule {
        std::string Code;
        int32_t Quantity = 0;
    };
    std::vector<Property> properties;
    std::vector<Rule> rules;
};

// An element of the shop catalogue; Code names its asset type.
struct ControlShopCatalogItem {
    std::string Code;
    models::DbShopCatalog item;  // ID, AssetTypeID and EffectiveDate unused
};

// Decoding: keys match without regard to case, unknown keys are ignored and
// missing ones stay zero; a value of the wrong type is an error.
Result<std::vector<ControlAssetType>> DecodeAssetTypes(std::string_view json);
Result<std::vector<ControlShopCatalogItem>> DecodeShopCatalog(std::string_view json);
Result<std::vector<models::DbInventoryLocation>> DecodeInvLocations(std::string_view json);
Result<std::vector<models::DbAchievementType>> DecodeAchievementTypes(std::string_view json);

// Decode, then merge. A decoding error is returned before the database is touched.
Status LoadAssetTypesFromJson(std::string_view json);
Status LoadShopCatalogFromJson(std::string_view json);
Status LoadInvLocationsFromJson(std::string_view json);
Status LoadAchievementTypesFromJson(std::string_view json);

Status LoadAssetTypes(const std::vector<ControlAssetType>& list);
// Needs a current player (the locations are the player's).
Status LoadInvLocations(std::vector<models::DbInventoryLocation> list);
Status LoadShopCatalog(const std::vector<ControlShopCatalogItem>& list, int64_t now);
Status LoadShopCatalog(const std::vector<ControlShopCatalogItem>& list);
Status LoadAchievementTypes(const std::vector<models::DbAchievementType>& list);

// The start-up's catalogue step on the first run of a new version: token
// repair, then the four built-in catalogues (stopping at the first error),
// the location cache reloaded and, when the player's default location is a
// city, migrateLakeToCity (the inventory's move of the lake's goods). Change
// notices are held back while it runs.
Status LoadConstructs(const std::function<Status()>& migrateLakeToCity = {});
// Any other start: the built-in asset types only; an error is only logged.
void LoadBuiltInAssetTypes();

// The token id of an asset without a chain token: the code's bytes in
// lower-case hex, left-padded with "0" to 64 digits. Codes longer than 32
// bytes have none.
Result<std::string> SyntheticTokenId(std::string_view code);

}  // namespace tlk::tdb::catalogue
