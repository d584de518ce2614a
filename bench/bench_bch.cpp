// Signing and signature-hash rates of the Bitcoin Cash layer: Schnorr and
// ECDSA signatures made and checked per second, and fork-id signature hashes
// per second over a two-input, two-output transaction, and covenant-branch
// input verifications per second (taking a listing, with two optional
// outputs, from the market's committed vectors). The same work through
// libauth: tools/oracles/bench_libauth.mjs; both side by side with the ratio:
// tools/bench_bch_compare.sh.
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/bch/sighash.h"
#include "platform/bch/transaction.h"
#include "platform/crypto/ec_key.h"

#include "support/market_fixture.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tlk;

// A fixed key, so that runs can be compared: the bytes go 1, 8, 15 and so on up to 31 * 7 + 1 =
// 218, which still fits a byte.
crypto::PrivateKey benchKey() {
    std::vector<uint8_t> k(32);
    for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
    return crypto::PrivateKey::fromBytes(k).value();
}

// Writes the counter into the first eight bytes, lowest first, and hashes the block, so each
// counter value gives a different message. In the signing loops this one hash is part of the
// measured time.
crypto::Hash256 benchMsg(uint64_t i) {
    crypto::Hash256 m{};
    for (int b = 0; b < 8; ++b) m[b] = static_cast<uint8_t>(i >> (8 * b));
    return crypto::sha256(m);
}

bch::Transaction benchTx() {
    bch::Transaction tx;
    for (uint32_t i = 0; i < 2; ++i) {
        bch::TxIn in;
        // Hashing the texts "0" and "1" gives the two inputs different outpoints.
        in.prevout.hash = crypto::sha256(crypto::asBytes(std::to_string(i)));
        in.prevout.index = i;
        in.script.assign(107, 0x11);
        tx.inputs.push_back(in);
    }
    tx.outputs.push_back({100000, bch::payToPubKeyHash({1})});
    tx.outputs.push_back({49000, bch::payToPubKeyHash({2})});
    return tx;
}

void BM_SchnorrSign(benchmark::State& state) {
    auto key = benchKey();
    uint64_t i = 0;
    // The counter moves on with each pass, so no message is signed twice in a run. DoNotOptimize
    // keeps the compiler from dropping a signature that nobody reads.
    for (auto _ : state) benchmark::DoNotOptimize(crypto::signSchnorr(key, benchMsg(i++)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchnorrSign);

void BM_SchnorrVerify(benchmark::State& state) {
    auto key = benchKey();
    auto pub = key.publicKey();
    auto msg = benchMsg(1);
    // Key, message and signature are made once before the loop, which leaves only the check itself
    // in the timing.
    auto sig = crypto::signSchnorr(key, msg);
    for (auto _ : state) benchmark::DoNotOptimize(crypto::verifySchnorr(pub, sig, msg));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchnorrVerify);

void BM_EcdsaSign(benchmark::State& state) {
    auto key = benchKey();
    uint64_t i = 0;
    // The same key and message sequence as the Schnorr run, so the two signing rates differ only
    // by the scheme.
    for (auto _ : state) benchmark::DoNotOptimize(crypto::signEcdsa(key, benchMsg(i++)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EcdsaSign);

void BM_EcdsaVerify(benchmark::State& state) {
    auto key = benchKey();
    auto pub = key.publicKey();
    auto msg = benchMsg(1);
    auto sig = crypto::signEcdsa(key, msg);
    for (auto _ : state) benchmark::DoNotOptimize(crypto::verifyEcdsa(pub, sig, msg));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EcdsaVerify);

void BM_SignatureHash(benchmark::State& state) {
    auto tx = benchTx();
    // The script and the amount of the output being spent are passed separately, because a
    // transaction input names only the outpoint and carries neither.
    auto code = bch::payToPubKeyHash({3});
    for (auto _ : state)
        benchmark::DoNotOptimize(bch::signatureHash(tx, 1, code, 150000, bch::kSigHashAllForkId));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignatureHash);

void BM_CovenantVerify(benchmark::State& state) {
    const auto spend = test::MarketFixture().spend("take listing, two optional outputs").value();
    // Input 0 spends this output, so its script and value are what the input is verified against.
    // The reference points into spend, which has to outlive the loop.
    const auto& covenant = spend.sourceOutputs[0];
    for (auto _ : state) {
        // A refused spend marks the run as failed, so that the speed of refusing is not reported
        // as the speed of verifying.
        if (!bch::verifyInput(spend.tx, 0, covenant.script, covenant.value)) state.SkipWithError("spend refused");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CovenantVerify);

}  // namespace
