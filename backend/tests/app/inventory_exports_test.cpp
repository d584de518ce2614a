// The inventory exports called in process over the running inventory: a
// temporary encrypted store with the built-in catalogues, one player and the
// start-up flag set. Every answer is compared as exact bytes.
#include "ach/achievement_events.h"
#include "app/envelope.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "snacks/snacks.h"
#include "support/export_answer.h"
#include "support/fake_game_world.h"
#include "support/log_capture.h"
#include "support/startup_flag.h"
#include "support/tdb_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/listeners.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <string>
#include <vector>

extern "C" {
// C linkage keeps parameter types out of the symbol name, so a declaration here that disagrees
// with its definition still links and goes wrong only at run time. Change both together.
char* M28(const char* location);
char* M29(const char* location, const char* code, const char* quantity);
char* M31(const char* location, const char* code);
char* M32();
char* M33(const char* code);
char* M34(const char* code);
char* M35(const char* code);
char* M37(const char* code);
char* M38(const char* code, const char* quantity);
char* M40(const char* location, const char* code, const char* quantity);
char* M41(const char* from, const char* to, const char* code, const char* quantity);
char* M82(const char* location);
char* M83(const char* location);
char* M84(const char* location);
char* M85(const char* location);
char* M86(const char* location);
char* M89();
}

namespace tlk::app {
namespace {
namespace inventory_exports_test {

using test::take;

// The expected envelope is built by the application's own failure(), so these comparisons pin the
// id and the text, while the envelope's layout is taken as given.
std::string failed(int64_t id, const std::string& text) { return failure(id, text).toJsonString(); }

// Number arguments that are no base-10 integer within 64 bits.
const char* const kNotNumbers[] = {"", " 5", "5 ", "0x10", "10.5", "1e3", "12abc", "9223372036854775808", "x"};

// Writes leave table-change notices pending, and a read made too early could still see the old
// stock. A timeout is reported with ADD_FAILURE, which marks the test failed but lets it run on.
void settle() {
    if (!test::waitFor([] { return tdb::detail::idle(); })) ADD_FAILURE() << "table-change notices still pending";
}

// The started game: store, player, built-in asset types, locations and
// achievement types. With catalogues false the store holds no asset types.
class InventoryExports : public ::testing::Test {
protected:
    // TEST_F builds the fixture without arguments, so the default gives the full catalogues; the
    // derived fixture passes false.
    explicit InventoryExports(bool catalogues = true) : catalogues_(catalogues) {}

    // Caches outlive a single test, so they are reset before the new store is opened. A failing
    // ASSERT leaves SetUp early; GoogleTest then skips the test body but still runs TearDown.
    void SetUp() override {
        test::resetCaches();
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = "captain";
        ASSERT_TRUE(db->Player.Insert(p));
        tdb::SetCurrentPlayer(p);
        // Read after Insert, because the tests need the ID of the stored row; playerId_ + 1 later
        // stands for somebody else.
        playerId_ = p.ID;
        using namespace tdb::catalogue;
        // Locations are loaded in both variants, since the current player's views need them even
        // where no asset type exists.
        ASSERT_TRUE(LoadInvLocationsFromJson(kInvJson));
        if (catalogues_) {
            ASSERT_TRUE(LoadAssetTypesFromJson(kConstructsJson));
            ASSERT_TRUE(LoadAchievementTypesFromJson(kAchJson));
        }
        // The imports above write tables too, so their notices must be through before a test takes
        // its first snapshot.
        settle();
    }
    // Waiting comes first: a notice still being handled could put another event into a channel
    // that was already drained.
    void TearDown() override {
        settle();
        // The channels are reached through global accessors and outlast the fixture, so leftover
        // events would show up in the next test.
        while (ach::AchievementEventChannel().tryTake()) {
        }
        while (inv::InventoryEventChannel().tryTake()) {
        }
        snacks::Service().clear();
        test::resetCaches();
    }

