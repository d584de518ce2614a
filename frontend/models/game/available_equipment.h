// The free items of one equipment kind (cannons, hull plates, cargo
// expansions or engines) at a location.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::game::available_equipment {

using models::field;

// One free item; the backend's other line keys are not read.
struct EquipItem {
    std::optional<std::int64_t> id;  // inventory line number
    std::optional<std::string> code;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::string> image;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> tier;

    static constexpr auto fields() {
        using E = EquipItem;
        return std::tuple{field("ID", &E::id),       field("Code", &E::code),         field("Label", &E::label),
                          field("Description", &E::description), field("Image", &E::image),
                          field("Quantity", &E::quantity), field("Tier", &E::tier)};
    }
    TLK_RECORD_JSON(EquipItem)
};

// The capacity in use may be fractional; the location's capacity is whole.
struct AvailableEquipment {
    std::optional<std::string> locationCode;
    std::optional<std::string> locationLabel;
    std::optional<std::int64_t> maxCapacity;
    std::optional<double> currentCapacity;
    std::optional<std::vector<EquipItem>> items;  // absent when there are none

    static constexpr auto fields() {
        using A = AvailableEquipment;
        return std::tuple{field("LocationCode", &A::locationCode), field("LocationLabel", &A::locationLabel),
                          field("MaxCapacity", &A::maxCapacity), field("CurrentCapacity", &A::currentCapacity),
                          field("Items", &A::items)};
    }
    TLK_RECORD_JSON(AvailableEquipment)
};

Result<AvailableEquipment> availableEquipmentFromJson(std::string_view text);

}  // namespace tlk::models::game::available_equipment
