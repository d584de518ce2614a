/*
 * Checks the engine that draws random rolls, runs the assets' scripts on them and returns the
 * events that fired in a session or on a boat trip. The fixture pairs one engine with a fake of
 * its inputs, shared by pointer, so a test edits the fake and the next run sees the new values.
 * Compiled scripts are the exception: they are kept between runs, and an asset added later can
 * fire only after notifyAssetTypesChanged. Roll counts, order and flags are compared exactly,
 * while drawn quantities and rolls are checked by range.
 */
#include "game/event_engine.h"

#include "base/random.h"
#include "support/fake_engine_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace tlk::game {
namespace {
namespace event_engine_test {

// GoogleTest builds a new fixture for each test, so no compiled scripts or fake settings carry
// over from one test to the next.
class EventEngineTest : public ::testing::Test {
protected:
    // The seed is set through a free function and not through the engine, so without this call the
    // draws could depend on which tests ran before.
    void SetUp() override { random::seedForTesting(20261214); }

    Engine::Run session() { return engine.generateEvents(RunKind::Session, 0); }
    Engine::Run boat(int64_t minutes) { return engine.generateEvents(RunKind::Boat, minutes); }

    // Copies, so a map may outlive the run it came from.
    static std::map<std::string, FiredEvent> byCode(const std::vector<FiredEvent>& events) {
        std::map<std::string, FiredEvent> m;
        // Of two events with the same code the later one wins, so a size check on the map counts
        // distinct codes.
        for (const auto& e : events) m[e.EventCode] = e;
        return m;
    }

