/*
 * Checks the small script language that decides whether an event fires on a roll. NewRndScript
 * turns a text into lines of statements or returns an error, and Execute then runs them on a roll
 * and a context of player facts. Most tests are tables of script, roll or player, and expected
 * answer, passed through run, which compiles the text anew for each case. The rest look at the
 * compiled form, the exact error texts, the questions put to the inventory, and whether a script
 * bound to a context still answers as the unbound one does.
 */
#include "game/event_script.h"

#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

// Cases name only the facts they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tlk::game {
namespace {
namespace event_script_test {

// Short names that keep a table row on one line: an ordinary fire, no fire and an exclusive fire.
constexpr auto F = ScriptReturnedType::Fire;
constexpr auto N = ScriptReturnedType::NoFire;
constexpr auto X = ScriptReturnedType::ExclusiveFire;

// The defaults describe a player at tier 0 with no boat and nothing held. Designated initialisers
// must follow the order of the fields, so moving a field breaks the case tables.
struct Player {
    int64_t tier = 0;
    int64_t eco = 3;
    int64_t time = 0;
    bool boat = false;
    std::set<std::string> held;
};

// Builds the context a script sees. If asked is given, it collects the codes looked up in the
// inventory, in order, and must outlive the context.
RndScriptContext contextFor(const Player& p, std::vector<std::string>* asked = nullptr) {
    RndScriptContext c;
    c.PlayerTierLevel = p.tier;
    c.CurrentEcoSystem = p.eco;
    c.CurrentTime = p.time;
    c.HasFishingBoat = p.boat;
    // Copied so that the context stays valid after a temporary Player is gone, as in the calls
    // that pass a braced list.
    auto held = p.held;
    c.InventoryMapFunc = [held, asked](const std::string& code) {
        if (asked) asked->push_back(code);
        return held.count(code) > 0;
    };
    return c;
}

ScriptReturnedType run(const std::string& text, int64_t roll, const Player& p = {}) {
    auto script = NewRndScript(text);
    EXPECT_TRUE(script.has_value()) << text << ": " << script.error().message();
    // The check above reports a script that does not compile without ending the test; returning
    // here keeps the remaining cases of the table running.
    if (!script) return N;
    return script->Execute(roll, contextFor(p));
}

TEST(EventScript, StatementsOnTheRoll) {
    struct Case {
        std::string script;
        int64_t roll;
        ScriptReturnedType want;
    };
    // MOD fires on a remainder of zero, so roll 0 satisfies any divisor. RNG includes both ends.
    // RET and EXC look at the sign: above zero RET fires and EXC fires exclusively, while at zero
    // or below RET refuses and EXC gives an ordinary fire. MOD(-1) on INT64_MIN has its own case
    // because that remainder overflows in C++ when computed directly.
    const std::vector<Case> cases = {
        {"EQ(7)", 7, F},
        {"EQ(7)", 8, N},
        {"EQ(-3)", -3, F},
        {"EQ(+3)", 3, F},
        // "GT(n)": n is greater than the roll.
        {"GT(10)", 9, F},
        {"GT(10)", 10, N},
        {"GT(10)", 11, N},
        // "LT(n)": n is less than the roll.
        {"LT(10)", 9, N},
        {"LT(10)", 10, N},
        {"LT(10)", 11, F},
        {"MOD(1)", 12345, F},
        {"MOD(1)", 0, F},
        {"MOD(10)", 20, F},
        {"MOD(10)", 21, N},
        {"MOD(-5)", 15, F},
        {"MOD(-1)", INT64_MIN, F},
        {"RNG(5,5)", 5, F},
        {"RNG(5,5)", 4, N},
        {"RNG(5,5)", 6, N},
        {"RNG(1,10)", 1, F},
        {"RNG(1,10)", 10, F},
        {"RNG(1,10)", 11, N},
        {"RNG(-10,-1)", -5, F},
        {"RET(1)", 0, F},
        {"RET(5)", 0, F},
        {"RET(0)", 0, N},
        {"RET(-1)", 0, N},
        {"EXC(0)", 0, F},
        {"EXC(-2)", 0, F},
        {"EXC(1)", 0, X},
        {"MOD(15000) EXC(1)", 30000, X},
        {"MOD(15000) EXC(1)", 30001, N},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.script, c.roll), c.want) << c.script << " roll " << c.roll;
}

TEST(EventScript, StatementsOnTheContext) {
    struct Case {
        std::string script;
        Player player;
        ScriptReturnedType want;
    };
    // The comparisons are strict, so equal values do not fire. The boat flag weighs differently by
    // statement: for HAS it alone counts and a held "fishing-boat" is ignored, for HANY either is
    // enough, and for NHAS either one blocks. HAS reads its list from left to right and succeeds
    // as soon as it meets the boat with the flag set, so codes after it are not required but codes
    // before it are.
    const std::vector<Case> cases = {
        {"TGT(100)", {.time = 101}, F},
        {"TGT(100)", {.time = 100}, N},
        {"TLT(100)", {.time = 99}, F},
        {"TLT(100)", {.time = 100}, N},
        {"TIER_GT(2)", {.tier = 3}, F},
        {"TIER_GT(2)", {.tier = 2}, N},
        {"TIER_LT(2)", {.tier = 1}, F},
        {"TIER_LT(2)", {.tier = 2}, N},
        {"ECO(2)", {.eco = 2}, F},
        {"ECO(2)", {.eco = 3}, N},
        {"HAS(a,b)", {.held = {"a", "b"}}, F},
        {"HAS(a,b)", {.held = {"a"}}, N},
        {"HAS(a,b,c)", {.held = {"a", "b", "c", "d"}}, F},
        {"NHAS(a,b)", {.held = {"c"}}, F},
        {"NHAS(a,b)", {.held = {"b"}}, N},
        {"HNON(a,b)", {.held = {"c"}}, F},
        {"HNON(a,b)", {.held = {"a"}}, N},
        {"HANY(a,b)", {.held = {"b"}}, F},
        {"HANY(a,b)", {.held = {}}, N},
        // The boat flag stands for "fishing-boat" in every list statement.
        {"HAS(fishing-boat)", {.boat = true}, F},
        {"HAS(fishing-boat)", {.boat = false, .held = {"fishing-boat"}}, N},
        {"HAS(fishing-boat,never-held)", {.boat = true}, F},
        {"HAS(a,fishing-boat)", {.boat = true}, N},
        {"NHAS(boat,fishing-boat)", {.boat = true}, N},
        {"NHAS(boat,fishing-boat)", {.boat = false}, F},
        {"NHAS(boat,fishing-boat)", {.boat = false, .held = {"fishing-boat"}}, N},
        {"HANY(x,fishing-boat)", {.boat = true}, F},
        {"HANY(x,fishing-boat)", {.boat = false, .held = {"fishing-boat"}}, F},
        {"HANY(x,fishing-boat)", {.boat = false}, N},
        {"HAS()", {}, N},
        {"HAS()", {.held = {""}}, F},
    };
    // None of these scripts looks at the roll, so a fixed 0 will do.
    for (const auto& c : cases) EXPECT_EQ(run(c.script, 0, c.player), c.want) << c.script;
}

TEST(EventScript, HasStopsAtFishingBoatWithoutAskingTheInventory) {
    // The player holds "a", so the list goes on to the boat, the flag ends it with a fire, and "b"
    // is not looked up.
    auto script = NewRndScript("HAS(a,fishing-boat,b)");
    ASSERT_TRUE(script);
    std::vector<std::string> asked;
    EXPECT_EQ(script->Execute(0, contextFor({.boat = true, .held = {"a"}}, &asked)), F);
    EXPECT_EQ(asked, (std::vector<std::string>{"a"}));

    asked.clear();
    // With the flag off, HANY falls back to asking the inventory for the boat by its code.
    script = NewRndScript("HANY(fishing-boat)");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->Execute(0, contextFor({.boat = false}, &asked)), N);
    EXPECT_EQ(asked, (std::vector<std::string>{"fishing-boat"}));
}

