// The boats, journeys and peer boat database of this package as the world
// clock's tick reaches them (BoatWorld), over a game environment and a peer
// boat database. Journey::route carries a TravelRoute, ChainTail::entry a
// ChainEntry. Any thread.
#pragma once

#include <memory>

#include "game/pdb.h"
#include "game/world_clock_tick.h"

namespace tlk::game {

std::shared_ptr<BoatWorld> makeBoatWorld(std::shared_ptr<GameEnv> env, GameDatabase& pdb);

}  // namespace tlk::game
