/*
 * Carries one block height through the stored work and then through the boat journeys. Both passes
 * find their items by a text in the configuration key, parse the stored value and either save new
 * progress or finish the item; an unreadable value is logged and skipped, so one bad record does
 * not stop the rest. WorldTicker holds this logic, and GameClockHooks is a thin adapter that lets
 * the world clock drive it and keeps the last processed height in the same configuration. Work
 * goes first, journeys second, and the after-journeys hook last.
 */
#include "game/world_clock_tick.h"

#include <charconv>
#include <mutex>

#include "game/facilities.h"
#include "game/work_items.h"
#include "log/log.h"

namespace tlk::game {

namespace {

constexpr int64_t kPeerRefillSeconds = 120;
constexpr size_t kBoatHashLength = 40;

std::string labelOf(GameEnv& env, const std::string& location) {
    auto loc = env.Location(location);
    return loc ? loc->Label : location;
}

std::mutex afterJourneysMu;
// Allocated once and never freed, so the hook stays usable while other statics are destroyed at
// exit. Hold afterJourneysMu for every access.
std::function<void()>& afterJourneys() {
    static auto& hook = *new std::function<void()>();
    return hook;
}

}  // namespace

void setAfterJourneysHook(std::function<void()> hook) {
    std::lock_guard lock(afterJourneysMu);
    afterJourneys() = std::move(hook);
}

WorldTicker::WorldTicker(std::shared_ptr<GameEnv> env, std::shared_ptr<BoatWorld> boats,
                         std::function<int64_t()> uptimeSeconds)
    : env_(std::move(env)), boats_(std::move(boats)), uptime_(std::move(uptimeSeconds)) {}

void WorldTicker::Tick(int64_t height, bool catchingUp) {
    // Both passes walk one snapshot of the keys: work collected in this tick
    // may add keys (a restarted factory) that belong to the next one.
    const auto keys = env_->GetKeys();
    workPass(keys, height);
    journeyPass(keys, height, catchingUp);
    std::function<void()> after;
    {
        // Copied under the lock but called outside it, so the hook may itself call
        // setAfterJourneysHook without deadlock. A hook replaced at this moment may still run once
        // more.
        std::lock_guard lock(afterJourneysMu);
        after = afterJourneys();
    }
    if (after) after();
}

void WorldTicker::workPass(const std::vector<std::string>& keys, int64_t height) {
    GameEnv& env = *env_;
    for (const auto& key : keys) {
        if (key.find("current-work") == std::string::npos) continue;
        const auto parts = ParseFacilityKey(key);
        if (!env.Location(parts.location)) continue;
        // The value is read afresh, as the key list is only a snapshot: a key whose work was
        // removed since then reads as empty and is skipped.
        const std::string text = env.GetConfiguration(key);
        if (text.empty()) continue;
        auto work = WorkFromJson(text);
        if (!work) {
            // Left in place for a later version or the player to mend; never fatal.
            log::Error("Skipping unreadable work under", key, ":", work.error());
            continue;
        }
        // The end block itself counts as finished: with EndChainBlock 120, height 119 only updates
        // progress and 120 collects.
        if (height < work->EndChainBlock) {
            const int64_t before = work->WorkCompletenessInPercent;
            // Written only when the percentage changes, which spares a configuration write on
            // blocks that do not move it.
            if (work->UpdateCompleteness(height) != before) env.SetConfiguration(key, work->ToJson());
            if (parts.type == "vehicle") boats_->UpdateVehicleRepair(parts.location, height);
            continue;
        }
        if (parts.type == "mine") {
            CollectMineWork(env, parts.location, height, *work);
        } else if (parts.type == "factory") {
            CollectFactoryWork(env, boats_.get(), parts.location, *work);
            env.AddSnackWorkCompleted(parts.location, "factory");
        } else if (parts.type == "vehicle") {
            if (auto ok = boats_->CompleteVehicleRepair(parts.location); !ok)
                log::Error("Failed to complete vehicle repair of", parts.location, "due to", ok.error());
        } else if (parts.type == "research-centre") {
            auto cityLock = lockCityFacilities(parts.location);
            // A cancel may have removed the work since the pass read it.
            if (env.GetConfiguration(key).empty()) continue;
            // The research is recorded before its work is removed. If the program stops in
            // between, the work is still stored and the next tick sets the same "1" again, which
            // does no harm; the other order could lose the research.
            env.SetConfiguration(researchKey(work->Product.Code), "1");
            env.MarkWorldDirty();
            (void)RemoveWork(env, parts.location, parts.type);
            env.AddSnackWorkCompleted(parts.location, "research-centre");
        }
    }
}

void WorldTicker::journeyPass(const std::vector<std::string>& keys, int64_t height, bool catchingUp) {
    GameEnv& env = *env_;
    for (const auto& key : keys) {
        if (key.find("vehicle-route") == std::string::npos) continue;
        const std::string boat = ParseFacilityKey(key).location;
        const std::string text = env.GetConfiguration(key);
        if (text.empty()) {
            log::Fine("Vehicle", boat, "is not on route");
            continue;
        }
        auto journey = boats_->RouteFromJson(text);
        if (!journey) {
            log::Error("Skipping unreadable route under", key, ":", journey.error());
            continue;
        }
        // Must be read first, because UpdateRouteCompleteness overwrites DistanceDone.
        const int64_t before = journey->DistanceDone;
        const int64_t done = boats_->UpdateRouteCompleteness(*journey, height);
        if (done != before) {
            boats_->StoreRoute(env, boat, key, *journey);
            // Being inside the branch for changed progress, the toast is not repeated while later
            // ticks still find 50.
            if (done == 50)
                boats_->AddSnackVehicleHalfWayThere(labelOf(env, boat), journey->StartName, journey->DestinationName);
        }
        log::Debug(text);
        // Either full distance or the arrival height is enough to dock. A failed docking is only
        // logged here; a later tick tries again as long as the route is still stored.
        if (done == 100 || height >= journey->ExpectedArrivalTime) {
            auto docked = dockTheShip(boat, *journey);
            if (!docked)
                log::Error("Failed to dock", boat, docked.error());
            else
                boats_->AddSnackVehicleDocked(labelOf(env, boat), journey->DestinationName);
        }
        // A boat still sailing needs a chain for its journey's hash, so a missing one is rebuilt
        // from the boat's own data. With arrival at 700 this can happen at 699, but not from 700
        // on.
        if (height < journey->ExpectedArrivalTime && !boats_->HasChain(journey->TransactionHash)) {
            auto entry = boats_->EntryFromVehicle(boat, *journey);
            if (!entry) {
                log::Error("failed to load vehicle", key, "due to", entry.error());
                continue;
            }
            if (auto ok = boats_->AddBoatEntryAfterRestart(journey->TransactionHash, *entry); !ok)
                log::Error("Failed to make AddBoatEntryAfterRestart due to", ok.error());
            else
                log::Info("Adding vehicle", key, "to pdb database");
        }
        // During catch-up the mark is left to AfterCatchUp, which sets it once for all the
        // replayed blocks.
        if (!catchingUp) env.MarkWorldDirty();
    }
}

// The length of the hash picks the source of the docking data: with exactly kBoatHashLength
// characters the peer database is asked, otherwise the boat's own entry is used. An error leaves
// the decision to a later tick.
Status WorldTicker::dockTheShip(const std::string& boat, const Journey& journey) {
    log::Info("Trying to dock ship:", boat);
    if (journey.TransactionHash.size() == kBoatHashLength) {
        auto tail = boats_->LastChainEntry(journey.TransactionHash);
        if (!tail) {
            // A failed lookup 45 seconds after the start refuses the docking, since peers may
            // still deliver the chain; from 120 seconds on the boat docks without it. Without an
            // uptime function the value is 120, so there is no waiting.
            const int64_t up = uptime_ ? uptime_() : kPeerRefillSeconds;
            if (up < kPeerRefillSeconds) {
                log::Error("Error during docking", boat, "due to", tail.error(), "with timeout", up);
                return fail(tail.error());
            }
        }
        // Empty in two cases, a lookup that failed after the refill time and a chain without
        // entries; both lead to DockWithNoPdbEntry.
        const std::optional<ChainTail> last = tail ? *tail : std::nullopt;
        // Health of 0 or less in the last entry means the boat is destroyed instead of docked, and
        // its peer entry goes too.
        if (last && last->HealthPoints <= 0) {
            if (auto ok = boats_->DestroyVehicle(boat); !ok) log::Error("Failed to destroy vehicle", boat, ok.error());
            boats_->RemoveBoatEntry(journey.TransactionHash);
            return {};
        }
        if (last) {
            if (auto ok = boats_->Dock(boat, *last); !ok) {
                log::Error("Failed when docking due to", ok.error());
                return ok;
            }
        } else if (auto ok = boats_->DockWithNoPdbEntry(boat, journey); !ok) {
            return ok;
        }
        env_->MarkWorldDirty();
        return {};
    }
    auto entry = boats_->EntryFromVehicle(boat, journey);
    if (!entry) return fail(entry.error());
    if (auto ok = boats_->Dock(boat, *entry); !ok) {
        log::Error("Error during docking", boat, "due to", ok.error());
        return ok;
    }
    return {};
}

// The ticker is required, as it is used without a check. Each callback may be empty and is tested
// before its call.
GameClockHooks::GameClockHooks(std::shared_ptr<WorldTicker> ticker, std::function<void(int64_t)> moveTimer,
                               std::function<void()> waitForSyncNotice, std::function<bool()> chainUnreachable,
                               std::function<void()> noChainPeersNotice)
    : ticker_(std::move(ticker)),
      moveTimer_(std::move(moveTimer)),
      waitForSyncNotice_(std::move(waitForSyncNotice)),
      chainUnreachable_(std::move(chainUnreachable)),
      noChainPeersNotice_(std::move(noChainPeersNotice)) {}

bool GameClockHooks::IsFullySynced() { return ticker_->env().IsFullySynced(); }
Result<int64_t> GameClockHooks::BestHeight() { return ticker_->env().BestHeight(); }

int64_t GameClockHooks::LastProcessedHeight() {
    const std::string text = ticker_->env().GetConfiguration(kLastProcessedHeightKey);
    int64_t value = 0;
    const char* first = text.data();
    // std::from_chars takes no leading plus sign, so one is stepped over.
    if (!text.empty() && text[0] == '+') ++first;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    // The whole text must be a number in range: "+431" gives 431, while "431x", an empty text or
    // an overflow gives 0. The clock skips its catch-up on 0.
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

void GameClockHooks::StoreLastProcessedHeight(int64_t height) {
    ticker_->env().SetConfiguration(kLastProcessedHeightKey, std::to_string(height));
}

void GameClockHooks::MoveTimerToNextBlock(int64_t height) {
    if (moveTimer_) moveTimer_(height);
}

void GameClockHooks::NoticeWaitForSync() {
    if (waitForSyncNotice_) waitForSyncNotice_();
}

bool GameClockHooks::ChainUnreachable() { return chainUnreachable_ && chainUnreachable_(); }

void GameClockHooks::NoticeNoChainPeers() {
    if (noChainPeersNotice_) noChainPeersNotice_();
}

void GameClockHooks::Tick(int64_t height, bool catchingUp) { ticker_->Tick(height, catchingUp); }

void GameClockHooks::AfterCatchUp(bool stepsRan) {
    // Runs even when no step was replayed; only the dirty mark depends on stepsRan.
    CheckFacilityBirthDates(ticker_->env());
    if (auto ok = ticker_->boats().FixVehicleAnchoringPoints(); !ok)
        log::Error("Failed to fix vehicle anchoring points due to", ok.error());
    if (stepsRan) ticker_->env().MarkWorldDirty();
}

}  // namespace tlk::game
