// Lookups, provider records, refresh and namespace discovery between our own
// nodes on 127.0.0.1, twenty to a network, each first connected to one hub
// only; and what peers that list invented peers or never answer do to a
// lookup, on an injected clock.
#include "platform/netstack/delimited.h"
#include "platform/netstack/dht.h"
#include "platform/netstack/discovery.h"

#include "support/log_capture.h"

#include "dht_harness.h"
#include "net_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>

namespace tlk::netstack {
namespace {
namespace dht_lookup_test {

using namespace test;

constexpr int kNodes = 20;

// Waits for pred while the manual clock runs, a step per 50 ms, so that
// request and dial time-outs still end what would wait for them.
template <class Pred>
bool whileTimePasses(ManualTimers& timers, Pred pred, std::chrono::seconds limit = 120s,
                     Timers::Duration step = 1s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto tick = std::chrono::steady_clock::now();
    while (!pred()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > until) return false;
        if (now >= tick) {
            timers.advance(step);
            tick = now + 50ms;
        }
        std::this_thread::yield();
    }
    return true;
}

// Star networks: every node connected to node 0 and to nothing else.
class Network : public ::testing::Test {
protected:
    void start(int count, Dht::Options o = DhtNode::options(Dht::Mode::Server),
               std::shared_ptr<Timers> timers = systemTimers()) {
        for (int i = 0; i < count; ++i) nodes.push_back(std::make_unique<DhtNode>(i, o, timers));
        for (int i = 1; i < count; ++i) ASSERT_TRUE(nodes[static_cast<std::size_t>(i)]->connect(*nodes[0]));
        ASSERT_TRUE(eventually([&] { return hub().dht->routingTable().size() == static_cast<std::size_t>(count - 1); }));
        // Each spoke too must hold the hub: an advertiser whose table is still
        // empty finds no peer and tries again only minutes later.
        for (int i = 1; i < count; ++i)
            ASSERT_TRUE(eventually([&] { return node(i).dht->routingTable().contains(hub().id()); }));
    }
    DhtNode& hub() { return *nodes[0]; }
    DhtNode& node(int i) { return *nodes.at(static_cast<std::size_t>(i)); }

    // The k live nodes closest to key, from's own id left out, by a full sort.
    std::vector<PeerId> trueClosest(std::span<const uint8_t> key, const DhtNode& from) {
        std::vector<PeerId> all;
        for (const auto& n : nodes)
            if (n && n->id() != from.id()) all.push_back(n->id());
        const KadId target = kadIdOf(key);
        std::sort(all.begin(), all.end(),
                  [&](const PeerId& a, const PeerId& b) { return kadCloser(kadIdOf(a), kadIdOf(b), target); });
        if (all.size() > RoutingTable::kBucketSize)
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(RoutingTable::kBucketSize), all.end());
        return all;
    }
    std::size_t tablesHolding(const PeerId& peer) {
        std::size_t n = 0;
        for (const auto& x : nodes)
            if (x && x->dht->routingTable().contains(peer)) ++n;
        return n;
    }

