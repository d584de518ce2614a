/*
 * Turns an ordered_json tree into text in one recursive walk. write() starts a Writer at depth 0;
 * value() appends scalars itself and hands arrays and objects to container(), which calls value()
 * again for each member one level deeper. They all append to the Writer's single out string. A
 * value that cannot be written sets error and returns false, which ends the walk at each level
 * above it, and write() then drops the partial text.
 */
#include "platform/json/writer.h"

#include "base/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tlk::json {
namespace {

using Json = nlohmann::ordered_json;

void writeString(std::string& out, const std::string& s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += hex[c >> 4];
                        out += hex[c & 15];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        // n is the byte length of the sequence at i, and 0 means it did not decode. One U+FFFD
        // then stands for one byte and decoding resumes at the next, so valid text after a bad
        // byte is kept.
        std::size_t n = DecodeUtf8(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    out += '"';
}

struct Writer {
    Layout layout;
    std::string out;
    std::string error;

    // Flat ignores depth, so its closing brackets are set in by four blanks too; Indented at depth
    // 2 gives eight.
    void newline(int depth) {
        out += '\n';
        if (layout == Layout::Indented) out.append(static_cast<std::size_t>(depth) * 4, ' ');
        else out += "    ";
    }

    bool value(const Json& v, int depth) {
        switch (v.type()) {
            case Json::value_t::null: out += "null"; return true;
            case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
            case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return true;
            case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return true;
            case Json::value_t::number_float: {
                auto r = formatReal(v.get<double>());
                if (!r) {
                    error = r.error().message();
                    return false;
                }
                out += *r;
                return true;
            }
            case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); return true;
            case Json::value_t::array: return container(v, depth, '[', ']');
            case Json::value_t::object: return container(v, depth, '{', '}');
            case Json::value_t::binary:
            case Json::value_t::discarded: error = "json: unsupported value"; return false;
        }
        return false;
    }

    bool container(const Json& v, int depth, char open, char close) {
        out += open;
        // An empty container stays on one line, as [] or {}, in each layout.
        if (v.empty()) {
            out += close;
            return true;
        }
        bool first = true;
        auto member = [&](const std::string* key, const Json& item) {
            if (!first) out += ',';
            first = false;
            if (layout != Layout::Compact) newline(depth + 1);
            if (key) {
                writeString(out, *key);
                out += layout == Layout::Compact ? ":" : ": ";
            }
            return value(item, depth + 1);
        };
        if (v.is_object()) {
            for (auto it = v.begin(); it != v.end(); ++it)
                if (!member(&it.key(), it.value())) return false;
        } else {
            for (const auto& item : v)
                if (!member(nullptr, item)) return false;
        }
        // Uses depth, not depth + 1, so that in Indented the closing bracket lines up with the
        // line that opened it.
        if (layout != Layout::Compact) newline(depth);
        out += close;
        return true;
    }
};

}  // namespace

Result<std::string> formatReal(double v) {
    if (std::isnan(v) || std::isinf(v)) return fail("json: unsupported value: " + std::to_string(v));
    double a = std::fabs(v);
    // Zero is below 1e-6 as well, so it is excluded by name to be written as 0 in the fixed form.
    bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
    // The fixed form is used only for zero and from 1e-6 up to 1e21, and to_chars writes the
    // fewest digits that read back to the same double, so 64 characters are enough and res.ec is
    // not consulted.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v,
                             exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (exponent) {
        // Two-digit negative exponents lose their leading zero: 1e-07 -> 1e-7.
        std::size_t n = s.size();
        // In 1e-07 the e is fourth from the end and the zero at n - 2 goes; 1e-10 has a 1 there
        // and stays whole. Positive exponents start at 21 and have no leading zero.
        if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    }
    return s;
}

Result<std::string> write(const nlohmann::ordered_json& value, Layout layout) {
    Writer w{layout, {}, {}};
    if (!w.value(value, 0)) return fail(w.error);
    return std::move(w.out);
}

}  // namespace tlk::json
