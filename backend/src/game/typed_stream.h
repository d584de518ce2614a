// The self-describing binary stream in which peers exchange fight logs.
//
// A stream is a run of messages, each its body's length and the body. A body
// is either a type definition (the negated type id, then the definition) or
// a value (its type id, then the record). Unsigned integers below 128 are one
// byte; larger ones are a byte 256 - n and then n big-endian bytes. Signed
// integers are folded into unsigned ones (2i, or -2i - 1 when negative).
// A record carries only its non-zero fields, each as the step from the
// field written before it, and ends with a 0; nested records are always
// written. Texts and lists are a length, then the bytes or elements.
//
// Record types are described once (`Record<T>` below); the writer derives
// their definitions and values from that, and the reader matches the
// definitions a peer sends against it by field name. The reader checks every
// count, length, id and nesting level against the remaining bytes and the
// limits below before it allocates anything. Pure; any thread.
#pragma once

#include "base/result.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tlk::game::stream {

// Predefined type ids; definitions in a stream start at kFirstUserType.
inline constexpr int64_t kBool = 1;
inline constexpr int64_t kInt = 2;
inline constexpr int64_t kUint = 3;
inline constexpr int64_t kReal = 4;
inline constexpr int64_t kBytes = 5;
inline constexpr int64_t kText = 6;
inline constexpr int64_t kFirstUserType = 65;

// What the reader accepts from a peer.
inline constexpr uint64_t kMaxElements = 1000;
inline constexpr uint64_t kMaxTextBytes = 256;
inline constexpr int kMaxDepth = 4;  // records and lists, the value's record counting 1
inline constexpr std::size_t kMaxDefinitions = 16;

// Describes a record type: its name and its fields in order, each given to
// the visitor as (field name, member). Members are bool, signed integers,
// std::string, described records and std::vectors of described records.
//   template <> struct Record<Spoil> {
//       static constexpr std::string_view name = "Spoil";
//       template <class S, class F> static void fields(S& s, F&& f) { f("Code", s.Code); }
//   };
template <class T>
struct Record;

template <class T>
concept Described = requires { Record<T>::name; };

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

// The record a member holds: itself, or a list's element.
template <class M>
struct RecordOf {
    using type = M;
};
template <class T>
struct RecordOf<std::vector<T>> {
    using type = T;
};

// The predefined type of a scalar member.
template <class M>
constexpr int64_t scalarType() {
    if constexpr (std::is_same_v<M, std::string>) return kText;
    else if constexpr (std::is_same_v<M, bool>) return kBool;
    else {
        static_assert(std::signed_integral<M>, "no stream form for this member");
        return kInt;
    }
}

// ---- writing ----

// s cut to at most max bytes, at the start of a UTF-8 character where the
// cut would split one (text that is not UTF-8 is cut at max).
std::string_view cutText(std::string_view s, std::size_t max = kMaxTextBytes);

class Writer {
public:
    void putByte(uint8_t b) { bytes_.push_back(b); }
    void putUint(uint64_t u);
    void putInt(int64_t i);
    // Writes at most kMaxTextBytes (cutText), so that no reader refuses it.
    void putText(std::string_view s);
    // One message: the body's length, then the body.
    void putMessage(std::span<const uint8_t> body);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

template <class M>
bool isWritten(const M& m) {
    if constexpr (Described<M>) return true;
    else if constexpr (std::is_same_v<M, std::string> || IsList<M>::value) return !m.empty();
    else return m != M{};
}

template <class T>
void writeRecord(Writer& w, const T& r);

template <class M>
void writeValue(Writer& w, const M& m) {
    if constexpr (Described<M>) {
        writeRecord(w, m);
    } else if constexpr (IsList<M>::value) {
        w.putUint(m.size());
        for (const auto& e : m) writeValue(w, e);
    } else if constexpr (std::is_same_v<M, std::string>) {
        w.putText(m);
    } else if constexpr (std::is_same_v<M, bool>) {
        w.putUint(m ? 1 : 0);
    } else {
        static_assert(std::signed_integral<M>, "no stream form for this member");
        w.putInt(m);
    }
}

template <class T>
void writeRecord(Writer& w, const T& r) {
    int64_t field = 0, last = -1;
    Record<T>::fields(r, [&](std::string_view, const auto& m) {
        if (isWritten(m)) {
            w.putUint(static_cast<uint64_t>(field - last));
            writeValue(w, m);
            last = field;
        }
        ++field;
    });
    w.putByte(0);
}

// One definition message: a record type with its fields (name, type id) in
// order, or a list type with its element type.
void putRecordDefinition(Writer& out, std::string_view name, int64_t id,
                         const std::vector<std::pair<std::string_view, int64_t>>& fields);
void putListDefinition(Writer& out, std::string_view name, int64_t id, int64_t elem);

// The definition messages of T and of every type it uses, in the order and
// with the ids a fresh writer gives them: T is kFirstUserType; a record takes
// its id before its fields' types, a list after its element type; each
// definition is sent before the types it uses. A list of R is named
// listPrefix + R's name.
class Definitions {
public:
    explicit Definitions(std::string listPrefix) : listPrefix_(std::move(listPrefix)) {}

