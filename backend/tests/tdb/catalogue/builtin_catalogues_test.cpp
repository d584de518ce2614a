// The built-in catalogues: the compiled texts match the readable files, and
// the data keeps the bounds that the game rules check.
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/deployment.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace tlk::tdb::catalogue;
using nlohmann::json;

// Binary mode keeps newlines untranslated, so the comparison is byte for byte. A file that can't
// be opened gives an empty string, and the comparison with the compiled text then reports the
// mismatch.
std::string readSource(const std::string& name) {
    std::ifstream in(tlk::test::sourceDir() / "backend/src/tdb/catalogue" / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns the value of the first property with this name, or "" when the asset has no such
// property. std::stoi and std::stod throw on that "", so a missing number fails the test. A
// mistyped code passed as byCode[...] inserts a null json, and value() throws on it.
std::string prop(const json& asset, const std::string& name) {
    for (const auto& p : asset.value("properties", json::array()))
        if (p["name"] == name) return p["value"];
    return "";
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        assets = json::parse(kConstructsJson);
        // A repeated code overwrites the earlier entry, which leaves byCode smaller than assets.
        // The two size checks in HasTheCountsOfTheGame rely on this to prove that codes are
        // unique.
        for (const auto& a : assets) byCode[a["code"]] = a;
    }
    json assets;
    std::map<std::string, json> byCode;
};

TEST(BuiltinCatalogues, CompiledTextsAreTheFiles) {
    EXPECT_EQ(std::string(kConstructsJson), readSource("asset_types.json"));
    EXPECT_EQ(std::string(kShopJson), readSource("shop_catalog.json"));
    EXPECT_EQ(std::string(kInvJson), readSource("inventory_locations.json"));
    EXPECT_EQ(std::string(kAchJson), readSource("achievement_types.json"));
}

TEST_F(Catalogue, HasTheCountsOfTheGame) {
    EXPECT_EQ(assets.size(), 261u);
    EXPECT_EQ(byCode.size(), 261u);
    std::map<std::string, int> byObtained;
    int melds = 0, rules = 0;
    for (const auto& a : assets) {
        byObtained[a["obtained"]]++;
        if (a["obtained"] == "meld") {
            ++melds;
            // This has to be an ASSERT: a is const, and operator[] on a const json must not be
            // given a missing key.
            ASSERT_TRUE(a.contains("rules"));
            EXPECT_GE(a["rules"].size(), 1u);
            EXPECT_LE(a["rules"].size(), 9u);
            for (const auto& r : a["rules"]) {
                ++rules;
                // Checked before the lookup below, because operator[] on the map would add an
                // empty entry for an unknown code.
                ASSERT_TRUE(byCode.contains(r["code"])) << r;
                // Ingredients are "bgm" assets, so no meld can require another meld.
                EXPECT_EQ(byCode[r["code"]]["obtained"], "bgm") << r;
                EXPECT_GE(r["qt"].get<int>(), 1);
                EXPECT_LE(r["qt"].get<int>(), 77);
            }
        }
    }
    EXPECT_EQ(melds, 77);
    EXPECT_EQ(rules, 254);
    // The counts add up to the 261 assets. Maps compare by key as well as by count, so an asset
    // with a new "obtained" word fails here even if the total is unchanged.
    const std::map<std::string, int> want{{"bgm", 56}, {"bgmno", 2}, {"meld", 77},     {"shop", 26},
                                          {"upgrade", 18}, {"factory", 37}, {"default", 1}, {"research", 33},
                                          {"mine", 3}, {"recycle/mine", 1}, {"seed", 7}};
    EXPECT_EQ(byObtained, want);
    EXPECT_EQ(json::parse(kShopJson).size(), 23u);
    EXPECT_EQ(json::parse(kInvJson).size(), 5u);
    EXPECT_EQ(json::parse(kAchJson).size(), 23u);
}

TEST_F(Catalogue, KeepsTheValuesTheRulesReadAndTheirLimits) {
    // Property values are JSON strings and are compared as text: "0.40" would fail although the
    // number is the same.
    EXPECT_EQ(prop(byCode["cannon-lvl-2"], "accuracy"), "0.4");
    EXPECT_EQ(prop(byCode["vehicle-repair-item"], "cost-of-full-repair"), "5000");
    EXPECT_EQ(prop(byCode["fishing-boat"], "inventory-capacity"), "20");
    // Boat validation: 7 of the best cannons stay within 245 attack points,
    // 7 of the best hull plates with 77 melds within 170 health, 7 of the
    // best expansion plates within a hold of 99.
    EXPECT_LE(7 * std::stoi(prop(byCode["cannon-lvl-7"], "attack")), 245);
    // The fixed part is 21 + 77 = 98, which leaves 72 for seven plates. A plate may give at most
    // 10 points (98 + 70 = 168); 11 would make 175.
    EXPECT_LE(21 + 77 + 7 * std::stoi(prop(byCode["hull-plate-lvl-7"], "defense-point")), 170);
    // 20 is the fishing boat's capacity checked above. A plate may add at most 11 (20 + 77 = 97);
    // 12 would make 104.
    EXPECT_LE(20 + 7 * std::stoi(prop(byCode["expansion-plate-lvl-7"], "inventory-bonus")), 99);
    for (int l = 2; l <= 7; ++l)
        EXPECT_LT(std::stod(prop(byCode["vehicle-engine-lvl-" + std::to_string(l)], "speed-bonus")), 1.7);
    // Level n adds n + 1 places: "2" at level 1, "8" at level 7.
    for (int l = 1; l <= 7; ++l)
        EXPECT_EQ(prop(byCode["inventory-expansion-lvl-" + std::to_string(l)], "inventory-bonus"),
                  std::to_string(l + 1));
    const std::map<std::string, std::pair<std::string, std::string>> recycle{
        {"toilet", {"1", "AL"}}, {"old-horse-shoe", {"1", "FE"}}, {"fish-can", {"1", "FE"}},
        {"old-rusty-anvil", {"5", "FE"}}, {"old-rusty-cannon", {"10", "FE"}}};
    for (const auto& [code, v] : recycle) {
        EXPECT_EQ(prop(byCode[code], "recycle-rate"), v.first) << code;
        EXPECT_EQ(prop(byCode[code], "recycle-target"), v.second) << code;
    }
    for (const auto& a : assets) {
        EXPECT_LE(a["code"].get<std::string>().size(), 32u);
        // An empty result means the asset needs no research. Otherwise the named code must itself
        // be an asset.
        std::string r = prop(a, "required-research");
        if (!r.empty()) {
            EXPECT_TRUE(byCode.contains(r)) << a["code"] << " needs " << r;
        }
    }
}

TEST_F(Catalogue, TokenIdsComeFromTheDeployment) {
    EXPECT_EQ(byCode["game-stock"]["tokenHex"], std::string(kGameStockTokenId));
    EXPECT_EQ(byCode["silver-fish"]["tokenHex"], std::string(kSilverFishTokenId));
    EXPECT_EQ(byCode["golden-fish"]["tokenHex"], std::string(kGoldenFishTokenId));
    // 63 zeros and one digit make 64 hex digits, the length of a 32-byte id.
    EXPECT_EQ(byCode["generic-fish-token"]["tokenHex"], std::string(63, '0') + "1");
    EXPECT_EQ(byCode["generic-token"]["tokenHex"], std::string(63, '0') + "2");
    for (const auto& s : kSponsorTokens) {
        ASSERT_TRUE(byCode.contains(std::string(s.code)));
        EXPECT_EQ(byCode[std::string(s.code)]["tokenHex"], std::string(s.tokenId));
        EXPECT_EQ(byCode[std::string(s.code)]["tier"], 1);
    }
    std::set<std::string> tokens;
    for (const auto& a : assets)
        if (!a["tokenHex"].get<std::string>().empty()) {
            // insert() reports false for an id already in the set, so two assets sharing a token
            // fail here. Assets without a token hold an empty tokenHex and are skipped, as they
            // would collide with each other.
            EXPECT_TRUE(tokens.insert(a["tokenHex"]).second);
        }
    EXPECT_EQ(tokens.size(), 7u);
}

TEST(BuiltinCatalogues, ShopRowsNameKnownAssetsAndLocationsMatchTheGame) {
    std::set<std::string> codes;
    for (const auto& a : json::parse(kConstructsJson)) codes.insert(a["code"]);
    for (const auto& s : json::parse(kShopJson)) EXPECT_TRUE(codes.contains(s["code"])) << s["code"];
    auto inv = json::parse(kInvJson);
    // The order in the file matters: the default location has to be the first entry.
    EXPECT_EQ(inv[0]["code"], "SAT-LAKE");
    EXPECT_EQ(inv[0]["isDefault"], 1);
    for (const auto& l : inv) EXPECT_EQ(l["maxCapacity"], 77);
}

}  // namespace
