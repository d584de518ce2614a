// The loop answer: the envelope (ALoop) whose "Content" is the text of one
// snapshot of the game's events and status (ALoopContent). The polling worker
// decodes both; a snapshot is decoded whole or not at all.
#pragma once

#include "models/json_record.h"
#include "models/ore_amounts.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::a_loop {

using models::field;

// The outer layer of an answer. Its content is still undecoded text, so a snapshot takes two
// passes: aLoopFromJson reads the envelope, and the string found in content then goes to
// aLoopContentFromJson. With a content of {"gameTime":7}, the first pass yields that text and the
// second a gameTime of 7.
struct ALoop {
    std::optional<std::int64_t> errorId;
    // Decides in envelopeContent whether the answer is an error: any non-empty text fails it,
    // while a missing value and "" both pass. errorId plays no part in that decision.
    std::optional<std::string> errorDescription;
    // Held as a string because its meaning depends on the call: a snapshot's JSON for the loop, or
    // the plain result of an action, which envelopeContent returns without decoding it further.
    std::optional<std::string> content;

    // Pairs each JSON key with the member it fills. The key is the string, not the member's name:
    // renaming a member leaves the JSON format alone, while changing a string breaks the match
    // with the backend. Note that "Content" has a capital and the two error keys do not.
    static constexpr auto fields() {
        return std::tuple{field("errorId", &ALoop::errorId), field("errorDescription", &ALoop::errorDescription),
                          field("Content", &ALoop::content)};
    }
    TLK_RECORD_JSON(ALoop)
};

// One chat message. Each field can be missing on its own, so code that shows a message has to cope
// with an absent user, time or text.
struct Chat {
    std::optional<std::string> eventName;
    std::optional<std::int64_t> time;
    std::optional<std::string> user;
    std::optional<std::string> msg;

    static constexpr auto fields() {
        return std::tuple{field("eventName", &Chat::eventName), field("time", &Chat::time),
                          field("user", &Chat::user), field("msg", &Chat::msg)};
    }
    TLK_RECORD_JSON(Chat)
};

// A missing or null amount reads 0 and a missing type "".
struct Lottery {
    // Both fields hold a value once finish has run. A Lottery built by hand starts with both
    // empty, so the guarantee covers only records that went through that step.
    std::optional<std::int64_t> amount;
    std::optional<std::string> type;

    static constexpr auto fields() {
        return std::tuple{field("amount", &Lottery::amount), field("type", &Lottery::type)};
    }
    // Lottery is the one record here with a finish step of its own. It fills in defaults and
    // reports no failure, so an incomplete win does not by itself cost the snapshot.
    TLK_RECORD_JSON(Lottery)
    static Status finish(Lottery& lottery);
};

// The player's tier, its bounds and the progress through it. The percentage is a field of its own,
// not computed here from currentXP and the bounds, and nothing here checks that they agree.
struct Tier {
    std::optional<std::int64_t> currentXP;
    std::optional<std::int64_t> tierID;
    std::optional<std::int64_t> lowerBound;
    std::optional<std::int64_t> upperBound;
    std::optional<std::int64_t> completenessPercent;

    static constexpr auto fields() {
        // All five keys start with a capital, unlike those of Chat, Wallet or Network, so the
        // pattern of a neighbouring record cannot be copied here.
        return std::tuple{field("CurrentXP", &Tier::currentXP), field("TierID", &Tier::tierID),
                          field("LowerBound", &Tier::lowerBound), field("UpperBound", &Tier::upperBound),
                          field("CompletenessPercent", &Tier::completenessPercent)};
    }
    TLK_RECORD_JSON(Tier)
};

