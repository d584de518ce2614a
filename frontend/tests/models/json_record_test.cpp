// The strict decoding rules shared by every record, on a small record that
// has one field of each kind.
#include "models/json_record.h"

#include <gtest/gtest.h>

#include <string>

namespace tlk::models {
namespace {
namespace json_record_test {

// Two values are enough to test both a match in the table and, with "green", a miss.
enum class Colour { Red, Blue };

// The static table is built on the first call and shared afterwards. The field list takes this
// function's address, not the table, which lets fields() stay constexpr.
const EnumValues<Colour>& colourValues() {
    static const EnumValues<Colour> table({{"red", Colour::Red}, {"blue", Colour::Blue}});
    return table;
}

struct Inner {
    std::optional<std::int64_t> n;
    // Ties the JSON key to the member; reading and writing both follow this list.
    static constexpr auto fields() { return std::tuple{field("n", &Inner::n)}; }
    TLK_RECORD_JSON(Inner)
};
// Read only as a field of Sample, which decodes it directly.
[[maybe_unused]] TLK_RECORD_JSON_DEFINE(Inner)

struct Sample {
    // The members are optional so that a missing or null key stays distinct from 0, false, "" or
    // an empty list.
    std::optional<std::int64_t> count;
    std::optional<double> volume;
    std::optional<bool> flag;
    std::optional<std::string> name;
    std::optional<Colour> colour;
    std::optional<Inner> inner;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::vector<Inner>> inners;

    // The order here is the order in which toJson writes the keys, so moving an entry changes the
    // output text. A member left out of this list would be neither read nor written.
    static constexpr auto fields() {
        return std::tuple{field("count", &Sample::count),       field("volume", &Sample::volume),
                          field("flag", &Sample::flag),         field("name", &Sample::name),
                          enumField("colour", &Sample::colour, &colourValues),
                          field("inner", &Sample::inner),       field("tags", &Sample::tags),
                          field("inners", &Sample::inners)};
    }
    // Brings in the JSON members that the tests call, fromJson and toJson; it is paired with the
    // DEFINE line after the struct.
    TLK_RECORD_JSON(Sample)
};
TLK_RECORD_JSON_DEFINE(Sample)

TEST(JsonRecord, StrictTypesAcceptOrRefuseTheWholeRecord) {
    struct Case {
        const char* json;
        bool ok;
    };
    // For count, the written form decides, not the value: 3.0 and 1e3 are refused though both are
    // whole. The signed 64-bit limits pass, and one above the upper limit, 9223372036854775808,
    // fails instead of wrapping round. Volume accepts whole and fractional numbers. Colour is the
    // lenient field: a wrong type there still lets the record decode.
    const Case cases[] = {
        {R"({})", true},
        {R"({"count": 3})", true},
        {R"({"count": -3})", true},
        {R"({"count": 9223372036854775807})", true},
        {R"({"count": -9223372036854775808})", true},
        {R"({"count": 9223372036854775808})", false},  // above the signed range
        {R"({"count": 18446744073709551615})", false},
        {R"({"count": 3.0})", false},
        {R"({"count": 1e3})", false},
        {R"({"count": "3"})", false},
        {R"({"count": true})", false},
        {R"({"volume": 2})", true},
        {R"({"volume": 2.5})", true},
        {R"({"volume": 1e3})", true},
        {R"({"volume": "2"})", false},
        {R"({"flag": false})", true},
        {R"({"flag": "true"})", false},
        {R"({"flag": 1})", false},
        {R"({"name": ""})", true},
        {R"({"name": 5})", false},
        {R"({"inner": {"n": 1}})", true},
        {R"({"inner": []})", false},
        {R"({"inner": {"n": 1.5}})", false},  // a nested mismatch fails the outer record
        {R"({"tags": []})", true},
        {R"({"tags": ["a", "b"]})", true},
        {R"({"tags": ["a", null]})", false},
        {R"({"tags": ["a", 1]})", false},
        {R"({"tags": "a"})", false},
        {R"({"inners": [{"n": 1}, {}]})", true},
        {R"({"inners": [{"n": 1}, null]})", false},
        {R"({"inners": [7]})", false},
        {R"({"colour": "green"})", true},  // outside the table: empty, not a failure
        {R"({"colour": 3})", true},
        {R"({"colour": ["red"]})", true},
        {R"({"unknown": [1, {"x": null}]})", true},
        {R"({"count": 1, "count2": "x"})", true},
    };
    for (const auto& c : cases) {
        auto r = recordFromText<Sample>(c.json);
        EXPECT_EQ(r.has_value(), c.ok) << c.json << (r ? "" : " -> " + r.error().message());
    }
}

TEST(JsonRecord, EmptyIsDistinctFromZeroAndFromAnEmptyList) {
    // An explicit null and a missing key give the same result: an empty member.
    auto missing = recordFromText<Sample>(R"({"count": null, "tags": null})");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->count);
    EXPECT_FALSE(missing->tags);
    EXPECT_FALSE(missing->inners);

