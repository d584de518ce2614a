// The UTXO scanner over a generated regtest chain on manual timers: spend
// reports, unspent and unfound outputs, batches, the pause above the tip, the
// block fetch retries, Stop and cancellation.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <semaphore>
#include <set>
#include <utility>

#include "chainmote/neutrino/log_lines.h"
#include "chainmote/neutrino/utxo_scanner.h"
#include "platform/bch/text_util.h"
#include "rescan_fixture.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace utxo_scanner_test {

using namespace std::chrono_literals;
using bch::cat;
using test::RegtestChain;
using test::waitFor;

// Holds the chain, the manual timers and a scanner whose callbacks answer from them. The callbacks
// run on the scanner's task, so what they share with the test is counted and recorded under mu. A
// test sets its switches, calls makeScanner, enqueues and then starts.
class UtxoScannerTest : public ::testing::Test {
protected:
    UtxoScannerTest() {
        // The layout the tests rely on: block 5 pays pay5, block 21 spends it, block 22 both
        // creates payX and spends it, and two more blocks put the tip at 24.
        chain = std::make_shared<RegtestChain>(20, *timers->manualClock(), std::vector<test::RegtestPayment>{{5, {0x51}}});
        // Index 0 is the coinbase, so the extra payment is the second transaction.
        pay5 = chain->block(5).transactions[1];
        spend21 = spending({pay5.hash(), 0}, {0x52});
        chain->extendWith({spend21});
        payX = spending({chain->block(21).transactions[0].hash(), 0}, {0x53});
        spendX = spending({payX.hash(), 0}, {0x54});
        chain->extendWith({payX, spendX});
        chain->extend(2);
    }
    ~UtxoScannerTest() override {
        // The callbacks capture this fixture, so the scanner is stopped before any member they use
        // is destroyed.
        if (scanner) scanner->Stop();
        if (HasFailure()) {
            std::lock_guard lock(logs.mu);
            for (const auto& l : logs.lines) std::printf("log: %s\n", l.c_str());
        }
    }

