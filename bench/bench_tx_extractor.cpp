// A block of 1,000 relevant transactions through the chain-record extractor
// (half payments to the wallet, half listing announcements), beside the rows
// that processing writes inserted directly through the query builder, one
// unit per row in both. Prints transactions per second and the "ratio" of
// the extractor's time over the direct inserts'.
#include "chainmote/player_wallet.h"
#include "chainmote/tx_extractor.h"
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

// The first benchmark to ask for the shared environment builds it: it makes the transactions, runs
// the extractor over them once and reads back the rows that run wrote. Both benchmarks then start
// from emptied tables and queues, cleared while the timer is paused. One inserts the saved rows
// singly, the other extracts the same transactions again. The insert benchmark is registered first
// because it leaves its mean time in the environment, and the extractor benchmark divides by that
// time for its ratio.
constexpr int kTransactions = 1'000;

// Least significant byte first: le(1'000, 8) gives E8 03 and six zero bytes. Keep the width at 8
// or less, since a shift of 64 bits or more is undefined; the callers use 4 and 8.
std::vector<uint8_t> le(uint64_t v, std::size_t width) {
    std::vector<uint8_t> b(width);
    for (std::size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// The salt keeps hashes of the same index apart: 0xaa for the outputs being spent, 0xbb for a
// field that differs in each listing, 0xcc for the one token that the listings share.
bch::Bytes hashBytes(int i, uint8_t salt) {
    const int v[2] = {i, salt};
    const auto h = crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(v), sizeof v));
    return bch::Bytes(h.begin(), h.end());
}

struct Env {
    // Members are set up in order before the constructor body runs, so the store and the fake
    // chain factory are in place when the wallet is made.
    test::TdbFixture fx{"bench pass phrase"};
    test::ScopedFakeChainFactory chains;
    std::shared_ptr<PlayerWallet> wallet;
    std::vector<bch::Transaction> block;
    bch::BlockHeader header;  // dated long ago: no notices, no watched inputs
    // What processing the block writes, as rows.
    std::vector<tdb::models::DbTx> txs;
    std::vector<tdb::models::DbTxOut> txOuts;
    std::vector<tdb::models::DbTxIn> txIns;
    std::vector<tdb::models::DbUxto> uxtos;
    std::vector<tdb::models::DbPublicListing> listings;
    // Stays zero until BM_DirectRowInserts has run, for instance when a filter leaves that
    // benchmark out.
    double directSeconds = 0;

