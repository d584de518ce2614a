// The three peer queries on manual time against loopback regtest peers: the
// single stream's turns, retries and bound, all peers at once with their
// per-peer quit, and the batch spread over peers with its cool-down.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "chainmote/neutrino/hub_fixture.h"
#include "chainmote/neutrino/query.h"
#include "chainmote/neutrino/query_peer_set.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace query_test {

using test::RegtestMisbehaviour;

class QueryTest : public HubFixture {
protected:
    bch::Message getBlock(const test::RegtestChain& c, int32_t h) {
        return bch::MsgGetData{{{bch::InvType::Block, c.hash(h)}}};
    }
    static bool isBlock(const bch::Message& m) { return std::holds_alternative<bch::MsgBlock>(m); }
};

TEST(QueryOptions, DefaultsAndSettersInOrder) {
    queryOptions qo = defaultQueryOptions();
    EXPECT_EQ(qo.timeout, 10s);
    EXPECT_EQ(qo.numRetries, 2);
    EXPECT_EQ(qo.peerConnectTimeout, 30s);
    EXPECT_EQ(qo.encoding, 1u);
    EXPECT_FALSE(qo.doneChan);
    EXPECT_FALSE(qo.persistToDisk);
    EXPECT_EQ(qo.optimisticBatch, noBatch);
    applyQueryOptions(qo, {Timeout(1500ms), NumRetries(0), OptimisticBatch(), OptimisticReverseBatch(),
                           Timeout(QueryBatchTimeout), PersistToDisk()});
    EXPECT_EQ(qo.timeout, 30s);
    EXPECT_EQ(qo.numRetries, 0);
    EXPECT_EQ(qo.optimisticBatch, reverseBatch);
    EXPECT_TRUE(qo.persistToDisk);
    EXPECT_EQ(QueryPeerCooldown, 5s);
}

TEST_F(QueryTest, SingleStreamWithoutPeersEndsAtTheFirstTimeout) {
    makeHub();  // not started: no peers, and no timers but the query's
    auto q = run([&] { queryChainServicePeers(*hub, bch::MsgMempool{}, [](auto&&...) { return true; }); });
    ASSERT_TRUE(test::waitFor([&] { return timers->pending() == 2; }));  // peer and connect timers
    timers->advance(10s);
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(q->took(), 10s);
}

// The sync peer is asked at once even with no retries; a silent one is asked
// again at the time-out while it has tries left.
TEST_F(QueryTest, SilentSyncPeerIsAskedUntilItsTriesAreUsed) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    peer->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    struct Case {
        uint8_t retries;
        int asked;
    };
    for (const Case c : {Case{0, 1}, Case{2, 2}}) {
        SCOPED_TRACE(int(c.retries));
        const int before = peer->getDataRequests();
        std::stop_source done;
        auto q = run([&] {
            queryChainServicePeers(
                *hub, getBlock(*chain, 5), [](auto&&...) { return true; }, {NumRetries(c.retries), DoneChan(done)});
        });
        for (int i = 1; i <= c.asked; ++i) {
            ASSERT_TRUE(test::waitFor([&] { return peer->getDataRequests() == before + i; }));
            timers->advance(10s);
        }
        ASSERT_TRUE(q->finishes());
        EXPECT_EQ(q->took(), c.asked * 10s);
        EXPECT_TRUE(done.stop_requested());
    }
}

TEST_F(QueryTest, CheckThatEndsTheQueryOnTheFirstAnswerReturnsAtOnce) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    std::stop_source done;
    int answers = 0;
    auto q = run([&] {
        queryChainServicePeers(
            *hub, getBlock(*chain, 5),
            [&](const auto&, const bch::Message& m, std::stop_source& quit) {
                if (!isBlock(m)) return false;
                ++answers;
                quit.request_stop();
                return true;
            },
            {DoneChan(done)});
    });
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(q->took(), 0s);
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(done.stop_requested());
}

// Without a sync peer (the only peer serves no full blocks' chain, so it is no
// candidate) the first peer is asked at once, not at the first time-out.
TEST_F(QueryTest, WithoutASyncPeerTheFirstPeerIsAskedAtOnce) {
    auto chain = makeChain(20);
    auto peer = std::make_shared<test::RegtestPeer>(chain, bch::kSFNodeCF | bch::kSFNodeBloom, timers->manualClock());
    ASSERT_TRUE(peer->start());
    makeHub({at(*peer)});
    ASSERT_TRUE(hub->Start());
    ASSERT_TRUE(test::waitFor([&] { return hub->PeerCount() == 1; }));
    ASSERT_EQ(hub->blockManager().SyncPeer(), nullptr);
    auto q = run([&] {
        queryChainServicePeers(*hub, getBlock(*chain, 5), [](const auto&, const bch::Message& m, std::stop_source& quit) {
            if (!isBlock(m)) return false;
            quit.request_stop();
            return true;
        });
    });
    const bool atOnce = q->finishes();
    if (!atOnce) timers->advance(10s);  // a query that waits for its time-out ends then
    ASSERT_TRUE(q->finishes());
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(q->took(), 0s);
}

