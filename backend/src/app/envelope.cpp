/*
 * Encodes the result envelope and parses the number arguments of the exports. Parsing is left to
 * utils; row ids get a further range check here.
 */
#include "app/envelope.h"

#include "platform/json/writer.h"
#include "tdb/maps/app_string_map.h"
#include "utils/quoted.h"
#include "utils/utils.h"

#include <cstdint>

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

Result<int32_t> parseRowId(std::string_view text) {
    auto n = parseInt64(text);
    if (!n) return fail(n.error());
    // Checked in 64 bits before narrowing. The lower bound is -2147483647, not INT32_MIN: the
    // absolute value of -2147483648 would be 2147483648, one more than a row id can hold.
    if (*n < -int64_t{INT32_MAX} || *n > INT32_MAX)
        return fail("row id out of range: " + utils::Quoted(text));
    return static_cast<int32_t>(*n < 0 ? -*n : *n);
}

ApiReturnStruct parseIntFailure(std::string_view argument) {
    return failure(kErrParseInt, tdb::maps::AsString("BckFailedToParseInt", utils::Quoted(argument)));
}

}  // namespace tlk::app