TEST(EventScript, LinesAndEarlyExits) {
    const Player tier6{.tier = 6};
    struct Case {
        std::string script;
        int64_t roll;
        Player player;
        ScriptReturnedType want;
    };
    // A failing statement ends its line and the next line is tried, but RET ends the whole script.
    // With roll 3, MOD(2) fails before RET(0) is reached and EQ(3) fires; with MOD(3) in its place
    // RET(0) is reached and EQ(3) is not tried. EXC(0) does not end its line: the EQ(5) after it
    // still decides, whereas in "RET(1) EQ(99)" the second statement is not looked at.
    const std::vector<Case> cases = {
        // A line is a conjunction, a script a disjunction.
        {"MOD(2) MOD(3)", 6, {}, F},
        {"MOD(2) MOD(3)", 4, {}, N},
        {"MOD(7);MOD(3)", 9, {}, F},
        {"MOD(7);MOD(5)", 9, {}, N},
        // The first line fails at its first statement; the second ends with no fire.
        {"TIER_LT(5) RNG(0,100);RET(0)", 50, tier6, N},
        {"TIER_LT(5) RNG(0,100);RET(0)", 50, {.tier = 4}, F},
        // RET and EXC only act when everything before them in their line held.
        {"MOD(2) RET(0);EQ(3)", 3, {}, F},
        {"MOD(3) RET(0);EQ(3)", 3, {}, N},
        {"EQ(1) EXC(1);EQ(2)", 2, {}, F},
        {"EQ(2) EXC(1);EQ(2)", 2, {}, X},
        {"EXC(0) EQ(5)", 5, {}, F},
        {"EXC(0) EQ(5)", 6, {}, N},
        // A firing line ends the script before a later RET.
        {"EQ(4);RET(0)", 4, {}, F},
        {"RET(1) EQ(99)", 4, {}, F},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.script, c.roll, c.player), c.want) << c.script << " roll " << c.roll;
}

