// What both map views take from the tile-map kit the same way: the game's
// clock (the frontend's one scheduler), the facade's two asset getters, and
// a map loader for a map of the asset tree at the forced tile size of both
// shipped maps.
//
// Threads: the GUI thread only.
#pragma once

#include "api/backend.h"
#include "platform/tilekit/game_view.h"
#include "platform/tilekit/map_loader.h"

#include <memory>

namespace tlk::widgets::game {

// Both maps are one tile of this size.
inline constexpr QSizeF kForcedTileSize{3008, 2048};

// The scheduler installed when the call is made (a test's, or Qt's timers).
platform::tilekit::GameClock gameClock();
platform::tilekit::ImageFetch imageGetter(api::Backend& backend);
std::unique_ptr<platform::tilekit::MapLoader> makeMapLoader(const QString& mapPath, api::Backend& backend);

}  // namespace tlk::widgets::game
