// The achievement event queue: each newly granted achievement is announced
// here once; only the event poll drains it. Any thread may use it; a full
// queue makes the granting task wait.
#pragma once

#include "base/bounded_queue.h"
#include "events/events.h"

namespace tlk::ach {

inline constexpr std::size_t kAchievementEventQueueCapacity = 10'000;

BoundedQueue<events::AchievementNewItemEvent>& AchievementEventChannel();

}  // namespace tlk::ach