TEST(EventScript, CatalogueStyleScriptReadsAsDocumented) {
    const std::string text =
        "NHAS(boat,motor-boat,fishing-boat) MOD(800); HAS(fishing-boat) MOD(300); HAS(motor-boat) MOD(500); "
        "HAS(boat) MOD(600); TIER_GT(0) MOD(10)";
    // Roll 800 suits a player without any boat through the first line. With a fishing boat that
    // line fails, and 800 leaves a remainder of 200 when divided by 300, so nothing fires.
    EXPECT_EQ(run(text, 800, {}), F);
    EXPECT_EQ(run(text, 300, {}), N);
    EXPECT_EQ(run(text, 300, {.boat = true}), F);
    EXPECT_EQ(run(text, 800, {.boat = true}), N);
    EXPECT_EQ(run(text, 500, {.held = {"motor-boat"}}), F);
    EXPECT_EQ(run(text, 600, {.held = {"boat"}}), F);
    // Roll 20 is a multiple of 10 but of none of the boat divisors, so the tier line decides
    // alone.
    EXPECT_EQ(run(text, 20, {.tier = 0}), N);
    EXPECT_EQ(run(text, 20, {.tier = 1}), F);
    EXPECT_EQ(run("RET(0)", 0, {}), N);
}

TEST(EventScript, CompiledForm) {
    auto script = NewRndScript("  NHAS (a, b) ;RNG(1,9)  MOD (3)x\r\nEQ(1)");
    ASSERT_FALSE(script);  // the space after the comma splits the list

    script = NewRndScript("  NHAS (a,b)   MOD  (3) ;RNG(1,9)  EQ(4)x\r\nEQ(1)");
    ASSERT_TRUE(script) << script.error().message();
    // Code keeps the text as given. The tidying seen below, with spaces before a bracket removed
    // and runs of spaces reduced to one, applies to Line and to the statements.
    EXPECT_EQ(script->Code, "  NHAS (a,b)   MOD  (3) ;RNG(1,9)  EQ(4)x\r\nEQ(1)");
    ASSERT_EQ(script->Lines.size(), 2u);

    const auto& l0 = script->Lines[0];
    EXPECT_EQ(l0.Line, "NHAS(a,b) MOD(3)");
    ASSERT_EQ(l0.Statements.size(), 2u);
    EXPECT_EQ(l0.Statements[0].OpName, RndOperationType::NHAS);
    EXPECT_EQ(l0.Statements[0].Code, "NHAS(a,b)");
    EXPECT_EQ(l0.Statements[0].StrValues, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(l0.Statements[0].IsLast);
    EXPECT_EQ(l0.Statements[1].OpName, RndOperationType::MOD);
    EXPECT_EQ(l0.Statements[1].IntValue, 3);
    EXPECT_TRUE(l0.Statements[1].IsLast);

    // Line breaks are deleted: "EQ(4)x" and "EQ(1)" run together, and text
    // after the first ")" is ignored.
    const auto& l1 = script->Lines[1];
    EXPECT_EQ(l1.Line, "RNG(1,9) EQ(4)xEQ(1)");
    ASSERT_EQ(l1.Statements.size(), 2u);
    EXPECT_EQ(l1.Statements[0].XValue, 1);
    EXPECT_EQ(l1.Statements[0].YValue, 9);
    EXPECT_EQ(l1.Statements[1].Code, "EQ(4)xEQ(1)");
    EXPECT_EQ(l1.Statements[1].IntValue, 4);
    EXPECT_TRUE(l1.Statements[1].IsLast);

    EXPECT_EQ(script->Execute(4, contextFor({})), F);
    // Roll 1 would fire if EQ(1) were a line of its own. As ignored text behind EQ(4) it has no
    // effect.
    EXPECT_EQ(script->Execute(1, contextFor({})), N);
}

TEST(EventScript, LineBreaksOfEveryKindAreDeleted) {
    for (const std::string br : {"\r\n", "\n", "\v", "\f", "\r", "\u0085", "\u2028", "\u2029"}) {
        // The break at the end must vanish as well. If it stayed or counted as a separator, the
        // script would gain text or a third line.
        auto script = NewRndScript("MOD(5);" + br + "EQ(3)" + br);
        ASSERT_TRUE(script) << script.error().message();
        ASSERT_EQ(script->Lines.size(), 2u);
        EXPECT_EQ(script->Lines[1].Line, "EQ(3)");
    }
    // A tab is part of a statement, not a separator.
    auto tab = NewRndScript("MOD(5)\tEQ(3)");
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->Lines[0].Statements.size(), 1u);
}

