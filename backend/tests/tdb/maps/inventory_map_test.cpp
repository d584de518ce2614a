/*
 * Covers the caches for inventory lines and for the locations that hold them. Lines are written
 * straight into the table, and after settle() the tests read them through InventoryMap, which
 * combines each line with data of its asset type. InvLocationMap keeps the used and the maximum
 * capacity of each location, and a change made through it must show in memory and in the database
 * alike. Whether a location is the default one, a city or a vehicle decides which lookups include
 * it.
 */
#include "maps_fixture.h"
#include "tdb/maps/inventory_map.h"

namespace {
namespace inventory_map_test {

using namespace tlk::tdb;
using namespace tlk::tdb::maps;
using tlk::test::MapsTest;
using tlk::test::settle;

// Adds one boat to the five imported locations, so that the tests have a vehicle to set against
// the fixed places. The last step of the set-up waits until the caches have heard about the new
// row.
class InventoryTest : public MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        InventoryMap().resetForTesting();
        InvLocationMap().resetForTesting();
        importBuiltIn();
        models::DbInventoryLocation boat;
        boat.Code = "b0a7";
        boat.Label = "Sea Wolf";
        boat.Type = "VEHICLE";
        boat.MaxCapacity = 20;
        boat.PlayerID = player.ID;
        ASSERT_TRUE(Open().value()->InventoryLocation.Insert(boat));
        settle();
    }
    void TearDown() override {
        MapsTest::TearDown();
        InventoryMap().resetForTesting();
        InvLocationMap().resetForTesting();
    }
    // Finds both rows by code, so the location and the asset must already exist. Each call inserts
    // a new line and does not add to an old one. The caller has to run settle() before it reads
    // the line through a cache.
    void put(const std::string& location, const std::string& asset, int64_t qty) {
        auto db = Open().value();
        auto loc = db->InventoryLocation.Where("Code", "=", location).Single().value();
        auto a = db->AssetType.Where("Code", "=", asset).Single().value();
        models::DbInventory inv;
        inv.InventoryLocationID = loc.ID;
        inv.PlayerID = player.ID;
        inv.AssetTypeID = a.ID;
        inv.Quantity = qty;
        ASSERT_TRUE(db->Inventory.Insert(inv));
    }
};

TEST_F(InventoryTest, LinesByLocationAndAsset) {
    put("SAT-LAKE", "rudd", 3);
    put("AL", "pike", 2);
    put("CU", "rudd", 4);
    put("b0a7", "rudd", 5);
    put("SAT-LAKE", "perch", 0);
    settle();
    auto& m = InventoryMap();
    EXPECT_TRUE(m.HasInventoryItem("rudd"));
    EXPECT_FALSE(m.HasInventoryItem("pike"));  // only in a city, not at the default location
    EXPECT_TRUE(m.HasInventoryItemAtLocation("AL", "pike"));
    EXPECT_FALSE(m.HasInventoryItemAtLocation("SAT-LAKE", "perch"));  // quantity 0 is not cached
    EXPECT_FALSE(m.GetInventoryItemByAssetCode("SAT-LAKE", "perch"));
    auto rudd = m.GetInventoryItemByAssetCode("SAT-LAKE", "rudd");
    ASSERT_TRUE(rudd);
    EXPECT_EQ(rudd->Quantity, 3);
    EXPECT_EQ(rudd->TokenTicker, "rudd");
    // put() sets no token on the line, and still the line shows the ticker and token id that
    // belong to the asset type "rudd".
    EXPECT_EQ(rudd->TokenHex, std::string(56, '0') + "72756464");
    EXPECT_EQ(rudd->Tier, 1);
    EXPECT_EQ(rudd->Volume, 1);
    // The lake's 3 and CU's 4 make 7.
    EXPECT_EQ(m.GetInventoryQtByAssetCodeOnAllLocations("rudd"), 7);  // the boat's 5 do not count
    EXPECT_EQ(m.GetInventoryItemByAssetCodeOnAllLocations("rudd").size(), 2u);
    EXPECT_EQ(m.GetInventoryOnLocation("b0a7").size(), 1u);
    // Five lines were written, and the one with quantity 0 has no key.
    EXPECT_EQ(m.GetKeys().size(), 4u);
    EXPECT_EQ(m.GetRndBumpPerSum(), 4);
    auto byId = m.GetInventoryItemByAssetTypeId("AL", AssetMap().GetAssetTypeByCode("pike")->ID);
    // The result has two layers: the outer one says whether the lookup worked, the inner one
    // whether there is a line. Both have to be tested before the line is used.
    ASSERT_TRUE(byId && *byId);
    EXPECT_EQ((*byId)->Quantity, 2);
    auto unknown = m.GetInventoryItemByAssetTypeId("AL", 999999);
    // An asset type id that does not exist is an error, unlike an unknown code, which gives an
    // empty answer in the other lookups.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "there is no such item, key_error999999");
    put("SAT-LAKE", "pike", 1);
    settle();
    EXPECT_TRUE(m.HasInventoryItem("pike"));
}

