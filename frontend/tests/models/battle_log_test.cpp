/*
 * Checks how fight results and their loot are decoded. fightLogEntryFromJson builds an entry with
 * a nested log, and assetLookupFromJson reads a plain list of assets. The edge cases start from
 * one valid entry and change a single key of its log, while other tests pass whole documents or
 * the backend's golden answer. Together they fix which parts may be missing: the log and its two
 * end states are required, but rounds and spoils fall back to empty lists.
 */
#include "models/backend/combat_spoils.h"
#include "models/game/battle_log.h"
#include "models/providers/fight_log_provider.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <functional>

namespace tlk::models {
namespace {
namespace battle_log_test {

using game::battle_log::FightLogEntry;
using game::battle_log::fightLogEntryFromJson;

// This entry must stay valid as it stands: the refusal rows count on the replaced key being the
// single fault in it.
constexpr const char* kEntry = R"({
    "winnerVehicleName": "Sea Wolf", "looserVehicleName": "Raider", "winnerPlayerName": "captain",
    "looserPlayerName": "pirate", "winnerVehicleCode": "V1", "looserVehicleCode": "P1", "youAre": "WINNER",
    "fightAtTime": 1700000102,
    "log": {
        "whoFiredFirst": "F",
        "rounds": [{"actor": "F", "fired": true, "isCriticalHit": false, "ammoType": 1, "damageDone": 10,
                    "damageDoneToCrew": 1, "damageTaken": 0}],
        "pirateAtEnd": {"vehicleHealth": 0, "crewCount": 2, "isSunken": true},
        "fishermanAtEnd": {"vehicleHealth": 90, "crewCount": 5, "isSunken": false},
        "winner": "F",
        "spoils": [{"code": "cannon-lvl-3", "quantity": 2}]
    }
})";

// The entry with one value of its log replaced (or removed, for "-").
std::string entryWithLog(const char* key, const char* valueJson) {
    auto doc = Json::parse(kEntry);
    // A lone "-" is not valid JSON, so as the mark for removal it cannot clash with a value that a
    // row wants to insert.
    if (std::string(valueJson) == "-") doc["log"].erase(key);
    else doc["log"][key] = Json::parse(valueJson);
    return doc.dump();
}

TEST(FightLog, EdgeCases) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
        std::function<void(const FightLogEntry&)> check;
    };
    // For rounds, null and a missing key both give a present, empty list, so readers can walk it
    // without a null case. An end state may be {} but neither null nor missing. One bad element,
    // such as a damageDone of 1.5, refuses the whole entry. The EXPECT_FALSE on isSunken tests
    // that the optional is empty, not that it holds false.
    const Case cases[] = {
        {"rounds", "null", true, [](const auto& e) { ASSERT_TRUE(e.log->rounds); EXPECT_TRUE(e.log->rounds->empty()); }},
        {"rounds", "-", true, [](const auto& e) { ASSERT_TRUE(e.log->rounds); EXPECT_TRUE(e.log->rounds->empty()); }},
        {"rounds", "[]", true, [](const auto& e) { EXPECT_TRUE(e.log->rounds->empty()); }},
        {"spoils", "null", true, [](const auto& e) { ASSERT_TRUE(e.log->spoils); EXPECT_TRUE(e.log->spoils->empty()); }},
        {"spoils", "[null]", false, {}},
        {"pirateAtEnd", "null", false, {}},
        {"pirateAtEnd", "-", false, {}},
        {"fishermanAtEnd", "-", false, {}},
        {"fishermanAtEnd", "{}", true, [](const auto& e) { EXPECT_FALSE(e.log->fishermanAtEnd->isSunken); }},
        {"rounds", R"([{"damageDone": 1.5}])", false, {}},
        {"rounds", R"([{"fired": "true"}])", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        auto r = fightLogEntryFromJson(entryWithLog(c.key, c.value));
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
        // The second test skips the rows that pass {} as their check, since calling an empty
        // std::function throws.
        if (r && c.check) c.check(*r);
    }
}

