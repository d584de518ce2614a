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
// Keys not in a table are ignored. A key given twice is read twice, the last
// value kept. Nesting deeper than kMaxJsonDepth fails. Nothing here throws.
//
// Answer texts are read as a stream of the JSON reader's events straight into
// the records (a 10,000-line inventory is decoded on the GUI thread), so no
// document is built first; `fromJson` replays a parsed document through the
// same path.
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

// A record that adds rules to its table's (defaults, required keys) declares
// `static Status finish(R&)`, run once its object has been read.
template <class T>
concept FinishedRecord = requires(T& r) {
    { T::finish(r) } -> std::same_as<Status>;
};

template <class R>
Result<R> decodeRecord(const Json& object);
template <class R>
OrderedJson encodeRecord(const R& record);

// Decoding reads the reader's events straight into the records, with no
// document in between: a stack of frames, one per open array or object, each
// knowing the C++ value it fills. A value under a key the table does not
// list, or an enumeration given an array or object, is skipped whole.
namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// One value as the reader reports it: a scalar, or the start of an array or
// an object.
struct Token {
    enum Kind { Null, Boolean, Integer, Unsigned, Real, Text, Object, Array } kind;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;
    const std::string* text = nullptr;

    const char* typeName() const;
};

Error typeError(const char* expected, const Token& token);

class Frame;
using FramePtr = std::unique_ptr<Frame>;

// One open array or object. `value` takes the next value in it (in an
// object, the value of the key last given); for a token that opens an array
// or object it returns the frame that reads it, or null to skip it.
class Frame {
public:
    virtual ~Frame() = default;
    virtual void key(std::string_view) {}
    virtual Result<FramePtr> value(const Token& token) = 0;
    virtual Status close() { return {}; }
    // The key or "[index]" of the value being read, to say where an error is.
    virtual std::string where() const = 0;
};

// Reads a whole text, or a document already parsed, into the value `root`
// fills. Errors name the path to the failing value.
Status readText(std::string_view text, FramePtr root);
Status readDocument(const Json& document, FramePtr root);

template <class E>
class ListFrame;
template <class R>
class RecordFrame;

// Reads one present value into `out`, a value just made, which must be of the
// token's type.
template <class T>
Result<FramePtr> readValue(const Token& t, T& out) {
    using K = Token::Kind;
    if constexpr (std::is_same_v<T, std::string>) {
        if (t.kind != K::Text) return fail(typeError("text", t));
        out = *t.text;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (t.kind == K::Integer) out = t.integer;
        else if (t.kind != K::Unsigned) return fail(typeError("integer", t));
        else if (t.unsignedInteger > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("integer out of range");
        else out = static_cast<std::int64_t>(t.unsignedInteger);
    } else if constexpr (std::is_same_v<T, double>) {
        if (t.kind == K::Integer) out = static_cast<double>(t.integer);
        else if (t.kind == K::Unsigned) out = static_cast<double>(t.unsignedInteger);
        else if (t.kind == K::Real) out = t.real;
        else return fail(typeError("number", t));
    } else if constexpr (std::is_same_v<T, bool>) {
        if (t.kind != K::Boolean) return fail(typeError("boolean", t));
        out = t.boolean;
    } else if constexpr (IsVector<T>::value) {
        if (t.kind != K::Array) return fail(typeError("array", t));
        return FramePtr(std::make_unique<ListFrame<typename T::value_type>>(out));
    } else {
        if (t.kind != K::Object) return fail(typeError("object", t));
        return FramePtr(std::make_unique<RecordFrame<T>>(out));
    }
    return FramePtr();
}

// Fields: null leaves them empty; an enumeration outside its table, or not
// text, too.
template <class R, class T>
Result<FramePtr> readField(const Token& t, R& record, const Field<R, T>& f) {
    auto& out = record.*f.member;
    if (t.kind == Token::Null) {
        out.reset();
        return FramePtr();
    }
    return readValue(t, out.emplace());
}

template <class R, class T>
Result<FramePtr> readField(const Token& t, R& record, const SharedField<R, T>& f) {
    auto& out = record.*f.member;
    if (t.kind == Token::Null) {
        out.reset();
        return FramePtr();
    }
    out = std::make_shared<T>();
    return readValue(t, *out);
}

template <class R, class E>
Result<FramePtr> readField(const Token& t, R& record, const EnumField<R, E>& f) {
    auto& out = record.*f.member;
    if (t.kind == Token::Text) out = f.table().find(*t.text);
    else out.reset();
    return FramePtr();
}

// List elements must all be present: a null element fails.
template <class E>
class ListFrame final : public Frame {
public:
    explicit ListFrame(std::vector<E>& list) : list_(list) {}
    Result<FramePtr> value(const Token& token) override { return readValue(token, list_.emplace_back()); }
    std::string where() const override { return "[" + std::to_string(list_.size() - 1) + "]"; }

private:
    std::vector<E>& list_;
};

template <class R>
class RecordFrame final : public Frame {
public:
    explicit RecordFrame(R& record) : record_(record) {}

    void key(std::string_view key) override {
        field_ = kNone;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((key == f.key ? (field_ = i, true) : (++i, false)) || ...); }, kFields);
    }

    Result<FramePtr> value(const Token& token) override {
        Result<FramePtr> out{};
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((i++ == field_ ? (out = readField(token, record_, f), true) : false) || ...); },
                   kFields);
        return out;  // an unlisted key reads as null: skipped
    }

    Status close() override {
        if constexpr (FinishedRecord<R>) return R::finish(record_);
        else return {};
    }

    std::string where() const override {
        const char* name = "";
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((i++ == field_ ? (name = f.key, true) : false) || ...); }, kFields);
        return name;
    }

