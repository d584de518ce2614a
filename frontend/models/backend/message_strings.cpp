/*
 * Parses the JSON array of app strings into a vector of area and message records.
 */
#include "models/backend/message_strings.h"

namespace tlk::models::backend::message_strings {

TLK_RECORD_JSON_DEFINE(MessageStrings)

Result<std::vector<MessageStrings>> messageStringsFromJson(std::string_view text) {
    return listFromText<MessageStrings>(text);
}

}  // namespace tlk::models::backend::message_strings
