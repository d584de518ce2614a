// The routing table's k-closest lookup (k = 20) in a table of 10,000 peers
// beside a plain sort of all 10,000 by distance to the key, in one run, with
// the ratio of the two rates.
#include "platform/netstack/dht.h"
#include "platform/netstack/kad_id.h"
#include "platform/netstack/routing_table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace tlk::netstack;

// An RSA-style id: a sha2-256 multihash.
PeerId peerN(int i) { return *PeerId::fromBytes(namespaceKey("bench peer " + std::to_string(i))); }

void BM_ClosestAgainstSort(benchmark::State& state) {
    constexpr int kPeers = 10'000;
    constexpr std::size_t k = RoutingTable::kBucketSize;
    // Buckets as large as the table, so all 10,000 are held.
    RoutingTable table(peerN(-1), kPeers);
    std::vector<std::pair<KadId, PeerId>> all;
    for (int i = 0; i < kPeers; ++i) {
        table.tryAdd(peerN(i), {});
        all.emplace_back(kadIdOf(peerN(i)), peerN(i));
    }
    std::vector<KadId> targets;
    for (int i = 0; i < 256; ++i) targets.push_back(kadIdOf(peerN(kPeers + i)));

    double tableSeconds = 0, sortSeconds = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        const KadId& target = targets[n++ % targets.size()];
        auto start = std::chrono::steady_clock::now();
        auto fast = table.closest(target, k);
        tableSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        auto copy = all;
        std::sort(copy.begin(), copy.end(),
                  [&](const auto& a, const auto& b) { return kadCloser(a.first, b.first, target); });
        std::vector<PeerId> plain;
        for (std::size_t i = 0; i < k; ++i) plain.push_back(copy[i].second);
        sortSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        if (fast != plain) {
            state.SkipWithError("the table and the sort disagree");
            break;
        }
        benchmark::DoNotOptimize(fast);
    }
    const auto lookups = static_cast<double>(state.iterations());
    state.counters["table_lookups/s"] = lookups / tableSeconds;
    state.counters["sort_lookups/s"] = lookups / sortSeconds;
    state.counters["table/sort"] = sortSeconds / tableSeconds;
}
BENCHMARK(BM_ClosestAgainstSort)->Unit(benchmark::kMicrosecond);

}  // namespace
