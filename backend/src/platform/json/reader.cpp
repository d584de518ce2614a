/*
 * Looks up one member of a parsed JSON object and copies it into a typed variable. The readField
 * overloads share findKey for the lookup and typeError for the message, and they write to out only
 * after the value has passed its checks, so a missing key, a null or an error leaves the caller's
 * value as it was. The int32_t overload goes through the int64_t one and adds a range check.
 */
#include "platform/json/reader.h"

#include <cctype>
#include <limits>

namespace tlk::json {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // tolower is undefined for negative char values, hence the casts to unsigned char.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

Error typeError(std::string_view key, const nlohmann::json& v, std::string_view want) {
    return Error("json: cannot unmarshal " + std::string(v.type_name()) + " into field " + std::string(key) +
                 " of type " + std::string(want));
}

}  // namespace

// The pointer leads into object, so it is good only while object lives and the member stays in it.
const nlohmann::json* findKey(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto exact = object.find(std::string(key));
    if (exact != object.end()) return &*exact;
    // Several keys may differ only in case; the first in iteration order wins. nlohmann::json
    // sorts its keys, so a search for id takes ID before Id.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (equalFold(it.key(), key)) return &it.value();
    return nullptr;
}

Status readField(const nlohmann::json& object, std::string_view key, std::string& out) {
    auto v = findKey(object, key);
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return fail(typeError(key, *v, "string"));
    out = v->get<std::string>();
    return {};
}

Status readField(const nlohmann::json& object, std::string_view key, int64_t& out) {
    auto v = findKey(object, key);
    if (!v || v->is_null()) return {};
    if (v->is_number_integer()) {
        out = v->get<int64_t>();
        return {};
    }
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(v->get<uint64_t>());
        return {};
    }
    return fail(typeError(key, *v, "int64"));
}

Status readField(const nlohmann::json& object, std::string_view key, int32_t& out) {
    // Starting from out lets a missing key or a null pass the range check and come back unchanged.
    // 3000000000 fits int64_t but is over 2147483647, so it is refused below.
    int64_t wide = out;
    if (auto s = readField(object, key, wide); !s) return s;
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        return fail("json: value of field " + std::string(key) + " overflows int32");
    out = static_cast<int32_t>(wide);
    return {};
}

Status readField(const nlohmann::json& object, std::string_view key, double& out) {
    auto v = findKey(object, key);
    if (!v || v->is_null()) return {};
    if (!v->is_number()) return fail(typeError(key, *v, "float64"));
    out = v->get<double>();
    return {};
}

Status readField(const nlohmann::json& object, std::string_view key, bool& out) {
    auto v = findKey(object, key);
    if (!v || v->is_null()) return {};
    if (!v->is_boolean()) return fail(typeError(key, *v, "bool"));
    out = v->get<bool>();
    return {};
}

Status readField(const nlohmann::json& object, std::string_view key, std::vector<std::string>& out) {
    auto v = findKey(object, key);
    if (!v || v->is_null()) return {};
    if (!v->is_array()) return fail(typeError(key, *v, "[]string"));
    // Built aside so that a bad element halfway, as in ["a", 1], leaves out untouched.
    std::vector<std::string> r;
    for (const auto& e : *v) {
        if (!e.is_string()) return fail(typeError(key, e, "string"));
        r.push_back(e.get<std::string>());
    }
    out = std::move(r);
    return {};
}

}  // namespace tlk::json
