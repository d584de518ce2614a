// Amounts of the four ores, the one shape behind the snapshot's resources,
// the world's work costs and the price records of the game options.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>

namespace tlk::models {

struct OreAmounts {
    std::optional<std::int64_t> fe;
    std::optional<std::int64_t> al;
    std::optional<std::int64_t> cu;
    std::optional<std::int64_t> ti;

    static constexpr auto fields() {
        return std::tuple{field("fe", &OreAmounts::fe), field("al", &OreAmounts::al), field("cu", &OreAmounts::cu),
                          field("ti", &OreAmounts::ti)};
    }
    TLK_RECORD_JSON(OreAmounts)
};

}  // namespace tlk::models
