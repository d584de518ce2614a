// The home-city dialog: the player, leaving the lake for the sea, picks one
// of the four harbour cities as home. Each city's tile shows its badge,
// resource and travel routes; pointing at a tile marks the city on the map
// beside them. It has no close button and ignores clicks beside it: a click
// on a city is the only way out, and closes it whatever the backend says.
//
// Threads: the GUI thread only.
#pragma once

#include "later_screens.h"
#include "widgets/common_widgets/dialog_host.h"

namespace tlk::widgets::common_widgets {

inline constexpr QSize kHomeCityDialogSize{950, 550};

OverlayDialog* showHomeCityDialog(QWidget* context);

// Registers it under `LaterScreens::kHomeCityDialog` (no arguments).
void registerHomeCityDialog(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::common_widgets
