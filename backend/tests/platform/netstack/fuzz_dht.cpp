// Seeded random-input runs of the identify and DHT message decoders, the
// parsers of what any peer sends first. Seeds are well-formed answers with
// keys, addresses and peer lists; inputs are mutations of them. A run passes
// when nothing crashes, the decoders' bounds hold and what decodes encodes
// and decodes again to the same. The seed is printed so a failure can be
// repeated with TLK_FUZZ_SEED; TLK_FUZZ_SECONDS sets the budget.
#include "platform/netstack/dht.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/kad_message.h"

#include "support/fuzz_support.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <random>

namespace tlk::netstack {
namespace {

using tlk::test::unhex;

// Protobuf tags and wire types of both messages, and varint edges.
constexpr uint8_t kSpecial[] = {0x08, 0x0a, 0x12, 0x1a, 0x22, 0x2a, 0x32, 0x42, 0x4a, 0x50,
                                0x00, 0x01, 0x7f, 0x80, 0xff, 0x04, 0x06, 0x20, 0x29, 0xa5};

std::vector<Bytes> seeds() {
    const auto& v = tlk::test::netstackVectors();
    const PeerId rsa = *PeerId::fromBytes(unhex(v["rsa"]["peerIdBytes"]));
    const PeerId ed = *PeerId::fromBytes(unhex(v["ed25519"]["peerIdBytes"]));
    const std::vector<Multiaddr> addrs{*Multiaddr::parse("/ip4/127.0.0.1/tcp/4001"),
                                       *Multiaddr::parse("/ip6/::1/tcp/1/p2p/" + rsa.toString()),
                                       *Multiaddr::parse("/dns4/example.com/tcp/443")};
    std::vector<Bytes> out;
    for (const char* kind : {"rsa", "ed25519"}) {
        IdentifyInfo info{"ipfs/0.1.0", "seed", *PublicKey::fromProtobuf(unhex(v[kind]["public"])), addrs, addrs[0],
                          {"/ipfs/id/1.0.0", std::string(kKadProtocolId)}};
        out.push_back(encodeIdentify(info));
    }
    for (auto type : {KadType::FindNode, KadType::GetProviders, KadType::AddProvider, KadType::Ping}) {
        KadMessage m{type, namespaceKey("tidelurker_1_0"), false, {}, {}};
        m.closerPeers = {{rsa, addrs, KadConnection::Connected}, {ed, {addrs[2]}, KadConnection::CanConnect}};
        if (type != KadType::FindNode) m.providerPeers = {{ed, addrs, KadConnection::NotConnected}};
        out.push_back(encodeKadMessage(m));
    }
    return out;
}

void checkKad(const KadMessage& m) {
    ASSERT_LE(m.closerPeers.size(), kMaxKadPeersPerList);
    ASSERT_LE(m.providerPeers.size(), kMaxKadPeersPerList);
    for (const auto* list : {&m.closerPeers, &m.providerPeers})
        for (const auto& p : *list) ASSERT_LE(p.addrs.size(), kMaxKadAddrsPerPeer);
    auto again = decodeKadMessage(encodeKadMessage(m));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->type, m.type);
    ASSERT_EQ(again->key, m.key);
    ASSERT_EQ(again->closerPeers.size(), m.closerPeers.size());
    ASSERT_EQ(again->providerPeers.size(), m.providerPeers.size());
}

void checkIdentify(const IdentifyInfo& info) {
    ASSERT_LE(info.listenAddrs.size(), kMaxAddressesPerPeer);
    auto again = decodeIdentify(encodeIdentify(info));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->publicKey, info.publicKey);
    ASSERT_EQ(again->listenAddrs, info.listenAddrs);
    ASSERT_EQ(again->protocols, info.protocols);
}

TEST(Fuzz, IdentifyAndDhtDecodersSurviveRandomInput) {
    const auto run = tlk::test::fuzzRunFromEnv();
    std::mt19937_64 rng(run.seed);
    const auto corpus = seeds();
    uint64_t runs = 0;
    auto one = [&](const Bytes& in) {
        if (auto m = decodeKadMessage(in)) checkKad(*m);
        if (auto i = decodeIdentify(in)) checkIdentify(*i);
    };
    for (const auto& s : corpus) {
        one(s);
        ASSERT_TRUE(decodeKadMessage(s) || decodeIdentify(s));
    }
    do {
        const Bytes in = tlk::test::mutateSeed(corpus, kSpecial, rng, 4096);
        one(in);
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "run " << runs << " of seed " << run.seed;
            return;
        }
        ++runs;
    } while (run.more());
    std::cout << runs << " inputs" << std::endl;
}

}  // namespace
}  // namespace tlk::netstack