    std::vector<std::unique_ptr<DhtNode>> nodes;
};

TEST_F(Network, LookupsFromAnyNodeConvergeOnTheTrueClosest) {
    start(kNodes);
    for (int i = 0; i < 8; ++i) {
        DhtNode& from = node(1 + (i * 7) % (kNodes - 1));
        const Bytes key = namespaceKey("key " + std::to_string(i));
        auto r = from.dht->lookup(key);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_FALSE(r->timedOut);
        EXPECT_EQ(r->closest, trueClosest(key, from)) << "lookup " << i;
        // Each peer is asked once at most.
        EXPECT_LE(r->requests, static_cast<std::size_t>(kNodes - 1));
    }
    // Every peer a lookup met is in the asker's peer store with its addresses.
    for (const auto& n : nodes) EXPECT_FALSE(node(1).host->peerStore().addresses(n->id()).empty());

    // A node with no one to ask says so.
    DhtNode alone(kNodes);
    EXPECT_FALSE(alone.dht->lookup(namespaceKey("x")));
}

TEST_F(Network, RefreshFillsTheTablesAndDropsAStoppedNode) {
    auto timers = std::make_shared<ManualTimers>();
    Dht::Options o = DhtNode::options(Dht::Mode::Server);
    start(kNodes, o, timers);
    // Only the hub knows everyone until a refresh falls due.
    EXPECT_LT(node(5).dht->routingTable().size(), static_cast<std::size_t>(kNodes - 1));
    // Every node answers and a refused dial fails at once, so the refresh
    // needs no more time to pass: the clock stands still while it runs, and
    // a slow machine cannot time a request out under it.
    timers->advance(o.refreshInterval);
    ASSERT_TRUE(eventually([&] {
        return std::all_of(nodes.begin(), nodes.end(), [](const auto& n) {
            return n->dht->routingTable().size() == static_cast<std::size_t>(kNodes - 1);
        });
    }, 120s));

    // The tables are full before the refreshes' last lookups end. An answer
    // recorded after the next step of the clock would count as heard after
    // it, and its sender would be spared the next refresh's ping; so the
    // clock moves once every node is idle.
    auto allIdle = [&] {
        return std::all_of(nodes.begin(), nodes.end(), [](const auto& n) { return n->dht->idle(); });
    };
    ASSERT_TRUE(eventually(allIdle, 120s));

    // A node that stops without a word: only the refresh's pings find out.
    const PeerId gone = node(7).id();
    node(7).vanish();
    nodes[7].reset();
    ASSERT_EQ(tablesHolding(gone), static_cast<std::size_t>(kNodes - 1));
    timers->advance(o.refreshInterval);
    ASSERT_TRUE(eventually([&] { return tablesHolding(gone) == 0; }, 120s));
    for (const auto& n : nodes) {
        if (!n) continue;
        EXPECT_EQ(n->dht->routingTable().size(), static_cast<std::size_t>(kNodes - 2));
    }
}

TEST_F(Network, ProvidersAreAnnouncedToTheClosestAndFoundOnce) {
    start(kNodes);
    const Bytes key = namespaceKey("tidelurker_1_0");
    for (int i : {3, 11, 17}) {
        auto took = node(i).dht->provide(key);
        ASSERT_TRUE(took) << took.error().message();
        EXPECT_EQ(*took, static_cast<std::size_t>(kNodes - 1));
    }
    // Every node holds the three records (k = 20 covers the network);
    // ADD_PROVIDER has no answer, so the last may still be on its way.
    for (const auto& n : nodes)
        EXPECT_TRUE(eventually([&] { return n->dht->providerStore().providers(key).size() == 3; }));

    // The asker itself is left out, each provider comes once, with addresses.
    std::vector<PeerId> found;
    ASSERT_TRUE(node(11).dht->findProviders(key, 100, [&](const KadPeer& p) {
        EXPECT_FALSE(p.addrs.empty());
        found.push_back(p.id);
        return true;
    }));
    std::sort(found.begin(), found.end());
    std::vector<PeerId> want{node(3).id(), node(17).id()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);

    // The limit ends the search.
    std::size_t calls = 0;
    ASSERT_TRUE(node(5).dht->findProviders(key, 2, [&](const KadPeer&) { return ++calls, true; }));
    EXPECT_EQ(calls, 2u);
}

TEST_F(Network, DiscoveryAdvertisesAndSearchesUnderANamespace) {
    start(6);
    std::vector<std::unique_ptr<Discovery>> discovery;
    for (auto& n : nodes) discovery.push_back(std::make_unique<Discovery>(*n->dht, *n->host, Discovery::Options{}));
    for (int i = 1; i < 5; ++i) discovery[static_cast<std::size_t>(i)]->advertise("tidelurker_1_0");
    const Bytes key = namespaceKey("tidelurker_1_0");
    ASSERT_TRUE(eventually([&] { return hub().dht->providerStore().providers(key).size() == 4; }));

    auto search = discovery[5]->findPeers("tidelurker_1_0");
    std::set<PeerId> found;
    while (auto p = search->next()) {
        EXPECT_TRUE(found.insert(p->id).second) << "twice: " << p->id.toString();
        EXPECT_EQ(node(5).host->peerStore().addresses(p->id), p->addrs);
    }
    EXPECT_FALSE(search->error());
    EXPECT_EQ(found, (std::set<PeerId>{node(1).id(), node(2).id(), node(3).id(), node(4).id()}));

    // An advertiser's own search leaves it out; another namespace is empty.
    auto own = discovery[2]->findPeers("tidelurker_1_0");
    std::set<PeerId> others;
    while (auto p = own->next()) others.insert(p->id);
    EXPECT_FALSE(others.contains(node(2).id()));
    EXPECT_EQ(others.size(), 3u);
    auto none = discovery[5]->findPeers("another_app");
    EXPECT_FALSE(none->next());
    discovery.clear();
}

// Provider records carry the announced addresses, so a new one (a mapped
// port, a relay slot) goes out at once rather than at the next republish.
TEST_F(Network, DiscoveryAdvertisesAgainWhenTheAnnouncedAddressesChange) {
    start(2);
    const Bytes key = namespaceKey("tidelurker_1_0");
    Discovery discovery(*node(1).dht, *node(1).host, Discovery::Options{});
    discovery.advertise("tidelurker_1_0");
    ASSERT_TRUE(eventually([&] { return !hub().dht->providerStore().providers(key).empty(); }));
    const auto mapped = *Multiaddr::parse("/ip4/203.0.114.7/tcp/4001");
    const auto known = [&] { return std::ranges::count(hub().host->peerStore().addresses(node(1).id()), mapped); };
    EXPECT_EQ(known(), 0);
    node(1).host->setAnnounced("nat", {mapped});
    EXPECT_TRUE(eventually([&] { return known() == 1; }));
}

TEST(DiscoveryTiming, AdvertisingRetriesAfterAFailureAndRepublishesBeforeRecordsExpire) {
    // Records live 24 minutes here, and are republished every 22.
    auto timers = std::make_shared<ManualTimers>();
    Dht::Options dht = DhtNode::options(Dht::Mode::Server);
    dht.providers.ttl = 24min;
    // No table refresh on the way: its pings would wait on the clock too.
    dht.refreshInterval = 24h;
    DhtNode hub(0, dht, timers);
    DhtNode lone(1, dht, timers);
    const Bytes key = namespaceKey("tidelurker_1_0");
    Discovery::Options o;
    o.republish = 22min;
    tlk::test::LogCapture log;
    Discovery discovery(*lone.dht, *lone.host, o);
    // No peer yet: the first attempt fails and is tried again later.
    discovery.advertise("tidelurker_1_0");
    ASSERT_TRUE(eventually([&] { return log.text().find("Advertising under tidelurker_1_0 failed:") != std::string::npos; }));
    ASSERT_TRUE(lone.connect(hub));
    ASSERT_TRUE(eventually([&] { return lone.dht->routingTable().contains(hub.id()); }));
    EXPECT_TRUE(hub.dht->providerStore().providers(key).empty());
    // The clock moves only until an attempt's lookup is on its way: it needs
    // no time to pass, and a clock still moving would let its requests time
    // out on a slow machine, and the record lapse.
    auto onItsWay = [&](const auto& done) {
        return whileTimePasses(*timers, [&] { return done() || lone.dht->lookupRequestsInFlight() > 0; }) &&
               eventually(done);
    };
    // The retry falls due within o.retry.
    const auto before = timers->now();
    ASSERT_TRUE(onItsWay([&] { return !hub.dht->providerStore().providers(key).empty(); }));
    EXPECT_LE(timers->now() - before, o.retry + 5s);
    // It is provided again 22 minutes later, before the record lapses.
    auto advertised = [&] {
        const std::string text = log.text();
        std::size_t n = 0;
        for (auto at = text.find("Advertised under"); at != std::string::npos; at = text.find("Advertised under", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return advertised() == 1; }));
    const auto first = timers->now();
    // Straight to shortly before the republish, then a second at a time.
    timers->advance(o.republish - 10s);
    EXPECT_EQ(advertised(), 1u);
    ASSERT_TRUE(onItsWay([&] { return advertised() == 2; }));
    EXPECT_GE(timers->now() - first, Timers::Duration(o.republish));
    EXPECT_LT(timers->now() - first, Timers::Duration(dht.providers.ttl));
    EXPECT_EQ(hub.dht->providerStore().providers(key).size(), 1u);
}

// A hostile DHT peer: it answers the request that lets it into our table
// (our own id) and then either lists invented peers (and after them the
// real peers it is given) or never answers.
struct HostilePeer {
    enum class Kind { Inventor, Silent };

