// The achievement list: every achievement type and whether the player has it.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::achievement_data {

using models::field;

// One achievement type, with the player's own state in the same record: hasAchivement says whether
// the player has it, so no second list has to be matched by id.
struct AchievementData {
    std::optional<std::int64_t> id;
    std::optional<std::string> code;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::int64_t> rndBumper;
    std::optional<std::string> imgActive;
    std::optional<std::string> imgNa;
    std::optional<std::int64_t> xpValue;
    std::optional<std::string> message;
    // Spelled like its JSON key; changing the key string in fields() would break the match. A
    // missing flag is empty, not false.
    std::optional<bool> hasAchivement;

    static constexpr auto fields() {
        using A = AchievementData;
        // "ID" differs from its member in case; the other keys equal their member names.
        return std::tuple{field("ID", &A::id),
                          field("code", &A::code),
                          field("label", &A::label),
                          field("description", &A::description),
                          field("rndBumper", &A::rndBumper),
                          field("imgActive", &A::imgActive),
                          field("imgNa", &A::imgNa),
                          field("xpValue", &A::xpValue),
                          field("message", &A::message),
                          field("hasAchivement", &A::hasAchivement)};
    }
    TLK_RECORD_JSON(AchievementData)
};

// The records own their strings, so the text may be released after the call.
Result<std::vector<AchievementData>> achievementDataFromJson(std::string_view text);

}  // namespace tlk::models::backend::achievement_data
