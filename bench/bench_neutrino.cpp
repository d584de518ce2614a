// Light client groundwork: headers validated by the header rules and stored
// per second, the same headers through the block manager's headers handling
// beside a bare store write, compact-filter matches per second beside the golomb npm
// package making the same matches (run through node when it is installed), and
// GetCFilter answered from the cache, the filter store and a loopback peer;
// filter headers verified and written beside bare store writes, and a fresh
// client's whole sync from one loopback peer on one core; the rescan's blocks
// per second with no matches and with 1 % of blocks matching, beside the
// filter matching alone; the same sync from the peer program in another
// process. Both syncs print context switches and threads started per block.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>
#include <thread>
#include <nlohmann/json.hpp>

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/filter_header_sync.h"
#include "chainmote/neutrino/header_rules.h"
#include "chainmote/neutrino/rescan_fixture.h"
#include "support/regtest_chain.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

// Threads started by this process: every pthread_create, std::thread's too,
// passes here before the real one.
namespace {
std::atomic<uint64_t> threadsStarted{0};
}

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*start)(void*), void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    threadsStarted.fetch_add(1, std::memory_order_relaxed);
    return real(thread, attr, start, arg);
}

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

// Seconds to store the chain's headers in messages of 2,000, either written
// bare or handed to the block manager (rules, list, store write, tip).
double storeSeconds(bool throughBlockManager) {
    const auto& chain = benchChain();
    test::TempDir dir;
    auto db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
    std::vector<bch::MsgHeaders> messages;
    std::vector<std::vector<headerfs::BlockHeaderRecord>> batches;
    for (int32_t h = 1; h <= chain.tipHeight(); ++h) {
        if ((h - 1) % 2000 == 0) {
            messages.emplace_back();
            batches.emplace_back();
        }
        messages.back().headers.push_back(chain.block(h).header);
        batches.back().push_back({chain.block(h).header, static_cast<uint32_t>(h)});
    }
    if (!throughBlockManager) {
        auto store = std::move(*headerfs::BlockHeaderStore::open(dir.str(), db, chain.params()));
        const auto opened = std::chrono::steady_clock::now();
        for (const auto& b : batches)
            if (!store->writeHeaders(b)) std::abort();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    }
    auto timers = std::make_shared<ManualTimers>(1'765'000'000);
    ChainHubConfig cfg;
    cfg.DataDir = dir.str();
    cfg.Database = db;
    cfg.ChainParams = chain.params();
    ChainHubSettings settings;
    settings.timers = timers;
    settings.clock = timers->manualClock();
    settings.disableDNSSeed = true;
    auto hub = std::move(*ChainHub::NewChainService(cfg, settings));
    if (!hub->Start()) std::abort();
    // A peer that is never connected: what the handler asks of it is queued.
    auto sp = std::make_shared<ServerPeer>(*hub, nullptr, false);
    bch::PeerConfig pc;
    pc.chainParams = chain.params();
    pc.timers = timers;
    sp->attach(*bch::Peer::newOutbound(pc, "127.0.0.1:18444"));
    const auto begun = std::chrono::steady_clock::now();
    for (const auto& m : messages) hub->blockManager().QueueHeaders(m, sp);
    while (hub->blockManager().headerTip().first != static_cast<uint32_t>(chain.tipHeight()))
        std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    hub->Stop();
    return seconds;
}

// Five runs each of secondsFor(true), the handled way, and secondsFor(false),
// bare store writes of the same headers: both rates and their ratio.
void besideBareWrites(benchmark::State& state, double (*secondsFor)(bool), const char* counter, const char* entity,
                      const char* handled) {
    const double headers = benchChain().tipHeight();
    for (auto _ : state) {
        double bare = 0, handledSeconds = 0;
        for (int i = 0; i < 5; ++i) {
            bare += secondsFor(false);
            handledSeconds += secondsFor(true);
        }
        const double bareRate = 5 * headers / bare, handledRate = 5 * headers / handledSeconds;
        state.counters[counter] = handledRate;
        state.counters[std::string("bare_write_") + entity + "_per_s"] = bareRate;
        state.counters["ratio"] = handledRate / bareRate;
        std::printf("%s: %.0f/s %s vs %.0f/s bare store writes (ratio %.2f)\n", entity, handledRate, handled,
                    bareRate, handledRate / bareRate);
    }
}

void BM_HeadersThroughBlockManager(benchmark::State& state) {
    besideBareWrites(state, storeSeconds, "handled_headers_per_s", "headers", "through the block manager");
}
BENCHMARK(BM_HeadersThroughBlockManager)->Iterations(1)->Unit(benchmark::kMillisecond);

// A client in dir on the system's clock whose only peer is peer.
std::unique_ptr<ChainHub> hubOnPeer(const test::TempDir& dir, const test::RegtestChain& chain,
                                    const test::RegtestPeer& peer, bool filterHeaderSync) {
    ChainHubConfig cfg;
    cfg.DataDir = dir.str();
    cfg.Database = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
    cfg.ChainParams = chain.params();
    cfg.ConnectPeers = {"127.0.0.1:" + std::to_string(peer.port())};
    ChainHubSettings settings;
    settings.disableDNSSeed = true;
    settings.filterHeaderSync = filterHeaderSync;
    return std::move(*ChainHub::NewChainService(cfg, settings));
}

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

// Filters per second that GetCFilter gives from the cache, from the filter
// store, and by forward batches of 1,000 from a loopback peer (the time until
// the whole batch is cached).
void BM_GetCFilterSources(benchmark::State& state) {
    constexpr int32_t kBatch = 1000;
    ManualClock clock(1'765'000'000);
    auto chain = std::make_shared<test::RegtestChain>(2 * kBatch, clock);
    test::RegtestPeer peer(chain);
    if (!peer.start()) return state.SkipWithError("peer did not start");
    test::TempDir dir;
    auto hub = hubOnPeer(dir, *chain, peer, false);  // the filter headers are written below
    if (!hub->Start()) return state.SkipWithError("hub did not start");
    const auto tip = static_cast<uint32_t>(chain->tipHeight());
    if (!test::waitFor([&] { return hub->BlockHeaders().chainTip()->second == tip && hub->blockManager().SyncPeer(); },
                       std::chrono::seconds(60)))
        return state.SkipWithError("headers did not sync");
    std::vector<headerfs::FilterHeaderRecord> recs;
    for (int32_t h = 1; h <= chain->tipHeight(); ++h)
        recs.push_back({chain->hash(h), chain->filterHeader(h), static_cast<uint32_t>(h)});
    if (!hub->RegFilterHeaders().writeHeaders(recs)) return state.SkipWithError("filter headers not written");

    auto rate = [&](int32_t from, auto&& each) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t h = from; h < from + kBatch; ++h)
            if (!each(h)) return 0.0;
        return kBatch / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto get = [&](int32_t h, std::vector<QueryOption> options = {}) {
        auto f = hub->GetCFilter(chain->hash(h), filterdb::FilterType::Regular, options);
        return f && *f;
    };
    for (auto _ : state) {
        // Range 1..1000 is stored, range 1001..2000 comes from the peer.
        for (int32_t h = 1; h <= kBatch; ++h)
            if (!hub->FilterDB().putFilter(chain->hash(h), chain->filter(h), filterdb::FilterType::Regular))
                return state.SkipWithError("store write failed");
        const double fromStore = rate(1, [&](int32_t h) { return get(h); });
        const double fromPeer = rate(kBatch + 1, [&](int32_t h) {
            if (h > kBatch + 1) return true;
            if (!get(h, {OptimisticBatch()})) return false;
            const auto last = chain->hash(2 * kBatch);
            return test::waitFor([&] { return hub->getFilterFromCache(last, filterdb::FilterType::Regular).has_value(); },
                                 std::chrono::seconds(60));
        });
        const double fromCache = rate(kBatch + 1, [&](int32_t h) { return get(h); });
        if (fromStore == 0 || fromPeer == 0 || fromCache == 0) return state.SkipWithError("a filter was missing");
        state.counters["cache_filters_per_s"] = fromCache;
        state.counters["store_filters_per_s"] = fromStore;
        state.counters["peer_batch_filters_per_s"] = fromPeer;
        std::printf("GetCFilter: %.0f/s from the cache, %.0f/s from the store, %.0f/s by 1,000-filter batches from a "
                    "loopback peer (cache/store %.1f, store/peer %.1f)\n",
                    fromCache, fromStore, fromPeer, fromCache / fromStore, fromStore / fromPeer);
    }
    hub->Stop();
}
BENCHMARK(BM_GetCFilterSources)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Filter headers ----

// Seconds to write the chain's filter headers as replies of 2,000, either
// verified, written and notified by the filter-header task's writer, or as
// the same records written bare.
double filterHeaderSeconds(bool throughWriter) {
    const auto& chain = benchChain();
    test::TempDir dir;
    auto db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
    {
        auto blocks = std::move(*headerfs::BlockHeaderStore::open(dir.str(), db, chain.params()));
        std::vector<headerfs::BlockHeaderRecord> recs;
        for (int32_t h = 1; h <= chain.tipHeight(); ++h) recs.push_back({chain.block(h).header, uint32_t(h)});
        if (!blocks->writeHeaders(recs)) std::abort();
    }
    std::vector<bch::MsgCFHeaders> replies;
    std::vector<std::vector<headerfs::FilterHeaderRecord>> batches;
    for (int32_t h = 1; h <= chain.tipHeight(); ++h) {
        if ((h - 1) % 2000 == 0) {
            replies.push_back({0, {}, chain.filterHeader(h - 1), {}});
            batches.emplace_back();
        }
        replies.back().filterHashes.push_back(chain.filter(h).hash());
        replies.back().stopHash = chain.hash(h);
        batches.back().push_back({{}, chain.filterHeader(h), 0});
        if (h % 2000 == 0 || h == chain.tipHeight()) batches.back().back() = {chain.hash(h), chain.filterHeader(h), uint32_t(h)};
    }
    ChainHubConfig cfg;
    cfg.DataDir = dir.str();
    cfg.Database = db;
    cfg.ChainParams = chain.params();
    ChainHubSettings settings;
    settings.disableDNSSeed = true;
    auto hub = std::move(*ChainHub::NewChainService(cfg, settings));
    // Started for its subscription manager, which takes the notifications; no
    // peer ever connects.
    if (!hub->Start()) std::abort();
    auto& store = hub->RegFilterHeaders();
    FilterHeaderSync sync(hub->blockManager());
    const auto begun = std::chrono::steady_clock::now();
    if (throughWriter) {
        for (const auto& r : replies)
            if (!sync.writeCFHeadersMsg(r, store)) std::abort();
    } else {
        for (const auto& b : batches)
            if (!store.writeHeaders(b)) std::abort();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    if (store.chainTip()->second != uint32_t(chain.tipHeight())) std::abort();
    hub->Stop();
    return seconds;
}

void BM_FilterHeadersThroughWriter(benchmark::State& state) {
    besideBareWrites(state, filterHeaderSeconds, "verified_written_per_s", "filter_headers",
                     "verified and written by the task's writer");
}
BENCHMARK(BM_FilterHeadersThroughWriter)->Iterations(1)->Unit(benchmark::kMillisecond);

// Pins every thread of the process, and those it starts later, to one CPU;
// the old masks come back.
std::vector<std::pair<pid_t, cpu_set_t>> pinToOneCore() {
    std::vector<std::pair<pid_t, cpu_set_t>> old;
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return old;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine)) {
            CPU_SET(c, &one);
            break;
        }
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        cpu_set_t was;
        if (sched_getaffinity(tid, sizeof was, &was) != 0) continue;
        if (sched_setaffinity(tid, sizeof one, &one) == 0) old.emplace_back(tid, was);
    }
    return old;
}

