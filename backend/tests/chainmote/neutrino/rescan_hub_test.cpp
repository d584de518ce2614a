// The rescan over the real chain service and loopback regtest peers: a full
// walk that downloads only matching blocks, new blocks and a heavier branch
// followed live, and the whole client built by NewChainService.
#include <gtest/gtest.h>

#include "hub_fixture.h"
#include "platform/bch/connection.h"
#include "platform/kvdb/lmdb_db.h"
#include "rescan_fixture.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace rescan_hub_test {

using namespace std::chrono_literals;
using bch::cat;
using test::RegtestChain;
using test::RegtestPeer;
using test::waitFor;

std::vector<bch::Address> fiveAddresses() {
    std::vector<bch::Address> v;
    for (uint8_t i = 1; i <= 5; ++i) v.push_back(testAddress(i));
    return v;
}

std::vector<test::RegtestPayment> paymentsTo(const std::vector<bch::Address>& addrs,
                                             const std::vector<int32_t>& heights) {
    std::vector<test::RegtestPayment> v;
    for (size_t i = 0; i < heights.size(); ++i) v.push_back({heights[i], bch::payToAddress(addrs[i % addrs.size()])});
    return v;
}

// The payment transactions of each paid height.
std::map<int32_t, std::vector<bch::Hash256>> paidAt(const RegtestChain& c, const std::vector<int32_t>& heights) {
    std::map<int32_t, std::vector<bch::Hash256>> m;
    for (int32_t h : heights) m[h] = {c.block(h).transactions.at(1).hash()};
    return m;
}

class RescanHub : public HubFixture {
protected:
    RescanHub() {
        tune = [](ChainHubConfig&, ChainHubSettings& s) {
            s.filterHeaderSync = true;
            // A withheld filter costs a turn of this much manual time.
            s.queryTimeout = 1s;
        };
    }
    ~RescanHub() override {
        quit.request_stop();
        if (rescan) rescan->WaitForShutdown();
    }

    void launch(std::shared_ptr<RegtestChain> c) {
        chain = std::move(c);
        peer = startPeer(chain);
        makeHub({at(*peer)});
        ASSERT_TRUE(hub->Start());
        ASSERT_TRUE(waitFor(
            [&] {
                // The block notifications of the last batch go out after
                // it is stored; a subscription only reaches what they did.
                auto best = hub->BestBlockStamp();
                return hub->IsFullySynced() && best && best->height == chain->tipHeight() &&
                       hub->blockManager().filterHeaderTip().first == uint32_t(chain->tipHeight());
            },
            std::chrono::seconds(30)));
    }
    void startRescan(std::vector<bch::Address> addrs) {
        RescanOptions o;
        o.WatchAddrs = std::move(addrs);
        o.Quit = quit.get_token();
        rec.attach(o);
        // When each block was first reported, on the hub's clock, and how
        // many filter requests the first peer had had by then.
        o.NotificationHandlers.OnFilteredBlockConnected =
            [this, recorded = o.NotificationHandlers.OnFilteredBlockConnected](
                int32_t h, const bch::BlockHeader& header, const std::vector<bch::Transaction>& txs) {
                {
                    std::lock_guard lock(reportedMu);
                    if (reportedAt.try_emplace(h, timers->now()).second)
                        requestsWhenReported[h] = peer->getCFiltersRequests();
                }
                recorded(h, header, txs);
            };
        auto r = hub->NewRescan(std::move(o));
        ASSERT_TRUE(r);
        rescan = std::move(*r);
        done = rescan->Start();
    }
    // A 20-block chain, walked by a rescan of the five addresses that now
    // follows new blocks.
    void followTwentyBlocks() {
        ASSERT_NO_FATAL_FAILURE(launch(makeChain(20)));
        ASSERT_NO_FATAL_FAILURE(startRescan(fiveAddresses()));
        ASSERT_TRUE(rec.reachedHeight(20));
        ASSERT_TRUE(waitFor([&] { return logs.has("Rescan became current at 20"); }));
    }
    void announceTip() {
        bch::BlockHash tip;
        peer->withChain([&](RegtestChain& c) { tip = c.hash(c.tipHeight()); });
        peer->sendFrame("inv", bch::encodePayload(bch::MsgInv{{{bch::InvType::Block, tip}}}));
    }