    // Must stay above engine: members are initialised in declaration order, and engine takes this
    // pointer.
    std::shared_ptr<test::FakeEngineSources> src = std::make_shared<test::FakeEngineSources>();
    Engine engine{src};
};

// The simple session cases follow 6.2 rolls a minute, rounded to the nearest whole number: 10
// minutes give 62, 1 minute gives 6 and 2 minutes give 12 (12.4). A boat uses the same rate on its
// own minutes, 24 * 6.2 = 148.8, hence 149, but has no minimum of one minute: 0 minutes give 0
// rolls.
TEST_F(EventEngineTest, LoopCountsOfSessionsAndBoats) {
    src->addAsset("never", "RET(0)");
    struct Case {
        const char* name;
        int64_t coolDown, achievements, melds, peers;
        RunKind kind;
        int64_t boatMinutes;
        int64_t rolls;
    };
    const std::vector<Case> cases = {
        {"first session of a new player", 600, 0, 0, 0, RunKind::Session, 0, 62},
        {"an hour of rest", 3600, 0, 0, 0, RunKind::Session, 0, 372},
        {"an hour, achievements, melds, peers", 3600, 3, 2, 5, RunKind::Session, 0, 1728},
        {"no elapsed minute counts as one", 0, 0, 0, 0, RunKind::Session, 0, 6},
        {"89 s rounds to 1 minute", 89, 0, 0, 0, RunKind::Session, 0, 6},
        // 150 s: 3 minutes rounded, but only 2 whole minutes of the cool-down.
        {"the smaller of the two minute counts", 150, 0, 0, 0, RunKind::Session, 0, 12},
        {"one peer counts as none", 600, 0, 0, 1, RunKind::Session, 0, 62},
        {"boat on a route of 120 fishes 24 minutes", 0, 0, 0, 0, RunKind::Boat, 24, 149},
        {"boat minutes do not depend on the cool-down", 3600, 0, 0, 0, RunKind::Boat, 24, 149},
        {"a boat without fishing minutes draws nothing", 3600, 0, 0, 0, RunKind::Boat, 0, 0},
        {"capped", 75600, 100, 70, 0, RunKind::Session, 0, kMaxRolls},
    };
    for (const auto& c : cases) {
        // One fake serves all cases, so each case has to set all four inputs again or it would
        // inherit those of the case before.
        src->coolDownSeconds = c.coolDown;
        src->achievementSum = c.achievements;
        src->melds = c.melds;
        src->peers = c.peers;
        auto run = engine.generateEvents(c.kind, c.boatMinutes);
        EXPECT_EQ(run.rolls, c.rolls) << c.name;
    }
}

// The second half repeats the inputs of the "capped" case above. If the factor of 4 were applied
// before the cap, the result would stop at kMaxRolls.
TEST_F(EventEngineTest, MermaidQuadruplesAfterTheCap) {
    src->addAsset("never", "RET(0)");
    src->promotions.insert("MERMAID");
    src->coolDownSeconds = 600;
    EXPECT_EQ(session().rolls, 4 * 62);
    src->coolDownSeconds = 75600;
    src->achievementSum = 100;
    src->melds = 70;
    EXPECT_EQ(session().rolls, 4'000'000);
}

// A value above 777,777,777 is halved until it fits: 4,294,967,295 becomes 2,147,483,647, then
// 1,073,741,823, then 536,870,911.
TEST_F(EventEngineTest, LargeRollsAreHalved) {
    EXPECT_EQ(halveRoll(0), 0);
    EXPECT_EQ(halveRoll(777'777'777), 777'777'777);
    EXPECT_EQ(halveRoll(777'777'778), 388'888'889);
    EXPECT_EQ(halveRoll(0xFFFFFFFFu), 536'870'911);  // halved three times

    // No roll ever exceeds the largest roll, but the upper half of the range
    // is reached.
    src->addAsset("above-largest", "LT(777777777) RET(1)");
    // LT(n) fires when n is less than the roll, so this event needs a roll above 388,888,888, and
    // the one before it would need a roll above the largest.
    src->addAsset("upper-half", "LT(388888888) RET(1)");
    src->coolDownSeconds = 3600;
    auto found = byCode(session().events);
    EXPECT_EQ(found.count("above-largest"), 0u);
    ASSERT_EQ(found.count("upper-half"), 1u);
    EXPECT_GT(found["upper-half"].RndNumber, 388'888'888);
    EXPECT_LE(found["upper-half"].RndNumber, 777'777'777);
}

TEST_F(EventEngineTest, TierCapIsRelativeToThePlayersTier) {
    // Tiers go up to 12, one more than the highest expected catch of 11, so it is the cap and not
    // a lack of assets that ends each result.
    for (int64_t tier = 0; tier <= 12; ++tier) src->addAsset("t" + std::to_string(tier), "RET(1)", tier);
    struct Case {
        int64_t tier, melds, highestCaught, contextTier;
    };
    // The highest catch is the context tier plus 4. With 76 melds a tier 6 player stays at 6 and
    // reaches 10; the 77th meld lifts the context tier to 7 and the reach to 11.
    for (const auto& c : std::vector<Case>{{0, 0, 4, 0}, {2, 3, 6, 2}, {6, 76, 10, 6}, {6, 77, 11, 7}}) {
        src->tier = c.tier;
        src->melds = c.melds;
        auto run = session();
        EXPECT_EQ(run.context.PlayerTierLevel, c.contextTier);
        ASSERT_EQ(run.events.size(), static_cast<std::size_t>(c.highestCaught + 1)) << "tier " << c.tier;
        // Sorted by tier, highest first.
        EXPECT_EQ(run.events.front().EventTier, c.highestCaught);
        EXPECT_EQ(run.events.back().EventTier, 0);
    }
}

// The ECO statement compares for equality, so ECO(2) stays silent in a session, whose ecosystem is
// 3. The asset's own ecosystem value, the last argument of addAsset, is matched more loosely: a
// session admits 1, 2 and 3, and a boat, with ecosystem 2, admits 2 and 3.
TEST_F(EventEngineTest, EcosystemOfSessionsAndBoats) {
    src->addAsset("eco2-script", "ECO(2)");
    src->addAsset("eco3-script", "ECO(3)");
    src->addAsset("lake-fish", "RET(1)", 0, "bgm", 1);
    src->addAsset("sea-fish", "RET(1)", 0, "bgm", 2);
    src->addAsset("any-fish", "RET(1)", 0, "bgm", 3);

    auto s = session();
    EXPECT_EQ(s.context.CurrentEcoSystem, 3);
    auto inSession = byCode(s.events);
    EXPECT_EQ(inSession.count("eco2-script"), 0u);
    EXPECT_EQ(inSession.count("eco3-script"), 1u);
    EXPECT_EQ(inSession.count("lake-fish"), 1u);
    EXPECT_EQ(inSession.count("sea-fish"), 1u);
    EXPECT_EQ(inSession.count("any-fish"), 1u);

    auto b = boat(24);
    EXPECT_EQ(b.context.CurrentEcoSystem, 2);
    auto onBoat = byCode(b.events);
    EXPECT_EQ(onBoat.count("eco2-script"), 1u);
    EXPECT_EQ(onBoat.count("eco3-script"), 0u);
    EXPECT_EQ(onBoat.count("lake-fish"), 0u);
    EXPECT_EQ(onBoat.count("sea-fish"), 1u);
    EXPECT_EQ(onBoat.count("any-fish"), 1u);
}

TEST_F(EventEngineTest, CapsPerEventAndJunk) {
    src->addAsset("fish", "RET(1)", 1);
    src->addAsset("toilet", "RET(1)");
    src->addAsset("fish-can", "RET(1)");
    std::set<int64_t> seen;
    // The fish draws a new cap in each run, so many runs are needed to see it vary. The two other
    // assets keep a fixed cap of 2 and so end at 3.
    for (int i = 0; i < 40; ++i) {
        auto found = byCode(session().events);
        // Checked first because operator[] on the map below would insert a blank event for a
        // missing code.
        ASSERT_EQ(found.size(), 3u);
        // The cap is compared after the increment: one more than the cap.
        EXPECT_EQ(found["toilet"].Quantity, 3);
        EXPECT_EQ(found["fish-can"].Quantity, 3);
        EXPECT_GE(found["fish"].Quantity, 2);
        EXPECT_LE(found["fish"].Quantity, 16);
        seen.insert(found["fish"].Quantity);
    }
    EXPECT_GT(seen.size(), 1u);  // the cap is drawn per run
    const auto& caps = tailedDistribution();
    // The table is weighted towards small caps: 39 + 15 + 13 = 67 of its 82 entries are 1, 2 or 3.
    // The range of 2 to 16 expected for the fish is the smallest cap, 1, and the largest, 15, each
    // plus one.
    ASSERT_EQ(caps.size(), 82u);
    EXPECT_EQ(std::count(caps.begin(), caps.end(), 1), 39);
    EXPECT_EQ(std::count(caps.begin(), caps.end(), 2), 15);
    EXPECT_EQ(std::count(caps.begin(), caps.end(), 3), 13);
    EXPECT_EQ(caps.back(), 15);
}

TEST_F(EventEngineTest, ExclusiveFiresAfterTheFirstHourOfPlay) {
    src->addAsset("fish", "RET(1)", 1);
    // MOD(1) holds for any roll, so EXC(1) is reached on the first one and play time alone decides
    // whether the event counts.
    src->addAsset("mishap", "MOD(1) EXC(1)", 0);

    // The limit is strict: at exactly 3600 seconds the exclusive fire is dropped and the fish is
    // still caught, while one second later the mishap is the sole result.
    src->totalSeconds = 3600;
    auto early = byCode(session().events);
    EXPECT_EQ(early.count("mishap"), 0u);
    EXPECT_EQ(early.count("fish"), 1u);

    src->totalSeconds = 3601;
    auto run = session();
    EXPECT_TRUE(run.exclusive);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0].EventCode, "mishap");
    EXPECT_TRUE(run.events[0].IsExclusive);
    EXPECT_TRUE(run.events[0].IsObtainable);
    EXPECT_EQ(run.events[0].EventID, 0);
}