TEST(FightLog, EntryNeedsItsLog) {
    auto full = fightLogEntryFromJson(kEntry);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->looserVehicleCode, "P1");
    EXPECT_EQ(full->log->rounds->at(0).actor, "F");
    // Compared with true on purpose: testing the optional by itself would also pass if it held
    // false.
    EXPECT_EQ(full->log->pirateAtEnd->isSunken, true);
    EXPECT_EQ(full->log->spoils->at(0).quantity, 2);

    // A log that is missing, null or a list fails the entry, even where the other fields are fine.
    for (const char* text : {R"({"youAre": "LOOSER"})", R"({"log": null})", R"({"log": []})", "null", ""})
        EXPECT_FALSE(fightLogEntryFromJson(text)) << text;
    auto missing = fightLogEntryFromJson(R"({"log": {"pirateAtEnd": {}}})");
    ASSERT_FALSE(missing);
    // The empty pirateAtEnd is accepted, so the first complaint is about the other end state. The
    // message lists the keys from the outside in: log, then fishermanAtEnd, then the reason.
    EXPECT_EQ(missing.error().message(), "log: fishermanAtEnd: required");
}

// The backend's committed fight-container answer decodes as the fight screen reads it.
TEST(FightLog, BackendGoldenDecodes) {
    const auto text = test::readSourceFile("backend/tests/game/golden/fight_container.json");
    ASSERT_FALSE(text.empty());
    auto entry = fightLogEntryFromJson(text);
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->winnerVehicleCode, "pirate-boat");
    EXPECT_EQ(entry->looserPlayerName, "fran");
    EXPECT_EQ(entry->youAre, "LOOSER");
    EXPECT_EQ(entry->fightAtTime, 1005);
    EXPECT_EQ(entry->log->winner, "P");
    // Presence is checked before emptiness, because the next line dereferences the optional list.
    ASSERT_TRUE(entry->log->rounds);
    EXPECT_TRUE(entry->log->rounds->empty());
    EXPECT_EQ(entry->log->pirateAtEnd->vehicleHealth, 50);
    EXPECT_EQ(entry->log->fishermanAtEnd->isSunken, true);
    // The size is asserted first so that the two at(0) calls below have an element to read.
    ASSERT_EQ(entry->log->spoils->size(), 2u);
    EXPECT_EQ(entry->log->spoils->at(0).code, "FE");
    EXPECT_EQ(entry->log->spoils->at(0).quantity, 3);
}

TEST(CombatSpoils, ListDecodes) {
    using backend::combat_spoils::assetLookupFromJson;
    auto empty = assetLookupFromJson("[]");
    ASSERT_TRUE(empty);
    // An empty list is a successful result, distinct from the failures in the loop below.
    EXPECT_TRUE(empty->empty());
    auto one = assetLookupFromJson(R"([{"assetCode": "fish", "assetVolume": 1, "quantity": 3, "assetTier": 2}])");
    ASSERT_TRUE(one);
    // The key assetCode fills the member named code; the other keys in this input match their
    // member names where shown.
    EXPECT_EQ(one->at(0).code, "fish");
    EXPECT_EQ(one->at(0).assetVolume, 1.0);
    // The outer value must be a list of objects. Quantity takes whole numbers only, and a volume
    // given as text is not converted.
    for (const char* text : {"null", "{}", "[null]", R"([{"quantity": 3.5}])", R"([{"assetVolume": "1"}])"})
        EXPECT_FALSE(assetLookupFromJson(text)) << text;
    // The volume arrived as 1 and leaves as 1.0 because it is held as a double; the quantity stays
    // 3.
    EXPECT_EQ(one->at(0).toJson().dump(),
              R"({"assetCode":"fish","assetImage":null,"assetLabel":null,"assetDescription":null,)"
              R"("assetVolume":1.0,"quantity":3,"assetTier":2})");
}

TEST(BattleData, StartsIdle) {
    // Declared without an initialiser, so the idle values checked below have to come from the type
    // itself.
    providers::fight_log_provider::BattleData battle;
    EXPECT_EQ(battle.currentRound, 0);
    // One flag that starts as true fails this line, but the output does not say which of the four
    // it was.
    EXPECT_FALSE(battle.canFire || battle.isBattleActive || battle.canActivateBattle || battle.waitForDialog);
    EXPECT_TRUE(battle.anchorPoint.empty());
}

TEST(FightLog, ToJsonGolden) {
    // Decodes from a parsed value instead of text. The missing rounds and spoils come back as [],
    // while missing single values come back as null.
    auto log = game::battle_log::FightLog::fromJson(Json::parse(R"({"pirateAtEnd": {}, "fishermanAtEnd": {"crewCount": 1}})"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->toJson().dump(),
              R"({"whoFiredFirst":null,"rounds":[],"pirateAtEnd":{"vehicleHealth":null,"crewCount":null,"isSunken":null},)"
              R"("fishermanAtEnd":{"vehicleHealth":null,"crewCount":1,"isSunken":null},"winner":null,"spoils":[]})");
}

}  // namespace battle_log_test
}  // namespace
}  // namespace tlk::models
