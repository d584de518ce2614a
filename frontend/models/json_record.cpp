/*
 * Feeds JSON, given as text or as an already parsed document, into a stack of frames that take the
 * values. Both entry points drive the same Reader, so they share its depth limit and error paths.
 * Each event goes to the top frame; an opening object or array asks that frame for a child, which
 * stays on the stack until the container ends, and a container without a child frame is skipped.
 * The first error is kept and ends the reading.
 */
#include "models/json_record.h"

namespace tlk::models::detail {

namespace {

// "key: cause", or "key[i]: cause" for a list element's error.
std::string located(std::string_view where, const std::string& cause) {
    // A frame with no place to name adds nothing, not even a colon.
    if (where.empty()) return cause;
    // "rounds" with "[2]: actor: required" gives "rounds[2]: actor: required"; "log" with "winner:
    // required" gives "log: winner: required".
    return std::string(where) + (cause.starts_with('[') ? "" : ": ") + cause;
}

// nlohmann's event interface over the frame stack. Nesting is counted here,
// so a document deeper than kMaxJsonDepth stops the reader at once.
class Reader {
public:
    // The root frame receives the top-level value and stays at the bottom, since close() pops just
    // what open() pushed; frames_.back() is thus valid throughout.
    explicit Reader(FramePtr root) { frames_.push_back(std::move(root)); }

    bool null() { return scalar({.kind = Token::Null}); }
    bool boolean(bool b) { return scalar({.kind = Token::Boolean, .boolean = b}); }
    bool number_integer(std::int64_t i) { return scalar({.kind = Token::Integer, .integer = i}); }
    // The parser reports non-negative whole numbers here and negative ones as Integer, so a frame
    // reading a signed member has to accept both kinds.
    bool number_unsigned(std::uint64_t u) { return scalar({.kind = Token::Unsigned, .unsignedInteger = u}); }
    // Whole numbers too large for 64 bits also arrive here, as doubles.
    bool number_float(double d, const std::string&) { return scalar({.kind = Token::Real, .real = d}); }
    // The token borrows the parser's string, which is good for the length of this call.
    bool string(std::string& s) { return scalar({.kind = Token::Text, .text = &s}); }
    bool binary(Json::binary_t&) { return refuse(); }

    bool start_object(std::size_t) { return open(Token::Object); }
    bool start_array(std::size_t) { return open(Token::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        // Keys inside a skipped value must not reach the frame, which would take them for its own.
        if (skipping_ == 0) frames_.back()->key(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return refuse(); }
    bool refuse() { return failWith("not a JSON document"); }

    Status result() const {
        if (error_) return fail(*error_);
        return {};
    }

private:
    bool scalar(const Token& token) {
        if (skipping_ > 0) return true;
        auto r = frames_.back()->value(token);
        return r ? true : failHere(r.error());
    }

    bool open(Token::Kind kind) {
        // Counted before the skip test, so nesting inside an ignored value is limited as well.
        if (++depth_ > kMaxJsonDepth)
            return failWith("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        if (skipping_ > 0) {
            // Skipping {"a": [1]} counts 1 at the object, 2 at the array, then back to 1 and 0 at
            // their ends.
            ++skipping_;
            return true;
        }
        auto child = frames_.back()->value({.kind = kind});
        if (!child) return failHere(child.error());
        // A null child without an error means that the frame does not want this container.
        if (*child) frames_.push_back(std::move(*child));
        else skipping_ = 1;
        return true;
    }

    bool close() {
        --depth_;
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        auto status = frames_.back()->close();
        // Popped before the error is located, so the path starts at the parent, whose current
        // value is the one that just failed.
        frames_.pop_back();
        return status ? true : failHere(status.error());
    }

    // An error in the top frame's current value: each open frame adds where.
    bool failHere(const Error& cause) {
        std::string message = cause.message();
        // Runs from the innermost frame outwards, each putting its place in front, so the finished
        // path reads from the root down.
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) message = located((*it)->where(), message);
        return failWith(std::move(message));
    }

    bool failWith(std::string message) {
        // Keeps the first message; the false returned here makes the parser or replay() stop.
        if (!error_) error_ = std::move(message);
        return false;
    }

    std::vector<FramePtr> frames_;
    int depth_ = 0;
    int skipping_ = 0;  // depth inside a value being skipped
    std::optional<std::string> error_;
};

// Replays a parsed document as the reader's events.
bool replay(const Json& j, Reader& reader) {
    using V = Json::value_t;
    switch (j.type()) {
    case V::null:
        return reader.null();
    case V::boolean:
        return reader.boolean(j.get<bool>());
    case V::number_integer:
        return reader.number_integer(j.get<std::int64_t>());
    case V::number_unsigned:
        return reader.number_unsigned(j.get<std::uint64_t>());
    case V::number_float:
        return reader.number_float(j.get<double>(), {});
    case V::string: {
        std::string text = j.get<std::string>();
        return reader.string(text);
    }
    case V::object:
        // A false from here ends the recursion, so the depth limit bounds the call stack too.
        if (!reader.start_object(j.size())) return false;
        for (const auto& [key, value] : j.items()) {
            // Copied because key() takes a non-const reference and the document is const.
            std::string k = key;
            if (!reader.key(k) || !replay(value, reader)) return false;
        }
        return reader.end_object();
    case V::array:
        if (!reader.start_array(j.size())) return false;
        for (const auto& element : j)
            if (!replay(element, reader)) return false;
        return reader.end_array();
    default:
        // Reached by binary and discarded values, which have no JSON text form.
        return reader.refuse();
    }
}

}  // namespace

// The three numeric kinds share one word, as JSON knows a single number type.
const char* Token::typeName() const {
    switch (kind) {
    case Null: return "null";
    case Boolean: return "boolean";
    case Integer:
    case Unsigned:
    case Real: return "number";
    case Text: return "string";
    case Object: return "object";
    case Array: return "array";
    }
    return "value";
}

// A number where text was wanted gives "expected string, got number".
Error typeError(const char* expected, const Token& token) {
    return Error(std::string("expected ") + expected + ", got " + token.typeName());
}

Status readText(std::string_view text, FramePtr root) {
    Reader reader(std::move(root));
    // The second test keeps a more precise message already recorded by the reader; the general one
    // serves when parsing failed without any. Empty text and text after the end of the value fail
    // too.
    if (!Json::sax_parse(text.begin(), text.end(), &reader) && reader.result()) return fail("not a JSON document");
    return reader.result();
}

Status readDocument(const Json& document, FramePtr root) {
    Reader reader(std::move(root));
    // The returned bool can be dropped, because each path that yields false has recorded its error
    // in the reader.
    replay(document, reader);
    return reader.result();
}

}  // namespace tlk::models::detail
