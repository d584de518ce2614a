// A rescan over the market's history: 10,000 listing announcements read and
// stored the way the chain-record extractor does it (the reader, its token
// row, the spent and existence checks, the insert and the event), beside the
// same LISTING rows inserted directly through the query builder, one unit
// per row in both. The "ratio" counter is the reader's time over the direct
// inserts'.
#include "chainmote/chain_records.h"
#include "chainmote/market_close.h"
#include "chainmote/player_wallet.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/bip44_vectors.h"
#include "support/fake_chain.h"
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include "wallet_env.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace tlk;
using namespace tlk::chainmote;

constexpr int kAnnouncements = 10'000;
constexpr int kTokens = 20;

std::vector<uint8_t> le(uint64_t v, std::size_t width) {
    std::vector<uint8_t> b(width);
    for (std::size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

struct Env {
    test::TdbFixture fx{"bench pass phrase"};
    test::ScopedFakeChainFactory chains;  // a wallet is made with a light client
    std::shared_ptr<PlayerWallet> wallet;
    std::vector<bch::Bytes> scripts;
    std::vector<tdb::models::DbPublicListing> rows;  // what the reader makes of them
    double directSeconds = 0;

    Env() {
        wallet = bench::makeBenchWallet();
        const std::string seller = wallet->Addresses().PubAddressList().front().BchAddr;
        for (int i = 0; i < kAnnouncements; ++i) {
            const auto id = crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(&i), sizeof i));
            const int t = i % kTokens;
            const auto token = crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(&t), sizeof t));
            bch::Bytes s{bch::OP_RETURN};
            for (const auto& e : std::vector<bch::Bytes>{
                     {'T', 'L', 'K', 'T'}, bch::Bytes(id.begin(), id.end()), bch::Bytes(token.begin(), token.end()),
                     le(1'000 + i, 8), le(1 + i % 7, 4), bch::Bytes(seller.begin(), seller.end()), le(0, 4),
                     {'S', 'A', 'T', '-', 'L', 'A', 'K', 'E'}})
                bch::appendPush(s, e);
            scripts.push_back(std::move(s));
        }
        for (const auto& s : scripts) rows.push_back(parseListingTx(s, 1'700'000'000, wallet->Addresses()).value());
    }

    void clearListings() { (void)tdb::Open().value()->PublicListing.Delete(); }
    void drainEvents() {
        while (wallet->EventQueues().EventTokenSellChannel.tryTake()) {
        }
    }
};

Env& env() {
    static Env* e = new Env;  // the store is process-wide; keep it for the run
    return *e;
}

void BM_DirectListingInserts(benchmark::State& state) {
    auto& e = env();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.clearListings();
        auto rows = e.rows;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (auto& r : rows) (void)tdb::Open().value()->PublicListing.Insert(r);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    e.directSeconds = seconds / static_cast<double>(state.iterations());
    state.counters["rows"] = kAnnouncements;
}
BENCHMARK(BM_DirectListingInserts)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadAndStoreAnnouncements(benchmark::State& state) {
    auto& e = env();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.clearListings();
        e.drainEvents();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& s : e.scripts) {
            TxExtractorContainer c;
            c.ListToAdd = parseListingTx(s, 1'700'000'000, e.wallet->Addresses()).value();
            addListing(*e.wallet, c);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        e.drainEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = kAnnouncements;
    if (e.directSeconds > 0) state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / e.directSeconds;
}
BENCHMARK(BM_ReadAndStoreAnnouncements)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
