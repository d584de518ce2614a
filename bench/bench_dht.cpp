// The routing table's k-closest lookup (k = 20) in a table of 10,000 peers
// beside a plain sort of all 10,000 by distance to the key, in one run, with
// the ratio of the two rates. Then the iterative lookup in a network of
// twenty nodes on 127.0.0.1 beside a full scan that asks every node, with
// requests per lookup and lookups per second of each, and their ratios.
#include "platform/netstack/dht.h"
#include "platform/netstack/identify.h"
#include "platform/netstack/kad_id.h"
#include "platform/netstack/routing_table.h"

#include <benchmark/benchmark.h>

#include <asio/ip/address.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tlk::netstack;

// An RSA-style id: a sha2-256 multihash.
PeerId peerN(int i) { return *PeerId::fromBytes(namespaceKey("bench peer " + std::to_string(i))); }

// Times both methods in the same iteration on the same key, each with its own stopwatch, so the
// ratio is free of differences between separate runs.
void BM_ClosestAgainstSort(benchmark::State& state) {
    constexpr int kPeers = 10'000;
    constexpr std::size_t k = RoutingTable::kBucketSize;
    // Buckets as large as the table, so all 10,000 are held.
    RoutingTable table(peerN(-1), kPeers);
    // The Kademlia ids are worked out once here, outside the timed part, so the sort is charged
    // for copying and comparing only.
    std::vector<std::pair<KadId, PeerId>> all;
    for (int i = 0; i < kPeers; ++i) {
        table.tryAdd(peerN(i), {});
        all.emplace_back(kadIdOf(peerN(i)), peerN(i));
    }
    std::vector<KadId> targets;
    // Peer numbers 10,000 to 10,255 were never added to the table, so a target is not the id of a
    // peer it holds.
    for (int i = 0; i < 256; ++i) targets.push_back(kadIdOf(peerN(kPeers + i)));

    double tableSeconds = 0, sortSeconds = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        const KadId& target = targets[n++ % targets.size()];
        auto start = std::chrono::steady_clock::now();
        auto fast = table.closest(target, k);
        tableSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        // The sort reorders in place, so every round works on a fresh copy in insertion order;
        // without it, later rounds would start from a partly ordered list. The copy counts towards
        // the sort's time.
        auto copy = all;
        std::sort(copy.begin(), copy.end(),
                  [&](const auto& a, const auto& b) { return kadCloser(a.first, b.first, target); });
        std::vector<PeerId> plain;
        for (std::size_t i = 0; i < k; ++i) plain.push_back(copy[i].second);
        sortSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        // The comparison covers order as well as content: both lists must run from the closest
        // peer outwards.
        if (fast != plain) {
            state.SkipWithError("the table and the sort disagree");
            break;
        }
        benchmark::DoNotOptimize(fast);
    }
    const auto lookups = static_cast<double>(state.iterations());
    state.counters["table_lookups/s"] = lookups / tableSeconds;
    state.counters["sort_lookups/s"] = lookups / sortSeconds;
    // The rates' ratio reduces to the times swapped: with 2 s in the table and 10 s in the sort it
    // reads 5, the table being five times as fast.
    state.counters["table/sort"] = sortSeconds / tableSeconds;
}
BENCHMARK(BM_ClosestAgainstSort)->Unit(benchmark::kMicrosecond);

// Twenty nodes, each first connected to node 0, tables filled by a refresh.
struct BenchNode {
    std::unique_ptr<Host> host;
    std::unique_ptr<IdentifyService> identify;
    std::unique_ptr<Dht> dht;
    // The Dht was built on the host and the identify service, and the latter on the host, so they
    // go in reverse order and none outlives what it refers to.
    ~BenchNode() {
        dht.reset();
        identify.reset();
        host.reset();
    }
};