TEST(EventScript, CompileErrors) {
    struct Case {
        std::string script;
        std::string error;
    };
    // The messages are compared in full, spacing included, and name the line as well as the
    // statement. An empty line is an error, so a script may not begin or end with a semicolon.
    // Keywords are case-sensitive. Numbers must be whole and fit 64 bits: 9223372036854775808 is
    // one above the largest and is refused, not wrapped. RNG needs exactly two values, and the
    // second may equal the first but not be smaller.
    const std::vector<Case> cases = {
        {"", "empty rnd script"},
        {"MOD(5);", "failed to parse line  due to cannot parse statement:"},
        {"MOD(5); ", "failed to parse line  due to cannot parse statement:"},
        {";MOD(5)", "failed to parse line  due to cannot parse statement:"},
        {"HAS(a, b) MOD(2)", "failed to parse line HAS(a, b) MOD(2) due to cannot parse statement:HAS(a,"},
        {"MOD5", "failed to parse line MOD5 due to cannot parse statement:MOD5"},
        {"MOD(5", "failed to parse line MOD(5 due to cannot parse statement:MOD(5"},
        {"MOD)5(", "failed to parse line MOD)5( due to cannot parse statement:MOD)5("},
        {"mod(5)", "failed to parse line mod(5) due to unknown rnd op type:mod"},
        {"TIER_EQ(5)", "failed to parse line TIER_EQ(5) due to unknown rnd op type:TIER_EQ"},
        {"MOD(5) EQ(x)", "failed to parse line MOD(5) EQ(x) due to cant parse val x in rnd scripting lineEQ(x)"},
        {"EQ()", "failed to parse line EQ() due to cant parse val  in rnd scripting lineEQ()"},
        {"EQ(1.5)", "failed to parse line EQ(1.5) due to cant parse val 1.5 in rnd scripting lineEQ(1.5)"},
        {"EQ(+-1)", "failed to parse line EQ(+-1) due to cant parse val +-1 in rnd scripting lineEQ(+-1)"},
        {"EQ(9223372036854775808)",
         "failed to parse line EQ(9223372036854775808) due to cant parse val 9223372036854775808 in rnd scripting "
         "lineEQ(9223372036854775808)"},
        {"RNG(5)", "failed to parse line RNG(5) due to cant parse val 5 in rnd scripting lineRNG(5)"},
        {"RNG(1,2,3)", "failed to parse line RNG(1,2,3) due to cant parse val 1,2,3 in rnd scripting lineRNG(1,2,3)"},
        {"RNG(a,2)", "failed to parse line RNG(a,2) due to cant parse val a in rnd scripting lineRNG(a,2)"},
        {"RNG(1,b)", "failed to parse line RNG(1,b) due to cant parse val b in rnd scripting lineRNG(1,b)"},
        {"RNG(5,4)",
         "failed to parse line RNG(5,4) due to the value y is less than value x, this is not allowed in range(rng) "
         "statementRNG(5,4)"},
        // The first failing line wins.
        {"EQ(1);EQ(y);EQ(z)", "failed to parse line EQ(y) due to cant parse val y in rnd scripting lineEQ(y)"},
    };
    for (const auto& c : cases) {
        auto script = NewRndScript(c.script);
        ASSERT_FALSE(script) << c.script;
        EXPECT_EQ(script.error().message(), c.error) << c.script;
    }
}

