// The transaction broadcaster over a scripted announcement and a block
// source of the test's own, on manual time: what it keeps, when it
// announces again and in which order, and how it starts and stops.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "chainmote/neutrino/blockntfns/manager.h"
#include "chainmote/neutrino/hub_fixture.h"
#include "chainmote/neutrino/log_lines.h"
#include "chainmote/neutrino/pushtx/broadcaster.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino::pushtx {
namespace {
namespace broadcaster_test {

using namespace std::chrono_literals;
using C = BroadcastErrorCode;

bch::Transaction spending(const bch::Hash256& parent, uint32_t n) {
    bch::Transaction tx;
    bch::TxIn in;
    in.prevout.hash = parent;
    in.prevout.index = 0;
    tx.inputs.push_back(in);
    tx.outputs.push_back({1'000, {0x51}});
    tx.lockTime = n;
    return tx;
}
bch::Transaction makeTx(uint32_t n) { return spending(bch::Hash256{0x11}, n); }

class Blocks final : public blockntfns::NotificationSource {
public:
    blockntfns::NtfnChannel& Notifications() override { return chan; }
    Result<std::pair<std::vector<blockntfns::BlockNtfn>, uint32_t>> NotificationsSinceHeight(uint32_t) override {
        return std::pair{std::vector<blockntfns::BlockNtfn>{}, 0u};
    }
    blockntfns::NtfnChannel chan;
};

class BroadcasterTest : public ::testing::Test {
protected:
    BroadcasterTest() : subs(blocks) {
        subs.Start();
        Config cfg;
        cfg.Broadcast = [this](const bch::Transaction& tx) { return announce(tx); };
        cfg.SubscribeBlocks = [this] { return subs.NewSubscription(0); };
        cfg.RebroadcastInterval = 60s;
        cfg.timers = timers;
        b = std::make_unique<Broadcaster>(std::move(cfg));
    }
    ~BroadcasterTest() override {
        release();
        b->Stop();
        subs.Stop();
        if (HasFailure()) {
            std::lock_guard lock(logs.mu);
            for (const auto& l : logs.lines) std::printf("log: %s\n", l.c_str());
        }
    }

    // The scripted announcement: the answer set for the transaction (none by
    // default); while held, it waits for release.
    BroadcastStatus announce(const bch::Transaction& tx) {
        std::unique_lock lock(mu);
        calls.push_back(tx.hash());
        cv.notify_all();
        cv.wait(lock, [&] { return !holding; });
        auto it = answers.find(tx.hash());
        if (it == answers.end()) return {};
        return std::unexpected(BroadcastFailure(BroadcastError{it->second, String(it->second).data()}));
    }
    void answer(const bch::Transaction& tx, C code) {
        std::lock_guard lock(mu);
        answers[tx.hash()] = code;
    }
    void release() {
        std::lock_guard lock(mu);
        holding = false;
        cv.notify_all();
    }
    size_t callCount() {
        std::lock_guard lock(mu);
        return calls.size();
    }
    // The n calls after the first `from`, once they have been made.
    std::vector<bch::Hash256> callsAfter(size_t from, size_t n) {
        EXPECT_TRUE(test::waitFor([&] { return callCount() >= from + n; }));
        std::lock_guard lock(mu);
        const size_t begin = std::min(from, calls.size()), end = std::min(from + n, calls.size());
        return {calls.begin() + static_cast<std::ptrdiff_t>(begin), calls.begin() + static_cast<std::ptrdiff_t>(end)};
    }
    // Moves time a tick at a time until a re-announcement makes n calls (a
    // tick while the last run is still ending is skipped); those calls.
    std::vector<bch::Hash256> nextRun(size_t n) {
        const size_t from = callCount();
        EXPECT_TRUE(test::waitFor([&] {
            if (callCount() == from) timers->advance(60s);
            return callCount() >= from + n;
        }));
        return callsAfter(from, n);
    }

    // Starts the broadcaster with tx pending and a tick's run of it held at
    // its announcement; before: the calls made before that run.
    void startSlowRun(const bch::Transaction& tx, size_t& before) {
        ASSERT_TRUE(b->Start());
        ASSERT_TRUE(b->Broadcast(tx));
        {
            std::lock_guard lock(mu);
            holding = true;
        }
        before = callCount();
        timers->advance(60s);
        ASSERT_EQ(callsAfter(before, 1).size(), 1u);
    }

    LogLines logs;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    Blocks blocks;
    blockntfns::SubscriptionManager subs;
    std::unique_ptr<Broadcaster> b;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<bch::Hash256> calls;
    std::map<bch::Hash256, C> answers;
    bool holding = false;
};

TEST_F(BroadcasterTest, KeepsWhatPeersTookOrHeldAndReturnsOtherRejections) {
    ASSERT_TRUE(b->Start());
    const auto taken = makeTx(1), pooled = makeTx(2), invalid = makeTx(3);
    answer(pooled, C::Mempool);
    answer(invalid, C::Invalid);
    EXPECT_TRUE(b->Broadcast(taken));
    EXPECT_TRUE(b->Broadcast(pooled));
    auto r = b->Broadcast(invalid);
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsBroadcastError(r.error(), {C::Invalid}));
    EXPECT_TRUE(logs.has("Broadcast attempt failed: Invalid"));

    // The next run announces the two it kept, and the invalid one is gone.
    auto run = nextRun(2);
    EXPECT_EQ(std::set<bch::Hash256>(run.begin(), run.end()), (std::set{taken.hash(), pooled.hash()}));
    EXPECT_TRUE(logs.has("Re-broadcasting 2 transactions"));
    EXPECT_TRUE(test::waitFor([&] { return logs.has("Re-broadcast of txid=" + pooled.txid() + ", still pending..."); }));
}

TEST_F(BroadcasterTest, AnnouncesAgainOnTicksAndBlocksUntilConfirmed) {
    ASSERT_TRUE(b->Start());
    const auto first = makeTx(1), second = makeTx(2);
    ASSERT_TRUE(b->Broadcast(first));
    ASSERT_TRUE(b->Broadcast(second));
    const size_t before = callCount();

    // 59 s is not yet a tick; 60 s is.
    timers->advance(59s);
    timers->advance(1s);
    EXPECT_EQ(callsAfter(before, 2).size(), 2u);

    // A block announces again too; the first turns out to be in a block.
    answer(first, C::Confirmed);
    const size_t afterTick = callCount();
    bch::BlockHeader h;
    std::stop_source never;
    // The tick's run may still be handing its token back, and a block that
    // finds it running is skipped: send blocks until one is taken.
    uint32_t height = 0;
    ASSERT_TRUE(test::waitFor([&] {
        EXPECT_TRUE(blocks.chan.send(blockntfns::NewBlockConnected(h, ++height), never.get_token()));
        return callCount() >= afterTick + 2;
    }));
    EXPECT_TRUE(test::waitFor([&] { return logs.has("Re-broadcast of txid=" + first.txid() + ", now confirmed!"); }));

    // From now on only the second: the first was announced three times.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(nextRun(1).back(), second.hash());
    std::lock_guard lock(mu);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), first.hash()), 3);
    EXPECT_GE(std::count(calls.begin(), calls.end(), second.hash()), 5);
}