    // Moves the clock half a second at a time, each step once the peer has
    // read all that was sent to it, until done() holds or the bound is met.
    bool stepUntil(const std::function<bool()>& done, int steps = 400) {
        for (int i = 0; i < steps && !done(); ++i) {
            if (!peer->roundTrip()) return false;
            timers->advance(500ms);
        }
        return done();
    }
    bool reportedUpTo(int32_t h) {
        auto r = rec.reported();
        return !r.empty() && r.back() == h;
    }
    // Two new blocks, each paying the first watched address, announced.
    std::vector<bch::Hash256> payInTwoNewBlocks() {
        std::vector<bch::Hash256> paid;
        peer->withChain([&](RegtestChain& c) {
            const bch::Bytes script = bch::payToAddress(testAddress(1));
            for (int32_t from : {2, 3}) {
                auto tx = spending({c.block(from).transactions[0].hash(), 0}, script);
                paid.push_back(tx.hash());
                c.extendWith({tx});
            }
        });
        announceTip();
        return paid;
    }
    int cfiltersFor(int32_t h) {
        int n = 0;
        for (const auto& m : peer->receivedGetCFilters())
            if (int32_t(m.startHeight) <= h && chain->heightOf(m.stopHash).value_or(-1) >= h) ++n;
        return n;
    }

    std::shared_ptr<RegtestChain> chain;
    std::shared_ptr<RegtestPeer> peer;
    Recorder rec;
    std::mutex reportedMu;
    std::map<int32_t, std::chrono::system_clock::time_point> reportedAt;
    std::map<int32_t, int> requestsWhenReported;
    std::stop_source quit;
    std::unique_ptr<Rescan> rescan;
    std::future<Status> done;
};

TEST_F(RescanHub, FullWalkThenLiveBlocksAndAHeavierBranch) {
    const auto addrs = fiveAddresses();
    const std::vector<int32_t> paid{100, 700, 1200, 1900, 2400, 2450};
    launch(makeChain(2500, paymentsTo(addrs, paid)));
    startRescan(addrs);
    ASSERT_TRUE(rec.reachedHeight(2500));

    EXPECT_EQ(rec.reported(), range(1, 2500));
    const auto expected = paidAt(*chain, paid);
    for (int32_t h = 1; h <= 2500; ++h) {
        auto it = expected.find(h);
        ASSERT_EQ(rec.relevant[h], it == expected.end() ? std::vector<bch::Hash256>{} : it->second) << h;
    }
    // Only the paid blocks were downloaded; filters came a thousand at a time.
    EXPECT_EQ(peer->getDataRequests(), int(paid.size()));
    EXPECT_LE(peer->getCFiltersRequests(), 4);

    // New blocks come through the subscription.
    peer->withChain([](RegtestChain& c) { c.extend(3); });
    announceTip();
    ASSERT_TRUE(rec.reachedHeight(2503)) << (done.wait_for(0s) == std::future_status::ready ? done.get().error().message() : "running");

    // A heavier branch from 2500: the rescan steps back to it, then reports
    // the branch.
    const size_t before = rec.snapshot().size();
    peer->withChain([](RegtestChain& c) { c.forkFrom(2500, 6, 7); });
    announceTip();
    ASSERT_TRUE(rec.reachedHeight(2506));
    std::vector<std::string> want;
    for (int32_t h = 2503; h > 2500; --h) {
        want.push_back(cat("filtered-disconnected ", h));
        want.push_back(cat("disconnected ", h));
    }
    for (int32_t h = 2501; h <= 2506; ++h) {
        want.push_back(cat("filtered ", h, " []"));
        want.push_back(cat("connected ", h));
    }
    EXPECT_EQ(rec.since(before), want);

    // The chain service's spend question: the payment of block 100 is unspent.
    const auto& pay100 = chain->block(100).transactions.at(1);
    RescanOptions q;
    q.StartBlock.Height = 100;
    EXPECT_EQ(hub->GetUtxo(q).error().message(), "must pass exactly one OutPoint");
    q.WatchInputs.push_back({{pay100.hash(), 0}, pay100.outputs[0].script});
    auto report = hub->GetUtxo(q);
    ASSERT_TRUE(report && *report) << (report ? "no report" : report.error().message());
    EXPECT_EQ((*report)->Output, pay100.outputs[0]);
}

// The rescan follows new blocks; the only peer withholds the first new
// block's filter for its first two requests. Having let a turn pass for that
// block, it is not asked for it again: the filter is built from the block,
// which is reported with its payment before the next one, whose payment is
// found too.
TEST_F(RescanHub, AFollowedBlockWhoseFilterIsWithheldIsReportedBeforeAnyLaterBlock) {
    ASSERT_NO_FATAL_FAILURE(followTwentyBlocks());
    peer->misbehave(misbehaving([](auto& m) {
        m.withholdFilterAt = 21;
        m.withholdFilterRequests = 2;
    }));
    const auto paid = payInTwoNewBlocks();
    ASSERT_TRUE(stepUntil([&] { return reportedUpTo(22); }));
    EXPECT_EQ(rec.reported(), range(1, 22));
    EXPECT_EQ(rec.relevant[21], std::vector<bch::Hash256>{paid[0]});
    EXPECT_EQ(rec.relevant[22], std::vector<bch::Hash256>{paid[1]});
    EXPECT_EQ(cfiltersFor(21), 1);
}

