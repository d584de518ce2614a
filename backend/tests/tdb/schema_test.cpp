// Table statements, index names and column lookups of the 26 records.
#include "support/temp_dir.h"
#include "tdb/model_info.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tlk::tdb {
namespace {
namespace schema_test {

using namespace models;

struct TableInfo {
    const ModelInfo* model;
};

// A new record has to be added here, and the totals of 26 tables and 216 columns further down
// change with it. The order counts too: allDdl() joins the statements in this order, so moving an
// entry changes the golden files.
std::vector<const ModelInfo*> allModels() {
    return {&InspectModel<DbPlayer>(),           &InspectModel<DbWallet>(),
            &InspectModel<DbPublicAddr>(),       &InspectModel<DbSlpToken>(),
            &InspectModel<DbTx>(),               &InspectModel<DbUxto>(),
            &InspectModel<DbTxOut>(),            &InspectModel<DbTxIn>(),
            &InspectModel<DbConfiguration>(),    &InspectModel<DbAssetType>(),
            &InspectModel<DbAssetTypeCombiner>(), &InspectModel<DbAssetTypeProperty>(),
            &InspectModel<DbInventoryLocation>(), &InspectModel<DbInventory>(),
            &InspectModel<DbPublicListing>(),    &InspectModel<DbShopCatalog>(),
            &InspectModel<DbSalesOrder>(),       &InspectModel<DbSalesOrderItem>(),
            &InspectModel<DbAchievementType>(),  &InspectModel<DbAchievement>(),
            &InspectModel<DbPublicBidding>(),    &InspectModel<DbMelds>(),
            &InspectModel<DbPromotion>(),        &InspectModel<DbTxLog>(),
            &InspectModel<DbCustomToken>(),      &InspectModel<DbOperatorOutput>()};
}

// Binary mode keeps line ends untouched, so the comparison is byte for byte. A missing file reads
// as an empty string and shows up as a mismatch.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Ends every statement with a semicolon on its own line, the form in which the golden files are
// stored.
std::string allDdl(Provider p) {
    std::string out;
    for (const auto* m : allModels()) out += ConstructDDL(*m, p) + "\n;\n";
    return out;
}

TEST(Schema, AchievementStatementReadsAsDocumented) {
    // Columns keep the order of the record's fields, and the foreign keys follow after the last
    // column. The tabs and leading commas are part of the text.
    EXPECT_EQ(ConstructDDL(InspectModel<DbAchievement>(), Provider::kSqlite),
              "create table ACHIEVEMENT\n"
              "(\tID integer NOT NULL PRIMARY KEY\n"
              "\t,PLAYER_ID integer NOT NULL\n"
              "\t,ACHIEVEMENT_TYPE_ID integer NOT NULL\n"
              "\t,EFFECTIVE_DATE integer NOT NULL\n"
              "\t,FOREIGN KEY(PLAYER_ID) REFERENCES PLAYER(ID)\n"
              "\t,FOREIGN KEY(ACHIEVEMENT_TYPE_ID) REFERENCES ACHIEVEMENT_TYPE(ID)\n"
              ")");
}

TEST(Schema, MsSqlColumnTypes) {
    // Covers what differs from SQLite: the ID needs IDENTITY to be numbered by the server, and
    // 64-bit fields become bigint while 32-bit ones stay integer.
    std::string ddl = ConstructDDL(InspectModel<DbPlayer>(), Provider::kMsSql);
    EXPECT_NE(ddl.find("ID integer NOT NULL IDENTITY PRIMARY KEY"), std::string::npos);
    EXPECT_NE(ddl.find("USERNAME varchar(max) NOT NULL"), std::string::npos);
    EXPECT_NE(ddl.find("INSERT_DATE bigint NOT NULL"), std::string::npos);
    EXPECT_NE(ddl.find("CURRENT_TIER integer NOT NULL"), std::string::npos);
}

// Every statement of both providers against the reviewed texts. Set
// TLK_UPDATE_GOLDEN=1 to rewrite them after a deliberate schema change
// (existing databases are never altered, so such a change is rare).
TEST(Schema, StatementsOfEveryTableMatchGolden) {
    auto dir = test::sourceDir() / "backend" / "tests" / "tdb" / "golden";
    for (auto [p, name] : {std::pair{Provider::kSqlite, "ddl_sqlite.sql"}, std::pair{Provider::kMsSql, "ddl_mssql.sql"}}) {
        std::string text = allDdl(p);
        // Only the presence of the variable is checked, so even a value of 0 rewrites the files.
        // The new text is written before it is read back, so such a run passes in any case; the
        // change has to be judged from the difference in the files.
        if (std::getenv("TLK_UPDATE_GOLDEN")) {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / name, std::ios::binary) << text;
        }
        EXPECT_EQ(text, readFile(dir / name)) << name;
    }
}

TEST(Schema, IndexesOfEveryTable) {
    // A name is built from IX_, the table and the field name, not the column name. Each list
    // follows the order of the fields in the record, so reordering fields changes the expectation.
    // An empty list means the table gets no index beyond its primary key.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"PLAYER", {}},
        {"WALLET", {"IX_WALLET_PlayerID"}},
        {"PUBLIC_ADDR", {"IX_PUBLIC_ADDR_WalletID"}},
        {"SLP_TOKEN", {}},
        {"TX", {"IX_TX_WalletID", "IX_TX_TxHash"}},
        {"UXTO", {"IX_UXTO_WalletID", "IX_UXTO_TxInID", "IX_UXTO_TxOutID", "IX_UXTO_SlpTokenID", "IX_UXTO_TxHash"}},
        {"TX_OUT", {"IX_TX_OUT_TxID", "IX_TX_OUT_SlpTokenID"}},
        {"TX_IN", {"IX_TX_IN_TxID", "IX_TX_IN_SlpTokenID"}},
        {"CONFIGURATION", {"IX_CONFIGURATION_PlayerID"}},
        {"ASSET_TYPE", {}},
        {"ASSET_TYPE_COMBINER", {"IX_ASSET_TYPE_COMBINER_AssetTypeID", "IX_ASSET_TYPE_COMBINER_RqAssetTypeID"}},
        {"ASSET_TYPE_PROPERTY", {"IX_ASSET_TYPE_PROPERTY_AssetTypeID"}},
        {"INVENTORY_LOCATION", {"IX_INVENTORY_LOCATION_PlayerID"}},
        {"INVENTORY",
         {"IX_INVENTORY_InventoryLocationID", "IX_INVENTORY_PlayerID", "IX_INVENTORY_AssetTypeID",
          "IX_INVENTORY_SlpTokenID"}},
        {"LISTING", {"IX_LISTING_SellTxHash", "IX_LISTING_SlpTokenID", "IX_LISTING_WalletID", "IX_LISTING_Location"}},
        {"SHOP_CATALOG", {"IX_SHOP_CATALOG_AssetTypeID"}},
        {"SALES_ORDER", {"IX_SALES_ORDER_PlayerID"}},
        {"SALES_ORDER_ITEM", {"IX_SALES_ORDER_ITEM_SalesOrderID", "IX_SALES_ORDER_ITEM_ShopCatalogID"}},
        {"ACHIEVEMENT_TYPE", {}},
        {"ACHIEVEMENT", {"IX_ACHIEVEMENT_PlayerID", "IX_ACHIEVEMENT_AchievementTypeID"}},
        {"BIDDING",
         {"IX_BIDDING_InsertDate", "IX_BIDDING_BiddingTxHash", "IX_BIDDING_SlpTokenID", "IX_BIDDING_Location",
          "IX_BIDDING_WalletID"}},
        {"MELDS", {"IX_MELDS_PlayerID", "IX_MELDS_AssetTypeID"}},
        {"PROMOTION", {"IX_PROMOTION_PlayerID"}},
        {"TX_LOG", {"IX_TX_LOG_Key"}},
        {"CUSTOM_TOKEN", {"IX_CUSTOM_TOKEN_Name"}},
        {"OPERATOR_OUTPUT", {"IX_OPERATOR_OUTPUT_TxHash"}},
    };
    auto models = allModels();
    // Catches a record that was dropped from allModels(), which the loop below would not notice.
    ASSERT_EQ(models.size(), 26u);
    for (const auto* m : models) {
        std::vector<std::string> got;
        // A field gets an index either because it is a foreign key or because it asks for one.
        for (const auto& f : m->Fields)
            if (f.FK || f.CreateIndex) got.push_back(IndexName(*m, f));
        // Has to stop the test here, since at() throws for a table that is not in the list.
        ASSERT_TRUE(expected.contains(m->ModelName)) << m->ModelName;
        EXPECT_EQ(got, expected.at(m->ModelName)) << m->ModelName;
    }
    // Shows both names side by side: the index is named after the field SellTxHash, while the
    // indexed column is SELL_TX.
    EXPECT_EQ(CreateIndexText(InspectModel<DbPublicListing>(),
                              InspectModel<DbPublicListing>().GetFieldByName("SellTxHash")),
              "CREATE INDEX IX_LISTING_SellTxHash ON LISTING(SELL_TX)");
}

