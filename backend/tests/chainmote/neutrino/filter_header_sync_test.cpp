// The filter-header task against loopback regtest peers: honest sync, the
// checkpointed batches, lying peers and how each is found and banned, store
// failures, and the built-in checkpoint table.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <future>

#include "chainmote/neutrino/blockntfns/manager.h"
#include "chainmote/neutrino/filter_header_sync.h"
#include "file_calls.h"
#include "hub_fixture.h"
#include "rescan_fixture.h"
#include "platform/bch/connection.h"
#include "platform/bch/text_util.h"
#include "platform/bch/transaction.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace filter_header_sync_test {

using bch::BlockHash;
using bch::cat;
using banman::Reason;
using test::RegtestChain;
using test::RegtestMisbehaviour;
using test::RegtestPeer;
using test::waitFor;

bool isGetHeaders(const bch::Message& m) { return std::holds_alternative<bch::MsgGetHeaders>(m); }

class FilterSync : public HubFixture {
protected:
    FilterSync() {
        tune = [this](ChainHubConfig& c, ChainHubSettings& s) {
            s.filterHeaderSync = true;
            s.filterHeaderCheckpoints = table;
            // Every address reaches the loopback peer of its port, so a liar
            // has an address of its own to be banned on.
            c.Dialer = [](const bch::NetAddress& na) { return bch::dialTcp("127.0.0.1", na.port); };
        };
    }

    // Peer i on an address of its own.
    static std::string addrOf(const RegtestPeer& p, int i) {
        return cat("10.29.0.", i + 1, ":", p.port());
    }
    // Starts one peer per misbehaviour on its own address and a hub on all of
    // them. The peers hold block headers back until every one is connected,
    // so every peer takes part in the filter-header sync from its start.
    void launch(std::shared_ptr<RegtestChain> c, const std::vector<RegtestMisbehaviour>& behaviours) {
        for (const auto& b : behaviours) {
            peers.push_back(startPeer(c, b));
            peers.back()->hold(isGetHeaders);
            addrs.push_back(addrOf(*peers.back(), int(addrs.size())));
        }
        makeHub(addrs);
        ASSERT_TRUE(hub->Start());
        ASSERT_TRUE(waitFor([&] { return hub->Peers().size() == peers.size(); }));
        for (auto& p : peers) p->release();
    }
    // Connects one more peer on its own address.
    std::string join(std::shared_ptr<RegtestChain> c, const RegtestMisbehaviour& b = {}) {
        peers.push_back(startPeer(std::move(c), b));
        addrs.push_back(addrOf(*peers.back(), int(addrs.size())));
        EXPECT_TRUE(hub->ConnectNode(addrs.back(), false));
        return addrs.back();
    }
    // Waits for cond while moving the clock on a second at a time: query
    // time-outs and retry pauses pass only when the clock moves.
    bool drive(const std::function<bool()>& cond, int seconds = 300) {
        for (int i = 0; i < seconds; ++i) {
            if (waitFor(cond, 100ms)) return true;
            timers->advance(1s);
        }
        return cond();
    }
    // The block and filter headers from the chain written straight into the
    // stores, before the hub opens them.
    void preload(const RegtestChain& c, int32_t blocksTo, int32_t filtersTo) {
        auto blocks = headerfs::BlockHeaderStore::open(dir.str(), db, c.params());
        ASSERT_TRUE(blocks);
        std::vector<headerfs::BlockHeaderRecord> b;
        for (int32_t h = 1; h <= blocksTo; ++h) b.push_back({c.block(h).header, uint32_t(h)});
        ASSERT_TRUE((*blocks)->writeHeaders(b));
        auto filters = headerfs::FilterHeaderStore::open(dir.str(), db, headerfs::HeaderType::RegularFilter,
                                                         c.params(), std::nullopt);
        ASSERT_TRUE(filters);
        std::vector<headerfs::FilterHeaderRecord> f;
        for (int32_t h = 1; h <= filtersTo; ++h) f.push_back({c.hash(h), c.filterHeader(h), uint32_t(h)});
        ASSERT_TRUE((*filters)->writeHeaders(f));
    }
    bool synced() { return hub->IsFullySynced(); }
    // Every stored filter header is the chain's own.
    void expectChainFilterHeaders(const RegtestChain& c) {
        auto tip = hub->RegFilterHeaders().chainTip();
        ASSERT_TRUE(tip);
        ASSERT_EQ(tip->second, uint32_t(c.tipHeight()));
        for (int32_t h = 0; h <= c.tipHeight(); ++h)
            ASSERT_EQ(*hub->RegFilterHeaders().fetchHeaderByHeight(uint32_t(h)), c.filterHeader(h)) << h;
    }
    bool bannedFor(const std::string& addr, Reason reason) {
        // The line comes before the ban is stored.
        return waitFor([&] { return logs.has(cat("Banning peer ", addr, ": duration=")) && hub->IsBanned(addr); }) &&
               logs.first({cat("Banning peer ", addr, ": duration=")}).ends_with(banman::reasonString(reason));
    }
    bool gone(const std::string& addr) {
        return waitFor([&] { return !hub->PeerByAddr(addr); });
    }
    bool banLogged() { return logs.has("Banning peer"); }
    int blocksServed() {
        int n = 0;
        for (auto& p : peers) n += p->getDataRequests();
        return n;
    }

    std::optional<chainsync::CheckpointTable> table;
    std::vector<std::shared_ptr<RegtestPeer>> peers;
    std::vector<std::string> addrs;
};

TEST_F(FilterSync, ThreeHonestPeersSyncEveryFilterHeaderAndNotifyInOrder) {
    auto chain = makeChain(2500);
    launch(chain, {{}, {}, {}});
    auto sub = hub->NewSubscription(0);
    ASSERT_TRUE(sub);
    ASSERT_TRUE(waitFor([&] { return synced() && hub->blockManager().filterHeaderTip().first == 2500; }, 30s));
    expectChainFilterHeaders(*chain);
    EXPECT_EQ(hub->BestBlockStamp()->height, 2500);
    EXPECT_EQ(hub->BestBlockStamp()->hash, chain->hash(2500));
    EXPECT_EQ(hub->blockManager().filterHeaderTip(), std::pair(uint32_t(2500), chain->hash(2500)));
    for (uint32_t h = 1; h <= 2500; ++h) {
        auto n = sub->Notifications();
        ASSERT_TRUE(n);
        ASSERT_TRUE(std::holds_alternative<blockntfns::Connected>(*n));
        ASSERT_EQ(blockntfns::Height(*n), h);
        ASSERT_EQ(blockntfns::Header(*n).hash(), chain->hash(int32_t(h)));
    }
    EXPECT_FALSE(banLogged());
}

