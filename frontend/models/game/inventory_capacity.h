// How full a location's inventory is. The backend answers two zeros for a
// location it does not know.
#pragma once

#include "models/json_record.h"

#include <optional>

namespace tlk::models::game::inventory_capacity {

using models::field;

struct InventoryCapacity {
    std::optional<double> currentCapacity;
    std::optional<double> maxCapacity;

    static constexpr auto fields() {
        return std::tuple{field("CurrentCapacity", &InventoryCapacity::currentCapacity),
                          field("MaxCapacity", &InventoryCapacity::maxCapacity)};
    }
    TLK_RECORD_JSON(InventoryCapacity)
};

Result<InventoryCapacity> inventoryCapacityFromJson(std::string_view text);

}  // namespace tlk::models::game::inventory_capacity
