// What the player may do with one boat now, and where it may sail from here.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::game::vehicle_options {

using models::field;

// One journey that may start from where the boat lies.
struct EmbarkableRoute {
    // The points and their display names are separate values; a route may carry a point without
    // its name, so a screen needs a fallback.
    std::optional<std::string> startPoint;
    std::optional<std::string> destinationPoint;
    // A whole number; absent is distinct from a distance of 0.
    std::optional<std::int64_t> distance;
    std::optional<std::string> destinationName;
    std::optional<std::string> startPointName;

    static constexpr auto fields() {
        using E = EmbarkableRoute;
        // The key order here differs from the order of the members; the pairs are tied by name and
        // pointer, not by position.
        return std::tuple{field("startPoint", &E::startPoint), field("destinationPoint", &E::destinationPoint),
                          field("distance", &E::distance), field("destinationName", &E::destinationName),
                          field("startPointName", &E::startPointName)};
    }
    TLK_RECORD_JSON(EmbarkableRoute)
};

// As these flags are optionals, a bare `if (options.canEmbark)` is also true for a flag sent as
// false; read the value inside.
struct VehicleOptions {
    std::optional<bool> canEquip;
    std::optional<bool> canOpenInventory;
    std::optional<bool> canEmbark;
    // Whether a repair is possible and whether it can be paid for are two answers, so a repair
    // button has to look at both.
    std::optional<bool> canRepair;
    std::optional<bool> canPayForRepair;
    std::optional<bool> canViewStats;
    // Read independently of currentHealth: a health bar needs both values and a maximum other than
    // 0 before dividing.
    std::optional<std::int64_t> maxHealth;
    std::optional<std::int64_t> currentHealth;
    // Absent and empty are different states here; canEmbark is a separate value and is not derived
    // from this list.
    std::optional<std::vector<EmbarkableRoute>> embarkableRoutes;

    static constexpr auto fields() {
        using V = VehicleOptions;
        return std::tuple{field("canEquip", &V::canEquip),
                          field("canOpenInventory", &V::canOpenInventory),
                          field("canEmbark", &V::canEmbark),
                          field("canRepair", &V::canRepair),
                          field("canPayForRepair", &V::canPayForRepair),
                          field("canViewStats", &V::canViewStats),
                          field("maxHealth", &V::maxHealth),
                          field("currentHealth", &V::currentHealth),
                          field("embarkableRoutes", &V::embarkableRoutes)};
    }
    TLK_RECORD_JSON(VehicleOptions)
};

Result<VehicleOptions> vehicleOptionsFromJson(std::string_view text);

}  // namespace tlk::models::game::vehicle_options