// A kept transaction is its owner's to end: a peer's "already in a block" or
// "already in the pool" does not stop its announcing, Forget does.
TEST_F(BroadcasterTest, AKeptTransactionIsAnnouncedWhateverThePeersSayUntilForgotten) {
    ASSERT_TRUE(b->Start());
    const auto kept = makeTx(1), other = makeTx(2);
    answer(kept, C::Confirmed);
    b->Keep(kept);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(nextRun(1), std::vector{kept.hash()});
    answer(kept, C::Mempool);
    EXPECT_EQ(nextRun(1), std::vector{kept.hash()});
    // A run asked for while the last is still handing its token back is
    // skipped: ask until one starts.
    const size_t before = callCount();
    EXPECT_TRUE(test::waitFor([&] {
        if (callCount() == before) b->AnnounceNow();
        return callCount() > before;
    }));
    EXPECT_EQ(callsAfter(before, 1), std::vector{kept.hash()});

    b->Forget(kept.hash());
    b->Keep(other);
    EXPECT_EQ(nextRun(1), std::vector{other.hash()});
    EXPECT_EQ(nextRun(1), std::vector{other.hash()});
}

TEST_F(BroadcasterTest, ParentsGoBeforeTheirChildren) {
    ASSERT_TRUE(b->Start());
    // A child whose hash sorts before its parent's, so that the order cannot
    // come from the hashes.
    const auto parent = makeTx(1);
    bch::Transaction child, grandchild;
    for (uint32_t n = 0;; ++n) {
        child = spending(parent.hash(), n);
        if (child.hash() < parent.hash()) break;
    }
    for (uint32_t n = 0;; ++n) {
        grandchild = spending(child.hash(), n);
        if (grandchild.hash() < child.hash()) break;
    }
    for (const auto& tx : {grandchild, child, parent}) ASSERT_TRUE(b->Broadcast(tx));
    EXPECT_EQ(nextRun(3), (std::vector{parent.hash(), child.hash(), grandchild.hash()}));
}

