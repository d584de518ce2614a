// The result envelope of the exports (ApiReturnStruct) and the rules that
// every export shares: decimal integer arguments and the error they give.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tlk::app {

struct ApiReturnStruct {
    int64_t errorId = 0;
    std::string errorDescription;
    std::string content;

    bool IsSuccess() const { return errorId == 0; }

    // Four blanks per level, keys "errorId", "errorDescription", "Content" in
    // that order, all always present. When encoding fails: kFallbackText.
    std::string toJsonString() const;
};

// Answered when the envelope itself cannot be encoded. Not valid JSON, and
// callers that decode it fail, as they always have.
inline constexpr std::string_view kFallbackText =
    "{errorId:\"9999\",errorDescription:\"Failed to marshal ApiReturnStruct to json\"}";

inline ApiReturnStruct success(std::string content = {}) { return {0, {}, std::move(content)}; }
inline ApiReturnStruct failure(int64_t id, std::string text) { return {id, std::move(text), {}}; }

// Error id of a number argument that does not parse.
inline constexpr int64_t kErrParseInt = 99;

// An optional "+" or "-" followed by one or more decimal digits, within the
// range of int64; anything else (empty, blanks, fractions, base prefixes)
// fails with the parser's own text.
Result<int64_t> parseInt64(std::string_view text);
// The same within the range of int32.
Result<int32_t> parseInt32(std::string_view text);

// A listing or bid id: the absolute value of a signed integer ("-7" names
// row 7) that fits a 32-bit row id. A value whose absolute value passes
// 2147483647 fails rather than wrapping onto another row.
Result<int32_t> parseRowId(std::string_view text);

// The envelope for a number argument that failed to parse: id 99 with
// "BckFailedToParseInt" filled with the argument as received.
ApiReturnStruct parseIntFailure(std::string_view argument);

}  // namespace tlk::app
