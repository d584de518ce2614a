/*
 * Pins the exact text the JSON writer produces and the rules by which the reader fills fields. The
 * writer tests compare whole strings, so a change in spacing, number form or escaping shows up.
 * The reader tests parse a document and pull single values out of it by key.
 */
#include "platform/json/reader.h"
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tlk::json {
namespace {

using J = nlohmann::ordered_json;

J sample() {
    J j;
    j["b"] = 1;
    // A braced list of one pair led by a string becomes an object, not an array.
    j["a"] = J::array({1, J{{"x", "y"}}});
    j["e"] = J::object();
    j["n"] = nullptr;
    return j;
}

TEST(JsonWriter, ThreeLayoutsKeepMemberOrder) {
    EXPECT_EQ(write(sample(), Layout::Compact).value(), R"({"b":1,"a":[1,{"x":"y"}],"e":{},"n":null})");
    EXPECT_EQ(write(sample(), Layout::Indented).value(),
              "{\n    \"b\": 1,\n    \"a\": [\n        1,\n        {\n            \"x\": \"y\"\n        }\n    ],\n"
              "    \"e\": {},\n    \"n\": null\n}");
    // Flat breaks lines where Indented does, but gives each line after the first the same four
    // spaces at any depth, the last brace included.
    EXPECT_EQ(write(sample(), Layout::Flat).value(),
              "{\n    \"b\": 1,\n    \"a\": [\n    1,\n    {\n    \"x\": \"y\"\n    }\n    ],\n"
              "    \"e\": {},\n    \"n\": null\n    }");
}

TEST(JsonWriter, NumberForms) {
    struct Row {
        double v;
        const char* text;
    };
    // Plain digits are used from 0.000001 up to below 1e21, and an exponent without zero padding
    // outside that. The digits are the fewest that read back as the same double, hence 17 of them
    // for 0.1 + 0.2.
    const Row rows[] = {
        {50.0, "50"}, {0.5, "0.5"}, {-2.25, "-2.25"}, {0.0, "0"}, {1e20, "100000000000000000000"},
        {1e21, "1e+21"}, {1.5e-7, "1.5e-7"}, {0.000001, "0.000001"}, {1e-10, "1e-10"}, {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
    };
    for (const auto& r : rows) EXPECT_EQ(formatReal(r.v).value(), r.text) << r.v;
    // Written as a subtraction because 9223372036854775808 does not fit the signed type before the
    // minus applies.
    EXPECT_EQ(write(J(int64_t{-9223372036854775807LL - 1}), Layout::Compact).value(), "-9223372036854775808");
    // Going through a double would round this up to 18446744073709551616.
    EXPECT_EQ(write(J(uint64_t{18446744073709551615ULL}), Layout::Compact).value(), "18446744073709551615");
    // JSON has no form for NaN or infinity, so writing fails, also when the value sits inside an
    // object.
    EXPECT_FALSE(write(J(std::nan("")), Layout::Compact));
    EXPECT_FALSE(write(J{{"x", std::numeric_limits<double>::infinity()}}, Layout::Indented));
}

TEST(JsonWriter, StringEscapes) {
    std::string s = "q\"\\\n\t\x01<&> \xC3\xA9 \xFF";
    EXPECT_EQ(write(J(s), Layout::Compact).value(), "\"q\\\"\\\\\\n\\t\\u0001<&> \xC3\xA9 \xEF\xBF\xBD\"");
}

TEST(JsonReader, KeysIgnoreCaseMissingIsZeroWrongTypeFails) {
    // The parsed object sorts its keys and puts capitals first, so a search that took the first
    // match ignoring case would return "a".
    auto doc = nlohmann::json::parse(R"({"DBFILENAME": "a", "dbFileName": "b", "Port": 7, "Speed": 2, "Bad": "x"})");
    std::string name;
    ASSERT_TRUE(readField(doc, "dbFileName", name));
    EXPECT_EQ(name, "b");  // the exact match wins
    int64_t port = 0;
    ASSERT_TRUE(readField(doc, "port", port));
    EXPECT_EQ(port, 7);
    double speed = 0;
    ASSERT_TRUE(readField(doc, "speed", speed));
    EXPECT_EQ(speed, 2.0);
    int64_t missing = 0;
    // A missing key is not an error.
    ASSERT_TRUE(readField(doc, "nothing", missing));
    EXPECT_EQ(missing, 0);
    int64_t bad = 0;
    EXPECT_FALSE(readField(doc, "bad", bad));
    auto frac = nlohmann::json::parse(R"({"n": 1.5})");
    // A fraction is refused for an integer field rather than cut to 1.
    EXPECT_FALSE(readField(frac, "n", bad));
}

}  // namespace
}  // namespace tlk::json
