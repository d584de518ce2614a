/*
 * Decodes the auto-release settings from JSON text by handing them to the shared list decoder.
 */
#include "models/backend/autorelease_data.h"

namespace tlk::models::backend::autorelease_data {

TLK_RECORD_JSON_DEFINE(AutoReleaseData)

Result<std::vector<AutoReleaseData>> autoReleaseDataFromJson(std::string_view text) {
    return listFromText<AutoReleaseData>(text);
}

}  // namespace tlk::models::backend::autorelease_data
