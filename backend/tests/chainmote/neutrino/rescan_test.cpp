// The rescan over a chain source that the test drives: the walk and what it
// reports, start resolution, following the chain live with reorganisations,
// rewinds and missing filters, the errors and texts, and when Update
// returns.
#include <gtest/gtest.h>

#include <future>
#include <semaphore>

#include "chainmote/neutrino/mempool.h"
#include "rescan_fixture.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace rescan_test {

using namespace std::chrono_literals;
using bch::cat;
using test::RegtestChain;
using test::waitFor;

std::string shortId(const bch::Transaction& tx) { return tx.txid().substr(0, 8); }

class RescanTest : public ::testing::Test {
protected:
    ~RescanTest() override {
        quit.request_stop();
        if (rescan) rescan->WaitForShutdown();
        if (HasFailure()) {
            for (const auto& c : rec.snapshot()) std::printf("call: %s\n", c.c_str());
            std::lock_guard lock(logs.mu);
            for (const auto& l : logs.lines) std::printf("log: %s\n", l.c_str());
        }
    }

    void makeChain(int32_t blocks, std::vector<test::RegtestPayment> payments = {}) {
        chain = std::make_shared<RegtestChain>(blocks, *timers->manualClock(), std::move(payments));
        source = std::make_shared<FakeChainSource>(chain, timers);
    }
    RescanOptions options(BlockStamp start = {}) {
        RescanOptions o;
        o.StartBlock = std::move(start);
        o.Quit = quit.get_token();
        rec.attach(o);
        return o;
    }
    void start(RescanOptions o) {
        rescan = std::make_unique<ChainRescan>(source, std::move(o));
        done = rescan->Start();
    }
    Status update(RescanUpdate u) { return rescan->Update(u, std::chrono::steady_clock::now() + 10s); }
    Status rewind(int32_t h) { return update(RescanUpdate{h, {}}); }
    // The run's end error, waited for with a bound.
    std::string endText() {
        if (done.wait_for(10s) != std::future_status::ready) return "still running";
        auto s = done.get();
        return s ? "" : s.error().message();
    }
    bool becameCurrent(int times = 1) {
        return waitFor([&] {
            std::lock_guard lock(logs.mu);
            return std::count_if(logs.lines.begin(), logs.lines.end(), [](const std::string& l) {
                       return l.starts_with("Rescan became current");
                   }) >= times;
        });
    }
    // Becomes current at the tip of a chain of blocks, with an empty watch
    // list, and subscribed: a block added after this is a notification, not
    // part of the subscription's backlog.
    void currentAt(int32_t blocks) {
        makeChain(blocks);
        start(options());
        ASSERT_TRUE(rec.reachedHeight(blocks));
        ASSERT_TRUE(becameCurrent());
        ASSERT_TRUE(waitFor([&] { return logs.has("Delivering backlog of block notifications"); }));
    }

