/*
 * Turns event records into JSON objects. The toJson overloads start from head, which writes the
 * name and time, and then append the record's own fields; the lottery win has no such base and
 * starts from an empty object. The objects keep insertion order, so the order of the assignments
 * is the order of the keys in the text. ChatEventFromChatMsg comes before that step for chat: it
 * fills a record from a peer's line, which toJson can then write.
 */
#include "events/events.h"

#include "p2p/api_layer.h"

namespace tlk::events {

namespace {
// Reads the base part alone, so each caller adds its own fields afterwards and the two shared keys
// lead the object.
nlohmann::ordered_json head(const BasicEvent& e) {
    nlohmann::ordered_json j;
    j["eventName"] = e.EventName;
    j["time"] = e.EventTime;
    return j;
}
}  // namespace

nlohmann::ordered_json toJson(const InventoryNewItemEvent& e) {
    auto j = head(e);
    // Capitalised unlike its neighbours, as is StockCount below. JSON keys are matched by exact
    // spelling, so a tidier name would be a different key.
    j["IsShipEvent"] = e.IsShipEvent;
    j["assetCode"] = e.AssetCode;
    j["qt"] = e.Quantity;
    return j;
}

nlohmann::ordered_json toJson(const AchievementNewItemEvent& e) {
    auto j = head(e);
    j["achievementCode"] = e.AchievementCode;
    return j;
}

nlohmann::ordered_json toJson(const TierChangedEvent& e) {
    auto j = head(e);
    j["tierID"] = e.TierID;
    return j;
}

nlohmann::ordered_json toJson(const ChatEvent& e) {
    auto j = head(e);
    j["user"] = e.Username;
    j["msg"] = e.Message;
    return j;
}

ChatEvent ChatEventFromChatMsg(const p2p::Chat& line, const Clock& clock) {
    ChatEvent e;
    e.EventName = "CHAT";
    // Stamped when the line is converted; no time is taken from the line itself.
    e.EventTime = clock.unixSeconds();
    e.Username = line.Username;
    e.Message = line.Message;
    return e;
}

nlohmann::ordered_json toJson(const ConfirmedPaymentEvent& e) {
    auto j = head(e);
    j["from"] = e.FromAddress;
    j["to"] = e.ToAddress;
    j["amount"] = e.Amount;
    j["amountM"] = e.AmountMonetary;
    return j;
}

nlohmann::ordered_json toJson(const TokenSellTxEvent& e) {
    auto j = head(e);
    j["qt"] = e.Quantity;
    j["askingPrice"] = e.AskingPrice;
    return j;
}

nlohmann::ordered_json toJson(const TokenBuyTxEvent& e) {
    auto j = head(e);
    j["qt"] = e.Quantity;
    j["offeringPrice"] = e.OfferingPrice;
    return j;
}

nlohmann::ordered_json toJson(const StockDeliveryEvent& e) {
    auto j = head(e);
    j["StockCount"] = e.StockCount;
    return j;
}

nlohmann::ordered_json toJson(const MarketEvent& e) {
    auto j = head(e);
    j["assetCode"] = e.AssetCode;
    j["assetLabel"] = e.AssetLabel;
    j["assetImage"] = e.AssetImage;
    j["assetDescription"] = e.AssetDescription;
    j["quantity"] = e.Quantity;
    j["price"] = e.Price;
    j["txHash"] = e.TxHash;
    j["deliveryDestination"] = e.DeliveryDestination;
    return j;
}

nlohmann::ordered_json toJson(const LotteryEvent& e) {
    auto j = head(e);
    j["type"] = e.Type;
    j["amount"] = e.Amount;
    return j;
}

nlohmann::ordered_json toJson(const GtfEvent& e) {
    auto j = head(e);
    j["type"] = e.Type;
    j["amount"] = e.Amount;
    j["assetCode"] = e.AssetCode;
    j["assetLabel"] = e.AssetLabel;
    j["assetImage"] = e.AssetImage;
    j["assetDescription"] = e.AssetDescription;
    return j;
}

nlohmann::ordered_json toJson(const LotteryWinEvent& e) {
    nlohmann::ordered_json j;
    j["amount"] = e.Amount;
    j["type"] = e.Type;
    return j;
}

nlohmann::ordered_json toJson(const VehicleInBattle& e) {
    auto j = head(e);
    j["vehicleName"] = e.VehicleName;
    j["pointOnRoute"] = e.PointOnRoute;
    j["fightKey"] = e.FightKey;
    return j;
}

}  // namespace tlk::events