    // Stock is added through the inventory service, not by writing rows. The ASSERT returns only
    // from this helper, so after a failure the calling test continues with the stock missing.
    static void give(const std::string& location, const std::string& code, int64_t quantity) {
        inv::MoveRequest request{std::vector<inv::MoveRequestItem>{{code, 0, quantity}}, location};
        auto s = inv::Service().MoveToInventoryWithOverAllocation(request);
        ASSERT_TRUE(s) << s.error().message();
        settle();
    }
    // A missing line and a line with quantity 0 both read as 0, so a check for 0 does not tell
    // whether the row was removed.
    static int64_t held(const std::string& location, const std::string& code) {
        auto line = tdb::maps::InventoryMap().GetInventoryItemByAssetCode(location, code);
        return line ? line->Quantity : 0;
    }
    // Every stored line, location volume, setting and meld: what an export
    // that refuses must leave as it was.
    static std::string storeState() {
        // The tables are read inside one WithUnit call and joined into one text, with the first
        // letter keeping them apart: 2 of asset type 1 at location 4 would give "I4/1=2".
        // std::to_string writes a Capacity of 74.5 as 74.500000, so small changes in a real show
        // as well. A failed read ends the lambda with its error.
        auto text = tdb::WithUnit([](tdb::AppDatabase& db) -> Result<std::string> {
            std::string out;
            auto lines = db.Inventory.ToList();
            if (!lines) return fail(lines.error());
            for (const auto& l : *lines)
                out += "I" + std::to_string(l.InventoryLocationID) + "/" + std::to_string(l.AssetTypeID) + "=" +
                       std::to_string(l.Quantity) + "\n";
            auto locations = db.InventoryLocation.ToList();
            if (!locations) return fail(locations.error());
            for (const auto& l : *locations)
                out += "L" + l.Code + "=" + std::to_string(l.Capacity) + "/" + std::to_string(l.MaxCapacity) + "\n";
            auto settings = db.Configuration.ToList();
            if (!settings) return fail(settings.error());
            for (const auto& c : *settings) out += "C" + c.Name + "=" + c.Value + "\n";
            auto melds = db.Melds.ToList();
            if (!melds) return fail(melds.error());
            for (const auto& m : *melds) out += "M" + std::to_string(m.AssetTypeID) + "\n";
            return out;
        });
        // A failed read gives an empty text. Two such texts would compare equal, so it is this
        // check that makes the test fail.
        EXPECT_TRUE(text) << text.error().message();
        return text ? *text : "";
    }

    // Members are constructed before SetUp, in this order, and destroyed in reverse after
    // TearDown. The store fixture therefore surrounds the tdb::Open() calls, which take no path,
    // and outlives the start-up flag.
    test::TdbFixture fx_;
    test::ScopedStartupCompleted started_;
    int32_t playerId_ = 0;

private:
    // Only SetUp reads this, and it is fixed at construction because SetUp takes no arguments.
    bool catalogues_;
};

// The same started game with locations but no asset or achievement types, for answers that depend
// on an empty catalogue.
class InventoryExportsWithoutCatalogue : public InventoryExports {
protected:
    InventoryExportsWithoutCatalogue() : InventoryExports(false) {}
};

TEST_F(InventoryExports, ViewOfALocationCompactWithItsLinesInOrder) {
    // The rudd goes in first and gets line ID 1, yet the cannon with ID 2 is expected first.
    // Neither the line ID nor the AssetTypeID (1 against 181) therefore decides the order.
    // CurrentCapacity is 2 x 1 + 1 x 1 = 3.
    give("FE", "rudd", 2);
    give("FE", "cannon-lvl-1", 1);
    const std::string fe = take(M28("FE"));
    EXPECT_EQ(fe,
              R"({"LocationCode":"FE","LocationLabel":"Fengxiang","MaxCapacity":77,"CurrentCapacity":3,"Items":[)"
              R"({"ID":2,"Code":"cannon-lvl-1","Label":"Pop Gun","Description":"A level 1 cannon for your boat.",)"
              R"("Image":"assets/constructs/cannon-lvl-1.png","Quantity":1,"Tier":1,"XpValue":2,"Type":"EQUIPMENT",)"
              R"("Volume":1,"AssetTypeID":181},)"
              R"({"ID":1,"Code":"rudd","Label":"Rudd","Description":"A small silvery lake fish with red fins, the )"
              R"(first bite of many anglers.","Image":"assets/fishes/01-rudd.png","Quantity":2,"Tier":1,"XpValue":1,)"
              R"("Type":"FISH","Volume":1,"AssetTypeID":1}]})");
    // An empty location lists no lines; an empty code is the default location.
    EXPECT_EQ(take(M28("AL")),
              R"({"LocationCode":"AL","LocationLabel":"Alderon","MaxCapacity":77,"CurrentCapacity":0,"Items":[]})");
    EXPECT_EQ(take(M28("")), R"({"LocationCode":"SAT-LAKE","LocationLabel":"Satoshi lake","MaxCapacity":77,"CurrentCapacity":0,"Items":[]})");
    // Codes match exactly, so the lower-case "fe" is unknown. Quotes and a byte that is not valid
    // UTF-8 must get the same plain text, without an envelope.
    for (const char* unknown : {"nowhere", "fe", "x' OR '1'='1", "SAT-LAKE\xff"})
        EXPECT_EQ(take(M28(unknown)), "no such inventory location") << unknown;