    LogLines logs;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>(1'765'000'000);
    std::shared_ptr<RegtestChain> chain;
    std::shared_ptr<FakeChainSource> source;
    Recorder rec;
    std::stop_source quit;
    std::unique_ptr<ChainRescan> rescan;
    std::future<Status> done;
};

TEST_F(RescanTest, FullWalkReportsEveryBlockOnceWithExactlyTheRelevantTransactions) {
    std::vector<bch::Address> addrs;
    for (uint8_t i = 1; i <= 5; ++i) addrs.push_back(testAddress(i));
    auto script = [&](int i) { return bch::payToAddress(addrs[size_t(i)]); };
    makeChain(15, {{3, script(0)}, {5, script(1)}, {5, script(2)}, {9, script(3)}, {12, script(4)}});
    // Block 16 spends the payment of block 3; block 17 pays the second
    // address and spends that output in the same block.
    const bch::Transaction pay3 = chain->block(3).transactions[1];
    const bch::Transaction spend16 = spending({pay3.hash(), 0}, {0x51});
    chain->extendWith({spend16});
    const bch::Transaction pay17 = spending({chain->block(16).transactions[0].hash(), 0}, script(1));
    const bch::Transaction spend17 = spending({pay17.hash(), 0}, {0x52});
    chain->extendWith({pay17, spend17});
    chain->extend(3);
    source->setBest(chain->tipHeight());

    auto o = options();
    o.WatchAddrs = addrs;
    start(std::move(o));
    ASSERT_TRUE(rec.reachedHeight(20));

    EXPECT_EQ(rec.reported(), range(1, 20));
    std::map<int32_t, std::vector<bch::Hash256>> expected;
    for (int32_t h : {3, 5, 9, 12})
        for (size_t i = 1; i < chain->block(h).transactions.size(); ++i)
            expected[h].push_back(chain->block(h).transactions[i].hash());
    expected[16] = {spend16.hash()};
    expected[17] = {pay17.hash(), spend17.hash()};
    for (int32_t h = 1; h <= 20; ++h) {
        auto it = expected.find(h);
        EXPECT_EQ(rec.relevant[h], it == expected.end() ? std::vector<bch::Hash256>{} : it->second) << h;
    }
    // Spends of paid outputs are redeeming, the same-block one included, and
    // within a block the redeeming calls come before the received one and
    // the block's own calls.
    auto calls = rec.snapshot();
    auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    const std::string custom16 = cat("custom ", shortId(spend16), " ", shortId(pay3), ":0 at 16/1");
    const std::string custom17 = cat("custom ", shortId(spend17), " ", shortId(pay17), ":0 at 17/2");
    ASSERT_LT(at(custom16), std::ssize(calls));
    ASSERT_LT(at(custom17), std::ssize(calls));
    EXPECT_EQ(at("redeeming " + shortId(spend16)) + 1, at(custom16));
    EXPECT_LT(at("received " + shortId(pay17)), at("redeeming " + shortId(spend17)));
    EXPECT_LT(at(custom17), at(cat("filtered 17 [", shortId(pay17), ",", shortId(spend17), ",]")));
    EXPECT_EQ(at("filtered 17 [" + shortId(pay17) + "," + shortId(spend17) + ",]") + 1, at("connected 17"));
    // Only matching blocks are downloaded, and filters are asked for in
    // forward batches while polling.
    EXPECT_EQ(source->count([&] { return source->blockFetches; }), 6);
    for (uint8_t b : source->count([&] { return source->filterBatch; })) EXPECT_EQ(b, forwardBatch);
}

TEST_F(RescanTest, AnEmptyWatchListFetchesNoFilter) {
    currentAt(12);
    EXPECT_EQ(rec.reported(), range(1, 12));
    EXPECT_EQ(source->count([&] { return source->filterCalls; }), 0);
}

struct StartCase {
    const char* name;
    int32_t height;
    int32_t hashOf;  // -1: no hash
    int32_t firstReported;
};

class StartResolution : public RescanTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartResolution, TheStartBlockItselfIsNeverReported) {
    makeChain(20);
    BlockStamp s;
    s.Height = GetParam().height;
    if (GetParam().hashOf >= 0) s.Hash = bch::hashToHex(chain->hash(GetParam().hashOf));
    start(options(s));
    ASSERT_TRUE(rec.reachedHeight(20));
    EXPECT_EQ(rec.reported(), range(GetParam().firstReported, 20));
}

