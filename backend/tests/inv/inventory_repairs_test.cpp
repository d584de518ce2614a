// The start-up repairs on the real database with the built-in catalogues:
// duplicate rows, chain-token reconciliation and stored used volumes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"

namespace tlk::inv {
namespace {
namespace inventory_repairs_test {

using tdb::models::DbInventory;
using test::settle;

const std::string kToken(64, 'a');
constexpr const char* kAsset = "perch";  // volume 1

class Repairs : public test::MapsTest {
protected:
    // The base fixture has to be up before the catalogues can be imported. The event channel
    // outlives a single test, so it is emptied last; otherwise earlier events would be counted by
    // the tests that check events.
    void SetUp() override {
        MapsTest::SetUp();
        importBuiltIn();
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        drain();
    }
    void TearDown() override {
        drain();
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        MapsTest::TearDown();
    }

    // Takes everything waiting in the channel without blocking and answers it in order, so it
    // serves both to clear the channel and to inspect it.
    static std::vector<events::InventoryNewItemEvent> drain() {
        std::vector<events::InventoryNewItemEvent> out;
        while (auto e = InventoryEventChannel().tryTake()) out.push_back(std::move(*e));
        return out;
    }

    // An unknown code fails the test and answers 0 instead of dereferencing nothing. assetId has
    // no such guard and needs a code from the catalogue.
    int32_t locationId(const std::string& code) {
        auto loc = tdb::maps::InvLocationMap().GetLocationByCode(code);
        EXPECT_TRUE(loc) << code;
        return loc ? loc->ID : 0;
    }
    int32_t assetId(const std::string& code = kAsset) { return tdb::maps::AssetMap().GetAssetTypeByCode(code)->ID; }

    // Writes the row straight to the database, past the inventory service, so a test can create
    // duplicates and wrong quantities. A playerId of 0 means the fixture's player; a tokenRow of 0
    // means the row belongs to no chain token.
    int32_t addRow(const std::string& location, int64_t quantity, int32_t tokenRow = 0, int32_t playerId = 0,
                   const std::string& asset = kAsset) {
        DbInventory row;
        row.InventoryLocationID = locationId(location);
        row.PlayerID = playerId ? playerId : player.ID;
        row.AssetTypeID = assetId(asset);
        row.Quantity = quantity;
        row.SlpTokenID = tokenRow;
        auto db = tdb::Open().value();
        EXPECT_TRUE(db->Inventory.Insert(row));
        settle();
        return row.ID;
    }

    // Gives the asset the chain token kToken; answers the token row's id.
    int32_t makeRealToken() {
        auto db = tdb::Open().value();
        auto asset = db->AssetType.Where("Code", "=", kAsset).First().value();
        asset.SlpTokenHex = kToken;
        EXPECT_TRUE(db->AssetType.Merge(asset));
        tdb::models::DbSlpToken token;
        token.TokenID = kToken;
        token.Ticker = "PRC";
        EXPECT_TRUE(db->SlpToken.Insert(token));
        settle();
        return token.ID;
    }

    // An unspent token output of the player's wallet (a wallet per player).
    void addOutput(int32_t tokenRow, int64_t quantity, int32_t playerId = 0) {
        auto db = tdb::Open().value();
        const int32_t owner = playerId ? playerId : player.ID;
        auto wallet = db->Wallet.Where("PlayerID", "=", owner).FirstOrDefault().value();
        if (!wallet) {
            tdb::models::DbWallet w;
            w.PlayerID = owner;
            EXPECT_TRUE(db->Wallet.Insert(w));
            // Copied after the insert, which fills in the ID that the rows below need.
            wallet = w;
        }
        tdb::models::DbTx tx;
        tx.WalletID = wallet->ID;
        // The counter gives every transaction a hash of its own.
        tx.TxHash = std::to_string(++txCount_);
        EXPECT_TRUE(db->Tx.Insert(tx));
        tdb::models::DbUxto out;
        out.WalletID = wallet->ID;
        out.TxInID = tx.ID;
        out.SlpTokenID = tokenRow;
        out.SlpQuantity = quantity;
        EXPECT_TRUE(db->Uxto.Insert(out));
    }

    int32_t otherPlayer() {
        tdb::models::DbPlayer p;
        p.Username = "rival";
        auto db = tdb::Open().value();
        EXPECT_TRUE(db->Player.Insert(p));
        return p.ID;
    }

