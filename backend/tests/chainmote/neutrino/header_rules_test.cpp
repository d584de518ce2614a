/*
 * Checks the header difficulty and sanity rules, and the in-memory header ring they read, against
 * small hand-built chains. A fixture opens a real header store in a temporary folder and builds
 * the rules over it and two node lists; tests then push nodes and ask for the next required bits.
 * Which rule answers depends on the height after the last node compared with the switch heights in
 * the parameters, so each test picks switches that leave one rule in force. Build has to run
 * before any call on the rules or the store.
 */
#include <gtest/gtest.h>

#include "chainmote/neutrino/header_rules.h"
#include "platform/bch/pow.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace header_rules_test {

using bch::BigNum;
using bch::BlockHeader;
using headerlist::BoundedMemoryChain;
using headerlist::Node;

// Chain parameters with the rule switches placed where a test wants them.
bch::ChainParams paramsWith(int32_t uahf, int32_t daa, int32_t asertAnchor, bool minDiff = false) {
    bch::ChainParams p = bch::MainNetParams();
    p.uahfForkHeight = uahf;
    p.daaForkHeight = daa;
    // A height far beyond the test's nodes, such as 100000000, keeps this rule out of play so that
    // an older one decides.
    p.asert.height = asertAnchor;
    p.reduceMinDifficulty = minDiff;
    p.minDiffReductionTime = 1200;
    return p;
}

class Rules : public ::testing::Test {
protected:
    void build(const bch::ChainParams& p) {
        params = p;
        db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
        // The store is opened with main network parameters whatever p says, so height 0 is the
        // main network genesis in every test here.
        store = std::move(*headerfs::BlockHeaderStore::open(dir.str(), db, bch::MainNetParams()));
        rules = std::make_unique<HeaderRules>(params, *store, headerList, reorgList);
    }
    // Pushes nodes at the given heights with the given times and bits.
    void push(int32_t height, uint32_t time, uint32_t bits, BoundedMemoryChain* to = nullptr) {
        Node n;
        n.height = height;
        n.header.timestamp = time;
        n.header.bits = bits;
        // Makes headers with equal time and bits differ. The previous hash stays unset, so pushed
        // nodes are linked through the list and not by hash.
        n.header.nonce = static_cast<uint32_t>(height);
        (to ? to : &headerList)->pushBack(n);
    }

    test::TempDir dir;
    bch::ChainParams params;
    std::shared_ptr<kvdb::Db> db;
    std::unique_ptr<headerfs::BlockHeaderStore> store;
    BoundedMemoryChain headerList{10000};
    BoundedMemoryChain reorgList{10000};
    // Declared last so that it is destroyed first, before the store and lists it was built on.
    std::unique_ptr<HeaderRules> rules;
};

TEST(HeaderList, FullRingOverwritesTheOldestNode) {
    BoundedMemoryChain ring(3);
    EXPECT_EQ(ring.back(), nullptr);
    for (int h = 0; h < 5; ++h) {
        Node n;
        n.height = h;
        ring.pushBack(n);
    }
    // Heights 0 to 4 went into three slots, so 2, 3 and 4 remain.
    EXPECT_EQ(ring.len(), 3);
    EXPECT_EQ(ring.back()->height, 4);
    EXPECT_EQ(ring.front()->height, 2);
    // The predecessor, height 1, was overwritten, so a walk backwards has to end here. That is why
    // asking for 11 ancestors below yields just 3.
    EXPECT_EQ(ring.front()->prev(), nullptr);
    EXPECT_EQ(ring.back()->prev()->height, 3);
    EXPECT_EQ(ring.fetchHeaderAncestors(ring.back(), 11).size(), 3u);
}

TEST_F(Rules, ResetHeaderStateRefillsFromTheStore) {
    build(bch::MainNetParams());
    std::vector<headerfs::BlockHeaderRecord> recs;
    BlockHeader prev = *store->fetchHeaderByHeight(0);
    // Bits and proof of work are left out because the store needs only the links between headers.
    for (uint32_t h = 1; h <= 5000; ++h) {
        BlockHeader b;
        b.prevBlock = prev.hash();
        b.timestamp = prev.timestamp + 600;
        recs.push_back({b, h});
        prev = b;
    }
    ASSERT_TRUE(store->writeHeaders(recs));
    struct Case {
        uint32_t height;
        int32_t len;
    };
    // The refill takes the given node plus at most 1000 ancestors, well below the list's capacity:
    // height 5 gives heights 0 to 5, height 5000 gives 4000 to 5000. Running the cases on one list
    // also shows that a reset drops the earlier nodes.
    for (auto c : {Case{0, 1}, Case{5, 6}, Case{5000, 1001}}) {
        Node n;
        n.height = static_cast<int32_t>(c.height);
        n.header = *store->fetchHeaderByHeight(c.height);
        ASSERT_TRUE(headerList.resetHeaderState(n, store.get()));
        EXPECT_EQ(headerList.len(), c.len);
        EXPECT_EQ(headerList.back()->height, static_cast<int32_t>(c.height));
        EXPECT_EQ(headerList.back()->header, n.header);
    }
}