INSTANTIATE_TEST_SUITE_P(RescanTest, StartResolution,
                         ::testing::Values(StartCase{"ByHashWhateverTheHeight", 3, 10, 11},
                                           StartCase{"ByHeight", 7, -1, 8},
                                           StartCase{"AtAHeightTheStoreLacksFromGenesis", 5000, -1, 1},
                                           StartCase{"AtGenesis", 0, -1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RescanTest, AStartAboveTheBestBlockWaitsAndAppliesUpdatesInOrderFirst) {
    // The coinbase of block 34 is spent by the payment of block 35.
    makeChain(40, {{35, {0x51}}});
    source->setBest(20);
    const auto& cb34 = chain->block(34).transactions[0];
    start(options(BlockStamp{0, bch::hashToHex(chain->hash(30)), 0}));
    ASSERT_TRUE(waitFor([&] { return logs.has("Waiting to catch up to the rescan start height=30 from height=20"); }));

    RescanUpdate add;
    add.AddedInputs.push_back({{cb34.hash(), 0}, cb34.outputs[0].script});
    ASSERT_TRUE(update(add));
    ASSERT_TRUE(rewind(25));
    EXPECT_TRUE(rec.snapshot().empty());

    source->setBest(40);
    source->send(blockntfns::NewBlockConnected(source->header(30), 30));
    ASSERT_TRUE(rec.reachedHeight(40));
    auto calls = rec.snapshot();
    std::vector<std::string> head(calls.begin(), calls.begin() + 10);
    std::vector<std::string> rewound;
    for (int32_t h = 30; h > 25; --h) {
        rewound.push_back(cat("disconnected ", h));
        rewound.push_back(cat("filtered-disconnected ", h));
    }
    EXPECT_EQ(head, rewound);
    EXPECT_EQ(rec.reported(), range(26, 40));
    const auto& pay35 = chain->block(35).transactions[1];
    EXPECT_EQ(rec.relevant[35], std::vector{pay35.hash()});
}

TEST_F(RescanTest, NewBlocksAreFollowedAndARewindReReportsTheBlocksAbove) {
    currentAt(10);
    source->with([](RegtestChain& c) { c.extend(3); });
    for (int32_t h = 11; h <= 13; ++h) source->connect(h);
    ASSERT_TRUE(rec.reachedHeight(13));
    EXPECT_EQ(rec.reported(), range(1, 13));

    const size_t before = rec.snapshot().size();
    ASSERT_TRUE(rewind(11));
    ASSERT_TRUE(becameCurrent(2));
    ASSERT_TRUE(rec.reachedHeight(13));
    EXPECT_EQ(rec.since(before),
              (std::vector<std::string>{"disconnected 13", "filtered-disconnected 13", "disconnected 12",
                                        "filtered-disconnected 12", "filtered 12 []", "connected 12",
                                        "filtered 13 []", "connected 13"}));

    // A rewind at or above the current block changes nothing: still current,
    // the next block comes through the same subscription.
    const size_t mid = rec.snapshot().size();
    const int subs = source->count([&] { return source->subscriptions; });
    ASSERT_TRUE(rewind(13));
    ASSERT_TRUE(rewind(20));
    source->with([](RegtestChain& c) { c.extend(1); });
    source->connect(14);
    ASSERT_TRUE(rec.reachedHeight(14));
    EXPECT_EQ(rec.since(mid), (std::vector<std::string>{"filtered 14 []", "connected 14"}));
    EXPECT_EQ(source->count([&] { return source->subscriptions; }), subs);
}

TEST_F(RescanTest, ARewindWithoutDisconnectNotificationsOnlyReReports) {
    currentAt(6);
    const size_t before = rec.snapshot().size();
    RescanUpdate u{4, {}, true};
    ASSERT_TRUE(update(u));
    ASSERT_TRUE(becameCurrent(2));
    ASSERT_TRUE(rec.reachedHeight(6));
    EXPECT_EQ(rec.since(before),
              (std::vector<std::string>{"filtered 5 []", "connected 5", "filtered 6 []", "connected 6"}));
}

TEST_F(RescanTest, AReorganisationStepsBackThenReportsTheNewBranch) {
    currentAt(13);
    const auto h13 = source->header(13), h12 = source->header(12), h11 = source->header(11);
    const size_t before = rec.snapshot().size();
    source->with([](RegtestChain& c) { c.forkFrom(11, 4, 7); });
    source->send(blockntfns::NewBlockDisconnected(h13, 13, h12));
    source->send(blockntfns::NewBlockDisconnected(h12, 13, h11));
    // A disconnection of a block the rescan is not at changes nothing.
    source->send(blockntfns::NewBlockDisconnected(h13, 13, h12));
    for (int32_t h = 12; h <= 15; ++h) source->connect(h);
    ASSERT_TRUE(rec.reachedHeight(15));
    std::vector<std::string> want{"filtered-disconnected 13", "disconnected 13", "filtered-disconnected 12",
                                  "disconnected 12"};
    for (int32_t h = 12; h <= 15; ++h) {
        want.push_back(cat("filtered ", h, " []"));
        want.push_back(cat("connected ", h));
    }
    EXPECT_EQ(rec.since(before), want);
}

// A followed block whose filter is missing is not passed over: neither it nor
// the block after it is reported until the filter comes, then both in order
// with their payments.
TEST_F(RescanTest, AFollowedBlockWithoutItsFilterHoldsBackEveryLaterBlock) {
    makeChain(10);
    auto o = options();
    o.WatchAddrs = {testAddress(9)};
    start(std::move(o));
    ASSERT_TRUE(rec.reachedHeight(10));
    ASSERT_TRUE(becameCurrent());
    const bch::Bytes paid = bch::payToAddress(testAddress(9));
    source->with([&](RegtestChain& c) {
        c.extendWith({spending({c.block(2).transactions[0].hash(), 0}, paid)});
        c.extendWith({spending({c.block(3).transactions[0].hash(), 0}, paid)});
    });
    source->withhold(11, true);
    source->connect(11);
    ASSERT_TRUE(waitFor([&] { return source->count([&] { return source->waitingFor == 11u; }); }));
    source->connect(12);
    ASSERT_TRUE(waitFor([&] { return timers->pending() > 0; }));
    timers->advance(kRefetchInterval);
    ASSERT_TRUE(waitFor([&] { return timers->pending() > 0 && source->count([&] { return source->filterCalls; }) >= 3; }));
    EXPECT_EQ(rec.reported(), range(1, 10));
    source->withhold(11, false);
    timers->advance(2 * kRefetchInterval);
    ASSERT_TRUE(rec.reachedHeight(12));
    EXPECT_EQ(rec.reported(), range(1, 12));
    EXPECT_EQ(rec.relevant[11], std::vector<bch::Hash256>{chain->block(11).transactions.at(1).hash()});
    EXPECT_EQ(rec.relevant[12], std::vector<bch::Hash256>{chain->block(12).transactions.at(1).hash()});
    EXPECT_EQ(source->count([&] { return source->waitingFor; }), std::nullopt);
}

// Behind the tip, a block whose filter no peer serves is asked for again after
// pauses that double from 100 ms up to 30 s; once the chain says its time has
// come (50 s on), its filter is built from the block, the last pause before
// that cut short. An Info line says what the scan waits for, once a minute at
// most.
TEST_F(RescanTest, AMissingFilterIsAskedForAgainWithGrowingPausesThenBuiltFromTheBlock) {
    makeChain(10, {{6, bch::payToAddress(testAddress(3))}});
    source->withhold(6, true);
    const auto buildAt = timers->now() + kFilterBuildAfter;
    source->count([&] {
        source->buildAt = buildAt;
        return source->buildable = false;
    });
    auto o = options();
    o.WatchAddrs = {testAddress(3)};
    start(std::move(o));
    ASSERT_TRUE(rec.reachedHeight(5));
    const auto waitLines = [&] {
        std::lock_guard lock(logs.mu);
        return std::count_if(logs.lines.begin(), logs.lines.end(), [](const std::string& l) {
            return l.starts_with("The scan waits for the filter of block 6 (");
        });
    };
    // One call for each of blocks 1 to 5, then one per try for block 6.
    int calls = 5, builds = 0;
    auto tried = [&] {
        ++calls;
        if (timers->now() >= buildAt) ++builds;
        return waitFor([&] {
            return timers->pending() == 1 && source->count([&] { return source->filterCalls; }) == calls;
        });
    };
    FilterBackoff backoff;
    std::vector<std::chrono::milliseconds> pauses;
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(tried());
        EXPECT_EQ(source->count([&] { return source->builds; }), builds);
        const auto pause = filterPause(backoff, buildAt, timers->now());
        pauses.push_back(pause);
        // The pause is exactly its length: 1 ms before it nothing has fired.
        timers->advance(pause - 1ms);
        EXPECT_EQ(timers->pending(), 1u);
        timers->advance(1ms);
    }
    ASSERT_TRUE(tried());
    EXPECT_EQ(pauses[8], 24'500ms);  // 25.6 s cut to reach 50 s
    EXPECT_EQ(pauses[9], kRefetchCap);
    // Tries at 0 s, 80 s and 140 s of the clock were each a minute apart.
    EXPECT_EQ(waitLines(), 3);
    EXPECT_EQ(rec.reported(), range(1, 5));
    EXPECT_EQ(source->count([&] { return source->waitingFor; }), 6u);

    source->count([&] { return source->buildable = true; });
    timers->advance(kRefetchCap);
    ASSERT_TRUE(rec.reachedHeight(10));
    EXPECT_EQ(rec.reported(), range(1, 10));
    EXPECT_EQ(rec.relevant[6], std::vector<bch::Hash256>{chain->block(6).transactions.at(1).hash()});
    EXPECT_EQ(source->count([&] { return source->waitingFor; }), std::nullopt);
}

// A roll-back that replaces the filter header of the block waited for starts
// its pauses over at 100 ms.
TEST_F(RescanTest, TheBackoffStartsOverWhenTheWaitedBlocksFilterHeaderIsReplaced) {
    makeChain(10);
    source->withhold(6, true);
    auto o = options();
    o.WatchAddrs = {testAddress(3)};
    start(std::move(o));
    ASSERT_TRUE(rec.reachedHeight(5));
    int calls = 6;
    auto waits = [&](std::chrono::milliseconds pause) {
        if (!waitFor([&] {
                return timers->pending() == 1 && source->count([&] { return source->filterCalls; }) == calls;
            }))
            return false;
        timers->advance(pause - 1ms);
        if (timers->pending() != 1) return false;
        timers->advance(1ms);
        ++calls;
        return true;
    };
    for (auto pause : {100ms, 200ms, 400ms, 800ms}) ASSERT_TRUE(waits(pause)) << pause.count();
    // Replaced once the next pause is set: before, the rescan could still
    // read the new header for it.
    ASSERT_TRUE(waitFor([&] {
        return timers->pending() == 1 && source->count([&] { return source->filterCalls; }) == calls;
    }));
    source->count([&] { return source->replacedHeaders.insert(6).second; });
    ASSERT_TRUE(waits(1600ms));  // the pause under way when it happened
    for (auto pause : {100ms, 200ms}) ASSERT_TRUE(waits(pause)) << pause.count();
    EXPECT_EQ(rec.reported(), range(1, 5));
}

// The rescan's quit and the chain service's stop each end a rescan that waits
// for a missing filter, with at most one request after them while the clock
// stands still; and a quit during a walk is seen at the next block, not at
// the tip.
TEST_F(RescanTest, AQuitOrTheServicesStopEndsTheWaitForAMissingFilter) {
    for (const bool serviceStops : {false, true}) {
        SCOPED_TRACE(serviceStops ? "service stops" : "quit");
        quit = std::stop_source();
        rec.heights.clear();
        rec.connected.clear();
        makeChain(10);
        source->withhold(6, true);
        source->count([&] { return source->buildable = false; });
        auto o = options();
        o.WatchAddrs = {testAddress(3)};
        start(std::move(o));
        ASSERT_TRUE(rec.reachedHeight(5));
        ASSERT_TRUE(waitFor([&] { return timers->pending() > 0; }));
        timers->advance(kRefetchInterval);
        ASSERT_TRUE(waitFor([&] { return timers->pending() > 0; }));
        const int before = source->count([&] { return source->filterCalls; });
        if (serviceStops) source->serviceQuit.request_stop();
        else quit.request_stop();
        EXPECT_EQ(endText(), "rescan exited");
        EXPECT_LE(source->count([&] { return source->filterCalls; }) - before, 1);
        rescan->WaitForShutdown();
    }
    {
        SCOPED_TRACE("walk");
        quit = std::stop_source();
        rec.heights.clear();
        rec.connected.clear();
        makeChain(30);
        std::binary_semaphore gate{0};
        auto o = options();
        o.NotificationHandlers.OnBlockConnected = [&](const bch::BlockHash&, int32_t h, int64_t) {
            {
                std::lock_guard lock(rec.mu);
                rec.connected.push_back(h);
            }
            if (h == 3) gate.acquire();
        };
        start(std::move(o));
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(rec.mu);
            return !rec.connected.empty() && rec.connected.back() == 3;
        }));
        quit.request_stop();
        gate.release();
        EXPECT_EQ(endText(), "rescan exited");
        EXPECT_EQ(rec.reported(), range(1, 3));
    }
}