TEST_F(FilterSync, NewBlocksAtTheTipAreFollowed) {
    auto chain = makeChain(1200);
    launch(chain, {{}});
    ASSERT_TRUE(waitFor([&] { return synced(); }, 30s));
    peers[0]->withChain([](RegtestChain& c) { c.extend(3); });
    peers[0]->sendFrame("inv", bch::encodePayload(bch::MsgInv{{{bch::InvType::Block, chain->hash(1203)}}}));
    ASSERT_TRUE(waitFor([&] { return hub->blockManager().filterHeaderTip().first == 1203; }));
    expectChainFilterHeaders(*chain);
}

// The checkpointed stretch in requests of two intervals from the store's
// filter tip; the first reply is trimmed to continue the tip.
struct BatchCase {
    const char* name;
    int32_t filterTip;
    std::vector<std::string> ranges;
    std::string offset;
};

class Batches : public FilterSync, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(Batches, RequestsCoverTwoIntervalsFromTheFilterTip) {
    auto chain = makeChain(5200);
    preload(*chain, 5200, GetParam().filterTip);
    launch(chain, {{}});
    ASSERT_TRUE(waitFor([&] { return synced(); }, 30s));
    for (const auto& r : GetParam().ranges) EXPECT_TRUE(logs.has("Checkpointed cfheaders request " + r)) << r;
    EXPECT_TRUE(logs.has(cat("Attempting to query for ", GetParam().ranges.size(), " cfheader batches")));
    EXPECT_TRUE(logs.has(GetParam().offset)) << GetParam().offset;
    expectChainFilterHeaders(*chain);
}

INSTANTIATE_TEST_SUITE_P(
    FilterSync, Batches,
    ::testing::Values(BatchCase{"MidInterval", 1500,
                                {"start_range=1001, end_range=3000", "start_range=3001, end_range=5000"},
                                "Using offset 500 for initial filter header range"},
                      BatchCase{"OddIntervalsLeaveOneForTheLast", 0,
                                {"start_range=1, end_range=2000", "start_range=2001, end_range=4000",
                                 "start_range=4001, end_range=5000"},
                                "Using offset 0 for initial filter header range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterSync, AnEarlyReplyIsStashedAndWrittenAfterTheRangeBelow) {
    auto chain = makeChain(5200);
    preload(*chain, 5200, 0);
    // The first range is held back until the later ones have come in.
    auto firstRange = [](const bch::Message& m) {
        auto* q = std::get_if<bch::MsgGetCFHeaders>(&m);
        return q && q->startHeight == 1;
    };
    auto checkpointsOrFirst = [&](const bch::Message& m) {
        return std::holds_alternative<bch::MsgGetCFCheckpt>(m) || firstRange(m);
    };
    peers.push_back(startPeer(chain));
    peers.push_back(startPeer(chain));
    for (auto& p : peers) {
        p->hold(checkpointsOrFirst);
        addrs.push_back(addrOf(*p, int(addrs.size())));
    }
    makeHub(addrs);
    ASSERT_TRUE(hub->Start());
    ASSERT_TRUE(waitFor([&] { return hub->Peers().size() == 2; }));
    for (auto& p : peers) p->hold(firstRange);
    ASSERT_TRUE(waitFor([&] { return logs.has("Got response for headers at height=2001, only at height=0, stashing"); }));
    EXPECT_EQ(hub->RegFilterHeaders().chainTip()->second, 0u);
    for (auto& p : peers) p->release();
    ASSERT_TRUE(waitFor([&] { return synced(); }, 30s));
    EXPECT_TRUE(logs.has("Writing cfheaders at height=2000 to next checkpoint"));
    expectChainFilterHeaders(*chain);
}

TEST_F(FilterSync, AReplyThatMissesItsCheckpointBansItsPeerAndGoesToAnother) {
    auto chain = makeChain(2500);
    launch(chain, {misbehaving([](auto& m) { m.wrongFilterHeaderAt = 500; })});
    const std::string liar = addrs[0];
    ASSERT_TRUE(waitFor([&] { return logs.has("Checkpoints at index 0 don't match response!!!"); }));
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeaderCheckpoint));
    EXPECT_TRUE(gone(liar));
    EXPECT_EQ(hub->RegFilterHeaders().chainTip()->second, 0u);
    join(chain);
    join(chain);
    ASSERT_TRUE(drive([&] { return synced(); }));
    expectChainFilterHeaders(*chain);
}

TEST_F(FilterSync, ATipReplyFromAnotherPreviousHeaderIsBannedAndShortChainsSkipCheckpoints) {
    auto chain = makeChain(500);
    launch(chain, {misbehaving([](auto& m) { m.wrongPrevFilterHeader = true; })});
    const std::string liar = addrs[0];
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeader));
    EXPECT_TRUE(gone(liar));
    ASSERT_TRUE(waitFor([&] { return logs.has("couldn't get uncheckpointed headers for 0: couldn't get cfheaders from peers"); }));
    EXPECT_EQ(hub->RegFilterHeaders().chainTip()->second, 0u);
    join(chain);
    join(chain);
    ASSERT_TRUE(drive([&] { return synced(); }));
    expectChainFilterHeaders(*chain);
    EXPECT_FALSE(logs.has("Getting filter checkpoints"));
}

// One liar among honest peers in the tip stage, found by its filter.
struct LiarCase {
    const char* name;
    RegtestMisbehaviour liar;
    std::string before, after;  // the log line that names it, around its address
    bool blockFetched;
};

class Liars : public FilterSync, public ::testing::WithParamInterface<LiarCase> {};

