/*
 * Converts a fight log to hex text and back, and renders it as JSON. The text holds a run of
 * messages: first the type definitions, then one message with the log itself. The Record
 * specialisations list the fields that the stream code visits, and they serve both directions.
 * Reading limits the text's length, decodes the hex, collects definitions until a value arrives,
 * and finally cleans the names in it.
 */
#include "game/fight_log.h"

#include "game/typed_stream.h"
#include "log/log.h"
#include "tdb/models/wallet_records.h"
#include "utils/utils.h"

namespace tlk::game {

namespace stream {

// Field names are the record's own, as peers define them; their order is the
// stream's field numbering.
template <>
struct Record<FightRound> {
    static constexpr std::string_view name = "FightRound";
    // The struct type is deduced, so the same list accepts a const record when writing and a
    // mutable one when reading.
    template <class S, class F>
    static void fields(S& s, F&& f) {
        f("Actor", s.Actor);
        f("Fired", s.Fired);
        f("IsCriticalHit", s.IsCriticalHit);
        f("AmmoType", s.AmmoType);
        f("DamageDoneToHull", s.DamageDoneToHull);
        f("DamageDoneToCrew", s.DamageDoneToCrew);
        f("DamageTaken", s.DamageTaken);
    }
};

// A player's name is written whole; the stream's own cut is for text that
// comes from elsewhere.
static_assert(kMaxTextBytes >= tdb::models::kMaxPlayerNameBytes);

// One definition serves both sides of a fight: FightLog holds this record as PirateAtEnd and as
// FishermanAtEnd.
template <>
struct Record<FightResults> {
    static constexpr std::string_view name = "FightResults";
    template <class S, class F>
    static void fields(S& s, F&& f) {
        f("VehicleHealth", s.VehicleHealth);
        f("CrewCount", s.CrewCount);
        f("IsSunken", s.IsSunken);
        f("VehicleCode", s.VehicleCode);
        f("VehicleName", s.VehicleName);
        f("PlayerName", s.PlayerName);
    }
};

template <>
struct Record<FightSpoil> {
    static constexpr std::string_view name = "FightSpoil";
    template <class S, class F>
    static void fields(S& s, F&& f) {
        f("Code", s.Code);
        f("Quantity", s.Quantity);
    }
};

template <>
struct Record<FightLog> {
    static constexpr std::string_view name = "FightLog";
    template <class S, class F>
    static void fields(S& s, F&& f) {
        f("WhoFiredFirst", s.WhoFiredFirst);
        f("Rounds", s.Rounds);
        f("PirateAtEnd", s.PirateAtEnd);
        f("FishermanAtEnd", s.FishermanAtEnd);
        f("Winner", s.Winner);
        f("Spoils", s.Spoils);
        f("FightBlock", s.FightBlock);
        f("Version", s.Version);
    }
};

}  // namespace stream

namespace {

// A log is 2 hex characters a byte; this bounds a peer's text before any
// decoding.
constexpr std::size_t kMaxTextChars = 16384;

constexpr char kHexDigits[] = "0123456789abcdef";

// The high half of a byte comes first, so 0x2F becomes "2f". Output is lower case, while hexValue
// accepts either case.
void appendHex(std::string& out, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
}

// Returns -1 for anything that is not a hex digit, which decodeHex tests for before combining two
// digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of the hex text up to its first fault; the fault, if any, in
// `fault`. A complete stream before a bad tail still reads.
std::vector<uint8_t> decodeHex(std::string_view text, std::optional<Error>& fault) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    std::size_t i = 0;
    // Testing i + 1 instead of size() - 1 keeps empty text from wrapping around, and leaves a lone
    // last character for the check after the loop.
    for (; i + 1 < text.size(); i += 2) {
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            // The position counts characters, not bytes, and names the first bad one of the pair:
            // "0aZ1" yields the byte 0x0a and a fault at 2.
            fault = Error("invalid hex character at " + std::to_string(hi < 0 ? i : i + 1));
            return out;
        }
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    if (i < text.size()) fault = Error("odd length hex text");
    return out;
}

// The type definitions every log carries; the same for every log.
const std::string& definitionsHex() {
    // Built once, on first use, and deliberately never freed, so the reference stays valid even
    // while other static objects are being destroyed at exit.
    static const std::string& hex = *new std::string([] {
        std::string s;
        appendHex(s, stream::Definitions("[]game.").of<FightLog>());
        return s;
    }());
    return hex;
}

// Takes one message per round. A negative id defines the type with the matching positive number,
// and any other id marks the value, which ends the loop. Definitions must therefore come before
// the value that uses them.
Result<FightLog> readLog(std::span<const uint8_t> bytes) {
    stream::Reader in(bytes);
    stream::TypeTable types;
    for (;;) {
        // Reached when the text holds nothing, or only definitions.
        if (in.atEnd()) return fail("the stream ends before its value");
        auto body = in.getMessage();
        if (!body) return fail(body.error());
        auto id = body->getInt();
        if (!id) return fail(id.error());
        if (*id < 0) {
            if (auto s = types.define(-*id, *body); !s) return fail(s.error());
            continue;
        }
        // The sender's type is checked against FightLog before any field is read, so a mismatch
        // fails here and not halfway through the value.
        auto matched = stream::checkRecord<FightLog>(types, *id);
        if (!matched) return fail(matched.error());
        // A type that has fields, none of them matching, is some other record and is refused. A
        // type with no fields at all passes and leaves the log at its defaults.
        if (*matched == 0 && !types.find(*id)->fields.empty()) return fail("no field of the value is a fight log's");
        // What follows the value is not ours to read.
        FightLog log;
        if (auto s = stream::readRecord(*body, types, *id, log, 1); !s) return fail(s.error());
        return log;
    }
}

// An empty list becomes null, not [], so readers of the JSON must accept null for "rounds" and
// "spoils".
nlohmann::ordered_json listJson(const auto& items, auto&& one) {
    if (items.empty()) return nullptr;
    auto j = nlohmann::ordered_json::array();
    for (const auto& e : items) j.push_back(one(e));
    return j;
}

nlohmann::ordered_json toJson(const FightResults& r) {
    nlohmann::ordered_json j;
    j["vehicleHealth"] = r.VehicleHealth;
    j["crewCount"] = r.CrewCount;
    j["isSunken"] = r.IsSunken;
    j["vehicleCode"] = r.VehicleCode;
    j["vehicleName"] = r.VehicleName;
    j["playerName"] = r.PlayerName;
    return j;
}

}  // namespace

