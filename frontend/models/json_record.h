// Records decoded from the backend's JSON answers, built from one field table
// per record: each record lists its keys once, in a static `fields()`, and the
// same table drives decoding (`decodeRecord`) and encoding (`encodeRecord`).
//
// Decoding is strict and the same for every record:
// - every field is a std::optional (lists a std::optional<std::vector>); a
//   missing key and a null value both leave it empty, so an absent list stays
//   distinct from an empty one;
// - a present value must already have the field's JSON type: an integer field
//   takes only integer tokens ("3", never "3.0" or "1e3") within the signed
//   64-bit range, a real field any number, a boolean only true or false;
// - a list takes an array whose every element has the element's type (a null
//   element fails);
// - an enumeration reads its text through its unit's EnumValues; an unknown
//   text or a value that is not text leaves the field empty;
// - any other mismatch fails the whole decode: no partial record.
// Keys not in a table are ignored. Nothing here throws.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tlk::models {

using Json = nlohmann::ordered_json;
// What toJson returns: the record's keys in table order.
using OrderedJson = nlohmann::ordered_json;

// Deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxJsonDepth = 64;

// Parses a whole document; text that is not JSON, or nested deeper than
// kMaxJsonDepth, is an error.
Result<Json> parseJson(std::string_view text);

// A two-way table between the JSON texts of a text-coded enumeration and its
// values. `reverse` is built from `map` on first use and kept.
template <class E>
class EnumValues {
public:
    explicit EnumValues(std::map<std::string, E, std::less<>> map) : map_(std::move(map)) {}

    const std::map<std::string, E, std::less<>>& map() const { return map_; }

    const std::map<E, std::string>& reverse() const {
        std::call_once(reverseOnce_, [this] {
            for (const auto& [text, value] : map_) reverse_.emplace(value, text);
        });
        return reverse_;
    }

    std::optional<E> find(std::string_view text) const {
        auto it = map_.find(text);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, E, std::less<>> map_;
    mutable std::once_flag reverseOnce_;
    mutable std::map<E, std::string> reverse_;
};

// One entry of a record's field table: a key and the member it fills.
template <class R, class T>
struct Field {
    const char* key;
    std::optional<T> R::*member;
};

// An enumeration field: read and written through its unit's table.
template <class R, class E>
struct EnumField {
    const char* key;
    std::optional<E> R::*member;
    const EnumValues<E>& (*table)();
};

template <class R, class T>
constexpr Field<R, T> field(const char* key, std::optional<T> R::*member) {
    return {key, member};
}

// A field whose value its record shares with copies made by copyWith; empty
// is a null pointer.
template <class R, class T>
struct SharedField {
    const char* key;
    std::shared_ptr<T> R::*member;
};

template <class R, class T>
constexpr SharedField<R, T> field(const char* key, std::shared_ptr<T> R::*member) {
    return {key, member};
}

template <class R, class E>
constexpr EnumField<R, E> enumField(const char* key, std::optional<E> R::*member, const EnumValues<E>& (*table)()) {
    return {key, member, table};
}

template <class T>
concept TableRecord = requires { T::fields(); };

// A record with its own fromJson (one that adds rules to its table's).
template <class T>
concept DecodableRecord = requires(const Json& j) {
    { T::fromJson(j) } -> std::same_as<Result<T>>;
};

template <class R>
Result<R> decodeRecord(const Json& object);
template <class R>
OrderedJson encodeRecord(const R& record);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
constexpr const char* typeName() {
    if constexpr (std::is_same_v<T, std::string>) return "text";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "integer";
    else if constexpr (std::is_same_v<T, double>) return "number";
    else if constexpr (std::is_same_v<T, bool>) return "boolean";
    else if constexpr (IsVector<T>::value) return "array";
    else return "object";
}

inline Error typeError(const char* expected, const Json& value) {
    return Error(std::string("expected ") + expected + ", got " + value.type_name());
}

// "key: cause", or "key[i]: cause" for a list element's error.
inline Error located(std::string_view key, const Error& cause) {
    const auto& m = cause.message();
    return Error(std::string(key) + (m.starts_with('[') ? "" : ": ") + m);
}

// Decodes one present, non-null value into `out`. Errors say where, below
// this value, the decode failed; the caller adds this value's key.
template <class T>
Status decodeValue(const Json& value, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return fail(typeError("text", value));
        out = value.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail("integer out of range");
            out = static_cast<std::int64_t>(u);
        } else if (value.is_number_integer()) {
            out = value.get<std::int64_t>();
        } else {
            return fail(typeError("integer", value));
        }
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) return fail(typeError("number", value));
        out = value.get<double>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return fail(typeError("boolean", value));
        out = value.get<bool>();
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) return fail(typeError("array", value));
        T list;
        list.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            typename T::value_type element{};
            // The element's position is named only once it has failed.
            if (auto st = decodeValue(value[i], element); !st)
                return fail(located("[" + std::to_string(i) + "]", st.error()));
            list.push_back(std::move(element));
        }
        out = std::move(list);
    } else {
        if (!value.is_object()) return fail(typeError("object", value));
        Result<T> r = [&] {
            if constexpr (DecodableRecord<T>) return T::fromJson(value);
            else return decodeRecord<T>(value);
        }();
        if (!r) return fail(r.error());
        out = std::move(*r);
    }
    return {};
}

