/*
 * Checks the text form of a fight log: hex digits of a stream that first defines its record types
 * and then holds one value. Logs built by hand go through SerializeFightLog and
 * DeserializeFightLog and are compared with committed bytes and with themselves. StreamBuilder
 * puts together streams that the writer would not produce, to pin down each bound and the cause
 * logged when one is broken. The last test feeds mutated streams to the reader and watches both
 * its largest allocation and the round trip of whatever it accepts.
 */
#include "game/fight_log.h"

#include "support/alloc_watch.h"
#include "game/typed_stream.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "support/fuzz_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tlk::game {
namespace {
namespace fight_log_test {

// The file is read and parsed on each call. If it cannot be opened, the parser throws and the
// calling test fails.
nlohmann::json vectors() {
    std::ifstream in(test::sourceDir() / "backend/tests/game/golden/fight_log_vectors.json");
    return nlohmann::json::parse(in);
}

std::string hexOf(const std::vector<uint8_t>& b) { return crypto::toHex(b); }

std::vector<uint8_t> bytesOf(std::string_view hex) {
    std::vector<uint8_t> out;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(crypto::fromHex(hex, out)) << hex;
    return out;
}

// The logs behind the committed value messages.
FightLog noRounds() {
    FightLog log;
    log.WhoFiredFirst = "P";
    // The values are, in order, health, crew count, sunken, vehicle code, vehicle name and player
    // name, as the JSON test below shows.
    log.PirateAtEnd = {100, 5, false, "a1", "Sea Wolf", "pete"};
    log.FishermanAtEnd = {75, 5, false, "b2", "Minnow", "fran"};
    log.Winner = "F";
    // A number that needs several bytes: signed values are doubled on the wire, so 700000 becomes
    // 1400000, hex 155cc0, three bytes after a length byte.
    log.FightBlock = 700000;
    log.Version = 1;
    return log;
}

FightLog oneRound() {
    FightLog log;
    log.WhoFiredFirst = "P";
    // The values are, in order, actor, fired, critical hit, ammunition type, damage done, damage
    // done to the crew and damage taken.
    log.Rounds = {{"P", true, false, 1, 10, 0, 0}};
    log.PirateAtEnd = {90, 5, false, "a1", "", ""};
    log.FishermanAtEnd = {0, 5, true, "b2", "", ""};
    log.Winner = "P";
    log.Spoils = {{"FE", 7}};
    log.FightBlock = 200;
    log.Version = 1;
    return log;
}

// The definitions come first, are the same for every log compared here and take 508 bytes, at two
// digits a byte 1,016 characters. If a type of the log changes, this length, the 47 below and the
// committed vectors have to change together.
std::string definitionsHex() { return SerializeFightLog({}).substr(0, 2 * 508); }

TEST(FightLogText, DefinitionsAreTheCommittedBytes) {
    const auto v = vectors()["definitions"];
    const auto defs = bytesOf(definitionsHex());
    const auto sum = crypto::sha256(defs);
    EXPECT_EQ(crypto::toHex(sum), v["sha256"]);

    std::vector<std::size_t> lengths;
    stream::Reader r(defs);
    while (!r.atEnd()) {
        // Taken before the message is read, so each length includes the message's own length
        // prefix and not just its body.
        const std::size_t before = r.remaining();
        ASSERT_TRUE(r.getMessage());
        lengths.push_back(before - r.remaining());
    }
    EXPECT_EQ(lengths, v["messageLengths"].get<std::vector<std::size_t>>());
    // The definition of a spoil is the last one and 47 bytes long, so it starts at byte 461, which
    // is character 922.
    EXPECT_EQ(definitionsHex().substr(2 * (508 - 47)), v["fightSpoil"]);
}

TEST(FightLogText, ValuesAreTheCommittedBytesAndReadBack) {
    const auto v = vectors()["values"];
    const struct {
        const char* name;
        FightLog log;
    } cases[] = {{"all zero", {}}, {"no rounds", noRounds()}, {"one round", oneRound()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = SerializeFightLog(c.log);
        EXPECT_EQ(text, definitionsHex() + v[c.name].get<std::string>());
        auto back = DeserializeFightLog(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.log);
    }
    // A log with nothing set still has a value message: 8 bytes after the 508 of the definitions.
    EXPECT_EQ(SerializeFightLog({}).size(), 2u * 516);
}

TEST(FightLogText, IntegerForms) {
    // Unsigned values up to 127 are one byte. Larger ones have a first byte that is 256 minus the
    // number of bytes that follow, high byte first: 256 needs two, so fe and then 0100. Signed
    // values are doubled first, and negative ones are complemented and get the low bit: 65 becomes
    // 130, ff82, while -65 becomes 64 * 2 + 1 = 129, ff81.
    const struct {
        bool isSigned;
        int64_t value;
        const char* hex;
    } cases[] = {
        {false, 0, "00"},      {false, 127, "7f"},   {false, 128, "ff80"},       {false, 200, "ffc8"},
        {false, 256, "fe0100"}, {true, 1, "02"},      {true, 65, "ff82"},         {true, -65, "ff81"},
        {true, -1, "01"},      {true, std::numeric_limits<int64_t>::max(), "f8fffffffffffffffe"},
        {true, std::numeric_limits<int64_t>::min(), "f8ffffffffffffffff"},
    };
    for (const auto& c : cases) {
        stream::Writer w;
        if (c.isSigned) w.putInt(c.value);
        else w.putUint(static_cast<uint64_t>(c.value));
        EXPECT_EQ(hexOf(w.bytes()), c.hex) << c.value;
        stream::Reader r(w.bytes());
        if (c.isSigned) EXPECT_EQ(r.getInt().value(), c.value);
        else EXPECT_EQ(r.getUint().value(), static_cast<uint64_t>(c.value));
        // The reader must use up exactly the bytes that were written, or the next field of a
        // stream would start in the wrong place.
        EXPECT_TRUE(r.atEnd());
    }
}

TEST(FightLogText, RoundTripsEveryFieldAtItsLimits) {
    FightLog extremes;
    extremes.WhoFiredFirst = "F";
    // The smallest and largest values of the 8-bit and 32-bit fields, and last a round with
    // nothing set, which must still count as an element.
    extremes.Rounds = {{"F", true, true, std::numeric_limits<int8_t>::min(), std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), -1},
                       {"P", false, true, std::numeric_limits<int8_t>::max(), 0, -7, 0},
                       {}};
    // The vehicle name has 256 bytes, the longest text that is written uncut. The player name
    // mixes a control character with a byte that is not valid UTF-8.
    extremes.PirateAtEnd = {-5, -1, true, "boat-\xc3\xa9", std::string(256, 'n'), "\x01\xff"};
    extremes.Winner = "P";
    extremes.Spoils = {{"FE", -3}, {"", 0}, {"cannon-lvl-3", std::numeric_limits<int32_t>::max()}};
    extremes.FightBlock = std::numeric_limits<int64_t>::min();
    extremes.Version = -128;

    // As many elements as a reader takes, within the longest text it takes.
    FightLog big = oneRound();
    // Both lists are at the cap of 1,000 elements and the text must still stay within 16,384
    // characters. An empty round is one byte and a spoil of this kind six, which gives 2,000 and
    // 12,000 characters beside the 1,016 of the definitions. Longer codes here would push the text
    // over the limit.
    big.Rounds.assign(1000, {});
    big.Spoils.assign(1000, {"T", 2});
    big.FightBlock = std::numeric_limits<int64_t>::max();
    big.Version = 127;

    // A name's control characters come back replaced (see below).
    FightLog extremesRead = extremes;
    // Just the control character turns into a question mark. The invalid byte behind it is kept as
    // it is.
    extremesRead.PirateAtEnd.PlayerName = "?\xff";

    const struct {
        const char* name;
        FightLog log;
        FightLog read;
    } cases[] = {{"empty", {}, {}},
                 {"no rounds", noRounds(), noRounds()},
                 {"one round", oneRound(), oneRound()},
                 {"extremes", extremes, extremesRead},
                 {"big", big, big}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto back = DeserializeFightLog(SerializeFightLog(c.log));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.read);
    }
}

// The names of a peer's fight log show in the battle dialog and its toast:
// they come back with each control character replaced, so each stays on one
// line whatever the peer wrote.
TEST(FightLogText, NamesComeBackWithTheirControlCharactersReplaced) {
    FightLog log = noRounds();
    log.PirateAtEnd.PlayerName = "pe\nte\x1b[2J";
    log.PirateAtEnd.VehicleName = "Sea\tWolf\x7f";
    // U+009B is a control character of two bytes and comes back as one question mark. The literal
    // is split because the "a" that follows would otherwise be read as part of the hex escape.
    log.FishermanAtEnd.PlayerName = "fr\xc2\x9b" "an";
    log.FishermanAtEnd.VehicleName = "Min\rnow \xe2\x9a\x93";
    auto back = DeserializeFightLog(SerializeFightLog(log));
    ASSERT_TRUE(back);
    FightLog want = log;
    // Just the escape byte is replaced; the printable rest of the terminal sequence stays in the
    // name.
    want.PirateAtEnd.PlayerName = "pe?te?[2J";
    want.PirateAtEnd.VehicleName = "Sea?Wolf?";
    want.FishermanAtEnd.PlayerName = "fr?an";
    // The anchor keeps its three bytes, though 9a and 93 taken alone have the values of control
    // characters: the replacement works on characters, not on bytes.
    want.FishermanAtEnd.VehicleName = "Min?now \xe2\x9a\x93";
    EXPECT_EQ(*back, want);
}

// Names have no upper bound, the reader takes texts of 256 bytes at most:
// a longer one is written cut at a character boundary, and the log is kept.
TEST(FightLogText, LongNamesAreCutOnACharacterBoundaryAndTheLogReadsBack) {
    const std::string e = "\xc3\xa9";              // 2 bytes
    const std::string smile = "\xf0\x9f\x98\x80";  // 4 bytes
    // Fills the text up to 300 bytes, so that it has to be cut and the character under test lies
    // at the limit rather than at the end.
    const auto pad = [](std::string s) {
        while (s.size() < 300) s += "z";
        return s;
    };
    // A character is kept if it ends by byte 256 and dropped whole if it crosses it. After 255
    // bytes a 2-byte character would end at 257, so 255 bytes stay; after 252 a 4-byte one ends at
    // 256 and stays. Bytes that form no characters offer no boundary and are cut at 256.
    const struct {
        const char* name;
        std::string text;
        std::string written;
    } cases[] = {
        {"256 bytes ending in a 2-byte character", std::string(254, 'a') + e, std::string(254, 'a') + e},
        {"2-byte character across byte 256", pad(std::string(255, 'b') + e + e), std::string(255, 'b')},
        {"4-byte character across byte 256", pad(std::string(254, 'c') + smile), std::string(254, 'c')},
        {"4-byte character ending at byte 256", pad(std::string(252, 'd') + smile + e), std::string(252, 'd') + smile},
        {"not UTF-8", std::string(300, '\x80'), std::string(256, '\x80')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FightLog log = oneRound();
        log.PirateAtEnd.PlayerName = c.text;
        log.FishermanAtEnd.VehicleName = c.text;
        auto back = DeserializeFightLog(SerializeFightLog(log));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->PirateAtEnd.PlayerName, c.written);
        EXPECT_EQ(back->FishermanAtEnd.VehicleName, c.written);
        EXPECT_LE(c.written.size(), 256u);
        // With the two cut names put in, the logs must be equal, which shows that cutting a name
        // leaves the other fields alone.
        log.PirateAtEnd.PlayerName = c.written;
        log.FishermanAtEnd.VehicleName = c.written;
        EXPECT_EQ(*back, log);
    }
}

TEST(FightLogText, ReaderMatchesFieldsByNameAndSkipsUnknownOnes) {
    auto log = DeserializeFightLog(vectors()["reader"].get<std::string>());
    ASSERT_TRUE(log);
    // Fields that the stream does not carry keep their default values, so only these three are
    // set.
    FightLog want;
    want.WhoFiredFirst = "F";
    want.Winner = "F";
    want.Version = 1;
    EXPECT_EQ(*log, want);
}

TEST(FightLogJson, KeysAndNullForEmptyLists) {
    // Compared as text, so the order of the keys is checked along with their names and values.
    EXPECT_EQ(toJson(oneRound()).dump(),
              R"({"whoFiredFirst":"P","rounds":[{"actor":"P","fired":true,"isCriticalHit":false,"ammoType":1,)"
              R"("damageDone":10,"damageDoneToCrew":0,"damageTaken":0}],"pirateAtEnd":{"vehicleHealth":90,)"
              R"("crewCount":5,"isSunken":false,"vehicleCode":"a1","vehicleName":"","playerName":""},)"
              R"("fishermanAtEnd":{"vehicleHealth":0,"crewCount":5,"isSunken":true,"vehicleCode":"b2",)"
              R"("vehicleName":"","playerName":""},"winner":"P","spoils":[{"code":"FE","quantity":7}],)"
              R"("fightBlock":200,"version":1})");
    // Goes through the text form first: lists that were absent from a stream must show as null
    // too, not as an empty array.
    auto empty = DeserializeFightLog(SerializeFightLog({}));
    ASSERT_TRUE(empty);
    const auto j = toJson(*empty);
    EXPECT_TRUE(j["rounds"].is_null());
    EXPECT_TRUE(j["spoils"].is_null());
    EXPECT_EQ(j["pirateAtEnd"]["vehicleHealth"], 0);
}

// ---- peer input ----

using Fields = std::vector<std::pair<std::string_view, int64_t>>;

// Hand-made streams: definitions and a value, each given as its body.
class StreamBuilder {
public:
    // These definitions are kept apart as hex, and hex() puts them in front of all other messages,
    // whatever the order of the calls.
    StreamBuilder& ownDefinitions() {
        raw_ += definitionsHex();
        return *this;
    }
    // Each field is a name and a type id. In the cases below 2 is int, 3 uint, 4 real, 5 bytes, 6
    // text, 7 complex and 8 interface; 65 is the fight log's own record, and further types count
    // up from there.
    StreamBuilder& record(int64_t id, std::string_view name, const Fields& fields) {
        stream::putRecordDefinition(out_, name, id, fields);
        return *this;
    }
    StreamBuilder& list(int64_t id, std::string_view name, int64_t elem) {
        stream::putListDefinition(out_, name, id, elem);
        return *this;
    }
    // A message whose body is the type id and then `rest` as hex.
    StreamBuilder& message(int64_t id, std::string_view restHex) {
        stream::Writer body;
        // The sign of the id tells the two kinds of message apart: 65 starts a value of type 65,
        // while -65 starts the definition of that type.
        body.putInt(id);
        for (uint8_t b : bytesOf(restHex)) body.putByte(b);
        out_.putMessage(body.bytes());
        return *this;
    }
    std::string hex() const { return raw_ + crypto::toHex(out_.bytes()); }

private:
    std::string raw_;
    stream::Writer out_;
};

// Silences the log while many bad inputs are read.
class QuietLog {
public:
    // One above the error level, so that errors are held back too. The destructor restores the old
    // level, also when a failed ASSERT leaves the test early.
    QuietLog() : level_(log::GetLogLevel()) { log::SetLogLevel(log::kError + 1); }
    ~QuietLog() { log::SetLogLevel(level_); }

private:
    int level_;
};

TEST(FightLogText, HexFaultsReadWhatCameBefore) {
    const std::string valid = SerializeFightLog(oneRound());
    std::string upper = valid;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The two flags are independent. Hex is read up to the first fault, and the bytes before it
    // are still decoded: a fault behind a complete value is logged but the log is returned, while
    // one at character 600, within the definitions, leaves too little to read.
    const struct {
        const char* name;
        std::string text;
        bool decodes;
        bool hexFault;
    } cases[] = {
        {"odd tail after a complete stream", valid + "0", true, true},
        {"bad character after a complete stream", valid + "zz00", true, true},
        {"bytes after the value", valid + "deadbeef", true, false},
        {"upper case", upper, true, false},
        {"bad character inside", valid.substr(0, 600) + "g" + valid.substr(601), false, true},
        {"odd length inside", valid.substr(0, 601), false, true},
        {"empty", "", false, false},
        {"value without its definitions", valid.substr(2 * 508), false, false},
    };
    test::LogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture goes on growing over the whole table, so each case looks only at what was
        // added after this point.
        const std::size_t before = capture.text().size();
        auto log = DeserializeFightLog(c.text);
        const std::string lines = capture.text().substr(before);
        EXPECT_EQ(log.has_value(), c.decodes);
        if (log) {
            EXPECT_EQ(*log, oneRound());
        }
        // Two different messages that are easily confused: "fightLog due to" reports the fault in
        // the hex digits, "fight log" that no log could be read.
        EXPECT_EQ(lines.find("Failed to deserialize fightLog due to") != std::string::npos, c.hexFault) << lines;
        EXPECT_EQ(lines.find("Failed to deserialize fight log") != std::string::npos, !c.decodes) << lines;
    }
}

