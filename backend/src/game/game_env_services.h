// The game environment of the running program: LiveGameHooks filled from the
// inventory service (moves within capacity, removals, the inventory event
// queue), the tier rules over the player's melds, achievements, the toast
// store, the world view's dirty flag and the chain height through the current
// wallet (no wallet or chain service: an error and "not synced"). The world
// clock's hooks add the in-game cool-down timer and the wait-for-sync toast.
//
// Start-up calls installServiceGameEnv once the store is open; any thread may
// call these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "game/game_env_live.h"
#include "game/world_clock_tick.h"

namespace tlk::timer {
class InAppTimer;
}

namespace tlk::game {

LiveGameHooks serviceGameHooks();

// Builds the environment over serviceGameHooks, installs it with setGameEnv
// and returns it.
std::shared_ptr<GameEnv> installServiceGameEnv();

// The clock's hooks over the ticker, moving the given cool-down timer (the
// process's when null) and posting the wait-for-sync toast, or the toast
// that no chain peer can be reached while the light client says so. onNewHeight runs
// on the clock's thread at each height it moves to; it must only hand work
// on, never wait.
std::shared_ptr<GameClockHooks> makeServiceClockHooks(std::shared_ptr<WorldTicker> ticker,
                                                      timer::InAppTimer* coolDown = nullptr,
                                                      std::function<void(int64_t)> onNewHeight = {});

}  // namespace tlk::game