template <class T>
OrderedJson encodeValue(const T& value) {
    if constexpr (IsVector<T>::value) {
        OrderedJson list = OrderedJson::array();
        for (const auto& element : value) list.push_back(encodeValue(element));
        return list;
    } else if constexpr (TableRecord<T>) {
        return value.toJson();
    } else {
        return OrderedJson(value);
    }
}

template <class R, class T>
Status decodeField(const Json& object, R& record, const Field<R, T>& f) {
    auto it = object.find(f.key);
    if (it == object.end() || it->is_null()) return {};
    T value{};
    if (auto st = decodeValue(*it, value); !st) return fail(located(f.key, st.error()));
    record.*f.member = std::move(value);
    return {};
}

template <class R, class T>
Status decodeField(const Json& object, R& record, const SharedField<R, T>& f) {
    auto it = object.find(f.key);
    if (it == object.end() || it->is_null()) return {};
    auto value = std::make_shared<T>();
    if (auto st = decodeValue(*it, *value); !st) return fail(located(f.key, st.error()));
    record.*f.member = std::move(value);
    return {};
}

template <class R, class E>
Status decodeField(const Json& object, R& record, const EnumField<R, E>& f) {
    auto it = object.find(f.key);
    if (it != object.end() && it->is_string()) record.*f.member = f.table().find(it->template get_ref<const std::string&>());
    return {};
}

template <class R, class T>
void encodeField(OrderedJson& out, const R& record, const Field<R, T>& f) {
    const auto& value = record.*f.member;
    out[f.key] = value ? encodeValue(*value) : OrderedJson(nullptr);
}

template <class R, class T>
void encodeField(OrderedJson& out, const R& record, const SharedField<R, T>& f) {
    const auto& value = record.*f.member;
    out[f.key] = value ? encodeValue(*value) : OrderedJson(nullptr);
}

template <class R, class E>
void encodeField(OrderedJson& out, const R& record, const EnumField<R, E>& f) {
    const auto& value = record.*f.member;
    if (!value) {
        out[f.key] = nullptr;
        return;
    }
    const auto& reverse = f.table().reverse();
    auto it = reverse.find(*value);
    out[f.key] = it == reverse.end() ? OrderedJson(nullptr) : OrderedJson(it->second);
}

}  // namespace detail

// Decodes a JSON object through R's field table.
template <class R>
Result<R> decodeRecord(const Json& object) {
    if (!object.is_object()) return fail(detail::typeError("object", object));
    R record;
    Status status;
    std::apply([&](const auto&... f) { ((status = detail::decodeField(object, record, f)) && ...); }, R::fields());
    if (!status) return fail(status.error());
    return record;
}

// Writes every key of R's table in order, an empty field as null.
template <class R>
OrderedJson encodeRecord(const R& record) {
    OrderedJson out = OrderedJson::object();
    std::apply([&](const auto&... f) { (detail::encodeField(out, record, f), ...); }, R::fields());
    return out;
}

// The top-level decoders: a whole answer text to one record, or to a list.
namespace detail {

template <class T>
Result<T> fromText(std::string_view text) {
    try {
        auto doc = parseJson(text);
        if (!doc) return fail(doc.error());
        T out;
        if (auto st = decodeValue(*doc, out); !st) return fail(st.error());
        return out;
    } catch (const std::exception& e) {
        // Only running out of memory gets here.
        return fail(std::string("decoding failed: ") + e.what());
    }
}

}  // namespace detail

template <class R>
Result<R> recordFromText(std::string_view text) {
    return detail::fromText<R>(text);
}

template <class R>
Result<std::vector<R>> listFromText(std::string_view text) {
    return detail::fromText<std::vector<R>>(text);
}

}  // namespace tlk::models

// Declares a record's fromJson and toJson from its field table.
#define TLK_RECORD_JSON(R)                                                             \
    static ::tlk::Result<R> fromJson(const ::tlk::models::Json& object) {             \
        return ::tlk::models::decodeRecord<R>(object);                                 \
    }                                                                                  \
    ::tlk::models::OrderedJson toJson() const { return ::tlk::models::encodeRecord(*this); }