// No peer ever serves the filter: 50 s after the first request for it, which
// the only peer let pass and is not asked again, the filter is built from the
// block, checked against the stored filter header, and the payment found. The
// UTXO scanner's spend question waits the same way. The peers' turns are the
// package's own, as a player's client has them.
TEST_F(RescanHub, AFilterNoPeerServesIsBuiltFromTheBlockFiftySecondsAfterItsFirstRequest) {
    tune = [](ChainHubConfig&, ChainHubSettings& s) { s.filterHeaderSync = true; };
    ASSERT_NO_FATAL_FAILURE(followTwentyBlocks());
    peer->misbehave(misbehaving([](auto& m) {
        m.withholdFilterAt = 21;
        m.withholdFilterRequests = 1'000'000;
    }));
    const auto paid = payInTwoNewBlocks();
    ASSERT_TRUE(waitFor([&] { return cfiltersFor(21) == 1; }));
    auto firstAsked = timers->now();
    ASSERT_TRUE(stepUntil([&] { return hub->SyncReason() == "waiting for the filter of block 21"; }))
        << hub->SyncReason();
    // Due 50 s after that request: the clock goes no further.
    ASSERT_TRUE(stepUntil([&] { return timers->now() - firstAsked >= kFilterBuildAfter; }));
    ASSERT_TRUE(waitFor([&] { return reportedUpTo(22); }));
    EXPECT_EQ(timers->now() - firstAsked, kFilterBuildAfter);
    EXPECT_EQ(cfiltersFor(21), 1);
    EXPECT_EQ(rec.reported(), range(1, 22));
    EXPECT_EQ(rec.relevant[21], std::vector<bch::Hash256>{paid[0]});
    EXPECT_EQ(rec.relevant[22], std::vector<bch::Hash256>{paid[1]});
    EXPECT_TRUE(logs.has(cat("No peer served the filter of block 21 (", bch::hashToHex(chain->hash(21)),
                             "), built it from the block")));
    EXPECT_EQ(hub->SyncReason(), "");

    // The output block 21 pays is spent in a new block 23 whose filter no
    // peer serves either: the spend is reported once the filter is built.
    bch::Transaction spend;
    peer->withChain([&](RegtestChain& c) {
        spend = spending({paid[0], 0}, {0x51});
        c.extendWith({spend});
    });
    peer->misbehave(misbehaving([](auto& m) {
        m.withholdFilterAt = 23;
        m.withholdFilterRequests = 1'000'000;
    }));
    announceTip();
    ASSERT_TRUE(stepUntil([&] { return hub->BestBlockStamp() && hub->BestBlockStamp()->height == 23; }));
    ASSERT_TRUE(waitFor([&] { return cfiltersFor(23) == 1; }));
    firstAsked = timers->now();
    RescanOptions q;
    q.StartBlock.Height = 21;
    q.WatchInputs.push_back({{paid[0], 0}, bch::payToAddress(testAddress(1))});
    std::optional<Result<std::optional<SpendReport>>> report;
    std::atomic<bool> answered{false};
    std::jthread asking([&] {
        report = hub->GetUtxo(q);
        answered = true;
    });
    ASSERT_TRUE(stepUntil([&] { return answered.load() || timers->now() - firstAsked >= kFilterBuildAfter; }));
    ASSERT_TRUE(waitFor([&] { return answered.load(); }));
    EXPECT_LE(timers->now() - firstAsked, kFilterBuildAfter);
    asking.join();
    ASSERT_TRUE(report && *report && **report) << (report && !*report ? report->error().message() : "no report");
    ASSERT_TRUE((**report)->SpendingTx);
    EXPECT_EQ((**report)->SpendingTx->hash(), spend.hash());
    EXPECT_EQ((**report)->SpendingTxHeight, 23u);
}

// The only peer lets its turn for a new block's filter pass, so the rescan
// pauses; a filter peer that connects ends the pause at once and serves the
// filter, the clock standing still.
TEST_F(RescanHub, AFilterPeerConnectingEndsThePauseForAWithheldFilter) {
    ASSERT_NO_FATAL_FAILURE(followTwentyBlocks());
    peer->misbehave(misbehaving([](auto& m) {
        m.withholdFilterAt = 21;
        m.withholdFilterRequests = 1'000'000;
    }));
    const auto paid = payInTwoNewBlocks();
    // Pauses long enough that only their end would bring the next try.
    ASSERT_TRUE(stepUntil([&] { return logs.has("asking again in 6400 ms"); }));
    const auto before = timers->now();
    auto other = startPeer(chain);
    connect(*other);
    ASSERT_TRUE(waitFor([&] { return reportedUpTo(22); }));
    EXPECT_EQ(timers->now(), before);
    EXPECT_EQ(rec.relevant[21], std::vector<bch::Hash256>{paid[0]});
    EXPECT_EQ(cfiltersFor(21), 1);  // the withholder is not asked again
    EXPECT_EQ(hub->SyncReason(), "");
}

