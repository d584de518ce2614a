// The game's own ends of the process: the agreement's No, the restart
// notice after an update, and the closing of the window. Each stops the
// polling worker first (bounded), so no tick runs into a backend or a store
// being torn down, and writes the preferences to disk.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

namespace tlk::frontend {

// Stops the poll and writes the preferences of `container`.
void prepareExit(GlobalStateContainer& container = globalStateContainer());

// prepareExit, waits for the running slow actions, then ends the event loop
// with `exitCode` (queued, so it also ends a loop that has not started yet).
void endGame(int exitCode = 0, GlobalStateContainer& container = globalStateContainer());

}  // namespace tlk::frontend
