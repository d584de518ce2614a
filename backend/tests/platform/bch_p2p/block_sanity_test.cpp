// The rules a fetched block must pass before the light client believes it.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/clock.h"
#include "platform/bch/block_sanity.h"
#include "platform/bch/merkle.h"
#include "platform/bch/pow.h"

namespace tlk::bch {
namespace {
namespace block_sanity_test {

// The clock and the block headers share this instant, so the two-hour rule can be tested to the
// second.
constexpr int64_t kNow = 1'765'000'000;

// An input index of 0xffffffff marks a coinbase. The tag goes into the script, so coinbases with
// different tags have different ids.
Transaction coinbase(uint8_t tag) {
    Transaction tx;
    TxIn in;
    in.prevout.index = 0xffffffff;
    in.script = {0x02, tag, 0x00};
    tx.inputs.push_back(in);
    tx.outputs.push_back({50'0000'0000, {0x51}});
    return tx;
}

Transaction payment(uint8_t tag) {
    Transaction tx;
    TxIn in;
    in.prevout.hash[0] = tag;
    in.script = {0x51};
    tx.inputs.push_back(in);
    tx.outputs.push_back({1000, {0x6a, tag}});
    return tx;
}

// Ids are compared from their last byte to their first, because the hash is stored as a
// little-endian number. This is the order canonical transaction ordering uses.
bool idLess(const Transaction& a, const Transaction& b) {
    auto x = a.hash(), y = b.hash();
    return std::lexicographical_compare(x.rbegin(), x.rend(), y.rbegin(), y.rend());
}

// A block of the coinbase and n payments in id order, mined at the
// regtest limit and dated now.
Block makeBlock(size_t n) {
    // The header stays unset here; seal fills it in and mines it, so a test can still rearrange
    // the transactions first.
    Block b;
    b.transactions.push_back(coinbase(1));
    for (size_t i = 0; i < n; ++i) b.transactions.push_back(payment(static_cast<uint8_t>(i + 1)));
    // Sorting starts after the coinbase, which must stay first whatever its id.
    std::sort(b.transactions.begin() + 1, b.transactions.end(), idLess);
    return b;
}

// Takes the block by value, so one block can be sealed for several cases. The root, time and bits
// must be set before the nonce search, because the block hash covers them all; changing any of
// them afterwards undoes the work.
Block seal(Block b, int64_t time = kNow, uint32_t bits = RegTestParams().powLimitBits) {
    b.header.version = 1;
    b.header.merkleRoot = b.computeMerkleRoot();
    b.header.timestamp = static_cast<uint32_t>(time);
    b.header.bits = bits;
    const BigNum target = compactToBig(b.header.bits);
    while (BigNum::fromLittleEndian(b.hash()) > target) ++b.header.nonce;
    return b;
}

TEST(BlockSanity, RefusesEachBrokenRule) {
    const BigNum limit = powLimitOf(RegTestParams());
    // With no samples added the median offset is 0, so the adjusted time is exactly kNow.
    auto clock = std::make_shared<ManualClock>(kNow);
    MedianTimeSource time(clock);

    struct Case {
        const char* name;
        Block block;
        bool magneticAnomaly;
        const char* error;  // empty: passes
    };
    std::vector<Case> cases;
    cases.push_back({"coinbase alone", seal(makeBlock(0)), true, ""});
    cases.push_back({"in id order", seal(makeBlock(3)), true, ""});
    {
        Block b = makeBlock(3);
        // Swapping the first and third of three sorted payments reverses them. Sealing comes
        // afterwards, so the root commits to the wrong order and just the ordering rule is broken.
        std::swap(b.transactions[1], b.transactions[3]);
        cases.push_back({"out of order, before the upgrade", seal(b), false, ""});
        cases.push_back({"out of order, after the upgrade", seal(b), true, "transaction order is invalid"});
    }
    cases.push_back({"dated two hours ahead", seal(makeBlock(1), kNow + 2 * 3600), true, ""});
    cases.push_back({"dated further", seal(makeBlock(1), kNow + 2 * 3600 + 1), true, "too far in the future"});
    {
        Block b = seal(makeBlock(1));
        // Steps off the nonce that seal found and goes on until a hash misses the target, leaving
        // the rest of the block valid.
        b.header.nonce++;
        while (BigNum::fromLittleEndian(b.hash()) <= compactToBig(b.header.bits)) ++b.header.nonce;
        cases.push_back({"hash above its target", b, true, "higher than expected max"});
    }
    // The compact form 0x2100ffff means 0xffff times 256 to the power 30, just under 2^256 and
    // above the regtest limit. Nearly every hash meets it, so the nonce search still ends at once.
    cases.push_back({"target above the limit", seal(makeBlock(1), kNow, 0x2100ffff), true, "higher than max"});
    {
        Block b = seal(makeBlock(2));
        // Changed after sealing: the header and its proof of work stay valid, but the root no
        // longer matches the transactions.
        b.transactions[1].outputs[0].value += 1;
        cases.push_back({"merkle root not committing", b, true, "merkle root is invalid"});
    }
    {
        // Coinbase and two payments: repeating the last leaves the root.
        Block b = seal(makeBlock(2));
        // An odd merkle level pairs its last node with itself, so the leaves c, a, b and c, a, b,
        // b give one root. The header cannot tell the two lists apart, so duplicates need their
        // own check.
        b.transactions.push_back(b.transactions.back());
        ASSERT_EQ(b.computeMerkleRoot(), b.header.merkleRoot);
        cases.push_back({"repeated transaction, same root", b, false, "duplicate transaction"});
    }
    {
        Block b = seal(makeBlock(0));
        b.transactions.clear();
        cases.push_back({"no transactions", b, true, "does not contain any transactions"});
    }
    {
        Block b = makeBlock(1);
        std::swap(b.transactions[0], b.transactions[1]);
        cases.push_back({"first not a coinbase", seal(b), false, "first transaction in block is not a coinbase"});
    }
    {
        Block b = makeBlock(1);
        // A different tag keeps this from being a repeat of the first coinbase, which would break
        // the duplicate rule as well.
        b.transactions.push_back(coinbase(2));
        cases.push_back({"second coinbase", seal(b), false, "second coinbase"});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = checkBlockSanity(c.block, limit, time, c.magneticAnomaly);
        if (*c.error == '\0') {
            EXPECT_TRUE(s) << s.error().message();
        } else {
            // Must be fatal, since the next line reads an error that exists only on failure.
            ASSERT_FALSE(s);
            EXPECT_NE(s.error().message().find(c.error), std::string::npos) << s.error().message();
        }
    }
}

// Canonical order applies to blocks above these heights.
TEST(BlockSanity, MagneticAnomalyHeights) {
    EXPECT_EQ(MainNetParams().magneticAnomalyForkHeight, 556766);
    EXPECT_EQ(TestNet3Params().magneticAnomalyForkHeight, 1267996);
    EXPECT_GE(RegTestParams().magneticAnomalyForkHeight, 100'000'000);
}

}  // namespace block_sanity_test
}  // namespace
}  // namespace tlk::bch
