/*
 * Checks the utility helpers in groups: script pushes, UTF-8 repair, emoticons, number and byte
 * conversions, generated names, disk and folder helpers, and the synchronized map. The wider
 * groups run tables of inputs against exact expected bytes, so a changed encoding shows up at the
 * row that covers it. The tests share no objects and can run in any order. The folder test changes
 * the process-wide umask for a moment and puts it back before it asserts anything.
 */
#include "utils/utils.h"

#include "platform/json/writer.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace tlk::utils {
namespace {

std::vector<uint8_t> pushOf(std::vector<uint8_t> data) {
    BinaryBuilder b;
    b.AddData(data);
    return b.ToBinary();
}

TEST(BinaryBuilder, PushEncodingTable) {
    struct Row {
        std::size_t size;
        uint8_t fill;
        std::vector<uint8_t> head;  // expected prefix bytes
        std::size_t total;
    };
    // The sizes sit on both sides of each change of form. Up to 75 bytes the length is the prefix
    // itself, from 76 a 0x4C and one length byte come first, from 256 a 0x4D and two, and 65536
    // takes 0x4E and four. Lengths are low byte first: 300 is 0x012C, written 2C 01, for a total
    // of 1 + 2 + 300 = 303.
    const Row rows[] = {
        {0, 0, {0x00}, 1},
        {1, 0x00, {0x00}, 1},
        {1, 0x05, {0x05}, 1},
        {1, 0x10, {0x10}, 1},
        {1, 0x11, {0x01, 0x11}, 2},
        {1, 0x81, {0x4F}, 1},
        {1, 0x80, {0x01, 0x80}, 2},
        {75, 0xAA, {0x4B, 0xAA}, 76},
        {76, 0xAA, {0x4C, 0x4C, 0xAA}, 78},
        {255, 0xAA, {0x4C, 0xFF}, 257},
        {256, 0xAA, {0x4D, 0x00, 0x01}, 259},
        {300, 0xAA, {0x4D, 0x2C, 0x01}, 303},
        {65536, 0xAA, {0x4E, 0x00, 0x00, 0x01, 0x00}, 65541},
    };
    for (const auto& r : rows) {
        auto out = pushOf(std::vector<uint8_t>(r.size, r.fill));
        // The size has to stop the test here, because std::equal below reads as many bytes from
        // the output as the head has and would run past a shorter one.
        ASSERT_EQ(out.size(), r.total) << r.size;
        EXPECT_TRUE(std::equal(r.head.begin(), r.head.end(), out.begin())) << r.size;
    }
    BinaryBuilder b;
    b.AddData(std::string_view("ab"));
    b.AddData(std::vector<uint8_t>{0x07});
    EXPECT_EQ(b.ToBinary(), (std::vector<uint8_t>{0x02, 'a', 'b', 0x07}));
}

TEST(Utf8, StoredTextsMatchWhatTheAnswersShow) {
    // Each byte of an overlong, surrogate or out-of-range sequence becomes its own U+FFFD, so
    // three bad bytes give three marks. The text with a zero byte needs its length spelled out,
    // since a string made from the literal alone would end at the zero.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},
        {"\xC0\x80 overlong", "\xEF\xBF\xBD\xEF\xBF\xBD overlong"},
        {"\xED\xA0\x80 surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(ValidUtf8(c.in), c.out);
        // Repair leaves valid text unchanged and alters the rest, so comparing input with output
        // also gives the expected validity.
        EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
        EXPECT_TRUE(IsValidUtf8(ValidUtf8(c.in)));
        // What the frontend receives is the stored text itself.
        EXPECT_EQ(json::write(nlohmann::ordered_json(c.in), json::Layout::Compact).value(),
                  json::write(nlohmann::ordered_json(ValidUtf8(c.in)), json::Layout::Compact).value());
    }
}

TEST(Emoji, ReplacesEveryEmoticon) {
    EXPECT_EQ(EmojiDecorator("hi :) have a (beer) :)"),
              "hi \xF0\x9F\x98\x80 have a \xF0\x9F\x8D\xBA \xF0\x9F\x98\x80");
    EXPECT_EQ(EmojiDecorator("(love)"), "\xE2\x9D\xA4\xEF\xB8\x8F");
    EXPECT_EQ(EmojiDecorator("plain text: nothing here"), "plain text: nothing here");
}

TEST(Conversions, CoinsBytesAndTexts) {
    // 123456789 satoshis are 1.23456789 coins, rounded here to four decimals.
    EXPECT_EQ(SatoshiToMonetary(123456789), 1.2346);
    EXPECT_EQ(SatoshiToMonetary(5000), 0.0001);  // 0.00005 rounds away from zero
    EXPECT_EQ(SatoshiToMonetary(-5000), -0.0001);
    EXPECT_EQ(SatoshiToMonetary(4999), 0.0);
    EXPECT_TRUE(IsDummyToken("00000000000000000000006669736800000000000000000000000000000000aa"));
    EXPECT_FALSE(IsDummyToken("0000001234567890"));  // 16 characters: too short
    EXPECT_FALSE(IsDummyToken("10000000000000000000"));
    // The two bytes of the accented letter keep their order while the characters turn round. The
    // literal is split because a hex escape takes in every hex digit after it, and c, b and a are
    // hex digits.
    EXPECT_EQ(ReverseString("abc\xC3\xA9z"), "z\xC3\xA9" "cba");
    EXPECT_EQ(ByteToInt32(Int32ToByte(-123456)), -123456);
    EXPECT_EQ(ByteToInt16(Int16ToByte(-2)), -2);
    EXPECT_EQ(ByteToInt64(Int64ToByte(INT64_MIN)), INT64_MIN);
    // The round trips above would pass with either byte order; this line fixes it as lowest byte
    // first.
    EXPECT_EQ(Int32ToByte(0x01020304), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(ByteToUInt32(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu);
    EXPECT_EQ(MaxOfTwoInt32s(-1, 3), 3);
    EXPECT_EQ(MinOfTwoInt32s(-1, 3), -1);
}

TEST(Generators, UniqueHashesAndBoatNames) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto h = GenerateUniqueHash();
        EXPECT_EQ(h.size(), 40u);
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(h);
    }
    EXPECT_EQ(seen.size(), 50u);
    auto name = GenerateVehicleName();
    auto blank = name.rfind(' ');
    // Without this stop a name with no blank would pass the next check: npos + 1 wraps to 0, and
    // substr would return the whole name.
    ASSERT_NE(blank, std::string::npos);
    EXPECT_FALSE(name.substr(blank + 1).empty());
}

TEST(Paths, DownloadUrlMarkerAndDisk) {
    // Only the first marker is replaced; the second, in the file name, has to survive.
    auto url = DecorateDownloadUrl("https://x/_os_/_os_.zip").value();
    EXPECT_EQ(url, "https://x/linux/_os_.zip");
    EXPECT_EQ(DecorateDownloadUrl("https://x/file.zip").error().message(), "bad download url, missing os marker");
    auto d = GetDiskInfo(".").value();
    EXPECT_GT(d.All, 0u);
    EXPECT_LE(d.Free, d.All);
    EXPECT_FALSE(GetDiskInfo("/definitely/not/here"));
    EXPECT_TRUE(IsFreeSpaceEnough(0));
    // The free space of a shared disk moves between two reads; the disk's
    // size does not, and free space can never be more than it.
    EXPECT_FALSE(IsFreeSpaceEnough(d.All / 1048576));
    EXPECT_FALSE(GetExecutableDirectory().empty());
}

TEST(Paths, DataFoldersAreCreatedPrivate) {
    test::TempDir tmp;
    // A known umask makes the plain create_directories below give 0777 less 022, which is 0755,
    // whatever mask the test was started with.
    mode_t previous = ::umask(022);
    std::filesystem::create_directories(tmp.path() / "data" / "db");  // an earlier start's folders stay as they are
    auto made = CreateDataDirectories(tmp.str());
    ::umask(previous);
    ASSERT_TRUE(made) << made.error().message();
    auto mode = [&](const char* sub) { return std::filesystem::status(tmp.path() / sub).permissions(); };
    using P = std::filesystem::perms;
    EXPECT_EQ(mode("data/chain"), P::owner_all);
    EXPECT_EQ(mode("data/app"), P::owner_all);
    // The existing folder still has its 0755, while the two made by the call are open to the owner
    // alone.
    EXPECT_EQ(mode("data/db"), P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);

    // The unnamed stream closes at the end of this statement, so the file exists before it is used
    // as a parent folder. That makes creation fail even for a user whom permissions would not
    // stop.
    std::ofstream(tmp.path() / "blocked") << "a file where a folder should be";
    auto blocked = CreatePrivateDirectory((tmp.path() / "blocked" / "db").string());
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message().find("blocked"), std::string::npos) << blocked.error().message();
}

TEST(SyncMap, ClearRemovesEverything) {
    SyncMap<std::string, int> m;
    for (int i = 0; i < 10; ++i) m.Store(std::to_string(i), i);
    int v = 0;
    // Shows that the entries were really stored, so the zero size after clearing means something.
    EXPECT_TRUE(m.Load("3", v));
    EXPECT_EQ(v, 3);
    ClearSyncMap(m);
    EXPECT_EQ(m.Size(), 0u);
}

}  // namespace
}  // namespace tlk::utils
