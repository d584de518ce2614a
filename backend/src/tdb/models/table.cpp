/*
 * Names the field types as text and compares strings without regard to case, which fromJson uses
 * to match JSON keys.
 */
#include "tdb/models/table.h"

#include <cctype>

namespace tlk::tdb::models {

std::string_view fieldTypeName(FieldType t) {
    switch (t) {
        case FieldType::Int32: return "int32";
        case FieldType::Int64: return "int64";
        case FieldType::Float64: return "float64";
        case FieldType::String: return "string";
        case FieldType::Custom: return "";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The cast matters: std::tolower is undefined for negative char values.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace tlk::tdb::models
