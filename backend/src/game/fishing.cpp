/*
 * Runs the pending catch from draw to storage: a start fills the event list from the engine,
 * releases mark or shrink single entries, and an end turns what is left into inventory items and
 * clears the list. Entry positions serve as the player's handles, so released entries are flagged
 * and stay in place. The public calls take the lock, and the private helpers rely on it being held
 * already. A boat's catch takes a separate path: it empties the pending list but hands its own
 * result straight to the caller.
 */
#include "game/fishing.h"

#include "log/log.h"

#include <cstdlib>

namespace tlk::game {

Session::Session(std::shared_ptr<Engine> engine, std::shared_ptr<SessionServices> services,
                 std::shared_ptr<const Clock> clock)
    : engine_(std::move(engine)), services_(std::move(services)), clock_(std::move(clock)) {}

// Catches that the end would still move home. A released catch and a mishap
// that cannot be obtained are not worth keeping, so they do not hold back a
// new start (the frontend shows a lone mishap without ending the session).
bool Session::hasRemainingEvents() const {
    for (const auto& e : events_) {
        if (!e.IsRemoved && e.IsObtainable) return true;
    }
    return false;
}

Status Session::StartSession() {
    std::lock_guard lock(mu_);
    const int64_t now = clock_->unixSeconds();
    // The absolute difference also refuses a start after the clock was set back a little. A last
    // run of 0 means no start yet. With a previous start at 1000, both 960 and 1049 are refused,
    // while 1050 passes.
    if (lastRunTime_ != 0 && std::llabs(now - lastRunTime_) < kSessionGuardSeconds) {
        return fail(kErrTooFast);
    }
    // Refused rather than discarded: a catch the player has not kept is never lost.
    if (running_ && hasRemainingEvents()) return fail(kErrSessionRunning);
    // Set only once both refusals are past, so a refused attempt does not prolong the waiting
    // time.
    lastRunTime_ = now;

    events_ = engine_->GenerateEvents();
    if (events_.empty()) addFirstTimeEvents();
    running_ = true;

    services_->ResetCoolDownTimer();
    if (auto st = services_->FireAchievementEvent("refreshed-timer"); !st) {
        log::Error("Failed to fire ach:ATIMERREFRESH", st.error());
    }
    return {};
}

// Fills an empty draw with one guaranteed catch, unless the promotion is already active. The
// promotion is recorded afterwards and acts as the marker that stops a second gift while it is
// valid. Expects the lock to be held.
void Session::addFirstTimeEvents() {
    if (services_->HasValidPromotion(kFirstTimePromotion)) {
        log::Info("There is already promotion active.");
        return;
    }
    log::Info("Adding promo event, sunbleak");
    if (auto asset = services_->AssetTypeByCode("sunbleak")) {
        FiredEvent e;
        e.EventID = 0;
        e.EventSource = "assettype";
        e.EventCode = asset->Code;
        e.EventLabel = asset->Label;
        e.EventDescription = asset->Description;
        e.EventImageUrl = asset->Image;
        e.XpValue = asset->XpTickValue;
        e.Quantity = 1;
        e.IsObtainable = true;
        events_.push_back(std::move(e));
    }
    if (auto st = services_->AddPromotion(kFirstTimePromotion, kFirstTimePromotionBlocks); !st) {
        log::Error("Failed to add promotion:", st.error());
    }
}

Status Session::RemoveItem(int64_t index, int64_t quantity) {
    std::lock_guard lock(mu_);
    if (events_.empty() || index < 0 || index >= static_cast<int64_t>(events_.size())) {
        log::Info("Got eventId:", index, "but there is no such entry");
        return {};
    }
    // Releasing a negative amount would add fish to the catch.
    if (quantity < 1) {
        log::Error("Refused to release", quantity, "from eventId:", index);
        return fail("the quantity to release must be 1 or more, got:" + std::to_string(quantity));
    }
    auto& e = events_[static_cast<std::size_t>(index)];
    log::Info("Removing", quantity, "from eventId:", index, "totalQt", e.Quantity);
    // Releasing the full quantity or more flags the entry and leaves its quantity untouched. Of 5
    // fish, releasing 2 leaves 3; releasing 5 or 9 removes the entry. Erasing it would shift the
    // indexes of the later entries.
    if (quantity < e.Quantity) e.Quantity -= quantity;
    else e.IsRemoved = true;

    auto asset = services_->AssetTypeByCode(e.EventCode);
    // An unknown asset or one of tier 0 earns no achievement, though the release itself still
    // counts.
    if (asset && asset->Tier > 0) {
        if (auto st = services_->FireAchievementEvent("released-a-fish"); !st) {
            log::Error("Failed to fire ach: released-a-fish", st.error());
        }
    }
    log::Info("Quantity for event", index, "is", e.Quantity);
    return {};
}

Status Session::EndSession() {
    std::lock_guard lock(mu_);
    return endLocked();
}

// Needs the lock held, which lets KeepCatch and EndSession share it without locking twice. The
// list is cleared only after the move has succeeded.
Status Session::endLocked() {
    if (!events_.empty()) {
        std::vector<CatchItem> items;
        for (const auto& e : events_) {
            if (e.IsRemoved) continue;
            auto asset = services_->AssetTypeByCode(e.EventCode);
            if (!asset || asset->Obtained != "bgm") continue;
            items.push_back({e.EventCode, e.Quantity});
        }
        // A catch of mishaps alone moves nothing.
        if (!items.empty()) {
            if (auto st = services_->MoveToDefaultLocation(items); !st) return st;
        }
    }
    events_.clear();
    running_ = false;
    return {};
}

Status Session::KeepCatch() {
    std::lock_guard lock(mu_);
    if (!events_.empty()) {
        if (auto st = services_->FireAchievementEvent("caught-a-fish"); !st) {
            log::Error("Failed to fire ach: caught-a-fish", st.error());
        }
    }
    return endLocked();
}

std::vector<VehicleInventory> Session::FishItByBoat(int64_t distance, double freeCapacity) {
    {
        std::lock_guard lock(mu_);
        events_.clear();
    }
    // One minute per five units of distance, rounded down: 100 gives 20 minutes, 12 gives 2, and 4
    // gives 0.
    const auto minutes = static_cast<int64_t>(static_cast<double>(distance) * 0.2);
    log::Info("The ship will fish for", minutes, "minutes");
    const auto caught = engine_->GenerateEventsForFishingBoat(minutes);

    std::vector<VehicleInventory> lines;
    // Counts down over the haul in the engine's order, so an earlier catch takes its space before
    // a later one is considered.
    double free = freeCapacity;
    for (const auto& e : caught) {
        if (e.IsRemoved) continue;
        auto asset = services_->AssetTypeByCode(e.EventCode);
        if (!asset || asset->Obtained != "bgm") continue;
        free -= static_cast<double>(e.Quantity) * asset->Volume;
        // The first catch that does not fit ends the haul; the rest stays in the sea.
        if (free <= 0) break;
        lines.push_back({e.EventCode, e.Quantity, asset->Volume, asset->Tier});
        log::Info("Vehicle caught fish:", e.EventCode);
    }
    return lines;
}

void Session::setClockForTesting(std::shared_ptr<const Clock> clock) {
    std::lock_guard lock(mu_);
    clock_ = std::move(clock);
}

std::vector<FiredEvent> Session::Events() const {
    std::lock_guard lock(mu_);
    return events_;
}

bool Session::HasEvents() const {
    std::lock_guard lock(mu_);
    return !events_.empty();
}

}  // namespace tlk::game