TEST_P(Liars, AreBannedAndDisconnectedWhileHonestPeersFinish) {
    auto chain = makeChain(500);
    launch(chain, {{}, GetParam().liar, {}});
    const std::string liar = addrs[1];
    // At the mismatch every peer is asked for the filter; the dispute ends
    // when every connected peer has answered, or after one query time-out of
    // the clock for one that never does. The clock moves once each peer has
    // answered and the hub has read it (or has dropped the peer, the liar
    // maybe, whose answers are then read no more), so that no honest answer
    // comes too late on a slow machine.
    auto askedForTheFilter = [](const RegtestPeer& p) {
        const auto got = p.receivedGetCFilters();
        return std::any_of(got.begin(), got.end(), [](const bch::MsgGetCFilters& m) { return m.startHeight == 250; }) &&
               p.handled("getcfilters") == int(got.size());
    };
    ASSERT_TRUE(waitFor(
        [&] { return std::all_of(peers.begin(), peers.end(), [&](const auto& p) { return askedForTheFilter(*p); }); },
        60s));
    for (size_t i = 0; i < peers.size(); ++i) {
        const uint64_t nonce = 0x4c49'4152'0000ULL + i;
        peers[i]->sendPing(nonce);
        ASSERT_TRUE(waitFor([&] {
            const auto got = peers[i]->pongs();
            return std::find(got.begin(), got.end(), nonce) != got.end() || !hub->PeerByAddr(addrs[i]);
        }));
    }
    timers->advance(QueryTimeout);
    ASSERT_TRUE(waitFor([&] { return synced(); }, 60s));
    expectChainFilterHeaders(*chain);
    EXPECT_TRUE(logs.has("Detected cfheader mismatch at height=250!!!"));
    EXPECT_TRUE(logs.has(cat(GetParam().before, liar, GetParam().after)));
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeader));
    EXPECT_TRUE(gone(liar));
    EXPECT_TRUE(logs.has("Banning 1 peers due to invalid filter headers"));
    EXPECT_FALSE(hub->IsBanned(addrs[0]));
    EXPECT_FALSE(hub->IsBanned(addrs[2]));
    EXPECT_EQ(blocksServed() > 0, GetParam().blockFetched);
    EXPECT_EQ(logs.has("Attempting to pinpoint mismatch in cfheaders"), GetParam().blockFetched);
}

INSTANTIATE_TEST_SUITE_P(
    FilterSync, Liars,
    ::testing::Values(
        LiarCase{"FiltersDisagreeWithItsHeaders", misbehaving([](auto& m) { m.wrongFilterHeaderAt = 250; }),
                 "Peer ", " serving filters not consistent with filter hashes, considering bad.", false},
        LiarCase{"WrongFilterWithMatchingHeaders", misbehaving([](auto& m) { m.fakeFilterAt = 250; }),
                 "Unable to check filter match for peer ", ", marking as bad", true},
        LiarCase{"NoFilter", misbehaving([](auto& m) {
                     m.fakeFilterAt = 250;
                     m.noCFilters = true;
                 }),
                 "Peer ", " did not respond to filter request, considering bad", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterSync, WhenNoPeerAnswersTheFilterRequestEveryPeerIsBanned) {
    auto chain = makeChain(500);
    launch(chain, {misbehaving([](auto& m) { m.noCFilters = true; }), misbehaving([](auto& m) {
                       m.fakeFilterAt = 250;
                       m.noCFilters = true;
                   })});
    ASSERT_TRUE(drive([&] { return logs.has("Banning 2 peers due to invalid filter headers"); }));
    for (const auto& a : addrs) EXPECT_TRUE(bannedFor(a, Reason::InvalidFilterHeader)) << a;
    EXPECT_TRUE(waitFor([&] { return logs.has("All peers served bogus headers! Retrying with new set"); }));
    EXPECT_EQ(hub->RegFilterHeaders().chainTip()->second, 0u);
}

TEST_F(FilterSync, CheckpointListsWrongAtIndexThreeAreSettledByTheFilter) {
    auto chain = makeChain(5200);
    launch(chain, {{}, misbehaving([](auto& m) { m.fakeFilterAt = 3500; }), {}});
    const std::string liar = addrs[1];
    ASSERT_TRUE(drive([&] { return synced(); }));
    expectChainFilterHeaders(*chain);
    EXPECT_TRUE(logs.has("Detected mismatch at index=3 for checkpoints!!!"));
    EXPECT_TRUE(logs.has("Detected cfheader mismatch at height=3500!!!"));
    EXPECT_TRUE(logs.has(cat("Unable to check filter match for peer ", liar, ", marking as bad")));
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeader));
    EXPECT_TRUE(gone(liar));
}

TEST_F(FilterSync, PeersWithTooFewCheckpointsDropOutUnbanned) {
    auto chain = makeChain(5200);
    // The first peer is behind: its list stops at index 2.
    launch(chain, {misbehaving([](auto& m) { m.checkpointLimit = 2; }), {},
                   misbehaving([](auto& m) { m.fakeFilterAt = 3500; })});
    // Every peer answers, so the dispute at 3500 ends without the clock: were
    // it moved meanwhile, a slow machine would let the query time-out pass
    // before an honest filter came, and the honest peer would be the one
    // banned.
    ASSERT_TRUE(waitFor([&] { return synced(); }, 60s));
    EXPECT_TRUE(logs.has("Detected mismatch at index=3 for checkpoints!!!"));
    EXPECT_TRUE(bannedFor(addrs[2], Reason::InvalidFilterHeader));
    EXPECT_FALSE(hub->IsBanned(addrs[0]));
    expectChainFilterHeaders(*chain);
}

TEST_F(FilterSync, AListAgainstTheBuiltInTableIsBannedButStaysConnected) {
    auto chain = makeChain(2500);
    table = chainsync::CheckpointTable{{2000, chain->filterHeader(2000)}};
    launch(chain, {{}, misbehaving([](auto& m) { m.wrongCheckpointAt = 1; }), {}});
    const std::string liar = addrs[1];
    ASSERT_TRUE(drive([&] { return synced(); }));
    EXPECT_TRUE(logs.has(cat("Banning peer=", liar, " since served checkpoints didn't match our checkpoint at height 2000")));
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeaderCheckpoint));
    EXPECT_NE(hub->PeerByAddr(liar), nullptr);
    expectChainFilterHeaders(*chain);
}

// A list with one changed entry while every reply is right (or every reply
// starts from another previous header): the replies agree with each other,
// so only the peer's own list gives it away.
struct SelfContradictionCase {
    const char* name;
    RegtestMisbehaviour liar;
};

class SelfContradiction : public FilterSync, public ::testing::WithParamInterface<SelfContradictionCase> {};

TEST_P(SelfContradiction, APeerWhoseRepliesMissItsOwnListIsBannedAndSyncGoesOn) {
    auto chain = makeChain(2500);
    launch(chain, {{}, GetParam().liar});
    const std::string liar = addrs[1];
    ASSERT_TRUE(drive([&] { return synced() && hub->blockManager().filterHeaderTip().first == 2500; }));
    expectChainFilterHeaders(*chain);
    EXPECT_TRUE(logs.has("Detected mismatch at index=1 for checkpoints!!!"));
    EXPECT_TRUE(logs.has(cat("Peer ", liar, " served cfheaders that miss its own checkpoints, considering bad")));
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeaderCheckpoint));
    EXPECT_TRUE(gone(liar));
    EXPECT_FALSE(hub->IsBanned(addrs[0]));
}