    // The stored quantity per location of the player's rows of the asset.
    std::map<std::string, int64_t> held(int32_t playerId = 0) {
        std::map<std::string, int64_t> out;
        auto db = tdb::Open().value();
        auto rows = db->Inventory.Where("PlayerID", "=", playerId ? playerId : player.ID)
                        .And("AssetTypeID", "=", assetId())
                        .ToList()
                        .value();
        for (const auto& row : rows) {
            for (const auto& loc : tdb::maps::InvLocationMap().GetFixedLocations())
                if (loc.ID == row.InventoryLocationID) out[loc.Code] += row.Quantity;
            for (const auto& loc : tdb::maps::InvLocationMap().GetVehicleLocations())
                if (loc.ID == row.InventoryLocationID) out[loc.Code] += row.Quantity;
        }
        return out;
    }

    std::vector<DbInventory> allRows() { return tdb::Open().value()->Inventory.ToList().value(); }

    InventoryService& inv = Service();

private:
    int txCount_ = 0;
};

using Held = std::map<std::string, int64_t>;

// Rows merge when asset, token row and location agree: 3 and 4 become 7, while the 2 under another
// token row and the 5 of another asset stay as they are.
TEST_F(Repairs, DuplicateRowsOfOneKeyMergeAndOtherKeysStayApart) {
    const int32_t tokenRow = makeRealToken();
    addRow("SAT-LAKE", 3);
    addRow("SAT-LAKE", 4);
    addRow("SAT-LAKE", 2, tokenRow);  // another token row: its own key
    addRow("AL", 0);                  // a zero row stays
    addRow("SAT-LAKE", 5, 0, 0, "rudd");

    inv.RemoveDuplicateInventoryItems();

    // A multiset, so a duplicate left behind would show as an extra entry. Row ids are left out
    // because it does not matter which of the merged rows survives.
    std::multiset<std::tuple<int32_t, int32_t, int32_t, int64_t>> rows;
    for (const auto& r : allRows()) rows.insert({r.AssetTypeID, r.SlpTokenID, r.InventoryLocationID, r.Quantity});
    const int32_t lake = locationId("SAT-LAKE");
    EXPECT_EQ(rows, (std::multiset<std::tuple<int32_t, int32_t, int32_t, int64_t>>{
                        {assetId(), 0, lake, 7},
                        {assetId(), tokenRow, lake, 2},
                        {assetId(), 0, locationId("AL"), 0},
                        {assetId("rudd"), 0, lake, 5},
                    }));
}

struct TokenCase {
    const char* name;
    Held before;
    // Zero would still create an output, one with quantity 0; a negative number creates none.
    int64_t onChain;  // < 0: no outputs at all
    Held after;
    bool changed;
};

class TokenReconciliation : public Repairs, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenReconciliation, HoldingsFollowTheChain) {
    const auto& c = GetParam();
    const int32_t tokenRow = makeRealToken();
    for (const auto& [loc, q] : c.before) addRow(loc, q, tokenRow);
    if (c.onChain >= 0) addOutput(tokenRow, c.onChain);

