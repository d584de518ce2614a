// The wallet's transaction builder over 5,000 coin candidates, making and
// signing a payment that takes 50 inputs, beside a plain select of the same
// rows through the query builder. The counters show the inputs taken, that
// the candidates are read once per make, and the ratio to the plain select.
#include "chainmote/player_wallet.h"
#include "chainmote/transaction_builder.h"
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

constexpr int kRows = 5'000;
constexpr int64_t kPayment = 43'000;  // with its fee, 50 of the smallest rows

struct Env {
    test::TdbFixture fx{"bench pass phrase"};
    test::ScopedFakeChainFactory chains;  // a wallet is made with a light client
    std::shared_ptr<PlayerWallet> wallet;
    double selectSeconds = 0;  // per plain select, measured first

    Env() {
        wallet = bench::makeBenchWallet();
        auto db = tdb::Open().value();
        tdb::models::DbTx tx;
        tx.WalletID = wallet->DbWallet().ID;
        tx.TxHash = std::string(64, 'a');
        tx.Status = 1;
        (void)db->Tx.Insert(tx);
        const auto script = crypto::toHex(bch::payToAddress(
            bch::DecodeAddress(test::bip44Vectors()["addresses"][0]["main"]["cash"].get<std::string>(),
                               bch::MainNetParams())
                .value()));
        db->BeginTran();
        for (int i = 0; i < kRows; ++i) {
            tdb::models::DbUxto u;
            u.WalletID = wallet->DbWallet().ID;
            u.TxInID = tx.ID;
            u.TxHash = crypto::toHex(crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(&i), sizeof i)));
            u.Value = 1'000 + i;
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

void BM_PlainSelect(benchmark::State& state) {
    auto& e = env();
    const int32_t walletId = e.wallet->DbWallet().ID;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto db = tdb::Open().value();
        auto rows = db->Uxto.Where("WalletID", "=", walletId).Where("Status", "=", 0).Sort("Value", "ASC").ToList();
        benchmark::DoNotOptimize(rows->size());
    }
    e.selectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond);

void BM_MakeAndSignFiftyInputs(benchmark::State& state) {
    auto& e = env();
    int64_t inputs = 0;
    int loads = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto b = NewTransactionBuilder(e.wallet->BuilderContext());
        (void)b->AddOutputFromStr(test::bip44Vectors()["addresses"][5]["main"]["cash"].get<std::string>(), kPayment);
        if (auto s = b->MakeTx(); !s) state.SkipWithError(s.error().message().c_str());
        if (auto s = b->SignAndValidateTx(); !s) state.SkipWithError(s.error().message().c_str());
        inputs = static_cast<int64_t>(b->FinancingUxtos.size());
        loads += b->CandidateLoads();
    }
    const double perMake = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(state.iterations());
    state.counters["inputs"] = static_cast<double>(inputs);
    state.counters["candidate_reads_per_make"] = static_cast<double>(loads) / static_cast<double>(state.iterations());
    if (e.selectSeconds > 0) state.counters["ratio_to_plain_select"] = perMake / e.selectSeconds;
}
BENCHMARK(BM_MakeAndSignFiftyInputs)->Unit(benchmark::kMillisecond);

}  // namespace