TEST_F(EventEngineTest, NotObtainableEventStandsAlone) {
    src->addAsset("fish", "RET(1)", 1);
    // The type "bgmno" marks the event as not obtainable. Its script fires in the ordinary way,
    // yet the event pushes out the fish and is flagged exclusive.
    src->addAsset("broken-rod", "RET(1)", 0, "bgmno");
    src->totalSeconds = 10;  // not an exclusive fire, so the first hour does not matter
    auto run = session();
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0].EventCode, "broken-rod");
    EXPECT_FALSE(run.events[0].IsObtainable);
    EXPECT_TRUE(run.events[0].IsExclusive);
}

TEST_F(EventEngineTest, ResultIsSortedAndNumbered) {
    // Added out of order on purpose: the result goes by tier from high to low, then by code, and
    // EventID is the position after that sort.
    src->addAsset("b", "RET(1)", 1);
    src->addAsset("a", "RET(1)", 1);
    src->addAsset("z", "RET(1)", 3);
    src->addAsset("c", "RET(1)", 0);
    auto events = session().events;
    ASSERT_EQ(events.size(), 4u);
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < events.size(); ++i) {
        codes.push_back(events[i].EventCode);
        EXPECT_EQ(events[i].EventID, static_cast<int32_t>(i));
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"z", "a", "b", "c"}));
    const auto& e = events[0];
    EXPECT_EQ(e.EventSource, "assettype");
    EXPECT_EQ(e.EventLabel, "Label z");
    EXPECT_EQ(e.EventDescription, "About z");
    EXPECT_EQ(e.EventImageUrl, "img/z.png");
    EXPECT_EQ(e.Script, "RET(1)");
    EXPECT_DOUBLE_EQ(e.EventVolume, 1.5);
    EXPECT_EQ(e.XpValue, 10);
    EXPECT_FALSE(e.IsRemoved);
}