TEST_F(Rules, SanityChecksTargetProofOfWorkAndTime) {
    bch::ChainParams p = paramsWith(1000, 2000, 3000);
    p.powLimit = bch::RegTestParams().powLimit;
    p.powLimitBits = 0x207fffff;
    build(p);
    push(10, 1000, 0x207fffff);
    // Finds a nonce whose hash meets (or, for bad, misses) the target.
    auto mine = [](BlockHeader h, bool good) {
        // Ends quickly only for easy targets: 0x207fffff accepts about every second hash,
        // 0x2000ffff about one in 256.
        for (h.nonce = 0;; ++h.nonce) {
            bool ok = bch::checkProofOfWork(h.hash(), h.bits, bch::compactToBig(h.bits)).has_value();
            if (ok == good) return h;
        }
    };
    BlockHeader h;
    h.timestamp = 1600;
    h.bits = 0x207fffff;
    EXPECT_TRUE(rules->checkHeaderSanity(mine(h, true), 1600, false));  // exactly at the maximum time
    EXPECT_FALSE(rules->checkHeaderSanity(mine(h, true), 1599, false));
    EXPECT_FALSE(rules->checkHeaderSanity(mine(h, false), 1600, false));
    h.bits = 0x2000ffff;  // harder than required
    EXPECT_TRUE(rules->checkHeaderSanity(mine(h, true), 1600, false));
    h.bits = 0x1d00ffff;
    headerList.resetHeaderState(Node{}, nullptr);
    push(10, 1000, 0x1d00ffff);
    // The mantissa 0x01ffff is about twice 0x00ffff, hence a larger target. Mining at this level
    // would take billions of hashes, so the nonce is simply left at 0.
    h.bits = 0x1d01ffff;  // easier than required: fails on its bits alone
    h.nonce = 0;
    EXPECT_FALSE(rules->checkHeaderSanity(h, 1600, false));
}

TEST_F(Rules, SuitableBlockIsTheMedianByTime) {
    build(bch::MainNetParams());
    push(1, 100, 0x1d00ffff);
    // The median needs the node and two predecessors; a single node gives an error.
    EXPECT_EQ(HeaderRules::getSuitableBlock(headerList.back()).error().message(), "previous node is nil");
    push(2, 100, 0x1d00ffff);
    push(3, 100, 0x1d00ffff);
    EXPECT_EQ((*HeaderRules::getSuitableBlock(headerList.back()))->height, 2);
    push(4, 50, 0x1d00ffff);  // times 100, 100, 50
    // Heights 2 and 3 tie at time 100 behind height 4 at 50. The expected 3 pins down how ties
    // fall: a stable sort would order them 4, 2, 3 and pick 2. Since the choice feeds the
    // difficulty, a different sort would change the result.
    EXPECT_EQ((*HeaderRules::getSuitableBlock(headerList.back()))->height, 3);
}

TEST_F(Rules, WorkBasedRuleClampsItsWindow) {
    build(paramsWith(0, 0, 100000000));
    const uint32_t bits = 0x1c0fffff;
    // Expected target for a window of 144 equal-work blocks over timespan s.
    auto expected = [&](int64_t s) {
        BigNum work = bch::calcWork(bits) * BigNum(144);
        BigNum projected = work * BigNum(600) / BigNum(uint64_t(s));
        // Inverts work = 2^256 / (target + 1). A span of 72 * 600 doubles the projected work per
        // block and so roughly halves the target.
        return bch::bigToCompact((BigNum::pow2(256) - projected) / projected);
    };
    struct Case {
        int64_t spacing;  // seconds between blocks
        int64_t clamped;  // the window's timespan after clamping
    };
    // Spacing 100 spans 14400 seconds and is raised to 43200; 5000 spans 720000 and is cut to
    // 172800. Spacings 300 and 1200 land exactly on the two limits.
    for (auto c : {Case{100, 72 * 600}, Case{300, 72 * 600}, Case{600, 144 * 600}, Case{1200, 288 * 600},
                   Case{5000, 288 * 600}}) {
        headerList.resetHeaderState(Node{}, nullptr);
        headerList.resetHeaderState(Node{}, nullptr);
        // With even spacing the median block at either end is the one before it, so the measured
        // span is exactly 144 spacings.
        for (int h = 0; h <= 200; ++h) push(1000 + h, static_cast<uint32_t>(1'000'000 + h * c.spacing), bits);
        auto got = rules->calcNextRequiredDifficulty(0, false);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, expected(c.clamped)) << c.spacing;
    }
    // Too few predecessors for the window.
    headerList.resetHeaderState(Node{}, nullptr);
    for (int h = 0; h < 100; ++h) push(1000 + h, 1'000'000 + h * 600, bits);
    EXPECT_FALSE(rules->calcNextRequiredDifficulty(0, false));
}