    void makeScanner() {
        UtxoScannerConfig c;
        c.BestSnapshot = [this]() -> Result<headerfs::BlockStamp> {
            // The hook is taken out before it is called, so it runs once, and it is called before
            // mu is locked, so it may use helpers that lock mu themselves.
            if (onBestRead) std::exchange(onBestRead, nullptr)();
            std::lock_guard lock(mu);
            ++bestReads;
            return headerfs::BlockStamp{chain->tipHeight(), chain->hash(chain->tipHeight()), 0};
        };
        c.GetBlockHash = [this](uint32_t h) -> Result<bch::BlockHash> {
            std::lock_guard lock(mu);
            // Recorded before the tip check, so the list shows where each batch began, including
            // heights that were not found.
            hashReads.push_back(h);
            // The height is widened to a signed type so the comparison with the signed tip cannot
            // wrap.
            if (int64_t(h) > chain->tipHeight()) return fail(headerfs::kErrHeightNotFound);
            return chain->hash(int32_t(h));
        };
        c.BlockFilterMatches = [this](const rescanOptions& ro, const bch::BlockHash& hash) -> Result<std::optional<bool>> {
            std::lock_guard lock(mu);
            const int32_t h = *chain->heightOf(hash);
            ++filterAsks;
            // True once manual time has reached buildAt; with no buildAt set it stays false.
            const bool build = buildAt && *buildAt <= timers->now();
            // An empty optional means the filter could not be had, which is different from false,
            // a filter that does not match.
            if (withheld.contains(h) && !(build && buildable)) return std::optional<bool>{};
            return matchBlockFilter(ro, chain->filter(h), hash);
        };
        c.FilterBuildAt = [this](const bch::BlockHash&) {
            std::lock_guard lock(mu);
            return buildAt;
        };
        c.GetBlock = [this](const bch::BlockHash& hash, const std::vector<QueryOption>&)
            -> Result<std::shared_ptr<const cache::CacheableBlock>> {
            // The gate holds one fetch at a chosen height until the test releases it. It is waited
            // on before mu is locked, since holding mu here would block the test's own reads.
            // Setting gateAt back to -1 lets later fetches of that height through.
            if (gateAt.load() >= 0 && chain->heightOf(hash) == gateAt.load()) {
                gateAt = -1;
                gate.acquire();
            }
            std::lock_guard lock(mu);
            // Counted before the failure switch is looked at, so failed attempts are included.
            ++blockFetches;
            fetched.push_back(*chain->heightOf(hash));
            if (failFetches) return fail(cat("couldn't retrieve block ", bch::hashToHex(hash), " from network"));
            auto h = *chain->heightOf(hash);
            return std::make_shared<const cache::CacheableBlock>(chain->block(h), h);
        };
        c.timers = timers;
        scanner = std::make_unique<UtxoScanner>(std::move(c));
    }
    std::shared_ptr<GetUtxoRequest> enqueue(const bch::Transaction& tx, uint32_t index, uint32_t birth) {
        // An index past the outputs has no script to watch, so an empty one is passed; this lets a
        // test ask for an output that does not exist.
        auto r = scanner->Enqueue({{tx.hash(), index}, index < tx.outputs.size() ? tx.outputs[index].script : bch::Bytes{}},
                                  birth);
        EXPECT_TRUE(r);
        return r ? *r : nullptr;
    }
    const bch::Transaction& coinbase(int32_t h) { return chain->block(h).transactions[0]; }
    // The answer, waited for with a bound (a cancel that fires after it).
    Result<std::optional<SpendReport>> answer(const std::shared_ptr<GetUtxoRequest>& r) {
        std::stop_source bound;
        auto f = std::async(std::launch::async, [&] { return r->Result(bound.get_token()); });
        // After ten seconds of real time the wait is cancelled, so f.get() returns an error and a
        // stuck scanner shows up as a failed test, not a hang.
        if (f.wait_for(10s) != std::future_status::ready) bound.request_stop();
        return f.get();
    }
    // Takes a reference so that the value is read under the lock; passed by value, it would be
    // read before the lock was taken.
    int count(const int& v) {
        std::lock_guard lock(mu);
        return v;
    }
    int linesWith(const std::string& text) {
        std::lock_guard lock(logs.mu);
        return int(std::count_if(logs.lines.begin(), logs.lines.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    LogLines logs;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>(1'765'000'000);
    std::shared_ptr<RegtestChain> chain;
    bch::Transaction pay5, spend21, payX, spendX;
    // Guards the counters, lists and filter settings below. gateAt is atomic instead because it is
    // read outside the lock.
    std::mutex mu;
    int bestReads = 0, blockFetches = 0, filterAsks = 0;
    // Filters no peer serves; built from the block once asked to when buildable.
    std::set<int32_t> withheld;
    bool buildable = false;
    std::optional<std::chrono::system_clock::time_point> buildAt;
    std::vector<uint32_t> hashReads;
    bool failFetches = false;
    std::vector<int32_t> fetched;
    // No block has height -1, so that value means no gate.
    std::atomic<int32_t> gateAt{-1};
    std::counting_semaphore<> gate{0};
    std::unique_ptr<UtxoScanner> scanner;
    // Runs once, on the scanner's task, at its next look at the tip.
    std::function<void()> onBestRead;
};

// A block whose filter cannot be had is waited for, never taken as no match:
// the spend in it is reported once the filter comes, or once it is built
// from the block when the chain says its time has come.
TEST_F(UtxoScannerTest, AWithheldFilterIsWaitedForAndTheSpendReported) {
    for (const bool comes : {true, false}) {
        SCOPED_TRACE(comes ? "the filter comes" : "built from the block");
        // The first run's scanner goes before the settings it reads are changed for the second.
        scanner.reset();
        {
            std::lock_guard lock(mu);
            withheld = {21};
            buildable = !comes;
            filterAsks = 0;
            buildAt = timers->now() + kFilterBuildAfter;
        }
        makeScanner();
        auto spent = enqueue(pay5, 0, 5);
        scanner->Start();
        // From 6 on each block's filter is asked for once until 21's; the
        // pauses double, the last one cut short at the time to build.
        int asks = 21 - 5;
        FilterBackoff backoff;
        for (;;) {
            // Time may move only once the scanner has asked and is pausing. Advancing before its
            // timer is set would lose the step, and the expected count would drift.
            ASSERT_TRUE(waitFor([&] { return timers->pending() == 1 && count(filterAsks) == asks; }));
            // Three pauses have passed by now, taking the count from 16 to 19. The filter is
            // released here, so the ask after the next pause, the 20th, finds it.
            if (comes && asks == 21 - 5 + 3) {
                std::lock_guard lock(mu);
                withheld.clear();
            }
            const auto before = timers->now();
            // The same pause function and a backoff of the test's own give the length of the
            // scanner's next pause, so one advance should end it exactly.
            timers->advance(filterPause(backoff, buildAt, before));
            ++asks;
            if (comes && asks == 21 - 5 + 4) break;
            if (timers->now() >= *buildAt) break;
        }
        // Confirms that each run ended by its own path: the filter came before the build time, or
        // the build time was reached.
        EXPECT_EQ(comes, timers->now() < *buildAt);
        auto r = answer(spent);
        ASSERT_TRUE(r && *r);
        EXPECT_EQ((*r)->SpendingTx, spend21);
        EXPECT_EQ((*r)->SpendingTxHeight, 21u);
    }
}

TEST_F(UtxoScannerTest, OneBatchAnswersSpentUnspentAndUnfoundOutpoints) {
    makeScanner();
    auto spent = enqueue(pay5, 0, 5);
    auto unspent = enqueue(coinbase(10), 0, 10);
    auto twiceA = enqueue(coinbase(12), 0, 12);
    // The same outpoint asked for twice gives two requests, and both must be answered.
    auto twiceB = enqueue(coinbase(12), 0, 12);
    auto sameBlock = enqueue(payX, 0, 22);
    // The transaction is in block 15 but has no output 7.
    auto badIndex = enqueue(coinbase(15), 7, 15);
    // This transaction is never put in the chain, so its birth block 8 is fetched and does not
    // contain it.
    bch::Transaction stranger = spending({}, {0x55});
    auto unfound = enqueue(stranger, 0, 8);
    scanner->Start();

    auto r = answer(spent);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->SpendingTx, spend21);
    EXPECT_EQ((*r)->SpendingInputIndex, 0u);
    EXPECT_EQ((*r)->SpendingTxHeight, 21u);
    // A spent outpoint carries the spending transaction and no output; an unspent one is the
    // reverse.
    EXPECT_FALSE((*r)->Output);

    r = answer(unspent);
    ASSERT_TRUE(r && *r);
    EXPECT_FALSE((*r)->SpendingTx);
    EXPECT_EQ((*r)->Output, coinbase(10).outputs[0]);

    auto a = answer(twiceA), b = answer(twiceB);
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ((*a)->Output, coinbase(12).outputs[0]);
    EXPECT_EQ((*b)->Output, (*a)->Output);
    // Every reader of one request sees the first answer.
    EXPECT_EQ(answer(twiceA)->value().Output, (*a)->Output);

    // The output is created and spent within block 22, so the scanner has to find the output and
    // still look for its spend in the same block.
    r = answer(sameBlock);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->SpendingTx, spendX);
    EXPECT_EQ((*r)->SpendingTxHeight, 22u);

    for (const auto& req : {badIndex, unfound}) {
        r = answer(req);
        // Not finding an outpoint is a successful answer with no report in it, not an error.
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
    }
    EXPECT_TRUE(logs.has(cat("Failed to find outpoint ", coinbase(15).txid(), ":7 -- invalid output index")));
    // Counts outpoints, not requests: the coinbases of 10 and 12 (the latter asked for twice), the
    // bad index and the stranger make four.
    EXPECT_EQ(linesWith("Finished batch, 4 unspent outpoints"), 1);
    // Blocks are fetched where a request is born or an open outpoint's
    // filter matches; from 10 on every coinbase pays the watched script.
    std::vector<int32_t> want{5, 8};
    // Blocks 6, 7 and 9 are absent because no request is born there and their filters do not
    // match.
    for (int32_t h = 10; h <= 24; ++h) want.push_back(h);
    std::lock_guard lock(mu);
    EXPECT_EQ(fetched, want);
}

TEST_F(UtxoScannerTest, ARequestBornBelowARunningScanWaitsForTheNextBatch) {
    makeScanner();
    gateAt = 12;
    auto first = enqueue(coinbase(12), 0, 12);
    scanner->Start();
    // The scan is now under way at block 12 and held by the gate, so the request for block 5
    // arrives too late for this batch.
    ASSERT_TRUE(waitFor([&] { return logs.has(cat("Fetching block height=12 hash=", bch::hashToHex(chain->hash(12)))); }));
    auto below = enqueue(pay5, 0, 5);
    // The semaphore keeps the permit, so this works even if the scanner has logged the fetch but
    // not yet reached the gate.
    gate.release();
    auto r = answer(first);
    ASSERT_TRUE(r && *r && (*r)->Output);
    r = answer(below);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->SpendingTx, spend21);
    // The spend is found at 21, below the tip, so the answer can come before the batch writes its
    // closing line.
    EXPECT_TRUE(waitFor([&] { return linesWith("Finished batch") == 2; }));
    std::lock_guard lock(mu);
    // The first batch began at 12; the second went back to 5.
    ASSERT_FALSE(hashReads.empty());
    EXPECT_EQ(hashReads.front(), 12u);
    // The search skips the first entry, so it finds 5 only if a later batch went back to it.
    EXPECT_NE(std::find(hashReads.begin() + 1, hashReads.end(), 5u), hashReads.end());
}

TEST_F(UtxoScannerTest, ARequestAboveTheTipWaitsWithoutSpinning) {
    makeScanner();
    auto above = enqueue(coinbase(3), 0, 100);
    scanner->Start();
    for (int s = 0; s < 60; ++s) {
        // Waits for the pause to be set before each step, so that all sixty seconds count towards
        // pauses.
        ASSERT_TRUE(waitFor([&] { return timers->pending() > 0; }));
        timers->advance(1s);
    }
    const int reads = count(bestReads);
    // Six to eight reads in sixty seconds fit a pause of about ten seconds; a scanner that spun
    // would read the tip far more often.
    EXPECT_GE(reads, 6);
    EXPECT_LE(reads, 8);
    EXPECT_EQ(count(blockFetches), 0);
    std::stop_source cancel;
    cancel.request_stop();
    // The token is already stopped, so the wait ends at once. It cancels that wait only: the
    // request stays queued and gets the shutdown answer below.
    EXPECT_EQ(above->Result(cancel.get_token()).error().message(), "get utxo request cancelled");

    // A new request wakes the scanner at once.
    auto now = enqueue(coinbase(20), 0, 20);
    auto r = answer(now);
    ASSERT_TRUE(r && *r && (*r)->Output);

    scanner->Stop();
    EXPECT_EQ(answer(above).error().message(), "neutrino shutting down");
}

TEST_F(UtxoScannerTest, ARequestThatArrivesWhileTheTipIsReadEndsThePauseAtOnce) {
    makeScanner();
    auto above = enqueue(coinbase(3), 0, 100);
    // The new request lands after the scanner has read its queue and before
    // it pauses; the pause's own time never passes here.
    std::promise<std::shared_ptr<GetUtxoRequest>> late;
    // Runs on the scanner's task in the middle of its tip read, and hands the new request back
    // through the promise.
    onBestRead = [&] { late.set_value(enqueue(coinbase(20), 0, 20)); };
    scanner->Start();
    auto r = answer(late.get_future().get());
    ASSERT_TRUE(r && *r && (*r)->Output);
    scanner->Stop();
}

TEST_F(UtxoScannerTest, AFailingNetworkFetchIsTriedSixTimesFiveSecondsApart) {
    makeScanner();
    failFetches = true;
    auto req = enqueue(coinbase(5), 0, 5);
    scanner->Start();
    for (int i = 0; i < kBlockFetchAttempts; ++i) {
        // Each failed attempt logs its counter and then pauses. Waiting for both keeps the test in
        // step, and the sixth failure is followed by a pause too.
        ASSERT_TRUE(waitFor([&] { return linesWith(cat("retryCounter:", i)) == 1 && timers->pending() > 0; })) << i;
        timers->advance(kBlockFetchRetryPause);
    }
    auto r = answer(req);
    ASSERT_FALSE(r);
    // The caller gets the fetch's own error text, not the scanner's summary of the retries.
    EXPECT_EQ(r.error().message(), cat("couldn't retrieve block ", bch::hashToHex(chain->hash(5)), " from network"));
    EXPECT_EQ(count(blockFetches), 6);
    EXPECT_TRUE(waitFor([&] { return logs.has("even after all of the retries") && logs.has("utxo scan failed: "); }));
}

TEST_F(UtxoScannerTest, StopAnswersQueuedRequestsAndRefusesNewOnes) {
    makeScanner();
    auto queued = enqueue(coinbase(5), 0, 5);
    // The scanner was never started, so it is Stop itself that must answer the queued request; a
    // second Stop must do no harm.
    scanner->Stop();
    scanner->Stop();
    scanner->Start();  // after Stop it runs nothing
    EXPECT_EQ(answer(queued).error().message(), "neutrino shutting down");
    // Calls the scanner directly because the enqueue helper expects success.
    auto late = scanner->Enqueue({{coinbase(6).hash(), 0}, {}}, 6);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "neutrino shutting down");
}

}  // namespace utxo_scanner_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
