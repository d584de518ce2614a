// Holding the process-wide logger's lines until the configured level is
// known. Start-up logs at debug level until it has read the configuration;
// without a hold those lines (the whole configuration among them) would open
// a log whose configured level shows errors only.
//
// While holding, lines of the process-wide logger below the error level are
// kept (at most kMaxHeldLines, each with its own time) instead of written;
// error lines are written at once, since no level hides them and the process
// may end before the level is known. releaseHeld sets the level, writes the
// held lines at or above it in their order and with their time, and ends the
// hold. Any thread; a line logged while releaseHeld runs comes after the
// held ones.
#pragma once

#include <cstddef>

namespace tlk::log {

inline constexpr std::size_t kMaxHeldLines = 1000;

void holdUntilLevelKnown();
void releaseHeld(int level);
bool holding();

}  // namespace tlk::log
