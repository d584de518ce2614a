// The peer store: the node itself, addresses that expire, connected peers
// that stay, and the bound on its size.
#include "platform/netstack/peer_store.h"

#include "vectors.h"

#include <gtest/gtest.h>

namespace tlk::netstack {
namespace {
namespace peer_store_test {

using namespace std::chrono_literals;

// Builds a distinct peer id from n without making a key: two prefix bytes, 0x12 and the digest
// length 0x20 (32), then a 32-byte digest that is zero except for n in its first four bytes, high
// byte first. For n = 5999 (0x176F) those four are 00 00 17 6F.
PeerId idNumber(uint32_t n) {
    Bytes b{0x12, 0x20};
    b.resize(34, 0);
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    return *PeerId::fromBytes(b);
}

// The clock is manual, so addresses expire in these tests just when a test advances timers_. self_
// is derived from key_, which therefore has to stay declared before it.
class PeerStoreTest : public ::testing::Test {
protected:
    PeerStoreTest()
        : key_(*PrivateKey::fromProtobuf(tlk::test::unhex(tlk::test::netstackVectors()["rsa"]["private"]))),
          self_(PeerId::fromPublicKey(key_.publicKey())) {}

    PrivateKey key_;
    PeerId self_;
    std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
    const Multiaddr addr_ = *Multiaddr::parse("/ip4/127.0.0.2/tcp/4001");
};

// Peers a and b get the same 10 s lifetime and differ just in b being connected, so the count goes
// from 3 to 2 at 11 s.
TEST_F(PeerStoreTest, HoldsTheNodeItselfAndForgetsPeersWhoseAddressesExpired) {
    PeerStore store(self_, key_.publicKey(), timers_);
    store.setListenAddresses({addr_});
    EXPECT_EQ(store.count(), 1u);
    EXPECT_EQ(store.peers(), std::vector<PeerId>{self_});
    EXPECT_EQ(store.addresses(self_), std::vector<Multiaddr>{addr_});
    EXPECT_TRUE(store.publicKey(self_));

    const PeerId a = idNumber(1), b = idNumber(2);
    ASSERT_TRUE(store.addAddresses(a, std::span(&addr_, 1), 10s));
    ASSERT_TRUE(store.addAddresses(b, std::span(&addr_, 1), 10s));
    ASSERT_TRUE(store.setConnected(b, true));
    store.addProtocol(a, "/tidelurker/1.0.0");
    EXPECT_EQ(store.protocols(a), std::vector<std::string>{"/tidelurker/1.0.0"});
    EXPECT_EQ(store.count(), 3u);

    timers_->advance(11s);
    EXPECT_TRUE(store.addresses(a).empty());
    EXPECT_EQ(store.count(), 2u);  // b is connected
    // The address of b ran out while it was connected, so disconnecting alone drops it, with no
    // further advance of the clock.
    store.setConnected(b, false);
    EXPECT_EQ(store.peers(), std::vector<PeerId>{self_});
}

// idNumber(1) is not derived from this key, so the store refuses the pair and keeps nothing.
TEST_F(PeerStoreTest, KeepsAKeyOnlyForTheIdItMakes) {
    PeerStore store(self_, key_.publicKey(), timers_);
    EXPECT_FALSE(store.setPublicKey(idNumber(1), key_.publicKey()));
    EXPECT_FALSE(store.publicKey(idNumber(1)));
}

TEST_F(PeerStoreTest, IsBoundedAndMakesRoomFromTheUnconnectedPeerThatExpiresFirst) {
    PeerStore store(self_, key_.publicKey(), timers_);
    ASSERT_TRUE(store.setConnected(idNumber(0), true));  // no address at all
    // Lifetimes grow with the number (1001 s for peer 1, 6999 s for peer 5999), which makes peer 1
    // the first to be evicted. Peer 0 has no address and stays because it is connected.
    for (uint32_t i = 1; i < 6000; ++i)
        store.addAddresses(idNumber(i), std::span(&addr_, 1), std::chrono::seconds(1000 + i));
    EXPECT_EQ(store.count(), PeerStore::kDefaultMaxPeers);
    const auto peers = store.peers();
    // binary_search also relies on peers() coming back sorted.
    EXPECT_TRUE(std::binary_search(peers.begin(), peers.end(), self_));
    EXPECT_TRUE(std::binary_search(peers.begin(), peers.end(), idNumber(0)));
    EXPECT_TRUE(std::binary_search(peers.begin(), peers.end(), idNumber(5999)));
    EXPECT_FALSE(std::binary_search(peers.begin(), peers.end(), idNumber(1)));
}

}  // namespace peer_store_test
}  // namespace
}  // namespace tlk::netstack
