/*
 * Checks what the catalogue loaders leave in the database, using the built-in lists and small JSON
 * lists written in the tests. A test runs one or more loaders and then reads the tables back
 * through the store, so the results don't depend on the lookup caches. Asset types have to be
 * imported before the shop list, because a shop item is tied to an asset type by its code. Several
 * tests make an import fail halfway and compare the tables with their state before it.
 */
#include "maps_fixture.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace {
namespace catalogue_import_test {

using namespace tlk::tdb;
using namespace tlk::tdb::catalogue;
using tlk::test::MapsTest;

using ImportTest = MapsTest;

// The rows are counted after the second import, so a loader that inserted again instead of
// matching existing rows by code would show up as doubled numbers.
TEST_F(ImportTest, BuiltInListsTwiceGiveOneRowEach) {
    importBuiltIn();
    importBuiltIn();
    auto db = Open().value();
    EXPECT_EQ(count(db->AssetType), 261);
    EXPECT_EQ(count(db->AssetTypeCombiner), 254);
    EXPECT_EQ(count(db->ShopCatalog), 23);
    EXPECT_EQ(count(db->InventoryLocation), 5);
    EXPECT_EQ(count(db->AchievementType), 23);
    // 254 assets have no chain token and get a synthetic one; the 7 seeds carry theirs.
    EXPECT_EQ(count(db->SlpToken), 254);
    int64_t props = 0;
    // The expected number comes from the same JSON the loader reads. An element without
    // "properties" falls back to an empty array and adds 0.
    for (const auto& a : nlohmann::json::parse(kConstructsJson)) props += a.value("properties", nlohmann::json::array()).size();
    EXPECT_EQ(count(db->AssetTypeProperty), props);

    auto rudd = db->AssetType.Where("Code", "=", "rudd").Single();
    ASSERT_TRUE(rudd);
    // The synthetic id is the code's bytes in hex, padded on the left with zeros to 64 digits. For
    // "rudd" the bytes are 72 75 64 64, which makes 8 digits after 56 zeros.
    EXPECT_EQ(rudd->SlpTokenHex, std::string(56, '0') + "72756464");
    auto token = db->SlpToken.Where("TokenID", "=", rudd->SlpTokenHex).Single();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->Ticker, "rudd");
    EXPECT_EQ(token->Name, "rudd");
    EXPECT_EQ(token->TokenType, 1);
    auto stock = db->AssetType.Where("Code", "=", "game-stock").Single();
    ASSERT_TRUE(stock);
    EXPECT_EQ(stock->SlpTokenHex, "85529422c16019ca9907c9ac773e12a6e2dd34e1be84b91ff0a287bf0a414282");
    // An asset that brings its own token id gets no token row from the import, so a lookup of this
    // id in SlpToken finds nothing.
    EXPECT_EQ(db->SlpToken.Where("TokenID", "=", stock->SlpTokenHex).Count().value(), 0);
}

TEST_F(ImportTest, SyntheticTokenIds) {
    EXPECT_EQ(SyntheticTokenId("rudd").value(), std::string(56, '0') + "72756464");
    std::string all61;
    for (int i = 0; i < 32; ++i) all61 += "61";
    // A code of 32 bytes fills the 64 hex digits exactly and leaves no room for padding.
    EXPECT_EQ(SyntheticTokenId(std::string(32, 'a')).value(), all61);
    // One byte more would need 66 digits. The function reports an error instead of cutting the
    // code short, since two long codes could otherwise share an id.
    EXPECT_FALSE(SyntheticTokenId(std::string(33, 'a')));
}

TEST_F(ImportTest, UnknownShopCodeIsAnErrorAndWritesNothing) {
    importBuiltIn();
    auto db = Open().value();
    // The row is found by its old label here and by AssetTypeID after the import, because the
    // label is what the import tries to change.
    auto before = db->ShopCatalog.Where("Label", "=", "Lake wooden boat").Single();
    ASSERT_TRUE(before);
    std::string list = R"([{"code":"boat","label":"Renamed boat","price":1},{"code":"nope","label":"x"}])";
    // The order of the list matters: "boat" is valid and comes first, so its new label and price
    // are already written when "nope" stops the import.
    auto r = LoadShopCatalogFromJson(list);
    ASSERT_FALSE(r);
    // The code follows the message text directly, with no space between them, and the whole string
    // is compared.
    EXPECT_EQ(r.error().message(), "unknown asset type with codenope");
    // The import is one transaction: the boat row written before is rolled back.
    auto after = db->ShopCatalog.Where("AssetTypeID", "=", before->AssetTypeID).Single();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Label, "Lake wooden boat");
    EXPECT_EQ(after->Price, 10000);
}

