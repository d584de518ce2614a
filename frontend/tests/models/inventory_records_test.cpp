// Inventory, item options, melds, achievements and auto-release settings.
#include "models/backend/achievement_data.h"
#include "models/backend/autorelease_data.h"
#include "models/backend/inventory_content_data.h"
#include "models/backend/inventory_item_options.h"
#include "models/backend/meld_content_data.h"
#include "models/backend/meld_info_data.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tlk::models::backend {
namespace {
namespace inventory_records_test {

using inventory_content_data::InventoryContent;
using inventory_content_data::inventoryContentFromJson;
using inventory_content_data::Type;

// Covers six decoders with predicates that return true when the behaviour is as expected. Tests
// such as "== false" on an optional demand a present value, since an empty optional does not equal
// false.
TEST(InventoryRecords, EdgeCases) {
    struct Case {
        const char* name;
        std::function<bool()> ok;
    };
    // Takes the type as raw JSON, so that a row can pass text, a number or null into an otherwise
    // valid item.
    auto itemType = [](const char* typeJson) {
        auto r = inventoryContentFromJson(std::string(R"({"Items": [{"Code": "c", "Type": )") + typeJson + "}]}");
        // Keeps a refused document apart from an empty type. For the number 3 the item decodes and
        // the type is empty, so the row passes; had the document been refused, EQUIPMENT would
        // come back and the row would fail.
        return r ? (*r->items)[0].type : std::optional<Type>(Type::EQUIPMENT);  // EQUIPMENT marks a failure
    };
    // Similar fields follow different rules. An item's Volume takes 0.5, while a meld asset's
    // volume is a whole number and refuses 0.01. Unknown enum texts such as "fish" or "bgm" leave
    // the field empty. Keys must match exactly: IsRecycleable needs its capital, and hasAchivement
    // is read in just that spelling. AssetTypeID and AvQuantity are not fields, so their values
    // are ignored whatever their type.
    const Case cases[] = {
        {"Type FISH", [&] { return itemType("\"FISH\"") == Type::FISH; }},
        {"Type fish", [&] { return !itemType("\"fish\""); }},
        {"Type 3", [&] { return !itemType("3"); }},
        {"Type null", [&] { return !itemType("null"); }},
        {"MaxCapacity 40", [] { return inventoryContentFromJson(R"({"MaxCapacity": 40})").value().maxCapacity == 40.0; }},
        {"Volume 0.5", [] { return (*inventoryContentFromJson(R"({"Items": [{"Volume": 0.5}]})").value().items)[0].volume == 0.5; }},
        {"Items absent", [] { return !inventoryContentFromJson("{}")->items; }},
        {"Items []", [] { return inventoryContentFromJson(R"({"Items": []})").value().items->empty(); }},
        {"Quantity 2.0", [] { return !inventoryContentFromJson(R"({"Items": [{"Quantity": 2.0}]})"); }},
        {"AssetTypeID ignored", [] { return inventoryContentFromJson(R"({"Items": [{"AssetTypeID": "x"}]})").has_value(); }},
        {"asset volume 0", [] { return meld_content_data::meldContentFromJson(R"([{"asset": {"volume": 0}}])").value().at(0).asset->volume == 0; }},
        {"asset volume 0.01", [] { return !meld_content_data::meldContentFromJson(R"([{"asset": {"volume": 0.01}}])"); }},
        {"obtained bgm", [] { return !meld_content_data::meldContentFromJson(R"([{"asset": {"obtained": "bgm"}}])").value().at(0).asset->obtained; }},
        {"obtained meld", [] { return meld_content_data::meldContentFromJson(R"([{"asset": {"obtained": "meld"}}])").value().at(0).asset->obtained == meld_content_data::Obtained::MELD; }},
        {"missingItems [null]", [] { return !meld_content_data::meldContentFromJson(R"([{"missingItems": [null]}])"); }},
        {"isRecycleable lower case", [] { return !inventory_item_options::inventoryItemOptionsFromJson(R"({"isRecycleable": true})").value().isRecycleable; }},
        {"IsRecycleable", [] { return inventory_item_options::inventoryItemOptionsFromJson(R"({"IsRecycleable": true})").value().isRecycleable == true; }},
        {"melds element", [] { return inventory_item_options::inventoryItemOptionsFromJson(R"({"melds": [{"meldCode": "m", "isEnabled": false}]})").value().melds->at(0).isEnabled == false; }},
        {"isDroppable text", [] { return !inventory_item_options::inventoryItemOptionsFromJson(R"({"isDroppable": "true"})"); }},
        {"InventoryItems null", [] { return !meld_info_data::meldInfoDataFromJson(R"({"InventoryItems": null, "MaxQuantity": 1})").value().inventoryItems; }},
        {"AvQuantity ignored", [] { return meld_info_data::meldInfoDataFromJson(R"({"InventoryItems": [{"AvQuantity": 3, "Volume": 0.5, "RqQuantity": 2}], "XpValue": 1})").value().inventoryItems->at(0).rqQuantity == 2; }},
        {"hasAchivement", [] { return achievement_data::achievementDataFromJson(R"([{"hasAchivement": true, "ID": 4}])").value().at(0).hasAchivement == true; }},
        {"hasAchievement spelt right", [] { return !achievement_data::achievementDataFromJson(R"([{"hasAchievement": true}])").value().at(0).hasAchivement; }},
        {"IsAutoReleaseSet", [] { return autorelease_data::autoReleaseDataFromJson(R"([{"Code": "c", "IsAutoReleaseSet": false}])").value().at(0).isAutoReleaseSet == false; }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.ok()) << c.name;
}

// The same three texts go to all six decoders: a JSON null, an empty body and a plain-text answer.
// None may turn into an empty but successful record.
TEST(InventoryRecords, TextNullFailsEveryDecoder) {
    for (const char* text : {"null", "", "Not found"}) {
        EXPECT_FALSE(inventoryContentFromJson(text)) << text;
        EXPECT_FALSE(inventory_item_options::inventoryItemOptionsFromJson(text)) << text;
        EXPECT_FALSE(meld_content_data::meldContentFromJson(text)) << text;
        EXPECT_FALSE(meld_info_data::meldInfoDataFromJson(text)) << text;
        EXPECT_FALSE(achievement_data::achievementDataFromJson(text)) << text;
        EXPECT_FALSE(autorelease_data::autoReleaseDataFromJson(text)) << text;
    }
    // The outer shape counts even when it is empty: melds must come as a list and an inventory as
    // an object.
    EXPECT_FALSE(meld_content_data::meldContentFromJson("{}"));
    EXPECT_FALSE(inventoryContentFromJson("[]"));
}

TEST(InventoryRecords, CopyWithSharesTheLines) {
    auto inventory = inventoryContentFromJson(
        R"({"LocationCode": "HOME", "LocationLabel": "Home", "MaxCapacity": 40, "CurrentCapacity": 2.5,
            "Items": [{"Code": "fish", "Quantity": 1}]})");
    ASSERT_TRUE(inventory);
    // Without arguments, each field checked below is carried over unchanged.
    auto same = inventory->copyWith();
    EXPECT_NE(&same, &*inventory);
    EXPECT_EQ(same.locationCode, "HOME");
    EXPECT_EQ(same.locationLabel, "Home");
    EXPECT_EQ(same.maxCapacity, 40.0);
    EXPECT_EQ(same.currentCapacity, 2.5);
    // Compares the pointers, not the contents: the copy holds the same list of lines and does not
    // duplicate it.
    EXPECT_EQ(same.items.get(), inventory->items.get());

    // A nullopt argument keeps the old value, so it cannot be used to clear a field. Here the
    // second argument replaces the label and the fourth the current capacity, while the code stays
    // HOME.
    auto changed = inventory->copyWith(std::nullopt, "Boat", std::nullopt, 3.0);
    EXPECT_EQ(changed.locationCode, "HOME");
    EXPECT_EQ(changed.locationLabel, "Boat");
    EXPECT_EQ(changed.currentCapacity, 3.0);
    // An edit of the shared lines shows in every copy.
    changed.items->push_back({});
    // The list began with one line, and the push through the changed copy makes it two here as
    // well. Code that needs a list of its own has to clone it first.
    EXPECT_EQ(inventory->items->size(), 2u);
}

TEST(InventoryRecords, ReverseTableIsBuiltOnce) {
    const auto& table = inventory_content_data::typeValues();
    EXPECT_EQ(table.reverse().at(Type::SALVAGE), "SALVAGE");
    // Equal addresses show that both calls return the same table, so a lookup does not rebuild it.
    EXPECT_EQ(&table.reverse(), &inventory_content_data::typeValues().reverse());
}

// The backend's committed achievement answer decodes as the achievements page reads it.
TEST(InventoryRecords, BackendAchievementGoldenDecodes) {
    const auto text = test::readSourceFile("backend/tests/game/golden/achievement_view.json");
    ASSERT_FALSE(text.empty());
    auto list = achievement_data::achievementDataFromJson(text);
    ASSERT_TRUE(list) << list.error().message();
    // The size is asserted before the positions are read. The checks below use the first, last and
    // index 20 entries, so reordering the golden file breaks them as surely as adding to it.
    ASSERT_EQ(list->size(), 23u);
    const auto& first = list->front();
    EXPECT_EQ(first.id, 23);
    EXPECT_EQ(first.code, "got-money-in-wallet");
    EXPECT_EQ(first.xpValue, 100);
    EXPECT_EQ(first.rndBumper, 1);
    // Requires the flag to be present and false; a missing flag would not compare equal.
    EXPECT_EQ(first.hasAchivement, false);
    EXPECT_EQ(list->back().code, "caught-a-fish");
    // An empty flag counts as not held. With a count of 1 and entry 20 checked as held below, that
    // entry is the only one.
    const auto held = std::count_if(list->begin(), list->end(), [](const auto& a) { return a.hasAchivement == true; });
    EXPECT_EQ(held, 1);
    EXPECT_EQ(list->at(20).code, "wrote-something-in-a-chat");
    EXPECT_EQ(list->at(20).hasAchivement, true);
}

TEST(InventoryRecords, ToJsonGolden) {
    auto inventory = inventoryContentFromJson(
        R"({"LocationCode": "HOME", "MaxCapacity": 40, "Items": [{"ID": 1, "Type": "FISH", "AssetTypeID": 9}]})");
    ASSERT_TRUE(inventory);
    // AssetTypeID is in the input but not in the output, because it is not a field of the item.
    // The capacity 40 returns as 40.0, and the type is written as its text again.
    EXPECT_EQ(inventory->toJson().dump(),
              R"({"LocationCode":"HOME","LocationLabel":null,"MaxCapacity":40.0,"CurrentCapacity":null,)"
              R"("Items":[{"ID":1,"Code":null,"Label":null,"Description":null,"Image":null,"Quantity":null,)"
              R"("Tier":null,"XpValue":null,"Type":"FISH","Volume":null}]})");
}

}  // namespace inventory_records_test
}  // namespace
}  // namespace tlk::models::backend
