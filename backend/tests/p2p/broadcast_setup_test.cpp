// Heights, height groups and broadcast targets over synthetic peer ids, and
// the seen map's clean-up rule.
#include "p2p/network_layer.h"
#include "p2p/seen_map.h"

#include "base/random.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <set>

namespace tlk::p2p {
namespace {
namespace broadcast_setup_test {

using netstack::PeerId;

test::LogCapture& capture() {
    static test::LogCapture c;
    return c;
}

// A 34-byte sha2-256 id whose digest has its first `ones` bits set: its
// height against an all-zero digest is 160 - ones.
PeerId rsaStyleId(int ones, uint8_t tail = 0) {
    std::vector<uint8_t> b{0x12, 0x20};
    for (int i = 0; i < 32; ++i) {
        const int bits = std::clamp(ones - 8 * i, 0, 8);
        b.push_back(static_cast<uint8_t>(0xff00 >> bits));
    }
    b.back() ^= tail;  // distinct ids of one height: flip the same count of low bits
    return *PeerId::fromBytes(b);
}

const PeerId& own() {
    static const PeerId id = rsaStyleId(0);
    return id;
}

// The built-in bootstrap entry's 38-byte Ed25519 id.
PeerId builtIn() { return *PeerId::parse("12D3KooWM7PXg7o8eFQWqvJPharJv9eiQhU3wxTCpeMdNZdTVKXC"); }

TEST(Heights, CountDifferingBitsOverOwnLength) {
    EXPECT_EQ(heightBetween(own().bytes(), own().bytes()), 160);
    EXPECT_EQ(heightBetween(own().bytes(), rsaStyleId(30).bytes()), 130);
    // A shorter id's missing bytes count as 8 differing bits each.
    const auto ed = builtIn().bytes();
    ASSERT_EQ(ed.size(), 38u);
    const auto rsa = own().bytes();
    int overRsa = 0;
    for (std::size_t i = 0; i < rsa.size(); ++i) overRsa += std::popcount(static_cast<unsigned>(rsa[i] ^ ed[i]));
    EXPECT_EQ(heightBetween(rsa, ed), 160 - overRsa);
    EXPECT_EQ(heightBetween(ed, rsa), 160 - overRsa - 32);
    // The cap: never above 164, even against an empty id (0 bits over no length).
    EXPECT_EQ(heightBetween({}, rsa), 160);
    EXPECT_LE(heightBetween(ed, ed), 164);
}

TEST(BroadcastSetup, TwentyGroupsMakeEveryOtherPeerACandidate) {
    std::vector<PeerId> peers{own()};
    for (int g = 0; g < 20; ++g) peers.push_back(rsaStyleId(g + 1));
    const auto groups = bucketInfoMap(own().bytes(), peers);
    EXPECT_EQ(groups.size(), 21u);  // own group (160) plus twenty
    // Twenty groups besides one holding only this node: no kad casting.
    peers.erase(peers.begin());
    const auto targets = broadcastSetup(own(), peers, 30);
    EXPECT_EQ(targets.size(), 20u);
    for (const auto& t : targets) EXPECT_EQ(t.BroadcastHeight, heightBetween(own().bytes(), t.PeerID.bytes()));
}

TEST(BroadcastSetup, TwentyOneGroupsLimitByHeight) {
    capture();
    std::vector<PeerId> peers{own()};
    for (int g = 0; g < 20; ++g) peers.push_back(rsaStyleId(125 + g));  // heights 35 .. 16
    const auto targets = broadcastSetup(own(), peers, 30);
    std::set<int> heights;
    for (const auto& t : targets) heights.insert(t.BroadcastHeight);
    EXPECT_EQ(heights, (std::set<int>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
    EXPECT_NE(capture().text().find("Ignored by kad casting for " + rsaStyleId(129).toString() + " broadcast height 30"),
              std::string::npos);
    // A new broadcast (16000) still reaches every group.
    EXPECT_EQ(broadcastSetup(own(), peers, kDefaultBroadcastHeight).size(), 20u);
}

TEST(BroadcastSetup, LargeGroupGetsTenDraws) {
    random::seedForTesting(7);
    std::vector<PeerId> peers;
    // Eleven ids of height 152: the same 8 bits set, in different places.
    for (uint8_t t = 0; t < 11; ++t) {
        std::vector<uint8_t> b(34, 0);
        b[0] = 0x12;
        b[1] = 0x20;
        b[2 + t] = 0xff;
        peers.push_back(*PeerId::fromBytes(b));
    }
    const auto targets = broadcastSetup(own(), peers, 0);
    ASSERT_EQ(targets.size(), 10u);
    for (const auto& t : targets) {
        EXPECT_EQ(t.BroadcastHeight, 152);
        EXPECT_NE(std::find(peers.begin(), peers.end(), t.PeerID), peers.end());
    }
    // Ten candidates are all taken, each once.
    peers.pop_back();
    EXPECT_EQ(broadcastSetup(own(), peers, 0).size(), 10u);
}

TEST(BroadcastSetup, PeersTheRuleRejectsAreNeitherTargetsNorGroups) {
    capture();
    std::vector<PeerId> peers;
    for (int g = 0; g < 21; ++g) peers.push_back(rsaStyleId(125 + g));  // heights 35 .. 15
    const PeerId refused = rsaStyleId(145);  // height 15
    auto rule = [&](const PeerId& p) { return p != refused; };
    // Twenty groups of takers: no kad casting, so every taker is a target,
    // whatever the height.
    const auto targets = broadcastSetup(own(), peers, 30, rule);
    EXPECT_EQ(targets.size(), 20u);
    for (const auto& t : targets) EXPECT_NE(t.PeerID, refused);
    EXPECT_NE(capture().text().find("Not sending to " + refused.toString()), std::string::npos);
    // Without a rule it is one of 21 groups, and kad casting applies.
    EXPECT_EQ(broadcastSetup(own(), peers, 30).size(), 16u);
}

TEST(BroadcastSetup, NoCandidatesIsLogged) {
    capture();
    EXPECT_TRUE(broadcastSetup(own(), {own()}, 30).empty());
    EXPECT_NE(capture().text().find("There are no peer candidates to where to send the message"), std::string::npos);
}

TEST(SeenMap, CleanupKeepsAnHourAndAtMostTheCap) {
    SeenMap m;
    EXPECT_FALSE(m.testAndMark("a", 100));
    EXPECT_TRUE(m.testAndMark("a", 200));
    EXPECT_EQ(m.cleanup(100'000), 0u);  // below the threshold nothing goes
    for (int i = 0; i < 10'000; ++i) m.mark("old" + std::to_string(i), 1000);
    for (int i = 0; i < 10; ++i) m.mark("new" + std::to_string(i), 1000 + 3600);
    EXPECT_EQ(m.cleanup(1000 + 3600), 1u);  // "a" is older than an hour; exactly an hour is kept
    EXPECT_EQ(m.cleanup(1000 + 3601), 10'000u);
    EXPECT_TRUE(m.contains("new3"));
    EXPECT_FALSE(m.contains("old3"));
}

TEST(SeenMap, OverTheCapTheOldestGo) {
    SeenMap m;
    const auto n = SeenMap::kMaxEntries + 50;
    for (std::size_t i = 0; i < n; ++i) m.mark(std::to_string(i), i < 50 ? 0 : 1);
    EXPECT_EQ(m.cleanup(60), 50u);
    EXPECT_FALSE(m.contains("49"));
    EXPECT_TRUE(m.contains("50"));
    EXPECT_EQ(m.size(), SeenMap::kMaxEntries);
}

TEST(NetworkLayerDeathTest, MessagesWithoutSenderEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    networkLayerService layer;
    RawMessage m;
    m.IsNew = true;
    m.Payload = {0x04};
    EXPECT_DEATH((void)layer.SendToAll(m), "sender id must be set, msg:");
    EXPECT_DEATH(layer.Broadcast(m), "sender id must be set, msg:");
    EXPECT_DEATH((void)layer.Send(m, {"x"}), "uh uh, no sender Id");
}

}  // namespace broadcast_setup_test
}  // namespace
}  // namespace tlk::p2p
