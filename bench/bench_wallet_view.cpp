// The wallet screen's reads over 10,000 outputs (a tenth of them token
// outputs of ten tokens): the summary from its cache, the wallet view rebuilt
// after a change, and the token balances, which are computed on every call.
// The counters give each read's ratio to the cached summary.
#include "chainmote/player_wallet.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/bip44_vectors.h"
#include "support/fake_chain.h"
#include "support/tdb_fixture.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/store.h"

#include "wallet_env.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace tlk;
using namespace tlk::chainmote;

// Fills one wallet with outputs in a shared environment, then times three of the wallet's reads
// over them. The cached summary is registered first because its time per call is stored in that
// environment. The other two benchmarks divide their own time by it, and leave the ratio out if it
// was never measured.
constexpr int kRows = 10'000;
constexpr int kTokens = 10;

struct Env {
    test::TdbFixture fx{"bench pass phrase"};
    test::ScopedFakeChainFactory chains;  // a wallet is made with a light client
    std::shared_ptr<PlayerWallet> wallet;
    double cachedInfoSeconds = 0;  // per cached summary, measured first

    // The transaction and the tokens go in before the outputs, because each output refers to them
    // by the ID that Insert puts into the record.
    Env() {
        wallet = bench::makeBenchWallet(true);
        auto db = tdb::Open().value();
        tdb::models::DbTx tx;
        tx.WalletID = wallet->DbWallet().ID;
        tx.TxHash = std::string(64, 'a');
        tx.Status = 1;
        tx.Type = "RECEIVE";
        (void)db->Tx.Insert(tx);
        std::vector<int32_t> tokens;
        for (int t = 0; t < kTokens; ++t) {
            tdb::models::DbSlpToken token;
            // Room for 64 hex digits and the terminator. The first ID is 63 zeros and a 1, the
            // tenth ends in 0a.
            char id[65];
            std::snprintf(id, sizeof id, "%064x", t + 1);
            token.TokenID = id;
            token.Ticker = "T" + std::to_string(t);
            (void)db->SlpToken.Insert(token);
            tokens.push_back(token.ID);
        }
        // The token rows were inserted directly, so the map is told that whatever it holds may be
        // out of date.
        tdb::maps::SlpTokenMap().markDirty();
        const auto script = crypto::toHex(bch::payToAddress(
            bch::DecodeAddress(test::bip44Vectors()["addresses"][0]["main"]["cash"].get<std::string>(),
                               bch::MainNetParams())
                .value()));
        // One transaction around all the inserts spares a commit for each of the 10,000 rows.
        db->BeginTran();
        for (int i = 0; i < kRows; ++i) {
            tdb::models::DbUxto u;
            u.WalletID = wallet->DbWallet().ID;
            u.TxInID = tx.ID;
            // Hashing the index gives every output its own transaction hash, although all rows
            // point to the same DbTx record.
            u.TxHash = crypto::toHex(crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(&i), sizeof i)));
            u.Value = i % 10 == 0 ? 546 : 1'000 + i;
            if (i % 10 == 0) {
                // Dividing by ten numbers the token outputs 0 to 999, and the remainder deals them
                // out evenly, 100 to a token. For i = 130 that is 13 % 10 = 3, the fourth token,
                // with quantity 1 + 130 % 7 = 5.
                u.SlpTokenID = tokens[static_cast<std::size_t>(i / 10) % tokens.size()];
                u.SlpQuantity = 1 + i % 7;
            }
            u.PubScript = script;
            (void)db->Uxto.Insert(u);
        }
        (void)db->CommitTran();
    }
};

Env& env() {
    static Env* e = new Env;  // the store is process-wide; keep it for the run
    return *e;
}

// Call it straight after the loop: the span runs from `start` to now, and the iteration count is
// the divisor.
double perCall(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

void BM_CollectInfoFromCache(benchmark::State& state) {
    auto& e = env();
    (void)e.wallet->CollectInfo();
    // The untimed call above has filled the cache, so the loop measures hits alone.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(e.wallet->CollectInfo().info->walletID);
    // The library may run this function several times with growing iteration counts; each run
    // overwrites the value, so the last one stands.
    e.cachedInfoSeconds = perCall(start, state);
}
BENCHMARK(BM_CollectInfoFromCache);

void BM_WalletViewAfterAChange(benchmark::State& state) {
    auto& e = env();
    std::size_t items = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Reports a change to the outputs table, so that the next GetWalletView has to rebuild.
        // Without it, later passes would time a cached view.
        e.wallet->OnDbModelChanged("UXTO");
        auto view = e.wallet->GetWalletView();
        // A failed read reports its message and ends the loop, so the benchmark shows an error
        // instead of a time.
        if (!view) state.SkipWithError(view.error().message().c_str());
        else items = view->Transactions.size();
    }
    const double t = perCall(start, state);
    state.counters["items"] = static_cast<double>(items);
    // For example, 2 ms against a cached summary of 4 µs gives 500.
    if (e.cachedInfoSeconds > 0) state.counters["ratio_to_cached_info"] = t / e.cachedInfoSeconds;
}
BENCHMARK(BM_WalletViewAfterAChange)->Unit(benchmark::kMillisecond);

// M10 runs this on every call.
void BM_TokenBalances(benchmark::State& state) {
    auto& e = env();
    std::size_t entries = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // No change needs to be signalled first, unlike for the wallet view, since there is no
        // cached answer to drop.
        auto balances = e.wallet->GetTokenBalance();
        if (!balances) state.SkipWithError(balances.error().message().c_str());
        else entries = balances->size();
    }
    const double t = perCall(start, state);
    state.counters["tokens"] = static_cast<double>(entries);
    if (e.cachedInfoSeconds > 0) state.counters["ratio_to_cached_info"] = t / e.cachedInfoSeconds;
}
BENCHMARK(BM_TokenBalances)->Unit(benchmark::kMillisecond);

}  // namespace
