/*
 * Decodes a session's event list and supplies the table that links the JSON word for an event's
 * source to its enum value.
 */
#include "models/backend/fishing_content_data.h"

namespace tlk::models::backend::fishing_content_data {

TLK_RECORD_JSON_DEFINE(FishingContent)

const EnumValues<EventSource>& eventSourceValues() {
    // Built once, on the first call; the returned reference stays valid after that.
    static const EnumValues<EventSource> table({{"assettype", EventSource::ASSETTYPE}});
    return table;
}

Result<std::vector<FishingContent>> fishingContentFromJson(std::string_view text) {
    return listFromText<FishingContent>(text);
}

}  // namespace tlk::models::backend::fishing_content_data