INSTANTIATE_TEST_SUITE_P(FilterSync, SelfContradiction,
                         ::testing::Values(SelfContradictionCase{"ChangedListEntry", misbehaving([](auto& m) {
                                                                     m.wrongCheckpointAt = 1;
                                                                 })},
                                           SelfContradictionCase{"AndAnotherPreviousHeader", misbehaving([](auto& m) {
                                                                     m.wrongCheckpointAt = 1;
                                                                     m.wrongPrevFilterHeader = true;
                                                                 })}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterSync, QuitDuringThePauseBeforeTheNextTryEndsTheTask) {
    auto chain = makeChain(2500);
    // No list ever comes, so the pass fails and pauses.
    auto isGetCFCheckpt = [](const bch::Message& m) { return std::holds_alternative<bch::MsgGetCFCheckpt>(m); };
    peers.push_back(startPeer(chain));
    peers[0]->hold([&](const bch::Message& m) { return isGetHeaders(m) || isGetCFCheckpt(m); });
    makeHub({addrOf(*peers[0], 0)});
    ASSERT_TRUE(hub->Start());
    ASSERT_TRUE(waitFor([&] { return hub->Peers().size() == 1; }));
    peers[0]->hold(isGetCFCheckpt);
    ASSERT_TRUE(drive([&] { return logs.has("Unable to fetch set of candidate checkpoints, trying again..."); }));
    hub->Stop();
    EXPECT_TRUE(logs.has("Committed filter header handler done"));
}

// Input no honest peer sends costs the sender a day's ban, not only its
// connection: otherwise it is dialled again every few seconds for ever.
struct GarbageCase {
    const char* name;
    RegtestMisbehaviour mis;
    std::string logged;  // what the client saw, followed by the peer's address
};

class Garbage : public FilterSync, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(Garbage, IsBannedForADayAndSyncGoesOnWithAnHonestPeer) {
    auto chain = makeChain(1200);
    // Alone, so it is the sync peer; it may be gone before anyone sees it.
    peers.push_back(startPeer(chain, GetParam().mis));
    addrs.push_back(addrOf(*peers[0], 0));
    makeHub(addrs);
    ASSERT_TRUE(hub->Start());
    const std::string liar = addrs[0];
    // Unconnected headers are forgiven until the third connection in a row.
    ASSERT_TRUE(drive([&] { return hub->IsBanned(liar); }));
    EXPECT_TRUE(bannedFor(liar, Reason::ExceededBanThreshold));
    EXPECT_TRUE(logs.has(cat("Banning peer ", liar, ": duration=24h0m0s, reason=peer exceeded ban threshold")));
    EXPECT_TRUE(logs.has(GetParam().logged));
    EXPECT_TRUE(gone(liar));
    join(chain);
    // A liar dropped before it sent a header leaves the hub level at 0, and
    // that counts as synced until the honest peer's headers come.
    ASSERT_TRUE(drive([&] { return synced() && hub->blockManager().filterHeaderTip().first == 1200; }));
    expectChainFilterHeaders(*chain);
}

INSTANTIATE_TEST_SUITE_P(
    FilterSync, Garbage,
    ::testing::Values(
        GarbageCase{"BadProofOfWork", misbehaving([](auto& m) { m.badPowAt = 40; }),
                    "Header 40 doesn't pass sanity check: block hash of "},
        GarbageCase{"Oversized", misbehaving([](auto& m) { m.oversized = true; }), "payload exceeds max length"},
        GarbageCase{"BadChecksum", misbehaving([](auto& m) { m.badChecksum = true; }), "payload checksum failed"},
        GarbageCase{"ImpossibleCount", misbehaving([](auto& m) { m.impossibleCount = true; }),
                    "broke the protocol: unexpected end of data"},
        GarbageCase{"UnconnectedHeaders", misbehaving([](auto& m) { m.unconnectedHeaders = true; }),
                    "does not properly connect to the chain"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterSync, UnconnectedHeadersAreForgivenUntilAFewComeInARow) {
    auto chain = makeChain(1200);
    peers.push_back(startPeer(chain, misbehaving([](auto& m) { m.unconnectedHeaders = true; })));
    addrs.push_back(addrOf(*peers[0], 0));
    makeHub(addrs);
    ASSERT_TRUE(hub->Start());
    const std::string liar = addrs[0];
    ASSERT_TRUE(drive([&] { return hub->IsBanned(liar); }));
    // Each one cost a connection; the third in a row cost the ban.
    std::lock_guard lock(logs.mu);
    const auto ban = std::find_if(logs.lines.begin(), logs.lines.end(), [&](const std::string& l) {
        return l.starts_with(cat("Banning peer ", liar, ": "));
    });
    ASSERT_NE(ban, logs.lines.end());
    EXPECT_EQ(std::count_if(logs.lines.begin(), ban,
                            [&](const std::string& l) {
                                return l.find(cat("does not properly connect to the chain from peer ", liar)) !=
                                       std::string::npos;
                            }),
              3);
}

// ---- Silent peers: the clock never moves in these, so a wait that only a
// time-out would end never ends ----

TEST_F(FilterSync, ADisputeEndsAsSoonAsEveryPeerHasSentItsFilter) {
    auto chain = makeChain(500);
    launch(chain, {{}, misbehaving([](auto& m) { m.fakeFilterAt = 250; }), {}});
    const std::string liar = addrs[1];
    ASSERT_TRUE(waitFor([&] { return synced() && hub->blockManager().filterHeaderTip().first == 500; }, 30s));
    expectChainFilterHeaders(*chain);
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeader));
    EXPECT_EQ(timers->now(), std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
}

TEST_F(FilterSync, AForksFilterHeadersAreAskedOnlyOfThePeersThatHoldIt) {
    auto chain = makeChain(1100);
    auto fork = std::make_shared<RegtestChain>(*chain);
    fork->forkFrom(1095, 8, 7);
    launch(chain, {{}});
    ASSERT_TRUE(waitFor([&] { return synced() && hub->blockManager().filterHeaderTip().first == 1100; }, 30s));
    // The old peer never hears of the fork and would stay silent.
    join(fork);
    ASSERT_TRUE(waitFor(
        [&] { return hub->blockManager().filterHeaderTip() == std::pair(uint32_t(1103), fork->hash(1103)); }, 30s));
    expectChainFilterHeaders(*fork);
    EXPECT_EQ(timers->now(), std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
}

// After a reorganisation the peer on the old branch cannot answer for a
// block of the new one: a dispute there is settled by the peers that hold
// it, without a request to the other that could only time out.
TEST_F(FilterSync, ADisputeAfterAReorganisationAsksOnlyThePeersOnTheNewBranch) {
    auto chain = makeChain(1100);
    auto fork = std::make_shared<RegtestChain>(*chain);
    fork->forkFrom(1095, 8, 7);
    launch(chain, {{}});
    ASSERT_TRUE(waitFor([&] { return synced() && hub->blockManager().filterHeaderTip().first == 1100; }, 30s));
    // Both on the new branch take part from its first request on.
    for (const auto& b : {RegtestMisbehaviour{}, misbehaving([](auto& m) { m.fakeFilterAt = 1098; })}) {
        peers.push_back(startPeer(fork, b));
        peers.back()->hold(isGetHeaders);
        addrs.push_back(addrOf(*peers.back(), int(addrs.size())));
        ASSERT_TRUE(hub->ConnectNode(addrs.back(), false));
    }
    ASSERT_TRUE(waitFor([&] { return hub->Peers().size() == 3; }));
    peers[1]->release();
    peers[2]->release();
    ASSERT_TRUE(drive([&] {
        return hub->IsBanned(addrs[2]) &&
               hub->blockManager().filterHeaderTip() == std::pair(uint32_t(1103), fork->hash(1103));
    }));
    EXPECT_TRUE(logs.has("Detected cfheader mismatch at height=1098!!!"));
    EXPECT_TRUE(peers[0]->receivedGetCFilters().empty());
    EXPECT_FALSE(peers[1]->receivedGetCFilters().empty());
    expectChainFilterHeaders(*fork);
    EXPECT_FALSE(hub->IsBanned(addrs[0]));
    EXPECT_FALSE(hub->IsBanned(addrs[1]));
}

TEST_F(FilterSync, ARequestOfABannedPeerGoesToAnIdlePeerAtOnce) {
    // Two requests, one for each peer. The block headers are stored before
    // the start: otherwise the first 2,000 from the sync peer would start a
    // pass of one request, answered by the honest peer alone. The pass waits
    // for the checkpoint lists until both peers are listed, and neither peer
    // answers until each holds a request.
    auto chain = makeChain(4500);
    preload(*chain, 4500, 0);
    auto isGetCFHeaders = [](const bch::Message& m) { return std::holds_alternative<bch::MsgGetCFHeaders>(m); };
    auto isGetCFCheckpt = [](const bch::Message& m) { return std::holds_alternative<bch::MsgGetCFCheckpt>(m); };
    auto asked = std::make_shared<std::array<std::atomic<bool>, 2>>();
    auto holdsRequest = [asked, isGetCFHeaders](size_t i) {
        return [asked, isGetCFHeaders, i](const bch::Message& m) {
            if (!isGetCFHeaders(m)) return false;
            (*asked)[i] = true;
            return true;
        };
    };
    peers.push_back(startPeer(chain));
    peers.push_back(startPeer(chain, misbehaving([](auto& m) { m.wrongPrevFilterHeader = true; })));
    for (size_t i = 0; i < peers.size(); ++i)
        peers[i]->hold([=, h = holdsRequest(i)](const bch::Message& m) {
            return isGetHeaders(m) || isGetCFCheckpt(m) || h(m);
        });
    for (auto& p : peers) addrs.push_back(addrOf(*p, int(addrs.size())));
    makeHub(addrs);
    ASSERT_TRUE(hub->Start());
    ASSERT_TRUE(waitFor([&] { return hub->Peers().size() == 2; }));
    peers[0]->hold(holdsRequest(0));
    peers[1]->hold(holdsRequest(1));
    ASSERT_TRUE(waitFor([&] { return (*asked)[0] && (*asked)[1]; }, 30s));
    peers[0]->release();
    // The honest peer has answered its request and has nothing left to ask
    // when the liar's answer gets the liar banned.
    ASSERT_TRUE(waitFor([&] { return logs.has("answered, updating state"); }, 30s));
    peers[1]->release();
    EXPECT_TRUE(bannedFor(addrs[1], Reason::InvalidFilterHeaderCheckpoint));
    ASSERT_TRUE(waitFor([&] { return synced() && hub->blockManager().filterHeaderTip().first == 4500; }, 30s));
    expectChainFilterHeaders(*chain);
    EXPECT_EQ(timers->now(), std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
}

TEST_F(FilterSync, QuitWhileWaitingForHeadersEndsTheTask) {
    auto chain = makeChain(500);
    peers.push_back(startPeer(chain));
    peers[0]->hold(isGetHeaders);
    makeHub({addrOf(*peers[0], 0)});
    ASSERT_TRUE(hub->Start());
    ASSERT_TRUE(waitFor([&] { return logs.has("Waiting for more block headers, then will start cfheaders sync from height 0..."); }));
    hub->Stop();
    EXPECT_TRUE(logs.has("Committed filter header handler done"));
}

// A write that fails (here at the file-size limit, as on a full disk) stops
// the batch and is tried again; the tip moves only with a stored write.
TEST_F(FilterSync, AFailedWriteIsRetriedAndTheProcessGoesOn) {
    auto chain = makeChain(2500);
    preload(*chain, 2500, 0);
    peers.push_back(startPeer(chain));
    makeHub({addrOf(*peers[0], 0)});
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    tight.rlim_cur = 32 * 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    ASSERT_TRUE(hub->Start());
    const bool failed = waitFor([&] { return logs.has("couldn't write cfheaders msg: "); });
    const auto stored = hub->RegFilterHeaders().chainTip()->second;
    const auto published = hub->blockManager().filterHeaderTip().first;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(failed);
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(published, 0u);
    ASSERT_TRUE(drive([&] { return synced(); }));
    expectChainFilterHeaders(*chain);
}

// ---- Peers met after the checkpointed pass ----

// A peer that serves another filter for a block that pays the wallet, with the
// filter headers and checkpoints built on it, meets an honest one; whichever
// comes first fills the store, and the one met later is compared with it.
// The lie lies below the last checkpoint (the lists differ) or above it (only
// the headers at the tip do).
class LaterPeer : public FilterSync {
protected:
    ~LaterPeer() override {
        quit.request_stop();
        if (rescan) rescan->WaitForShutdown();
    }
    void startRescan(const bch::Address& wallet) {
        RescanOptions o;
        o.WatchAddrs = {wallet};
        o.Quit = quit.get_token();
        rec.attach(o);
        auto r = hub->NewRescan(std::move(o));
        ASSERT_TRUE(r);
        rescan = std::move(*r);
        done = rescan->Start();
    }
    std::vector<bch::Hash256> foundAt(int32_t h) {
        std::lock_guard lock(rec.mu);
        auto it = rec.relevant.find(h);
        return it == rec.relevant.end() ? std::vector<bch::Hash256>{} : it->second;
    }
    // The rescan reported h last, without waiting for it.
    bool reportedUpTo(int32_t h) {
        std::lock_guard lock(rec.mu);
        return !rec.heights.empty() && rec.heights.back() == h && !rec.connected.empty() && rec.connected.back() == h;
    }
    bool atTip(int32_t h) { return synced() && hub->blockManager().filterHeaderTip().first == uint32_t(h); }

    Recorder rec;
    std::stop_source quit;
    std::unique_ptr<Rescan> rescan;
    std::future<Status> done;
};

class LiarMetFirst : public LaterPeer, public ::testing::WithParamInterface<int32_t> {};

TEST_P(LiarMetFirst, IsFoundByAnHonestPeerMetLaterAndTheMissedPaymentIsFound) {
    const int32_t lie = GetParam();
    const bch::Address wallet = testAddress(7);
    auto chain = makeChain(2500, {{lie, bch::payToAddress(wallet)}});
    const std::vector<bch::Hash256> payment{chain->block(lie).transactions.at(1).hash()};
    launch(chain, {misbehaving([&](auto& m) { m.fakeFilterAt = lie; })});
    const std::string liar = addrs[0];
    ASSERT_TRUE(waitFor([&] { return atTip(2500); }, 30s));
    // Alone, the liar is believed: the rescan trusts its filter and misses
    // the payment.
    ASSERT_NE(*hub->RegFilterHeaders().fetchHeaderByHeight(uint32_t(lie)), chain->filterHeader(lie));
    startRescan(wallet);
    ASSERT_TRUE(rec.reachedHeight(2500));
    ASSERT_TRUE(foundAt(lie).empty());

    join(chain);
    ASSERT_TRUE(drive([&] { return hub->IsBanned(liar) && atTip(2500) && foundAt(lie) == payment; }))
        << (done.wait_for(0s) == std::future_status::ready ? done.get().error().message() : "rescan running");
    expectChainFilterHeaders(*chain);
    EXPECT_TRUE(logs.has(cat("Stored filter headers from height=", lie, " are wrong, rolling back to height=", lie - 1)));
    EXPECT_TRUE(logs.has(cat("Peer ", liar, " serves a wrong filter header at height=", lie, ", considering bad")));
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeaderCheckpoint));
    EXPECT_TRUE(gone(liar));
    EXPECT_FALSE(hub->IsBanned(addrs[1]));
    // The rescan went back and reported the blocks again, the paid one with
    // its payment.
    EXPECT_TRUE(rec.reachedHeight(2500));
}

INSTANTIATE_TEST_SUITE_P(FilterSync, LiarMetFirst, ::testing::Values(1500, 2300),
                         [](const auto& info) { return cat(info.param < 2000 ? "BelowLastCheckpoint" : "AboveLastCheckpoint"); });

struct LiarMetLaterCase {
    const char* name;
    RegtestMisbehaviour liar;
    std::string before, after;  // the log line that names it, around its address
};

class LiarMetLater : public LaterPeer, public ::testing::WithParamInterface<LiarMetLaterCase> {};

TEST_P(LiarMetLater, IsBannedAndTheStoreKept) {
    auto chain = makeChain(2500);
    launch(chain, {{}});
    ASSERT_TRUE(waitFor([&] { return atTip(2500); }, 30s));
    const std::string liar = join(chain, GetParam().liar);
    ASSERT_TRUE(drive([&] { return hub->IsBanned(liar); }));
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeaderCheckpoint));
    EXPECT_TRUE(gone(liar));
    EXPECT_TRUE(logs.has(cat(GetParam().before, liar, GetParam().after)));
    EXPECT_TRUE(atTip(2500));
    expectChainFilterHeaders(*chain);
    EXPECT_FALSE(logs.has("are wrong, rolling back"));
    EXPECT_FALSE(hub->IsBanned(addrs[0]));
}

