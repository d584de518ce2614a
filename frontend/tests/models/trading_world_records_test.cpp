// Market, shop, wallet, world and news-feed records.
#include "models/backend/market_items.h"
#include "models/backend/market_view_data.h"
#include "models/backend/shop_content_data.h"
#include "models/backend/shop_market_items.h"
#include "models/backend/wallet_data.h"
#include "models/game/news_feed.h"
#include "models/game/world_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tlk::models {
namespace {
namespace trading_world_records_test {

using backend::market_items::marketItemsFromJson;
using backend::market_view_data::marketViewFromJson;
using backend::shop_content_data::shopContentFromJson;
using backend::shop_market_items::shopMarketItemsFromJson;
using backend::wallet_data::walletDataFromJson;
using game::news_feed::newsFeedFromJson;
using game::world_loop::Type;
using game::world_loop::vehicleFromJson;
using game::world_loop::worldLoopFromJson;

// Checks the decoders for market, shop, wallet, world and news-feed answers, and the rule by which
// a boat is copied only when one of its parts changes. Tables of named lambdas cover the accepted
// and refused texts, a separate test compares the object identity of boats, and the last two pass
// non-record texts and compare written JSON with exact strings. The decoders mirror the spelling
// of the incoming keys, such as "vechicles", "proffesion" and "CurrentBallance", so correcting one
// in a test text would make the decoder miss the value.
TEST(TradingRecords, EdgeCases) {
    struct Case {
        const char* name;
        std::function<bool()> ok;
    };
    // The same word can carry different number types. volume in a market view is floating-point,
    // so both 3 and 0.5 are taken, but volume in a shop stock answer is whole, so 0 passes and
    // 0.01 fails the decode.
    const Case cases[] = {
        {"market view without items", [] { return !marketViewFromJson(R"({"locationCode": "AL"})").value().items; }},
        {"market view items null", [] { return !marketViewFromJson(R"({"items": null})").value().items; }},
        {"market volume 3", [] { return marketViewFromJson(R"({"items": [{"volume": 3}]})").value().items->at(0).volume == 3.0; }},
        {"market volume 0.5", [] { return marketViewFromJson(R"({"items": [{"volume": 0.5}]})").value().items->at(0).volume == 0.5; }},
        {"stock volume 0", [] { return shopMarketItemsFromJson(R"({"volume": 0})").value().volume == 0; }},
        {"stock volume 0.01", [] { return !shopMarketItemsFromJson(R"({"volume": 0.01})"); }},
        {"stock entry", [] { return shopMarketItemsFromJson(R"({"items": [{"ID": 4, "type": "STOCK"}]})").value().items->at(0).id == 4; }},
        {"price 1500.0", [] { return !marketItemsFromJson(R"([{"price": 1500.0}])"); }},
        {"price 1500", [] { return marketItemsFromJson(R"([{"price": 1500}])").value().at(0).price == 1500; }},
        {"canCancel text", [] { return !marketItemsFromJson(R"([{"canCancel": "true"}])"); }},
        {"listing id is ID", [] { return !marketItemsFromJson(R"([{"id": 3}])").value().at(0).id; }},
        {"[] is an empty list", [] { return marketItemsFromJson("[]").value().empty(); }},
        {"CurrentBalance ignored", [] {
             // "CurrentBalance" with one l is not the key of the balance field, so the 5 must be
             // dropped and not reported as a balance. The empty object in Transactions is a legal
             // entry with its fields unset, unlike the null entry refused further down.
             auto w = walletDataFromJson(R"({"CurrentBalance": 5, "CurrentBalanceMonetary": 2, "Transactions": [{}]})");
             // w is tested first, so a failed decode makes the row return false before anything is
             // dereferenced. The monetary balance given as 2 compares equal to 2.0.
             return w && !w->currentBallance && w->currentBalanceMonetary == 2.0 && w->transactions->size() == 1;
         }},
        {"CurrentBallance", [] { return walletDataFromJson(R"({"CurrentBallance": 5})").value().currentBallance == 5; }},
        {"Transactions [null]", [] { return !walletDataFromJson(R"({"Transactions": [null]})"); }},
        {"shop CanBuy", [] { return shopContentFromJson(R"({"OreItems": [{"CanBuy": true, "Price": 3}]})").value().oreItems->at(0).canBuy == true; }},
        {"shop without MonetaryItems", [] { return !shopContentFromJson(R"({"OreItems": []})").value().monetaryItems; }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.ok()) << c.name;
}

// World answers are deeply nested, and an error at depth is not confined to its own object: one
// boat with a capacity of 120.5 or a null city makes the whole world fail. An unknown facility
// type is the exception and just leaves the type empty.
TEST(WorldRecords, EdgeCases) {
    struct Case {
        const char* name;
        std::function<bool()> ok;
    };
    // Takes raw JSON for the type value, so a caller passes the quotes as well: "\"warehouse\""
    // tests a string and "3" a number. An empty result then means that the world decoded but the
    // type was not recognised.
    auto facilityType = [](const char* json) {
        auto w = worldLoopFromJson(std::string(R"({"cities": [{"facilities": [{"rate": 2, "type": )") + json + "}]}]}");
        // A failed decode must not look like an unrecognised type, so it returns a value that the
        // rows do not expect. For that reason a row that expects MINE cannot use this helper, as
        // it would pass on a failure too.
        return w ? w->cities->at(0).facilities->at(0).type : std::optional<Type>(Type::MINE);  // MINE marks a failure
    };
    // Some rows capture facilityType by reference, which is valid because they run in the loop
    // below while it is still in scope.
    const Case cases[] = {
        {"vechicles null", [] {
             auto w = worldLoopFromJson(R"({"vechicles": null, "cities": [{"isHomeCity": true}]})").value();
             // A null boat list must not cost the cities, so the home city is checked beside it.
             return !w.vechicles && w.cities->at(0).isHomeCity == true;
         }},
        {"type warehouse", [&] { return !facilityType("\"warehouse\""); }},
        {"type research-centre", [&] { return facilityType("\"research-centre\"") == Type::RESEARCH_CENTRE; }},
        {"type 3", [&] { return !facilityType("3"); }},
        {"maxInventoryCapacity 120", [] { return vehicleFromJson(R"({"maxInventoryCapacity": 120})").value().maxInventoryCapacity == 120; }},
        {"maxInventoryCapacity 120.5", [] { return !worldLoopFromJson(R"({"vechicles": [{"maxInventoryCapacity": 120.5}]})"); }},
        {"speedModifier 2", [] { return vehicleFromJson(R"({"engine": {"speedModifier": 2}})").value().engine->speedModifier == 2.0; }},
        {"accuracy 0.75", [] { return vehicleFromJson(R"({"weapons": [{"accuracy": 0.75}]})").value().weapons->at(0).accuracy == 0.75; }},
        {"health text", [] { return !vehicleFromJson(R"({"health": "10"})"); }},
        {"id, speed, route null", [] {
             // id and speed stand in the text to show that they do not hinder decoding; the null
             // route leaves that part empty while the crew count is still read.
             auto v = vehicleFromJson(R"({"id": 7, "speed": 3, "route": null, "crewCount": 4})").value();
             return !v.route && v.crewCount == 4;
         }},
        {"work null", [] { return !worldLoopFromJson(R"({"cities": [{"facilities": [{"work": null}]}]})").value().cities->at(0).facilities->at(0).work; }},
        {"work without cost", [] {
             auto w = worldLoopFromJson(R"({"cities": [{"facilities": [{"work": {"workCompletness": 40, "quantity": 2}}]}]})").value();
             // The reference points into w, which stays alive until the lambda returns.
             const auto& work = *w.cities->at(0).facilities->at(0).work;
             // Work without a cost is still work: only the cost is empty, and the progress of 40
             // is kept.
             return !work.cost && work.workCompletness == 40;
         }},
        {"cities [null]", [] { return !worldLoopFromJson(R"({"cities": [null]})"); }},
        {"news feed without inventoryInfo", [] { return !newsFeedFromJson(R"({"routeInfo": [{"startPoint": "AL"}]})").value().routeInfo->at(0).inventoryInfo; }},
        {"news feed tier", [] { return newsFeedFromJson(R"({"routeInfo": [{"inventoryInfo": [{"tier": 2}]}]})").value().routeInfo->at(0).inventoryInfo->at(0).tier == 2; }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.ok()) << c.name;
}

// copyWith returns the very pointer it was given when no part differs and a new boat otherwise, so
// a caller can detect a change by comparing pointers. Plain values such as crewCount are compared
// by value, whereas shared parts such as the weapon list are compared by which object they point
// to.
TEST(WorldRecords, CopyWithKeepsTheBoatUnlessAPartChanges) {
    using game::world_loop::Route;
    using game::world_loop::Vechicle;
    using game::world_loop::Weapon;
    auto boat = std::make_shared<Vechicle>(
        vehicleFromJson(R"({"base": {"code": "V1"}, "weapons": [{"slotId": 1}], "crewCount": 4, "health": 9,)"
                        R"( "isAnchored": false, "anchoredAt": "AL", "route": {"distance": 3}, "hasFish": true})")
            .value());
    // EXPECT_EQ on shared pointers compares addresses and not contents, which is the point here: a
    // part that is not given means keep, so no copy may be made.
    EXPECT_EQ(Vechicle::copyWith(boat, {}), boat);

    // The equipment screen removes an item in place, then hands back every
    // part of the boat itself.
    boat->weapons->clear();
    // Designated initialisers must follow the order in which Parts declares its members, so a new
    // part has to be inserted at its proper place.
    const Vechicle::Parts own{.anchoredAt = boat->anchoredAt,
                              .base = boat->base,
                              .crewCount = boat->crewCount,
                              .engine = boat->engine,
                              .expansionPlates = boat->expansionPlates,
                              .hashFishRaddar = boat->hashFishRaddar,
                              .hashShipRaddar = boat->hashShipRaddar,
                              .hullPlates = boat->hullPlates,
                              .inventory = boat->inventory,
                              .isAnchored = boat->isAnchored,
                              .maxInventoryCapacity = boat->maxInventoryCapacity,
                              .route = boat->route,
                              .weapons = boat->weapons};
    // The list was emptied in place, but it is still the same list object, so handing it back
    // counts as no change. Parts that the boat lacks, such as the engine, are handed back empty
    // and do not count as a change either.
    EXPECT_EQ(Vechicle::copyWith(boat, own), boat);
    // false is a given value and not an absent one; it yields the same boat only because the
    // boat's own isAnchored is false already.
    EXPECT_EQ(Vechicle::copyWith(boat, {.crewCount = 4, .isAnchored = false}), boat);

    auto route = std::make_shared<Route>();
    route->distance = 5;
    auto sailing = Vechicle::copyWith(boat, {.route = route});
    // ASSERT, because the checks below compare two boats and would prove little if both names
    // meant the same one.
    ASSERT_NE(sailing, boat);
    EXPECT_EQ(sailing->route, route);
    // The original still has the distance of 3 from its own route; the 5 belongs only to the new
    // boat.
    EXPECT_EQ(boat->route->distance, 3);
    EXPECT_EQ(sailing->weapons, boat->weapons);  // shared, not copied
    EXPECT_EQ(sailing->base, boat->base);
    // Removes the route from a JSON copy, leaving the boats untouched, so that the remaining
    // fields can be compared at once. This also covers fields for which no part was passed, such
    // as the health of 9.
    auto withoutRoute = [](const Vechicle& v) {
        auto j = v.toJson();
        j.erase("route");
        return j;
    };
    EXPECT_EQ(withoutRoute(*sailing), withoutRoute(*boat));

    // 5 differs from the present 4, so a new boat carries the change and the old one keeps its
    // crew.
    EXPECT_EQ(Vechicle::copyWith(boat, {.crewCount = 5})->crewCount, 5);
    EXPECT_EQ(boat->crewCount, 4);
    // An equal list that is another object is a change.
    EXPECT_NE(Vechicle::copyWith(boat, {.weapons = std::make_shared<std::vector<Weapon>>(*boat->weapons)}), boat);
}

TEST(TradingWorldRecords, NonViewTextsFailEveryDecoder) {
    for (const char* text : {"null", "", "no such vehicle"}) {
        EXPECT_FALSE(marketViewFromJson(text)) << text;
        EXPECT_FALSE(marketItemsFromJson(text)) << text;
        EXPECT_FALSE(shopMarketItemsFromJson(text)) << text;
        EXPECT_FALSE(shopContentFromJson(text)) << text;
        EXPECT_FALSE(walletDataFromJson(text)) << text;
        EXPECT_FALSE(worldLoopFromJson(text)) << text;
        EXPECT_FALSE(vehicleFromJson(text)) << text;
        EXPECT_FALSE(newsFeedFromJson(text)) << text;
    }
    // The outer shape is checked in both directions: market listings need a list and this wallet
    // record needs an object.
    EXPECT_FALSE(marketItemsFromJson("{}"));
    EXPECT_FALSE(walletDataFromJson("[]"));
}

// These strings fix the key order and the nulls for unset fields, so a change to a toJson shows up
// here even when decoding still works.
TEST(TradingWorldRecords, ToJsonGoldens) {
    // The whole number 3 comes back as 3.0 because the volume is held as floating-point, and the
    // unknown key x is gone.
    EXPECT_EQ(marketViewFromJson(R"({"locationCode": "AL", "items": [{"volume": 3, "isNew": true, "x": 1}]})")->toJson().dump(),
              R"({"locationCode":"AL","locationLabel":null,"items":[{"assetCode":null,"assetImgUrl":null,"assetLabel":null,)"
              R"("assetDescription":null,"assetTier":null,"volume":3.0,"faucetCount":null,"tokenSellCount":null,)"
              R"("tokenBuyCount":null,"lotteryCount":null,"isNew":true}]})");
    // A stock entry writes the same map as a market listing.
    EXPECT_EQ(shopMarketItemsFromJson(R"({"volume": 0, "items": [{"ID": 1, "canCancel": false}]})")->toJson().dump(),
              R"({"assetCode":null,"assetImgUrl":null,"assetLabel":null,"assetDescription":null,"assetTier":null,)"
              R"("volume":0,"faucetCount":null,"tokenSellCount":null,"tokenBuyCount":null,"lotteryCount":null,)"
              R"("items":[{"ID":1,"type":null,"txHash":null,"txDate":null,"canCancel":false,"price":null,)"
              R"("tokenQuantity":null,"stockQuantity":null,"isShopItem":null}]})");
    EXPECT_EQ(shopContentFromJson(R"({"MonetaryItems": [{"ShopID": 2, "FilterType": "AMMO"}]})")->toJson().dump(),
              R"({"MonetaryItems":[{"ShopID":2,"PriceTicker":null,"Price":null,"AssetTypeID":null,"Code":null,)"
              R"("Label":null,"Image":null,"Description":null,"MaxQuantity":null,"MarketQuantity":null,)"
              R"("EffectiveDate":null,"ItemType":null,"FilterType":"AMMO","CanBuy":null}],"OreItems":null})");
    // The balance key is written with its double l and is null, as the text gave only the monetary
    // balance. Value stays a whole number, 546, next to the fractional 0.5.
    EXPECT_EQ(walletDataFromJson(R"({"CurrentBalanceMonetary": 0.5, "Transactions": [{"TxHash": "ab", "Value": 546}]})")
                  ->toJson()
                  .dump(),
              R"({"CurrentBallance":null,"CurrentBalanceMonetary":0.5,"Transactions":[{"ID":null,"TxHash":"ab",)"
              R"("TxType":null,"Value":546,"TokenTicker":null,"TokenID":null,"TokenQuantity":null,"TxDate":null,)"
              R"("Status":null}]})");
    // The facility type is held as an enum value but written back as the text it was read from,
    // "research-centre". A missing list such as vechicles is written as null and not as [].
    EXPECT_EQ(worldLoopFromJson(R"({"proffesion": {"code": "PIRATE"}, "cities": [{"base": {"code": "AL", "level": 1},)"
                                R"( "facilities": [{"type": "research-centre", "work": {"cost": {"fe": 5}}}]}]})")
                  ->toJson()
                  .dump(),
              R"({"proffesion":{"code":"PIRATE"},"cities":[{"base":{"code":"AL","level":1,"label":null,"image":null},)"
              R"("isHomeCity":null,"facilities":[{"base":null,"type":"research-centre","rate":null,"oreType":null,)"
              R"("work":{"product":null,"requiredWorkUnits":null,"startChainBlock":null,"endChainBlock":null,)"
              R"("workCompletness":null,"cost":{"fe":5,"al":null,"cu":null,"ti":null}}}]}],"vechicles":null,)"
              R"("canChangeProffesion":null,"canSeeNewsFeed":null})");
    EXPECT_EQ(newsFeedFromJson(R"({"routeInfo": [{"startPoint": "AL", "inventoryInfo": [{"tier": 1, "totalQuantity": 3}]}]})")
                  ->toJson()
                  .dump(),
              R"({"routeInfo":[{"startPoint":"AL","destinationPoint":null,"totalFishingBoats":null,)"
              R"("totalPirateBoats":null,"totalDestroyedFishingBoats":null,"totalDestroyedPirateBoats":null,)"
              R"("inventoryInfo":[{"tier":1,"totalQuantity":3}]}]})");
}

}  // namespace trading_world_records_test
}  // namespace
}  // namespace tlk::models