    template <class T>
    std::vector<uint8_t> of() {
        (void)idOf<T>();
        send<T>();
        return out_.bytes();
    }

private:
    template <class M>
    int64_t idOf() {
        if constexpr (Described<M>) {
            if (int64_t id = find(Record<M>::name)) return id;
            const int64_t id = assign(std::string(Record<M>::name));
            const M probe{};
            Record<M>::fields(probe, [&]<class F>(std::string_view, const F&) { (void)idOf<F>(); });
            return id;
        } else if constexpr (IsList<M>::value) {
            using E = typename M::value_type;
            static_assert(Described<E>, "lists hold records");
            const std::string name = listPrefix_ + std::string(Record<E>::name);
            (void)idOf<E>();
            if (int64_t id = find(name)) return id;
            return assign(name);
        } else {
            return scalarType<M>();
        }
    }

    template <class M>
    void send() {
        if constexpr (Described<M>) {
            if (!markSent(Record<M>::name)) return;
            const M probe{};
            std::vector<std::pair<std::string_view, int64_t>> fields;
            Record<M>::fields(probe, [&]<class F>(std::string_view n, const F&) { fields.emplace_back(n, idOf<F>()); });
            putRecordDefinition(out_, Record<M>::name, find(Record<M>::name), fields);
            Record<M>::fields(probe, [&]<class F>(std::string_view, const F&) { send<F>(); });
        } else if constexpr (IsList<M>::value) {
            using E = typename M::value_type;
            const std::string name = listPrefix_ + std::string(Record<E>::name);
            if (!markSent(name)) return;
            putListDefinition(out_, name, find(name), idOf<E>());
            send<E>();
        }
    }

    int64_t find(std::string_view name) const;
    int64_t assign(std::string name);
    bool markSent(std::string_view name);