// The only peer serves a false filter header for a new block and withholds
// its filter: the filter built from the block contradicts the stored header,
// which is disputed and rolled back rather than used or asked for forever.
TEST_F(RescanHub, AFilterBuiltFromTheBlockThatContradictsTheStoredHeaderDisputesIt) {
    ASSERT_NO_FATAL_FAILURE(followTwentyBlocks());
    peer->misbehave(misbehaving([](auto& m) {
        m.fakeFilterAt = 21;
        m.withholdFilterAt = 21;
        m.withholdFilterRequests = 1'000'000;
    }));
    payInTwoNewBlocks();
    ASSERT_TRUE(stepUntil([&] { return logs.has("Stored filter headers from height=21 are wrong"); }));
    EXPECT_TRUE(logs.has(cat("The filter built from block 21 (", bch::hashToHex(chain->hash(21)),
                             ") contradicts its stored filter header, disputing it")));
    EXPECT_TRUE(waitFor([&] { return hub->blockManager().filterHeaderTip().first == 20; }));
    EXPECT_TRUE(waitFor([&] { return hub->IsBanned(at(*peer)); }));
    EXPECT_EQ(rec.reported(), range(1, 20));
}

// The hub stops while the rescan waits for a withheld filter: the rescan ends
// with its exit error, the clock standing still, after at most one more
// request.
TEST_F(RescanHub, TheHubsStopEndsARescanWaitingForAFilter) {
    ASSERT_NO_FATAL_FAILURE(followTwentyBlocks());
    peer->misbehave(misbehaving([](auto& m) {
        m.withholdFilterAt = 21;
        m.withholdFilterRequests = 1'000'000;
    }));
    payInTwoNewBlocks();
    ASSERT_TRUE(waitFor([&] { return cfiltersFor(21) >= 1; }));
    const int before = cfiltersFor(21);
    ASSERT_TRUE(hub->Stop());
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get().error().message(), "rescan exited");
    EXPECT_LE(cfiltersFor(21) - before, 1);
    EXPECT_EQ(rec.reported(), range(1, 20));
}

// The only peer serves a batch of filters but one, far from the block the
// batch was asked for. That block's own 50 s, counted from the first request
// that left it out, end the fetch, and its filter is built then, not once the
// batch's turns have run out. The peers' turns are the package's own.
TEST_F(RescanHub, AFilterWithheldInsideABatchIsBuiltFiftySecondsAfterItsFirstRequest) {
    tune = [](ChainHubConfig&, ChainHubSettings& s) { s.filterHeaderSync = true; };
    const auto addrs = fiveAddresses();
    ASSERT_NO_FATAL_FAILURE(launch(makeChain(30, paymentsTo(addrs, {25}))));
    peer->misbehave(misbehaving([](auto& m) {
        m.withholdFilterAt = 25;
        m.withholdFilterRequests = 1'000'000;
    }));
    const auto firstAsked = timers->now();
    startRescan(addrs);
    ASSERT_TRUE(rec.reachedHeight(24));
    ASSERT_TRUE(stepUntil([&] { return timers->now() - firstAsked >= kFilterBuildAfter; }));
    ASSERT_TRUE(waitFor([&] { return reportedUpTo(30); })) << hub->SyncReason();
    EXPECT_EQ(timers->now() - firstAsked, kFilterBuildAfter);
    EXPECT_EQ(rec.reported(), range(1, 30));
    EXPECT_EQ(rec.relevant[25], paidAt(*chain, {25})[25]);
    EXPECT_TRUE(logs.has(cat("No peer served the filter of block 25 (", bch::hashToHex(chain->hash(25)),
                             "), built it from the block")));
}

// The sync peer keeps filters back and announces its tip again every 5 s,
// which shows nothing new: its turn ends at its first silence of a time-out
// (10 s for one filter, 30 s for a batch) however often it announces. With
// an honest peer beside it, that peer serves the filter then; alone, each
// filter is built from its block 50 s after the first request for it that
// went unanswered, a later block's filter asked for while an earlier one
// waits, on its own clock, even when the chain grows during the turn (which
// asks the withholder once more). The peers' turns are the package's own.
struct ReannouncedCase {
    const char* name;
    bool batch;    // inside the first 1,000-filter batch of a walk; else blocks the rescan follows
    int withheld;  // blocks in a row whose filters it keeps back
    bool honest;   // an honest filter peer beside it
    std::optional<std::chrono::seconds> growsAt;  // the withholder mines one more block then
    std::chrono::seconds firstBy, restBy;          // each payment reported by then, from the first one's block
    int requests;  // the withholder's filter requests until the first payment is reported
};

