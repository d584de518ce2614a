// Tolerant reading of JSON objects into records: keys match without regard
// to case (an exact match wins), keys without a field are ignored, missing
// keys and nulls leave the field at its zero value. A value of the wrong type
// is an error naming the key. Pure; any thread.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::json {

// The member for key (exact match first, then case-insensitive), or null.
const nlohmann::json* findKey(const nlohmann::json& object, std::string_view key);

Status readField(const nlohmann::json& object, std::string_view key, std::string& out);
Status readField(const nlohmann::json& object, std::string_view key, int64_t& out);
Status readField(const nlohmann::json& object, std::string_view key, int32_t& out);
Status readField(const nlohmann::json& object, std::string_view key, double& out);
Status readField(const nlohmann::json& object, std::string_view key, bool& out);
Status readField(const nlohmann::json& object, std::string_view key, std::vector<std::string>& out);

}  // namespace tlk::json
