// The products a factory can make now, with their work and ore price.
#pragma once

#include "models/json_record.h"
#include "models/ore_amounts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::game::factory_items {

using models::field;

using Cost = OreAmounts;

struct FactoryItems {
    std::optional<std::string> code;
    std::optional<std::string> label;
    std::optional<std::string> imgUrl;
    std::optional<std::int64_t> tier;
    std::optional<std::string> description;
    std::optional<bool> researchDone;  // the research the item needs is done
    std::optional<std::int64_t> workRequired;
    std::optional<Cost> cost;

    static constexpr auto fields() {
        using F = FactoryItems;
        return std::tuple{field("code", &F::code),
                          field("label", &F::label),
                          field("imgUrl", &F::imgUrl),
                          field("tier", &F::tier),
                          field("description", &F::description),
                          field("researchDone", &F::researchDone),
                          field("workRequired", &F::workRequired),
                          field("cost", &F::cost)};
    }
    TLK_RECORD_JSON(FactoryItems)
};

// A JSON array; the backend answers "null" when it has no list, which fails.
Result<std::vector<FactoryItems>> factoryItemsFromJson(std::string_view text);

}  // namespace tlk::models::game::factory_items
