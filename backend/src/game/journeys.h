// Boat journeys: an anchored boat sails one of the sea routes to another
// point. At departure a fisherman's boat fishes, the boat's entry (its state
// and cargo) is stored under its boat hash, and only then announced to the
// peers, so that no peer sees a boat at sea that is still anchored at home.
// On arrival the world clock's tick docks the boat: its hold is replaced by
// the cargo of its latest peer entry, which fights may have changed.
//
// Departures and dockings run under boatStateMutex (boats.h) from the check
// to the commit; the lock is released before the announcement, whose put on
// the outgoing queue may wait. Any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "game/boats.h"
#include "game/pdb.h"
#include "game/routes.h"
#include "game/work_env.h"
#include "p2p/api_layer.h"

namespace tlk::game {

inline constexpr double kMaxBaseVehicleSpeed = 21;
inline constexpr double kMaxSpeedModifier = 1.7;

// The route of a departure from start to destination at the best height.
Result<TravelRoute> embark(GameEnv& env, const std::string& boat, const std::string& start,
                           const std::string& destination);

// The entry the peers see of a boat on a route.
p2p::BoatEntry getBoatEntryFromVehicle(const Vehicle& view, const std::vector<VehicleInventory>& cargo,
                                       const TravelRoute& route);

Result<TravelRoute> StartVehicleJourney(GameEnv& env, GameDatabase& pdb, const std::string& boat,
                                        const std::string& destination);
// Every anchored boat of the group (all when empty, else its anchoring point
// ignoring case) to its last start ("last") or a random route ("random").
// The first failure stops the rest.
Status StartVehiclesJourney(GameEnv& env, GameDatabase& pdb, const std::string& strategy, const std::string& group);

// Docking with the journey's last peer entry, or without one.
Status Dock(GameEnv& env, GameDatabase& pdb, const std::string& boat, const ChainEntry* entry);
Status DockWithNoPdbEntry(GameEnv& env, const std::string& boat);

// The pirate hunt that a pirate's departure starts; installed by the hunts.
// The hook starts its own task and returns.
void setPirateHuntHook(std::function<void(const p2p::BoatEntry&)> hook);

}  // namespace tlk::game
