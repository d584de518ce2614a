/*
 * Builds a playable game in the database from JSON text and lets a test change and inspect it. The
 * constructor empties the caches, stores the player, loads assets, locations, shop and achievement
 * types, then waits until the table-change notices are done. Changes go through the inventory
 * service and end with settle(), so a test that reads a cache afterwards sees them. Reads open the
 * store anew and query the tables, so they do not depend on a cache.
 */
#include "support/fake_game_world.h"

#include <gtest/gtest.h>

#include "inv/inventory_service.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"
#include "tdb/listeners.h"
#include "tdb/store.h"

namespace tlk::test {

namespace {

// Melds nest: a royal-rudd takes one golden-rudd and three perch, so from plain fish it costs 2
// rudd and 4 perch, volume 2*2 + 4*1 = 8. FE_100 and armor-piercing-ammo-50 have the matching
// assets FE and armor-piercing-ammo, while no asset here is called broken-pack.
constexpr const char* kAssets = R"json([
 {"code": "FE", "label": "Iron", "tier": 1, "volume": 1, "ecosystem": 3, "obtained": "factory", "tokenHex": ""},
 {"code": "AL", "label": "Aluminium", "tier": 1, "volume": 1, "ecosystem": 3, "obtained": "factory", "tokenHex": ""},
 {"code": "rudd", "label": "Rudd", "tier": 1, "volume": 2, "ecosystem": 1, "obtained": "bgm", "rndScript": "MOD(10)", "tokenHex": "", "isListable": 1},
 {"code": "perch", "label": "Perch", "tier": 1, "volume": 1, "ecosystem": 1, "obtained": "bgm", "rndScript": "MOD(10)", "tokenHex": "", "isListable": 1},
 {"code": "golden-rudd", "label": "Golden rudd", "tier": 2, "volume": 1, "ecosystem": 3, "obtained": "meld", "tokenHex": "", "xpValue": 4,
  "rules": [{"code": "rudd", "qt": 2}, {"code": "perch", "qt": 1}]},
 {"code": "royal-rudd", "label": "Royal rudd", "tier": 3, "volume": 1, "ecosystem": 3, "obtained": "meld", "tokenHex": "", "xpValue": 8,
  "rules": [{"code": "golden-rudd", "qt": 1}, {"code": "perch", "qt": 3}]},
 {"code": "old-rusty-cannon", "label": "Old rusty cannon", "tier": 0, "volume": 3, "ecosystem": 3, "obtained": "bgm", "tokenHex": "", "isListable": 1,
  "properties": [{"name": "recycle-rate", "value": "5"}, {"name": "recycle-target", "value": "FE"}]},
 {"code": "inventory-expansion-lvl-1", "label": "Warehouse box", "tier": 1, "volume": 1, "ecosystem": 3, "obtained": "shop", "tokenHex": "",
  "properties": [{"name": "inventory-bonus", "value": "2"}]},
 {"code": "cannon-lvl-1", "label": "Cannon", "tier": 1, "volume": 2, "ecosystem": 2, "obtained": "factory", "tokenHex": ""},
 {"code": "boat", "label": "Boat", "tier": 1, "volume": 5, "ecosystem": 1, "obtained": "shop", "tokenHex": ""},
 {"code": "fishing-boat", "label": "Fishing boat", "tier": 1, "volume": 1, "ecosystem": 2, "obtained": "shop", "tokenHex": ""},
 {"code": "FE_100", "label": "Iron pack", "tier": 1, "volume": 1, "ecosystem": 3, "obtained": "shop", "tokenHex": ""},
 {"code": "armor-piercing-ammo", "label": "Ammo", "tier": 1, "volume": 0.1, "ecosystem": 2, "obtained": "factory", "tokenHex": ""},
 {"code": "armor-piercing-ammo-50", "label": "Ammo pack", "tier": 1, "volume": 1, "ecosystem": 2, "obtained": "shop", "tokenHex": ""},
 {"code": "broken-pack-5", "label": "Broken pack", "tier": 1, "volume": 1, "ecosystem": 2, "obtained": "shop", "tokenHex": ""},
 {"code": "game-stock", "label": "Game stock", "tier": 1, "volume": 0, "ecosystem": 3, "obtained": "shop", "isListable": 1,
  "tokenHex": "4d1c2a0e7b1f3c5a9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a29181716151413"}
])json";

