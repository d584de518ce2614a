// Fishing sessions: the player's act of fishing from the coast, and the catch
// a fisherman's boat takes when it departs.
//
// A start draws a catch with the random event engine and keeps it pending;
// the player may release single catches; the end moves the rest into the
// home location. Starts are refused within 50 seconds of the previous start
// (either direction of the clock) and while a started session still holds
// catches to keep. A boat departure discards the pending catch and returns
// the boat's own catch, fitted into its free hold.
//
// Threads: any. One lock guards the pending catch, so a start, a release, an
// end and a boat departure never interleave on it; engine runs are
// serialised by the engine's own lock.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "game/event_engine.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "game/vehicle_inventory.h"

namespace tlk::game {


// One item of a move into the inventory.
struct CatchItem {
    std::string code;
    int64_t quantity = 0;
};

// What the session asks of other services.
class SessionServices {
public:
    virtual ~SessionServices() = default;
    virtual std::optional<EngineAssetType> AssetTypeByCode(const std::string& code) = 0;
    virtual bool HasValidPromotion(const std::string& type) = 0;
    virtual Status AddPromotion(const std::string& type, int64_t blocks) = 0;
    virtual Status FireAchievementEvent(const std::string& code) = 0;
    // The cool-down timer starts again from 0.
    virtual void ResetCoolDownTimer() = 0;
    // Moves the items into the player's default location in one transaction,
    // within the location's capacity.
    virtual Status MoveToDefaultLocation(const std::vector<CatchItem>& items) = 0;
};

inline constexpr int64_t kSessionGuardSeconds = 50;
inline constexpr const char* kErrTooFast = "you are running too fast, kill that cheat engine";
inline constexpr const char* kErrSessionRunning =
    "the session is already running and there are remaining events. Call EndSession before starting a new one";
inline constexpr const char* kFirstTimePromotion = "FIRST_TIME_FISHING";
inline constexpr int64_t kFirstTimePromotionBlocks = 2'000'000'000;

class Session {
public:
    Session(std::shared_ptr<Engine> engine, std::shared_ptr<SessionServices> services,
            std::shared_ptr<const Clock> clock);

    // Draws a new catch; refused within 50 s of the previous start or while
    // catches of a started session remain to be kept.
    Status StartSession();
    // Releases part or all of one pending catch. An index outside the catch is
    // only logged; a quantity below 1 is refused.
    Status RemoveItem(int64_t index, int64_t quantity);
    // Moves the kept catches home and empties the catch; on a failed move the
    // catch stays as it was, so the player can end again.
    Status EndSession();
    // The end as the player asks for it: grants "caught-a-fish" when the
    // session holds catches, then ends it.
    Status KeepCatch();
    // A fisherman's boat departs on a route of that distance with that much
    // free hold: discards the pending catch and returns the boat's catch.
    // Never fails; a boat without fishing minutes catches nothing.
    std::vector<VehicleInventory> FishItByBoat(int64_t distance, double freeCapacity);

    // Tests move time instead of waiting for it.
    void setClockForTesting(std::shared_ptr<const Clock> clock);

    // A copy of the pending catch.
    std::vector<FiredEvent> Events() const;
    bool HasEvents() const;

private:
    void addFirstTimeEvents();
    Status endLocked();
    bool hasRemainingEvents() const;

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<SessionServices> services_;
    std::shared_ptr<const Clock> clock_;  // guarded by mu_

    mutable std::mutex mu_;
    std::vector<FiredEvent> events_;
    bool running_ = false;
    int64_t lastRunTime_ = 0;
};

// The process's fishing session, created on first use over the process's
// engine and the game's services, timed by the system clock.
Session& GetSession();
// The process's random event engine.
std::shared_ptr<Engine> GetEngine();

}  // namespace tlk::game
