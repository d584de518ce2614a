// The DHT's parts that need no network: distances in the SHA-256 key space,
// the routing table (buckets, k-closest order, eviction by ping), the
// provider store's expiry and caps, and the bounds of the identify and DHT
// message decoders.
#include "platform/netstack/dht.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/kad_id.h"
#include "platform/netstack/kad_message.h"
#include "platform/netstack/provider_store.h"
#include "platform/netstack/routing_table.h"
#include "platform/netstack/proto/kad.pb.h"

#include "platform/crypto/hash.h"

#include "vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace tlk::netstack {
namespace {
namespace kad_test {

using tlk::test::unhex;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An RSA-style id (a sha2-256 multihash) made from a label.
PeerId idOf(const std::string& label) { return *PeerId::fromBytes(namespaceKey(label)); }
PeerId peerN(int i) { return idOf("peer " + std::to_string(i)); }

PeerId rsaId() { return *PeerId::fromBytes(unhex(tlk::test::netstackVectors()["rsa"]["peerIdBytes"])); }
PeerId edId() { return *PeerId::fromBytes(unhex(tlk::test::netstackVectors()["ed25519"]["peerIdBytes"])); }

TEST(KadDistance, CommonPrefixLengthsOfKnownHashes) {
    // sha256("") = e3b0…, "a" = ca97…, "abc" = ba78…, "hello" = 2cf2…,
    // "b" = 3e23…, "hello world" = b94d…
    const struct {
        const char* a;
        const char* b;
        int cpl;
    } cases[] = {{"", "abc", 1}, {"abc", "hello world", 6}, {"", "a", 2},       {"abc", "a", 1},
                 {"hello", "b", 3}, {"", "hello", 0},      {"abc", "abc", 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(commonPrefixLength(kadIdOf(text(c.a)), kadIdOf(text(c.b))), c.cpl);
        EXPECT_EQ(commonPrefixLength(kadIdOf(text(c.b)), kadIdOf(text(c.a))), c.cpl);
    }
    const PeerId self = rsaId();
    EXPECT_EQ(commonPrefixLength(kadIdOf(self), kadIdOf(self)), 256);
    EXPECT_EQ(kadIdOf(self), crypto::sha256(self.bytes()));
}

TEST(KadDistance, TheNamespaceKeyIsTheSha256MultihashOfItsText) {
    const Bytes key = namespaceKey("tidelurker_1_0");
    ASSERT_EQ(key.size(), 34u);
    EXPECT_EQ(key[0], 0x12);
    EXPECT_EQ(key[1], 0x20);
    const auto d = crypto::sha256(text("tidelurker_1_0"));
    EXPECT_TRUE(std::equal(d.begin(), d.end(), key.begin() + 2));
}

TEST(RoutingTable, PeersGoToTheBucketOfTheirCommonPrefixLength) {
    RoutingTable t(rsaId());
    // Expected buckets are the common prefix lengths of the ids' SHA-256
    // with the RSA vector id's, worked out apart from this code.
    const struct {
        PeerId peer;
        int bucket;
    } cases[] = {{edId(), 0}, {peerN(0), 0}, {peerN(1), 1}, {peerN(7), 2}, {peerN(16), 3}, {peerN(2), 5}, {peerN(18), 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer.toString());
        EXPECT_EQ(t.bucketOf(c.peer), c.bucket);
        EXPECT_TRUE(t.tryAdd(c.peer, {}));
    }
    EXPECT_EQ(edId().bytes().size(), 38u);
    EXPECT_EQ(t.bucket(0), (std::vector<PeerId>{edId(), peerN(0)}));
    EXPECT_EQ(t.bucket(5), (std::vector<PeerId>{peerN(2), peerN(18)}));
    EXPECT_EQ(t.size(), 7u);
    EXPECT_FALSE(t.tryAdd(rsaId(), {}));  // never itself
    EXPECT_EQ(t.bucketOf(rsaId()), 256);
}

TEST(RoutingTable, ClosestPeersComeInXorOrder) {
    const PeerId self = peerN(-1);
    // A large bucket size so every peer is held; the order must match a
    // plain sort by distance whatever the table's shape.
    RoutingTable t(self, 1000);
    std::vector<PeerId> all;
    for (int i = 0; i < 600; ++i) {
        all.push_back(peerN(i));
        ASSERT_TRUE(t.tryAdd(all.back(), {}));
    }
    for (const Bytes& key : {text("a key"), self.bytes(), peerN(42).bytes(), Bytes{}}) {
        const KadId target = kadIdOf(key);
        auto want = all;
        std::sort(want.begin(), want.end(),
                  [&](const PeerId& a, const PeerId& b) { return kadCloser(kadIdOf(a), kadIdOf(b), target); });
        for (std::size_t k : {1u, 20u, 77u, 600u, 1000u}) {
            SCOPED_TRACE(k);
            const auto n = static_cast<std::ptrdiff_t>(std::min(k, all.size()));
            EXPECT_EQ(t.closest(target, k), std::vector<PeerId>(want.begin(), want.begin() + n));
        }
    }
    EXPECT_EQ(t.closest(kadIdOf(peerN(42)), 1), std::vector<PeerId>{peerN(42)});
    EXPECT_TRUE(RoutingTable(self).closest(kadIdOf(self), 20).empty());
}

TEST(RoutingTable, AFullBucketEvictsOnlyAContactThatFailsItsPing) {
    const PeerId self = rsaId();
    RoutingTable t(self, 3);
    // Peers of bucket 0 (their first bit differs from ours).
    std::vector<PeerId> zero;
    for (int i = 0; zero.size() < 5; ++i)
        if (t.bucketOf(peerN(i)) == 0) zero.push_back(peerN(i));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.tryAdd(zero[static_cast<std::size_t>(i)], {}));

    std::vector<PeerId> pinged;
    // The oldest answers: it stays (now most recently seen) and the newcomer is not taken.
    EXPECT_FALSE(t.tryAdd(zero[3], [&](const PeerId& p) {
        pinged.push_back(p);
        return true;
    }));
    EXPECT_EQ(pinged, std::vector<PeerId>{zero[0]});
    EXPECT_EQ(t.bucket(0), (std::vector<PeerId>{zero[1], zero[2], zero[0]}));

    // Now the oldest is zero[1]; it fails and gives its place.
    pinged.clear();
    EXPECT_TRUE(t.tryAdd(zero[3], [&](const PeerId& p) {
        pinged.push_back(p);
        return false;
    }));
    EXPECT_EQ(pinged, std::vector<PeerId>{zero[1]});
    EXPECT_EQ(t.bucket(0), (std::vector<PeerId>{zero[2], zero[0], zero[3]}));
    EXPECT_FALSE(t.contains(zero[1]));

    // A held contact is only marked seen, with no ping.
    EXPECT_TRUE(t.tryAdd(zero[2], [&](const PeerId&) -> bool { throw std::logic_error("no ping expected"); }));
    EXPECT_EQ(t.bucket(0), (std::vector<PeerId>{zero[0], zero[3], zero[2]}));
    t.remove(zero[0]);
    EXPECT_EQ(t.size(), 2u);
}

TEST(ProviderStore, RecordsExpireAfterADay) {
    auto timers = std::make_shared<ManualTimers>();
    ProviderStore s(timers);
    const Bytes key = namespaceKey("tidelurker_1_0");
    ASSERT_TRUE(s.add(key, peerN(1)));
    timers->advance(std::chrono::hours(12));
    ASSERT_TRUE(s.add(key, peerN(2)));
    EXPECT_EQ(s.providers(key), (std::vector<PeerId>{peerN(2), peerN(1)}));
    timers->advance(std::chrono::hours(12));
    EXPECT_EQ(s.providers(key), std::vector<PeerId>{peerN(2)});
    EXPECT_EQ(s.size(), 1u);
    ASSERT_TRUE(s.add(key, peerN(2)));  // renewed for another day
    timers->advance(std::chrono::hours(23));
    EXPECT_EQ(s.providers(key), std::vector<PeerId>{peerN(2)});
    timers->advance(std::chrono::hours(1));
    EXPECT_TRUE(s.providers(key).empty());
    EXPECT_EQ(s.size(), 0u);
}

TEST(ProviderStore, CapsPerKeyInAllAndOnKeySize) {
    auto timers = std::make_shared<ManualTimers>();
    ProviderStore s(timers);
    const Bytes key = namespaceKey("k");
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.add(key, peerN(i)));
    EXPECT_FALSE(s.add(key, peerN(100)));
    EXPECT_TRUE(s.add(key, peerN(5)));  // renewing stays possible
    EXPECT_EQ(s.providers(key).size(), 100u);
    for (int k = 1; k < 100; ++k)
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.add(namespaceKey("k" + std::to_string(k)), peerN(i)));
    EXPECT_EQ(s.size(), 10'000u);
    EXPECT_FALSE(s.add(namespaceKey("one more"), peerN(1)));
    EXPECT_FALSE(s.add(Bytes(129, 1), peerN(1)));
    EXPECT_FALSE(s.add(Bytes{}, peerN(1)));
    // Expired records make room again.
    timers->advance(std::chrono::hours(24));
    EXPECT_TRUE(s.add(namespaceKey("one more"), peerN(1)));
    EXPECT_EQ(s.size(), 1u);
}

Bytes serialise(const pb::Message& m) {
    Bytes out(m.ByteSizeLong());
    m.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
}

TEST(KadMessage, RoundTripsAndTrimsWhatPeersSend) {
    KadMessage m{KadType::GetProviders, namespaceKey("x"), false, {}, {}};
    m.closerPeers.push_back({edId(), {*Multiaddr::parse("/ip4/10.0.0.1/tcp/4001")}, KadConnection::Connected});
    m.providerPeers.push_back({rsaId(), {}, KadConnection::CanConnect});
    auto back = decodeKadMessage(encodeKadMessage(m));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->type, KadType::GetProviders);
    EXPECT_EQ(back->key, m.key);
    ASSERT_EQ(back->closerPeers.size(), 1u);
    EXPECT_EQ(back->closerPeers[0].id, edId());
    EXPECT_EQ(back->closerPeers[0].addrs, m.closerPeers[0].addrs);
    EXPECT_EQ(back->closerPeers[0].connection, KadConnection::Connected);
    EXPECT_EQ(back->providerPeers[0].id, rsaId());

