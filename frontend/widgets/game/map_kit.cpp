/*
 * Adapts the scheduler and the backend's resource calls to the function types that the tile kit
 * expects.
 */
#include "widgets/game/map_kit.h"

#include "helper/scheduler.h"

namespace tlk::widgets::game {

namespace tk = platform::tilekit;

tk::GameClock gameClock() {
    return {
        [] { return helper::Scheduler::instance().now(); },
        [](std::chrono::milliseconds period, QObject* context, std::function<void()> task) {
            helper::Scheduler::instance().every(period, context, std::move(task));
        },
    };
}

tk::ImageFetch imageGetter(api::Backend& backend) {
    // The backend is captured by reference, so it must outlive the fetcher and any loader or
    // sprite that keeps it.
    return [&backend](const QString& path) { return backend.game().getImageResource(path); };
}

std::unique_ptr<tk::MapLoader> makeMapLoader(const QString& mapPath, api::Backend& backend) {
    return std::make_unique<tk::MapLoader>(
        mapPath, [&backend](const QString& path) { return backend.game().getJsonResource(path); },
        imageGetter(backend), kForcedTileSize);
}

}  // namespace tlk::widgets::game