TEST(FightLogText, EveryCutStreamIsRefused) {
    QuietLog quiet;
    const std::string valid = SerializeFightLog(noRounds());
    // Cuts at whole bytes, so the refusal comes from the short stream and not from an odd number
    // of digits. The empty text is among the cuts; the complete one is not.
    for (std::size_t n = 0; n < valid.size(); n += 2) EXPECT_FALSE(DeserializeFightLog(valid.substr(0, n))) << n;
}

TEST(FightLogText, PeerInputOutsideTheBoundsIsRefused) {
    const std::string log = SerializeFightLog(oneRound());
    // In a value each field starts with its distance from the previous field number, and 00 ends a
    // record. "08 fffe 00" is field 8, Version, with 254, which is 127 doubled; "fe0100" is 256
    // and so 128, one too many for 8 bits. "0201 04fe0101" is one round whose field 4, AmmoType,
    // holds 257, which stands for -129.
    auto ownValue = [](std::string_view hex) { return StreamBuilder().ownDefinitions().message(65, hex).hex(); };
    // The log itself counts as a level, so three nested records make a nesting of 4, which is
    // read, and four make 5, which is refused. For one level the value is 01, then 01 02 00 for
    // the inner record, then 01 02 00 for Version and the end.
    auto nested = [](int levels) {  // an unknown field "Deep" nesting `levels` records below the log
        StreamBuilder b;
        b.record(65, "FightLog", {{"Deep", 66}, {"Version", 2}});
        std::string value = "01";
        for (int i = 0; i < levels; ++i) {
            b.record(66 + i, "Level", i + 1 < levels ? Fields{{"Next", 67 + i}} : Fields{{"X", 2}});
            value += "01";
        }
        value += "02" + std::string(2 * static_cast<std::size_t>(levels), '0') + "010200";
        return b.message(65, value).hex();
    };
    // The log's own definition counts as well: 15 extra ones make the 16 that are allowed, 16 make
    // one too many.
    auto definitions = [](int extra) {  // unused record definitions beside the log's own
        StreamBuilder b;
        b.record(65, "FightLog", {{"Version", 2}});
        for (int i = 0; i < extra; ++i) b.record(66 + i, "Unused", {{"X", 2}});
        return b.message(65, "01" "02" "00").hex();
    };
    // The count and the number of elements are given separately, so a stream can claim more than
    // it holds: hex 32 announces 50 rounds where three follow. Hex fe03e9 is 1,001. Each element
    // is a single 00, an empty round.
    auto rounds = [](std::string_view countHex, std::size_t elements) {
        return StreamBuilder().ownDefinitions().message(65, std::string("02") + std::string(countHex) +
                                                                std::string(2 * elements, '0') + "00").hex();
    };
    auto versionAs = [](int64_t type, std::string_view valueHex) {
        return StreamBuilder().record(65, "FightLog", {{"Version", type}}).message(65, "01" + std::string(valueHex) + "00").hex();
    };
    // Version comes right behind the unknown field, so the reader has to skip exactly that field's
    // bytes to find it again.
    auto unknownField = [](int64_t type, std::string_view valueHex) {
        return StreamBuilder()
            .record(65, "FightLog", {{"Extra", type}, {"Version", 2}})
            .message(65, "01" + std::string(valueHex) + "010200")
            .hex();
    };
    // Two digits a byte: 512 characters are 256 bytes, 514 are 257.
    const std::string text256(512, 'a'), text257(514, 'a');

    const struct {
        const char* name;
        std::string text;
        // The cause is searched for in the log, so a stream that is refused for another reason
        // than the one meant fails its case.
        const char* cause;  // empty: the stream reads
    } cases[] = {
        {"16,384 characters", log + std::string(16384 - log.size(), '0'), ""},
        {"16,386 characters", log + std::string(16386 - log.size(), '0'), "16384 characters"},
        {"integer byte 0x80", ownValue("80"), "more than 8 bytes"},
        {"integer byte 0xf7", ownValue("f7"), "more than 8 bytes"},
        {"integer cut", ownValue("f8ffff"), "unexpected end"},
        {"Version 127", ownValue("08" "fffe" "00"), ""},
        {"Version 128", ownValue("08" "fe0100" "00"), "out of range in field Version"},
        {"AmmoType -129", ownValue("0201" "04fe0101" "00" "00"), "out of range in field AmmoType"},
        {"VehicleHealth 2^31", ownValue("03" "01fb0100000000" "00" "00"), "out of range in field VehicleHealth"},
        {"Quantity -2^31 - 1", ownValue("0601" "02fb0100000001" "00" "00"), "out of range in field Quantity"},
        {"field number past the log's", ownValue("09" "0200"), "field number out of range"},
        {"field number past a round's", ownValue("0201" "08" "0000"), "field number out of range"},
        {"1,001 rounds", rounds("fe03e9", 1001), "more than 1000 elements"},
        {"rounds beyond the data", rounds("32", 3), "beyond the data"},
        {"text of 256 bytes", ownValue("01" "fe0100" + text256 + "00"), ""},
        {"text of 257 bytes", ownValue("01" "fe0101" + text257 + "00"), "more than 256 bytes"},
        {"text beyond the data", ownValue("0105" "6162"), "unexpected end"},
        {"nesting of 4", nested(3), ""},
        {"nesting of 5", nested(4), "nested deeper than 4"},
        {"16 definitions", definitions(15), ""},
        {"17 definitions", definitions(16), "more than 16 type definitions"},
        {"a type defined twice", StreamBuilder().record(65, "FightLog", {}).record(65, "FightLog", {}).message(65, "00").hex(),
         "defined twice"},
        {"a predefined id redefined", StreamBuilder().record(2, "int", {}).message(2, "00").hex(), "reserved"},
        {"value of a list type", StreamBuilder().list(65, "[]int", 2).message(65, "00").hex(), "not a record definition"},
        {"value of an undefined type", StreamBuilder().ownDefinitions().message(71, "00").hex(), "not a record definition"},
        {"value of type int", StreamBuilder().ownDefinitions().message(2, "00").hex(), "not a record definition"},
        {"Version as text", versionAs(6, "0131"), "type mismatch in field Version"},
        {"Version as text, absent from the value", StreamBuilder().record(65, "FightLog", {{"Winner", 6}, {"Version", 6}})
                                                       .message(65, "010146" "00").hex(), "type mismatch in field Version"},
        {"no field is a fight log's", StreamBuilder().record(65, "FightLog", {{"Other", 2}}).message(65, "0102" "00").hex(),
         "no field of the value"},
        {"a field without a name", StreamBuilder().record(65, "FightLog", {{"Version", 2}, {"", 2}}).message(65, "0102" "00").hex(),
         "without a name"},
        {"Rounds as int", StreamBuilder().record(65, "FightLog", {{"Rounds", 2}}).message(65, "0102" "00").hex(),
         "type mismatch in field Rounds"},
        {"PirateAtEnd as a list", StreamBuilder().record(65, "FightLog", {{"PirateAtEnd", 66}}).list(66, "[]int", 2).message(65, "0100" "00").hex(),
         "type mismatch in field PirateAtEnd"},
        {"unknown uint field", unknownField(3, "fe0100"), ""},
        {"unknown real field", unknownField(4, "fef03f"), ""},
        {"unknown bytes field", unknownField(5, "03010203"), ""},
        {"unknown list of ints", StreamBuilder().record(65, "FightLog", {{"Extra", 66}, {"Version", 2}}).list(66, "[]int", 2)
                                     .message(65, "01" "03020406" "010200").hex(), ""},
        {"unknown complex field", unknownField(7, "0202"), "cannot be read"},
        {"unknown interface field", unknownField(8, "00"), "cannot be read"},
        {"unknown field of an undefined type", StreamBuilder().record(65, "FightLog", {{"Extra", 90}, {"Version", 2}})
                                                   .message(65, "02" "02" "00").hex(), "cannot be read"},
        {"map definition", StreamBuilder().message(-65, "04" "0000").hex(), "not read"},
        {"array definition", StreamBuilder().message(-65, "01" "0000").hex(), "not read"},
        {"custom encoder definition", StreamBuilder().message(-65, "05" "0000").hex(), "not read"},
        {"definition of no kind", StreamBuilder().message(-65, "00").hex(), "0 kinds"},
        {"definition of two kinds", StreamBuilder().message(-65, "02" "00" "01" "00" "00").hex(), "2 kinds"},
        {"data after a definition", StreamBuilder().message(-65, "03" "00" "00" "ff").hex(), "extra data"},
        {"message beyond the data", log.substr(0, 2 * 508) + "ff80ff82", "longer than the data"},
    };
    test::LogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = capture.text().size();
        test::AllocWatch watch;
        auto read = DeserializeFightLog(c.text);
        // Taken straight after the read, before the test's own strings can add to the figure.
        const std::size_t largest = watch.largest();
        const std::string lines = capture.text().substr(before);
        EXPECT_EQ(read.has_value(), std::string_view(c.cause).empty()) << lines;
        if (!read) {
            EXPECT_NE(lines.find(c.cause), std::string::npos) << lines;
        }
        // 8,192 bytes is what the longest accepted text, 16,384 characters, decodes to. A count of
        // 1,001 rounds must therefore be refused before room is made for them.
        EXPECT_LE(largest, 8192u) << "a refused or small stream allocates no more than its bytes";
    }
}

