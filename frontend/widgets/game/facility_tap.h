// A tap on a mine, factory or research centre of the sea map: the facility
// reads its options, then opens its radial menu (the facility actions) once
// the camera has centred it. Every action ends in the decoration's
// closeMenu; a success also removes the decoration until the map's next
// redraw draws the facility in its new state. Auto work only closes the
// menu.
//
// Options that do not decode are shown as an error before the map is
// locked, so the facility and every other decoration still take taps.
//
// Threads: the GUI thread only.
#pragma once

#include "platform/tilekit/decoration.h"

namespace tlk::widgets::game {

// Does nothing for a decoration that is no Factory, Mine or Research.
void onFacilityTap(platform::tilekit::Decoration& decoration);

}  // namespace tlk::widgets::game
