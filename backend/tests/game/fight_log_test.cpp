#include "game/fight_log.h"

#include "game/typed_stream.h"
#include "platform/crypto/hash.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace tlk::game {
namespace {

nlohmann::json vectors() {
    std::ifstream in(test::sourceDir() / "backend/tests/game/golden/fight_log_vectors.json");
    return nlohmann::json::parse(in);
}

std::string hexOf(const std::vector<uint8_t>& b) { return crypto::toHex(b); }

std::vector<uint8_t> bytesOf(std::string_view hex) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(crypto::fromHex(hex, out)) << hex;
    return out;
}

// The logs behind the committed value messages.
FightLog noRounds() {
    FightLog log;
    log.WhoFiredFirst = "P";
    log.PirateAtEnd = {100, 5, false, "a1", "Sea Wolf", "pete"};
    log.FishermanAtEnd = {75, 5, false, "b2", "Minnow", "fran"};
    log.Winner = "F";
    log.FightBlock = 700000;
    log.Version = 1;
    return log;
}

FightLog oneRound() {
    FightLog log;
    log.WhoFiredFirst = "P";
    log.Rounds = {{"P", true, false, 1, 10, 0, 0}};
    log.PirateAtEnd = {90, 5, false, "a1", "", ""};
    log.FishermanAtEnd = {0, 5, true, "b2", "", ""};
    log.Winner = "P";
    log.Spoils = {{"FE", 7}};
    log.FightBlock = 200;
    log.Version = 1;
    return log;
}

std::string definitionsHex() { return SerializeFightLog({}).substr(0, 2 * 508); }

TEST(FightLogText, DefinitionsAreTheCommittedBytes) {
    const auto v = vectors()["definitions"];
    const auto defs = bytesOf(definitionsHex());
    const auto sum = crypto::sha256(defs);
    EXPECT_EQ(crypto::toHex(sum), v["sha256"]);

    std::vector<std::size_t> lengths;
    stream::Reader r(defs);
    while (!r.atEnd()) {
        const std::size_t before = r.remaining();
        ASSERT_TRUE(r.getMessage());
        lengths.push_back(before - r.remaining());
    }
    EXPECT_EQ(lengths, v["messageLengths"].get<std::vector<std::size_t>>());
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
    EXPECT_EQ(SerializeFightLog({}).size(), 2u * 516);
}

TEST(FightLogText, IntegerForms) {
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
        EXPECT_TRUE(r.atEnd());
    }
}

TEST(FightLogText, RoundTripsEveryFieldAtItsLimits) {
    FightLog extremes;
    extremes.WhoFiredFirst = "F";
    extremes.Rounds = {{"F", true, true, std::numeric_limits<int8_t>::min(), std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), -1},
                       {"P", false, true, std::numeric_limits<int8_t>::max(), 0, -7, 0},
                       {}};
    extremes.PirateAtEnd = {-5, -1, true, "boat-\xc3\xa9", std::string(256, 'n'), "\x01\xff"};
    extremes.Winner = "P";
    extremes.Spoils = {{"FE", -3}, {"", 0}, {"cannon-lvl-3", std::numeric_limits<int32_t>::max()}};
    extremes.FightBlock = std::numeric_limits<int64_t>::min();
    extremes.Version = -128;

    // As many elements as a reader takes, within the longest text it takes.
    FightLog big = oneRound();
    big.Rounds.assign(1000, {});
    big.Spoils.assign(1000, {"T", 2});
    big.FightBlock = std::numeric_limits<int64_t>::max();
    big.Version = 127;

    const struct {
        const char* name;
        FightLog log;
    } cases[] = {{"empty", {}}, {"no rounds", noRounds()}, {"one round", oneRound()}, {"extremes", extremes}, {"big", big}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto back = DeserializeFightLog(SerializeFightLog(c.log));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.log);
    }
}

TEST(FightLogText, ReaderMatchesFieldsByNameAndSkipsUnknownOnes) {
    auto log = DeserializeFightLog(vectors()["reader"].get<std::string>());
    ASSERT_TRUE(log);
    FightLog want;
    want.WhoFiredFirst = "F";
    want.Winner = "F";
    want.Version = 1;
    EXPECT_EQ(*log, want);
}

TEST(FightLogJson, KeysAndNullForEmptyLists) {
    EXPECT_EQ(toJson(oneRound()).dump(),
              R"({"whoFiredFirst":"P","rounds":[{"actor":"P","fired":true,"isCriticalHit":false,"ammoType":1,)"
              R"("damageDone":10,"damageDoneToCrew":0,"damageTaken":0}],"pirateAtEnd":{"vehicleHealth":90,)"
              R"("crewCount":5,"isSunken":false,"vehicleCode":"a1","vehicleName":"","playerName":""},)"
              R"("fishermanAtEnd":{"vehicleHealth":0,"crewCount":5,"isSunken":true,"vehicleCode":"b2",)"
              R"("vehicleName":"","playerName":""},"winner":"P","spoils":[{"code":"FE","quantity":7}],)"
              R"("fightBlock":200,"version":1})");
    auto empty = DeserializeFightLog(SerializeFightLog({}));
    ASSERT_TRUE(empty);
    const auto j = toJson(*empty);
    EXPECT_TRUE(j["rounds"].is_null());
    EXPECT_TRUE(j["spoils"].is_null());
    EXPECT_EQ(j["pirateAtEnd"]["vehicleHealth"], 0);
}

}  // namespace
}  // namespace tlk::game
