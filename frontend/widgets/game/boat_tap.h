// A tap on a boat's decoration on the sea map. A single boat reads its
// options, then opens its radial menu (the boat actions) once the camera has
// centred it; a group of boats opens the control centre on its boat list
// instead, and the map stays locked until that closes.
//
// Options that do not decode are shown as an error before the map is
// locked, so the boat and every other decoration still take taps.
//
// Threads: the GUI thread only.
#pragma once

#include <chrono>

namespace tlk::widgets::game {

class Boat;

// After the control centre of a group closes, its selection returns to the
// city list and no group.
inline constexpr std::chrono::milliseconds kGroupResetDelay{500};

void onBoatTap(Boat& boat);

}  // namespace tlk::widgets::game
