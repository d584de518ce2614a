// What the player may build or open in one city now, and at what ore price.
#pragma once

#include "models/json_record.h"
#include "models/ore_amounts.h"

#include <optional>

namespace tlk::models::game::city_options {

using models::field;

using CostOfAdding = OreAmounts;

// The flags have three states: true, false and absent. `if (options.canAddMine)` therefore tests
// presence, and a flag sent as false passes it; use `value_or(false)` or dereference to get the
// answer.
struct CityOptions {
    std::optional<bool> canAddMine;
    std::optional<bool> canAddFactory;
    std::optional<bool> canAddResearchCentre;
    std::optional<bool> canOpenInventory;
    std::optional<bool> canOpenMarket;
    // Flag and price are read independently, so canAddMine being true does not prove that a price
    // came with it; test the cost before dereferencing it.
    std::optional<CostOfAdding> costOfAddingMine;
    std::optional<CostOfAdding> costOfAddingFactory;
    std::optional<CostOfAdding> costOfAddingResearchCentre;

    static constexpr auto fields() {
        using C = CityOptions;
        // Adding an option takes both a member above and its pair in this tuple.
        return std::tuple{field("canAddMine", &C::canAddMine),
                          field("canAddFactory", &C::canAddFactory),
                          field("canAddResearchCentre", &C::canAddResearchCentre),
                          field("canOpenInventory", &C::canOpenInventory),
                          field("canOpenMarket", &C::canOpenMarket),
                          field("costOfAddingMine", &C::costOfAddingMine),
                          field("costOfAddingFactory", &C::costOfAddingFactory),
                          field("costOfAddingResearchCentre", &C::costOfAddingResearchCentre)};
    }
    TLK_RECORD_JSON(CityOptions)
};

// Expects one object at the top level, not a list of cities.
Result<CityOptions> cityOptionsFromJson(std::string_view text);

}  // namespace tlk::models::game::city_options
