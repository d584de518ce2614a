// The auto-release setting of each asset type.
#pragma once

#include "models/json_record.h"

#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::autorelease_data {

using models::field;

// One asset type and its setting; code is what ties the entry to an asset, label and image are for
// display.
struct AutoReleaseData {
    std::optional<std::string> code;
    std::optional<std::string> label;
    std::optional<std::string> image;
    // An empty optional means no setting was sent, which is not the same as false.
    std::optional<bool> isAutoReleaseSet;

    static constexpr auto fields() {
        using A = AutoReleaseData;
        // All four keys start with a capital, the members do not.
        return std::tuple{field("Code", &A::code), field("Label", &A::label), field("Image", &A::image),
                          field("IsAutoReleaseSet", &A::isAutoReleaseSet)};
    }
    TLK_RECORD_JSON(AutoReleaseData)
};

Result<std::vector<AutoReleaseData>> autoReleaseDataFromJson(std::string_view text);

}  // namespace tlk::models::backend::autorelease_data
