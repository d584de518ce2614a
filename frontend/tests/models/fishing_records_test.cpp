// Fishing events, app strings and repair prices.
#include "models/backend/fishing_content_data.h"
#include "models/backend/message_strings.h"
#include "models/backend/veh_price_to_repair.h"

#include <gtest/gtest.h>

#include "support/paths.h"

#include <functional>

namespace tlk::models::backend {
namespace {
namespace fishing_records_test {

using fishing_content_data::EventSource;
using fishing_content_data::fishingContentFromJson;
using message_strings::messageStringsFromJson;
using veh_price_to_repair::vehicleRepairPriceFromJson;

// The rows are predicates, so a failure shows just the row's name. Two kinds of negative row
// differ: !fishingContentFromJson(...) expects the document to be refused, while
// !catchOf(...).eventSource expects it to decode with that field left empty.
TEST(FishingRecords, EdgeCases) {
    struct Case {
        const char* name;
        std::function<bool()> ok;
    };
    // Wraps the body in a list of one object and takes value() unchecked, so it suits only bodies
    // that must decode. Rows that expect a refusal call the decoder directly.
    auto catchOf = [](const std::string& body) { return fishingContentFromJson("[{" + body + "}]").value().at(0); };
    // An eventSource that is unknown or not text is dropped without failing the record, but a
    // wrong type in quantity or isObtainable refuses the list. Keys are case-sensitive:
    // "eventLabel" is ignored as unknown, and "EventLabel" fills the field.
    const Case cases[] = {
        {"eventSource assettype", [&] { return catchOf(R"("eventSource": "assettype")").eventSource == EventSource::ASSETTYPE; }},
        {"eventSource unknown", [&] { return !catchOf(R"("eventSource": "shop", "quantity": 2)").eventSource; }},
        {"eventSource number", [&] { return !catchOf(R"("eventSource": 1)").eventSource; }},
        {"eventVolume 1", [&] { return catchOf(R"("eventVolume": 1)").eventVolume == 1.0; }},
        {"eventLabel lower case", [&] { return !catchOf(R"("eventLabel": "Carp")").eventLabel; }},
        {"EventLabel", [&] { return catchOf(R"("EventLabel": "Carp", "EventDescription": "#XP#", "EventImageUrl": "i")").eventLabel == "Carp"; }},
        {"quantity 1.0", [] { return !fishingContentFromJson(R"([{"quantity": 1.0}])"); }},
        {"isObtainable text", [] { return !fishingContentFromJson(R"([{"isObtainable": "false"}])"); }},
        {"fishing []", [] { return fishingContentFromJson("[]").value().empty(); }},
        {"fishing [null]", [] { return !fishingContentFromJson("[null]"); }},
        {"fishing null", [] { return !fishingContentFromJson("null"); }},
        {"fishing envelope", [] { return !fishingContentFromJson(R"({"errorId": 1, "errorDescription": "x"})"); }},
        {"message missing", [] { return !messageStringsFromJson(R"([{"area": "a"}])").value().at(0).message; }},
        {"message number", [] { return !messageStringsFromJson(R"([{"area": "a", "message": 1}])"); }},
        {"strings null", [] { return !messageStringsFromJson("null"); }},
        {"pricePerUnitOfRepair", [] {
             // The key pricePerUnitOfRepair is not the one that is read, so pricePerUnit stays
             // empty while the other fields load. The total is taken from the text as given; here
             // 120 matches (100 - 40) * 2.
             auto p = vehicleRepairPriceFromJson(R"({"currentHealth": 40, "maxHealth": 100, "pricePerUnitOfRepair": 2, "total": 120})").value();
             return !p.pricePerUnit && p.currentHealth == 40 && p.maxHealth == 100 && p.total == 120;
         }},
        {"total 12.5", [] { return !vehicleRepairPriceFromJson(R"({"total": 12.5})"); }},
        {"total 12", [] { return vehicleRepairPriceFromJson(R"({"total": 12})").value().total == 12; }},
        {"repair null", [] { return !vehicleRepairPriceFromJson("null"); }},
        {"repair empty", [] { return !vehicleRepairPriceFromJson(""); }},
    };
    // EXPECT lets the remaining rows run after a failed one.
    for (const auto& c : cases) EXPECT_TRUE(c.ok()) << c.name;
}

TEST(FishingRecords, ToJsonGolden) {
    auto caught = fishingContentFromJson(R"([{"eventId": 3, "eventSource": "assettype", "EventLabel": "Carp", "eventVolume": 2}])");
    ASSERT_TRUE(caught);
    // The enum is written back as its text "assettype", the volume 2 becomes 2.0, and absent
    // fields appear as null under keys of mixed case.
    EXPECT_EQ(caught->at(0).toJson().dump(),
              R"({"eventId":3,"eventSource":"assettype","eventCode":null,"EventLabel":"Carp","eventTier":null,)"
              R"("eventVolume":2.0,"EventDescription":null,"EventImageUrl":null,"script":null,"quantity":null,)"
              R"("isObtainable":null,"isExclusive":null,"isRemoved":null,"rndNumber":null,"xpValue":null})");
    EXPECT_EQ(messageStringsFromJson(R"([{"area": "a"}])")->at(0).toJson().dump(), R"({"area":"a","message":null})");
    EXPECT_EQ(vehicleRepairPriceFromJson(R"({"total": 5})")->toJson().dump(),
              R"({"currentHealth":null,"maxHealth":null,"pricePerUnit":null,"total":5})");
}

}  // namespace fishing_records_test
}  // namespace
}  // namespace tlk::models::backend

namespace tlk::models::backend {
namespace {
namespace fishing_records_test {

// The app-string file that the backend serves decodes whole.
TEST(FishingRecords, BackendAppStringsDecode) {
    // Reads the real asset, so an entry added there without an area or a message fails this test.
    auto strings = message_strings::messageStringsFromJson(test::readSourceFile("backend/assets/strings/app_strings.json"));
    ASSERT_TRUE(strings) << strings.error().message();
    // Without this check an empty list would pass, as the loop below would have nothing to test.
    ASSERT_FALSE(strings->empty());
    // Tests presence only; a text that is present but empty still passes.
    for (const auto& s : *strings) EXPECT_TRUE(s.area && s.message);
}

}  // namespace fishing_records_test
}  // namespace
}  // namespace tlk::models::backend
