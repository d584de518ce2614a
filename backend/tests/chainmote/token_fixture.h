// What the tests of token deliveries, wallet events and token asset types
// share: the chain-record fixture with the built-in catalogues loaded, the
// wallet on a manual clock, the SLPDB stub, and helpers that read the token
// registry, the asset types and the processed-key log back from the tables.
#pragma once

#include "chain_record_fixture.h"
#include "chainmote/slpdb_client.h"
#include "chainmote/token_asset_types.h"
#include "chainmote/wallet_events.h"
#include "inv/inventory_events.h"
#include "snacks/snacks.h"
#include "support/slpdb_stub.h"
#include "support/wallet_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/maps/asset_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tlk::chainmote::testing_support {

inline std::string tokenId(char c) { return std::string(64, c); }

// Forgets what the caches read, once the table listeners are quiet.
inline void resetTokenCaches() {
    test::WalletFixture::waitForListeners();
    tdb::maps::AssetMap().resetForTesting();
    tdb::maps::SlpTokenMap().resetForTesting();
    tdb::maps::InvLocationMap().resetForTesting();
    tdb::maps::InventoryMap().resetForTesting();
    tdb::maps::TxLogMap().resetForTesting();
}

class TokenTest : public ChainRecordTest {
protected:
    TokenTest() {
        EXPECT_TRUE(tdb::catalogue::LoadAssetTypesFromJson(tdb::catalogue::kConstructsJson));
        EXPECT_TRUE(tdb::catalogue::LoadInvLocationsFromJson(tdb::catalogue::kInvJson));
        wallet_->SetClockForTesting(clock_);
        resetCaches();
        drainQueues();
    }
    ~TokenTest() override {
        setBeforeDeliveryCommitForTesting({});
        test::WalletFixture::waitForListeners();
        resetCaches();
        drainQueues();
    }

    static void resetCaches() { resetTokenCaches(); }
    void drainQueues() {
        while (inv::InventoryEventChannel().tryTake()) {
        }
        while (snacks::Service().GetSnacks()) {
        }
    }

    // A registered token with its asset type (the plain template) under code.
    void addTokenWithAsset(const std::string& id, const std::string& code) {
        tdb::models::DbSlpToken token;
        token.TokenID = id;
        token.TokenType = 1;
        token.Ticker = code;
        token.Name = code + " name";
        ASSERT_TRUE(tdb::Open().value()->SlpToken.Insert(token));
        tdb::models::DbAssetType asset = tdb::maps::AssetMap().GetAssetTypeByCode("generic-token").value();
        asset.ID = 0;
        asset.Code = code;
        asset.Label = code + " label";
        asset.SlpTokenHex = id;
        ASSERT_TRUE(tdb::Open().value()->AssetType.Insert(asset));
        resetCaches();
    }

    static std::vector<std::string> txLogKeys() {
        std::vector<std::string> keys;
        const auto rows = tdb::Open().value()->TxLog.ToList().value();
        for (const auto& r : rows) keys.push_back(r.Key);
        return keys;
    }
    static std::vector<tdb::models::DbInventory> inventoryOf(const std::string& code) {
        auto asset = tdb::Open().value()->AssetType.Where("Code", "=", code).Single();
        if (!asset) return {};
        return tdb::Open().value()->Inventory.Where("AssetTypeID", "=", asset->ID).ToList().value();
    }
    static std::vector<tdb::models::DbAssetType> assetsOfToken(const std::string& id) {
        return tdb::Open().value()->AssetType.Where("SlpTokenHex", "=", id).ToList().value();
    }
    static std::optional<tdb::models::DbSlpToken> tokenRow(const std::string& id) {
        return tdb::Open().value()->SlpToken.Where("TokenID", "=", id).FirstOrDefault().value();
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000);
};

}  // namespace tlk::chainmote::testing_support