// A query begun before any peer has joined (a started client's first fetches
// go out while its peers still shake hands) asks the first one to join at
// once, not at its first time-out.
TEST_F(QueryTest, AQueryBegunWithoutPeersAsksTheFirstToJoinAtOnce) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    makeHub({at(*peer)});
    auto q = run([&] {
        queryChainServicePeers(*hub, getBlock(*chain, 5), [](const auto&, const bch::Message& m, std::stop_source& quit) {
            if (!isBlock(m)) return false;
            quit.request_stop();
            return true;
        });
    });
    ASSERT_TRUE(test::waitFor([&] { return timers->pending() == 2; }));  // peer and connect timers: nobody asked
    ASSERT_TRUE(hub->Start());
    const bool atOnce = q->finishes();
    if (!atOnce) timers->advance(10s);  // a query that waits for its time-out asks the peer then
    ASSERT_TRUE(q->finishes());
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(q->took(), 0s);
}

// Pings and inventories are not progress: they neither restart the turn nor
// hold it; a peer that keeps making progress still loses its turn after ten
// time-outs.
TEST_F(QueryTest, TurnsEndOnSilenceAndAfterTenTimeouts) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain, RegtestMisbehaviour{});
    startSynced(*chain, *peer);
    peer->misbehave(misbehaving([](auto& m) { m.chatter = true; }));
    std::atomic<int> seen{0};
    auto chatter = [&](uint64_t nonce) {
        const int before = seen.load();
        peer->sendPing(nonce);
        ASSERT_TRUE(test::waitFor([&] { return seen.load() > before; }));
    };
    {
        SCOPED_TRACE("chatter only");
        auto q = run([&] {
            queryChainServicePeers(
                *hub, getBlock(*chain, 5),
                [&](const auto&, const bch::Message&, std::stop_source&) {
                    ++seen;
                    return false;
                },
                {NumRetries(1)});
        });
        ASSERT_TRUE(test::waitFor([&] { return seen.load() >= 2; }));  // the ping and the inv
        timers->advance(5s);
        chatter(1);
        timers->advance(5s);
        ASSERT_TRUE(q->finishes());
        EXPECT_EQ(q->took(), 10s);
    }
    {
        SCOPED_TRACE("progress without end");
        seen = 0;
        auto q = run([&] {
            queryChainServicePeers(
                *hub, getBlock(*chain, 5),
                [&](const auto&, const bch::Message&, std::stop_source&) {
                    ++seen;
                    return true;
                },
                {NumRetries(1), Timeout(1s)});
        });
        ASSERT_TRUE(test::waitFor([&] { return seen.load() >= 2; }));
        for (int i = 1; i <= 20; ++i) {
            timers->advance(500ms);
            if (i < 20) chatter(100 + i);
        }
        ASSERT_TRUE(q->finishes());
        EXPECT_EQ(q->took(), 10s);
    }
}

