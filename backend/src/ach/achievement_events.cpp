/*
 * Creates the achievement queue on first use and never destroys it, so threads still running at
 * exit can use it.
 */
#include "ach/achievement_events.h"

namespace tlk::ach {

BoundedQueue<events::AchievementNewItemEvent>& AchievementEventChannel() {
    static auto& queue = *new BoundedQueue<events::AchievementNewItemEvent>(kAchievementEventQueueCapacity);
    return queue;
}

}  // namespace tlk::ach