    // Capacity: reals written whole; an unknown code gives 0 and 0.
    EXPECT_EQ(take(M82("FE")), R"({"CurrentCapacity":3,"MaxCapacity":77})");
    // Unlike M28, which answers with a text, M82 keeps its JSON form for a location it does not
    // find, and a null pointer gets that same answer.
    EXPECT_EQ(take(M82("nowhere")), R"({"CurrentCapacity":0,"MaxCapacity":0})");
    EXPECT_EQ(take(M82(nullptr)), R"({"CurrentCapacity":0,"MaxCapacity":0})");
}


TEST_F(InventoryExports, FreeEquipmentKeepsOneKindEach) {
    // One piece of each of the four kinds plus two other assets lie in FE, so every filter has
    // five lines to leave out.
    for (const char* code : {"cannon-lvl-1", "hull-plate-lvl-1", "expansion-plate-lvl-1", "vehicle-engine-lvl-2",
                             "rudd", "inventory-expansion-lvl-1"})
        give("FE", code, 1);
    // AL must not be empty: with one rudd there, the test can tell a location without matching
    // equipment from a location without stock.
    give("AL", "rudd", 1);
    struct Row {
        const char* name;
        char* (*call)(const char*);
        const char* kept;
    };
    // The four exports share one signature, so a table of function pointers can run the same
    // checks on each; the name is kept only for failure messages.
    const Row rows[] = {{"M83", M83, "cannon-lvl-1"},
                        {"M84", M84, "hull-plate-lvl-1"},
                        {"M85", M85, "expansion-plate-lvl-1"},
                        {"M86", M86, "vehicle-engine-lvl-2"}};
    for (const auto& r : rows) {
        auto view = nlohmann::json::parse(take(r.call("FE")));
        // Fatal on purpose, because the next line indexes the first element and needs it to exist.
        ASSERT_EQ(view["Items"].size(), 1u) << r.name;
        EXPECT_EQ(view["Items"][0]["Code"], r.kept) << r.name;
        // Nothing of the kind: no list at all, unlike the whole view's "[]".
        EXPECT_EQ(take(r.call("AL")),
                  R"({"LocationCode":"AL","LocationLabel":"Alderon","MaxCapacity":77,"CurrentCapacity":1,"Items":null})")
            << r.name;
        EXPECT_EQ(take(r.call("nowhere")), "no such inventory location") << r.name;
    }
    // The capacity covers the whole location and not just the filtered lines: six single items
    // were given, so it reads 6 although one line is listed.
    EXPECT_EQ(take(M83("FE")),
              R"({"LocationCode":"FE","LocationLabel":"Fengxiang","MaxCapacity":77,"CurrentCapacity":6,"Items":[)"
              R"({"ID":1,"Code":"cannon-lvl-1","Label":"Pop Gun","Description":"A level 1 cannon for your boat.",)"
              R"("Image":"assets/constructs/cannon-lvl-1.png","Quantity":1,"Tier":1,"XpValue":2,"Type":"EQUIPMENT",)"
              R"("Volume":1,"AssetTypeID":181}]})");
}

TEST_F(InventoryExports, DropTakesTheQuantityAsTextAndTheServiceRefuses) {
    give("SAT-LAKE", "rudd", 10);
    // A leading plus sign is accepted as part of the number, so 10 - 5 leaves 5.
    EXPECT_EQ(take(M29("SAT-LAKE", "rudd", "+5")), success().toJsonString());
    settle();
    EXPECT_EQ(held("SAT-LAKE", "rudd"), 5);

    // Taken after the successful drop, so that everything below must leave exactly this state.
    const auto before = storeState();
    struct Row {
        const char* location;
        const char* code;
        const char* quantity;
        std::string want;
    };
    // Each row needs a different refusal. FE is a real location and rudd a real item, but the rudd
    // lies in SAT-LAKE, which gives "nothing to drop" and not an unknown code or location. The
    // texts run words together, as in "coderuddand", and must stay so byte for byte.
    std::vector<Row> rows = {
        {"SAT-LAKE", "rudd", "0", "the quantity is zero or negative for coderuddand quantity:0"},
        {"SAT-LAKE", "rudd", "-5", "the quantity is zero or negative for coderuddand quantity:-5"},
        {"nowhere", "rudd", "1", "no such location:nowhere"},
        {"SAT-LAKE", "nope", "1", "There is no inventory item with code:nope"},
        {"FE", "rudd", "1", "there is nothing to drop for coderuddand quantity:1"},
        {"SAT-LAKE", "rudd' OR '1'='1", "1", "There is no inventory item with code:rudd' OR '1'='1"},
        {"x'; DROP TABLE INVENTORY;--", "rudd", "1", "no such location:x'; DROP TABLE INVENTORY;--"},
    };
    // Text that is no number counts as 0.
    for (const char* q : kNotNumbers)
        rows.push_back({"SAT-LAKE", "rudd", q, "the quantity is zero or negative for coderuddand quantity:0"});
    for (const auto& r : rows)
        EXPECT_EQ(take(M29(r.location, r.code, r.quantity)), failed(29, r.want)) << r.location << " " << r.quantity;
    // Null pointers act as empty texts and the quantity as 0. The answer is about the quantity, so
    // that check comes before the code is looked up.
    EXPECT_EQ(take(M29(nullptr, nullptr, nullptr)),
              failed(29, "the quantity is zero or negative for codeand quantity:0"));
    EXPECT_EQ(storeState(), before);
}

TEST_F(InventoryExports, RecycleAndMoveAnswerTheParsersTextForWhatIsNoNumber) {
    give("FE", "old-rusty-cannon", 3);
    give("FE", "rudd", 3);
    const auto before = storeState();
    for (const char* q : kNotNumbers) {
        // 9223372036854775808 is one more than the largest 64-bit signed integer, so it has valid
        // digits but is out of range; the other entries are syntax errors. The string_view makes
        // == compare characters, where two const char* would compare addresses.
        const std::string want = std::string("parsing \"") + q + "\": " +
                                 (std::string_view(q) == "9223372036854775808" ? "value out of range" : "invalid syntax");
        EXPECT_EQ(take(M40("FE", "old-rusty-cannon", q)), want) << q;
        EXPECT_EQ(take(M41("FE", "AL", "rudd", q)), want) << q;
    }
    // One answer is spelled out in full, so the quoting does not rest only on the text assembled
    // in the loop.
    EXPECT_EQ(take(M40("FE", "old-rusty-cannon", "x")), R"(parsing "x": invalid syntax)");
    // Numbers of 0 and below reach the services, which refuse them.
    for (const char* q : {"0", "-5"}) {
        // M40 and M41 answer with the bare text, where M29 wraps the same wording in an envelope
        // with id 29.
        EXPECT_EQ(take(M40("FE", "old-rusty-cannon", q)),
                  std::string("the quantity is zero or negative for codeold-rusty-cannonand quantity:") + q);
        EXPECT_EQ(take(M41("FE", "AL", "rudd", q)),
                  std::string("the quantity is zero or negative for coderuddand quantity:") + q);
    }
    // Three are held, so asking for 4 is a valid number that fails on stock alone.
    EXPECT_EQ(take(M40("FE", "old-rusty-cannon", "4")), "not enough quantity of asset:old-rusty-cannon");
    EXPECT_EQ(storeState(), before);

    EXPECT_EQ(take(M40("FE", "old-rusty-cannon", "+2")), "OK");
    settle();
    EXPECT_EQ(held("FE", "old-rusty-cannon"), 1);
    // The first FE is the location and the second an asset code. Recycling two cannons leaves 3 -
    // 2 = 1 of them and brings 20 of the asset FE into the same location.
    EXPECT_EQ(held("FE", "FE"), 20);
}

TEST_F(InventoryExports, MoveTakesTheQuantityToAnotherOwnLocation) {
    give("FE", "rudd", 5);
    give("FE", "cod", 2);
    EXPECT_EQ(take(M41("FE", "AL", "rudd", "+3")), "OK");
    settle();
    EXPECT_EQ(held("FE", "rudd"), 2);
    EXPECT_EQ(held("AL", "rudd"), 3);
    // Three rudd of volume 1 now count at the target, so the move updates the capacity as well as
    // the lines.
    EXPECT_EQ(take(M82("AL")), R"({"CurrentCapacity":3,"MaxCapacity":77})");

    // Another player's boat is no location of this player's.
    {
        // The row is inserted directly, bypassing the services, and the block closes the store
        // handle before the notices are awaited.
        auto db = tdb::Open().value();
        tdb::models::DbInventoryLocation boat;
        boat.Code = "foreign-boat";
        boat.Label = "Someone's boat";
        boat.Type = "VEHICLE";
        boat.MaxCapacity = 100;
        boat.PlayerID = playerId_ + 1;
        ASSERT_TRUE(db->InventoryLocation.Insert(boat));
    }
    settle();
    // The new boat adds a line to the snapshot, so the state is taken only after it was stored.
    auto before = storeState();
    // The boat exists but is refused with the same text as a code that does not exist, so the
    // answer does not reveal it.
    for (const char* target : {"foreign-boat", "nowhere", "FE' OR '1'='1"})
        EXPECT_EQ(take(M41("FE", target, "rudd", "1")), std::string("no such location:") + target) << target;
    // The first move left 2 of the 5 rudd, so 3 is one too many.
    EXPECT_EQ(take(M41("FE", "AL", "rudd", "3")),
              "not enought quantity on old location to move to new location, code:rudd");
    EXPECT_EQ(storeState(), before);

    // 2.5 free at the target, 4 needed.
    {
        auto db = tdb::Open().value();
        // The capacity is written straight into the row with no stock behind it: 77 - 74.5 leaves
        // 2.5, less than two cod take up.
        ASSERT_TRUE(db->InventoryLocation.Set("Capacity", 74.5).Where("Code", "=", "AL").Update());
    }
    settle();
    // The direct update changed AL's line in the snapshot, so the earlier one can no longer be
    // compared.
    before = storeState();
    EXPECT_EQ(take(M41("FE", "AL", "cod", "2")),
              "There is not enough free space at location Alderon.\nRequired: \nFree space 2.50");
    EXPECT_EQ(storeState(), before);
}

TEST_F(InventoryExports, ExpansionBoxOnlyInACity) {
    const char* box = "inventory-expansion-lvl-1";
    // A box lies in both places, so a refusal at the lake is due to the kind of location and not
    // to missing stock.
    give("SAT-LAKE", box, 1);
    give("FE", box, 1);
    const auto before = storeState();
    // An empty code is the default location: the lake.
    EXPECT_EQ(take(M31("", box)), "This item can only be equipped in the city inventory.");
    EXPECT_EQ(take(M31("SAT-LAKE", box)), "This item can only be equipped in the city inventory.");
    // No rudd was given here, yet the answer concerns the type of asset, so that check comes
    // before any check of stock.
    EXPECT_EQ(take(M31("FE", "rudd")), "only inventory expansion type of assets are allowed to be used here");
    EXPECT_EQ(take(M31("nowhere", box)), "there is no such location:nowhere");
    EXPECT_EQ(storeState(), before);

    EXPECT_EQ(take(M31("FE", box)), "OK");
    settle();
    EXPECT_EQ(held("FE", box), 0);
    // The box is used up, which returns its own volume, and the maximum rises by 2 from 77 to 79.
    EXPECT_EQ(take(M82("FE")), R"({"CurrentCapacity":0,"MaxCapacity":79})");
}

TEST_F(InventoryExports, AutoReleaseFlagOnlyForKnownAssets) {
    const auto before = storeState();
    // The empty code is an unknown asset here, whereas an empty location code elsewhere means the
    // default location.
    for (const char* code : {"nope", "", "rudd' OR '1'='1"}) {
        EXPECT_EQ(take(M33(code)), std::string("No such asset_code:") + code);
        EXPECT_EQ(take(M34(code)), std::string("No such asset_code:") + code);
    }
    EXPECT_EQ(storeState(), before);

    auto& settings = tdb::maps::PlayerConfigurationMap();
    // The text stops before the flag's value, so the same prefix can be completed with "false}" or
    // "true}" to find the rudd entry in either state.
    const std::string rudd = R"({"Code":"rudd","Label":"Rudd","Image":"assets/fishes/01-rudd.png","IsAutoReleaseSet":)";
    EXPECT_NE(take(M32()).find(rudd + "false}"), std::string::npos);
    EXPECT_EQ(take(M33("rudd")), "OK");
    // The setting's name is the asset code followed by "_asset_auto_release". It is read right
    // after the call, without settle(), so the map has to show the change by the time M33 returns.
    EXPECT_EQ(settings.GetConfiguration("rudd_asset_auto_release"), "1");
    const std::string list = take(M32());
    EXPECT_TRUE(list.starts_with("[{\"Code\":")) << list.substr(0, 40);
    EXPECT_NE(list.find(rudd + "true}"), std::string::npos);
    EXPECT_EQ(take(M34("rudd")), "OK");
    // A cleared flag reads as an empty text; whether the row is gone or merely emptied is left
    // open.
    EXPECT_EQ(settings.GetConfiguration("rudd_asset_auto_release"), "");
    EXPECT_NE(take(M32()).find(rudd + "false}"), std::string::npos);
}

TEST_F(InventoryExports, HomeHoldsAnItemOnlyWithAPositiveLineThere) {
    EXPECT_EQ(take(M35("rudd")), "FALSE");
    give("FE", "rudd", 3);
    EXPECT_EQ(take(M35("rudd")), "FALSE");  // held elsewhere only
    give("SAT-LAKE", "rudd", 1);
    EXPECT_EQ(take(M35("rudd")), "TRUE");
    // Dropping the last piece must turn the answer back, while the three rudd in FE remain and do
    // not count.
    EXPECT_EQ(take(M29("SAT-LAKE", "rudd", "1")), success().toJsonString());
    settle();
    EXPECT_EQ(take(M35("rudd")), "FALSE");
    for (const char* code : {"", "nope", "\xff"}) EXPECT_EQ(take(M35(code)), "FALSE");
    EXPECT_EQ(take(M35(nullptr)), "FALSE");
}

TEST_F(InventoryExports, MeldRequestAndConfirmation) {
    // The capture must exist before the first call, because each refusal is looked up in the log
    // as well as in the answer.
    test::LogCapture log;
    EXPECT_EQ(take(M37("rudd")), failed(25, "there are no meld rules for the asset code:rudd"));
    EXPECT_NE(log.text().find("there are no meld rules for the asset code:rudd"), std::string::npos);
    EXPECT_EQ(take(M37("nope")), failed(25, "there is no such asset code:nope"));
    give("SAT-LAKE", "rudd", 1);
    // The rudd is there and the sunbleak is not, so the text names the missing ingredient and not
    // the meld result.
    EXPECT_EQ(take(M37("firster")), failed(25, "There is no asset for code:sunbleak in players inventory"));
    give("SAT-LAKE", "sunbleak", 2);
    // The request travels as compact text inside the envelope's Content.
    const std::string line = R"("RndBumper":1,"Tier":1,"EcoSystem":1,)";
    // RqQuantity is what one meld takes and AvQuantity what is held, here 1 rudd and 2 sunbleak.
    // The stock given above therefore fixes these numbers.
    const std::string request =
        R"({"InventoryItems":[{"ID":1,"AssetCode":"rudd",)" + line +
        R"("Quantity":1,"AssetTypeID":1,"TokenHex":"0000000000000000000000000000000000000000000000000000000072756464",)"
        R"("TokenTicker":"rudd","LocationCode":"SAT-LAKE","Volume":1,"Name":"Rudd","RqQuantity":1,"AvQuantity":1},)"
        R"({"ID":2,"AssetCode":"sunbleak",)" + line +
        R"("Quantity":2,"AssetTypeID":2,"TokenHex":"00000000000000000000000000000000000000000000000073756e626c65616b",)"
        R"("TokenTicker":"sunbleak","LocationCode":"SAT-LAKE","Volume":1,"Name":"Sunbleak","RqQuantity":1,)"
        R"("AvQuantity":2}],"MaxQuantity":1,"MeldAssetCode":"firster","MeldAssetImgUrl":"assets/fishes/firster.png",)"
        R"("MeldAssetLabel":"Firster","MeldAssetDescription":"A tier 1 meld. #XP#4","XpValue":4})";
    EXPECT_EQ(take(M37("firster")), success(request).toJsonString());

    const auto before = storeState();
    struct Row {
        const char* quantity;
        std::string want;
    };
    std::vector<Row> rows = {
        {"2", "only quantity of one is possible for a meld"},
        {"0", "cant make a meld with quantity <= 0"},
        {"-1", "cant make a meld with quantity <= 0"},
        {"9223372036854775808", R"(parsing "9223372036854775808": value out of range)"},
    };
    // The out-of-range number already has its own row with a different text, so it is skipped
    // here; all the rest are syntax errors.
    for (const char* q : kNotNumbers)
        if (std::string_view(q) != "9223372036854775808")
            rows.push_back({q, std::string("parsing \"") + q + "\": invalid syntax"});
    for (const auto& r : rows) {
        // The request export answers failures with id 25 and the confirmation with id 26, so a
        // caller can tell which step refused.
        EXPECT_EQ(take(M38("firster", r.quantity)), failed(26, r.want)) << r.quantity;
        EXPECT_NE(log.text().find(r.want), std::string::npos) << "not logged: " << r.want;
    }
    EXPECT_EQ(storeState(), before);

    // The confirmation takes one of each ingredient: 1 - 1 = 0 rudd and 2 - 1 = 1 sunbleak.
    EXPECT_EQ(take(M38("firster", "+1")), success().toJsonString());
    settle();
    EXPECT_EQ(held("SAT-LAKE", "rudd"), 0);
    EXPECT_EQ(held("SAT-LAKE", "sunbleak"), 1);
    auto view = nlohmann::json::parse(take(M89()));
    ASSERT_TRUE(view.is_array());
    auto firster = std::find_if(view.begin(), view.end(), [](const auto& v) { return v["asset"]["code"] == "firster"; });
    // The entry must be found before the iterator is dereferenced, hence the fatal check.
    ASSERT_NE(firster, view.end());
    EXPECT_EQ((*firster)["hasMeld"], true);
    // The text starts with the opening bracket and ends with a comma, so firster must be the first
    // entry and at least one more must follow.
    const std::string melded =
        R"([{"asset":{"ID":59,"code":"firster","label":"Firster","description":"A tier 1 meld. #XP#4","power":2,)"
        R"("image":"assets/fishes/firster.png","rndBumper":1,"tier":1,"volume":1,"ecosystem":3,"rndScript":"",)"
        R"("obtained":"meld","tokenHex":"0000000000000000000000000000000000000000000000000066697273746572",)"
        R"("xpValue":4,"isListable":0},"hasMeld":true,"quantity":1,"isMeldable":false,"missingItems":[]},)";
    // Only the leading part is compared, so the other melds of the catalogue can change without
    // touching this test.
    EXPECT_EQ(take(M89()).substr(0, melded.size()), melded);
}

// Without asset types there are no meld results and nothing to release.
TEST_F(InventoryExportsWithoutCatalogue, EmptyListsKeepTheirForms) {
    // Two empty lists with different spellings: M89 answers null and M32 an empty array, and a
    // caller that parses them has to cope with both.
    EXPECT_EQ(take(M89()), "null");
    EXPECT_EQ(take(M32()), "[]");
    EXPECT_EQ(take(M37("firster")), failed(25, "there is no such asset code:firster"));
}

}  // namespace inventory_exports_test
}  // namespace
}  // namespace tlk::app