INSTANTIATE_TEST_SUITE_P(
    FilterSync, LiarMetLater,
    ::testing::Values(
        LiarMetLaterCase{"FakeFilterBelowLastCheckpoint", misbehaving([](auto& m) { m.fakeFilterAt = 1500; }), "Peer ",
                         " served a filter header at height=1500 that its block contradicts, considering bad"},
        LiarMetLaterCase{"FakeFilterAboveLastCheckpoint", misbehaving([](auto& m) { m.fakeFilterAt = 2300; }), "Peer ",
                         " served a filter header at height=2300 that its block contradicts, considering bad"},
        LiarMetLaterCase{"ChangedListEntry", misbehaving([](auto& m) { m.wrongCheckpointAt = 1; }), "Peer ",
                         " served cfheaders that miss its own checkpoints, considering bad"}),
    [](const auto& info) { return std::string(info.param.name); });

// The only peer serves a wrong filter header for a block that pays the wallet
// and withholds that block's filter, so the rescan's batch fetch is still
// asking it when an honest peer comes. The honest peer's headers replace the
// liar's; the fetch that checked against the removed ones ends with them, and
// the honest filter is taken without waiting for the 50 s mark. (A request
// the liar took as it was being dropped can fail; the pause after it is the
// only time the clock may move.)
TEST_F(LaterPeer, AFetchUnderWayEndsWithTheFilterHeadersItChecksAgainst) {
    const bch::Address wallet = testAddress(7);
    auto chain = makeChain(30, {{25, bch::payToAddress(wallet)}});
    const std::vector<bch::Hash256> payment{chain->block(25).transactions.at(1).hash()};
    launch(chain, {misbehaving([](auto& m) {
               m.wrongFilterHeaderAt = 25;
               m.withholdFilterAt = 25;
               m.withholdFilterRequests = 1'000'000;
           })});
    const std::string liar = addrs[0];
    ASSERT_TRUE(waitFor([&] { return atTip(30); }, 30s));
    startRescan(wallet);
    // The batch fetch that brought 1 to 24 still waits for 25.
    ASSERT_TRUE(rec.reachedHeight(24));
    const auto before = timers->now();
    join(chain);
    ASSERT_TRUE(drive([&] { return hub->IsBanned(liar) && foundAt(25) == payment && reportedUpTo(30); }, 60))
        << (done.wait_for(0s) == std::future_status::ready ? done.get().error().message() : "rescan running");
    EXPECT_LT(timers->now() - before, kFilterBuildAfter / 2);
    expectChainFilterHeaders(*chain);
}

