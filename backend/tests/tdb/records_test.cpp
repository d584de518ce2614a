// Small methods and JSON forms of the table records.
#include "tdb/models/game_records.h"
#include "tdb/models/market_records.h"
#include "tdb/models/wallet_records.h"

#include <gtest/gtest.h>

namespace tlk::tdb::models {
namespace {
namespace records_test {

// The second value does double duty: it holds the unit when parsing succeeds and the error message
// when it fails, in which case the amount is 0. Empty input also gives 0, but with no message.
TEST(Records, ParseAlternativePrice) {
    struct Case {
        std::string in;
        int64_t amount;
        std::string text;
    };
    // Exactly one space must separate number and unit, so 500FE and the form with two spaces fail
    // at the split, while 500 IRON and x FE fail later with "cannot parse!". Negative amounts
    // pass. 9223372036854775808 is one more than int64_t can hold and must be refused, not
    // wrapped.
    for (const auto& c : std::vector<Case>{
             {"500 FE", 500, "FE"},
             {"", 0, ""},
             {"500FE", 0, "Bad alternative price:500FE"},
             {"500  FE", 0, "Bad alternative price:500  FE"},
             {"500 IRON", 0, "Bad alternative price:500 IRON, cannot parse!"},
             {"x FE", 0, "Bad alternative price:x FE, cannot parse!"},
             {"-20 CU", -20, "CU"},
             {"9223372036854775808 FE", 0, "Bad alternative price:9223372036854775808 FE, cannot parse!"},
         }) {
        auto [amount, text] = ParseAlternativePrice(c.in);
        EXPECT_EQ(amount, c.amount) << c.in;
        EXPECT_EQ(text, c.text) << c.in;
    }
}

TEST(Records, SmallMethods) {
    DbPlayer p;
    // The share is kept as an integer, where 100000 reads as 1.0.
    p.CommPercentageInt64 = 100000;
    EXPECT_DOUBLE_EQ(p.GetCommissionPercentage(), 1.0);
    DbAssetType a;
    a.Code = "fishing-boat";
    EXPECT_TRUE(a.IsVehicle());
    // The code is compared with its case, so a capital F is a different asset.
    a.Code = "Fishing-boat";
    EXPECT_FALSE(a.IsVehicle());
    DbUxto u;
    u.Status = 1;
    EXPECT_TRUE(u.IsSpent());

    DbSalesOrder o;
    // Items has not been set at all here, which must answer false and not be read.
    EXPECT_FALSE(o.HasFishingBoat());
    o.Items = std::vector<DbSalesOrderItem>{{}, {}};
    (*o.Items)[1].Code = "Fishing-boat";
    // Still false: one item has no code, the other the wrong case.
    EXPECT_FALSE(o.HasFishingBoat());
    (*o.Items)[0].Code = "fishing-boat";
    EXPECT_TRUE(o.HasFishingBoat());

    const char* names[] = {"NEW", "PAID", "FAILED", "CONFIRMED", "UNDONE"};
    // Statuses start at 1 while the array starts at 0, so status 3 is names[2], FAILED. The first
    // number past the range, 6, is an error and not an empty name.
    for (int s = 1; s <= 5; ++s) {
        o.Status = s;
        EXPECT_EQ(o.GetStatusName().value(), names[s - 1]);
    }
    o.Status = 6;
    EXPECT_EQ(o.GetStatusName().error().message(), "Unknown order status");
}

TEST(Records, SalesOrderJson) {
    DbSalesOrder o;
    o.ID = 3;
    o.TxID = 7;
    o.Status = 1;
    o.StatusName = "NEW";
    // Key order, mixed capitals and indentation are all part of the expected text. Unset optionals
    // are written as null, not left out.
    EXPECT_EQ(o.ToJson().value(),
              "{\n"
              "    \"id\": 3,\n"
              "    \"orderDate\": 0,\n"
              "    \"TxID\": 7,\n"
              "    \"playerId\": 0,\n"
              "    \"Total\": 0,\n"
              "    \"commission\": 0,\n"
              "    \"status\": 1,\n"
              "    \"StatusName\": \"NEW\",\n"
              "    \"statusDate\": 0,\n"
              "    \"NetworkFee\": 0,\n"
              "    \"AmountToPay\": 0,\n"
              "    \"TxFee\": null,\n"
              "    \"Items\": null\n"
              "}");
    // A list that is set but empty is written as [], which keeps it apart from the unset one
    // above.
    o.Items = std::vector<DbSalesOrderItem>{};
    EXPECT_NE(o.ToJson()->find("\"Items\": []"), std::string::npos);
    o.TxFee = 311;
    EXPECT_NE(o.ToJson()->find("\"TxFee\": 311,"), std::string::npos);
    EXPECT_EQ(fromJson<DbSalesOrder>(nlohmann::json::parse(*o.ToJson()))->TxFee, 311);
    o.TxFee.reset();
    DbSalesOrderItem it;
    it.ID = 1;
    it.Code = "net";
    o.Items->push_back(it);
    auto j = toJson(o);
    std::vector<std::string> keys;
    // Collected in the order the object yields them, so the comparison covers the order as well as
    // the names.
    for (auto& [k, v] : j["Items"][0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "salesOrderId", "shopCatalogId", "quantity", "price", "code"}));
}

TEST(Records, JsonReadIgnoresCaseUnknownAndMissingKeys) {
    // The keys differ in case from the written form, ore fills AvailableOre, extra is ignored, and
    // a null label leaves the string empty.
    auto loc = fromJson<DbInventoryLocation>(nlohmann::json::parse(
        R"({"CODE":"SAT-LAKE","Type":"LAKE","isdefault":1,"maxCapacity":250.5,"ore":"FE","extra":true,"label":null})"));
    ASSERT_TRUE(loc) << loc.error().message();
    EXPECT_EQ(loc->Code, "SAT-LAKE");
    EXPECT_EQ(loc->Type, "LAKE");
    EXPECT_EQ(loc->IsDefault, 1);
    EXPECT_DOUBLE_EQ(loc->MaxCapacity, 250.5);
    EXPECT_EQ(loc->AvailableOre, "FE");
    EXPECT_EQ(loc->Label, "");
    // Leniency ends at types: a number for a string, a fraction for an integer and an array in
    // place of the object are all errors.
    EXPECT_FALSE(fromJson<DbInventoryLocation>(nlohmann::json::parse(R"({"code":5})")));
    EXPECT_FALSE(fromJson<DbInventoryLocation>(nlohmann::json::parse(R"({"isLocked":1.5})")));
    EXPECT_FALSE(fromJson<DbInventoryLocation>(nlohmann::json::parse("[]")));

    DbAchievementType t;
    t.ImgInactive = "a.png";
    t.XpTickValue = 4;
    auto j = toJson(t);
    // Some keys differ from their field names: ImgInactive travels as imgNa and XpTickValue as
    // xpValue. Reading the text back has to accept the same keys.
    EXPECT_EQ(j["imgNa"], "a.png");
    EXPECT_EQ(j["xpValue"], 4);
    EXPECT_TRUE(j.contains("ID"));
    auto round = fromJson<DbAchievementType>(nlohmann::json::parse(j.dump()));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->ImgInactive, "a.png");
}

}  // namespace records_test
}  // namespace
}  // namespace tlk::tdb::models