// Wallet and chain state at the time of one snapshot. The status fields are plain strings, not
// enums, so a status word this frontend does not know is stored as it came, and code comparing
// them needs a branch for unknown words.
struct Wallet {
    std::optional<std::int64_t> playerID;
    std::optional<std::int64_t> walletID;
    std::optional<std::int64_t> currencyID;
    std::optional<std::string> currencyCode;
    // The balance comes twice, here as floating point and below as whole satoshis. Sums and
    // comparisons belong on the integer: a double cannot hold most decimal fractions exactly, so
    // 0.1 + 0.2 does not equal 0.3. The two fields are filled separately and not checked against
    // each other.
    std::optional<double> balance;
    std::optional<std::int64_t> balanceInSatoshi;
    std::optional<std::string> walletStatus;
    std::optional<std::string> chainStatus;
    std::optional<std::int64_t> currentBlockHeight;
    std::optional<std::string> currentBlockHash;
    std::optional<std::int64_t> currentBlockTimeStampUnix;
    std::optional<std::string> scanClientStatus;
    std::optional<std::int64_t> scanClientProgress;
    // A different figure from Network::noOfConnectedPeers; each is read from its own record and
    // neither can stand in for the other.
    std::optional<std::int64_t> noOfChainPeers;
    std::optional<std::int64_t> noOfPendingTransactions;
    // What the chain sync waits for ("" when nothing); older backends send
    // no such key.
    std::optional<std::string> syncReason;

    static constexpr auto fields() {
        return std::tuple{field("playerID", &Wallet::playerID),
                          field("walletID", &Wallet::walletID),
                          field("currencyID", &Wallet::currencyID),
                          field("currencyCode", &Wallet::currencyCode),
                          field("balance", &Wallet::balance),
                          field("balanceInSatoshi", &Wallet::balanceInSatoshi),
                          field("walletStatus", &Wallet::walletStatus),
                          field("chainStatus", &Wallet::chainStatus),
                          field("currentBlockHeight", &Wallet::currentBlockHeight),
                          field("currentBlockHash", &Wallet::currentBlockHash),
                          field("currentBlockTimeStampUnix", &Wallet::currentBlockTimeStampUnix),
                          field("scanClientStatus", &Wallet::scanClientStatus),
                          field("scanClientProgress", &Wallet::scanClientProgress),
                          field("noOfChainPeers", &Wallet::noOfChainPeers),
                          field("noOfPendingTransactions", &Wallet::noOfPendingTransactions),
                          field("syncReason", &Wallet::syncReason)};
    }
    TLK_RECORD_JSON(Wallet)
};

// State of the peer network, kept apart from the chain state in Wallet. A snapshot may carry
// either one without the other.
struct Network {
    std::optional<std::string> status;
    std::optional<std::int64_t> noOfConnectedPeers;
    std::optional<std::string> hostID;
    // Empty in two ways: no value when the key is missing, and a vector of size 0 when an empty
    // list was sent. Check the optional before looping over it.
    std::optional<std::vector<std::string>> listenAddresses;

    static constexpr auto fields() {
        return std::tuple{field("status", &Network::status), field("noOfConnectedPeers", &Network::noOfConnectedPeers),
                          field("hostID", &Network::hostID), field("listenAddresses", &Network::listenAddresses)};
    }
    TLK_RECORD_JSON(Network)
};

// A count and its maximum, each optional on its own. What is left can be worked out only when both
// are present: 3 of 10 leaves 7, but 3 with no maximum leaves nothing to compute.
struct MeldInfo {
    std::optional<std::int64_t> meldCount;
    std::optional<std::int64_t> maxMeldCount;

    static constexpr auto fields() {
        return std::tuple{field("meldCount", &MeldInfo::meldCount), field("maxMeldCount", &MeldInfo::maxMeldCount)};
    }
    TLK_RECORD_JSON(MeldInfo)
};

// Ore amounts: iron, aluminium, copper, titanium.
using Resources = OreAmounts;

// A message with the sound that goes with it. A missing soundFile is a third case besides a name
// and "", so readers have to decide on it explicitly.
struct SnackEntry {
    std::optional<std::string> message;
    std::optional<std::string> soundFile;  // "" means silent

