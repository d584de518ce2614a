/*
 * Encodes and decodes the parts of the stream that do not depend on a concrete record type; the
 * templates in the header build on them. On the way out, a definition is assembled in its own
 * Writer and then appended as one message, because its length goes first. On the way in, a Reader
 * hands out message bodies, TypeTable::define turns definitions into entries, and checkSkippable
 * must accept an unknown field's type before skip passes over its values. Errors are returned at
 * once and end the read.
 */
#include "game/typed_stream.h"

#include <algorithm>

#include "utils/utils.h"

namespace tlk::game::stream {

// ---- writing ----

void Writer::putUint(uint64_t u) {
    if (u < 0x80) {
        bytes_.push_back(static_cast<uint8_t>(u));
        return;
    }
    // Counts the bytes needed without leading zeros, then writes them high byte first. 300 is
    // 0x012C, so n is 2 and the output is FE 01 2C.
    int n = 0;
    for (uint64_t v = u; v != 0; v >>= 8) ++n;
    bytes_.push_back(static_cast<uint8_t>(256 - n));
    for (int k = n - 1; k >= 0; --k) bytes_.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

void Writer::putInt(int64_t i) {
    const uint64_t u = static_cast<uint64_t>(i);
    // The lowest bit carries the sign: 3 becomes 6 and -3 becomes 5, so small values of either
    // sign fit one byte. Working on the unsigned form also keeps the smallest int64_t from
    // overflowing.
    putUint(i < 0 ? (~u << 1) | 1 : u << 1);
}

std::string_view cutText(std::string_view s, std::size_t max) { return utils::Utf8Cut(s, max); }

void Writer::putText(std::string_view s) {
    // The cut comes before the length is written, so that the length matches the bytes that
    // follow.
    s = cutText(s);
    putUint(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
}

void Writer::putMessage(std::span<const uint8_t> body) {
    putUint(body.size());
    bytes_.insert(bytes_.end(), body.begin(), body.end());
}

namespace {

// The part every definition starts with: {0: name, 1: type id}.
void putCommon(Writer& w, std::string_view name, int64_t id) {
    // Steps count from the last field written, starting at -1. With a name, the id is one step on;
    // without one, the id's step is 1 - (-1) = 2.
    int64_t last = -1;
    if (!name.empty()) {
        w.putUint(1);
        w.putText(name);
        last = 0;
    }
    if (id != 0) {
        w.putUint(static_cast<uint64_t>(1 - last));
        w.putInt(id);
    }
    w.putByte(0);
}

}  // namespace

// A definition is {1: list} or {2: record}; a record is {0: common part,
// 1: its fields as common parts}, a list {0: common part, 1: element type}.
void putRecordDefinition(Writer& out, std::string_view name, int64_t id,
                         const std::vector<std::pair<std::string_view, int64_t>>& fields) {
    Writer body;
    // The negative id is what marks the message as a definition rather than a value.
    body.putInt(-id);
    // From -1, a step of 3 lands on field 2, the record kind; the next step of 1 opens its field
    // 0, the common part.
    body.putUint(3);
    body.putUint(1);
    putCommon(body, name, id);
    // A record without fields leaves the list out altogether, as for any empty value.
    if (!fields.empty()) {
        body.putUint(1);
        body.putUint(fields.size());
        for (const auto& [fieldName, fieldType] : fields) putCommon(body, fieldName, fieldType);
    }
    // The first 0 ends the record kind, the second the definition around it.
    body.putByte(0);
    body.putByte(0);
    out.putMessage(body.bytes());
}

void putListDefinition(Writer& out, std::string_view name, int64_t id, int64_t elem) {
    Writer body;
    body.putInt(-id);
    // A step of 2 from -1 lands on field 1, the list kind.
    body.putUint(2);
    body.putUint(1);
    putCommon(body, name, id);
    body.putUint(1);
    body.putInt(elem);
    body.putByte(0);
    body.putByte(0);
    out.putMessage(body.bytes());
}

// 0 can stand for "not found" because assigned ids start at kFirstUserType.
int64_t Definitions::find(std::string_view name) const {
    auto it = std::find_if(ids_.begin(), ids_.end(), [&](const auto& e) { return e.first == name; });
    return it == ids_.end() ? 0 : it->second;
}

int64_t Definitions::assign(std::string name) {
    // Ids follow from the number of names held: the first is 65, the next 66. Names are not
    // checked for duplicates here, so callers try find first.
    const int64_t id = kFirstUserType + static_cast<int64_t>(ids_.size());
    ids_.emplace_back(std::move(name), id);
    return id;
}

// A false return also ends the sending of types that refer back to themselves.
bool Definitions::markSent(std::string_view name) {
    if (std::find(sent_.begin(), sent_.end(), name) != sent_.end()) return false;
    sent_.emplace_back(name);
    return true;
}

// ---- reading ----

Result<uint64_t> Reader::getUint() {
    if (atEnd()) return fail("unexpected end of data");
    const uint8_t b = bytes_[pos_++];
    if (b < 0x80) return b;
    // A first byte of 0xF8 announces 8 bytes, the most a uint64_t holds; anything from 0x80 to
    // 0xF7 would announce more.
    if (b < 0xF8) return fail("integer of more than 8 bytes");
    const std::size_t n = 256 - b;
    if (remaining() < n) return fail("unexpected end of data");
    uint64_t u = 0;
    for (std::size_t k = 0; k < n; ++k) u = (u << 8) | bytes_[pos_++];
    return u;
}

Result<int64_t> Reader::getInt() {
    auto u = getUint();
    if (!u) return fail(u.error());
    // Undoes putInt: 5 has its low bit set, so it becomes ~2, which is -3.
    return static_cast<int64_t>((*u & 1) ? ~(*u >> 1) : *u >> 1);
}

Result<uint64_t> Reader::getCount(uint64_t max) {
    auto n = getUint();
    if (!n) return n;
    if (*n > max) return fail("more than " + std::to_string(max) + " elements");
    // Every element takes at least a byte, if only a record's closing 0. A claim of 1000 elements
    // with 10 bytes left fails here, before a caller reserves room for them.
    if (*n > remaining()) return fail("element count beyond the data");
    return n;
}

Result<std::string_view> Reader::getText() {
    auto n = getUint();
    if (!n) return fail(n.error());
    // The limit holds for byte strings too, since skip reads them through this method.
    if (*n > kMaxTextBytes) return fail("text of more than " + std::to_string(kMaxTextBytes) + " bytes");
    if (*n > remaining()) return fail("unexpected end of data");
    std::string_view s(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(*n));
    pos_ += s.size();
    return s;
}

Result<Reader> Reader::getMessage() {
    auto n = getUint();
    if (!n) return fail(n.error());
    if (*n > remaining()) return fail("message longer than the data");
    // The body gets a reader of its own that ends where the message ends, so faulty content cannot
    // run on into the next message.
    Reader body(bytes_.subspan(pos_, static_cast<std::size_t>(*n)));
    pos_ += static_cast<std::size_t>(*n);
    return body;
}

Status checkDepth(int depth) {
    if (depth > kMaxDepth) return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    return {};
}

namespace {

Status readCommon(Reader& r, std::string_view& name) {
    // A count of 2 admits fields 0 and 1. An absent name leaves the view empty.
    return readFields(r, 2, [&](std::size_t f) -> Status {
        if (f == 0) {
            auto t = r.getText();
            if (!t) return fail(t.error());
            name = *t;
            return {};
        }
        // The id repeats the message's own; the message's is the one that counts.
        auto id = r.getInt();
        if (!id) return fail(id.error());
        return {};
    });
}

// An absent element type stays 0, which no definition can have, so later lookups of it fail.
Status readListType(Reader& r, WireType& t) {
    return readFields(r, 2, [&](std::size_t f) -> Status {
        if (f == 0) return readCommon(r, t.name);
        auto elem = r.getInt();
        if (!elem) return fail(elem.error());
        t.elem = *elem;
        return {};
    });
}

Status readRecordType(Reader& r, WireType& t) {
    return readFields(r, 2, [&](std::size_t f) -> Status {
        if (f == 0) return readCommon(r, t.name);
        auto n = r.getCount(kMaxElements);
        if (!n) return fail(n.error());
        t.fields.reserve(static_cast<std::size_t>(*n));
        for (uint64_t i = 0; i < *n; ++i) {
            // The reference stays valid while the nested read fills it, as the list grows only at
            // the start of the next round.
            WireField& wf = t.fields.emplace_back();
            auto s = readFields(r, 2, [&](std::size_t g) -> Status {
                if (g == 0) {
                    auto name = r.getText();
                    if (!name) return fail(name.error());
                    wf.name = *name;
                    return {};
                }
                auto type = r.getInt();
                if (!type) return fail(type.error());
                wf.type = *type;
                return {};
            });
            if (!s) return s;
        }
        return {};
    });
}

}  // namespace

Status TypeTable::define(int64_t id, Reader& body) {
    if (types_.size() >= kMaxDefinitions) return fail("more than " + std::to_string(kMaxDefinitions) + " type definitions");
    if (id < kFirstUserType) return fail("type id " + std::to_string(id) + " is reserved");
    if (find(id)) return fail("type " + std::to_string(id) + " defined twice");
    WireType t;
    int kinds = 0;
    // Field numbers 0 and 3 to 6 reach the refusal below; from 7 on, readFields itself reports
    // them as out of range.
    auto s = readFields(body, 7, [&](std::size_t f) -> Status {
        ++kinds;
        if (f == 1) {
            t.isList = true;
            return readListType(body, t);
        }
        if (f == 2) return readRecordType(body, t);
        return fail("arrays, maps and custom-encoded types are not read");
    });
    if (!s) return s;
    // An empty definition gives 0 kinds, one that is both list and record gives 2.
    if (kinds != 1) return fail("type definition of " + std::to_string(kinds) + " kinds");
    if (!body.atEnd()) return fail("extra data after a type definition");
    // Added only once everything has passed, so a refused definition leaves no entry. Growing the
    // vector may move its elements, so pointers from find do not outlast a call of define.
    types_.emplace_back(id, std::move(t));
    return {};
}

const WireType* TypeTable::find(int64_t id) const {
    for (const auto& [k, t] : types_)
        if (k == id) return &t;
    return nullptr;
}

const WireType* TypeTable::findRecord(int64_t id) const {
    const WireType* t = find(id);
    return t && !t->isList ? t : nullptr;
}

Status TypeTable::checkSkippable(int64_t type) {
    if (type >= kBool && type <= kText) return {};
    // A type resolves only against the definitions read so far, so those it refers to must be in
    // the table first.
    const WireType* t = find(type);
    if (!t) return fail("type " + std::to_string(type) + " cannot be read");
    // Marked before its parts are checked, so recursive types end; a failure
    // ends the whole read.
    if (std::find(skippable_.begin(), skippable_.end(), type) != skippable_.end()) return {};
    skippable_.push_back(type);
    if (t->isList) return checkSkippable(t->elem);
    for (const WireField& f : t->fields) {
        if (auto s = checkSkippable(f.type); !s) return s;
    }
    return {};
}

bool TypeTable::firstCheck(std::string_view local, int64_t type) {
    const std::pair<std::string_view, int64_t> key{local, type};
    if (std::find(checked_.begin(), checked_.end(), key) != checked_.end()) return false;
    // Recorded before the caller checks the fields, so that records which contain lists of
    // themselves do not recurse without end. The local name is kept as a view and must outlive the
    // table.
    checked_.push_back(key);
    return true;
}

Status TypeTable::skip(Reader& r, int64_t type, int depth) const {
    switch (type) {
        case kBool:
        case kInt:
        case kUint:
        // All four scalars travel as one unsigned integer, so passing over them needs no decoding.
        case kReal: {
            auto u = r.getUint();
            if (!u) return fail(u.error());
            return {};
        }
        case kBytes:
        case kText: {
            auto t = r.getText();
            if (!t) return fail(t.error());
            return {};
        }
        default:
            break;
    }
    const WireType* t = find(type);
    if (!t) return fail("type " + std::to_string(type) + " cannot be read");
    // The nesting here follows the data, which a recursive type leaves open, so this check is what
    // bounds the recursion.
    if (auto s = checkDepth(depth); !s) return s;
    if (!t->isList) {
        // Passing the field count keeps i within the definition's fields.
        return readFields(r, t->fields.size(), [&](std::size_t i) { return skip(r, t->fields[i].type, depth + 1); });
    }
    auto n = r.getCount(kMaxElements);
    if (!n) return fail(n.error());
    for (uint64_t i = 0; i < *n; ++i) {
        if (auto s = skip(r, t->elem, depth + 1); !s) return s;
    }
    return {};
}

}  // namespace tlk::game::stream