    Env() {
        wallet = bench::makeBenchWallet();
        auto db = tdb::Open().value();
        const std::string own = wallet->Addresses().PubAddressList().front().BchAddr;
        const auto ownScript = bch::payToAddress(bch::DecodeAddress(own, wallet->NetParams()).value());
        const auto token = hashBytes(0, 0xcc);
        for (int i = 0; i < kTransactions; ++i) {
            bch::Transaction tx;
            tx.version = 2;
            bch::OutPoint from;
            // Each transaction spends a different made-up output, so no two of them share an input
            // or a hash.
            const auto prev = hashBytes(i, 0xaa);
            std::copy(prev.begin(), prev.end(), from.hash.begin());
            tx.inputs.push_back(bch::TxIn{from, {0x51}, 0xFFFFFFFF});
            // Even indexes pay the wallet's first address, with a distinct amount each (i = 2 pays
            // 10,002); odd ones become listings.
            if (i % 2 == 0) {
                tx.outputs.push_back(bch::TxOut{10'000 + i, ownScript});
            } else {
                // The script is OP_RETURN followed by eight pushes, in this order. For i = 9 the
                // numeric pushes are 1,009 in eight bytes, then 3 (1 + 9 % 7) and 0 in four bytes
                // each.
                bch::Bytes s{bch::OP_RETURN};
                for (const auto& e : std::vector<bch::Bytes>{{'T', 'L', 'K', 'T'}, hashBytes(i, 0xbb), token,
                                                             le(1'000 + i, 8), le(1 + i % 7, 4),
                                                             bch::Bytes(own.begin(), own.end()), le(0, 4),
                                                             {'S', 'A', 'T', '-', 'L', 'A', 'K', 'E'}})
                    bch::appendPush(s, e);
                tx.outputs.push_back(bch::TxOut{0, std::move(s)});
            }
            block.push_back(std::move(tx));
        }
        header.timestamp = 1'000'000;
        // The rows, as one run of the extractor writes them.
        TxExtractor ex(*wallet, std::make_shared<RealTimers>());
        // Uses the same header, height and transactions as the timed run, so the rows read back
        // below stand for the work that run does.
        for (const auto& tx : block) (void)ex.extractTxMetaData(header, tx, 700'000);
        txs = db->Tx.ToList().value();
        txOuts = db->TxOut.ToList().value();
        txIns = db->TxIn.ToList().value();
        uxtos = db->Uxto.ToList().value();
        listings = db->PublicListing.ToList().value();
        clear();
    }

    // Puts the store and the wallet's queues back to their starting state. Without it a pass would
    // meet the rows of transactions that an earlier pass had already recorded.
    void clear() {
        auto db = tdb::Open().value();
        (void)db->Uxto.Delete();
        (void)db->TxOut.Delete();
        (void)db->TxIn.Delete();
        (void)db->Tx.Delete();
        (void)db->PublicListing.Delete();
        auto& q = wallet->EventQueues();
        // Nothing else here consumes these events, so they are taken one by one until the queue is
        // empty; otherwise they would pile up from pass to pass.
        while (q.EventConfirmedPayment.tryTake()) {
        }
        while (q.EventTokenSellChannel.tryTake()) {
        }
    }
};

// Both benchmarks call this before their loop, so the costly setup is never timed.
Env& env() {
    static Env* e = new Env;  // the store is process-wide; keep it for the run
    return *e;
}

// Takes the rows by value because it changes them, which leaves the saved vectors intact for
// another pass. The member pointer picks the table, and the store is opened anew for each row so
// that every insert stands alone.
template <class R>
void insertEach(std::vector<R> rows, tdb::QueryBuilder<R> tdb::AppDatabase::*table) {
    for (auto& r : rows) {
        // Drops the ID read back from the store, so the row goes in as a new one.
        r.SetID(0);
        (void)(tdb::Open().value().get()->*table).Insert(r);
    }
}

void BM_DirectRowInserts(benchmark::State& state) {
    auto& e = env();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.clear();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        insertEach(e.txs, &tdb::AppDatabase::Tx);
        insertEach(e.txOuts, &tdb::AppDatabase::TxOut);
        insertEach(e.txIns, &tdb::AppDatabase::TxIn);
        insertEach(e.uxtos, &tdb::AppDatabase::Uxto);
        insertEach(e.listings, &tdb::AppDatabase::PublicListing);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Mean seconds for one pass over all five tables, kept for the ratio in BM_ExtractBlock.
    e.directSeconds = seconds / static_cast<double>(state.iterations());
    state.counters["rows"] =
        static_cast<double>(e.txs.size() + e.txOuts.size() + e.txIns.size() + e.uxtos.size() + e.listings.size());
}
// One iteration is a full pass over the rows; fixing the count stops the library from choosing its
// own.
BENCHMARK(BM_DirectRowInserts)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExtractBlock(benchmark::State& state) {
    auto& e = env();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.clear();
        // A new extractor for each pass carries no state over from the last one, and making it
        // falls outside the timing.
        TxExtractor ex(*e.wallet, std::make_shared<RealTimers>());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& tx : e.block) (void)ex.extractTxMetaData(e.header, tx, 700'000);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perRun = seconds / static_cast<double>(state.iterations());
    // A pass of 0.5 s gives 2,000 transactions per second; against direct inserts of 0.25 s the
    // ratio is 2.
    state.counters["tx_per_s"] = kTransactions / perRun;
    if (e.directSeconds > 0) state.counters["ratio"] = perRun / e.directSeconds;
}
BENCHMARK(BM_ExtractBlock)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