    HostilePeer(int n, Kind kind, std::shared_ptr<Timers> timers, int invented = 1000,
                std::vector<KadPeer> alsoNamed = {})
        : host(makeDhtHost(n, std::move(timers))),
          identify(std::make_unique<IdentifyService>(*host, IdentifyService::Options{})) {
        host->setStreamHandler(
            std::string(kKadProtocolId),
            [this, kind, invented, alsoNamed](PeerStream& s) {
                for (;;) {
                    auto bytes = readDelimited(s, kMaxKadMessage);
                    if (!bytes) return;
                    auto m = decodeKadMessage(*bytes);
                    if (!m) return;
                    KadMessage out{m->type, m->key, false, {}, {}};
                    if (m->key != s.remotePeer().bytes()) {
                        asked = true;
                        if (kind == Kind::Silent) continue;
                        for (int i = 0; i < invented; ++i)
                            out.closerPeers.push_back(
                                {*PeerId::fromBytes(namespaceKey("invented " + std::to_string(i))),
                                 {*Multiaddr::parse("/ip4/127.0.0.1/tcp/1")},
                                 KadConnection::CanConnect});
                        out.closerPeers.insert(out.closerPeers.end(), alsoNamed.begin(), alsoNamed.end());
                    }
                    if (!writeDelimited(s, encodeKadMessage(out))) return;
                }
            },
            kMaxInboundKadStreams);
    }
    ~HostilePeer() {
        identify.reset();
        host.reset();
    }
    const PeerId& id() const { return host->id(); }