void PrintTo(const ReannouncedCase& c, std::ostream* os) { *os << c.name; }

class AReannouncingWithholder : public RescanHub, public ::testing::WithParamInterface<ReannouncedCase> {
protected:
    // Half a second at a time, once the peers have read what was sent to
    // them, up to origin + until; the withholder announces its tip every
    // 5 s. The first time each height is seen asked for is noted.
    void runTo(std::chrono::seconds until) {
        while (timers->now() < origin + until) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(timers->now() - origin);
            for (int32_t h : paid)
                if (cfiltersFor(h) > 0) firstAsked.try_emplace(h, since);
            if (since > 0s && since % 5s == 0s) announceTip();
            if (GetParam().growsAt && since == *GetParam().growsAt && !grown) {
                grown = true;
                peer->withChain([](RegtestChain& c) { c.extend(1); });
                announceNewTip();
                // The new height asks the withholder again, at once.
                EXPECT_TRUE(waitFor([&] { return cfiltersFor(paid.front()) >= 2; }));
            }
            ASSERT_TRUE(peer->roundTrip());
            if (honest) {
                ASSERT_TRUE(honest->roundTrip());
            }
            timers->advance(500ms);
        }
    }
    // The withholder announces the new tip, then the honest peer: the
    // withholder is not taken for a peer behind (its announcement, come
    // while the headers are fetched from the other, would show no height).
    void announceNewTip() {
        const auto tip = chain->tipHeight();
        for (const auto& p : {peer, honest}) {
            if (!p) continue;
            p->sendMessage(bch::MsgInv{{{bch::InvType::Block, chain->hash(tip)}}});
            ASSERT_TRUE(waitFor([&] {
                auto sp = hub->PeerByAddr(at(*p));
                return sp && sp->peer().lastBlock() == tip;
            }));
        }
    }
    bool paidReported(size_t n) {
        std::lock_guard lock(rec.mu);
        for (size_t i = 0; i < n; ++i)
            if (!rec.relevant.contains(paid[i])) return false;
        return true;
    }
    std::string timesSoFar() {
        std::string s = cat("withholder's requests until the first payment: ", requestsUntilFirst(), "; ");
        std::lock_guard lock(reportedMu);
        for (int32_t h : paid) {
            auto at = reportedAt.find(h);
            s += cat("block ", h, ": asked first at ",
                     firstAsked.contains(h) ? std::chrono::duration<double>(firstAsked[h]).count() : -1.0,
                     " s, reported at ",
                     at == reportedAt.end() ? -1.0 : std::chrono::duration<double>(at->second - origin).count(),
                     " s; ");
        }
        return s;
    }
    int requestsUntilFirst() {
        std::lock_guard lock(reportedMu);
        auto it = requestsWhenReported.find(paid.front());
        return (it == requestsWhenReported.end() ? peer->getCFiltersRequests() : it->second) - requestsBefore;
    }
    // Runs to origin + by, then waits for the first n payments without
    // moving the clock; if they are late, goes on (up to 400 s) to tell when.
    void expectReportedBy(size_t n, std::chrono::seconds by) {
        runTo(by);
        if (waitFor([&] { return paidReported(n); })) return;
        for (auto t = by; t < 400s && !paidReported(n); t += 1s) {
            runTo(t);
            waitFor([&] { return paidReported(n); }, 100ms);
        }
        ADD_FAILURE() << "the first " << n << " payments not reported by " << by.count() << " s: " << timesSoFar();
    }

    std::shared_ptr<RegtestPeer> honest;
    std::vector<int32_t> paid;
    std::chrono::system_clock::time_point origin;
    std::map<int32_t, std::chrono::milliseconds> firstAsked;
    int requestsBefore = 0;
    bool grown = false;
};