TEST_F(Rules, EmergencyRuleTriggersAtTwelveHours) {
    // Only the first switch is active, and the next height, 520, is no retarget height, so without
    // the emergency rule the last bits carry over.
    build(paramsWith(0, 100000, 100000000));
    const uint32_t bits = 0x1c0fffff;
    for (int64_t gap : {12 * 3600 - 1, 12 * 3600}) {
        headerList.resetHeaderState(Node{}, nullptr);
        // Twenty blocks one second apart, then the last six spread so the
        // median times of the last and the sixth-last differ by gap.
        for (int h = 0; h < 20; ++h) {
            // The median covers 11 blocks: for the last node, h = 9 to 19 with h = 14 in the
            // middle; for the node six back, h = 3 to 13 with h = 8. The difference is 14 + gap -
            // 6 - 8 = gap.
            int64_t t = 1'000'000 + h;
            if (h >= 14) t += gap - 6;  // median times: 14 + gap - 6 (last) and 8 (sixth-last)
            push(500 + h, static_cast<uint32_t>(t), bits);
        }
        auto got = rules->calcNextRequiredDifficulty(0, false);
        ASSERT_TRUE(got);
        BigNum t = bch::compactToBig(bits);
        // The rule eases mining by adding a quarter to the target.
        uint32_t raised = bch::bigToCompact(t + (t >> 2));
        EXPECT_EQ(*got, gap >= 12 * 3600 ? raised : bits) << gap;
    }
}

TEST_F(Rules, LegacyRetargetReadsTheIntervalStartFromTheStore) {
    build(paramsWith(1'000'000, 1'000'001, 100000000));
    // Store 2016 headers one minute apart (a quarter of the expected span).
    std::vector<headerfs::BlockHeaderRecord> recs;
    BlockHeader prev = *store->fetchHeaderByHeight(0);
    for (uint32_t h = 1; h <= 2015; ++h) {
        BlockHeader b;
        b.prevBlock = prev.hash();
        b.timestamp = prev.timestamp + 60;
        b.bits = 0x1c0fffff;
        recs.push_back({b, h});
        prev = b;
    }
    ASSERT_TRUE(store->writeHeaders(recs));
    Node last;
    // The next height is 2016, a multiple of the retarget interval, with every later rule still
    // switched off.
    last.height = 2015;
    last.header = prev;
    ASSERT_TRUE(headerList.resetHeaderState(last, store.get()));
    // Even on the branch list the interval's first header comes from the store.
    reorgList.pushBack(*headerList.back());
    for (bool reorg : {false, true}) {
        auto got = rules->calcNextRequiredDifficulty(prev.timestamp + 60, reorg);
        ASSERT_TRUE(got);
        // The stored span is 2015 * 60 = 120900 seconds, below the minimum, so the minimum
        // timespan sets the result.
        BigNum want = bch::compactToBig(0x1c0fffff) * BigNum(uint64_t(params.minRetargetTimespan())) /
                      BigNum(uint64_t(params.targetTimespan));
        EXPECT_EQ(*got, bch::bigToCompact(want));
    }
    // Between retargets the last bits carry on.
    push(2016, prev.timestamp + 60, 0x1c0ffff0);
    // Height 2017 is no retarget. The pushed bits differ from the earlier ones, which shows that
    // the newest node is the one read.
    EXPECT_EQ(*rules->calcNextRequiredDifficulty(0, false), 0x1c0ffff0u);
}

TEST_F(Rules, AsertAppliesAboveTheAnchorAfterTheTestNetworkRule) {
    const auto& main = bch::MainNetParams();
    build(main);
    // Heights run from the anchor's parent to anchor + 1, ten minutes apart, starting at the
    // parent's time.
    for (int h = 0; h < 3; ++h) push(main.asert.height - 1 + h, static_cast<uint32_t>(main.asert.parentTime + 600 * h), 0x1804dafe);
    // Last node at anchor + 1: heightDiff 1, timeDiff 1200.
    auto got = rules->calcNextRequiredDifficulty(0, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bch::asertNextBits(main.asert.bits, 1200, 1, bch::powLimitOf(main), 600, main.asert.halfLife));
    EXPECT_EQ(*got, 0x1804dafeu);  // on schedule: the anchor's target

    const auto& test3 = bch::TestNet3Params();
    build(test3);
    headerList.resetHeaderState(Node{}, nullptr);
    for (int h = 0; h < 3; ++h)
        push(test3.asert.height + h, static_cast<uint32_t>(test3.asert.parentTime + 600 * (h + 1)), 0x1c00ffff);
    const int64_t lastTime = test3.asert.parentTime + 1800;
    // The limit is 1200 seconds, so 1201 after the last node allows the minimum difficulty, ahead
    // of the anchor-based rule; 600 seconds leaves that rule in charge.
    EXPECT_EQ(*rules->calcNextRequiredDifficulty(lastTime + 1201, false), test3.powLimitBits);  // 20-minute rule
    EXPECT_EQ(*rules->calcNextRequiredDifficulty(lastTime + 600, false),
              bch::asertNextBits(test3.asert.bits, 1800, 2, bch::powLimitOf(test3), 600, 3600));
}

}  // namespace header_rules_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
