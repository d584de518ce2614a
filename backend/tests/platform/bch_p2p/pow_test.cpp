/*
 * Checks the proof-of-work arithmetic from the bottom up: compact targets to big numbers and back,
 * the work a target stands for, and the test of a hash against its target. The last test replays
 * runs of the ASERT difficulty algorithm from text files. There readRun turns a file into anchor
 * values and rows, and each row's bits are computed from the anchor alone, so one wrong row does
 * not disturb the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/bch/pow.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {
namespace pow_test {

TEST(Compact, RoundTripsAndEdgeForms) {
    struct Case {
        uint32_t bits;
        const char* hex;  // expanded target
    };
    // The top byte is the length in bytes and the lower three are the leading digits: 0x04123456
    // is 123456 plus one zero byte, while 0x01010000 keeps just its first digit byte. In
    // 0x1d00ffff the first of 29 bytes is zero, so 28 are printed. Each form is the canonical one,
    // so it must also convert back unchanged.
    const Case cases[] = {
        {0x1d00ffff, "FFFF0000000000000000000000000000000000000000000000000000"},
        {0x1804dafe, "04DAFE000000000000000000000000000000000000000000"},
        {0x207fffff, "7FFFFF0000000000000000000000000000000000000000000000000000000000"},
        {0x01010000, "01"},
        {0x03123456, "123456"},
        {0x04123456, "12345600"},
    };
    for (const auto& c : cases) {
        BigNum t = compactToBig(c.bits);
        EXPECT_EQ(t.toHex(), c.hex) << std::hex << c.bits;
        EXPECT_EQ(bigToCompact(t), c.bits) << std::hex << c.bits;
    }
    // A mantissa with its top bit set moves one byte into the exponent.
    EXPECT_EQ(bigToCompact(BigNum(0x80)), 0x02008000u);
    // Bit 23 is the sign, and 0xfedcba has it set. Starting from false proves that the call wrote
    // the flag.
    bool neg = false;
    compactToBig(0x01fedcba, &neg);
    EXPECT_TRUE(neg);
}

TEST(Work, OfTheLimitTargets) {
    // 2^256 / (2^224 * 0xffff + 1) = 0x100010001
    EXPECT_EQ(calcWork(0x1d00ffff).toHex(), "0100010001");
    // The target is 0x7fffff * 2^232, a little under 2^255, so the quotient is just above 2 and
    // rounds down.
    EXPECT_EQ(calcWork(0x207fffff).toHex(), "02");
    EXPECT_TRUE(calcWork(0x01fedcba).isZero());  // negative targets carry no work
}

TEST(ProofOfWork, TargetAndHashChecks) {
    const BigNum ceiling = powLimitOf(MainNetParams());
    BlockHash low{};  // zero hash passes any positive target
    EXPECT_TRUE(checkProofOfWork(low, 0x1d00ffff, ceiling));
    EXPECT_TRUE(checkProofOfWork(low, 0x1c00ffff, ceiling));  // harder than required passes
    EXPECT_FALSE(checkProofOfWork(low, 0x1d01ffff, ceiling));  // easier than the ceiling
    EXPECT_FALSE(checkProofOfWork(low, 0x00000000, ceiling));  // zero target
    EXPECT_FALSE(checkProofOfWork(low, 0x1d80ffff, ceiling));  // negative target
    BlockHash high{};
    // The hash is read as a little-endian number, where byte i weighs 2^(8i).
    high[27] = 0x01;  // 2^216: below 0xffff * 2^208, above 0xffff * 2^200
    EXPECT_TRUE(checkProofOfWork(high, 0x1d00ffff, ceiling));
    EXPECT_FALSE(checkProofOfWork(high, 0x1c00ffff, ceiling));
}

struct AsertRun {
    std::string name;
    int64_t anchorHeight = 0;  // as unsigned bits beyond int64 for run 10
    // Parsed as unsigned because run 10 has heights that a signed 64-bit integer cannot hold.
    uint64_t anchorHeightU = 0;
    int64_t anchorParentTime = 0;
    uint32_t anchorBits = 0;
    struct Row {
        uint64_t height;
        int64_t time;
        uint32_t bits;
    };
    std::vector<Row> rows;
};

// A file that cannot be opened records a failure and yields no rows, which the caller then stops
// on.
AsertRun readRun(const std::string& name) {
    std::ifstream in(test::sourceDir() / "backend/tests/platform/bch_p2p/vectors/aserti3-2d" / name);
    EXPECT_TRUE(in.good()) << name;
    AsertRun run;
    run.name = name;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Returns the text after the key, or an empty string if the line lacks it, so each header
        // line can be tried against every key.
        auto value = [&](const char* key) -> std::string {
            auto at = line.find(key);
            return at == std::string::npos ? "" : line.substr(at + std::strlen(key));
        };
        // Must come before the check for a single '#', which would skip these lines as comments
        // and leave the anchor at zero.
        if (line.rfind("##", 0) == 0) {
            if (auto v = value("anchor height: "); !v.empty()) run.anchorHeightU = std::stoull(v);
            if (auto v = value("anchor ancestor time: "); !v.empty()) run.anchorParentTime = std::stoll(v);
            if (auto v = value("anchor nBits: "); !v.empty()) run.anchorBits = static_cast<uint32_t>(std::stoul(v, nullptr, 16));
            continue;
        }
        if (line[0] == '#') continue;
        std::istringstream row(line);
        uint64_t it, h;
        int64_t t;
        std::string bits;
        // The first column is a running number, read just to step over it.
        row >> it >> h >> t >> bits;
        run.rows.push_back({h, t, static_cast<uint32_t>(std::stoul(bits, nullptr, 16))});
    }
    return run;
}

TEST(Asert, PublishedVectors) {
    const BigNum limit = powLimitOf(MainNetParams());
    for (const char* name : {"run01", "run02", "run03", "run04", "run05", "run08", "run09", "run10"}) {
        AsertRun run = readRun(name);
        ASSERT_FALSE(run.rows.empty()) << name;
        for (const auto& row : run.rows) {
            // Heights of run 10 pass the signed 64-bit range; only differences matter.
            int64_t heightDiff = static_cast<int64_t>(row.height - run.anchorHeightU);
            // The time is measured from the anchor's parent but the height from the anchor itself.
            // The height difference wraps in unsigned arithmetic before the cast, so a height of
            // 2^63 + 5 against an anchor of 2^63 - 1 still gives 6.
            uint32_t got = asertNextBits(run.anchorBits, row.time - run.anchorParentTime, heightDiff, limit, 600, 172800);
            EXPECT_EQ(got, row.bits) << name << " height " << row.height;
        }
    }
}

}  // namespace pow_test
}  // namespace
}  // namespace tlk::bch