// Builds a star around node 0 and then refreshes every table. The refresh comes after all
// connections, so that node 0 can already name the others.
std::vector<std::unique_ptr<BenchNode>> makeNetwork(int count) {
    std::vector<std::unique_ptr<BenchNode>> nodes;
    for (int i = 0; i < count; ++i) {
        HostOptions o;
        // Port 0 lets the system pick a free port for each node; the connect below asks the host
        // for its listen addresses instead of assuming one.
        o.listen = {*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
        o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(2 + i));
        auto n = std::make_unique<BenchNode>();
        n->host = std::move(*Host::create(*PrivateKey::generateRsa(), std::move(o)));
        n->identify = std::make_unique<IdentifyService>(*n->host, IdentifyService::Options{});
        n->dht = std::make_unique<Dht>(*n->host, *n->identify, Dht::Options{});
        nodes.push_back(std::move(n));
    }
    for (int i = 1; i < count; ++i)
        (void)nodes[static_cast<std::size_t>(i)]->host->connect(nodes[0]->host->id(), nodes[0]->host->listenAddresses());
    for (auto& n : nodes) n->dht->refreshNow(true);
    return nodes;
}

void BM_NetworkLookupAgainstFullScan(benchmark::State& state) {
    constexpr int kNodes = 20;
    constexpr std::size_t k = RoutingTable::kBucketSize;
    auto nodes = makeNetwork(kNodes);
    double lookupSeconds = 0, scanSeconds = 0;
    std::size_t lookupRequests = 0, scanRequests = 0, n = 0;
    for (auto _ : state) {
        // The asking node rotates through 1 to 19 and is never node 0, the one all others
        // connected to. With n = 19 it is node 1 again, but with a new key.
        BenchNode& from = *nodes[1 + n % (kNodes - 1)];
        const Bytes key = namespaceKey("bench key " + std::to_string(n++));
        auto start = std::chrono::steady_clock::now();
        auto found = from.dht->lookup(key);
        lookupSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!found) {
            state.SkipWithError(found.error().message().c_str());
            break;
        }
        lookupRequests += found->requests;

        // Every other node asked, and the closest of all it knows and names.
        start = std::chrono::steady_clock::now();
        // Many nodes name the same peers, and the set keeps one of each.
        std::set<PeerId> seen;
        for (const auto& other : nodes) {
            if (other.get() == &from) continue;
            // Counted before the answer is known, so a failed request counts too. A full scan
            // costs 19 requests here.
            ++scanRequests;
            if (auto r = from.dht->findNode(other->host->id(), key)) {
                seen.insert(other->host->id());
                // Other nodes may name the asker itself; it is left out because the result must
                // match a lookup made by that node.
                for (const auto& p : r->closerPeers)
                    if (p.id != from.host->id()) seen.insert(p.id);
            }
        }
        std::vector<PeerId> all(seen.begin(), seen.end());
        const KadId target = kadIdOf(key);
        std::sort(all.begin(), all.end(),
                  [&](const PeerId& a, const PeerId& b) { return kadCloser(kadIdOf(a), kadIdOf(b), target); });
        // With 20 nodes the asker can find at most 19 others, fewer than k, so nothing is cut and
        // the lookup must return every other node to agree. The cut matters once kNodes exceeds
        // 21.
        if (all.size() > k) all.erase(all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
        scanSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        if (found->closest != all) {
            state.SkipWithError("the lookup and the full scan disagree");
            break;
        }
    }
    const auto lookups = static_cast<double>(state.iterations());
    state.counters["requests/lookup"] = static_cast<double>(lookupRequests) / lookups;
    state.counters["requests/scan"] = static_cast<double>(scanRequests) / lookups;
    state.counters["lookups/s"] = lookups / lookupSeconds;
    state.counters["scans/s"] = lookups / scanSeconds;
    state.counters["scan/lookup requests"] = static_cast<double>(scanRequests) / static_cast<double>(lookupRequests);
    // Above 1 the lookup is faster: 1 s of lookups against 3 s of scans gives 3.
    state.counters["lookup/scan speed"] = scanSeconds / lookupSeconds;
}
// One run: the network is built once.
BENCHMARK(BM_NetworkLookupAgainstFullScan)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