TEST(EventScript, RemainderByZeroIsRefusedAtCompileTime) {
    // The signed zeros show that the parsed value is tested, not its spelling. In the last script
    // MOD(0) stands in a second line behind a tier check, where many runs would not reach it, yet
    // the compile still fails.
    for (const std::string text : {"MOD(0)", "MOD(+0)", "MOD(-0)", "EQ(1);TIER_GT(0) MOD(0) EXC(1)"}) {
        auto script = NewRndScript(text);
        ASSERT_FALSE(script) << text;
        EXPECT_NE(script.error().message().find("division by zero is not allowed in mod statement"),
                  std::string::npos)
            << script.error().message();
        // The reason is written in lower case, so this match can come only from the quoted script
        // text.
        EXPECT_NE(script.error().message().find("MOD("), std::string::npos);
    }
}

// Binding a context must never change an answer: random scripts over every
// statement kind, random contexts and rolls.
TEST(EventScript, BindingTheContextKeepsEveryAnswer) {
    // A fixed seed makes a failing script come up again on the next run.
    std::mt19937_64 gen(42);
    // Gives 0 to n - 1.
    auto pick = [&](int n) { return static_cast<int>(gen() % static_cast<uint64_t>(n)); };
    const std::vector<std::string> codes = {"a", "b", "fishing-boat"};
    auto statement = [&]() -> std::string {
        auto code = [&] { return codes[pick(3)]; };
        // Operands are kept small so that the few rolls and contexts below fall on both sides of
        // them. They also have to compile: MOD gets 1 to 3 and so no zero, and RNG gets a start of
        // 0 to 2 and an end of 3 to 5, so the end is not below the start.
        switch (pick(16)) {
        case 0: return "EQ(" + std::to_string(pick(6)) + ")";
        case 1: return "GT(" + std::to_string(pick(6)) + ")";
        case 2: return "LT(" + std::to_string(pick(6)) + ")";
        case 3: return "MOD(" + std::to_string(1 + pick(3)) + ")";
        case 4: return "RNG(" + std::to_string(pick(3)) + "," + std::to_string(3 + pick(3)) + ")";
        case 5: return "TGT(" + std::to_string(pick(3)) + ")";
        case 6: return "TLT(" + std::to_string(pick(3)) + ")";
        case 7: return "TIER_GT(" + std::to_string(pick(3)) + ")";
        case 8: return "TIER_LT(" + std::to_string(pick(3)) + ")";
        case 9: return "ECO(" + std::to_string(1 + pick(3)) + ")";
        case 10: return "HAS(" + code() + "," + code() + ")";
        case 11: return "NHAS(" + code() + ")";
        case 12: return "HANY(" + code() + "," + code() + ")";
        case 13: return "HNON(" + code() + ")";
        case 14: return "RET(" + std::to_string(pick(2)) + ")";
        default: return "EXC(" + std::to_string(pick(2)) + ")";
        }
    };
    // 400 scripts with 8 contexts and 8 rolls each make 25,600 comparisons. A script has 1 to 3
    // lines of 1 to 4 statements.
    for (int s = 0; s < 400; ++s) {
        std::string text;
        const int lines = 1 + pick(3);
        for (int l = 0; l < lines; ++l) {
            if (l) text += ";";
            const int sts = 1 + pick(4);
            for (int k = 0; k < sts; ++k) text += (k ? " " : "") + statement();
        }
        auto script = NewRndScript(text);
        ASSERT_TRUE(script) << text;
        for (int c = 0; c < 8; ++c) {
            Player p{.tier = pick(3), .eco = 1 + pick(3), .time = pick(3), .boat = pick(2) == 1};
            // The fishing boat is put into the inventory independently of the boat flag, so
            // contexts where the two disagree are covered as well.
            for (const auto& code : codes) {
                if (pick(2)) p.held.insert(code);
            }
            const auto ctx = contextFor(p);
            // A bound script belongs to the context it was made from, so it is made anew for each
            // context and then used for all eight rolls.
            const auto bound = script->bindContext(ctx);
            for (int64_t roll = 0; roll < 8; ++roll) {
                ASSERT_EQ(bound.Execute(roll, ctx), script->Execute(roll, ctx)) << text << " roll " << roll;
            }
        }
    }
}

