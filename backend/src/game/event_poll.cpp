/*
 * Builds one snapshot per poll by draining queues of things that happened and sampling the present
 * state, then turns it into JSON. CollectEvents refreshes the wallet and network summaries, drains
 * the queues once the timer has ticked long enough, and fills the remaining fields from
 * PollSources and the hooks. Queue entries are consumed: what one poll takes, a later poll does
 * not see again. The cached summaries live between calls and are touched only under the lock that
 * CollectEvents holds, so the private helpers must be called from there.
 */
#include "game/event_poll.h"

#include "chat/chat_api.h"
#include "game/event_poll_hooks.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "timer/in_app_timer.h"

namespace tlk::game {

namespace {

constexpr int64_t kSummaryRefreshSeconds = 3;
constexpr int64_t kTicksBeforeDraining = 10;
// Producers wait on full queues, so a poll never takes more than every queue
// can hold at once; anything beyond waits for the next poll instead of
// keeping this one busy for as long as producers keep up.
constexpr int64_t kMaxTakesPerPoll = 9 * 10'000;

// A missing list becomes null while a present but empty one becomes [], so the two stay distinct
// in the JSON.
template <class T>
nlohmann::ordered_json listOrNull(const std::optional<std::vector<T>>& list) {
    if (!list) return nullptr;
    auto j = nlohmann::ordered_json::array();
    for (const auto& e : *list) j.push_back(toJson(e));
    return j;
}

}  // namespace

nlohmann::ordered_json toJson(const Events& e) {
    using events::toJson;
    nlohmann::ordered_json j;
    j["chat"] = listOrNull(e.chat);
    // Assigned before the loop so that the key exists as [] when there are no wins.
    j["lotteryWins"] = nlohmann::ordered_json::array();
    for (const auto& w : e.lotteryWins) j["lotteryWins"].push_back(toJson(w));
    // A default-constructed ordered_json is null, so an absent battle, wallet or network still
    // keeps its key.
    j["vehicleInBattleEvent"] = e.vehicleInBattleEvent ? toJson(*e.vehicleInBattleEvent) : nlohmann::ordered_json();
    j["listingEvents"] = e.listingEvents;
    j["tokenBuyEvents"] = e.tokenBuyEvents;
    j["newPaymentEvents"] = e.newPaymentEvents;
    j["newInventoryEvents"] = e.newInventoryEvents;
    j["newAchievementEvents"] = e.newAchievementEvents;
    j["tierChangedEvents"] = e.tierChangedEvents;
    j["stockEvents"] = e.stockEvents;
    j["newShopEvents"] = e.newShopEvents;
    j["tier"] = tiers::toJson(e.tier);
    j["wallet"] = e.wallet ? chainmote::toJson(*e.wallet) : nlohmann::ordered_json();
    j["network"] = e.network ? p2p::toJson(*e.network) : nlohmann::ordered_json();
    j["gameTime"] = e.gameTime;
    j["totalGameTime"] = e.totalGameTime;
    j["remainingCooldownTime"] = e.remainingCooldownTime;
    j["playerId"] = e.playerId;
    j["playerUsername"] = e.playerUsername;
    j["meldInfo"] = {{"meldCount", e.meldInfo.meldCount}, {"maxMeldCount", e.meldInfo.maxMeldCount}};
    j["resources"] = inv::toJson(e.resources);
    j["currentEcoSystem"] = e.currentEcoSystem;
    j["canGoToSee"] = e.canGoToSee;
    j["restartRequired"] = e.restartRequired;
    j["snacks"] = listOrNull(e.snacks);
    j["deliveryFromMarket"] = listOrNull(e.deliveryFromMarket);
    j["tokenDelivery"] = listOrNull(e.tokenDelivery);
    return j;
}

// Only the clock has a fallback. The other pointers and functions are used as given, so they must
// be set before the first poll and outlive this object.
EventPoll::EventPoll(PollSources sources) : sources_(std::move(sources)) {
    if (!sources_.clock) sources_.clock = systemClock();
}

void EventPoll::refreshSummaries() {
    const int64_t now = sources_.clock->unixSeconds();
    // An empty wallet summary forces a collection whatever the time. Otherwise a summary collected
    // at second 100 is still reused at 103 and replaced at 104.
    if (cachedWalletInfo_ && now - lastCallTime_ <= kSummaryRefreshSeconds) return;
    cachedNetworkInfo_ = p2p::CollectInfo();
    auto wallet = chainmote::CollectInfo();
    if (wallet.error) log::Error("Failed to collect wallet info", *wallet.error);
    cachedWalletInfo_ = wallet.info;
    lastCallTime_ = now;
}

void EventPoll::drainQueues(Events& out) {
    auto wallet = chainmote::CurrentWallet();
    chainmote::WalletEventQueues* w = wallet ? &wallet->EventQueues() : nullptr;

    std::vector<events::MarketEvent> market;
    std::vector<events::GtfEvent> tokens;
    int64_t taken = 0;
    bool progress = true;
    // Each round takes at most one entry from each queue, so a long queue cannot hold back the
    // others. The loop ends after a round that took nothing. The cap is tested between rounds, so
    // a round once begun is finished.
    while (progress && taken < kMaxTakesPerPoll) {
        progress = false;
        // Counts a take even when the entry is then ignored, such as a tier change with EventTime
        // 0, because the loop must go on as long as entries leave the queues.
        auto took = [&](bool got) {
            if (got) {
                progress = true;
                ++taken;
            }
            return got;
        };
        if (auto e = sources_.tiers->TierChangedEventChannel.tryTake(); took(e.has_value())) {
            if (e->EventTime > 0) ++out.tierChangedEvents;
        }
        if (auto e = sources_.achievements->tryTake(); took(e.has_value())) {
            out.newAchievementEvents.push_back(e->AchievementCode);
        }
        if (auto e = sources_.inventory->tryTake(); took(e.has_value())) {
            if (e->Quantity > 0) ++out.newInventoryEvents;
            if (e->IsShipEvent) markWorldAsDirty();
        }
        // Without a wallet the rounds go on over the three queues above alone.
        if (!w) continue;
        if (auto e = w->EventConfirmedPayment.tryTake(); took(e.has_value())) ++out.newPaymentEvents;
        if (auto e = w->CustomTokenEventChannel.tryTake(); took(e.has_value())) tokens.push_back(std::move(*e));
        if (auto e = w->MarketEventChannel.tryTake(); took(e.has_value())) market.push_back(std::move(*e));
        if (auto e = w->EventStockDelivery.tryTake(); took(e.has_value())) {
            if (e->StockCount > 0) ++out.stockEvents;
        }
        if (auto e = w->EventTokenBuyChannel.tryTake(); took(e.has_value())) {
            if (e->Quantity > 0) ++out.tokenBuyEvents;
        }
        if (auto e = w->EventTokenSellChannel.tryTake(); took(e.has_value())) {
            if (e->Quantity > 0) ++out.listingEvents;
        }
    }
    // Set only when something arrived, so a poll without deliveries yields null rather than [].
    if (!market.empty()) out.deliveryFromMarket = std::move(market);
    if (!tokens.empty()) out.tokenDelivery = std::move(tokens);
}

Events EventPoll::CollectEvents() {
    std::lock_guard lock(mu_);
    Events out;

    refreshSummaries();

    // Draining starts at a tick count of 11; until then the entries stay in their queues for a
    // later poll.
    if (sources_.timer->tickCount() > kTicksBeforeDraining) drainQueues(out);

    // Fired once per poll, however many tier changes were drained. A failure is logged and the
    // snapshot is still returned.
    if (out.tierChangedEvents > 0) {
        if (auto s = sources_.fireAchievement("level-up"); !s) log::Error("Failed to fire level-up achievement", s.error());
    }

    if (auto chat = chat::CurrentChatService()) {
        auto lines = chat->GetIncomingChatMessagesAsEvents();
        if (!lines.empty()) out.chat = std::move(lines);
    }

    if (auto wallet = chainmote::CurrentWallet()) {
        // At most one win leaves the queue per poll, so three queued wins need three polls to
        // appear.
        if (auto win = wallet->EventQueues().LotteryEventChannel.tryTake())
            out.lotteryWins.push_back(events::LotteryWinEvent{win->Amount, win->Type});
    }

    out.newShopEvents = sources_.newShopItemCount();
    out.tier = sources_.tiers->GetTierStats();
    out.gameTime = sources_.timer->coolDownSeconds();
    out.totalGameTime = sources_.timer->totalSeconds();
    out.meldInfo.meldCount = sources_.meldCount();
    out.meldInfo.maxMeldCount = sources_.maxMeldCount();
    out.resources = sources_.resources();
    out.canGoToSee = sources_.tiers->GetTierLevel() >= 2;
    out.restartRequired = IsRestartRequired();
    out.remainingCooldownTime = sources_.timer->GetCoolDownTimeInSeconds();
    out.snacks = sources_.snacks->GetSnacks();

    out.wallet = cachedWalletInfo_;
    out.network = cachedNetworkInfo_;
    auto player = sources_.player();
    out.playerId = player.id;
    out.playerUsername = player.username;
    out.currentEcoSystem = player.ecoSystem;

    if (auto fight = GetNextFightEntryKey()) {
        events::VehicleInBattle battle;
        battle.EventName = "VEHICLE_IN_BATTLE";
        battle.EventTime = sources_.clock->unixSeconds();
        battle.VehicleName = fight->VehicleName;
        battle.PointOnRoute = 0;
        battle.FightKey = fight->Key;
        out.vehicleInBattleEvent = std::move(battle);
    }
    return out;
}

// The lock is already released while the text is written, as CollectEvents returns a snapshot of
// its own.
Result<std::string> EventPoll::CollectEventsToJson() {
    return json::write(toJson(CollectEvents()), json::Layout::Indented);
}

}  // namespace tlk::game
