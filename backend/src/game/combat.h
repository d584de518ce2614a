// Pirate hunts and fights. A pirate's journey starts a hunt: a task that
// looks in the peer boat database for boats it can intercept, asks the peers
// for a fight lock on one, fights it, lets the winner take spoils and
// announces both boats' new states with the fight log. Fights happen only at
// the pirate's node; other nodes learn of them from the announced entries.
//
// A hunt reads the database under its lock and fights on copies. Each fight
// draws from a generator of its own, seeded with the current second of the
// injected clock, so a fight is repeatable. Any thread; a hunt runs on its
// own.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "game/fight_log.h"
#include "game/pdb.h"
#include "game/work_env.h"
#include "game/world_clock.h"
#include "p2p/api_layer.h"

namespace tlk::game {

struct AttackableTargetEntry {
    int64_t TimeToInterceptInBlocks = 0;
    p2p::BoatEntry Boat;  // the target's current state: its chain's last entry
};

struct FightOutcome {
    p2p::BoatEntry Winner;
    p2p::BoatEntry Loser;
    FightLog Log;
};

struct ShotResult {
    int32_t Hull = 0;
    int32_t Crew = 0;
    bool Critical = false;
    bool operator==(const ShotResult&) const = default;
};

using FightRng = std::mt19937_64;

// Quantity of the first cargo line with exactly that code; 0 without one.
int32_t getBoatAmmoCount(const p2p::BoatEntry& entry, const std::string& code);
// Armour-piercing plus anti-infantry.
int64_t getBoatTotalAmmoCount(const p2p::BoatEntry& entry);

class CombatService {
public:
    CombatService(GameEnv& env, GameDatabase& pdb, std::shared_ptr<const Clock> clock,
                  std::shared_ptr<Sleeper> sleeper);

    // The hunt of one pirate journey; returns when it ends (or stop).
    void DoThePirateWork(p2p::BoatEntry pirate, std::stop_token stop = {});

    // The targets, nearest first, or stop: no ammunition, no cannon, docked.
    std::pair<std::vector<AttackableTargetEntry>, bool> getAtackableFishBoats(const p2p::BoatEntry& pirate);
    static bool isShipInterceptable(const p2p::BoatEntry& pirate, const p2p::BoatEntry& target);
    // Blocks until the pirate meets the target at height h; -1 when it cannot.
    static int64_t calculateInterceptTimeInBlocks(const p2p::BoatEntry& pirate, const p2p::BoatEntry& target,
                                                  int64_t h);

    FightOutcome fight(p2p::BoatEntry pirate, p2p::BoatEntry target);
    ShotResult fireCannon(p2p::BoatEntry& shooter, const p2p::VehicleWeapon& weapon, FightRng& rng);
    std::vector<FightSpoil> takeTheSpoils(p2p::BoatEntry& winner, p2p::BoatEntry& loser, FightRng& rng);
    // (count, volume per unit) that a winner may take of a line into `room`.
    static std::pair<double, double> takeXFromInventory(const p2p::FishingBoatInventory& line, double room,
                                                        FightRng& rng);
    double getUsedInventoryCapacity(const p2p::BoatEntry& entry);

private:
    bool isMyLocation(const std::string& code);

    GameEnv& env_;
    GameDatabase& pdb_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<Sleeper> sleeper_;
};

// Starts a hunt for the process's game on a task of its own (the journeys'
// hunt hook).
void startPirateHunt(const p2p::BoatEntry& pirate);
// Ends every hunt of the process (each at its next wait) and waits for them,
// so that no hunt outlives the game that started it; the game's stop calls it.
void stopPirateHunts();
// Hunt tasks of the process not yet waited for, running or ended.
std::size_t pirateHuntTasks();

}  // namespace tlk::game
