// The price of repairing a boat for coins.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>

namespace tlk::models::backend::veh_price_to_repair {

using models::field;

struct VehicleRepairPrice {
    std::optional<std::int64_t> currentHealth;
    std::optional<std::int64_t> maxHealth;
    // Read from "pricePerUnit"; the backend names its key
    // "pricePerUnitOfRepair", so this stays empty, and nothing reads it.
    std::optional<std::int64_t> pricePerUnit;
    std::optional<std::int64_t> total;

    static constexpr auto fields() {
        using V = VehicleRepairPrice;
        return std::tuple{field("currentHealth", &V::currentHealth), field("maxHealth", &V::maxHealth),
                          field("pricePerUnit", &V::pricePerUnit), field("total", &V::total)};
    }
    TLK_RECORD_JSON(VehicleRepairPrice)
};

Result<VehicleRepairPrice> vehicleRepairPriceFromJson(std::string_view text);

}  // namespace tlk::models::backend::veh_price_to_repair