// These keys are separate from the stream's field names, so renaming one does not affect the
// other. Keys appear in the order they are assigned here.
nlohmann::ordered_json toJson(const FightLog& log) {
    nlohmann::ordered_json j;
    j["whoFiredFirst"] = log.WhoFiredFirst;
    j["rounds"] = listJson(log.Rounds, [](const FightRound& r) {
        nlohmann::ordered_json o;
        o["actor"] = r.Actor;
        o["fired"] = r.Fired;
        o["isCriticalHit"] = r.IsCriticalHit;
        o["ammoType"] = static_cast<int>(r.AmmoType);
        // The key is shorter than the field: "damageDone" carries the hull damage only, and crew
        // damage has its own key below.
        o["damageDone"] = r.DamageDoneToHull;
        o["damageDoneToCrew"] = r.DamageDoneToCrew;
        o["damageTaken"] = r.DamageTaken;
        return o;
    });
    j["pirateAtEnd"] = toJson(log.PirateAtEnd);
    j["fishermanAtEnd"] = toJson(log.FishermanAtEnd);
    j["winner"] = log.Winner;
    j["spoils"] = listJson(log.Spoils, [](const FightSpoil& s) {
        nlohmann::ordered_json o;
        o["code"] = s.Code;
        o["quantity"] = s.Quantity;
        return o;
    });
    j["fightBlock"] = log.FightBlock;
    j["version"] = static_cast<int>(log.Version);
    return j;
}

// Writing these records cannot fail, so no failure text is ever returned.
std::string SerializeFightLog(const FightLog& log) {
    // The value is completed in its own writer first, because putMessage takes the finished bytes.
    // Its leading id is a type number, which readLog tells apart from a definition by its sign.
    stream::Writer value;
    value.putInt(stream::kFirstUserType);
    stream::writeRecord(value, log);
    stream::Writer message;
    message.putMessage(value.bytes());

    const std::string& defs = definitionsHex();
    std::string out;
    // Counts two characters for each message byte, so the appends below need no further
    // allocation.
    out.reserve(defs.size() + 2 * message.bytes().size());
    out += defs;
    appendHex(out, message.bytes());
    return out;
}

std::optional<FightLog> DeserializeFightLog(std::string_view text) {
    // Checked before decoding, so an oversized text costs no more than this comparison and a log
    // entry.
    if (text.size() > kMaxTextChars) {
        log::Error("Failed to deserialize fight log",
                   Error("text of more than " + std::to_string(kMaxTextChars) + " characters"));
        return std::nullopt;
    }
    std::optional<Error> fault;
    const std::vector<uint8_t> bytes = decodeHex(text, fault);
    // A hex fault is logged but does not end the read: if the bytes before it hold a whole log,
    // that log is returned, and if not, readLog fails by itself.
    if (fault) log::Error("Failed to deserialize fightLog due to", *fault);
    auto read = readLog(bytes);
    if (!read) {
        log::Error("Failed to deserialize fight log", read.error());
        return std::nullopt;
    }
    // The names came from the peer that fought, not from its boat entries.
    for (FightResults* side : {&read->PirateAtEnd, &read->FishermanAtEnd}) {
        // Changes the log in place through the pointers, so the caller receives the cleaned names.
        utils::ReplaceControlCharacters(side->VehicleName);
        utils::ReplaceControlCharacters(side->PlayerName);
    }
    // The log sits inside the result object, so without the move its lists and strings would be
    // copied.
    return std::move(*read);
}

}  // namespace tlk::game
