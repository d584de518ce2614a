/*
 * Fits the camera to the map whenever the view's size changes.
 */
#include "widgets/game/map_resize.h"

#include "platform/tilekit/game_view.h"

#include <algorithm>

namespace tlk::widgets::game {

MapResize::MapResize(const platform::tilekit::ImageFetch& backendImageFetch)
    : Decoration(QString(), QPointF(0, 0), QSizeF(1, 1)) {
    setSprite(platform::tilekit::Sprite("game/magic_pixel.png", backendImageFetch));
}

void MapResize::onGameResize(QSizeF viewSize) {
    auto* view = game();
    const QSizeF map = view ? view->mapSize() : QSizeF();
    // The empty map has nothing to fit.
    if (map.isEmpty() || viewSize.isEmpty()) return;
    // A view of 1504 by 1536 on a map of 3008 by 2048 gives 0.5 and 0.75: the zoom jumps to 0.75,
    // then glides to 0.5 on later sizes.
    const double a = viewSize.width() / map.width();
    const double b = viewSize.height() / map.height();
    auto& camera = view->camera();
    camera.setZoom(std::max(a, b));
    if (!firstRun) camera.moveTo(QPointF(map.width() / 2, map.height() / 2), a, kMoveTime);
    // Not reached for an empty map or view, so the first usable size still counts as the first.
    firstRun = false;
    view->applyCamera();
}

}  // namespace tlk::widgets::game