    std::unique_ptr<Host> host;
    std::unique_ptr<IdentifyService> identify;
    std::atomic<bool> asked{false};
};

class HostilePeers : public ::testing::Test {
protected:
    // Node 0 asks; 1 to 3 are honest; the hostile ones come after them.
    void start(Dht::Options o) {
        asker = std::make_unique<DhtNode>(0, o, timers);
        for (int i = 1; i <= 3; ++i) honest.push_back(std::make_unique<DhtNode>(i, o, timers));
        inventor = std::make_unique<HostilePeer>(4, HostilePeer::Kind::Inventor, timers);
        silent = std::make_unique<HostilePeer>(5, HostilePeer::Kind::Silent, timers);
        for (int i = 1; i < 3; ++i) ASSERT_TRUE(honest[static_cast<std::size_t>(i)]->connect(*honest[0]));
        ASSERT_TRUE(asker->connect(*honest[0]));
        for (auto* h : {inventor.get(), silent.get()})
            ASSERT_TRUE(asker->host->connect(h->id(), h->host->listenAddresses()));
        ASSERT_TRUE(eventually([&] {
            auto& t = asker->dht->routingTable();
            return t.contains(honest[0]->id()) && t.contains(inventor->id()) && t.contains(silent->id()) &&
                   honest[0]->dht->routingTable().size() == 3;
        }));
    }
    // Runs a lookup; once the silent peer was asked and the honest ones
    // reached, moves the clock by step until due, the time by which the lookup
    // has nothing left to wait for on the clock. Each step waits until the
    // silent peer is all the lookup waits for: the honest answers and the
    // refused dials need no time to pass, however slow the machine.
    std::pair<Dht::LookupResult, Timers::Duration> lookupMovingTime(Timers::Duration step, Timers::Duration due) {
        auto f = std::async(std::launch::async, [&] { return asker->dht->lookup(namespaceKey("target")); });
        EXPECT_TRUE(eventually([&] {
            return silent->asked.load() && inventor->asked.load() &&
                   std::all_of(honest.begin(), honest.end(),
                               [&](const auto& h) { return asker->host->peerStore().connected(h->id()); });
        }));
        auto done = [&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
        Timers::Duration moved{0};
        while (!done() && moved < due) {
            EXPECT_TRUE(eventually([&] { return done() || asker->dht->lookupRequestsInFlight() <= 1; }));
            if (done()) break;
            timers->advance(step);
            moved += step;
        }
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto r = f.get();
        EXPECT_TRUE(r) << r.error().message();
        return {r.value_or(Dht::LookupResult{}), moved};
    }

    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<DhtNode> asker;
    std::vector<std::unique_ptr<DhtNode>> honest;
    std::unique_ptr<HostilePeer> inventor, silent;
};

TEST_F(HostilePeers, InventedPeersAndASilentPeerCostOneRequestTimeOut) {
    Dht::Options o = DhtNode::options(Dht::Mode::Server);
    start(o);
    auto [r, moved] = lookupMovingTime(1s, o.requestTimeout);
    EXPECT_FALSE(r.timedOut);
    EXPECT_LE(moved, Timers::Duration(o.requestTimeout) + 1s);
    // The honest peers are found; the inventor answered, so it counts too.
    std::set<PeerId> got(r.closest.begin(), r.closest.end());
    for (const auto& h : honest) EXPECT_TRUE(got.contains(h->id()));
    EXPECT_FALSE(got.contains(silent->id()));
    EXPECT_LE(got.size(), 4u);
    // Only the first 20 invented peers of the answer were ever considered.
    EXPECT_LE(r.requests, 5 + kMaxKadPeersPerList);
    EXPECT_LE(asker->host->peerStore().count(), 6 + kMaxKadPeersPerList);
}

TEST_F(HostilePeers, ALookupEndsAtItsTimeOutWhateverItsRequestsWait) {
    Dht::Options o = DhtNode::options(Dht::Mode::Server);
    o.requestTimeout = 10min;
    start(o);
    auto [r, moved] = lookupMovingTime(o.lookupTimeout, o.lookupTimeout);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(moved, Timers::Duration(o.lookupTimeout));
    EXPECT_FALSE(r.closest.empty());
}

// A list of four, and one answer that names four invented peers and then
// two real ones farther from the key than the peer naming them: the real
// ones are set aside while the list is full, and asked once the invented
// ones fail to answer.
TEST(HostileAnswer, RealPeersNamedAfterInventedOnesAreAskedOnceTheInventedFail) {
    Dht::Options o = DhtNode::options(Dht::Mode::Server);
    o.bucketSize = 4;
    DhtNode asker(0, o), real1(1), real2(2);
    std::vector<KadPeer> real;
    for (const DhtNode* n : {&real1, &real2})
        real.push_back({n->id(), n->host->listenAddresses(), KadConnection::CanConnect});
    HostilePeer naming(4, HostilePeer::Kind::Inventor, systemTimers(), 4, real);
    ASSERT_TRUE(asker.host->connect(naming.id(), naming.host->listenAddresses()));
    ASSERT_TRUE(eventually([&] { return asker.dht->routingTable().contains(naming.id()); }));
    // A key both real peers are farther from than the peer naming them.
    Bytes key;
    for (int i = 0;; ++i) {
        key = namespaceKey("target " + std::to_string(i));
        const KadId t = kadIdOf(key);
        if (kadCloser(kadIdOf(naming.id()), kadIdOf(real1.id()), t) &&
            kadCloser(kadIdOf(naming.id()), kadIdOf(real2.id()), t))
            break;
    }
    auto r = asker.dht->lookup(key);
    ASSERT_TRUE(r) << r.error().message();
    std::set<std::string> got;
    for (const auto& p : r->closest) got.insert(p.toString());
    EXPECT_EQ(got, (std::set<std::string>{naming.id().toString(), real1.id().toString(), real2.id().toString()}));
}

}  // namespace dht_lookup_test
}  // namespace
}  // namespace tlk::netstack