TEST_F(ImportTest, AFailedAssetImportLeavesTheOldCatalogueWhole) {
    importBuiltIn();
    auto db = Open().value();
    int64_t props = count(db->AssetTypeProperty);
    // A code too long for a token id fails after the properties were deleted
    // and the first element written: all of it is rolled back.
    std::string list = R"([{"code":"rudd","label":"Changed"},{"code":")" + std::string(40, 'x') + R"("}])";
    // The second code has 40 characters and would need 80 hex digits, more than the 64 of a token
    // id.
    ASSERT_FALSE(LoadAssetTypesFromJson(list));
    EXPECT_EQ(count(db->AssetTypeProperty), props);
    // The first element had set this label to "Changed", so reading "Rudd" shows that the update
    // was undone together with the deleted properties.
    EXPECT_EQ(db->AssetType.Where("Code", "=", "rudd").Single()->Label, "Rudd");
    EXPECT_EQ(count(db->AssetType), 261);
}

TEST_F(ImportTest, AFailedCommitIsAnErrorAndWritesNothing) {
    importBuiltIn();
    auto db = Open().value();
    int64_t before = count(db->AchievementType);
    // The import's transaction takes the connection returned last: make its
    // commit fail.
    auto c = tlk::tdb::detail::takeConnection();
    ASSERT_TRUE(c);
    // SQLite turns a commit into a rollback when the commit hook returns a value other than zero.
    // The statements of the import therefore succeed and the failure comes at the very last step.
    sqlite3_commit_hook((*c)->raw(), [](void*) { return 1; }, nullptr);
    // The connection has to go back before the import starts, otherwise the import would run on
    // another one that has no hook.
    tlk::tdb::detail::returnConnection(std::move(*c));
    models::DbAchievementType extra;
    extra.Code = "commit-refused";
    auto r = LoadAchievementTypes({extra});
    ASSERT_FALSE(r);
    // A refused commit must also end the transaction state, not just return an error, or the store
    // would go on reporting a transaction that is over.
    EXPECT_FALSE(IsTransactionExecuting());
    EXPECT_EQ(count(db->AchievementType), before);
}

TEST_F(ImportTest, DecodingErrorsComeBeforeTheDatabase) {
    // The four inputs fail in different ways: a text where a number belongs, an object instead of
    // an array, text that is no JSON, and array elements that are not objects.
    EXPECT_FALSE(LoadAssetTypesFromJson(R"([{"code":"rudd","tier":"one"}])"));
    EXPECT_FALSE(LoadAssetTypesFromJson("{}"));
    EXPECT_FALSE(LoadShopCatalogFromJson("not json"));
    EXPECT_FALSE(LoadAchievementTypesFromJson(R"([1,2])"));
    // The table is still empty, so the element with the valid code "rudd" was not written before
    // its bad tier was noticed.
    EXPECT_EQ(count(Open().value()->AssetType), 0);
    // Keys match without regard to case; unknown keys are ignored.
    ASSERT_TRUE(LoadAssetTypesFromJson(R"([{"CODE":"rudd","Label":"Rudd","whatever":[1]}])"));
    EXPECT_EQ(Open().value()->AssetType.Where("Code", "=", "rudd").Single()->Label, "Rudd");
}