TEST(EventScript, EveryKeywordIsKnownByItsName) {
    int count = 0;
    // Written out by hand: a new keyword has to be added here, to the count below and to the
    // random statements above.
    for (auto name : {"EQ", "GT", "LT", "MOD", "RNG", "TGT", "TLT", "TIER_GT", "TIER_LT", "ECO", "HAS", "NHAS", "HANY",
                      "HNON", "RET", "EXC"}) {
        auto op = RndOperationFromName(name);
        ASSERT_TRUE(op) << name;
        EXPECT_EQ(RndOperationName(*op), name);
        ++count;
    }
    EXPECT_EQ(count, 16);
    // Lookup by name is case-sensitive, in line with the compile error for "mod(5)".
    EXPECT_FALSE(RndOperationFromName("Eq"));
}

// Every event script the game ships with compiles.
TEST(EventScript, EveryScriptOfTheBuiltInCatalogueCompiles) {
    auto assets = tdb::catalogue::DecodeAssetTypes(tdb::catalogue::kConstructsJson);
    ASSERT_TRUE(assets) << assets.error().message();
    int scripts = 0;
    for (const auto& a : *assets) {
        // An asset may have no script, and compiling an empty text is an error, so such assets are
        // skipped.
        if (a.asset.RndScript.empty()) continue;
        ++scripts;
        auto script = NewRndScript(a.asset.RndScript);
        // Does not stop at the first failure, so one run names the code of each asset with a bad
        // script.
        EXPECT_TRUE(script) << a.asset.Code << ": " << script.error().message();
    }
    // Without this the loop would pass with nothing tested if decoding stopped filling in the
    // scripts.
    EXPECT_GT(scripts, 50);
}

}  // namespace event_script_test
}  // namespace
}  // namespace tlk::game
