// Light client groundwork: headers validated by the header rules and stored
// per second, and compact-filter matches per second beside the golomb npm
// package making the same matches (run through node when it is installed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "chainmote/neutrino/header_rules.h"
#include "support/regtest_chain.h"
#include "support/temp_dir.h"

using namespace tlk;
using namespace tlk::chainmote::neutrino;

namespace {

const test::RegtestChain& benchChain() {
    static ManualClock clock(1'765'000'000);
    static test::RegtestChain chain(4000, clock);
    return chain;
}

void BM_ValidateAndStoreHeaders(benchmark::State& state) {
    const auto& chain = benchChain();
    const auto& params = chain.params();
    int64_t headers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::TempDir dir;
        auto db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
        auto store = std::move(*headerfs::BlockHeaderStore::open(dir.str(), db, params));
        headerlist::BoundedMemoryChain list(10000), reorg(10000);
        headerlist::Node g;
        g.header = chain.block(0).header;
        list.resetHeaderState(g, nullptr);
        HeaderRules rules(params, *store, list, reorg);
        state.ResumeTiming();
        // In messages of 2,000 headers, as peers send them.
        std::vector<headerfs::BlockHeaderRecord> batch;
        for (int32_t h = 1; h <= chain.tipHeight(); ++h) {
            const auto& hdr = chain.block(h).header;
            if (!rules.checkHeaderSanity(hdr, 1'765'000'000 + 7200, false)) state.SkipWithError("header rejected");
            headerlist::Node n;
            n.height = h;
            n.header = hdr;
            list.pushBack(n);
            batch.push_back({hdr, static_cast<uint32_t>(h)});
            if (batch.size() == 2000 || h == chain.tipHeight()) {
                if (!store->writeHeaders(batch)) state.SkipWithError("write failed");
                batch.clear();
            }
        }
        headers += chain.tipHeight();
    }
    state.SetItemsProcessed(headers);
    state.counters["headers_per_s"] = benchmark::Counter(static_cast<double>(headers), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateAndStoreHeaders)->Unit(benchmark::kMillisecond);

struct MatchSet {
    std::vector<bch::GcsFilter> filters;
    std::vector<bch::SipKey> keys;
    std::vector<std::vector<uint8_t>> probes;
};

// 200 filters of 500 items each (outpoints and P2PKH scripts), and 20 probe
// scripts that none of them holds: the common case of a wallet scanning.
const MatchSet& matchSet() {
    static const MatchSet set = [] {
        MatchSet s;
        uint64_t x = 0x9e3779b97f4a7c15ull;
        auto rnd = [&] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return static_cast<uint8_t>(x);
        };
        for (int f = 0; f < 200; ++f) {
            bch::BlockHash bh{};
            for (auto& b : bh) b = rnd();
            std::vector<std::vector<uint8_t>> items;
            for (int i = 0; i < 500; ++i) {
                std::vector<uint8_t> it(i % 2 ? 36 : 25);
                for (auto& b : it) b = rnd();
                items.push_back(it);
            }
            s.keys.push_back(bch::filterKey(bh));
            s.filters.push_back(*bch::GcsFilter::build(bch::kBasicFilterP, bch::kBasicFilterM, s.keys.back(), items));
        }
        for (int p = 0; p < 20; ++p) {
            std::vector<uint8_t> it(25);
            for (auto& b : it) b = rnd();
            s.probes.push_back(it);
        }
        return s;
    }();
    return set;
}

// Our matches per second for a fixed time.
std::pair<double, double> ourRates(double seconds) {
    const auto& s = matchSet();
    auto rate = [&](auto&& fn) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        uint64_t n = 0, sink = 0;
        while (std::chrono::steady_clock::now() < end)
            for (size_t f = 0; f < s.filters.size(); ++f, ++n) sink += fn(f, n);
        benchmark::DoNotOptimize(sink);
        return n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double match = rate([&](size_t f, uint64_t n) { return s.filters[f].match(s.keys[f], s.probes[n % s.probes.size()]); });
    double matchAny = rate([&](size_t f, uint64_t) { return s.filters[f].matchAny(s.keys[f], s.probes); });
    return {match, matchAny};
}

// The golomb package's rates for the same matches, or nothing without node.
std::optional<std::pair<double, double>> golombRates(int ms) {
    const auto& s = matchSet();
    nlohmann::json in;
    for (size_t f = 0; f < s.filters.size(); ++f)
        in["filters"].push_back({{"key", crypto::toHex(s.keys[f])}, {"filter", crypto::toHex(s.filters[f].nBytes())}});
    for (const auto& p : s.probes) in["probes"].push_back(crypto::toHex(p));
    test::TempDir dir;
    const auto file = dir.path() / "matches.json";
    std::ofstream(file) << in.dump();
    const auto script = test::sourceDir() / "tools/oracles/golomb_bench.js";
    std::string cmd = "node '" + script.string() + "' '" + file.string() + "' " + std::to_string(ms) + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) return std::nullopt;
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return std::make_pair(j["match"].get<double>(), j["matchAny"].get<double>());
}

void BM_FilterMatchesBesideGolomb(benchmark::State& state) {
    for (auto _ : state) {
        auto ours = ourRates(1.0);
        state.counters["match_per_s"] = ours.first;
        state.counters["matchAny20_per_s"] = ours.second;
        if (auto js = golombRates(1000)) {
            state.counters["golomb_match_per_s"] = js->first;
            state.counters["golomb_matchAny20_per_s"] = js->second;
            state.counters["ratio_match"] = ours.first / js->first;
            state.counters["ratio_matchAny20"] = ours.second / js->second;
            std::printf("filter matches: ours %.0f/s vs golomb %.0f/s (ratio %.1f); matchAny of 20: ours %.0f/s vs golomb %.0f/s (ratio %.1f)\n",
                        ours.first, js->first, ours.first / js->first, ours.second, js->second, ours.second / js->second);
        } else {
            std::printf("filter matches: ours %.0f/s, matchAny of 20 %.0f/s (golomb not run: node or the package is missing)\n",
                        ours.first, ours.second);
        }
    }
}
BENCHMARK(BM_FilterMatchesBesideGolomb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