TEST_F(ImportTest, LocationsKeepThePlayersCapacityDefaultAndLimit) {
    importBuiltIn();
    {
        auto db = Open().value();
        auto lake = db->InventoryLocation.Where("Code", "=", "SAT-LAKE").Single().value();
        EXPECT_EQ(lake.IsDefault, 1);
        EXPECT_EQ(lake.MaxCapacity, 77);
        EXPECT_EQ(lake.PlayerID, player.ID);
        // These three values differ from what the list below says: 12.5 is not in it at all, and 0
        // and 90 stand against its 1 and 77. A value that was overwritten by the import can be
        // told from one that was kept.
        lake.Capacity = 12.5;
        lake.IsDefault = 0;
        lake.MaxCapacity = 90;
        ASSERT_TRUE(db->InventoryLocation.Merge(lake));
    }
    std::string list = R"([{"code":"SAT-LAKE","label":"Renamed lake","type":"LAKE","isLocked":1,"isDefault":1,
                            "ecoSystem":1,"maxCapacity":77,"ore":""}])";
    ASSERT_TRUE(LoadInvLocationsFromJson(list));
    auto lake = Open().value()->InventoryLocation.Where("Code", "=", "SAT-LAKE").Single().value();
    // Label and lock state follow the list, while the columns that hold the player's own state
    // keep what the database had.
    EXPECT_EQ(lake.Label, "Renamed lake");
    EXPECT_EQ(lake.IsLocked, 1);
    EXPECT_EQ(lake.Capacity, 12.5);
    EXPECT_EQ(lake.IsDefault, 0);
    EXPECT_EQ(lake.MaxCapacity, 90);
    // The list names one location, and the other four are still there: the import does not delete
    // rows that the list leaves out.
    EXPECT_EQ(Open().value()->InventoryLocation.Count().value(), 5);
}

TEST_F(ImportTest, UnknownIngredientIsSkippedAndTheOtherRulesWritten) {
    std::string list = R"([{"code":"rudd"},{"code":"meldy","obtained":"meld",
                            "rules":[{"code":"ghost","qt":2},{"code":"rudd","qt":3}]}])";
    ASSERT_TRUE(LoadAssetTypesFromJson(list));
    auto rules = Open().value()->AssetTypeCombiner.ToList().value();
    ASSERT_EQ(rules.size(), 1u);
    // The quantity tells which rule survived: 3 belongs to "rudd", while the skipped "ghost" rule
    // had 2.
    EXPECT_EQ(rules[0].RqQuantity, 3);
    // Two elements of one new code make one row.
    ASSERT_TRUE(LoadAssetTypesFromJson(R"([{"code":"twin","label":"a"},{"code":"twin","label":"b"}])"));
    auto twins = Open().value()->AssetType.Where("Code", "=", "twin").ToList().value();
    ASSERT_EQ(twins.size(), 1u);
    // The elements are applied in list order, so the second one updates the row made by the first
    // and its label stays.
    EXPECT_EQ(twins[0].Label, "b");
}

}  // namespace catalogue_import_test
}  // namespace

namespace {
namespace catalogue_import_test {

using namespace tlk::tdb;

TEST_F(ImportTest, StartUpSequenceLoadsAllFourAndMigratesOnlyForACityHome) {
    int migrations = 0;
    // Stands in for the real migration: it counts its calls and reports success, so the start-up
    // sequence carries on.
    auto migrate = [&]() -> tlk::Status {
        ++migrations;
        return {};
    };
    ASSERT_TRUE(catalogue::LoadConstructs(migrate));
    auto db = Open().value();
    EXPECT_EQ(db->AssetType.Count().value(), 261);
    EXPECT_EQ(db->ShopCatalog.Count().value(), 23);
    EXPECT_EQ(db->InventoryLocation.Count().value(), 5);
    EXPECT_EQ(db->AchievementType.Count().value(), 23);
    // After the first load the default location is SAT-LAKE, which is no city, so the callback has
    // not run.
    EXPECT_EQ(migrations, 0);
    // Two updates move the default from the lake to AL. The next load keeps this choice, because
    // an import leaves IsDefault of an existing location alone.
    ASSERT_TRUE(db->InventoryLocation.Set("IsDefault", 0).Where("Code", "=", "SAT-LAKE").Update());
    ASSERT_TRUE(db->InventoryLocation.Set("IsDefault", 1).Where("Code", "=", "AL").Update());
    tlk::test::settle();
    ASSERT_TRUE(catalogue::LoadConstructs(migrate));
    EXPECT_EQ(migrations, 1);
    // Change notices must be on when loading ends, since the caches learn about later writes
    // through them.
    EXPECT_TRUE(ListenersAreEnabled());
    catalogue::LoadBuiltInAssetTypes();
    EXPECT_EQ(db->AssetType.Count().value(), 261);
}

}  // namespace catalogue_import_test
}  // namespace