TEST_F(EventEngineTest, ScriptsSeeTheContext) {
    src->addAsset("needs-boat", "HAS(fishing-boat) RET(1)");
    src->addAsset("needs-net", "HAS(net) RET(1)");
    src->addAsset("rested", "TGT(3000) RET(1)");
    // TGT is strict as well, so 3000 seconds do not satisfy TGT(3000).
    src->coolDownSeconds = 3000;
    EXPECT_TRUE(byCode(session().events).empty());
    src->vehicles = 1;
    src->held.insert("net");
    src->coolDownSeconds = 3601;
    // Reset because the first session has asked too. The boat is answered from the context flag,
    // so the one question counted below is about the net.
    src->inventoryQuestions = 0;
    auto run = session();
    EXPECT_EQ(byCode(run.events).size(), 3u);
    EXPECT_TRUE(run.context.HasFishingBoat);
    EXPECT_EQ(run.context.CurrentTime, 3601);
    // Asked once per run, not once per roll.
    EXPECT_EQ(src->inventoryQuestions, 1);
}

TEST_F(EventEngineTest, AutoReleaseDropsAnAssetAtOnce) {
    src->addAsset("fish", "RET(1)", 1);
    src->addAsset("other", "RET(1)", 1);
    ASSERT_EQ(session().events.size(), 2u);
    // No change notice follows, so the compiled list still holds the fish and the run itself has
    // to read the setting.
    src->autoRelease["fish"] = "1";
    auto found = byCode(session().events);
    EXPECT_EQ(found.count("fish"), 0u);
    EXPECT_EQ(found.count("other"), 1u);
    // Compiled while set, it stays out after the setting is cleared until
    // the catalogue is compiled again.
    src->notifyAssetTypesChanged();
    EXPECT_EQ(byCode(session().events).count("fish"), 0u);
    src->autoRelease["fish"] = "";
    EXPECT_EQ(byCode(session().events).count("fish"), 0u);
    src->notifyAssetTypesChanged();
    EXPECT_EQ(byCode(session().events).count("fish"), 1u);
}

// Left out are the factory asset, the asset without a script and the one whose script does not
// compile; a bad script does not stop its neighbours from compiling.
TEST_F(EventEngineTest, CompilesFishableAssetsOnceAfterEachChange) {
    src->addAsset("fish", "MOD(10)");
    src->addAsset("mishap", "MOD(15000) EXC(1)", 0, "bgmno");
    src->addAsset("factory-thing", "MOD(2)", 0, "factory");
    src->addAsset("no-script", "");
    src->addAsset("bad", "MOD(0)");
    auto codesOf = [](const std::vector<ScriptedEvent>& evs) {
        std::vector<std::string> codes;
        for (const auto& e : evs) codes.push_back(e.EventCode);
        return codes;
    };
    EXPECT_EQ(codesOf(engine.compiledEvents()), (std::vector<std::string>{"fish", "mishap"}));

    session();
    session();
    // Neither the second session nor the earlier compile may register another listener.
    EXPECT_EQ(src->listenerRegistrations, 1);

    src->addAsset("new-fish", "RET(1)");
    EXPECT_EQ(codesOf(engine.compiledEvents()), (std::vector<std::string>{"fish", "mishap"}));
    src->notifyAssetTypesChanged();
    EXPECT_EQ(codesOf(engine.compiledEvents()), (std::vector<std::string>{"fish", "mishap", "new-fish"}));

    // A catch whose asset type disappeared is dropped from the result.
    src->removeAsset("new-fish");
    EXPECT_EQ(byCode(session().events).count("new-fish"), 0u);
}

TEST_F(EventEngineTest, SeededRunsRepeat) {
    src->addAsset("a", "MOD(7)", 1);
    src->addAsset("b", "MOD(3)", 2);
    src->addAsset("c", "RNG(0,100000000)", 0);
    src->coolDownSeconds = 3600;
    random::seedForTesting(7);
    auto first = toJson(session().events);
    random::seedForTesting(7);
    auto second = toJson(session().events);
    EXPECT_EQ(first, second);
    // Two empty results would be equal too and prove nothing about the seed.
    EXPECT_FALSE(first.empty());
}

// The mixed capitals in the key names are part of the output format, and the order is the order of
// insertion, not the alphabet.
TEST(FiredEventJson, KeysInOrder) {
    FiredEvent e;
    e.EventID = 2;
    e.EventSource = "assettype";
    e.EventCode = "trout";
    e.EventVolume = 0.5;
    e.Quantity = 3;
    e.IsObtainable = true;
    e.RndNumber = 12;
    const auto j = toJson(e);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"eventId", "eventSource", "eventCode", "EventLabel", "eventTier",
                                              "eventVolume", "EventDescription", "EventImageUrl", "script",
                                              "quantity", "isObtainable", "isExclusive", "isRemoved", "rndNumber",
                                              "xpValue"}));
    EXPECT_EQ(j["eventVolume"], 0.5);
    EXPECT_EQ(toJson(std::vector<FiredEvent>{}).dump(), "[]");
}

}  // namespace event_engine_test
}  // namespace
}  // namespace tlk::game