// FE and AL are each the code of a metal and of a city; assets and locations are separate tables,
// so the same code can stand in both. Few items fill a city: five rudd of volume 2 take up all of
// AL.
constexpr const char* kLocations = R"json([
 {"code": "SAT-LAKE", "label": "Satoshi lake", "type": "LAKE", "isDefault": 1, "ecoSystem": 1, "maxCapacity": 100, "ore": ""},
 {"code": "FE", "label": "Fengxiang", "type": "CITY", "isDefault": 0, "ecoSystem": 2, "maxCapacity": 50, "ore": "FE"},
 {"code": "AL", "label": "Alderon", "type": "CITY", "isDefault": 0, "ecoSystem": 2, "maxCapacity": 10, "ore": "AL"}
])json";

// Each code also stands in kAssets. For the three packs buyQuantity equals the number at the end
// of the code: 100, 50 and 5.
constexpr const char* kShop = R"json([
 {"code": "boat", "type": 1, "label": "Boat", "price": 10000, "maxQt": 1, "marketQt": -1, "buyQuantity": 1},
 {"code": "FE_100", "type": 1, "label": "Iron pack", "price": 500, "maxQt": 5, "marketQt": -1, "buyQuantity": 100},
 {"code": "armor-piercing-ammo-50", "type": 1, "label": "Ammo pack", "price": 700, "maxQt": 5, "marketQt": -1, "buyQuantity": 50},
 {"code": "fishing-boat", "type": 1, "label": "Fishing boat", "price": 90000, "maxQt": 1, "marketQt": -1, "buyQuantity": 1},
 {"code": "broken-pack-5", "type": 1, "label": "Broken pack", "price": 1, "maxQt": 1, "marketQt": -1, "buyQuantity": 5}
])json";

// The codes go into the JSON text unescaped, so one with a quote or a backslash would break it.
std::string achievementTypes() {
    std::string out = "[";
    const char* codes[] = {"caught-a-fish", "bought-a-boat", "meld-a-new-fish", "melded-43-melds",
                           "extracted-metal-from-ship-wreck", "level-up"};
    bool first = true;
    for (const char* code : codes) {
        if (!first) out += ",";
        first = false;
        out += std::string(R"({"code": ")") + code + R"(", "label": ")" + code +
               R"(", "description": "d", "rndBumper": 1, "imgActive": "a.png", "imgNa": "n.png", "xpValue": 1, "message": "m"})";
    }
    return out + "]";
}

// FAIL() returns from the function it stands in, which must return void, so a constructor could
// not use it directly. Here it leaves must() alone: the test is marked failed and the caller runs
// on.
template <class F>
void must(F&& status, const char* what) {
    if (!status) FAIL() << what << ": " << status.error().message();
}

}  // namespace

void resetCaches() {
    using namespace tdb::maps;
    // The maps are temporaries, yet the reset lasts, since what they cache outlives the object. A
    // map left out of this list could carry rows of one database into the next.
    AssetMap().resetForTesting();
    AssetPropertyMap().resetForTesting();
    MeldRuleMap().resetForTesting();
    AchievementTypeMap().resetForTesting();
    ShopCatalogMap().resetForTesting();
    SlpTokenMap().resetForTesting();
    InventoryMap().resetForTesting();
    InvLocationMap().resetForTesting();
    PlayerConfigurationMap().resetForTesting();
    AchievementMap().resetForTesting();
    MeldMap().resetForTesting();
    PromotionMap().resetForTesting();
    SalesOrderMap().resetForTesting();
    SuppressedTokensMap().resetForTesting();
    TxLogMap().resetForTesting();
}

