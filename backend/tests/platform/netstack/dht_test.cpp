// Identify and the DHT between our own hosts on 127.0.0.1 (each node dialling
// from its own 127.0.0.x): what identify records, who enters the routing
// table, the answers to each request, and what a misbehaving peer gets: a
// foreign key, a provider record for another peer, a PUT_VALUE, a message
// over 1 MiB, more streams than allowed.
#include "platform/netstack/delimited.h"
#include "platform/netstack/dht.h"
#include "platform/netstack/identify.h"

#include "dht_harness.h"
#include "net_harness.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace tlk::netstack {
namespace {
namespace dht_test {

using namespace test;

using Node = DhtNode;

bool lists(const std::vector<std::string>& protocols, std::string_view p) {
    return std::find(protocols.begin(), protocols.end(), p) != protocols.end();
}

// Writes one request on its own stream and reads an answer.
Result<KadMessage> exchange(PeerStream& s, const KadMessage& m) {
    if (auto w = writeDelimited(s, encodeKadMessage(m)); !w) return std::unexpected(w.error());
    auto r = readDelimited(s, kMaxKadMessage);
    if (!r) return std::unexpected(r.error());
    return decodeKadMessage(*r);
}

TEST(Identify, BothSidesRecordKeysAddressesAndProtocols) {
    Node a(0), b(1);
    ASSERT_TRUE(b.connect(a));
    ASSERT_TRUE(eventually([&] { return a.dht->routingTable().contains(b.id()) && b.dht->routingTable().contains(a.id()); }));
    for (auto [self, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        auto& store = self->host->peerStore();
        const auto protos = store.protocols(other->id());
        EXPECT_TRUE(lists(protos, kKadProtocolId));
        EXPECT_TRUE(lists(protos, kIdentifyProtocolId));
        EXPECT_TRUE(lists(protos, kIdentifyPushProtocolId));
        EXPECT_TRUE(lists(protos, kPingProtocolId));
        EXPECT_EQ(store.publicKey(other->id()), other->host->peerStore().publicKey(other->id()));
        const auto addrs = store.addresses(other->id());
        EXPECT_TRUE(std::find(addrs.begin(), addrs.end(), other->host->listenAddresses()[0]) != addrs.end());
    }
}

TEST(Dht, AClientModePeerIsNotAddedButUsesServers) {
    Node a(0), client(1, Dht::Mode::Client);
    ASSERT_TRUE(client.connect(a));
    ASSERT_TRUE(eventually([&] { return a.knowsProtocols(client) && client.dht->routingTable().contains(a.id()); }));
    EXPECT_FALSE(lists(a.host->peerStore().protocols(client.id()), kKadProtocolId));
    EXPECT_FALSE(a.dht->routingTable().contains(client.id()));
    EXPECT_FALSE(a.dht->findNode(client.id(), a.id().bytes()));  // a client answers nothing

    // Turning server and telling a (identify again) lets it in.
    client.dht->setMode(Dht::Mode::Server);
    ASSERT_TRUE(a.identify->identify(client.id()));
    EXPECT_TRUE(eventually([&] { return a.dht->routingTable().contains(client.id()); }));
}

TEST(Identify, AnAnswerWithAForeignKeyClosesTheConnection) {
    Node a(0);
    auto evil = makeDhtHost(1);
    const auto foreign = dhtNodeKey(2).publicKey();
    evil->setStreamHandler(std::string(kIdentifyProtocolId), [&](PeerStream& s) {
        IdentifyInfo info{"ipfs/0.1.0", "evil", foreign, evil->listenAddresses(), std::nullopt, {"/ipfs/kad/1.0.0"}};
        (void)writeDelimited(s, encodeIdentify(info));
    }, 4);
    ASSERT_TRUE(evil->connect(a.id(), a.host->listenAddresses()));
    EXPECT_TRUE(eventually([&] { return a.host->connectionCount() == 0; }));
    EXPECT_NE(a.host->peerStore().publicKey(evil->id()), foreign);
    EXPECT_FALSE(lists(a.host->peerStore().protocols(evil->id()), kKadProtocolId));
    EXPECT_FALSE(a.dht->routingTable().contains(evil->id()));
}

// A protocol added after connecting reaches the other side in a push, and
// the hook holds one record of the peer back while a later one is taken:
// the held one must not undo it. Before, the list of whichever record was
// taken last stayed.
TEST(Identify, APeersRecordsAreTakenInTheOrderItSentThem) {
    struct Case {
        const char* name;
        bool holdPush;  // else an answer is held
    };
    for (const Case c : {Case{"an answer taken after a later push", false}, Case{"a push taken after a later one", true}}) {
        SCOPED_TRACE(c.name);
        Node b(1);
        const std::string late = std::string("/test/late/") + (c.holdPush ? "push" : "answer");
        std::atomic<bool> armed{false};
        Host* aHost = nullptr;
        IdentifyService::Options o;
        o.beforeTake = [&](const PeerId& peer, bool push) {
            if (peer != b.id() || push != c.holdPush || !armed.exchange(false)) return;
            // Held: the peer announces a new protocol, and that push is taken first.
            b.host->setStreamHandler(late, [](PeerStream&) {}, 1);
            EXPECT_TRUE(eventually([&] { return lists(aHost->peerStore().protocols(b.id()), late); }));
        };
        auto host = makeDhtHost(0);
        aHost = host.get();
        auto identify = std::make_unique<IdentifyService>(*host, o);
        ASSERT_TRUE(host->connect(b.id(), b.host->listenAddresses()));
        ASSERT_TRUE(eventually([&] {
            return host->peerStore().identified(b.id()) && b.host->peerStore().identified(host->id());
        }));
        ASSERT_TRUE(eventually([&] { return host->streamCount(b.id()) == 0; }));
        armed = true;
        if (c.holdPush) {
            b.host->setStreamHandler("/test/first", [](PeerStream&) {}, 1);
            ASSERT_TRUE(eventually([&] { return !armed && host->streamCount(b.id()) == 0; }));
        } else {
            ASSERT_TRUE(identify->identify(b.id()));  // an ask of the DHT's refill
            ASSERT_FALSE(armed);
        }
        const auto protos = host->peerStore().protocols(b.id());
        EXPECT_TRUE(lists(protos, late));
        if (c.holdPush) {
            EXPECT_TRUE(lists(protos, "/test/first"));
        }
        identify.reset();
        host.reset();
    }
}

class ThreeAroundOne : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            others.push_back(std::make_unique<Node>(1 + i));
            ASSERT_TRUE(others.back()->connect(hub));
        }
        ASSERT_TRUE(eventually([&] { return hub.dht->routingTable().size() == 3; }));
    }
    Node hub{0};
    std::vector<std::unique_ptr<Node>> others;
};

