// The event poll: the snapshot (Events) that the loop export answers every
// few seconds. Building it drains the event queues of the inventory,
// achievements, tiers and wallet (only once the in-game timer has ticked more
// than 10 times) and samples the wallet, the peer network, the timer, the
// player and the toasts.
//
// The poll runs on the frontend's polling worker, one call at a time; the
// EventPoll object keeps the cached summaries between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/result.h"
#include "chainmote/wallet_api.h"
#include "events/events.h"
#include "inv/inventory_records.h"
#include "p2p/api_layer.h"
#include "snacks/snacks.h"
#include "tiers/tier_service.h"

namespace tlk::timer {
class InAppTimer;
}

namespace tlk::game {

struct PlayerMeldInfo {
    int64_t meldCount = 0;
    int64_t maxMeldCount = 0;
};

// The snapshot; toJson writes its 27 keys in this order.
struct Events {
    std::optional<std::vector<events::ChatEvent>> chat;
    std::vector<events::LotteryWinEvent> lotteryWins;
    std::optional<events::VehicleInBattle> vehicleInBattleEvent;
    int64_t listingEvents = 0;
    int64_t tokenBuyEvents = 0;
    int64_t newPaymentEvents = 0;
    int64_t newInventoryEvents = 0;
    std::vector<std::string> newAchievementEvents;
    int64_t tierChangedEvents = 0;
    int64_t stockEvents = 0;
    int64_t newShopEvents = 0;
    tiers::TierStats tier;
    std::optional<chainmote::WalletInfo> wallet;
    std::optional<p2p::NetworkP2pInfo> network;
    int64_t gameTime = 0;
    int64_t totalGameTime = 0;
    int64_t remainingCooldownTime = 0;
    int32_t playerId = 0;
    std::string playerUsername;
    PlayerMeldInfo meldInfo;
    inv::PlayerResources resources;
    int64_t currentEcoSystem = 0;
    bool canGoToSee = false;
    bool restartRequired = false;
    std::optional<std::vector<snacks::Snack>> snacks;
    std::optional<std::vector<events::MarketEvent>> deliveryFromMarket;
    std::optional<std::vector<events::GtfEvent>> tokenDelivery;
};

nlohmann::ordered_json toJson(const Events& events);

struct PlayerSummary {
    int32_t id = 0;
    std::string username;
    int64_t ecoSystem = 0;
};

// Where the poll takes its events and values from.
struct PollSources {
    std::shared_ptr<const Clock> clock;
    timer::InAppTimer* timer = nullptr;
    tiers::TierService* tiers = nullptr;
    snacks::SnackService* snacks = nullptr;
    BoundedQueue<events::AchievementNewItemEvent>* achievements = nullptr;
    BoundedQueue<events::InventoryNewItemEvent>* inventory = nullptr;
    std::function<Status(const std::string&)> fireAchievement;
    std::function<int64_t()> newShopItemCount;
    std::function<int64_t()> meldCount;     // reloads the meld cache when stale
    std::function<int64_t()> maxMeldCount;  // meld results of the rules
    std::function<inv::PlayerResources()> resources;
    std::function<PlayerSummary()> player;
};

class EventPoll {
public:
    explicit EventPoll(PollSources sources);

    Events CollectEvents();
    // Indented by four blanks per level; the writer's error otherwise.
    Result<std::string> CollectEventsToJson();

private:
    void refreshSummaries();
    void drainQueues(Events& out);

    PollSources sources_;
    std::mutex mu_;  // one poll at a time
    std::optional<chainmote::WalletInfo> cachedWalletInfo_;
    std::optional<p2p::NetworkP2pInfo> cachedNetworkInfo_;
    int64_t lastCallTime_ = 0;
};

// The process's poll over the real services.
EventPoll& Service();

}  // namespace tlk::game
