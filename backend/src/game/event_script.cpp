/*
 * Turns script text into lines of statements and evaluates them against a roll and a context of
 * player facts. NewRndScript strips line breaks, splits at ";" into lines and at spaces into
 * statements, and fails as a whole on the first bad statement. Execute treats a line as an "and"
 * of its statements and the script as an "or" of its lines, with RET and EXC as early exits.
 * bindContext settles the statements that depend on the context alone, leaving a shorter script to
 * execute against many rolls under that same context.
 */
#include "game/event_script.h"

#include "log/log.h"

#include <array>
#include <charconv>
#include <utility>

namespace tlk::game {
namespace {

// Serves both directions of the name lookup. Names match exactly, including case, and an operation
// without an entry here cannot be parsed.
constexpr std::array<std::pair<std::string_view, RndOperationType>, 16> kOps{{
    {"EQ", RndOperationType::EQ},
    {"GT", RndOperationType::GT},
    {"LT", RndOperationType::LT},
    {"MOD", RndOperationType::MOD},
    {"RNG", RndOperationType::RNG},
    {"TGT", RndOperationType::TGT},
    {"TLT", RndOperationType::TLT},
    {"TIER_GT", RndOperationType::TIER_GT},
    {"TIER_LT", RndOperationType::TIER_LT},
    {"ECO", RndOperationType::ECO},
    {"HAS", RndOperationType::HAS},
    {"NHAS", RndOperationType::NHAS},
    {"HANY", RndOperationType::HANY},
    {"HNON", RndOperationType::HNON},
    {"RET", RndOperationType::RET},
    {"EXC", RndOperationType::EXC},
}};

// Removes every line break (CR LF, LF, VT, FF, CR, NEL, LS, PS). Scripts are
// written across text lines in the catalogue; only ";" and " " carry meaning.
std::string cleanupRegex(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast a signed char would hold bytes above 0x7F as negative numbers, and the
        // comparisons with 0xC2 and 0xE2 would never match.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        // NEL takes two bytes in UTF-8. The bounds test lets a lone 0xC2 at the end of the text be
        // copied like any other byte.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            ++i;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Works in one pass and does not look at its own output again, so replacing two blanks by one
// turns four blanks into two. The searched text must not be empty, or the position would never
// advance.
std::string replaceAll(const std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    return out;
}

std::string trimSpaces(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// Returns at least one piece and keeps empty ones: "a;" gives "a" and "". A script ending in ";"
// therefore has an empty last line, which parseLine refuses.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = s.find(sep, pos);
        if (hit == std::string::npos) {
            out.push_back(s.substr(pos));
            return out;
        }
        out.push_back(s.substr(pos, hit - pos));
        pos = hit + 1;
    }
}

// Decimal digits with an optional leading sign, nothing else, within int64.
std::optional<int64_t> parseScriptInt(std::string_view s) {
    // from_chars accepts a leading "-" but no "+", so the plus is removed first. The second test
    // refuses "+-5", which would otherwise be read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    // On overflow ec is set, and on trailing characters end stops short, so "12x" is refused
    // rather than read as 12.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string cantParse(std::string_view value, const std::string& statement) {
    return "cant parse val " + std::string(value) + " in rnd scripting line" + statement;
}

Result<RndScriptStatement> parseRndStatement(const std::string& text) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')');
    // A ")" before the first "(" leaves no argument to read.
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return fail("cannot parse statement:" + text);
    }
    const std::string keyword = text.substr(0, open);
    auto op = RndOperationFromName(keyword);
    if (!op) return fail("unknown rnd op type:" + keyword);
    const std::string argument = text.substr(open + 1, close - open - 1);

    RndScriptStatement st;
    st.Code = text;
    st.OpName = *op;
    switch (*op) {
    case RndOperationType::HAS:
    case RndOperationType::NHAS:
    case RndOperationType::HANY:
    case RndOperationType::HNON:
        for (const auto& piece : split(argument, ',')) st.StrValues.push_back(trimSpaces(piece));
        break;
    // Both bounds are inclusive and may be equal: RNG(10,20) holds for rolls 10 to 20, and
    // RNG(7,7) for 7 alone.
    case RndOperationType::RNG: {
        auto pieces = split(argument, ',');
        if (pieces.size() != 2) return fail(cantParse(argument, text));
        auto x = parseScriptInt(pieces[0]);
        if (!x) return fail(cantParse(pieces[0], text));
        auto y = parseScriptInt(pieces[1]);
        if (!y) return fail(cantParse(pieces[1], text));
        if (*y < *x) {
            return fail("the value y is less than value x, this is not allowed in range(rng) statement" + text);
        }
        st.XValue = *x;
        st.YValue = *y;
        log::Fine("Parsed RotRng, low:", st.XValue, "high:", st.YValue);
        break;
    }
    // The remaining operations, RET and EXC included, take exactly one integer.
    default: {
        auto v = parseScriptInt(argument);
        if (!v) return fail(cantParse(argument, text));
        // A remainder by zero has no result; refuse it here so no run can meet it.
        if (*op == RndOperationType::MOD && *v == 0) {
            return fail("division by zero is not allowed in mod statement, in rnd scripting line" + text);
        }
        st.IntValue = *v;
        break;
    }
    }
    return st;
}

