/*
 * Binds the game environment to the process-wide services. serviceGameHooks fills a table of small
 * lambdas, and each one looks its service up when called and passes results or errors back. Hooks
 * that receive a database hand it on, so their writes belong to the caller's unit.
 * installServiceGameEnv wraps the table in an environment and makes it the current one.
 * makeServiceClockHooks is separate: it tells the world clock what to do at a new height and while
 * the chain is not synced.
 */
#include "game/game_env_services.h"

#include <limits>

#include "ach/achievement_service.h"
#include "chainmote/wallet_api.h"
#include "game/event_poll_hooks.h"
#include "game/news_feed.h"
#include "inv/game_caches.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "snacks/snacks.h"
#include "tiers/tier_rules.h"
#include "timer/in_app_timer.h"

namespace tlk::game {

namespace {

// Quantities are copied unchecked, so a zero or negative one reaches the inventory service as it
// is. An empty list gives a request with a location and no items.
inv::MoveRequest moveRequest(const std::string& location, const std::vector<MetalLine>& lines) {
    std::vector<inv::MoveRequestItem> items;
    items.reserve(lines.size());
    for (const auto& l : lines) items.push_back({l.Code, 0, l.Quantity});
    return {std::move(items), location};
}

}  // namespace

// No lambda captures anything, so the table can be copied and kept beyond this call without tying
// it to an object's lifetime.
LiveGameHooks serviceGameHooks() {
    LiveGameHooks h;
    h.moveWithDb = [](const std::string& location, const std::vector<MetalLine>& lines, tdb::AppDatabase& db) {
        return inv::Service().MoveToInventoryWithDbConn(moveRequest(location, lines), db);
    };
    // Charges remove what the cached check saw; the row itself must still
    // hold it, or the charge would take less than the price.
    h.dropWithDb = [](const std::string& location, const std::string& code, int64_t quantity, tdb::AppDatabase& db) {
        return inv::Service().takeHeldItems(location, code, quantity, db,
                                            "not enough " + code + " at " + location + " to take " +
                                                std::to_string(quantity));
    };
    // An error passes through unchanged. On success the code, label and available ore are copied
    // out, in the field order of LocationInfo.
    h.addVehicleLocation = [](int64_t maxCapacity, tdb::AppDatabase& db) -> Result<LocationInfo> {
        auto loc = inv::Service().addVehicleLocation(maxCapacity, db);
        if (!loc) return fail(loc.error());
        return LocationInfo{loc->Code, loc->Label, loc->AvailableOre};
    };
    h.removeAllWithDb = [](const std::string& location, tdb::AppDatabase& db) {
        return inv::Service().RemoveAllInventoryFromLocation(location, &db);
    };
    h.moveOverWithDb = [](const std::string& location, const std::vector<MetalLine>& lines, tdb::AppDatabase& db) {
        return inv::Service().MoveToInventoryWithDbConnWithOverAllocation(moveRequest(location, lines), db);
    };
    // This move takes no database, so it must not stand in for moveWithDb where the items have to
    // be stored or dropped together with the caller's other writes.
    h.move = [](const std::string& location, const std::vector<MetalLine>& lines) {
        return inv::Service().MoveToInventory(moveRequest(location, lines));
    };
    h.emitEvent = [](const std::string& code, int64_t quantity) { inv::EmitEvent(code, quantity, false); };
    // The tier is worked out again at each call from the cached meld count, so it is as current as
    // that cache.
    h.playerTier = [] { return int64_t{tiers::EffectiveTier(inv::Caches().GetMeldCount())}; };
    h.fireAchievement = [](const std::string& code) { return ach::Service().FireAchievementEvent(code); };
    // A failed lookup comes back as an error and not as height 0, so the caller can tell an
    // unknown height from a real one.
    h.bestHeight = []() -> Result<int64_t> {
        auto block = chainmote::bestBlock();
        if (!block) return fail(block.error());
        return int64_t{block->Height};
    };
    h.isFullySynced = [] { return chainmote::isChainSynced(); };
    h.workStarted = [](const std::string& label, const std::string& city, const std::string& facility) {
        snacks::Service().AddSnackWorkStarted(label, city, facility);
    };
    h.workCanceled = [](const std::string& label, const std::string& city, const std::string& facility) {
        snacks::Service().AddSnackWorkCanceled(label, city, facility);
    };
    h.workCanceledErr = [](const std::string& label, const std::string& city, const std::string& facility,
                           const std::string& reason) {
        snacks::Service().AddSnackWorkCanceledErr(label, city, facility, reason);
    };
    h.workCompleted = [](const std::string& city, const std::string& facility) {
        snacks::Service().AddSnackWorkCompleted(city, facility);
    };
    h.mineCompleted = [](const std::string& city, int64_t blocksToNextStep, int64_t cycle) {
        snacks::Service().AddMineWorkCompleted(city, blocksToNextStep, cycle);
    };
    h.markWorldDirty = [] { markWorldAsDirty(); };
    h.dropNewsFeedCache = [] { NewsFeedSvc().dropCache(); };
    return h;
}

std::shared_ptr<GameEnv> installServiceGameEnv() {
    auto env = makeLiveGameEnv(serviceGameHooks());
    setGameEnv(env);
    return env;
}

// The timer is captured as a raw pointer, so a cool-down timer passed in must outlive the returned
// hooks.
std::shared_ptr<GameClockHooks> makeServiceClockHooks(std::shared_ptr<WorldTicker> ticker,
                                                      timer::InAppTimer* coolDown,
                                                      std::function<void(int64_t)> onNewHeight) {
    timer::InAppTimer* t = coolDown ? coolDown : &timer::Service();
    return std::make_shared<GameClockHooks>(
        std::move(ticker),
        [t, onNewHeight = std::move(onNewHeight)](int64_t height) {
            // Runs before the range check, so the callback also gets heights that the timer is not
            // given.
            if (onNewHeight) onNewHeight(height);
            // The timer takes a 32-bit height. Without this check 2147483648 would wrap to
            // -2147483648 in the cast below.
            if (height < 0 || height > std::numeric_limits<int32_t>::max()) {
                log::Error("Block height out of the timer's range:", height);
                return;
            }
            t->MoveTimerToNextBlock(static_cast<int32_t>(height));
        },
        [] { snacks::Service().AddSnackWaitForFullWalletSync(); },
        [] {
            // With no wallet or no chain service the answer is false: only a reason reported by
            // the chain service counts as unreachable.
            auto wallet = chainmote::CurrentWallet();
            auto chain = wallet ? wallet->ChService() : nullptr;
            return chain && chainmote::neutrino::IsChainUnreachableReason(chain->SyncReason());
        },
        [] { snacks::Service().AddSnackNoChainPeers(); });
}

}  // namespace tlk::game
