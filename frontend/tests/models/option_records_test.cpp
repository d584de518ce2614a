// Game option records, the shop order, token balances, accepted listings,
// the custom token offer and the settings page's wallet rows.
#include "models/backend/custom_token_request_tx.h"
#include "models/backend/settings_wallet_data.h"
#include "models/backend/shop_cart_data.h"
#include "models/backend/token_balance.h"
#include "models/backend/token_sale_accept_tx.h"
#include "models/game/available_equipment.h"
#include "models/game/city_options.h"
#include "models/game/facility_options.h"
#include "models/game/factory_items.h"
#include "models/game/inventory_capacity.h"
#include "models/game/research_items.h"
#include "models/game/vehicle_options.h"

#include <gtest/gtest.h>

#include <functional>

namespace tlk::models {
namespace {
namespace option_records_test {

using backend::custom_token_request_tx::customTokenRequestTxFromJson;
using backend::settings_wallet_data::walletDataFromJson;
using backend::shop_cart_data::shopCartFromJson;
using backend::token_balance::tokenBalanceFromJson;
using backend::token_sale_accept_tx::tokenSaleAcceptTxFromJson;
using game::available_equipment::availableEquipmentFromJson;
using game::city_options::cityOptionsFromJson;
using game::facility_options::facilityOptionsFromJson;
using game::factory_items::factoryItemsFromJson;
using game::inventory_capacity::inventoryCapacityFromJson;
using game::research_items::researchItemsFromJson;
using game::vehicle_options::vehicleOptionsFromJson;

// Feeds short JSON texts to the option, order, token and wallet-row decoders and checks which
// texts are accepted, what the fields then hold and how a record is written back. The edge cases
// sit in tables of rows: a row's lambda decodes its own text and returns true when the result is
// as expected, and the loop after the table reports a false one by name. Two further tests hand
// non-record texts to the decoders and compare toJson output with exact strings. No state passes
// from one test or row to another, so rows can be added or reordered freely.
struct Case {
    const char* name;
    std::function<bool()> ok;
};

// The rows separate a missing value from a wrong one. A null or absent key leaves its field empty
// and the rest of the record is kept, while a value of the wrong type, such as the text "1" for a
// cost or 2.5 for a tier, fails the whole decode. Rows of the first kind call value() because they
// need the decode to succeed; rows of the second kind apply ! to the result itself.
TEST(OptionRecords, EdgeCases) {
    const Case cases[] = {
        {"embarkableRoutes null", [] {
             auto o = vehicleOptionsFromJson(R"({"embarkableRoutes": null, "canEmbark": true, "currentHealth": 80})").value();
             // Comparing with == true also demands that the field is present, since an empty field
             // does not equal true. So the null list must not keep the two keys after it from
             // being read.
             return !o.embarkableRoutes && o.canEmbark == true && o.currentHealth == 80;
         }},
        {"route keys in another order", [] {
             // Adjacent raw strings join into one text. The keys stand in a different order from
             // the one toJson writes, so this passes only if fields are matched by name and not by
             // position.
             auto o = vehicleOptionsFromJson(R"({"embarkableRoutes": [{"startPointName": "Home", "distance": 12,)"
                                             R"( "destinationPoint": "AL", "startPoint": "FE"}]})").value();
             const auto& r = o.embarkableRoutes->at(0);
             // destinationName is not in the text, and its absence must leave the field empty
             // without rejecting the route.
             return r.startPoint == "FE" && r.destinationPoint == "AL" && r.distance == 12 && !r.destinationName;
         }},
        {"facility currentWork ignored", [] {
             // currentWork holds a nested object with a list in it, to show that a key the record
             // does not keep may have a shape of its own without disturbing the keys beside it.
             auto o = facilityOptionsFromJson(R"({"currentWork": {"x": [1]}, "canUpgrade": true,)"
                                              R"( "dismantleGain": {"cu": 2}})").value();
             return o.canUpgrade == true && o.dismantleGain->cu == 2 && !o.costOfUpgrade;
         }},
        {"costOfAddingMine null", [] {
             // Three costs of the same shape are given different contents, null, fe 1 and ti 4, so
             // a value that landed in the wrong cost field would be noticed.
             auto o = cityOptionsFromJson(R"({"costOfAddingMine": null, "costOfAddingFactory": {"fe": 1},)"
                                          R"( "costOfAddingResearchCentre": {"ti": 4}})").value();
             return !o.costOfAddingMine && o.costOfAddingFactory->fe == 1 && o.costOfAddingResearchCentre->ti == 4;
         }},
        {"city cost as text", [] { return !cityOptionsFromJson(R"({"costOfAddingMine": {"fe": "1"}})"); }},
        {"cost fe only", [] {
             // The cost is copied by value because the decoded list is a temporary that is gone at
             // the end of this statement; a reference into it would dangle on the next line.
             const auto c = *factoryItemsFromJson(R"([{"code": "cannon", "cost": {"fe": 5}}])").value().at(0).cost;
             // A cost may name only some of its ores. The other three must stay empty and not
             // become 0, which would read as a stated price of nothing.
             return c.fe == 5 && !c.al && !c.cu && !c.ti;
         }},
        {"factory []", [] { return factoryItemsFromJson("[]").value().empty(); }},
        {"research item", [] {
             auto r = researchItemsFromJson(R"([{"researchDone": false, "workRequired": 30}])").value();
             // == false is stricter than ! here: it needs a value that is present and false,
             // whereas ! would hold for an empty field.
             return r.at(0).researchDone == false && r.at(0).workRequired == 30;
         }},
        {"research tier 2.5", [] { return !researchItemsFromJson(R"([{"tier": 2.5}])"); }},
        {"equipment Items null", [] { return !availableEquipmentFromJson(R"({"Items": null})").value().items; }},
        {"equipment MaxCapacity 77", [] { return availableEquipmentFromJson(R"({"MaxCapacity": 77})").value().maxCapacity == 77; }},
        {"equipment MaxCapacity 77.5", [] { return !availableEquipmentFromJson(R"({"MaxCapacity": 77.5})"); }},
        {"equipment CurrentCapacity 3", [] { return availableEquipmentFromJson(R"({"CurrentCapacity": 3})").value().currentCapacity == 3.0; }},
        {"equipment line", [] {
             // XpValue, Type, Volume and AssetTypeID are keys that the golden output for an
             // equipment line does not contain. They are here to show that such extra keys, even
             // with a fraction like 0.5, do not fail the line.
             auto e = availableEquipmentFromJson(R"({"Items": [{"ID": 9, "Code": "hull-1", "Quantity": 2,)"
                                                 R"( "XpValue": 1, "Type": "EQUIPMENT", "Volume": 0.5, "AssetTypeID": 3}]})").value();
             // The reference is valid because the decoded record is held in a local variable that
             // outlives it.
             const auto& item = e.items->at(0);
             return item.id == 9 && item.code == "hull-1" && item.quantity == 2;
         }},
        {"capacity zeros", [] {
             // Zero is a real value and must not be taken for a missing one. The rows after this
             // also show that MaxCapacity may be 12.5 in this record, although the equipment
             // record takes the same key only as a whole number, 77 but not 77.5.
             auto c = inventoryCapacityFromJson(R"({"CurrentCapacity": 0, "MaxCapacity": 0})").value();
             return c.currentCapacity == 0.0 && c.maxCapacity == 0.0;
         }},
        {"capacity 12.5", [] { return inventoryCapacityFromJson(R"({"MaxCapacity": 12.5})").value().maxCapacity == 12.5; }},
        {"capacity text", [] { return !inventoryCapacityFromJson(R"({"MaxCapacity": "12"})"); }},
    };
    // EXPECT and not ASSERT, so a row that returns false does not stop the later ones and one run
    // lists the failures by name.
    for (const auto& c : cases) EXPECT_TRUE(c.ok()) << c.name;
}

// Money and token amounts here are whole numbers: 1.5 and even 1500.0 are refused, because a
// number written with a decimal point is not accepted for them, whatever its value.
TEST(OrderAndTokenRecords, EdgeCases) {
    const Case cases[] = {
        {"order with playerId and ID", [] {
             // The backend's order document, with "ID" for once in place of "id".
             auto o = shopCartFromJson(R"({"ID": 5, "orderDate": 1700000000, "TxID": 0, "playerId": 1, "Total": 300,)"
                                       R"( "commission": 3, "status": 4, "StatusName": "CONFIRMED", "statusDate": 1700000001,)"
                                       R"( "NetworkFee": 250, "AmountToPay": 553, "TxFee": 226, "Items": [{"id": 1, "salesOrderId": 5,)"
                                       R"( "shopCatalogId": 2, "quantity": 3, "price": 100, "code": "ammo-1"}]})").value();
             // Key names are case-sensitive, so "ID" does not fill id and "playerId" does not fill
             // playerID, whose key is "PlayerID". The sample adds up: 3 pieces at 100 make the
             // total of 300, and 300 + 3 commission + 250 network fee gives the 553 to pay, with
             // the TxFee of 226 not part of it. TxID 0 must be kept as a value.
             return !o.id && !o.playerID && o.orderDate == 1700000000 && o.txID == 0 && o.total == 300 &&
                    o.commission == 3 && o.status == 4 && o.statusName == "CONFIRMED" && o.statusDate == 1700000001 &&
                    o.networkFee == 250 && o.amountToPay == 553 && o.txFee == 226 && o.items->at(0).code == "ammo-1" &&
                    o.items->at(0).salesOrderId == 5;
         }},
        {"order id", [] { return shopCartFromJson(R"({"id": 5})").value().id == 5; }},
        {"order line price 1.5", [] { return !shopCartFromJson(R"({"Items": [{"price": 1.5}]})"); }},
        {"order Items [null]", [] { return !shopCartFromJson(R"({"Items": [null]})"); }},
        {"token with id and tiedValue", [] {
             // id and tiedValue are not among the keys toJson writes for a balance. The list must
             // still decode to one full entry with both of them present.
             auto t = tokenBalanceFromJson(R"([{"id": 1, "tiedValue": 0.5, "name": "Cannon", "tokenId": "ab",)"
                                           R"( "ticker": "CNN", "imageUrl": "img/c.png", "balance": 3, "decimals": 0}])").value();
             // decimals == 0 checks that a stated zero stays distinct from an absent number.
             return t.size() == 1 && t[0].name == "Cannon" && t[0].balance == 3 && t[0].decimals == 0;
         }},
        {"token balance text", [] { return !tokenBalanceFromJson(R"([{"balance": "3"}])"); }},
        {"token list []", [] { return tokenBalanceFromJson("[]").value().empty(); }},
        {"accept tx", [] {
             // The sample is consistent, 1500 asked plus a 300 network fee being the 1800 total,
             // but each figure is read from its own key.
             auto t = tokenSaleAcceptTxFromJson(R"({"assetCode": "fish-1", "quantity": 2, "askingPrice": 1500,)"
                                                R"( "networkFee": 300, "sellingAddress": "bitcoincash:qq", "totalCostOfListing": 1800})").value();
             return t.askingPrice == 1500 && t.totalCostOfListing == 1800 && t.sellingAddress == "bitcoincash:qq";
         }},
        {"accept price 1500.0", [] { return !tokenSaleAcceptTxFromJson(R"({"askingPrice": 1500.0})"); }},
        {"custom token offer", [] {
             auto t = customTokenRequestTxFromJson(
                          R"({"Request":{"TokenTicker":"GTF_REEF","TokenName":"Reef","TokenUrl":"","TokenSupply":7777,)"
                          R"("Description":"Coral","Price":7700000000},"TotalCost":11945642})")
                          .value();
             // The request is tested before it is dereferenced, so a lost request gives a failing
             // row and not an invalid access. The price of 7700000000 is above 4294967295, the
             // largest unsigned 32-bit number, so the field has to be wider than 32 bits.
             return t.totalCost == 11945642 && t.request && t.request->tokenTicker == "GTF_REEF" &&
                    t.request->tokenSupply == 7777 && t.request->price == 7700000000 && t.request->tokenUrl == "";
         }},
        {"custom token cost 1.5", [] { return !customTokenRequestTxFromJson(R"({"TotalCost": 1.5})"); }},
        {"custom token request text", [] { return !customTokenRequestTxFromJson(R"({"Request": "x"})"); }},
        {"wallet rows", [] {
             // This walletDataFromJson comes from settings_wallet_data and reads a list of rows.
             // The function of the same name in wallet_data reads a single object, so the using
             // declaration decides which one is tested.
             auto rows = walletDataFromJson(R"([{"BCH_ADDR": "bitcoincash:qa", "BIP_39_SEED": "abandon ability"},)"
                                            R"( {"BCH_ADDR": "bitcoincash:qb", "BIP_39_SEED": null}])").value();
             // The second row has a null seed phrase, which must empty that field alone and keep
             // both the row and its address.
             return rows.size() == 2 && rows[0].bip39Seed == "abandon ability" && rows[1].bchAddr == "bitcoincash:qb" &&
                    !rows[1].bip39Seed;
         }},
        {"wallet row keys are exact", [] { return !walletDataFromJson(R"([{"bch_addr": "x"}])").value().at(0).bchAddr; }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.ok()) << c.name;
}

// "null" is valid JSON but no record, while the other two texts are not JSON at all. Both kinds
// must come back as a failed result, so a caller cannot mistake them for a record whose fields are
// all empty.
TEST(OptionRecords, NullAndOtherNonAnswersFailEveryDecoder) {
    for (const char* text : {"null", "", "no such vehicle"}) {
        EXPECT_FALSE(vehicleOptionsFromJson(text)) << text;
        EXPECT_FALSE(facilityOptionsFromJson(text)) << text;
        EXPECT_FALSE(cityOptionsFromJson(text)) << text;
        EXPECT_FALSE(factoryItemsFromJson(text)) << text;
        EXPECT_FALSE(researchItemsFromJson(text)) << text;
        EXPECT_FALSE(availableEquipmentFromJson(text)) << text;
        EXPECT_FALSE(inventoryCapacityFromJson(text)) << text;
        EXPECT_FALSE(shopCartFromJson(text)) << text;
        EXPECT_FALSE(tokenBalanceFromJson(text)) << text;
        EXPECT_FALSE(tokenSaleAcceptTxFromJson(text)) << text;
        EXPECT_FALSE(customTokenRequestTxFromJson(text)) << text;
        EXPECT_FALSE(walletDataFromJson(text)) << text;
    }
    // The outer shape counts too: a list decoder refuses an object, and an object decoder refuses
    // a list. An empty container of the right shape is accepted, as the "[]" rows in the tables
    // show.
    EXPECT_FALSE(factoryItemsFromJson("{}"));
    EXPECT_FALSE(tokenBalanceFromJson("{}"));
    EXPECT_FALSE(walletDataFromJson("{}"));
    EXPECT_FALSE(vehicleOptionsFromJson("[]"));
}

// The output is compared as text, so key order, null for an empty field and the form of numbers
// are all part of what is fixed here. Adding, renaming or moving a field in a toJson means
// changing its string below.
TEST(OptionRecords, ToJsonGoldens) {
    // The route is read with its keys shuffled and written in the fixed order, starting with
    // startPoint, so the input order leaves no trace.
    EXPECT_EQ(vehicleOptionsFromJson(R"({"canEquip": true, "embarkableRoutes": [{"startPointName": "Home",)"
                                     R"( "destinationName": "Alu", "distance": 12, "destinationPoint": "AL", "startPoint": "FE"}]})")
                  ->toJson()
                  .dump(),
              R"({"canEquip":true,"canOpenInventory":null,"canEmbark":null,"canRepair":null,"canPayForRepair":null,)"
              R"("canViewStats":null,"maxHealth":null,"currentHealth":null,"embarkableRoutes":[{"startPoint":"FE",)"
              R"("destinationPoint":"AL","distance":12,"destinationName":"Alu","startPointName":"Home"}]})");
    EXPECT_EQ(facilityOptionsFromJson(R"({"costOfUpgrade": {"fe": 1, "al": 2, "cu": 3, "ti": 4}})")->toJson().dump(),
              R"({"canDismantle":null,"canUpgrade":null,"canAssignNewWork":null,"canCancelWork":null,)"
              R"("canViewStats":null,"canSetAutoWork":null,"isAutoWorkSet":null,)"
              R"("costOfUpgrade":{"fe":1,"al":2,"cu":3,"ti":4},"dismantleGain":null})");
    // The two levels of absence look different: a cost that was given with only cu 7 is written as
    // an object with three nulls, while a cost that was not given is a single null. canOpenMarket
    // stays false and does not turn into null.
    EXPECT_EQ(cityOptionsFromJson(R"({"canOpenMarket": false, "costOfAddingMine": {"cu": 7}})")->toJson().dump(),
              R"({"canAddMine":null,"canAddFactory":null,"canAddResearchCentre":null,"canOpenInventory":null,)"
              R"("canOpenMarket":false,"costOfAddingMine":{"fe":null,"al":null,"cu":7,"ti":null},)"
              R"("costOfAddingFactory":null,"costOfAddingResearchCentre":null})");
    EXPECT_EQ(researchItemsFromJson(R"([{"code": "radar", "tier": 2, "cost": {"ti": 1}}])")->at(0).toJson().dump(),
              R"({"code":"radar","label":null,"imgUrl":null,"tier":2,"description":null,"researchDone":null,)"
              R"("workRequired":null,"cost":{"fe":null,"al":null,"cu":null,"ti":1}})");
    // MaxCapacity is written as 77 and CurrentCapacity, given as 3, as 3.0, because the first is
    // held as a whole number and the second as a floating-point one. Volume is read past and does
    // not reappear.
    EXPECT_EQ(availableEquipmentFromJson(R"({"MaxCapacity": 77, "CurrentCapacity": 3, "Items": [{"ID": 1, "Volume": 2}]})")
                  ->toJson()
                  .dump(),
              R"({"LocationCode":null,"LocationLabel":null,"MaxCapacity":77,"CurrentCapacity":3.0,"Items":[{"ID":1,)"
              R"("Code":null,"Label":null,"Description":null,"Image":null,"Quantity":null,"Tier":null}]})");
    // Both capacities are floating-point in this record, so the zeros come back as 0.0.
    EXPECT_EQ(inventoryCapacityFromJson(R"({"MaxCapacity": 0, "CurrentCapacity": 0})")->toJson().dump(),
              R"({"CurrentCapacity":0.0,"MaxCapacity":0.0})");
    // The unread playerId does not return under any name; PlayerID is written as null.
    EXPECT_EQ(shopCartFromJson(R"({"id": 5, "playerId": 1, "Items": [{"code": "ammo-1"}]})")->toJson().dump(),
              R"({"id":5,"orderDate":null,"TxID":null,"PlayerID":null,"Total":null,"commission":null,"status":null,)"
              R"("StatusName":null,"statusDate":null,"NetworkFee":null,"AmountToPay":null,"TxFee":null,)"
              R"("Items":[{"id":null,)"
              R"("salesOrderId":null,"shopCatalogId":null,"quantity":null,"price":null,"code":"ammo-1"}]})");
    // List decoders return a plain sequence, so the writing is checked on an element taken with
    // at(0).
    EXPECT_EQ(tokenBalanceFromJson(R"([{"tiedValue": 1, "ticker": "CNN", "balance": 3}])")->at(0).toJson().dump(),
              R"({"name":null,"tokenId":null,"ticker":"CNN","imageUrl":null,"balance":3,"decimals":null})");
    EXPECT_EQ(tokenSaleAcceptTxFromJson(R"({"quantity": 2, "tokenId": "ab"})")->toJson().dump(),
              R"({"assetCode":null,"tokenId":"ab","tokenTicker":null,"tokenName":null,"quantity":2,)"
              R"("askingPrice":null,"networkFee":null,"sellingAddress":null,"totalCostOfListing":null})");
    EXPECT_EQ(walletDataFromJson(R"([{"BIP_39_SEED": "w", "BCH_ADDR": "a"}])")->at(0).toJson().dump(),
              R"({"BCH_ADDR":"a","BIP_39_SEED":"w"})");
}

}  // namespace option_records_test
}  // namespace
}  // namespace tlk::models