Result<RndScriptLine> parseLine(const std::string& text) {
    std::string line = text;
    // Repeats until nothing changes, since one pass only halves a run of blanks. "GT  (5)   EQ(3)"
    // becomes "GT(5)  EQ(3)", then "GT(5) EQ(3)", and the third pass confirms it. Each pass that
    // changes the line shortens it, so the loop ends. Blanks left over would make split produce
    // empty statements, which fail to parse.
    while (true) {
        std::string next = trimSpaces(replaceAll(replaceAll(line, "  ", " "), " (", "("));
        if (next == line) break;
        line = std::move(next);
    }
    RndScriptLine out;
    out.Line = line;
    for (const auto& piece : split(replaceAll(line, "  ", " "), ' ')) {
        auto st = parseRndStatement(piece);
        if (!st) return fail("failed to parse line " + line + " due to " + st.error().message());
        out.Statements.push_back(std::move(*st));
    }
    if (!out.Statements.empty()) out.Statements.back().IsLast = true;
    return out;
}

// Unlike in hasAll, an unset boat flag is not final here: the inventory is asked as well. Without
// an InventoryMapFunc no other code counts as held.
bool heldByList(const std::string& code, const RndScriptContext& ctx) {
    if (ctx.HasFishingBoat && code == kFishingBoatCode) return true;
    return ctx.InventoryMapFunc && ctx.InventoryMapFunc(code);
}

// "HAS": every entry held, tested in order; "fishing-boat" decides by the
// boat flag alone and ends the test.
bool hasAll(const std::vector<std::string>& codes, const RndScriptContext& ctx) {
    for (const auto& code : codes) {
        if (code == kFishingBoatCode) return ctx.HasFishingBoat;
        if (!(ctx.InventoryMapFunc && ctx.InventoryMapFunc(code))) return false;
    }
    return true;
}

bool hasNone(const std::vector<std::string>& codes, const RndScriptContext& ctx) {
    for (const auto& code : codes) {
        if (heldByList(code, ctx)) return false;
    }
    return true;
}

bool hasAny(const std::vector<std::string>& codes, const RndScriptContext& ctx) {
    for (const auto& code : codes) {
        if (heldByList(code, ctx)) return true;
    }
    return false;
}

}  // namespace

std::string_view RndOperationName(RndOperationType op) {
    for (const auto& [name, value] : kOps) {
        if (value == op) return name;
    }
    return {};
}

std::optional<RndOperationType> RndOperationFromName(std::string_view name) {
    for (const auto& [text, value] : kOps) {
        if (text == name) return value;
    }
    return std::nullopt;
}

namespace {

// Decides what bindContext must keep. An operation that reads the roll but is missing here would
// be tested once with roll 0 and then dropped or fail its line for every roll.
bool rollDependent(RndOperationType op) {
    switch (op) {
    case RndOperationType::EQ:
    case RndOperationType::GT:
    case RndOperationType::LT:
    case RndOperationType::MOD:
    case RndOperationType::RNG: return true;
    default: return false;
    }
}

// Whether a statement other than RET and EXC holds.
bool holdsFor(const RndScriptStatement& st, int64_t roll, const RndScriptContext& ctx) {
    switch (st.OpName) {
    case RndOperationType::EQ: return roll == st.IntValue;
    // GT and LT ask how the statement's value compares with the roll, not the reverse: GT(100)
    // holds for roll 40 and LT(100) for roll 140. The time and tier operations read the other way
    // round, so TGT(100) needs a CurrentTime of at least 101.
    case RndOperationType::GT: return roll < st.IntValue;
    case RndOperationType::LT: return roll > st.IntValue;
    // -1 divides everything, and INT64_MIN % -1 would trap.
    case RndOperationType::MOD: return st.IntValue == -1 || roll % st.IntValue == 0;
    case RndOperationType::RNG: return st.XValue <= roll && roll <= st.YValue;
    case RndOperationType::TGT: return ctx.CurrentTime > st.IntValue;
    case RndOperationType::TLT: return ctx.CurrentTime < st.IntValue;
    case RndOperationType::TIER_GT: return ctx.PlayerTierLevel > st.IntValue;
    case RndOperationType::TIER_LT: return ctx.PlayerTierLevel < st.IntValue;
    case RndOperationType::ECO: return ctx.CurrentEcoSystem == st.IntValue;
    case RndOperationType::HAS: return hasAll(st.StrValues, ctx);
    case RndOperationType::NHAS:
    case RndOperationType::HNON: return hasNone(st.StrValues, ctx);
    case RndOperationType::HANY: return hasAny(st.StrValues, ctx);
    case RndOperationType::RET:
    case RndOperationType::EXC: break;
    }
    // Execute and bindContext deal with RET and EXC before calling this, so the value only
    // completes the switch.
    return true;
}

}  // namespace

