#include "models/backend/message_strings.h"

namespace tlk::models::backend::message_strings {

Result<std::vector<MessageStrings>> messageStringsFromJson(std::string_view text) {
    return listFromText<MessageStrings>(text);
}

}  // namespace tlk::models::backend::message_strings