// The sync peer serves the filter headers the honest peer serves too, then a
// filter of a paid block that contradicts them: that is proof, so it is
// banned at once, and the honest peer's filter brings the payment without
// waiting for the 50 s mark (a request under way as the liar goes may wait
// out its time-out).
TEST_F(LaterPeer, APeerWhoseFilterContradictsTheHeadersItServedIsBannedAtOnce) {
    const bch::Address wallet = testAddress(7);
    auto chain = makeChain(30, {{25, bch::payToAddress(wallet)}});
    const std::vector<bch::Hash256> payment{chain->block(25).transactions.at(1).hash()};
    launch(chain, {misbehaving([](auto& m) { m.filterAgainstOwnHeadersAt = 25; })});
    const std::string liar = addrs[0];
    ASSERT_TRUE(waitFor([&] { return atTip(30); }, 30s));
    const std::string honest = join(chain);
    ASSERT_TRUE(waitFor([&] { return logs.has(cat("Comparing the filter headers of peer ", honest)); }));
    const auto before = timers->now();
    startRescan(wallet);
    ASSERT_TRUE(drive([&] { return foundAt(25) == payment && reportedUpTo(30); }, 60))
        << (done.wait_for(0s) == std::future_status::ready ? done.get().error().message() : "rescan running");
    EXPECT_LT(timers->now() - before, kFilterBuildAfter / 2);
    EXPECT_TRUE(logs.has(cat("Peer ", liar, " served a filter for block 25 (", bch::hashToHex(chain->hash(25)),
                             ") that contradicts the filter header it served, banning it")));
    EXPECT_TRUE(bannedFor(liar, Reason::InvalidFilterHeader));
    EXPECT_TRUE(gone(liar));
    EXPECT_FALSE(hub->IsBanned(honest));
    expectChainFilterHeaders(*chain);
}