TEST_F(RescanTest, AnOutOfOrderBlockIsLoggedAndPollingResumes) {
    currentAt(10);
    source->with([](RegtestChain& c) { c.extend(2); });
    source->setBest(12);
    source->send(blockntfns::NewBlockConnected(source->header(12), 12));
    ASSERT_TRUE(rec.reachedHeight(12));
    EXPECT_EQ(rec.reported(), range(1, 12));
    EXPECT_TRUE(logs.has(cat("Unable to process block connected (height=12, hash=", bch::hashToHex(chain->hash(12)),
                             "): out of order block ", bch::hashToHex(chain->hash(12)), ": expected PrevBlock ",
                             bch::hashToHex(chain->hash(10)), ", got ", bch::hashToHex(chain->hash(11)))))
        << logs.first({"Unable to process"});
    EXPECT_TRUE(becameCurrent(2));
}

// A subscription that cannot start is logged with its reason and the rescan
// waits rather than ends; it tries again only once the chain's tips have
// moved. A block out of order likewise sends it back to waiting, not into a
// new subscription at once.
TEST_F(RescanTest, ASubscriptionIsTriedOncePerMoveOfTheTipsAndItsFailureEndsNothing) {
    makeChain(10);
    source->count([&] { return source->failSubscriptions = 1; });
    start(options());
    ASSERT_TRUE(rec.reachedHeight(10));
    ASSERT_TRUE(waitFor([&] {
        return logs.has("unable to register block subscription at height=10: unable to retrieve blocks since "
                        "height=10: EOF; waiting for the chain to move");
    }));
    auto subscriptions = [&] { return source->count([&] { return source->subscriptions; }); };
    // The tips stand still: the clock moves on, nothing is tried again.
    auto letTimePass = [&] {
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(waitFor([&] { return timers->pending() > 0; }));
            timers->advance(1s);
        }
    };
    letTimePass();
    EXPECT_EQ(subscriptions(), 1);
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);

    // The chain moves: the new block is reported and the rescan follows.
    // (The rescan looks at the tips again each time the clock moves.)
    auto advancing = [&](int32_t h) {
        return waitFor([&] {
            if (timers->pending() > 0) timers->advance(kRefetchInterval);
            return !rec.reported().empty() && rec.reported().back() == h;
        });
    };
    source->with([](RegtestChain& c) { c.extend(2); });
    source->setBest(11);
    ASSERT_TRUE(advancing(11));
    ASSERT_TRUE(becameCurrent(2));
    ASSERT_TRUE(waitFor([&] { return logs.has("Delivering backlog of block notifications: id=1"); }));
    EXPECT_EQ(subscriptions(), 2);

    bch::BlockHeader fork = source->header(12);
    fork.prevBlock[0] ^= 1;
    source->send(blockntfns::NewBlockConnected(fork, 12));
    ASSERT_TRUE(waitFor([&] { return logs.has("Unable to process block connected (height=12"); }));
    letTimePass();
    EXPECT_EQ(subscriptions(), 2);
    source->connect(12);
    ASSERT_TRUE(advancing(12));
    ASSERT_TRUE(rec.reachedHeight(12));
    ASSERT_TRUE(becameCurrent(3));
    EXPECT_EQ(subscriptions(), 3);
    EXPECT_EQ(rec.reported(), range(1, 12));
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
}

