// The built-in message table as a file: its shape and the rules of its texts.
#include "tdb/maps/app_string_map.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <set>

namespace {
namespace app_strings_test {

nlohmann::json table() {
    std::ifstream in(tlk::test::sourceDir() / "backend/assets/strings/app_strings.json");
    return nlohmann::json::parse(in);
}

TEST(AppStrings, HasEveryEntryOnceExceptTheTwoRepeatedKeys) {
    auto doc = table();
    ASSERT_TRUE(doc.is_array());
    EXPECT_EQ(doc.size(), 236u);
    std::multiset<std::string> keys;
    for (const auto& e : doc) {
        ASSERT_TRUE(e.contains("area") && e["area"].is_string());
        ASSERT_TRUE(e.contains("message") && e["message"].is_string());
        EXPECT_FALSE(e["message"].get<std::string>().empty()) << e["area"];
        keys.insert(e["area"].get<std::string>());
    }
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 234u);
    EXPECT_EQ(keys.count("listing_close_header"), 2u);
    EXPECT_EQ(keys.count("listing_close_content"), 2u);
    EXPECT_EQ(doc.front()["area"], "settings_enter_username");
    EXPECT_EQ(doc.back()["area"], "ship_random_route");
}

TEST(AppStrings, PlaceholdersAreOnlyThoseTheFormatterKnows) {
    // %s %d %.2f %.6f %.8f for the backend, %a %q for the frontend's own markers.
    std::regex placeholder("%(\\.[0-9]+f|[a-zA-Z%])");
    for (const auto& e : table()) {
        std::string m = e["message"];
        for (std::sregex_iterator it(m.begin(), m.end(), placeholder), end; it != end; ++it) {
            std::string p = it->str();
            EXPECT_TRUE(p == "%s" || p == "%d" || p == "%.2f" || p == "%.6f" || p == "%.8f" || p == "%a" || p == "%q")
                << e["area"] << ": " << p;
        }
    }
}

TEST(AppStrings, TheLaterEntryWinsAndTextsAreTheGamesOwn) {
    using tlk::tdb::maps::AsString;
    using tlk::tdb::maps::Load;
    EXPECT_EQ(Load("listing_close_header"), "You closed the listing");
    EXPECT_EQ(Load("AInitialize_3"), "Failed to open database (probably wrong passphrase) due to: %s.");
    EXPECT_EQ(AsString("chargeForAssetInResources_1", "iron", "Alderon", 250, 200),
              "There is not enough of iron resource at Alderon!\nRequired: 250\nAvailable: 200");
    EXPECT_EQ(Load("restart_required_content"), "New version available. Your game will restart now!");
}

// Every key the code asks for is in the table: the backend's lookups, and the
// frontend's getAppString calls and keys kept in tables (marked appStringKey).
// The frontend's tests are left out: they ask for missing keys on purpose.
int scanKeys(const std::filesystem::path& root, const std::regex& call, const std::string& skip = {}) {
    int found = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || (e.path().extension() != ".cpp" && e.path().extension() != ".h")) continue;
        if (!skip.empty() && e.path().string().find(skip) != std::string::npos) continue;
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            ++found;
            EXPECT_TRUE(tlk::tdb::maps::HasKey((*it)[2].str())) << e.path() << ": " << (*it)[2].str();
        }
    }
    return found;
}

TEST(AppStrings, EveryKeyTheCodeUsesExists) {
    const auto root = tlk::test::sourceDir();
    EXPECT_GT(scanKeys(root / "backend/src", std::regex(R"re((AsString|AsError|Load)\(\s*"([A-Za-z0-9_]+)")re")), 0);
    const std::regex frontendCall(R"re((getAppString|appStringKey)\(\s*"([^"]*)")re");
    // The frontend's pattern sees both forms.
    const std::string sample = R"(getAppString("a_key"); appStringKey( "b_key"))";
    EXPECT_EQ(std::distance(std::sregex_iterator(sample.begin(), sample.end(), frontendCall), std::sregex_iterator()), 2);
    scanKeys(root / "frontend", frontendCall, "/frontend/tests/");
}

}  // namespace app_strings_test
}  // namespace
