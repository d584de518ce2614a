// LakeMap: the home page's game view while the player lives on the lake. It
// draws the lake tile map and one animated scene of the player fishing,
// chosen once when the view is first shown: from a motor boat if the player
// owns one, else from a rowing boat, else from the shore. A map without the
// scene's object (or one that failed to load) shows the lake alone. No
// timers of its own, no taps, no overlay.
//
// Threads: the GUI thread only; M35 is asked synchronously on first showing.
#pragma once

#include "api/backend.h"
#include "platform/tilekit/game_view.h"

#include <QWidget>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::game {

class LakeMap : public QWidget {
public:
    static constexpr const char* kMapPath = "game/tile/lake_map.json";
    static constexpr QRgb kBackground = 0xFF52EBED;

    explicit LakeMap(api::Backend& backend = api::Backend::instance(), QWidget* parent = nullptr);

    platform::tilekit::GameView& gameView() { return *view_; }
    // True when a decoration has exactly this id.
    bool decorationRendered(const QString& id) const;

private:
    void initGameMap();
    void _renderWorld();
    void renderFisherman();
    void renderLakeBoat();
    void renderLakeMotorBoat();
    bool owns(const char* assetCode);

    api::Backend& backend_;
    platform::tilekit::GameView* view_;
    bool firstRun = true;
};

// Registers the view as "LakeMap" with the later screens.
void registerLakeMap(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::game