// The database and wallet members are constructed before this body starts, so the steps below can
// use them at once.
FakeGameWorld::FakeGameWorld() {
    resetCaches();
    tdb::models::DbPlayer player;
    player.Username = "captain";
    player.CommPercentageInt64 = 1000;
    player.CurrentEcoSystem = 3;
    {
        auto db = tdb::Open().value();
        must(db->Player.Merge(player), "player");
    }
    // Read after the merge, so that it is the ID of the stored record.
    playerId_ = player.ID;
    tdb::SetCurrentPlayer(player);
    // Assets come first because the later lists name them: the ore of a city and the code of each
    // shop entry.
    must(tdb::catalogue::LoadAssetTypesFromJson(kAssets), "assets");
    must(tdb::catalogue::LoadInvLocationsFromJson(kLocations), "locations");
    must(tdb::catalogue::LoadShopCatalogFromJson(kShop), "shop");
    must(tdb::catalogue::LoadAchievementTypesFromJson(achievementTypes()), "achievement types");
    wallet().chain()->setHeight(500);
    settle();
}

// The body runs before the members are destroyed, so the caches are emptied while the database
// member still exists.
FakeGameWorld::~FakeGameWorld() { resetCaches(); }

void FakeGameWorld::settle() {
    // ADD_FAILURE marks the test failed but does not return, so after a timeout the caller goes
    // on.
    if (!waitFor([] { return tdb::detail::idle(); })) ADD_FAILURE() << "table-change notices still pending";
}

void FakeGameWorld::give(const std::string& location, const std::string& code, int64_t quantity) {
    inv::MoveRequest request{std::vector<inv::MoveRequestItem>{{code, 0, quantity}}, location};
    must(inv::Service().MoveToInventoryWithOverAllocation(request), "give");
    settle();
}

namespace {
std::optional<tdb::models::DbInventory> row(const std::string& location, const std::string& code) {
    auto db = tdb::Open().value();
    auto loc = db->InventoryLocation.Where("Code", "=", location).FirstOrDefault();
    auto asset = db->AssetType.Where("Code", "=", code).FirstOrDefault();
    // The outer test catches a failed query, the inner one a code without a match. Both end like a
    // missing inventory row, so callers cannot tell these cases apart.
    if (!loc || !*loc || !asset || !*asset) return std::nullopt;
    auto r = db->Inventory.Where("InventoryLocationID", "=", (*loc)->ID).And("AssetTypeID", "=", (*asset)->ID).FirstOrDefault();
    if (!r) return std::nullopt;
    return *r;
}
std::optional<tdb::models::DbInventoryLocation> location(const std::string& code) {
    auto db = tdb::Open().value();
    auto loc = db->InventoryLocation.Where("Code", "=", code).FirstOrDefault();
    if (!loc) return std::nullopt;
    return *loc;
}
}  // namespace

// Zero can mean no row or a row with quantity 0; hasRow() tells the two apart.
int64_t FakeGameWorld::stored(const std::string& loc, const std::string& code) const {
    auto r = row(loc, code);
    return r ? r->Quantity : 0;
}

bool FakeGameWorld::hasRow(const std::string& loc, const std::string& code) const { return row(loc, code).has_value(); }

// Capacity holds the volume in use and MaxCapacity the room. An unknown location gives -1, so it
// is not mistaken for an empty one.
double FakeGameWorld::usedVolume(const std::string& code) const {
    auto l = location(code);
    return l ? l->Capacity : -1;
}

double FakeGameWorld::maxVolume(const std::string& code) const {
    auto l = location(code);
    return l ? l->MaxCapacity : -1;
}

// The room is cut to a whole number, so 12.9 becomes 12. On failure the returned code is empty and
// the test is marked failed, through ADD_FAILURE because FAIL() cannot stand in a function that
// returns a value.
std::string FakeGameWorld::addBoat(double maxCapacity) {
    auto db = tdb::Open().value();
    auto boat = inv::Service().addVehicleLocation(static_cast<int64_t>(maxCapacity), *db);
    if (!boat) {
        ADD_FAILURE() << boat.error().message();
        return "";
    }
    settle();
    return boat->Code;
}

}  // namespace tlk::test
