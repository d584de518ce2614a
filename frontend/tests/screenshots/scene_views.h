// The views the page scenes load, shared with the layout's page scenes so
// that the game window shows each page filled: the fake backend is scripted
// with real documents and the views are loaded into the process's store.
#pragma once

#include "screenshots/scene.h"

#include <string>

namespace tlk::test {

// The market view of a city, as M43 answers it.
std::string marketSceneView(const char* code, const char* label);
// Loads the shop view, the gold and silver drafts and the stocks.
void loadShopSceneViews(SceneContext& ctx);
// Loads the badges and the melds.
void loadAchievementSceneViews(SceneContext& ctx);

}  // namespace tlk::test