    static constexpr auto fields() {
        return std::tuple{field("message", &SnackEntry::message), field("soundFile", &SnackEntry::soundFile)};
    }
    TLK_RECORD_JSON(SnackEntry)
};

// A delivery from the market. The event brings its own label, image and description, so a notice
// can be built from it without looking the asset up.
struct DeliveryFromMarketEvent {
    std::optional<std::string> eventName;
    std::optional<std::int64_t> time;
    std::optional<std::string> assetCode;
    std::optional<std::string> assetLabel;
    std::optional<std::string> assetImage;
    std::optional<std::string> assetDescription;
    std::optional<std::int64_t> quantity;
    std::optional<std::string> txHash;
    std::optional<std::string> deliveryDestination;
    std::optional<std::int64_t> price;

    static constexpr auto fields() {
        using D = DeliveryFromMarketEvent;
        return std::tuple{field("eventName", &D::eventName),
                          field("time", &D::time),
                          field("assetCode", &D::assetCode),
                          field("assetLabel", &D::assetLabel),
                          field("assetImage", &D::assetImage),
                          field("assetDescription", &D::assetDescription),
                          field("quantity", &D::quantity),
                          field("txHash", &D::txHash),
                          field("deliveryDestination", &D::deliveryDestination),
                          field("price", &D::price)};
    }
    TLK_RECORD_JSON(DeliveryFromMarketEvent)
};

// Reports one vehicle's battle. A snapshot has room for a single one of these, whereas the two
// delivery events come as lists.
struct VehicleInBattleEvent {
    std::optional<std::string> eventName;
    std::optional<std::int64_t> time;
    std::optional<std::string> vehicleName;
    std::optional<std::int64_t> pointOnRoute;
    std::optional<std::string> fightKey;  // identifies the battle everywhere

    static constexpr auto fields() {
        using V = VehicleInBattleEvent;
        return std::tuple{field("eventName", &V::eventName), field("time", &V::time),
                          field("vehicleName", &V::vehicleName), field("pointOnRoute", &V::pointOnRoute),
                          field("fightKey", &V::fightKey)};
    }
    TLK_RECORD_JSON(VehicleInBattleEvent)
};

// Shares six fields with DeliveryFromMarketEvent, from eventName to assetDescription, but then has
// amount and type where the market event has quantity, txHash, deliveryDestination and price. A
// change to the shared fields has to be made in both records.
struct TokenDeliveryEvent {
    std::optional<std::string> eventName;
    std::optional<std::int64_t> time;
    std::optional<std::string> assetCode;
    std::optional<std::string> assetLabel;
    std::optional<std::string> assetImage;
    std::optional<std::string> assetDescription;
    std::optional<std::int64_t> amount;
    std::optional<std::string> type;

    static constexpr auto fields() {
        using T = TokenDeliveryEvent;
        return std::tuple{field("eventName", &T::eventName),   field("time", &T::time),
                          field("assetCode", &T::assetCode),   field("assetLabel", &T::assetLabel),
                          field("assetImage", &T::assetImage), field("assetDescription", &T::assetDescription),
                          field("amount", &T::amount),         field("type", &T::type)};
    }
    TLK_RECORD_JSON(TokenDeliveryEvent)
};

