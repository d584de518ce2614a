/*
 * Builds inventory events and puts them in one process-wide queue, which is created on first use
 * and never destroyed, so threads still emitting at exit keep a valid queue.
 */
#include "inv/inventory_events.h"

#include "base/clock.h"

namespace tlk::inv {

BoundedQueue<events::InventoryNewItemEvent>& InventoryEventChannel() {
    static auto& queue = *new BoundedQueue<events::InventoryNewItemEvent>(kInventoryEventQueueCapacity);
    return queue;
}

void EmitEvent(const std::string& assetCode, int64_t quantity, bool isShipEvent) {
    events::InventoryNewItemEvent e;
    e.EventName = "new-inventory-from-shop";
    e.EventTime = systemClock()->unixSeconds();
    e.IsShipEvent = isShipEvent;
    e.AssetCode = assetCode;
    e.Quantity = quantity;
    InventoryEventChannel().put(std::move(e));
}

}  // namespace tlk::inv