private:
    static constexpr auto kFields = R::fields();
    static constexpr std::size_t kNone = std::tuple_size_v<decltype(kFields)>;
    R& record_;
    std::size_t field_ = kNone;
};

// The document itself: one value of type T, which must be present.
template <class T>
class RootFrame final : public Frame {
public:
    explicit RootFrame(T& out) : out_(out) {}
    Result<FramePtr> value(const Token& token) override { return readValue(token, out_); }
    std::string where() const override { return {}; }

private:
    T& out_;
};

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

template <class T>
Result<T> fromText(std::string_view text) {
    try {
        T out{};
        if (auto st = readText(text, std::make_unique<RootFrame<T>>(out)); !st) return fail(st.error());
        return out;
    } catch (const std::exception& e) {
        // Only running out of memory gets here.
        return fail(std::string("decoding failed: ") + e.what());
    }
}

}  // namespace detail

// Decodes a JSON object through R's field table, by the same rules as the
// text decoders.
template <class R>
Result<R> decodeRecord(const Json& object) {
    try {
        R record{};
        if (auto st = detail::readDocument(object, std::make_unique<detail::RootFrame<R>>(record)); !st)
            return fail(st.error());
        return record;
    } catch (const std::exception& e) {
        return fail(std::string("decoding failed: ") + e.what());
    }
}

// Writes every key of R's table in order, an empty field as null.
template <class R>
OrderedJson encodeRecord(const R& record) {
    OrderedJson out = OrderedJson::object();
    std::apply([&](const auto&... f) { (detail::encodeField(out, record, f), ...); }, R::fields());
    return out;
}

// The top-level decoders: a whole answer text to one record, or to a list.
template <class R>
Result<R> recordFromText(std::string_view text) {
    return detail::fromText<R>(text);
}

template <class R>
Result<std::vector<R>> listFromText(std::string_view text) {
    return detail::fromText<std::vector<R>>(text);
}

}  // namespace tlk::models

// Declares a record's fromJson and toJson; TLK_RECORD_JSON_DEFINE(R), in the
// record's source file, defines them from its field table. The definitions
// stay out of the header: in it, every file that names a record would
// instantiate its decoder and encoder.
#define TLK_RECORD_JSON(R)                                               \
    static ::tlk::Result<R> fromJson(const ::tlk::models::Json& object); \
    ::tlk::models::OrderedJson toJson() const;
#define TLK_RECORD_JSON_DEFINE(R)                                                   \
    ::tlk::Result<R> R::fromJson(const ::tlk::models::Json& object) {               \
        return ::tlk::models::decodeRecord<R>(object);                              \
    }                                                                               \
    ::tlk::models::OrderedJson R::toJson() const { return ::tlk::models::encodeRecord(*this); }