    // A thousand closer peers, the first ones with malformed ids, each with
    // too many addresses, malformed ones among them.
    pb::Message big;
    big.set_type(pb::Message_MessageType_FIND_NODE);
    const Bytes good = Multiaddr::parse("/ip4/10.0.0.2/tcp/1")->bytes();
    for (int i = 0; i < 1000; ++i) {
        auto* p = big.add_closerpeers();
        if (i < 5)
            p->set_id("\x12\x20short");
        else {
            const Bytes id = peerN(i).bytes();
            p->set_id(std::string(id.begin(), id.end()));
        }
        p->add_addrs("\x04\x01\x02");  // cut short
        for (int a = 0; a < 15; ++a) p->add_addrs(std::string(good.begin(), good.end()));
    }
    auto trimmed = decodeKadMessage(serialise(big));
    ASSERT_TRUE(trimmed) << trimmed.error().message();
    ASSERT_EQ(trimmed->closerPeers.size(), kMaxKadPeersPerList);
    EXPECT_EQ(trimmed->closerPeers[0].id, peerN(5));
    for (const auto& p : trimmed->closerPeers) EXPECT_EQ(p.addrs.size(), kMaxKadAddrsPerPeer);

    pb::Message unknown;
    unknown.set_type(static_cast<pb::Message_MessageType>(9));
    EXPECT_FALSE(decodeKadMessage(serialise(unknown)));
    EXPECT_FALSE(decodeKadMessage(Bytes{0x0a, 0x05, 0x01}));
    EXPECT_FALSE(decodeKadMessage(Bytes(kMaxKadMessage + 1, 0)));
}