TEST(Schema, FieldsWithoutColumnAndQuirkyColumns) {
    const auto& order = InspectModel<DbSalesOrder>();
    // These fields exist in the record and its JSON but have no column. The names must be spelled
    // the way the map stores its keys, because a wrong spelling also counts 0 and would prove
    // nothing.
    for (const char* f : {"STATUSNAME", "NETWORKFEE", "AMOUNTTOPAY", "ITEMS"})
        EXPECT_EQ(order.recordFieldsMap.count(f), 0u) << f;
    EXPECT_EQ(InspectModel<DbSalesOrderItem>().recordFieldsMap.count("CODE"), 0u);
    // Holds the ID of a transaction but is declared neither as foreign key nor as index, which is
    // why SALES_ORDER lists only IX_SALES_ORDER_PlayerID above.
    const auto& txId = order.GetFieldByName("TxID");
    EXPECT_FALSE(txId.FK);
    EXPECT_FALSE(txId.CreateIndex);
    // Unlike TxHash in other tables, this hash has no index.
    const auto& prev = InspectModel<DbTxIn>().GetFieldByName("PrevTxHash");
    EXPECT_FALSE(prev.CreateIndex);
    const auto& uxto = InspectModel<DbUxto>();
    // Both fields point at TX. Despite their names, neither refers to TX_IN or TX_OUT.
    EXPECT_EQ(uxto.GetFieldByName("TxInID").FK->ParentTableColumn, "TX(ID)");
    EXPECT_EQ(uxto.GetFieldByName("TxOutID").FK->ParentTableColumn, "TX(ID)");
    // A total over all tables, so adding or removing a single column anywhere shows up here.
    size_t columns = 0;
    for (const auto* m : allModels()) columns += m->Fields.size();
    EXPECT_EQ(columns, 216u);
}

