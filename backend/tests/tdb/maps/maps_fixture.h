// A fresh game database with a current player and empty caches; optionally
// the built-in catalogues imported.
#pragma once

#include "support/tdb_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/catalogue/deployment.h"
#include "tdb/listeners.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

namespace tlk::test {

// The caches are shared by the whole test process, so content from one test's database would
// otherwise reach the next test. PlayerConfigurationMap is not in this list; tests that use it
// have to reset it themselves.
inline void resetMaps() {
    tdb::maps::AssetMap().resetForTesting();
    tdb::maps::AssetPropertyMap().resetForTesting();
    tdb::maps::MeldRuleMap().resetForTesting();
    tdb::maps::AchievementTypeMap().resetForTesting();
    tdb::maps::ShopCatalogMap().resetForTesting();
    tdb::maps::SlpTokenMap().resetForTesting();
    tdb::maps::InventoryMap().resetForTesting();
    tdb::maps::InvLocationMap().resetForTesting();
}

// Waits until every change notice has reached the caches.
inline void settle() { waitFor([] { return tdb::detail::idle(); }, std::chrono::seconds(5)); }

class MapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetMaps();
        tdb::models::DbPlayer p;
        p.Username = "skipper";
        p.InsertDate = 1700000000;
        auto db = tdb::Open().value();
        ASSERT_TRUE(db->Player.Insert(p));
        // The player becomes current after the insert, because the insert gives it the ID under
        // which locations and settings are stored.
        tdb::SetCurrentPlayer(p);
        player = p;
    }
    void TearDown() override {
        // Notices still on their way have to arrive before the caches are emptied, or they would
        // reach them in the next test.
        settle();
        resetMaps();
    }

    void importBuiltIn() {
        using namespace tdb::catalogue;
        ASSERT_TRUE(LoadAssetTypesFromJson(kConstructsJson));
        // Asset types must already be there, since a shop item with an unknown code makes its
        // whole import fail.
        ASSERT_TRUE(LoadShopCatalogFromJson(kShopJson));
        ASSERT_TRUE(LoadInvLocationsFromJson(kInvJson));
        ASSERT_TRUE(LoadAchievementTypesFromJson(kAchJson));
        settle();
    }

    template <class B>
    int64_t count(B& builder) {
        return builder.Count().value();
    }

    // As a member it is set up before SetUp() runs and goes away after TearDown(), so the database
    // is there for as long as the caches are in use.
    TdbFixture fixture;
    tdb::models::DbPlayer player;
};

}  // namespace tlk::test