TEST_F(InventoryTest, LocationsAndTheirLookups) {
    auto& l = InvLocationMap();
    EXPECT_EQ(l.GetFixedLocations().size(), 5u);
    EXPECT_EQ(l.GetVehicleLocations().size(), 1u);
    EXPECT_EQ(l.GetVehicleCount(), 1);
    EXPECT_EQ(l.GetDefaultLocation().Code, "SAT-LAKE");
    EXPECT_TRUE(l.GetCityLocations("AL"));
    EXPECT_FALSE(l.GetCityLocations("b0a7"));
    EXPECT_EQ(l.GetLocationByCode("b0a7")->Label, "Sea Wolf");
    EXPECT_FALSE(l.GetLocationByCode("nowhere"));
    // An unknown location counts as having no room, so the caller gets a plain false and no error.
    EXPECT_FALSE(l.IsFreeCapacitySuficient("nowhere", 1));
    // The check is exact about case, so "al" fails although AL is a city. The default lake is a
    // valid market, the boat is not.
    for (auto [code, want] : {std::pair{"SAT-LAKE", true}, {"FE", true}, {"TI", true}, {"al", false}, {"b0a7", false}})
        EXPECT_EQ(InvLocationsMap::IsValidMarketLocation(code), want) << code;
}

TEST_F(InventoryTest, CapacityBookkeeping) {
    auto& l = InvLocationMap();
    auto db = Open().value();
    EXPECT_TRUE(l.ChangeLocationCapacity("nowhere", 0, *db, false));  // a change of 0 does nothing
    // Any other change needs a known location; the code is looked up once the amount is not 0.
    EXPECT_EQ(l.ChangeLocationCapacity("nowhere", 1, *db, false).error().message(), "there is no such location");
    // AL starts at 0 of 77, so 75 leaves room for 2: a request for 2 fits and one for 2.5 does
    // not.
    ASSERT_TRUE(l.ChangeLocationCapacity("AL", 75, *db, false));
    EXPECT_TRUE(l.IsFreeCapacitySuficient("AL", 2));
    EXPECT_FALSE(l.IsFreeCapacitySuficient("AL", 2.5));
    ASSERT_TRUE(l.ChangeLocationCapacity("AL", 2, *db, false));  // exactly full
    // 77 + 0.5 would pass the limit of 77. The refusal leaves the used capacity at 77, and the
    // message gives all three numbers with two decimals.
    auto refused = l.ChangeLocationCapacity("AL", 0.5, *db, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "there is not enough free capacity at AL to serve the request. Required free capacity: 0.50, "
              "current capacity:77.00, max capacity:77.00");
    // With true as the last argument the limit is not enforced: 77 + 3 gives 80, above the
    // maximum.
    ASSERT_TRUE(l.ChangeLocationCapacity("AL", 3, *db, true));
    EXPECT_EQ(l.GetLocationByCode("AL")->Capacity, 80);
    // 80 - 100 would be -20, but the used capacity stops at 0 and the call still succeeds.
    ASSERT_TRUE(l.ChangeLocationCapacity("AL", -100, *db, false));
    EXPECT_EQ(l.GetLocationByCode("AL")->Capacity, 0);
    EXPECT_EQ(db->InventoryLocation.Where("Code", "=", "AL").Single()->Capacity, 0);

    // The second argument is added to the maximum and does not replace it: 20 + 4 = 24.
    ASSERT_TRUE(l.UpdateMaxCapacity("b0a7", 4));
    EXPECT_EQ(l.GetLocationByCode("b0a7")->MaxCapacity, 24);
    EXPECT_EQ(db->InventoryLocation.Where("Code", "=", "b0a7").Single()->MaxCapacity, 24);
    EXPECT_EQ(l.UpdateMaxCapacity("nowhere", 1).error().message(), "Unknown location code:nowhere");
}

TEST_F(InventoryTest, BoatCapacityRepair) {
    put("b0a7", "rudd", 5);
    put("b0a7", "FE", 100);  // metals weigh 0.01 each
    auto db = Open().value();
    // Stores a used capacity that does not fit the contents, as a counter that has drifted would.
    ASSERT_TRUE(db->InventoryLocation.Set("Capacity", 13.0).Where("Code", "=", "b0a7").Update());
    settle();
    // The repair works the counter out again from the lines on board: 5 rudd of volume 1 make 5,
    // 100 FE at 0.01 make 1, together 6 instead of 13.
    ASSERT_TRUE(InvLocationMap().FixInventoryLocationUsedCounters());
    settle();
    EXPECT_DOUBLE_EQ(InvLocationMap().GetLocationByCode("b0a7")->Capacity, 6);
    EXPECT_DOUBLE_EQ(db->InventoryLocation.Where("Code", "=", "b0a7").Single()->Capacity, 6);
}

}  // namespace inventory_map_test
}  // namespace