TEST_P(AReannouncingWithholder, HoldsNoFilterBeyondItsTurnOrItsBlocksTime) {
    const ReannouncedCase& c = GetParam();
    tune = [](ChainHubConfig&, ChainHubSettings& s) { s.filterHeaderSync = true; };
    const auto addrs = fiveAddresses();
    const auto withhold = [&](int32_t from) {
        peer->misbehave(misbehaving([&](auto& m) {
            m.withholdFilterAt = from;
            m.withholdFilterThrough = from + c.withheld - 1;
            m.withholdFilterRequests = 1'000'000;
        }));
    };
    if (c.batch) {
        paid = {500};
        ASSERT_NO_FATAL_FAILURE(launch(makeChain(1000, paymentsTo(addrs, paid))));
        if (c.honest) {
            honest = startPeer(chain);
            connect(*honest);
        }
        withhold(500);
        origin = timers->now();
        requestsBefore = peer->getCFiltersRequests();
        startRescan(addrs);
        // The withholder's batch is in, less the one it keeps back, so its
        // silence starts now.
        ASSERT_TRUE(waitFor([&] {
            return hub->getFilterFromCache(chain->hash(1000), filterdb::FilterType::Regular).has_value();
        }));
    } else {
        ASSERT_NO_FATAL_FAILURE(followTwentyBlocks());
        if (c.honest) {
            honest = startPeer(chain);
            connect(*honest);
        }
        withhold(21);
        peer->withChain([&](RegtestChain& ch) {
            for (int i = 0; i < c.withheld; ++i) {
                paid.push_back(ch.extendWith(
                    {spending({ch.block(2 + i).transactions[0].hash(), 0}, bch::payToAddress(addrs[0]))}));
            }
        });
        requestsBefore = peer->getCFiltersRequests();
        announceNewTip();
        origin = timers->now();
        ASSERT_TRUE(waitFor([&] { return cfiltersFor(21) > 0; }));
    }
    if (paid.size() > 1) {
        // The first one's turn passes at 10 s: the later blocks are asked
        // for then, while it waits.
        runTo(10s);
        EXPECT_TRUE(waitFor([&] { return cfiltersFor(paid[1]) > 0; }));
    }
    expectReportedBy(1, c.firstBy);
    expectReportedBy(paid.size(), c.restBy);
    for (int32_t h : paid) EXPECT_EQ(rec.relevant[h], paidAt(*chain, {h})[h]) << h;
    EXPECT_EQ(requestsUntilFirst(), c.requests) << timesSoFar();
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
}

