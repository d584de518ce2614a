#include "ach/achievement_events.h"

namespace tlk::ach {

BoundedQueue<events::AchievementNewItemEvent>& AchievementEventChannel() {
    static BoundedQueue<events::AchievementNewItemEvent> queue(kAchievementEventQueueCapacity);
    return queue;
}

}  // namespace tlk::ach