TEST_F(RescanTest, ErrorsAndTexts) {
    makeChain(8);
    // Neither a quit signal nor an end block.
    RescanOptions none;
    none.StartBlock = {};
    rescan = std::make_unique<ChainRescan>(source, none);
    done = rescan->Start();
    EXPECT_EQ(endText(), kErrNoQuitNoEnd);

    // A normal end at the end block: the plain text.
    auto o = options();
    o.Quit.reset();
    o.EndBlock = BlockStamp{5, {}, 0};
    start(std::move(o));
    EXPECT_EQ(endText(), "");
    EXPECT_EQ(rec.reported(), range(1, 5));
    auto again = rescan->Start();
    ASSERT_EQ(again.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(again.get().error().message(), "Rescan already started");
    EXPECT_EQ(rewind(1).error().message(), "Rescan is already done and cannot be updated.");
}

TEST_F(RescanTest, AClosedSubscriptionEndsTheRunAndUpdateNamesTheError) {
    currentAt(4);
    source->stopNotifications();
    EXPECT_EQ(endText(), "rescan block subscription was canceled");
    EXPECT_EQ(rewind(1).error().message(),
              "Rescan is already done and cannot be updated. It returned error: rescan block subscription was canceled");
}

TEST_F(RescanTest, QuitEndsTheRunAndUpdateSaysRescanExited) {
    currentAt(4);
    quit.request_stop();
    EXPECT_EQ(endText(), "rescan exited");
    EXPECT_EQ(rewind(1).error().message(), "rescan exited");
}

// Update returns only once the task took the record: not while a handler
// holds the task, polling or current.
TEST_F(RescanTest, UpdateWaitsForTheTaskToTakeTheRecord) {
    makeChain(6);
    std::binary_semaphore gate{0};
    std::atomic<int32_t> holdAt{3};
    auto o = options();
    auto record = o.NotificationHandlers.OnBlockConnected;
    o.NotificationHandlers.OnBlockConnected = [&, record](const bch::BlockHash& h, int32_t height, int64_t t) {
        record(h, height, t);
        if (height == holdAt.load()) gate.acquire();
    };
    start(std::move(o));
    ASSERT_TRUE(waitFor([&] { return !rec.reported().empty() && rec.reported().back() == 3; }));
    auto polling = std::async(std::launch::async, [&] { return rewind(1); });
    EXPECT_EQ(polling.wait_for(50ms), std::future_status::timeout);
    holdAt = 7;
    gate.release();
    ASSERT_TRUE(polling.get());
    ASSERT_TRUE(rec.reachedHeight(6));
    ASSERT_TRUE(becameCurrent());
    EXPECT_EQ(rec.since(0)[6], "disconnected 3");

    source->with([](RegtestChain& c) { c.extend(1); });
    source->connect(7);
    ASSERT_TRUE(waitFor([&] { return rec.reported().back() == 7; }));
    auto current = std::async(std::launch::async, [&] {
        RescanUpdate u;
        u.AddedInputs.push_back({{chain->block(7).transactions[0].hash(), 0}, {0x51}});
        return update(u);
    });
    EXPECT_EQ(current.wait_for(50ms), std::future_status::timeout);
    gate.release();
    EXPECT_TRUE(current.get());
}

TEST_F(RescanTest, PaysWatchedAddrAddsEachPaidOutputToTheWatchList) {
    makeChain(1);
    rescanOptions ro;
    ro.watchAddrs = {testAddress(1), testAddress(2)};
    bch::Transaction tx = spending({}, bch::payToAddress(testAddress(2)));
    tx.outputs.push_back({5, {0x6a}});
    tx.outputs.push_back({7, bch::payToAddress(testAddress(1))});
    auto pays = ro.paysWatchedAddr(tx);
    ASSERT_TRUE(pays);
    EXPECT_TRUE(*pays);
    ASSERT_EQ(ro.watchInputs.size(), 2u);
    EXPECT_EQ(ro.watchInputs[1].OutPoint, (bch::OutPoint{tx.hash(), 2}));
    bch::Bytes op = serializeOutPoint({tx.hash(), 2});
    ASSERT_EQ(op.size(), 36u);
    EXPECT_EQ(op[32], 2);
    EXPECT_EQ(ro.watchList, (std::vector<bch::Bytes>{tx.outputs[0].script, serializeOutPoint({tx.hash(), 0}),
                                                     tx.outputs[2].script, op}));
    EXPECT_FALSE(*paysWatchedAddrs(spending({}, {0x51}), ro.watchAddrs));

    // The memory pool's callbacks hear of the transactions that pay a
    // watched address only.
    Mempool pool(paysWatchedAddrs);
    std::vector<bch::Hash256> heard;
    pool.RegisterCallback([&](const bch::Transaction& t) { heard.push_back(t.hash()); });
    pool.NotifyReceived({testAddress(2)});
    pool.AddTransaction(spending({}, {0x51}));
    pool.AddTransaction(tx);
    EXPECT_EQ(heard, std::vector{tx.hash()});
}

}  // namespace rescan_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
