/*
 * Checks an exported C function that answers an asset path with a heap-allocated text: the Base64
 * of the front-end file, or an error sentence when it cannot be served. The helper call() takes
 * that text over and frees it, so the tests compare plain strings with the files of the source
 * tree or with exact error texts. Hostile paths with control bytes, broken UTF-8 or great length
 * check how the path is quoted back. The last tests ask the asset tree and its lower-casing
 * directly, without the exported function.
 */
#include "app/export.h"
#include "assets/front_end_assets.h"
#include "base/utf8.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

TLK_EXPORT char* M91(const char* path);

namespace {
namespace m91_test {

// Takes ownership of the returned buffer: the text is copied up to its terminating NUL, then
// released with std::free, so the answer must be non-null and come from malloc.
std::string call(const char* path) {
    char* raw = M91(path);
    std::string out(raw);
    std::free(raw);
    return out;
}

std::string fromBase64(const std::string& text) {
    // Four Base64 characters decode to three bytes, so 8 characters need 6 bytes. EVP_DecodeBlock
    // is not told the buffer's size, so the string has to be large enough beforehand.
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    // EVP_DecodeBlock keeps the padding bytes as zeros; drop them.
    std::size_t pad = text.size() >= 2 && text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // For "QQ==" n is 3 and pad is 2, which leaves the one real byte.
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string sourceFile(const std::string& rel) {
    // Binary mode prevents line-end translation, which would spoil the byte comparison. A file
    // that cannot be opened gives an empty string, which the serving test refuses before
    // comparing.
    std::ifstream in(tlk::test::sourceDir() / "backend/assets" / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(M91, ServesFilesByteForByteAsBase64) {
    for (std::string rel : {"strings/app_strings.json", "audio/fish_it.mp3", "audio/lake_sound.mp3"}) {
        std::string want = sourceFile(rel);
        ASSERT_FALSE(want.empty()) << rel;
        std::string got = call(rel.c_str());
        // The Base64 must be one unbroken line, without the line ends that some encoders insert.
        EXPECT_EQ(got.find('\n'), std::string::npos);
        EXPECT_EQ(fromBase64(got), want) << rel;
    }
}

TEST(M91, LowerCasesThePath) {
    EXPECT_EQ(call("Strings/APP_STRINGS.json"), call("strings/app_strings.json"));
    // A mixed-case name cannot be reached: the error names the lowered path.
    EXPECT_EQ(call("font/Roboto-Bold.TTF"), "open font/roboto-bold.ttf: file does not exist");
}

TEST(M91, AnswersTheFileAccessErrors) {
    struct Case {
        const char* path;
        std::string want;
    };
    // Paths are not normalised: "..", ".", a leading slash or a doubled one is an unknown name,
    // even where a file system would arrive at app_strings.json. A directory gets its own error
    // when named exactly, while "audio/" with the slash is not found.
    const Case cases[] = {
        {"audio", "read audio: is a directory"},
        {"strings", "read strings: is a directory"},
        {"audio/none.mp3", "open audio/none.mp3: file does not exist"},
        {"", "open : file does not exist"},
        {"../x", "open ../x: file does not exist"},
        {"audio/../strings/app_strings.json", "open audio/../strings/app_strings.json: file does not exist"},
        {"/strings/app_strings.json", "open /strings/app_strings.json: file does not exist"},
        {"./strings/app_strings.json", "open ./strings/app_strings.json: file does not exist"},
        {"strings//app_strings.json", "open strings//app_strings.json: file does not exist"},
        {"audio/", "open audio/: file does not exist"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.path), c.want) << c.path;
    EXPECT_EQ(call(nullptr), "open : file does not exist");
}

bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = tlk::DecodeUtf8(text, i, cp);
        // A length of 0 marks an undecodable sequence; returning here also keeps the loop from
        // standing still.
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The answer quotes the path as valid UTF-8 without control bytes; a path that
// is already printable keeps its exact text.
TEST(M91, QuotesAnUnknownPathPrintably) {
    struct Case {
        std::string path;
        std::string want;
    };
    // The longest path that is still quoted whole. One byte more, as in the last case, changes the
    // error and cuts the quote to 64 bytes and three dots.
    const std::string longest(tlk::assets::kMaxPathBytes, 'a');
    // Each undecodable byte becomes its own U+FFFD (EF BF BD): the encoded surrogate ED A0 80
    // gives three, and a lone C3 gives one while the "(" after it stays. The literal is split
    // before "end" because the hex escape would otherwise take in the "e".
    const Case cases[] = {
        {"Caf\xC3\x89/\xE2\x82\xAC \\x.png", "open caf\xC3\xA9/\xE2\x82\xAC \\x.png: file does not exist"},
        {"a\tb\nc\rd", "open a\\tb\\nc\\rd: file does not exist"},
        {"x\x01y\x1B[2Jz\x7F", "open x\\x01y\\x1b[2jz\\x7f: file does not exist"},
        {"c1\xC2\x85", "open c1\\u0085: file does not exist"},
        {"bad\xFF\xC3(\xED\xA0\x80" "end",
         "open bad\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "end: file does not exist"},
        {"cut\xE2\x82", "open cut\xEF\xBF\xBD\xEF\xBF\xBD: file does not exist"},
        {longest, "open " + longest + ": file does not exist"},
        {longest + "A", "open " + std::string(64, 'a') + "...: file name too long"},
    };
    for (const auto& c : cases) {
        std::string got = call(c.path.c_str());
        EXPECT_EQ(got, c.want) << c.path.substr(0, 40);
        EXPECT_TRUE(validUtf8(got)) << c.path.substr(0, 40);
    }
}

// The quoted start is cut before a character that the limit would split.
TEST(M91, AHugePathGivesAShortAnswer) {
    std::string huge(50u << 20, 'A');
    // The three-byte character fills offsets 62 to 64, so a cut at 64 bytes would keep two thirds
    // of it; the quote therefore ends after 62 letters. They stay upper case in the answer, as an
    // overlong path is quoted without being lowered.
    huge.replace(62, 3, "\xE2\x82\xAC");
    EXPECT_EQ(call(huge.c_str()), "open " + std::string(62, 'A') + "...: file name too long");
}

TEST(FrontEndAssets, HoldsTheTwentySixSounds) {
    // The names must match the asset files letter for letter, unusual spellings included.
    const char* sounds[] = {
        "battle", "bidding_close", "cancel_bid", "cancel_listing", "cannon_fire", "cannon_hit", "cannon_miss",
        "drop_asset", "facility_built", "fish_it", "got_achievement", "got_stock", "income_coin_sound",
        "lake_sound", "level_up", "listing_closed", "market_sucess", "meld_done", "recycle", "ship_embark",
        "shop_payment", "sunk_ship", "tokens_received", "vehicle_docked", "won_a_lottery", "work_completed"};
    const auto& tree = tlk::assets::FrontEndAssets::Get();
    for (const char* s : sounds) EXPECT_TRUE(tree.Exists(std::string("audio/") + s + ".mp3")) << s;
    EXPECT_TRUE(tree.IsDir("audio"));
    EXPECT_FALSE(tree.IsDir("audio/fish_it.mp3"));
}

TEST(FrontEndAssets, LowerCaseFollowsUnicode) {
    using tlk::assets::LowerCase;
    EXPECT_EQ(LowerCase("Images/Game/Tile/OCEAN_MAP.json"), "images/game/tile/ocean_map.json");
    // Case is changed per character, not per byte: C3 84 is one letter and becomes C3 A4.
    EXPECT_EQ(LowerCase("\xC3\x84\xC3\x96\xC3\x9C"), "\xC3\xA4\xC3\xB6\xC3\xBC");  // ÄÖÜ
    EXPECT_EQ(LowerCase("\xCE\xA3\xD0\x96"), "\xCF\x83\xD0\xB6");                  // Σ Ж
    EXPECT_EQ(LowerCase("A\xFF" "B"), "a\xFF" "b");  // invalid bytes stay
}

}  // namespace m91_test
}  // namespace
