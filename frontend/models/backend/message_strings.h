// The entries of the app-string file.
#pragma once

#include "models/json_record.h"

#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::message_strings {

using models::field;

struct MessageStrings {
    std::optional<std::string> area;     // the key screens ask by
    std::optional<std::string> message;  // may hold placeholders such as "#TIER#"

    static constexpr auto fields() {
        return std::tuple{field("area", &MessageStrings::area), field("message", &MessageStrings::message)};
    }
    TLK_RECORD_JSON(MessageStrings)
};

Result<std::vector<MessageStrings>> messageStringsFromJson(std::string_view text);

}  // namespace tlk::models::backend::message_strings