TEST(Schema, LookupsIgnoreCase) {
    const auto& m = InspectModel<DbInventory>();
    EXPECT_EQ(m.GetFieldByName("playerid").DbName, "PLAYER_ID");
    // Looking up by column returns a pointer, because a column may be unknown; the result is then
    // null and the caller has to check it.
    EXPECT_EQ(m.GetFieldByDbName("player_id")->FieldName, "PlayerID");
    EXPECT_EQ(m.GetFieldByDbName("NO_SUCH_COLUMN"), nullptr);
    EXPECT_EQ(m.RecordName, "DbInventory");
}

TEST(SchemaDeathTest, UnknownFieldEndsTheProcess) {
    // Looking up by field name is stricter than by column: an unknown name ends the process, so
    // callers get a reference they need not check.
    EXPECT_DEATH(InspectModel<DbInventory>().GetFieldByName("Nope"), "the field Nope does not exists on INVENTORY");
}

TEST(Schema, TypeMapping) {
    // SQLite's integer holds up to 64 bits, so both widths share one type there, while SQL Server
    // needs bigint for the wider one.
    EXPECT_EQ(getDbTypeFromFieldType("int32", Provider::kSqlite), "integer");
    EXPECT_EQ(getDbTypeFromFieldType("int64", Provider::kSqlite), "integer");
    EXPECT_EQ(getDbTypeFromFieldType("int64", Provider::kMsSql), "bigint");
    EXPECT_EQ(getDbTypeFromFieldType("string", Provider::kMsSql), "varchar(max)");
    EXPECT_EQ(getDbTypeFromFieldType("float64", Provider::kMsSql), "real");
    // The table probes answer with a row or no row and take the name as $1. The index probe
    // returns a count and takes the name as ?, so its result has to be read and not just tested
    // for rows.
    EXPECT_EQ(TableProbeText(Provider::kSqlite), "SELECT 1 as X FROM sqlite_master where type='table' and name = $1");
    EXPECT_EQ(TableProbeText(Provider::kMsSql), "SELECT 1 FROM sys.tables where name = $1");
    EXPECT_EQ(IndexProbeText(Provider::kMsSql), "select COUNT(*) as CNT from sys.indexes where name = ?");
}

}  // namespace schema_test
}  // namespace
}  // namespace tlk::tdb
