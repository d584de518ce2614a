#include "app/envelope.h"

#include "platform/json/writer.h"
#include "tdb/maps/app_string_map.h"
#include "utils/utils.h"


namespace tlk::app {

std::string ApiReturnStruct::toJsonString() const {
    nlohmann::ordered_json j;
    j["errorId"] = errorId;
    j["errorDescription"] = errorDescription;
    j["Content"] = content;
    auto text = json::write(j, json::Layout::Indented);
    if (!text) return std::string(kFallbackText);
    return *text;
}

Result<int64_t> parseInt64(std::string_view text) { return utils::ParseInt64(text); }
Result<int32_t> parseInt32(std::string_view text) { return utils::ParseInt32(text); }

ApiReturnStruct parseIntFailure(std::string_view argument) {
    return failure(kErrParseInt, tdb::maps::AsString("BckFailedToParseInt", std::string(argument)));
}

}  // namespace tlk::app