TEST_F(ThreeAroundOne, FindNodeGivesTheExactPeerOrTheClosestWithAddresses) {
    Node& b = *others[0];
    const Node& c = *others[1];
    auto exact = b.dht->findNode(hub.id(), c.id().bytes());
    ASSERT_TRUE(exact) << exact.error().message();
    ASSERT_FALSE(exact->closerPeers.empty());
    EXPECT_EQ(exact->closerPeers[0].id, c.id());
    EXPECT_EQ(exact->closerPeers[0].addrs, c.host->listenAddresses());

    const Bytes key = namespaceKey("somewhere");
    auto near = b.dht->findNode(hub.id(), key);
    ASSERT_TRUE(near);
    std::vector<PeerId> ids;
    for (const auto& p : near->closerPeers) {
        EXPECT_FALSE(p.addrs.empty());
        ids.push_back(p.id);
    }
    // The requester is left out; the order is by distance to the key.
    std::vector<PeerId> want{others[1]->id(), others[2]->id()};
    std::sort(want.begin(), want.end(), [&](const PeerId& x, const PeerId& y) {
        return kadCloser(kadIdOf(x), kadIdOf(y), kadIdOf(key));
    });
    EXPECT_EQ(ids, want);

    // Its own id brings the node itself.
    auto self = b.dht->findNode(hub.id(), hub.id().bytes());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->closerPeers.at(0).id, hub.id());
    EXPECT_TRUE(b.dht->ping(hub.id()));
}

TEST_F(ThreeAroundOne, ProvidersAreStoredForTheirSenderAndFoundByOthers) {
    Node& b = *others[0];
    Node& c = *others[1];
    const Bytes key = namespaceKey("tidelurker_1_0");
    ASSERT_TRUE(b.dht->addProvider(hub.id(), key));
    ASSERT_TRUE(eventually([&] { return hub.dht->providerStore().providers(key).size() == 1; }));
    EXPECT_EQ(hub.dht->providerStore().providers(key)[0], b.id());

    auto found = c.dht->getProviders(hub.id(), key);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->providerPeers.size(), 1u);
    EXPECT_EQ(found->providerPeers[0].id, b.id());
    EXPECT_EQ(found->providerPeers[0].addrs.at(0), b.host->listenAddresses()[0]);
    EXPECT_FALSE(found->closerPeers.empty());

    // c announces b: ignored.
    KadMessage forged{KadType::AddProvider, namespaceKey("other"), false, {}, {}};
    forged.providerPeers.push_back({b.id(), b.host->listenAddresses(), KadConnection::Connected});
    ASSERT_TRUE(c.dht->request(hub.id(), forged));
    // A ping on a fresh stream after it: the forged record was handled by then.
    ASSERT_TRUE(c.dht->ping(hub.id()));
    auto s = c.host->newStream(hub.id(), std::string(kKadProtocolId));
    ASSERT_TRUE(s);
    ASSERT_TRUE(exchange(**s, KadMessage{KadType::Ping, {}, false, {}, {}}));
    EXPECT_TRUE(hub.dht->providerStore().providers(namespaceKey("other")).empty());
}

