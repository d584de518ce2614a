// How a table record declares itself: one list of fields, each with its
// record name, its column (or none), its type, nullability, index, foreign
// key and JSON key. The schema statements, the query builder and the JSON
// forms all read this one list, so a column is described in one place.
//
// Declarations are built once (function-local statics) and never change, so
// any thread may read them.
#pragma once

#include "base/result.h"
#include "platform/sql/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tlk::tdb::models {

enum class FieldType { Int32, Int64, Float64, String, Custom };

// "int32", "int64", "float64", "string"; "" for custom fields.
std::string_view fieldTypeName(FieldType t);

template <class R>
using Member = std::variant<int32_t R::*, int64_t R::*, double R::*, std::string R::*>;

template <class R>
struct FieldDecl {
    std::string name;    // the record's field name
    std::string column;  // empty: the field lives only in memory and JSON
    FieldType type = FieldType::Custom;
    Member<R> member{};
    bool nullable = false;
    bool index = false;
    std::string fk;    // "PLAYER(ID)", or empty
    std::string json;  // JSON key; the field name when empty
    // Custom (list) fields write and read their own JSON.
    std::function<nlohmann::ordered_json(const R&)> customToJson;
    std::function<Status(R&, const nlohmann::json&)> customFromJson;

    FieldDecl&& Nullable() && { nullable = true; return std::move(*this); }
    FieldDecl&& Index() && { index = true; return std::move(*this); }
    FieldDecl&& Fk(std::string target) && { fk = std::move(target); return std::move(*this); }
    FieldDecl&& Json(std::string key) && { json = std::move(key); return std::move(*this); }

    const std::string& jsonKey() const { return json.empty() ? name : json; }
};

namespace declared {
template <class T> constexpr FieldType typeOf();
template <> constexpr FieldType typeOf<int32_t>() { return FieldType::Int32; }
template <> constexpr FieldType typeOf<int64_t>() { return FieldType::Int64; }
template <> constexpr FieldType typeOf<double>() { return FieldType::Float64; }
template <> constexpr FieldType typeOf<std::string>() { return FieldType::String; }
}  // namespace declared

// A column field.
template <class R, class T>
FieldDecl<R> Col(std::string name, std::string column, T R::*m) {
    FieldDecl<R> f;
    f.name = std::move(name);
    f.column = std::move(column);
    f.type = declared::typeOf<T>();
    f.member = m;
    return f;
}

// A field without a column (memory and JSON only).
template <class R, class T>
FieldDecl<R> Mem(std::string name, T R::*m) {
    return Col<R, T>(std::move(name), "", m);
}

// The members every table record has: its declaration and the row id
// (DatabaseTableKeyProvider: GetID and SetID).
#define TLK_TDB_KEYED(R)                  \
    static const TableDecl<R>& Table();   \
    int32_t GetID() const { return ID; }  \
    void SetID(int32_t id) { ID = id; }

template <class R>
struct TableDecl;

template <class R>
struct TableDecl {
    std::string table;   // "PLAYER"
    std::string record;  // "DbPlayer"
    std::vector<FieldDecl<R>> fields;
};

// GCC 12 follows the string member pointer of the variant into records
// that hold no string and warns about bounds it cannot reach.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The value of a scalar field as a statement argument. A 32-bit foreign key
// of 0 is written as NULL: 0 means "no row".
template <class R>
sql::Value getValue(const R& r, const FieldDecl<R>& f) {
    return std::visit(
        [&](auto m) -> sql::Value {
            const auto& v = r.*m;
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int32_t>) {
                if (v == 0 && !f.fk.empty()) return std::monostate{};
                return static_cast<int64_t>(v);
            } else {
                return v;
            }
        },
        f.member);
}

// Stores a column value into the field (a text is moved, not copied); NULL
// leaves the zero value. A value of another kind than the field's is an
// error, never a guess.
template <class R>
Status setValue(R& r, const FieldDecl<R>& f, sql::Value&& v) {
    return std::visit(
        [&](auto m) -> Status {
            auto& dst = r.*m;
            using T = std::decay_t<decltype(dst)>;
            if (sql::isNull(v)) {
                dst = T{};
                return {};
            }
            if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
                if (auto* i = std::get_if<int64_t>(&v)) {
                    dst = static_cast<T>(*i);
                    return {};
                }
            } else if constexpr (std::is_same_v<T, double>) {
                if (auto* d = std::get_if<double>(&v)) {
                    dst = *d;
                    return {};
                }
                // SQLite stores whole reals of a REAL column as integers on
                // disk but hands them back as reals; an integer here only
                // comes from a column without real affinity.
                if (auto* i = std::get_if<int64_t>(&v)) {
                    dst = static_cast<double>(*i);
                    return {};
                }
            } else {
                if (auto* s = std::get_if<std::string>(&v)) {
                    dst = std::move(*s);
                    return {};
                }
            }
            return fail("wrong value type for field " + f.name);
        },
        f.member);
}

// The record as JSON: every field in declaration order under its JSON key.
template <class R>
nlohmann::ordered_json toJson(const R& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& f : R::Table().fields) {
        if (f.type == FieldType::Custom) {
            j[f.jsonKey()] = f.customToJson(r);
            continue;
        }
        std::visit([&](auto m) { j[f.jsonKey()] = r.*m; }, f.member);
    }
    return j;
}

#pragma GCC diagnostic pop

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Reads a record from a JSON object: keys matched without regard to case,
// unknown keys ignored, missing keys (and nulls) left at zero. A value of the
// wrong JSON type is an error.
template <class R>
Result<R> fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return fail("expected a JSON object for " + R::Table().record);
    R r{};
    for (const auto& f : R::Table().fields) {
        const nlohmann::json* found = nullptr;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (equalsIgnoreCase(it.key(), f.jsonKey())) {
                found = &it.value();
                break;
            }
        }
        if (!found || found->is_null()) continue;
        if (f.type == FieldType::Custom) {
            if (auto s = f.customFromJson(r, *found); !s) return fail(s.error());
            continue;
        }
        Status st = std::visit(
            [&](auto m) -> Status {
                auto& dst = r.*m;
                using T = std::decay_t<decltype(dst)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (!found->is_string()) return fail("field " + f.name + " expects a text");
                    dst = found->template get<std::string>();
                } else if constexpr (std::is_same_v<T, double>) {
                    if (!found->is_number()) return fail("field " + f.name + " expects a number");
                    dst = found->template get<double>();
                } else {
                    if (!found->is_number_integer()) return fail("field " + f.name + " expects an integer");
                    dst = static_cast<T>(found->template get<int64_t>());
                }
                return {};
            },
            f.member);
        if (!st) return fail(st.error());
    }
    return r;
}

}  // namespace tlk::tdb::models
