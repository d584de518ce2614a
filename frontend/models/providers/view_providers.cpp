#include "models/providers/view_providers.h"

#include <algorithm>

namespace tlk::models::providers::view_providers {

void MarketItemsNotifier::removeItem(std::int64_t id) {
    auto& list = mutableValue();
    if (!list) return;
    std::erase_if(*list, [id](const MarketItems& item) { return item.id == id; });
    // A new list object, so that watchers see a change even when no listing
    // bore the number.
    set(std::make_shared<std::vector<MarketItems>>(*list));
}

}  // namespace tlk::models::providers::view_providers
