// The inventory event queue: every addition to and transfer between
// inventory locations is announced here; only the event poll drains it.
// Any thread may emit; a full queue makes the producer wait.
#pragma once

#include <cstdint>
#include <string>

#include "base/bounded_queue.h"
#include "events/events.h"

namespace tlk::inv {

inline constexpr std::size_t kInventoryEventQueueCapacity = 10'000;

BoundedQueue<events::InventoryNewItemEvent>& InventoryEventChannel();

// Queues one event stamped with the current time; waits while the queue is full.
void EmitEvent(const std::string& assetCode, int64_t quantity, bool isShipEvent);

}  // namespace tlk::inv