// The sync peer announces five new blocks, paying the wallet in 26 and 28,
// that the other peer has not seen yet. The sync peer's filter of 28
// contradicts the filter headers it served, which bans it at once; or it
// keeps that filter back. The honest peer, behind, announces the tip later:
// while its turn for that filter runs, or once that turn has passed. It is
// asked at once (a sync peer again, once the liar is gone) for the filters
// it lacked, whose turns count for nothing, and both payments come within
// 5 s of its announcement, not at the 50 s mark. The peers' turns are the
// package's own.
struct BehindCase {
    const char* name;
    bool liar;  // else a withholder
    std::chrono::milliseconds announcesAfter;  // the sync peer's announcement
};

class HonestPeerBehind : public LaterPeer, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(HonestPeerBehind, IsAskedAsSoonAsItAnnouncesTheBlocks) {
    const bool liar = GetParam().liar;
    const bch::Address wallet = testAddress(7);
    auto chain = makeChain(25);
    launch(chain, {misbehaving([&](auto& m) {
               if (liar) {
                   m.filterAgainstOwnHeadersAt = 28;
               } else {
                   m.withholdFilterAt = 28;
                   m.withholdFilterRequests = 1'000'000;
               }
           })});
    const std::string first = addrs[0];
    ASSERT_TRUE(waitFor([&] { return atTip(25); }, 30s));
    const std::string honest = join(chain);
    auto& behind = *peers.back();
    behind.knowUpTo(25);
    ASSERT_TRUE(waitFor([&] { return logs.has(cat("Comparing the filter headers of peer ", honest)); }));
    startRescan(wallet);
    ASSERT_TRUE(rec.reachedHeight(25));
    ASSERT_TRUE(waitFor([&] { return logs.has("Rescan became current at 25"); }));