// Context switches (voluntary and not) of every thread of this process so far.
uint64_t contextSwitches() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return uint64_t(r.ru_nvcsw) + uint64_t(r.ru_nivcsw);
}

// What a sync cost beyond its time, read around it. Threads per block count
// those started once the first filter header was stored: the client's own
// tasks and its peer's connection start before, once per client.
struct SyncCosts {
    uint64_t switches = contextSwitches();
    uint64_t threads = threadsStarted.load();
    std::optional<std::pair<uint64_t, uint32_t>> firstStored;  // threads started by then, and the height

    // Called while the sync runs; notes the first time a filter header is stored.
    void watch(ChainHub& hub) {
        if (firstStored) return;
        const auto tip = hub.RegFilterHeaders().chainTip();
        if (tip && tip->second > 0) firstStored = std::pair{threadsStarted.load(), tip->second};
    }
    void report(benchmark::State& state, uint32_t blocks) const {
        const uint64_t total = threadsStarted.load() - threads;
        const auto [before, height] = firstStored.value_or(std::pair{threadsStarted.load(), blocks});
        const uint64_t later = threadsStarted.load() - before;
        const double perBlockSwitches = double(contextSwitches() - switches) / std::max<uint32_t>(blocks, 1);
        const double perBlockThreads = double(later) / std::max<uint32_t>(blocks - std::min(height, blocks), 1);
        state.counters["context_switches_per_block"] = perBlockSwitches;
        state.counters["threads_started_per_block"] = perBlockThreads;
        state.counters["threads_started"] = double(total);
        std::printf("  %.4f context switches and %.5f threads started per block (goal: below 1 and 0); threads "
                    "started: %llu in all, %llu after the first filter header was stored at height %u\n",
                    perBlockSwitches, perBlockThreads, static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(later), height);
    }
};