    std::string listPrefix_;
    std::vector<std::pair<std::string, int64_t>> ids_;
    std::vector<std::string> sent_;
    Writer out_;
};

// ---- reading ----

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    Result<uint64_t> getUint();
    Result<int64_t> getInt();
    // A count of elements, each at least one byte: at most max and what is left.
    Result<uint64_t> getCount(uint64_t max);
    // At most kMaxTextBytes; a view into the read bytes.
    Result<std::string_view> getText();
    // One message's body; the reader moves past it.
    Result<Reader> getMessage();

    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Reads a record's fields in order: onField(field number) reads each one
// present. Field numbers past `count` are an error.
template <class F>
Status readFields(Reader& r, std::size_t count, F&& onField) {
    std::size_t next = 0;  // lowest field number still allowed
    for (;;) {
        auto delta = r.getUint();
        if (!delta) return fail(delta.error());
        if (*delta == 0) return {};
        if (*delta > count - next) return fail("field number out of range");
        const std::size_t field = next + static_cast<std::size_t>(*delta) - 1;
        if (auto s = onField(field); !s) return s;
        next = field + 1;
    }
}

struct WireField {
    std::string_view name;
    int64_t type = 0;
};

struct WireType {
    std::string_view name;
    bool isList = false;
    int64_t elem = 0;              // a list's element type
    std::vector<WireField> fields; // a record's fields in order
};

// The definitions read from one stream. Names are views into the stream's
// bytes, which must outlive the table.
class TypeTable {
public:
    // Reads the definition of type `id` from the rest of a message body.
    Status define(int64_t id, Reader& body);
    const WireType* find(int64_t id) const;
    const WireType* findRecord(int64_t id) const;
    // Whether values of `type` can be skipped: predefined scalars, and lists
    // and records made of them.
    Status checkSkippable(int64_t type);
    // True the first time a record definition is checked against a local
    // record type, so each pair is checked once however often it is used.
    bool firstCheck(std::string_view local, int64_t type);
    // Reads past one value of type `type` at nesting level `depth`.
    Status skip(Reader& r, int64_t type, int depth) const;

private:
    std::vector<std::pair<int64_t, WireType>> types_;
    std::vector<int64_t> skippable_;
    std::vector<std::pair<std::string_view, int64_t>> checked_;
};

Status checkDepth(int depth);

template <class T>
Result<std::size_t> checkRecord(TypeTable& types, int64_t type);

inline std::unexpected<Error> mismatch(const WireField& wf) {
    return fail("type mismatch in field " + std::string(wf.name));
}

template <class M>
Status checkField(TypeTable& types, const WireField& wf) {
    int64_t record = wf.type;
    if constexpr (IsList<M>::value) {
        const WireType* list = types.find(wf.type);
        if (!list || !list->isList) return mismatch(wf);
        record = list->elem;
    }
    if constexpr (Described<M> || IsList<M>::value) {
        if (!types.findRecord(record)) return mismatch(wf);
        auto s = checkRecord<typename RecordOf<M>::type>(types, record);
        if (!s) return fail(s.error());
        return {};
    } else {
        if (wf.type != scalarType<M>()) return mismatch(wf);
        return {};
    }
}

// Checks a record definition against T before any value is read: a field
// that matches one of T's by name has a type that reads into it, any other
// a type that can be skipped. Yields how many fields matched.
template <class T>
Result<std::size_t> checkRecord(TypeTable& types, int64_t type) {
    const WireType* wt = types.findRecord(type);
    if (!wt) return fail("type " + std::to_string(type) + " is not a record definition");
    if (!types.firstCheck(Record<T>::name, type)) return 0;
    const T probe{};
    std::size_t matched = 0;
    for (const WireField& wf : wt->fields) {
        if (wf.name.empty()) return fail("a field without a name in " + std::string(wt->name));
        Status s;
        bool known = false;
        Record<T>::fields(probe, [&]<class M>(std::string_view name, const M&) {
            if (known || name != wf.name) return;
            known = true;
            s = checkField<M>(types, wf);
        });
        if (!known) s = types.checkSkippable(wf.type);
        if (!s) return fail(s.error());
        matched += known ? 1 : 0;
    }
    return matched;
}

template <class T>
Status readRecord(Reader& r, const TypeTable& types, int64_t type, T& out, int depth);

template <class M>
Status readValue(Reader& r, const TypeTable& types, const WireField& wf, M& m, int depth) {
    if constexpr (Described<M>) {
        if (!types.findRecord(wf.type)) return mismatch(wf);
        return readRecord(r, types, wf.type, m, depth);
    } else if constexpr (IsList<M>::value) {
        const WireType* list = types.find(wf.type);
        if (!list || !list->isList || !types.findRecord(list->elem)) return mismatch(wf);
        if (auto s = checkDepth(depth); !s) return s;
        auto n = r.getCount(kMaxElements);
        if (!n) return fail(n.error());
        m.clear();
        m.reserve(static_cast<std::size_t>(*n));
        for (uint64_t i = 0; i < *n; ++i) {
            if (auto s = readRecord(r, types, list->elem, m.emplace_back(), depth + 1); !s) return s;
        }
        return {};
    } else {
        if (wf.type != scalarType<M>()) return mismatch(wf);
        if constexpr (std::is_same_v<M, std::string>) {
            auto t = r.getText();
            if (!t) return fail(t.error());
            m.assign(*t);
        } else if constexpr (std::is_same_v<M, bool>) {
            auto u = r.getUint();
            if (!u) return fail(u.error());
            m = *u != 0;
        } else {
            auto i = r.getInt();
            if (!i) return fail(i.error());
            if (*i < std::numeric_limits<M>::min() || *i > std::numeric_limits<M>::max())
                return fail("value out of range in field " + std::string(wf.name));
            m = static_cast<M>(*i);
        }
        return {};
    }
}

// Reads a value of wire type `type` into out: fields match by name, unknown
// ones are skipped, absent ones keep their value. Types are as checkRecord
// found them.
template <class T>
Status readRecord(Reader& r, const TypeTable& types, int64_t type, T& out, int depth) {
    const WireType* wt = types.findRecord(type);
    if (!wt) return fail("type " + std::to_string(type) + " is not a record definition");
    if (auto s = checkDepth(depth); !s) return s;
    return readFields(r, wt->fields.size(), [&](std::size_t i) -> Status {
        const WireField& wf = wt->fields[i];
        Status result;
        bool known = false;
        Record<T>::fields(out, [&](std::string_view name, auto& m) {
            if (known || name != wf.name) return;
            known = true;
            result = readValue(r, types, wf, m, depth + 1);
        });
        return known ? result : types.skip(r, wf.type, depth + 1);
    });
}

}  // namespace tlk::game::stream