TEST(Identify, DecodingKeepsTenGoodAddressesAndRefusesABadKey) {
    const auto key = *PublicKey::fromProtobuf(unhex(tlk::test::netstackVectors()["ed25519"]["public"]));
    IdentifyInfo info{"ipfs/0.1.0", "test", key, {}, *Multiaddr::parse("/ip4/1.2.3.4/tcp/5"), {"/ipfs/kad/1.0.0"}};
    for (int i = 0; i < 12; ++i) info.listenAddrs.push_back(*Multiaddr::parse("/ip4/10.0.0." + std::to_string(i) + "/tcp/1"));
    auto back = decodeIdentify(encodeIdentify(info));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->publicKey, key);
    EXPECT_EQ(back->listenAddrs.size(), kMaxAddressesPerPeer);
    EXPECT_EQ(back->listenAddrs[0], info.listenAddrs[0]);
    EXPECT_EQ(back->observedAddr, info.observedAddr);
    EXPECT_EQ(back->protocols, info.protocols);
    EXPECT_EQ(back->agentVersion, "test");

    Bytes badKey = encodeIdentify(IdentifyInfo{});
    badKey.insert(badKey.end(), {0x0a, 0x03, 0x08, 0x01, 0x12});  // publicKey: a cut key message
    EXPECT_FALSE(decodeIdentify(badKey));
    EXPECT_FALSE(decodeIdentify(Bytes(kMaxIdentifyMessage + 1, 0)));
}

TEST(Identify, LoopbackAddressesAreKeptOnlyFromLoopbackPeers) {
    std::vector<Multiaddr> addrs;
    for (const char* a : {"/ip4/127.0.0.1/tcp/1", "/ip4/192.168.1.2/tcp/1", "/ip6/::1/tcp/1", "/dns4/localhost/tcp/1",
                          "/ip4/127.9.9.9/tcp/1", "/ip6/2001:db8::1/tcp/1"})
        addrs.push_back(*Multiaddr::parse(a));
    EXPECT_EQ(addressesToKeep(addrs, true), addrs);
    EXPECT_EQ(addressesToKeep(addrs, false), (std::vector<Multiaddr>{addrs[1], addrs[5]}));
}

}  // namespace kad_test
}  // namespace
}  // namespace tlk::netstack