    // Zero, false and [] must all arrive as present values, and the whole number 2 is accepted as
    // the double 2.0.
    auto present = recordFromText<Sample>(R"({"count": 0, "tags": [], "volume": 2, "colour": "blue", "flag": false})");
    ASSERT_TRUE(present);
    EXPECT_EQ(present->count, 0);
    ASSERT_TRUE(present->tags);
    EXPECT_TRUE(present->tags->empty());
    EXPECT_EQ(present->volume, 2.0);
    EXPECT_EQ(present->colour, Colour::Blue);
    EXPECT_EQ(present->flag, false);

    // A key given twice: every value must have the field's type; the last wins.
    auto twice = recordFromText<Sample>(R"({"count": 1, "tags": ["a"], "count": null, "tags": []})");
    // Here count goes from 1 to null and ends empty, and the second tags list replaces ["a"]
    // instead of adding to it. In the refused text below, the first count is a string, so the
    // valid 1 after it does not help.
    ASSERT_TRUE(twice);
    EXPECT_FALSE(twice->count);
    EXPECT_TRUE(twice->tags->empty());
    EXPECT_FALSE(recordFromText<Sample>(R"({"count": "1", "count": 1})"));

    // The record decodes, but the unknown name is lost: afterwards the field looks the same as a
    // missing colour.
    auto unknownColour = recordFromText<Sample>(R"({"colour": "green"})");
    ASSERT_TRUE(unknownColour);
    EXPECT_FALSE(unknownColour->colour);
}

TEST(JsonRecord, DocumentsThatAreNotTheExpectedShapeFail) {
    // Besides wrong outer types, this refuses a cut-off object, a second document after the first
    // and a trailing comma.
    for (const char* text : {"", "null", "[]", "3", "\"x\"", "{", "{} {}", "{\"count\": 1,}"})
        EXPECT_FALSE(recordFromText<Sample>(text)) << text;
    // One element that is not an object, as in [{}, 1], discards the whole list and not just that
    // element.
    for (const char* text : {"", "null", "{}", "[null]", "[{}, 1]"})
        EXPECT_FALSE(listFromText<Inner>(text)) << text;
    auto list = listFromText<Inner>(R"([{"n": 1}, {}])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].n, 1);
}

TEST(JsonRecord, ErrorsNameTheFailingKey) {
    auto r = recordFromText<Sample>(R"({"inners": [{}, {"n": "1"}]})");
    ASSERT_FALSE(r);
    // The index counts from zero, so [1] is the second element; the empty first one is valid. The
    // path runs from the outer key to the inner one, followed by the expected and the found type.
    EXPECT_EQ(r.error().message(), "inners[1]: n: expected integer, got string");
}

TEST(JsonRecord, NestingIsBoundedAtSixtyFourLevels) {
    // The record's own object is the first level; skipped values count too.
    auto underUnknownKey = [](int depth) {
        // Depth brackets inside the outer object make depth + 1 levels: 63 gives 64 and passes, 64
        // gives 65 and fails.
        return R"({"unknown": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(recordFromText<Sample>(underUnknownKey(63)));
    auto deep = recordFromText<Sample>(underUnknownKey(64));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "JSON nested deeper than 64 levels");
    // Input as deep as this must come back as a failure and not use up the stack.
    EXPECT_FALSE(listFromText<Inner>(std::string(100000, '[') + std::string(100000, ']')));
    // Here the text is parsed before fromJson sees it, so the limit has to hold for ready-made
    // values too, not just on the text path.
    EXPECT_FALSE(Sample::fromJson(Json::parse(underUnknownKey(64))));
    // Brackets inside texts do not count.
    EXPECT_TRUE(recordFromText<Sample>(R"({"name": ")" + std::string(100, '[') + R"(\""})"));
}

TEST(JsonRecord, ToJsonWritesEveryKeyInTableOrder) {
    // The keys are given out of order, with some left out and one unknown, so the expected text
    // shows that the output follows the field table and not the input.
    auto r = recordFromText<Sample>(
        R"({"tags": ["a"], "colour": "red", "inner": {}, "volume": 1, "inners": [{"n": 2}], "ignored": 1})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->toJson().dump(),
              R"({"count":null,"volume":1.0,"flag":null,"name":null,"colour":"red","inner":{"n":null},)"
              R"("tags":["a"],"inners":[{"n":2}]})");
}

}  // namespace json_record_test
}  // namespace
}  // namespace tlk::models