    std::vector<bch::Hash256> pay26, pay28;
    bch::BlockHash tip;
    peers[0]->withChain([&](RegtestChain& c) {
        const bch::Bytes script = bch::payToAddress(wallet);
        const auto a = spending({c.block(2).transactions[0].hash(), 0}, script);
        c.extendWith({a}, 1);
        const auto b = spending({c.block(3).transactions[0].hash(), 0}, script);
        c.extendWith({b}, 2);
        pay26 = {a.hash()};
        pay28 = {b.hash()};
        tip = c.hash(30);
    });
    peers[0]->sendMessage(bch::MsgInv{{{bch::InvType::Block, tip}}});
    if (liar) {
        ASSERT_TRUE(waitFor([&] { return hub->IsBanned(first); }, 30s));
    }
    // Half a second at a time, once the honest peer's messages are read.
    for (auto left = GetParam().announcesAfter; left > 0ms; left -= 500ms) {
        ASSERT_TRUE(behind.roundTrip());
        timers->advance(500ms);
    }
    ASSERT_TRUE(foundAt(28).empty());
    const auto announcedAt = timers->now();
    behind.catchUp();
    ASSERT_TRUE(patientlyUntil([&] { return foundAt(26) == pay26 && foundAt(28) == pay28 && reportedUpTo(30); }))
        << (done.wait_for(0s) == std::future_status::ready ? done.get().error().message() : hub->SyncReason());
    EXPECT_LE(timers->now() - announcedAt, 5s);
    EXPECT_FALSE(hub->IsBanned(honest));
    if (liar) {
        EXPECT_TRUE(bannedFor(first, Reason::InvalidFilterHeader));
        // A sync candidate again since it announced our tip.
        EXPECT_TRUE(waitFor([&] {
            auto syncPeer = hub->blockManager().SyncPeer();
            return syncPeer && syncPeer->addr() == honest;
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(FilterSync, HonestPeerBehind,
                         ::testing::Values(BehindCase{"BesideALiarWhileItsTurnRuns", true, 2500ms},
                                           BehindCase{"BesideALiarAfterItsTurnPassed", true, 15s},
                                           // Well into a pause of 12.8 s.
                                           BehindCase{"BesideAWithholderAfterItsTurnPassed", false, 39s}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The routines on their own, on a hub that was never started ----

TEST_F(FilterSync, BlockTipBelowTheFilterTipIsAReorgInProgress) {
    auto chain = makeChain(20);
    preload(*chain, 10, 10);
    makeHub();
    // The block tip pointed one block back, as a roll-back in progress leaves it.
    ASSERT_TRUE(db->update([&](kvdb::Txn& tx) {
        const std::string key = "bitcoin";
        return tx.put(headerfs::kIndexBucket, std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                      chain->hash(9));
    }));
    FilterHeaderSync sync(hub->blockManager());
    auto s = sync.getUncheckpointedCFHeaders(hub->RegFilterHeaders(), 0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              "reorg in progress, waiting to get uncheckpointed cfheaders (block height 9, filter height 10");
}

// Filter headers from 1,501 to 3,000 proved wrong go at once: one truncate
// of the file and one commit for the tip and the stored filters of those
// blocks, and each block is reported with its own height.
TEST_F(FilterSync, WrongFilterHeadersGoInOneCommitAndOneTruncate) {
    auto chain = makeChain(3000);
    preload(*chain, 3000, 3000);
    makeHub();
    for (int32_t h : {1500, 1501, 3000})
        ASSERT_TRUE(hub->FilterDB().putFilter(chain->hash(h), chain->filter(h), filterdb::FilterType::Regular));
    FilterHeaderSync sync(hub->blockManager());
    // The notifications go out in one hand-over, which the rollback waits for.
    std::vector<blockntfns::BlockNtfn> told;
    std::jthread reader([&](std::stop_token stop) {
        while (told.size() < 1500) {
            auto batch = hub->blockManager().Notifications().receive(stop);
            if (!batch) return;
            told.insert(told.end(), batch->begin(), batch->end());
        }
    });
    uint64_t truncates = 0, commits = 0;
    {
        file_calls::FileCalls calls;
        sync.dropWrongHeaders(1501, chain->filterHeader(1501), hub->RegFilterHeaders(), 0);
        truncates = calls.truncates((dir.path() / headerfs::kFilterFileName).string());
        commits = calls.syncs((dir.path() / "walletdb.dat").string());
    }
    reader.request_stop();
    reader.join();
    EXPECT_EQ(truncates, 1u);
    EXPECT_EQ(commits, 1u);

    EXPECT_EQ(hub->RegFilterHeaders().chainTip()->second, 1500u);
    EXPECT_EQ(hub->blockManager().filterHeaderTip(), std::pair(uint32_t(1500), chain->hash(1500)));
    EXPECT_EQ(*hub->RegFilterHeaders().fetchHeaderByHeight(1500), chain->filterHeader(1500));
    EXPECT_TRUE(hub->FilterDB().fetchFilter(chain->hash(1500), filterdb::FilterType::Regular));
    for (int32_t h : {1501, 3000})
        EXPECT_TRUE(filterdb::isFilterNotFound(
            hub->FilterDB().fetchFilter(chain->hash(h), filterdb::FilterType::Regular).error()));
    ASSERT_EQ(told.size(), 1500u);
    for (size_t i = 0; i < told.size(); ++i) {
        const int32_t h = 3000 - int32_t(i);
        const auto* d = std::get_if<blockntfns::Disconnected>(&told[i]);
        ASSERT_TRUE(d) << h;
        ASSERT_EQ(d->heightDisconnected, uint32_t(h));
        ASSERT_EQ(d->headerDisconnected.hash(), chain->hash(h));
        ASSERT_EQ(d->chainTip.hash(), chain->hash(h - 1));
    }
}

TEST_F(FilterSync, AllPeerHeaderQueriesSpanAtMostTwoThousandHeights) {
    auto chain = makeChain(5200);
    preload(*chain, 5200, 0);
    makeHub();
    FilterHeaderSync sync(hub->blockManager());
    EXPECT_EQ(sync.getCFHeadersForAllPeers(4700, 0).second, 501u);
    EXPECT_EQ(sync.getCFHeadersForAllPeers(200, 0).second, 2000u);
    EXPECT_EQ(sync.getCFHeadersForAllPeers(5200, 0).second, 1u);
    EXPECT_EQ(sync.getCFHeadersForAllPeers(5201, 0).second, 0u);
}

TEST_F(FilterSync, AReplyFromAnotherTipIsNotWritten) {
    auto chain = makeChain(20);
    preload(*chain, 20, 10);
    makeHub();
    FilterHeaderSync sync(hub->blockManager());
    bch::MsgCFHeaders msg{0, chain->hash(20), chain->filterHeader(11), {}};
    for (int32_t h = 12; h <= 20; ++h) msg.filterHashes.push_back(chain->filter(h).hash());
    testing::internal::CaptureStdout();
    auto r = sync.writeCFHeadersMsg(msg, hub->RegFilterHeaders());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, chain->filterHeader(11));
    EXPECT_EQ(out, cat("attempt to write cfheaders out of order! Tip=", bch::hashToHex(chain->filterHeader(10)),
                       " (height=10), prev_hash=", bch::hashToHex(chain->filterHeader(11)), ".\n"));
    EXPECT_EQ(hub->RegFilterHeaders().chainTip()->second, 10u);
}

// ---- The built-in table ----

TEST(ControlCFHeader, ChecksTheShippedRows) {
    using chainsync::ControlCFHeader;
    struct Row {
        const bch::ChainParams& params;
        uint32_t height;
        const char* hex;
    };
    const Row rows[] = {
        {bch::MainNetParams(), 100000, "075e4781d68abed9a923a0deb6bf2f73e9b5cdb15b7f1ff07b719bfa8b05de0f"},
        {bch::MainNetParams(), 540000, "c87b13603861d20fc37679966513a306b785013aa8cfba71b79be8aa7453482e"},
        {bch::TestNet3Params(), 100000, "06be769fee8fee75dcc9c4165b1838fed8c8f780efb464cefe3a1e7eecb64603"},
        {bch::TestNet3Params(), 1300000, "c28ecc10a583bb6232f05ce29074ba4dece8d438cc37d66cbdd7464ff67ee448"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(cat(row.params.name, " ", row.height));
        BlockHash good = *bch::hashFromHex(row.hex);
        EXPECT_TRUE(ControlCFHeader(0, row.height, good, row.params));
        BlockHash bad = good;
        bad[31] ^= 1;
        auto s = ControlCFHeader(0, row.height, bad, row.params);
        ASSERT_FALSE(s);
        EXPECT_TRUE(chainsync::isCheckpointMismatch(s.error()));
        EXPECT_TRUE(ControlCFHeader(0, row.height + 1000, bad, row.params));
        EXPECT_EQ(ControlCFHeader(1, row.height, good, row.params).error().message(), "unsupported filter type 1");
    }
    EXPECT_EQ(chainsync::filterHeaderCheckpoints(bch::MainNetParams()).size(), 2u);
    EXPECT_EQ(chainsync::filterHeaderCheckpoints(bch::TestNet3Params()).size(), 2u);
    // Networks without rows pass every list.
    EXPECT_TRUE(chainsync::filterHeaderCheckpoints(bch::RegTestParams()).empty());
    EXPECT_TRUE(ControlCFHeader(0, 100000, BlockHash{}, bch::RegTestParams()));
}

}  // namespace filter_header_sync_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