TEST_F(ThreeAroundOne, SeveralRequestsOnOneStreamAreEachAnswered) {
    auto s = others[0]->host->newStream(hub.id(), std::string(kKadProtocolId));
    ASSERT_TRUE(s);
    for (auto type : {KadType::Ping, KadType::FindNode, KadType::GetValue, KadType::GetProviders}) {
        auto r = exchange(**s, KadMessage{type, namespaceKey("k"), false, {}, {}});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->type, type);
        EXPECT_FALSE(r->hasRecord);
    }
}

TEST_F(ThreeAroundOne, PutValueAndOversizedMessagesEndTheStream) {
    Host& b = *others[0]->host;
    {
        auto s = b.newStream(hub.id(), std::string(kKadProtocolId));
        ASSERT_TRUE(s);
        EXPECT_FALSE(exchange(**s, KadMessage{KadType::PutValue, namespaceKey("k"), false, {}, {}}));
    }
    {
        // Only the length prefix of a 2 MiB message: refused without
        // waiting for (or making room for) its body.
        auto s = b.newStream(hub.id(), std::string(kKadProtocolId));
        ASSERT_TRUE(s);
        Bytes prefix;
        appendUvarint(prefix, 2 * kMaxKadMessage);
        ASSERT_TRUE((*s)->write(prefix));
        EXPECT_FALSE(readDelimited(**s, kMaxKadMessage));
    }
    EXPECT_EQ(hub.dht->providerStore().size(), 0u);
    EXPECT_TRUE(others[0]->dht->ping(hub.id()));
}

TEST_F(ThreeAroundOne, InboundDhtStreamsStopAtTheLimitPerConnection) {
    Host& b = *others[0]->host;
    std::vector<std::unique_ptr<PeerStream>> held;
    const KadMessage ping{KadType::Ping, {}, false, {}, {}};
    for (std::size_t i = 0; i < kMaxInboundKadStreams; ++i) {
        auto s = b.newStream(hub.id(), std::string(kKadProtocolId));
        ASSERT_TRUE(s);
        ASSERT_TRUE(exchange(**s, ping)) << i;  // open and served
        held.push_back(std::move(*s));
    }
    auto over = b.newStream(hub.id(), std::string(kKadProtocolId));
    if (over) {
        EXPECT_FALSE(exchange(**over, ping));
    }
    held.clear();
    EXPECT_TRUE(eventually([&] {
        auto s = b.newStream(hub.id(), std::string(kKadProtocolId));
        return s && exchange(**s, ping);
    }));
}

// A peer that asks again before each request's deadline once held its
// handler thread for good: the per-request deadline replaced the handler's.
// Now no request outlives the handler time-out.
TEST(Dht, RequestsTrickledOnOneStreamEndAtTheHandlerTimeout) {
    auto timers = std::make_shared<ManualTimers>();
    Node a(0, Node::options(Dht::Mode::Server), timers), b(1, Node::options(Dht::Mode::Server), timers);
    ASSERT_TRUE(b.connect(a));
    auto s = b.host->newStream(a.id(), std::string(kKadProtocolId));
    ASSERT_TRUE(s);
    const KadMessage ping{KadType::Ping, {}, false, {}, {}};
    // Under the request time-out by more than a step, so a deadline armed
    // just before a step never falls due in it.
    const auto step = std::chrono::seconds(4);
    const auto ceiling = std::chrono::duration_cast<std::chrono::seconds>(HostOptions{}.handlerTimeout);
    auto asked = std::chrono::seconds(0);
    for (; asked < 2 * ceiling; asked += step) {
        if (!exchange(**s, ping)) break;
        timers->advance(step);
    }
    EXPECT_EQ(asked, ceiling);
}

}  // namespace dht_test
}  // namespace
}  // namespace tlk::netstack
