#include "models/json_record.h"

namespace tlk::models {

namespace {

// Whether arrays and objects nest deeper than kMaxJsonDepth, counted on the
// raw text (brackets inside strings do not count) before the reader sees it.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
    if (nestsTooDeep(text)) return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return fail("not a JSON document");
    return doc;
}

}  // namespace tlk::models