TEST_F(BroadcasterTest, ATickDuringASlowRunIsSkipped) {
    const auto tx = makeTx(1);
    size_t before = 0;
    ASSERT_NO_FATAL_FAILURE(startSlowRun(tx, before));
    timers->advance(60s);
    EXPECT_TRUE(test::waitFor([&] { return logs.has("Existing rebroadcast still in progress"); }));
    EXPECT_EQ(callCount(), before + 1);
    release();
    // Only a later tick starts another run.
    EXPECT_EQ(nextRun(1), std::vector{tx.hash()});
}

// A block that comes while a run is under way may be one the run announced
// before: one more run follows it, with no tick.
TEST_F(BroadcasterTest, ABlockDuringASlowRunGetsOneMoreRunOnceItEnds) {
    const auto tx = makeTx(1);
    size_t before = 0;
    ASSERT_NO_FATAL_FAILURE(startSlowRun(tx, before));
    std::stop_source never;
    for (uint32_t height = 1; height <= 2; ++height)
        ASSERT_TRUE(blocks.chan.send(blockntfns::NewBlockConnected(bch::BlockHeader{}, height), never.get_token()));
    ASSERT_TRUE(test::waitFor([&] { return logs.has("A block came during a rebroadcast"); }));
    release();
    EXPECT_EQ(callsAfter(before + 1, 1), std::vector{tx.hash()});
}

TEST_F(BroadcasterTest, StopEndsTheWaitsAndLaterBroadcastsAreRefused) {
    ASSERT_TRUE(b->Start());
    ASSERT_TRUE(b->Start());  // a second start does nothing
    const auto tx = makeTx(1);
    {
        std::lock_guard lock(mu);
        holding = true;
    }
    // A caller waiting for its answer, one waiting for the hand-over.
    std::optional<BroadcastStatus> first, second;
    std::jthread a([&] { first = b->Broadcast(tx); });
    ASSERT_EQ(callsAfter(0, 1).size(), 1u);
    std::jthread c([&] { second = b->Broadcast(makeTx(2)); });
    std::jthread stopper([&] { b->Stop(); });
    a.join();
    c.join();
    for (const auto* r : {&first, &second}) {
        ASSERT_TRUE(*r && !**r);
        EXPECT_EQ(failureText((**r).error()), "broadcaster has been stopped");
    }
    // Stop waits for the announcement in hand.
    release();
    stopper.join();
    auto late = b->Broadcast(tx);
    ASSERT_FALSE(late);
    EXPECT_EQ(failureText(late.error()), ErrBroadcasterStopped);
}

TEST_F(BroadcasterTest, AFailedSubscriptionStartsNothing) {
    Config cfg;
    cfg.Broadcast = [](const bch::Transaction&) { return BroadcastStatus{}; };
    cfg.SubscribeBlocks = []() -> Result<blockntfns::Subscription> { return fail("no blocks today"); };
    cfg.timers = timers;
    Broadcaster broken(std::move(cfg));
    auto s = broken.Start();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "unable to subscribe for block notifications: no blocks today");
    EXPECT_EQ(timers->pending(), 0u);
    broken.Stop();
}

class HubBroadcasterTest : public HubFixture {};

TEST_F(HubBroadcasterTest, TheHubWrapsAFailedBroadcasterStartAndConnectsNoPeer) {
    auto chain = makeChain(5);
    auto peer = startPeer(chain);
    ChainHubConfig c;
    c.DataDir = dir.str();
    c.Database = db;
    c.ChainParams = bch::RegTestParams();
    c.ConnectPeers = {at(*peer)};
    ChainHubSettings s;
    s.timers = timers;
    s.clock = timers->manualClock();
    s.disableDNSSeed = true;
    s.subscribeBlocks = []() -> Result<blockntfns::Subscription> { return fail("no blocks today"); };
    auto h = ChainHub::NewChainService(std::move(c), std::move(s));
    ASSERT_TRUE(h);
    hub = std::move(*h);
    auto started = hub->Start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(),
              "unable to start transaction broadcaster: unable to subscribe for block notifications: no blocks today");
    EXPECT_TRUE(hub->Start());  // the second start does nothing
    timers->advance(10s);
    EXPECT_EQ(peer->connections(), 0);
}

}  // namespace broadcaster_test
}  // namespace
}  // namespace tlk::chainmote::neutrino::pushtx
