// Event records passed from the services to the loop export.
//
// Every record starts with the BasicEvent fields (name and the Unix time of
// queuing). The producers (inventory, achievements, tiers, wallet, market,
// chat) put them on bounded queues; only the event poll takes them and writes
// them into its snapshot with the JSON keys given by toJson. Plain values:
// any thread may copy them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace tlk::p2p {
struct Chat;
}

namespace tlk::events {

struct BasicEvent {
    std::string EventName;  // "eventName"
    int64_t EventTime = 0;  // "time", Unix seconds
};

// Inventory additions; the name is "new-inventory-from-shop" whatever the source.
struct InventoryNewItemEvent : BasicEvent {
    bool IsShipEvent = false;  // a transfer that may change a boat's hold
    std::string AssetCode;     // "assetCode"
    int64_t Quantity = 0;      // "qt"
};

struct AchievementNewItemEvent : BasicEvent {  // name "ACHIEVEMENT"
    std::string AchievementCode;               // "achievementCode"
};

struct TierChangedEvent : BasicEvent {  // name "NEW_LEVEL"
    int32_t TierID = 0;                 // "tierID"
};

struct ChatEvent : BasicEvent {  // name "CHAT"
    std::string Username;        // "user"
    std::string Message;         // "msg"
};

// The wallet's events.
struct ConfirmedPaymentEvent : BasicEvent {
    std::string FromAddress;    // "from"
    std::string ToAddress;      // "to"
    int64_t Amount = 0;         // "amount"
    double AmountMonetary = 0;  // "amountM"
};

struct TokenSellTxEvent : BasicEvent {
    int64_t Quantity = 0;     // "qt"
    int64_t AskingPrice = 0;  // "askingPrice"
};

struct TokenBuyTxEvent : BasicEvent {
    int64_t Quantity = 0;       // "qt"
    int64_t OfferingPrice = 0;  // "offeringPrice"
};

struct StockDeliveryEvent : BasicEvent {
    int StockCount = 0;  // "StockCount"
};

struct MarketEvent : BasicEvent {
    std::string AssetCode;            // "assetCode"
    std::string AssetLabel;           // "assetLabel"
    std::string AssetImage;           // "assetImage"
    std::string AssetDescription;     // "assetDescription"
    int Quantity = 0;                 // "quantity"
    int64_t Price = 0;                // "price", satoshis
    std::string TxHash;               // "txHash"
    std::string DeliveryDestination;  // "deliveryDestination"
};

struct LotteryEvent : BasicEvent {
    std::string Type;    // "type": "GOLD" or "SILVER"
    int64_t Amount = 0;  // "amount", satoshis
};

struct GtfEvent : BasicEvent {
    std::string Type;              // "type"
    int64_t Amount = 0;            // "amount"
    std::string AssetCode;         // "assetCode"
    std::string AssetLabel;        // "assetLabel"
    std::string AssetImage;        // "assetImage"
    std::string AssetDescription;  // "assetDescription"
};

// What the snapshot shows of a lottery win (no event base).
struct LotteryWinEvent {
    int64_t Amount = 0;  // "amount"
    std::string Type;    // "type"
};

// The next fight to show; name "VEHICLE_IN_BATTLE".
struct VehicleInBattle : BasicEvent {
    std::string VehicleName;  // "vehicleName"
    int PointOnRoute = 0;     // "pointOnRoute"
    std::string FightKey;     // "fightKey"
};

nlohmann::ordered_json toJson(const InventoryNewItemEvent& e);
nlohmann::ordered_json toJson(const AchievementNewItemEvent& e);
nlohmann::ordered_json toJson(const TierChangedEvent& e);
nlohmann::ordered_json toJson(const ChatEvent& e);
// A received chat line as the frontend's CHAT event, made now.
ChatEvent ChatEventFromChatMsg(const p2p::Chat& line, const Clock& clock = *systemClock());
nlohmann::ordered_json toJson(const ConfirmedPaymentEvent& e);
nlohmann::ordered_json toJson(const TokenSellTxEvent& e);
nlohmann::ordered_json toJson(const TokenBuyTxEvent& e);
nlohmann::ordered_json toJson(const StockDeliveryEvent& e);
nlohmann::ordered_json toJson(const MarketEvent& e);
nlohmann::ordered_json toJson(const LotteryEvent& e);
nlohmann::ordered_json toJson(const GtfEvent& e);
nlohmann::ordered_json toJson(const LotteryWinEvent& e);
nlohmann::ordered_json toJson(const VehicleInBattle& e);

}  // namespace tlk::events
