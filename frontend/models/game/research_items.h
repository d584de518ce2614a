// The research a research centre can run now: the same keys, types and order
// as a factory's products.
#pragma once

#include "models/game/factory_items.h"

#include <vector>

namespace tlk::models::game::research_items {

using Cost = factory_items::Cost;
using ResearchItems = factory_items::FactoryItems;

// A JSON array; the backend answers "null" when it has no list, which fails.
Result<std::vector<ResearchItems>> researchItemsFromJson(std::string_view text);

}  // namespace tlk::models::game::research_items