    auto r = inv.FixUpdateInventoryFromTokenTx(kToken);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, c.changed);
    settle();
    Held after;
    // Emptied locations are ignored, so a case holds whether the repair deletes a row or sets it
    // to zero.
    for (const auto& [loc, q] : held())
        if (q != 0) after[loc] = q;
    EXPECT_EQ(after, c.after);
    auto events = drain();
    // One event per repair, however many locations changed, and its quantity is always 1 rather
    // than the amount corrected.
    ASSERT_EQ(events.size(), c.changed ? 1u : 0u);
    if (c.changed) {
        EXPECT_EQ(events[0].AssetCode, kAsset);
        EXPECT_EQ(events[0].Quantity, 1);
        EXPECT_FALSE(events[0].IsShipEvent);
    }
}

// SAT-LAKE is home and absorbs the difference: with 2 in AL and 5 on chain it gets 3. A surplus is
// taken from home first and then from the others in turn: 4 + 3 + 3 against 4 on chain is 6 too
// many, so home loses 4, AL loses 2 and CU keeps its 3. The names become test names and must stay
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenReconciliation,
    ::testing::Values(TokenCase{"Equal", {{"SAT-LAKE", 3}, {"AL", 2}}, 5, {{"SAT-LAKE", 3}, {"AL", 2}}, false},
                      TokenCase{"HomeTakesTheChainQuantity", {{"SAT-LAKE", 2}}, 5, {{"SAT-LAKE", 5}}, true},
                      // The total becomes the chain quantity, not home alone.
                      TokenCase{"HomeTakesWhatOthersLack", {{"AL", 2}}, 5, {{"SAT-LAKE", 3}, {"AL", 2}}, true},
                      TokenCase{"OthersTrimmedInLocationOrder",
                                {{"SAT-LAKE", 4}, {"AL", 3}, {"CU", 3}},
                                4,
                                {{"AL", 1}, {"CU", 3}},
                                true},
                      TokenCase{"NoneHeldYet", {}, 6, {{"SAT-LAKE", 6}}, true},
                      TokenCase{"NoOutputsRemovesFixedHoldings", {{"SAT-LAKE", 2}, {"FE", 1}}, -1, {}, true},
                      TokenCase{"NoOutputsNothingHeld", {}, -1, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Repairs, BoatsAreNeitherCountedNorChanged) {
    const int32_t tokenRow = makeRealToken();
    auto db = tdb::Open().value();
    auto boat = inv.addVehicleLocation(50, *db);
    ASSERT_TRUE(boat.has_value());
    // The location map must know the new boat before addRow looks it up by its code.
    settle();
    addRow(boat->Code, 4, tokenRow);
    addRow("SAT-LAKE", 1, tokenRow);

    // The token has no outputs, so the holding at home goes while the boat keeps its 4. The
    // comparison below is exact, so the home row must be gone, not merely zero.
    ASSERT_TRUE(inv.FixUpdateInventoryFromTokenTx(kToken).value());
    settle();
    EXPECT_EQ(held(), (Held{{boat->Code, 4}}));
}

TEST_F(Repairs, AnotherPlayersOutputsChangeNothingForThisPlayer) {
    const int32_t tokenRow = makeRealToken();
    const int32_t rival = otherPlayer();
    addOutput(tokenRow, 9, rival);
    // The rival's 9 units are credited to neither player: the repair looks at the current player's
    // wallet alone.
    EXPECT_FALSE(inv.FixUpdateInventoryFromTokenTx(kToken).value());
    EXPECT_TRUE(held().empty());
    EXPECT_TRUE(held(rival).empty());

    addRow("SAT-LAKE", 5, tokenRow);
    addOutput(tokenRow, 5);
    // The player's own 5 on chain match the 5 held. Had the rival's 9 been counted, the total of
    // 14 would have forced a change.
    EXPECT_FALSE(inv.FixUpdateInventoryFromTokenTx(kToken).value());
    EXPECT_EQ(held(), (Held{{"SAT-LAKE", 5}}));
    EXPECT_TRUE(drain().empty());
}

TEST_F(Repairs, AllTokensSkipPlaceholdersAndHonourTheSkipSetting) {
    const int32_t tokenRow = makeRealToken();
    addOutput(tokenRow, 3);
    // Placeholder tokens of the built-in catalogue have no outputs: were they
    // reconciled, their assets' rows would go.
    addRow("SAT-LAKE", 2, 0, 0, "rudd");

    // With the setting at "x" the repair must do nothing, although the chain shows 3 units and
    // none are held.
    tdb::maps::PlayerConfigurationMap().SetConfiguration("FixUpdateInventoryFromTokenTx", "x");
    inv.FixRealTokenQuantities();
    EXPECT_TRUE(held().empty());

    tdb::maps::PlayerConfigurationMap().SetConfiguration("FixUpdateInventoryFromTokenTx", "");
    inv.FixRealTokenQuantities();
    settle();
    EXPECT_EQ(held(), (Held{{"SAT-LAKE", 3}}));
    auto rudd = tdb::Open().value()->Inventory.Where("AssetTypeID", "=", assetId("rudd")).ToList().value();
    ASSERT_EQ(rudd.size(), 1u);
    EXPECT_EQ(rudd[0].Quantity, 2);
}

TEST_F(Repairs, UnknownTokensAreSkippedWithoutError) {
    // No token row has this id. The answer is a success that reports no change, so a caller need
    // not treat an unknown token as a failure.
    auto r = inv.FixUpdateInventoryFromTokenTx(std::string(64, 'b'));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
}

TEST_F(Repairs, UsedVolumeIsRewrittenOnlyWhenOffByMoreThanHalf) {
    addRow("AL", 3);  // 3 x volume 1
    // The column named Capacity holds the used volume, here 3 x 1 = 3.0. A stored 3.4 is off by
    // 0.4 and stays; 3.6 and 2.4 are each off by 0.6, above and below, and are both rewritten to
    // 3.0.
    for (const auto& [stored, expected] : std::vector<std::pair<double, double>>{{3.4, 3.4}, {3.6, 3.0}, {2.4, 3.0}}) {
        auto db = tdb::Open().value();
        ASSERT_TRUE(db->InventoryLocation.Set("Capacity", stored).Where("Code", "=", "AL").Update());
        settle();
        inv.FixInventoryUsedCapacity();
        settle();
        // Read through the map instead of the table, so the corrected value must also have reached
        // the map.
        EXPECT_DOUBLE_EQ(tdb::maps::InvLocationMap().GetLocationByCode("AL")->Capacity, expected) << stored;
    }
}

}  // namespace inventory_repairs_test
}  // namespace
}  // namespace tlk::inv