// The peer keeps back the block it is asked for. An announcement during its
// turn asks it again only when its announced height rises above the one it
// was asked at, once per turn, and then only its silence starts over: its
// tip or an old block announced again change nothing.
TEST_F(QueryTest, AnAnnouncementAsksAgainOnlyForAHigherHeightAndOncePerTurn) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    peer->delay([&](const bch::Message& m) {
        const auto* gd = std::get_if<bch::MsgGetData>(&m);
        return gd && gd->items.size() == 1 && gd->items[0].hash == chain->hash(5);
    });
    const auto sp = hub->PeerByAddr(at(*peer));
    // Told of each announcement after the query is (it watches first), with
    // the height the peer had announced by then.
    std::atomic<int> heard{0};
    std::atomic<int32_t> heardHeight{0};
    auto announce = [&](int32_t h, int32_t height) {
        const int before = heard.load();
        peer->sendMessage(bch::MsgInv{{{bch::InvType::Block, chain->hash(h)}}});
        ASSERT_TRUE(test::waitFor([&] { return heard.load() > before && heardHeight.load() == height; }));
    };
    auto mineAndAnnounce = [&] {
        peer->withChain([](test::RegtestChain& c) { c.extend(1); });
        announce(chain->tipHeight(), chain->tipHeight());
    };
    struct Case {
        const char* name;
        std::function<void()> at5s, at8s;  // during the turn
        int asked;
        std::chrono::seconds took;
    };
    const Case cases[] = {
        {"an old block", [&] { announce(5, 20); }, [&] { announce(10, 20); }, 1, 10s},
        {"its tip again", [&] { announce(20, 20); }, [&] { announce(20, 20); }, 1, 10s},
        {"two new blocks", mineAndAnnounce, mineAndAnnounce, 2, 15s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = peer->getDataRequests();
        auto q = run([&] {
            queryChainServicePeers(
                *hub, getBlock(*chain, 5), [](const auto&, const bch::Message& m, auto&) { return isBlock(m); },
                {NumRetries(1)});
        });
        ASSERT_TRUE(test::waitFor([&] { return peer->getDataRequests() == before + 1; }));
        const auto watch = hub->watchAnnouncements([&] {
            ++heard;
            heardHeight = sp->peer().lastBlock();
        });
        timers->advance(5s);
        c.at5s();
        // A new request, when there is one, goes out before the clock moves.
        ASSERT_TRUE(test::waitFor([&] { return peer->getDataRequests() == before + c.asked; }));
        timers->advance(3s);
        c.at8s();
        timers->advance(c.took - 8s);
        const bool inTime = q->finishes();
        if (!inTime) timers->advance(60s);  // a turn held longer ends within this
        ASSERT_TRUE(q->finishes());
        EXPECT_TRUE(inTime);
        EXPECT_EQ(q->took(), c.took);
        EXPECT_EQ(peer->getDataRequests() - before, c.asked);
    }
}

TEST_F(QueryTest, AllPeersAreAskedOnceEachAndPeerQuitStopsOne) {
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain), c = startPeer(chain);
    startSynced(*chain, *a);
    connect(*b);
    connect(*c);
    for (auto timeout : {std::chrono::microseconds(QueryTimeout), std::chrono::microseconds(1500ms)}) {
        SCOPED_TRACE(timeout.count());
        std::mutex mu;
        std::map<std::string, int> seen;  // messages that reached the check, by peer
        std::set<uint64_t> pings;
        std::map<std::string, int> before;
        for (auto* p : {a.get(), b.get(), c.get()}) before[at(*p)] = p->getDataRequests();
        std::stop_source done;
        auto q = run([&] {
            hub->queryAllPeers(
                getBlock(*chain, 5),
                [&](const std::shared_ptr<ServerPeer>& sp, const bch::Message& m, std::stop_source&,
                    std::stop_source& peerQuit) {
                    std::lock_guard lock(mu);
                    ++seen[sp->addr()];
                    if (auto* ping = std::get_if<bch::MsgPing>(&m)) pings.insert(ping->nonce);
                    if (sp->addr() == at(*a)) peerQuit.request_stop();
                },
                {Timeout(timeout), DoneChan(done)});
        });
        for (auto* p : {a.get(), b.get(), c.get()})
            ASSERT_TRUE(test::waitFor([&] { return p->getDataRequests() == before[at(*p)] + 1; }));
        auto count = [&](const test::RegtestPeer& p) {
            std::lock_guard lock(mu);
            return seen[at(p)];
        };
        ASSERT_TRUE(test::waitFor([&] { return count(*a) >= 1; }));
        // A's ping is answered after it was read, and B's comes after it on the
        // one queue: once B's has been checked, A's would have been.
        const size_t pongs = a->pongs().size();
        a->sendPing(11);
        ASSERT_TRUE(test::waitFor([&] { return a->pongs().size() > pongs; }));
        b->sendPing(12);
        auto pinged = [&](uint64_t nonce) {
            std::lock_guard lock(mu);
            return pings.contains(nonce);
        };
        ASSERT_TRUE(test::waitFor([&] { return pinged(12); }));
        EXPECT_FALSE(pinged(11));
        EXPECT_EQ(count(*a), 1);
        timers->advance(timeout);
        ASSERT_TRUE(q->finishes());
        EXPECT_EQ(q->took(), timeout);
        EXPECT_TRUE(done.stop_requested());
        for (auto* p : {a.get(), b.get(), c.get()}) EXPECT_EQ(p->getDataRequests(), before[at(*p)] + 1);
    }
}

TEST_F(QueryTest, AllPeersWithoutPeersReturnsAtOnce) {
    makeHub();
    std::stop_source done;
    hub->queryAllPeers(bch::MsgMempool{}, [](auto&&...) {}, {DoneChan(done)});
    EXPECT_TRUE(done.stop_requested());
}