// One snapshot. Default-constructed, every field is empty: the state before
// the first snapshot arrives.
struct ALoopContent {
    // For the lists in this record, a missing key and an empty list are different states: the
    // first leaves the optional empty, the second gives a vector of size 0. Test the optional
    // before looping.
    std::optional<std::vector<Chat>> chat;
    std::optional<std::vector<Lottery>> lotteryWins;
    // A number, not a list of events: like the other integer "Events" fields below, it carries no
    // details of what happened.
    std::optional<std::int64_t> listingEvents;
    std::optional<std::int64_t> stockEvents;
    std::optional<std::int64_t> tokenBuyEvents;
    std::optional<std::int64_t> newPaymentEvents;
    std::optional<std::int64_t> newInventoryEvents;
    // Strings, unlike the integer event fields around it, so it cannot be compared with 0 as they
    // can.
    std::optional<std::vector<std::string>> newAchievementEvents;
    std::optional<std::int64_t> tierChangedEvents;
    std::optional<std::int64_t> newShopEvents;
    // Two levels to check for this and the other nested records: tier may be missing altogether,
    // or be present with an empty currentXP.
    std::optional<Tier> tier;
    std::optional<Wallet> wallet;
    std::optional<Network> network;
    std::optional<std::int64_t> gameTime;
    std::optional<std::int64_t> remainingCooldownTime;
    std::optional<std::int64_t> playerId;
    std::optional<std::string> playerUsername;
    std::optional<MeldInfo> meldInfo;
    std::optional<Resources> resources;
    std::optional<std::int64_t> currentEcoSystem;
    // Three states for this flag and the next: true, false and missing. A bare `if (canGoToSee)`
    // asks whether a value was sent, so it also passes for false; use value_or(false) to read the
    // flag itself.
    std::optional<bool> canGoToSee;
    std::optional<bool> restartRequired;
    std::optional<std::vector<SnackEntry>> snacks;
    std::optional<std::vector<DeliveryFromMarketEvent>> deliveryFromMarket;
    std::optional<VehicleInBattleEvent> vehicleInBattleEvent;
    std::optional<std::vector<TokenDeliveryEvent>> tokenDelivery;

    // A new member has to be added to this list as well as to the struct; otherwise no key is tied
    // to it and it stays empty in decoded snapshots.
    static constexpr auto fields() {
        using C = ALoopContent;
        return std::tuple{field("chat", &C::chat),
                          field("lotteryWins", &C::lotteryWins),
                          field("listingEvents", &C::listingEvents),
                          field("stockEvents", &C::stockEvents),
                          field("tokenBuyEvents", &C::tokenBuyEvents),
                          field("newPaymentEvents", &C::newPaymentEvents),
                          field("newInventoryEvents", &C::newInventoryEvents),
                          field("newAchievementEvents", &C::newAchievementEvents),
                          field("tierChangedEvents", &C::tierChangedEvents),
                          field("newShopEvents", &C::newShopEvents),
                          field("tier", &C::tier),
                          field("wallet", &C::wallet),
                          field("network", &C::network),
                          field("gameTime", &C::gameTime),
                          field("remainingCooldownTime", &C::remainingCooldownTime),
                          field("playerId", &C::playerId),
                          field("playerUsername", &C::playerUsername),
                          field("meldInfo", &C::meldInfo),
                          field("resources", &C::resources),
                          field("currentEcoSystem", &C::currentEcoSystem),
                          field("canGoToSee", &C::canGoToSee),
                          field("restartRequired", &C::restartRequired),
                          field("snacks", &C::snacks),
                          field("deliveryFromMarket", &C::deliveryFromMarket),
                          field("vehicleInBattleEvent", &C::vehicleInBattleEvent),
                          field("tokenDelivery", &C::tokenDelivery)};
    }
    TLK_RECORD_JSON(ALoopContent)
};

// Reads the envelope only and does not look at errorDescription, so a successful Result can still
// carry an error from the backend. envelopeContent adds that check.
Result<ALoop> aLoopFromJson(std::string_view text);
// The "Content" of an action's envelope answer, or why there is none: the
// facade's failure, an answer that is no envelope, or the envelope's
// errorDescription when it is not empty (the error the player is shown).
Result<std::string> envelopeContent(const Result<QString>& answer);
// Expects the text from the envelope's content, not the raw answer around it.
Result<ALoopContent> aLoopContentFromJson(std::string_view text);

}  // namespace tlk::models::backend::a_loop
