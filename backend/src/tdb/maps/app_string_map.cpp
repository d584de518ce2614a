/*
 * Serves message texts by key and fills in their placeholders. The embedded JSON is parsed once,
 * at the first lookup, into a map that is not changed afterwards, so readers need no lock. Load
 * and HasKey read that map, while formatMessage works on whatever text it is given and leaves the
 * conversion of numbers to appendNumber.
 */
#include "tdb/maps/app_string_map.h"

#include "assets/embedded.h"
#include "log/log.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <mutex>

namespace tlk::tdb::maps {
namespace {

struct Table {
    std::map<std::string, std::string, std::less<>> messages;
};

const Table& table() {
    static const Table& t = *new Table([] {
        Table r;
        auto bytes = assets::findEmbedded("strings/app_strings.json");
        if (!bytes) fatal("strings/app_strings.json is missing from the built-in assets");
        auto doc = nlohmann::json::parse(*bytes, nullptr, false);
        // With exceptions switched off in the parse, a syntax error yields a discarded value,
        // which is not an array either, so malformed JSON also ends here.
        if (!doc.is_array()) fatal("strings/app_strings.json is not a JSON array");
        // An entry without a string area is skipped. One whose message is missing or not a string
        // is kept with an empty text, so HasKey is true for it and Load returns the empty text,
        // not the key.
        for (const auto& e : doc) {
            if (!e.is_object()) continue;
            auto area = e.find("area");
            auto message = e.find("message");
            if (area == e.end() || !area->is_string()) continue;
            // A later entry of the same key replaces the earlier one.
            r.messages[area->get<std::string>()] =
                message != e.end() && message->is_string() ? message->get<std::string>() : std::string();
        }
        return r;
    }());
    return t;
}

// The argument's own type picks the conversion, so snprintf never gets a value of the wrong type:
// integer 3 under "%.2f" is widened and gives "3.00", while double 2.5 under "%d" gives "2.5".
// Flags, width and precision take effect only with the verb f.
void appendNumber(std::string& out, const char* fmt, const FormatArg& a) {
    char buf[128];
    if (auto i = std::get_if<int64_t>(&a)) {
        if (std::string_view(fmt).back() == 'f') std::snprintf(buf, sizeof buf, fmt, static_cast<double>(*i));
        else std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*i));
    } else if (auto d = std::get_if<double>(&a)) {
        if (std::string_view(fmt).back() == 'f') std::snprintf(buf, sizeof buf, fmt, *d);
        else std::snprintf(buf, sizeof buf, "%g", *d);
    } else {
        out += std::get<std::string>(a);
        return;
    }
    out += buf;
}

}  // namespace

std::string Load(std::string_view key) {
    const auto& t = table();
    auto it = t.messages.find(key);
    if (it == t.messages.end()) {
        // A missing text must not take the game down: show the key instead.
        log::Error("not found in string map:" + std::string(key));
        return std::string(key);
    }
    return it->second;
}

bool HasKey(std::string_view key) { return table().messages.contains(key); }

std::string formatMessage(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A percent sign at the very end has no verb and is copied, so "50%" stays "50%".
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %[flags][width][.precision]verb
        std::size_t j = i + 1;
        while (j < format.size() && std::string_view("+-# 0123456789.").find(format[j]) != std::string_view::npos) ++j;
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        char verb = format[j];
        // For "%.2f" at i = 0, j stops at 3, spec is the whole "%.2f" and i moves to the verb, so
        // the loop resumes just after it.
        std::string spec(format.substr(i, j - i + 1));
        i = j;
        // An unknown verb is copied as it stands and uses up no argument.
        if (std::string_view("sdvfgqx").find(verb) == std::string_view::npos) {
            out += spec;
            continue;
        }
        // Too few arguments leave a visible mark such as "%!d(MISSING)"; surplus arguments are
        // ignored.
        if (next >= args.size()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const FormatArg& a = args[next++];
        if (verb == 's' || verb == 'v' || verb == 'q') {
            if (auto s = std::get_if<std::string>(&a)) out += *s;
            else appendNumber(out, "%v", a);
        } else if (verb == 'f' || verb == 'g') {
            appendNumber(out, spec.c_str(), a);
        } else {
            appendNumber(out, "%d", a);
        }
    }
    return out;
}

}  // namespace tlk::tdb::maps