// Stop ends a query that is waiting for its peers, and one begun after Stop
// returns at once: the workers' threads are gone by then.
TEST_F(QueryTest, AllPeersQueryMeetingStopReturnsAtOnce) {
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain);
    startSynced(*chain, *a);
    connect(*b);
    const auto peers = hub->Peers();
    ASSERT_EQ(peers.size(), 2u);
    const int before = a->getDataRequests() + b->getDataRequests();
    auto silent = [](auto&&...) {};
    auto q = run([&] { queryPeerSet(*hub, peers, getBlock(*chain, 5), silent); });
    ASSERT_TRUE(test::waitFor([&] { return a->getDataRequests() + b->getDataRequests() == before + 2; }));
    hub->Stop();
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(q->took(), 0s);
    std::stop_source done;
    queryPeerSet(*hub, peers, getBlock(*chain, 5), silent, {DoneChan(done)});
    EXPECT_TRUE(done.stop_requested());
}

class BatchTest : public QueryTest {
protected:
    std::vector<bch::Message> requests(const test::RegtestChain& c, int32_t from, int32_t n) {
        std::vector<bch::Message> out;
        for (int32_t h = from; h < from + n; ++h) out.push_back(getBlock(c, h));
        return out;
    }
    // Answers a request for a block with that block; records who answered what.
    BatchCheck matcher() {
        return [this](const std::shared_ptr<ServerPeer>& sp, const bch::Message& req, const bch::Message& resp) {
            const auto* b = std::get_if<bch::MsgBlock>(&resp);
            if (!b) return false;
            auto block = bch::Block::parse(b->raw);
            if (!block || block->hash() != std::get<bch::MsgGetData>(req).items[0].hash) return false;
            std::lock_guard lock(mu);
            answered.emplace_back(sp->addr(), block->hash());
            return true;
        };
    }
    std::mutex mu;
    std::vector<std::pair<std::string, bch::BlockHash>> answered;
};

TEST_F(BatchTest, OnePeerAnswersTheRequestsInOrderAndTheQueryReturnsWhenAllAre) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    auto q = run([&] { queryChainServiceBatch(*hub, requests(*chain, 3, 3), matcher(), {}); });
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(q->took(), 0s);
    ASSERT_EQ(answered.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answered[i].second, chain->hash(3 + i));
    EXPECT_EQ(peer->getDataRequests(), 3);
}

TEST_F(BatchTest, TwoPeersHaveTwoRequestsInFlightUntilTheCallerQuits) {
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain);
    startSynced(*chain, *a);
    connect(*b);
    a->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    b->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    std::stop_source quit;
    auto q = run([&] { queryChainServiceBatch(*hub, requests(*chain, 3, 3), matcher(), quit.get_token()); });
    ASSERT_TRUE(test::waitFor([&] { return a->getDataRequests() == 1 && b->getDataRequests() == 1; }));
    quit.request_stop();
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(a->getDataRequests() + b->getDataRequests(), 2);
}

// A silent peer's request goes back to the pool at its time-out; the other
// peer takes it while the first pauses.
TEST_F(BatchTest, TimedOutRequestIsTakenByAnotherPeerWhileTheFirstCoolsDown) {
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain);
    startSynced(*chain, *a);
    a->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    auto q = run([&] { queryChainServiceBatch(*hub, requests(*chain, 3, 1), matcher(), {}); });
    ASSERT_TRUE(test::waitFor([&] { return a->getDataRequests() == 1; }));
    timers->advance(10s);
    ASSERT_TRUE(test::waitFor([&] { return logs.has("Query for #0 failed, moving on"); }));
    connect(*b);
    // Any message from a peer in the batch starts a turn that finds B.
    a->sendPing(3);
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(q->took(), 10s);  // within A's 5 s pause
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].first, at(*b));
    EXPECT_EQ(a->getDataRequests(), 1);
}

TEST_F(BatchTest, WithoutPeersItWaitsForTheCallersQuit) {
    makeHub();
    std::stop_source quit;
    auto q = run([&] { queryChainServiceBatch(*hub, {bch::MsgMempool{}}, matcher(), quit.get_token()); });
    ASSERT_TRUE(test::waitFor([&] { return timers->pending() == 1; }));
    timers->advance(10s);  // a refresh of the peer view, then another wait
    ASSERT_TRUE(test::waitFor([&] { return timers->pending() == 1; }));
    EXPECT_FALSE(q->done());
    quit.request_stop();
    ASSERT_TRUE(q->finishes());
}

}  // namespace query_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