// Lines are tried in order and the first decisive one ends the script. With "GT(100)
// EXC(1);MOD(50)", roll 40 passes GT and is an exclusive fire, roll 150 fails the first line but
// divides by 50 and fires, and roll 101 fails both and does not fire.
ScriptReturnedType RndScript::Execute(int64_t roll, const RndScriptContext& ctx) const {
    for (const auto& line : Lines) {
        bool holds = true;
        for (const auto& st : line.Statements) {
            // Reached only when the statements before it hold, and then it decides for the whole
            // script. RET(0) thus vetoes: in "TLT(60) RET(0);GT(10)" no roll fires while
            // CurrentTime is below 60.
            if (st.OpName == RndOperationType::RET) {
                return st.IntValue > 0 ? ScriptReturnedType::Fire : ScriptReturnedType::NoFire;
            }
            if (st.OpName == RndOperationType::EXC) {
                if (st.IntValue > 0) return ScriptReturnedType::ExclusiveFire;
                // An EXC of 0 or less counts as holding, and the rest of the line still decides.
                continue;
            }
            if (!holdsFor(st, roll, ctx)) {
                holds = false;
                break;
            }
        }
        if (holds) return ScriptReturnedType::Fire;
    }
    return ScriptReturnedType::NoFire;
}

// The result must give the same answer as the original for each roll, provided the context is
// unchanged; after a change it has to be bound again. At tier 3 in ecosystem 3, "TIER_GT(2)
// GT(100);ECO(2) MOD(5)" shrinks to "GT(100)": the tier test holds and vanishes, and the second
// line can never hold. If all lines drop out, Execute returns NoFire.
RndScript RndScript::bindContext(const RndScriptContext& ctx) const {
    RndScript bound;
    bound.Code = Code;
    for (const auto& line : Lines) {
        RndScriptLine out;
        out.Line = line.Line;
        bool fails = false;
        for (const auto& st : line.Statements) {
            if (rollDependent(st.OpName)) {
                out.Statements.push_back(st);
                continue;
            }
            if (st.OpName == RndOperationType::RET || (st.OpName == RndOperationType::EXC && st.IntValue > 0)) {
                out.Statements.push_back(st);
                break;  // nothing after an early exit is ever evaluated
            }
            if (st.OpName == RndOperationType::EXC) continue;
            // The roll passed is only a filler, since the operations that read it were kept above.
            if (!holdsFor(st, 0, ctx)) {
                // Nothing before it in the line can end the script (the
                // early exits stop the walk above), so the line never counts.
                fails = true;
                break;
            }
        }
        if (fails) continue;
        // The copied flags belong to the original line, whose last statement may have been
        // dropped.
        for (auto& st : out.Statements) st.IsLast = false;
        if (!out.Statements.empty()) out.Statements.back().IsLast = true;
        // No statement is left when all of them held by context alone, and Execute fires on such a
        // line for any roll.
        const bool alwaysFires = out.Statements.empty();
        bound.Lines.push_back(std::move(out));
        if (alwaysFires) break;  // later lines are never reached
    }
    return bound;
}

Result<RndScript> NewRndScript(const std::string& text) {
    if (text.empty()) return fail("empty rnd script");
    RndScript script;
    script.Code = text;
    // Code keeps the text as given; only the parsed copy loses its line breaks. They vanish
    // without leaving a blank, so statements on two text lines still need a space or ";" between
    // them.
    for (const auto& piece : split(cleanupRegex(text), ';')) {
        auto line = parseLine(piece);
        if (!line) return fail(line.error());
        script.Lines.push_back(std::move(*line));
    }
    return script;
}

}  // namespace tlk::game
