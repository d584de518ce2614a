/*
 * Turns calls written as text into calls of the library's C exports and their answers back into
 * text. A constant table, built on first use, maps a name to the function's argument count and a
 * type-erased call; callExport looks the name up there, checks the count and takes over the
 * returned buffer. The line functions share one escape scheme, so a raw tab in a call line is a
 * separator and a raw line break can't occur inside an encoded text.
 */
#include "support/export_calls.h"

#include "support/exports.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <utility>

namespace tlk::test {

namespace {

struct ExportEntry {
    std::size_t arity;
    std::function<char*(const std::vector<std::string>&)> call;
};

// The index pack runs over 0 to arity - 1, so every parameter is filled: with arity 3 and args
// {"a"}, fn receives "a", "" and "", not null. The pointers lead into args, which must stay
// unchanged until fn returns.
template <class... A, std::size_t... I>
char* callWith(char* (*fn)(A...), const std::vector<std::string>& args, std::index_sequence<I...>) {
    return fn((I < args.size() ? args[I].c_str() : "")...);
}

// The argument count comes from the function's own type, so it follows the declaration when an
// export gains or loses a parameter.
template <class... A>
ExportEntry entryOf(char* (*fn)(A...)) {
    return {sizeof...(A),
            [fn](const std::vector<std::string>& args) { return callWith(fn, args, std::index_sequence_for<A...>{}); }};
}

const std::map<std::string, ExportEntry>& exportEntries() {
// One token gives both the key's spelling and the function, so the two can't drift apart.
#define TLK_EXPORT_ENTRY(name) {#name, entryOf(name)}
    // A local static is initialised once even when several threads arrive together, and the table
    // is const afterwards, so lookups need no lock.
    static const std::map<std::string, ExportEntry> table{
        TLK_EXPORT_ENTRY(M1),   TLK_EXPORT_ENTRY(M2),   TLK_EXPORT_ENTRY(M3),   TLK_EXPORT_ENTRY(M4),
        TLK_EXPORT_ENTRY(M5),   TLK_EXPORT_ENTRY(M6),   TLK_EXPORT_ENTRY(M7),   TLK_EXPORT_ENTRY(M8),
        TLK_EXPORT_ENTRY(M9),   TLK_EXPORT_ENTRY(M10),  TLK_EXPORT_ENTRY(M11),  TLK_EXPORT_ENTRY(M12),
        TLK_EXPORT_ENTRY(M13),  TLK_EXPORT_ENTRY(M14),  TLK_EXPORT_ENTRY(M15),  TLK_EXPORT_ENTRY(M16),
        TLK_EXPORT_ENTRY(M17),  TLK_EXPORT_ENTRY(M17c), TLK_EXPORT_ENTRY(M18),  TLK_EXPORT_ENTRY(M19),
        TLK_EXPORT_ENTRY(M20),
        TLK_EXPORT_ENTRY(M21),  TLK_EXPORT_ENTRY(M22),  TLK_EXPORT_ENTRY(M23),  TLK_EXPORT_ENTRY(M24),
        TLK_EXPORT_ENTRY(M25),  TLK_EXPORT_ENTRY(M26),  TLK_EXPORT_ENTRY(M27),  TLK_EXPORT_ENTRY(M28),
        TLK_EXPORT_ENTRY(M29),  TLK_EXPORT_ENTRY(M30),  TLK_EXPORT_ENTRY(M31),  TLK_EXPORT_ENTRY(M32),
        TLK_EXPORT_ENTRY(M33),  TLK_EXPORT_ENTRY(M34),  TLK_EXPORT_ENTRY(M35),  TLK_EXPORT_ENTRY(M36),
        TLK_EXPORT_ENTRY(M37),  TLK_EXPORT_ENTRY(M38),  TLK_EXPORT_ENTRY(M39),  TLK_EXPORT_ENTRY(M40),
        TLK_EXPORT_ENTRY(M41),  TLK_EXPORT_ENTRY(M42),  TLK_EXPORT_ENTRY(M43),  TLK_EXPORT_ENTRY(M44),
        TLK_EXPORT_ENTRY(M45),  TLK_EXPORT_ENTRY(M46),  TLK_EXPORT_ENTRY(M47),  TLK_EXPORT_ENTRY(M48),
        TLK_EXPORT_ENTRY(M49),  TLK_EXPORT_ENTRY(M50),  TLK_EXPORT_ENTRY(M51),  TLK_EXPORT_ENTRY(M52),
        TLK_EXPORT_ENTRY(M53),  TLK_EXPORT_ENTRY(M54),  TLK_EXPORT_ENTRY(M55),  TLK_EXPORT_ENTRY(M56),
        TLK_EXPORT_ENTRY(M57),  TLK_EXPORT_ENTRY(M58),  TLK_EXPORT_ENTRY(M59),  TLK_EXPORT_ENTRY(M60),
        TLK_EXPORT_ENTRY(M61),  TLK_EXPORT_ENTRY(M62),  TLK_EXPORT_ENTRY(M63),  TLK_EXPORT_ENTRY(M64),
        TLK_EXPORT_ENTRY(M65),  TLK_EXPORT_ENTRY(M66),  TLK_EXPORT_ENTRY(M67),  TLK_EXPORT_ENTRY(M68),
        TLK_EXPORT_ENTRY(M69),  TLK_EXPORT_ENTRY(M70),  TLK_EXPORT_ENTRY(M71),  TLK_EXPORT_ENTRY(M72),
        TLK_EXPORT_ENTRY(M73),  TLK_EXPORT_ENTRY(M74),  TLK_EXPORT_ENTRY(M75),  TLK_EXPORT_ENTRY(M76),
        TLK_EXPORT_ENTRY(M77),  TLK_EXPORT_ENTRY(M78),  TLK_EXPORT_ENTRY(M79),  TLK_EXPORT_ENTRY(M80),
        TLK_EXPORT_ENTRY(M81),  TLK_EXPORT_ENTRY(M82),  TLK_EXPORT_ENTRY(M83),  TLK_EXPORT_ENTRY(M84),
        TLK_EXPORT_ENTRY(M85),  TLK_EXPORT_ENTRY(M86),  TLK_EXPORT_ENTRY(M87),  TLK_EXPORT_ENTRY(M88),
        TLK_EXPORT_ENTRY(M89),  TLK_EXPORT_ENTRY(M90),  TLK_EXPORT_ENTRY(M91),  TLK_EXPORT_ENTRY(M92),
        TLK_EXPORT_ENTRY(M93),  TLK_EXPORT_ENTRY(M93c), TLK_EXPORT_ENTRY(M94),  TLK_EXPORT_ENTRY(M95),
        TLK_EXPORT_ENTRY(M96),  TLK_EXPORT_ENTRY(M97),  TLK_EXPORT_ENTRY(M98),  TLK_EXPORT_ENTRY(M99),
        TLK_EXPORT_ENTRY(M100), TLK_EXPORT_ENTRY(M101),
    };
#undef TLK_EXPORT_ENTRY
    return table;
}

}  // namespace

std::vector<std::string> exportNames() {
    // The names come in the map's text order, not by number: M1, M10, M100, M101, M11 and so on,
    // with M2 after M19.
    std::vector<std::string> names;
    for (const auto& [name, entry] : exportEntries()) names.push_back(name);
    return names;
}

Result<std::string> callExport(const std::string& name, const std::vector<std::string>& args) {
    const auto& table = exportEntries();
    auto it = table.find(name);
    if (it == table.end()) return fail("unknown export " + name);
    // Too few arguments are filled up by callWith, but surplus ones would be dropped there without
    // a sign, so they are refused here.
    if (args.size() > it->second.arity)
        return fail(name + " takes " + std::to_string(it->second.arity) + " arguments, not " +
                    std::to_string(args.size()));
    char* text = it->second.call(args);
    // The answer is copied before its buffer is freed; null becomes an empty text, and free
    // accepts null.
    std::string answer = text ? text : "";
    std::free(text);
    return answer;
}

std::string encodeLineText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // The backslash needs its own escape: otherwise a text holding a backslash and the
            // letter n would come back as a line break.
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string decodeLineText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Stepping past the second character keeps an escaped backslash from starting another
        // escape: two backslashes and an n decode to one backslash and an n.
        switch (text[++i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            // Not one of ours: kept as it came.
            default: out += '\\'; out += text[i];
        }
    }
    return out;
}

std::vector<std::string> splitCallLine(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    // The line is split first and decoded afterwards, so a tab decoded inside a text can't split
    // its field. Empty fields in the middle survive, but getline yields none after a trailing tab.
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(decodeLineText(field));
    // "M19\tline\t" names an empty last argument.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

std::string callLine(const std::string& name, const std::vector<std::string>& args) {
    std::string line = name;
    // Each argument brings its tab in front, so an empty last one leaves the trailing tab that
    // splitCallLine looks for.
    for (const auto& a : args) line += "\t" + encodeLineText(a);
    return line;
}

// The answer may hold spaces itself, so a reader must take everything after the second space as
// the answer.
std::string answerLine(const std::string& name, const std::string& answer) {
    return "export " + name + " " + encodeLineText(answer);
}

}  // namespace tlk::test