INSTANTIATE_TEST_SUITE_P(
    RescanHub, AReannouncingWithholder,
    ::testing::Values(ReannouncedCase{"OneFilterBesideAnHonestPeer", false, 1, true, {}, 10s, 10s, 1},
                      ReannouncedCase{"InsideABatchBesideAnHonestPeer", true, 1, true, {}, 30s, 30s, 1},
                      ReannouncedCase{"InsideABatchAlone", true, 1, false, {}, 50s, 50s, 1},
                      ReannouncedCase{"InsideABatchAloneWhileTheChainGrows", true, 1, false, 25s, 50s, 50s, 2},
                      ReannouncedCase{"FourInARowAlone", false, 4, false, {}, 50s, 60s, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// An honest peer that has not seen the blocks yet is asked for a withheld
// filter after the withholder's turn. It announces a block above the height
// it was asked at (asked again: its one new request of the turn), then the
// block itself without being asked again. Its turn passes, yet it did not
// keep the filter back: it is asked anew at once and serves it, rather than
// being passed over until the filter is built 50 s after the first request.
TEST_F(RescanHub, APeerThatCaughtUpDuringItsTurnWithoutBeingAskedAgainIsAskedAnew) {
    tune = [](ChainHubConfig&, ChainHubSettings& s) { s.filterHeaderSync = true; };
    ASSERT_NO_FATAL_FAILURE(followTwentyBlocks());
    auto behind = startPeer(chain);
    connect(*behind);
    behind->knowUpTo(20);
    peer->misbehave(misbehaving([](auto& m) {
        m.withholdFilterAt = 23;
        m.withholdFilterRequests = 1'000'000;
    }));
    bch::Hash256 payment;
    peer->withChain([&](RegtestChain& c) {
        c.extend(2);
        const auto tx = spending({c.block(2).transactions[0].hash(), 0}, bch::payToAddress(testAddress(1)));
        payment = tx.hash();
        c.extendWith({tx});
    });
    announceTip();
    ASSERT_TRUE(rec.reachedHeight(22));
    ASSERT_TRUE(waitFor([&] { return cfiltersFor(23) == 1; }));
    const auto asked = timers->now();
    auto behindAsked = [&] {
        int n = 0;
        for (const auto& m : behind->receivedGetCFilters()) n += chain->heightOf(m.stopHash) == 23;
        return n;
    };
    auto step = [&](std::chrono::milliseconds d) {
        ASSERT_TRUE(peer->roundTrip());
        ASSERT_TRUE(behind->roundTrip());
        timers->advance(d);
    };
    // The withholder's turn passes; the peer behind is asked at 10 s.
    for (int i = 0; i < 20; ++i) step(500ms);
    ASSERT_TRUE(waitFor([&] { return behindAsked() == 1; }));
    step(2s);
    behind->knowUpTo(21);
    behind->sendMessage(bch::MsgInv{{{bch::InvType::Block, chain->hash(21)}}});
    ASSERT_TRUE(waitFor([&] { return behindAsked() == 2; }));
    step(2s);
    behind->catchUp();
    // Silent since it was asked again at 12 s: its turn ends at 22 s.
    for (int i = 0; i < 16; ++i) step(500ms);
    ASSERT_EQ(timers->now() - asked, 22s);
    ASSERT_TRUE(waitFor([&] { return reportedUpTo(23); })) << hub->SyncReason();
    EXPECT_EQ(rec.relevant[23], std::vector<bch::Hash256>{payment});
    EXPECT_EQ(behindAsked(), 3);
    EXPECT_EQ(timers->now() - asked, 22s);
}

// A reorganisation replaces the blocks above 20 while the rescan, following
// the chain, waits for the filter of one of them (standing on the fork, or on
// a block the reorganisation removes): a fetch under way whose answer comes
// late (after the new headers, or after the new filter headers), or a filter
// no peer ever serves. The rescan keeps running; the new branch's payments,
// one in a replaced height and one above the old tip, are each reported
// once, within a second of the filter that held them up (the one served
// late, or the one built 50 s after its first request). The peers' turns are
// the package's own.
struct ReorgCase {
    const char* name;
    enum class Filter { AnsweredAfterTheNewHeaders, AnsweredAfterTheNewFilterHeaders, NeverServed } filter;
    int32_t lateAt;  // the block whose filter comes late, on either branch
};

class ReorgWhileWaitingForAFilter : public RescanHub, public ::testing::WithParamInterface<ReorgCase> {};

TEST_P(ReorgWhileWaitingForAFilter, KeepsTheRescanRunningAndReportsTheNewPaymentsOnce) {
    using Filter = ReorgCase::Filter;
    const Filter late = GetParam().filter;
    const int32_t lateAt = GetParam().lateAt;
    tune = [](ChainHubConfig&, ChainHubSettings& s) { s.filterHeaderSync = true; };
    ASSERT_NO_FATAL_FAILURE(followTwentyBlocks());
    if (late == Filter::NeverServed)
        peer->misbehave(misbehaving([&](auto& m) {
            m.withholdFilterAt = lateAt;
            m.withholdFilterRequests = 1'000'000;
        }));
    else
        peer->delay([lateAt](const bch::Message& m) {
            const auto* r = std::get_if<bch::MsgGetCFilters>(&m);
            return r && r->startHeight == uint32_t(lateAt);
        });
    // Three blocks; the rescan reports those below lateAt and waits there.
    peer->withChain([](RegtestChain& c) { c.extend(3); });
    announceTip();
    if (late == Filter::NeverServed) {
        // Its peer's turn passes, the clock going no further: the rescan then
        // waits for the filter whenever it gets to run, long before the
        // filter is built 50 s after the request.
        const auto waiting = [&] { return hub->SyncReason() == cat("waiting for the filter of block ", lateAt); };
        ASSERT_TRUE(waitFor([&] { return cfiltersFor(lateAt) > 0; }));
        const auto asked = timers->now();
        ASSERT_TRUE(stepUntil([&] { return waiting() || timers->now() - asked >= QueryTimeout; }));
        ASSERT_TRUE(waitFor(waiting)) << hub->SyncReason();
    } else {
        ASSERT_TRUE(waitFor([&] { return peer->delayedCount() > 0; }));
    }
    ASSERT_TRUE(rec.reachedHeight(lateAt - 1));

    // The branch: 21' to 24', paying the first address in 22' and the second
    // in 24'.
    const auto addrs = fiveAddresses();
    std::vector<std::string> paid;
    peer->withChain([&](RegtestChain& c) {
        c.forkFrom(20, 1, 9);
        const auto pay22 = spending({c.block(2).transactions[0].hash(), 0}, bch::payToAddress(addrs[0]));
        c.extendWith({pay22}, 1);
        const auto pay24 = spending({c.block(3).transactions[0].hash(), 0}, bch::payToAddress(addrs[1]));
        c.extendWith({pay24});
        paid = {pay22.txid().substr(0, 8), pay24.txid().substr(0, 8)};
    });
    announceTip();
    const bch::BlockHash tip = chain->hash(24);
    ASSERT_TRUE(waitFor([&] { return hub->BlockHeaders().chainTip()->first.hash() == tip; }));
    std::chrono::system_clock::time_point available;
    if (late == Filter::AnsweredAfterTheNewFilterHeaders) {
        ASSERT_TRUE(waitFor([&] { return hub->blockManager().filterHeaderTip().first == 24; }));
    }
    if (late == Filter::NeverServed) {
        // The first request for the new block; its filter is due 50 s on.
        ASSERT_TRUE(stepUntil([&] { return cfiltersFor(lateAt) > 0; }))
            << (done.wait_for(0s) == std::future_status::ready ? done.get().error().message() : hub->SyncReason());
        available = timers->now() + kFilterBuildAfter;
    } else {
        available = timers->now();
        peer->sendDelayed();
    }
    // Up to the filter's time as fast as the peer reads, then patiently.
    ASSERT_TRUE(stepUntil([&] { return reportedUpTo(24) || timers->now() >= available; }));
    ASSERT_TRUE(patientlyUntil([&] { return reportedUpTo(24); }))
        << (done.wait_for(0s) == std::future_status::ready ? done.get().error().message() : hub->SyncReason());
    EXPECT_LE(timers->now(), available + 1s);
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    // The old blocks below lateAt, then the branch.
    auto want = range(1, lateAt - 1);
    for (int32_t h = 21; h <= 24; ++h) want.push_back(h);
    EXPECT_EQ(rec.reported(), want);
    const auto calls = rec.snapshot();
    for (const auto& [h, id] : {std::pair{22, paid[0]}, std::pair{24, paid[1]}}) {
        EXPECT_EQ(std::count(calls.begin(), calls.end(), cat("filtered ", h, " [", id, ",]")), 1) << h;
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [&](const std::string& c) {
                                    return c.starts_with("filtered ") && c.find(id) != std::string::npos;
                                }),
                  1)
            << h;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RescanHub, ReorgWhileWaitingForAFilter,
    ::testing::Values(
        ReorgCase{"AFetchUnderWayAnsweredAfterTheNewHeaders", ReorgCase::Filter::AnsweredAfterTheNewHeaders, 22},
        ReorgCase{"AFetchUnderWayAnsweredAfterTheNewFilterHeaders",
                  ReorgCase::Filter::AnsweredAfterTheNewFilterHeaders, 21},
        ReorgCase{"AFilterNeverServed", ReorgCase::Filter::NeverServed, 22}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole client as the wallet builds it, on real timers, against three
// loopback peers.
TEST(LightClient, EndToEnd) {
    std::stop_source quit;
    LogLines logs;
    test::TempDir dir;
    auto db = kvdb::Db::open((dir.path() / "walletdb.dat").string());
    ASSERT_TRUE(db);
    const auto addrs = fiveAddresses();
    const std::vector<int32_t> paid{40, 90, 150, 151, 299};
    auto chain = std::make_shared<RegtestChain>(300, *systemClock(), paymentsTo(addrs, paid));
    std::vector<std::unique_ptr<RegtestPeer>> peers;
    ChainServiceConfig cfg;
    cfg.DataDir = dir.str();
    cfg.Database = db->get();
    cfg.ChainParams = &chain->params();
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<RegtestPeer>(chain));
        ASSERT_TRUE(peers.back()->start());
        peers.back()->setAskForAnnouncedTxs(true);
        cfg.ConnectPeers.push_back(cat("127.0.0.1:", peers.back()->port()));
    }
    auto made = NewChainService(cfg);
    ASSERT_TRUE(made) << made.error().message();
    auto& service = **made;
    std::mutex mu;
    std::vector<bch::Hash256> pooled;
    service.RegisterCustomMempoolCallback([&](const bch::Transaction& tx) {
        std::lock_guard lock(mu);
        pooled.push_back(tx.hash());
    });
    ASSERT_TRUE(service.Start());
    auto& hub = dynamic_cast<ChainHub&>(service);
    ASSERT_TRUE(waitFor(
        [&] {
            return service.IsFullySynced() && service.PeerCount() == 3 &&
                   hub.blockManager().filterHeaderTip().first == 300;
        },
        std::chrono::seconds(60)));
    auto best = service.BestBlock();
    ASSERT_TRUE(best);
    EXPECT_EQ(best->Height, 300);
    EXPECT_EQ(best->Hash, bch::hashToHex(chain->hash(300)));

    Recorder rec;
    RescanOptions o;
    o.WatchAddrs = addrs;
    o.Quit = quit.get_token();
    rec.attach(o);
    auto rescan = service.NewRescan(o);
    ASSERT_TRUE(rescan);
    auto done = (*rescan)->Start();
    ASSERT_TRUE(rec.reachedHeight(300));
    EXPECT_EQ(rec.reported(), range(1, 300));
    const auto expected = paidAt(*chain, paid);
    for (const auto& [h, txs] : expected) EXPECT_EQ(rec.relevant[h], txs) << h;

    // A sent transaction comes back from a peer through the pool's callback.
    const bch::Transaction tx = spending({chain->block(10).transactions[0].hash(), 0}, {0x51});
    auto sent = service.SendTransactionInSynch(tx);
    EXPECT_TRUE(sent.Errors.empty());
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mu);
        return std::find(pooled.begin(), pooled.end(), tx.hash()) != pooled.end();
    }));

    // Stop ends every task, the rescan's included.
    ASSERT_TRUE(service.Stop());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get().error().message(), "rescan block subscription was canceled");
    (*rescan)->WaitForShutdown();
}

}  // namespace rescan_hub_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
