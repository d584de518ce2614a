// What the player may do with one facility now, and at what ore price.
#pragma once

#include "models/json_record.h"
#include "models/ore_amounts.h"

#include <optional>

namespace tlk::models::game::facility_options {

using models::field;

using CostOfUpgrade = OreAmounts;

// The backend also sends the running work ("currentWork"); the world records
// carry it, so it is not read here.
struct FacilityOptions {
    std::optional<bool> canDismantle;
    std::optional<bool> canUpgrade;
    std::optional<bool> canAssignNewWork;
    std::optional<bool> canCancelWork;
    std::optional<bool> canViewStats;
    std::optional<bool> canSetAutoWork;
    std::optional<bool> isAutoWorkSet;
    std::optional<CostOfUpgrade> costOfUpgrade;
    std::optional<CostOfUpgrade> dismantleGain;  // ore returned by dismantling

    static constexpr auto fields() {
        using F = FacilityOptions;
        return std::tuple{field("canDismantle", &F::canDismantle),
                          field("canUpgrade", &F::canUpgrade),
                          field("canAssignNewWork", &F::canAssignNewWork),
                          field("canCancelWork", &F::canCancelWork),
                          field("canViewStats", &F::canViewStats),
                          field("canSetAutoWork", &F::canSetAutoWork),
                          field("isAutoWorkSet", &F::isAutoWorkSet),
                          field("costOfUpgrade", &F::costOfUpgrade),
                          field("dismantleGain", &F::dismantleGain)};
    }
    TLK_RECORD_JSON(FacilityOptions)
};

Result<FacilityOptions> facilityOptionsFromJson(std::string_view text);

}  // namespace tlk::models::game::facility_options