// Syncs hub from Start until fully synced; the seconds taken and the blocks
// whose block header and filter header are both stored, or an error.
std::optional<std::pair<double, uint32_t>> timedSync(ChainHub& hub, SyncCosts& costs, benchmark::State& state) {
    const auto begun = std::chrono::steady_clock::now();
    if (!hub.Start()) {
        state.SkipWithError("hub did not start");
        return std::nullopt;
    }
    const bool synced = test::waitFor(
        [&] {
            costs.watch(hub);
            return hub.IsFullySynced();
        },
        std::chrono::seconds(300));
    if (!synced) {
        state.SkipWithError("did not sync");
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const uint32_t counted = std::min(hub.BlockHeaders().chainTip()->second, hub.RegFilterHeaders().chainTip()->second);
    return std::pair{seconds, counted};
}

// A fresh client syncs a generated chain from one loopback peer, client and
// peer in this process on one core: blocks whose block header and filter
// header are both stored, per second from Start until fully synced.
void BM_FullSyncOnOneCore(benchmark::State& state) {
    constexpr int32_t kBlocks = 20'000;
    constexpr double kGoal = 50'000;
    const int64_t now = systemClock()->unixSeconds();
    ManualClock chainClock(now);
    auto chain = std::make_shared<test::RegtestChain>(kBlocks, chainClock);
    for (auto _ : state) {
        auto pinned = pinToOneCore();
        double seconds = 0;
        uint32_t counted = 0;
        {
            test::RegtestPeer peer(chain);
            if (!peer.start()) return state.SkipWithError("peer did not start");
            test::TempDir dir;
            auto hub = hubOnPeer(dir, *chain, peer, true);
            SyncCosts costs;
            auto synced = timedSync(*hub, costs, state);
            if (!synced) return;
            std::tie(seconds, counted) = *synced;
            hub->Stop();
            const double rate = counted / seconds;
            state.counters["synced_blocks_per_s"] = rate;
            std::printf("full sync on one core: %u blocks in %.2f s, %.0f blocks/s (goal %.0f/s: %s)\n", counted,
                        seconds, rate, kGoal, rate >= kGoal ? "met" : "NOT met");
            costs.report(state, counted);
        }
        for (const auto& [tid, mask] : pinned) sched_setaffinity(tid, sizeof mask, &mask);
    }
}
BENCHMARK(BM_FullSyncOnOneCore)->Iterations(1)->Unit(benchmark::kMillisecond);

// build/test-bin/tlk_regtest_peer serving `blocks` blocks on 127.0.0.1, as a
// process of its own; it ends when this object closes its input.
class PeerProgram {
public:
    explicit PeerProgram(int32_t blocks) {
        const std::string program = test::testProgramPath("tlk_regtest_peer").string();
        std::vector<std::string> args{program, "-listen", "127.0.0.1:0", "-blocks", std::to_string(blocks)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~PeerProgram() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            int status = 0;
            // Closing its input ends it; a program that hangs is ended.
            if (!test::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(10))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    // The port it printed once it listens (generating the chain comes first).
    std::optional<uint16_t> port() {
        std::string text;
        char buf[256];
        while (text.find('\n') == std::string::npos) {
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            text.append(buf, size_t(n));
        }
        if (text.rfind("port ", 0) != 0) return std::nullopt;
        return static_cast<uint16_t>(std::stoul(text.substr(5)));
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

// A fresh client syncs 100,000 generated blocks from the peer program in
// another process, the client's threads on one core (the program keeps the
// affinity it started with: run the benchmark under taskset to choose).
void BM_FullSyncFromPeerProgram(benchmark::State& state) {
    constexpr int32_t kBlocks = 100'000;
    constexpr double kGoal = 50'000;
    for (auto _ : state) {
        PeerProgram program(kBlocks);
        const auto port = program.port();
        if (!port)
            return state.SkipWithError("the peer program did not start (is build/test-bin/tlk_regtest_peer built?)");
        auto pinned = pinToOneCore();
        {
            test::TempDir dir;
            ChainHubConfig cfg;
            cfg.DataDir = dir.str();
            cfg.Database = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
            cfg.ChainParams = bch::RegTestParams();
            cfg.ConnectPeers = {"127.0.0.1:" + std::to_string(*port)};
            ChainHubSettings settings;
            settings.disableDNSSeed = true;
            settings.filterHeaderSync = true;
            auto hub = std::move(*ChainHub::NewChainService(cfg, settings));
            SyncCosts costs;
            auto synced = timedSync(*hub, costs, state);
            if (!synced) return;
            const auto [seconds, counted] = *synced;
            hub->Stop();
            const double rate = counted / seconds;
            state.counters["synced_blocks_per_s"] = rate;
            std::printf("full sync from the peer program: %u blocks in %.2f s, %.0f blocks/s (goal %.0f/s: %s)\n",
                        counted, seconds, rate, kGoal, rate >= kGoal ? "met" : "NOT met");
            costs.report(state, counted);
        }
        for (const auto& [tid, mask] : pinned) sched_setaffinity(tid, sizeof mask, &mask);
    }
}
BENCHMARK(BM_FullSyncFromPeerProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

// Rescan throughput over 10,000 generated blocks whose filters and blocks come
// from memory: with a watch list that nothing pays (every filter tested, no
// block fetched), and with 1 % of blocks paying it, beside the match-any
// tests of the same filters alone.
double rescanBlocksPerSecond(const std::shared_ptr<test::RegtestChain>& chain, const bch::Address& watched) {
    auto source = std::make_shared<FakeChainSource>(chain, std::make_shared<ManualTimers>());
    RescanOptions o;
    o.WatchAddrs = {watched};
    o.EndBlock = BlockStamp{chain->tipHeight(), {}, 0};
    std::atomic<int64_t> blocks{0};
    o.NotificationHandlers.OnBlockConnected = [&](const bch::BlockHash&, int32_t, int64_t) { ++blocks; };
    ChainRescan rescan(source, o);
    const auto t0 = std::chrono::steady_clock::now();
    auto done = rescan.Start();
    if (auto s = done.get(); !s) std::printf("rescan failed: %s\n", s.error().message().c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    return double(blocks.load()) / took.count();
}

void BM_RescanBesideFilterMatching(benchmark::State& state) {
    constexpr int32_t kBlocks = 10'000;
    static ManualClock clock(1'765'000'000);
    const bch::Address watched = testAddress(7);
    std::vector<test::RegtestPayment> everyHundredth;
    for (int32_t h = 100; h <= kBlocks; h += 100) everyHundredth.push_back({h, bch::payToAddress(watched)});
    auto plain = std::make_shared<test::RegtestChain>(kBlocks, clock);
    auto paying = std::make_shared<test::RegtestChain>(kBlocks, clock, everyHundredth);
    for (auto _ : state) {
        const std::vector<bch::Bytes> items{bch::payToAddress(watched)};
        int64_t matched = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int32_t h = 1; h <= kBlocks; ++h)
            matched += plain->filter(h).matchAny(bch::filterKey(plain->hash(h)), items) ? 1 : 0;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        benchmark::DoNotOptimize(matched);
        const double matchOnly = kBlocks / took.count();
        const double none = rescanBlocksPerSecond(plain, watched);
        const double onePercent = rescanBlocksPerSecond(paying, watched);
        state.counters["match_blocks_per_s"] = matchOnly;
        state.counters["rescan_no_match_blocks_per_s"] = none;
        state.counters["rescan_1pct_blocks_per_s"] = onePercent;
        std::printf("rescan over %d blocks: no matches %.0f blocks/s (%.2f of matching alone), 1%% matching %.0f "
                    "blocks/s (%.2f); filter matching alone %.0f blocks/s\n",
                    kBlocks, none, none / matchOnly, onePercent, onePercent / matchOnly, matchOnly);
    }
}
BENCHMARK(BM_RescanBesideFilterMatching)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
