// A tap on a harbour town of the sea map: the city reads its options, then
// opens its radial menu once the camera has centred it. The five items
// build a mine, a factory or a research centre (the facility actions, whose
// hover panels show the building price in metals) or open the city's market
// or inventory page with the city's data already loaded.
//
// Options that do not decode are shown as an error before the map is
// locked, so the city and every other decoration still take taps. A failed
// view load ends an open action without switching the page (the menu has
// closed already). Every way out of the menu ends in the city's closeMenu.
//
// Threads: the GUI thread only; the backend is asked synchronously.
#pragma once

namespace tlk::widgets::game {

class City;

void onCityTap(City& city);

}  // namespace tlk::widgets::game
