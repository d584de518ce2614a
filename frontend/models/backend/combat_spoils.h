// The spoils of a fight as the battle result lists them.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::combat_spoils {

using models::field;

// One asset among the spoils. The record brings its own label, image and description, so the
// result can be shown without asking for the asset separately.
struct CombatSpoilAsset {
    std::optional<std::string> code;
    std::optional<std::string> assetImage;
    std::optional<std::string> assetLabel;
    std::optional<std::string> assetDescription;
    std::optional<double> assetVolume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> assetTier;

    static constexpr auto fields() {
        using C = CombatSpoilAsset;
        // The one member whose name differs from its key: code is filled from "assetCode", while
        // the others match theirs exactly.
        return std::tuple{field("assetCode", &C::code),
                          field("assetImage", &C::assetImage),
                          field("assetLabel", &C::assetLabel),
                          field("assetDescription", &C::assetDescription),
                          field("assetVolume", &C::assetVolume),
                          field("quantity", &C::quantity),
                          field("assetTier", &C::assetTier)};
    }
    TLK_RECORD_JSON(CombatSpoilAsset)
};

// Despite its name it looks nothing up: it decodes a JSON list, one record per entry.
Result<std::vector<CombatSpoilAsset>> assetLookupFromJson(std::string_view text);

}  // namespace tlk::models::backend::combat_spoils