TEST(FightLogText, SeededMutationsStayWithinTheBounds) {
    std::vector<test::MutatorBytes> seeds;
    FightLog busy = oneRound();
    busy.Rounds.resize(6, busy.Rounds[0]);
    busy.Spoils = {{"FE", 7}, {"cannon-lvl-3", 1}, {"mermaid", 2}};
    for (const FightLog& log : {FightLog{}, noRounds(), oneRound(), busy})
        seeds.push_back(bytesOf(SerializeFightLog(log)));
    // This stream has definitions that differ from the writer's, so mutations also start from the
    // path that matches fields by name.
    seeds.push_back(bytesOf(vectors()["reader"].get<std::string>()));
    // Length bytes, integer markers, type ids and field steps that readers branch on.
    const uint8_t special[] = {0x00, 0x01, 0x02, 0x03, 0x7f, 0x80, 0x81, 0x82, 0x83, 0xf7, 0xf8, 0xfe, 0xff, 0x0c, 0x04};
    // The largest request a reader may make: its bytes, or a list at its element cap.
    const std::size_t cap = std::max({std::size_t{8192}, 1000 * sizeof(FightRound), 1000 * sizeof(FightSpoil),
                                      1000 * sizeof(stream::WireField)});

    QuietLog quiet;
    // A fixed seed, so that a failing run can be repeated with the same build.
    std::mt19937_64 rng(20261214);
    int decoded = 0;
    std::size_t largestSeen = 0;
    for (int i = 0; i < 100000; ++i) {
        const auto input = test::mutateSeed(seeds, special, rng, 9000);
        std::string text = crypto::toHex(input);
        // About one text in sixteen gets one extra character, at any place up to the very end. It
        // makes the number of digits odd, and a "g" or a blank is a bad digit as well; mutated
        // bytes alone would always give well-formed hex.
        if (rng() % 16 == 0) text.insert(rng() % (text.size() + 1), 1, "g0 "[rng() % 3]);
        std::optional<FightLog> log;
        std::size_t largest = 0;
        {
            // The watch ends with this block, so the serialising and comparing below do not count
            // towards the reader's largest request.
            test::AllocWatch watch;
            log = DeserializeFightLog(text);
            largest = watch.largest();
        }
        ASSERT_LE(largest, cap) << text;
        largestSeen = std::max(largestSeen, largest);
        if (log) {
            ++decoded;
            // Whatever the reader accepts must survive being written and read again. Control
            // characters were already replaced in the first read, so the second has nothing left
            // to change.
            auto again = DeserializeFightLog(SerializeFightLog(*log));
            ASSERT_TRUE(again) << text;
            ASSERT_EQ(*again, *log) << text;
        }
    }
    // If nearly all inputs were refused, the round trip above would hardly be tested; at least one
    // in a hundred has to decode.
    EXPECT_GT(decoded, 1000) << "the mutations should also reach the reader's success paths";
    // Where the watch is not active its figures mean nothing, so this is left out. Where it is, it
    // shows that the cap above was compared with real sizes and not with zero.
    if (test::AllocWatch::active()) {
        EXPECT_GE(largestSeen, 256u) << "the watch sees the reader's buffers";
    }
}

}  // namespace fight_log_test
}  // namespace
}  // namespace tlk::game
