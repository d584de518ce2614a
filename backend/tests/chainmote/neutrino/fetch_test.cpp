// Compact filters and blocks fetched through the chain hub: cache, store and
// network in turn, the filter-header and block checks, batches that fill the
// cache, one fetch at a time, and hostile answers.
#include <gtest/gtest.h>

#include <future>

#include "chainmote/neutrino/hub_fixture.h"
#include "file_calls.h"
#include "platform/bch/connection.h"
#include "platform/bch/text_util.h"
#include "platform/bch/wire_frame.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace fetch_test {

using test::RegtestMisbehaviour;
using Filter = std::optional<bch::GcsFilter>;

class FetchTest : public HubFixture {
protected:
    // Runs GetCFilter on a task of its own.
    std::unique_ptr<Background> fetchFilter(const bch::BlockHash& hash, Result<Filter>& out,
                                            std::vector<QueryOption> options = {}) {
        return run([this, hash, &out, options] { out = hub->GetCFilter(hash, filterdb::FilterType::Regular, options); });
    }
    std::unique_ptr<Background> fetchBlock(const bch::BlockHash& hash,
                                           Result<std::shared_ptr<const cache::CacheableBlock>>& out,
                                           std::vector<QueryOption> options = {}) {
        return run([this, hash, &out, options] { out = hub->GetBlock(hash, options); });
    }
    bool cached(const bch::BlockHash& hash, const bch::GcsFilter& want) {
        auto f = hub->getFilterFromCache(hash, filterdb::FilterType::Regular);
        return f && *f == want;
    }
    bool disconnected(const test::RegtestPeer& p) {
        return test::waitFor([&] { return hub->PeerByAddr(at(p)) == nullptr; });
    }
};

TEST_F(FetchTest, UnknownFilterTypeFailsBeforeAnyLookup) {
    makeHub();
    auto r = hub->GetCFilter(bch::RegTestParams().genesisHash, static_cast<filterdb::FilterType>(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unknown filter type: 1");
}

// Cache and store hits take no lock: they are answered while a fetch that
// brings nothing holds it, and they send nothing.
TEST_F(FetchTest, CacheAndStoreAnswerWhileAFetchRunsAndAFetchOfNothingIsNoError) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    peer->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    ASSERT_TRUE(hub->putFilterToCache(chain->hash(5), filterdb::FilterType::Regular, chain->filter(5)));
    ASSERT_TRUE(hub->FilterDB().putFilter(chain->hash(6), chain->filter(6), filterdb::FilterType::Regular));

    Result<Filter> slow;
    auto fetching = fetchFilter(chain->hash(7), slow, {NumRetries(0)});
    ASSERT_TRUE(test::waitFor([&] { return peer->getCFiltersRequests() == 1; }));
    for (int32_t h : {5, 6}) {
        Result<Filter> fast;
        auto q = fetchFilter(chain->hash(h), fast);
        ASSERT_TRUE(q->finishes());
        ASSERT_TRUE(fast && *fast);
        EXPECT_EQ(**fast, chain->filter(h));
    }
    EXPECT_EQ(peer->getCFiltersRequests(), 1);
    timers->advance(10s);
    ASSERT_TRUE(fetching->finishes());
    ASSERT_TRUE(slow) << slow.error().message();
    EXPECT_FALSE(*slow);
    EXPECT_TRUE(logs.has("Query failed with 0 out of 1 filters received"));
}

TEST_F(FetchTest, NetworkFetchesAskForTheirRangeAndCacheEveryFilter) {
    auto chain = makeChain(600);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    struct Case {
        const char* name;
        int32_t target;
        std::vector<QueryOption> options;
        int32_t from, to;
    };
    const Case cases[] = {
        {"one block", 5, {}, 5, 5},
        {"forward batch clipped to the best block", 590, {OptimisticBatch()}, 590, 600},
        {"reverse batch clipped to height 1", 500, {OptimisticReverseBatch()}, 1, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked = peer->receivedGetCFilters().size();
        Result<Filter> r;
        auto q = fetchFilter(chain->hash(c.target), r, c.options);
        ASSERT_TRUE(q->finishes());
        ASSERT_TRUE(r && *r);
        EXPECT_EQ(**r, chain->filter(c.target));
        auto sent = peer->receivedGetCFilters();
        ASSERT_EQ(sent.size(), asked + 1);
        EXPECT_EQ(sent.back(), (bch::MsgGetCFilters{0, static_cast<uint32_t>(c.from), chain->hash(c.to)}));
        // The rest of the range arrives after the caller has its filter.
        auto allCached = [&] {
            for (int32_t h = c.from; h <= c.to; ++h)
                if (!cached(chain->hash(h), chain->filter(h))) return false;
            return true;
        };
        EXPECT_TRUE(test::waitFor(allCached));
        if (c.from == c.to) {
            EXPECT_FALSE(cached(chain->hash(c.to + 1), chain->filter(c.to + 1)));
        }
    }
    // Network filters live in the cache only.
    auto stored = hub->FilterDB().fetchFilter(chain->hash(5), filterdb::FilterType::Regular);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(filterdb::isFilterNotFound(stored.error()));
}

// Peers on addresses of their own, so that a ban holds for one of them only.
class WrongFilter : public FetchTest {
protected:
    WrongFilter() {
        tune = [](ChainHubConfig& c, ChainHubSettings&) {
            c.Dialer = [](const bch::NetAddress& na) { return bch::dialTcp("127.0.0.1", na.port); };
        };
    }
    static std::string addrOf(const test::RegtestPeer& p, int i) { return bch::cat("10.29.2.", i, ":", p.port()); }
    bool bannedFor(const std::string& addr) {
        return test::waitFor([&] { return hub->IsBanned(addr); }) &&
               logs.has(bch::cat("Banning peer ", addr, ": duration=24h0m0s, reason=",
                                 banman::reasonString(banman::Reason::InvalidFilterHeader)));
    }
    // The stored filter header of block 5 made wrong.
    void spoilStoredHeader(const test::RegtestChain& chain) {
        ASSERT_TRUE(hub->RegFilterHeaders().rollbackTo(4, chain.hash(4), [](kvdb::Txn&) { return Status{}; }));
        std::vector<headerfs::FilterHeaderRecord> recs;
        for (int32_t h = 5; h <= chain.tipHeight(); ++h) {
            auto header = chain.filterHeader(h);
            if (h == 5) header[0] ^= 0xff;
            recs.push_back({chain.hash(h), header, static_cast<uint32_t>(h)});
        }
        ASSERT_TRUE(hub->RegFilterHeaders().writeHeaders(recs));
    }
};

// A filter that does not chain to the stored header while that header is not
// provably the sender's own: the block settles it at once, no turn waited out.
// A wrong filter gets its peer banned (and the built filter is the answer); a
// stored header the block contradicts is disputed.
struct UnprovenCase {
    const char* name;
    bool peerLies, storeWrong;
};

class UnprovenWrongFilter : public WrongFilter, public ::testing::WithParamInterface<UnprovenCase> {};

TEST_P(UnprovenWrongFilter, IsSettledByTheBlock) {
    const auto& c = GetParam();
    auto chain = makeChain(20);
    auto a = startPeer(chain);
    const std::string addr = addrOf(*a, 1);
    startSynced(*chain, addr);
    if (c.storeWrong) {
        ASSERT_NO_FATAL_FAILURE(spoilStoredHeader(*chain));
    }
    if (c.peerLies) a->misbehave(misbehaving([](auto& m) { m.wrongFilterAt = 5; }));
    Result<Filter> r;
    auto q = fetchFilter(chain->hash(5), r, {NumRetries(0)});
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(q->took(), 0s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->has_value(), !c.storeWrong);
    if (*r) {
        EXPECT_EQ(**r, chain->filter(5));
    }
    EXPECT_EQ(a->getDataRequests(), 1);
    if (c.peerLies) {
        EXPECT_TRUE(bannedFor(addr));
        EXPECT_TRUE(disconnected(*a));
    } else {
        EXPECT_FALSE(hub->IsBanned(addr));
    }
    EXPECT_EQ(logs.has(bch::cat("The filter built from block 5 (", bch::hashToHex(chain->hash(5)),
                                ") contradicts its stored filter header, disputing it")),
              c.storeWrong);
}

INSTANTIATE_TEST_SUITE_P(FetchTest, UnprovenWrongFilter,
                         ::testing::Values(UnprovenCase{"PeerLies", true, false},
                                           UnprovenCase{"StoredHeaderWrong", false, true},
                                           UnprovenCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer agreed to the stored filter headers, so its filter that contradicts
// them is proof: it is banned at once and the next peer asked, or, with none
// left, the filter is to be built at once. The clock stands still.
class ProvenWrongFilter : public WrongFilter, public ::testing::WithParamInterface<bool> {};

TEST_P(ProvenWrongFilter, BansItsPeerAtOnce) {
    const bool other = GetParam();
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain);
    const std::string liar = addrOf(*a, 1), honest = addrOf(*b, 2);
    startSynced(*chain, liar);
    if (other) {
        ASSERT_TRUE(hub->ConnectNode(honest, false));
        ASSERT_TRUE(test::waitFor([&] { return hub->PeerByAddr(honest) != nullptr; }));
    }
    hub->noteFilterHeadersAgreed(liar, 1, 20, chain->filterHeader(20));
    a->misbehave(misbehaving([](auto& m) { m.wrongFilterAt = 5; }));
    Result<Filter> r;
    auto q = fetchFilter(chain->hash(5), r, {NumRetries(0)});
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(q->took(), 0s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(bannedFor(liar));
    EXPECT_TRUE(test::waitFor([&] { return hub->PeerByAddr(liar) == nullptr; }));
    EXPECT_EQ(a->getDataRequests(), 0);  // no block needed to prove it
    if (other) {
        ASSERT_TRUE(*r);
        EXPECT_EQ(**r, chain->filter(5));
        EXPECT_EQ(b->getCFiltersRequests(), 1);
        EXPECT_FALSE(hub->IsBanned(honest));
    } else {
        EXPECT_FALSE(*r);
        EXPECT_EQ(hub->filterBuildAt(chain->hash(5)), std::chrono::system_clock::time_point{});
    }
}

INSTANTIATE_TEST_SUITE_P(FetchTest, ProvenWrongFilter, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NextPeerAsked" : "NoneLeftBuildsAtOnce"; });

// A block whose request a peer let pass is built 50 s after that request;
// a roll-back of its filter header ends the fetches checking against it
// (the clock standing still) and starts those 50 s over.
TEST_F(FetchTest, ARollBackEndsTheFetchesCheckingAgainstItAndForgetsUnansweredRequests) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    peer->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    const auto asked = timers->now();
    Result<Filter> first;
    auto q1 = fetchFilter(chain->hash(5), first, {NumRetries(0)});
    ASSERT_TRUE(test::waitFor([&] { return peer->getCFiltersRequests() == 1; }));
    timers->advance(QueryTimeout);
    ASSERT_TRUE(q1->finishes());
    EXPECT_EQ(hub->filterBuildAt(chain->hash(5)), asked + kFilterBuildAfter);

    Result<Filter> second;
    auto q2 = fetchFilter(chain->hash(8), second, {NumRetries(0)});
    ASSERT_TRUE(test::waitFor([&] { return peer->getCFiltersRequests() == 2; }));
    ASSERT_TRUE(hub->rollBackFilterHeadersToHeight(4));
    ASSERT_TRUE(q2->finishes());
    EXPECT_EQ(q2->took(), 0s);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(hub->filterBuildAt(chain->hash(5)), std::nullopt);
}

// A roll-back cuts the header stores while a fetch reads its range from them,
// after the best block and before the range's filter headers: the range is
// read again from the stores as they now are, rather than the fetch failing
// on the headers that went. Block 8's filter is asked for while its filter
// header stays; without it there is nothing to ask for; without the block it
// is a block the hub does not know.
struct RangeCutCase {
    const char* name;
    std::function<bool(ChainHub&)> rollBack;
    bool served;             // block 8's filter comes
    std::string error = {};  // or the fetch fails so
};

class RangeCut : public FetchTest, public ::testing::WithParamInterface<RangeCutCase> {};

TEST_P(RangeCut, WhileAFetchReadsItsRangeMakesItReadTheRangeAgain) {
    const RangeCutCase& c = GetParam();
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);

    // The second read of the filter-header file on this thread: the first is
    // the best block's, the second the range's headers. The roll-back runs on
    // a thread of its own, bounded, should a store lock be held there.
    file_calls::FileCalls calls;
    const std::string file = (dir.path() / headerfs::kFilterFileName).string();
    const auto me = std::this_thread::get_id();
    int reads = 0;
    bool rolledBack = false;
    std::jthread rolling;
    std::function<void()> step = [&] {
        if (std::this_thread::get_id() != me || ++reads < 2) return calls.beforeNextStat(file, step);
        std::promise<bool> p;
        auto f = p.get_future();
        rolling = std::jthread([&, p = std::move(p)]() mutable { p.set_value(c.rollBack(*hub)); });
        rolledBack = f.wait_for(10s) == std::future_status::ready && f.get();
    };
    calls.beforeNextStat(file, step);
    auto r = hub->GetCFilter(chain->hash(8), filterdb::FilterType::Regular, {OptimisticBatch()});
    ASSERT_TRUE(calls.stepRan());
    ASSERT_TRUE(rolledBack);
    if (!c.error.empty()) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
        EXPECT_EQ(peer->getCFiltersRequests(), 0);
        return;
    }
    ASSERT_TRUE(r) << r.error().message();
    if (!c.served) {
        EXPECT_FALSE(*r);
        EXPECT_EQ(peer->getCFiltersRequests(), 0);
        return;
    }
    ASSERT_TRUE(*r);
    EXPECT_EQ(**r, chain->filter(8));
    EXPECT_EQ(peer->receivedGetCFilters(), (std::vector<bch::MsgGetCFilters>{{0, 8, chain->hash(8)}}));
}

INSTANTIATE_TEST_SUITE_P(
    FetchTest, RangeCut,
    ::testing::Values(
        RangeCutCase{"BlocksAboveIt", [](ChainHub& h) { return bool(h.rollBackToHeight(8)); }, true},
        RangeCutCase{"FilterHeadersAboveIt", [](ChainHub& h) { return bool(h.rollBackFilterHeadersToHeight(8)); }, true},
        RangeCutCase{"ItsFilterHeader", [](ChainHub& h) { return bool(h.rollBackFilterHeadersToHeight(7)); }, false},
        RangeCutCase{"TheBlock", [](ChainHub& h) { return bool(h.rollBackToHeight(7)); }, false,
                     "unable to get header for start block="}),
    [](const auto& info) { return std::string(info.param.name); });

// A sync peer that closes when asked for filters hands the fetch to the next
// peer at its disconnect: the clock never moves.
TEST_F(FetchTest, APeerThatClosesOnAFilterRequestHandsTheFetchOnAtOnce) {
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain);
    startSynced(*chain, *a);
    connect(*b);
    a->misbehave(misbehaving([](auto& m) { m.closeOnCFilters = true; }));
    Result<Filter> r;
    auto q = fetchFilter(chain->hash(5), r);
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(q->took(), 0s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, chain->filter(5));
    EXPECT_EQ(a->getCFiltersRequests(), 1);
    EXPECT_EQ(b->getCFiltersRequests(), 1);
}

// A silent first peer does not end a batch fetch at the connect time-out,
// which equals its turn: the other connected peer is asked.
TEST_F(FetchTest, ASilentFirstPeerDoesNotEndTheFetchBeforeTheOthersAreAsked) {
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain);
    startSynced(*chain, *a);
    connect(*b);
    a->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    Result<Filter> r;
    auto q = fetchFilter(chain->hash(5), r, {OptimisticBatch()});
    ASSERT_TRUE(test::waitFor([&] { return a->getCFiltersRequests() == 1; }));
    timers->advance(QueryBatchTimeout);
    ASSERT_TRUE(q->finishes());
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, chain->filter(5));
    EXPECT_EQ(b->getCFiltersRequests(), 1);
}

// A peer that lets three of its turns pass without the filters is disconnected
// while another peer serves filters, and never banned; alone it stays, and is
// asked last once another peer comes.
class WithholdingPeer : public FetchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WithholdingPeer, IsAskedLastAndDisconnectedOnlyWhileAnotherServesFilters) {
    const bool other = GetParam();
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain);
    startSynced(*chain, *a);
    if (other) connect(*b);
    a->misbehave(misbehaving([](auto& m) { m.noCFilters = true; }));
    for (int32_t h = 5; h < 5 + kWithholdTurns; ++h) {
        Result<Filter> r;
        auto q = fetchFilter(chain->hash(h), r, {NumRetries(0)});
        ASSERT_TRUE(test::waitFor([&] { return a->getCFiltersRequests() == h - 4; }));
        timers->advance(QueryTimeout);
        ASSERT_TRUE(q->finishes());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->has_value(), other);
    }
    EXPECT_FALSE(hub->IsBanned(at(*a)));
    if (other) {
        EXPECT_TRUE(disconnected(*a));
        return;
    }
    EXPECT_TRUE(hub->PeerByAddr(at(*a)));
    // Another peer has come: the withholder, though the sync peer, waits.
    connect(*b);
    Result<Filter> r;
    auto q = fetchFilter(chain->hash(10), r, {NumRetries(0)});
    ASSERT_TRUE(q->finishes());
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(a->getCFiltersRequests(), kWithholdTurns);
    EXPECT_EQ(b->getCFiltersRequests(), 1);
}

INSTANTIATE_TEST_SUITE_P(FetchTest, WithholdingPeer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BesideAnotherFilterPeer" : "Alone"; });

TEST_F(FetchTest, GenesisFilterNeverGoesToTheNetwork) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    const auto genesis = chain->hash(0);
    auto stored = hub->GetCFilter(genesis, filterdb::FilterType::Regular);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, chain->filter(0));
    // Marked as stored without a filter: there is nothing to fetch either.
    ASSERT_TRUE(hub->FilterDB().putFilter(genesis, std::nullopt, filterdb::FilterType::Regular));
    auto none = hub->GetCFilter(genesis, filterdb::FilterType::Regular, {OptimisticReverseBatch()});
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(*none);
    EXPECT_EQ(peer->getCFiltersRequests(), 0);
}

TEST_F(FetchTest, ConcurrentCallsForOneRangeMakeOneFetch) {
    auto chain = makeChain(20);
    auto a = startPeer(chain), b = startPeer(chain);
    startSynced(*chain, *a);
    connect(*b);
    a->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    Result<Filter> first, second;
    auto q1 = fetchFilter(chain->hash(5), first, {NumRetries(0)});
    ASSERT_TRUE(test::waitFor([&] { return a->getCFiltersRequests() == 1; }));
    auto q2 = fetchFilter(chain->hash(5), second, {NumRetries(0)});
    timers->advance(10s);
    ASSERT_TRUE(q1->finishes());
    ASSERT_TRUE(q2->finishes());
    for (auto* r : {&first, &second}) {
        ASSERT_TRUE(*r && **r);
        EXPECT_EQ(***r, chain->filter(5));
    }
    EXPECT_EQ(a->getCFiltersRequests() + b->getCFiltersRequests(), 2);  // one query, two peers
}

// The checking function of a fetch, message by message.
TEST_F(FetchTest, FilterResponsesAreCheckedAgainstTheStoredHeaders) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    auto q = hub->prepareCFiltersQuery(chain->hash(5), filterdb::FilterType::Regular, {});
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->filterHeaders, (std::vector<bch::BlockHash>{chain->filterHeader(4), chain->filterHeader(5)}));
    ASSERT_EQ(q->headerIndex.size(), 1u);
    const auto good = chain->filter(5).nBytes();
    auto other = chain->filter(6).nBytes();
    struct Case {
        const char* name;
        bch::Message msg;
        bool counts;
    };
    const Case cases[] = {
        {"not a filter", bch::MsgPing{1}, false},
        {"other filter type", bch::MsgCFilter{1, chain->hash(5), good}, false},
        {"block outside the range", bch::MsgCFilter{0, chain->hash(6), other}, false},
        {"does not parse", bch::MsgCFilter{0, chain->hash(5), {0xfd, 0xff}}, false},
        {"empty", bch::MsgCFilter{0, chain->hash(5), {}}, false},
        {"another block's filter", bch::MsgCFilter{0, chain->hash(5), other}, false},
        {"the filter", bch::MsgCFilter{0, chain->hash(5), good}, true},
        {"the filter again", bch::MsgCFilter{0, chain->hash(5), good}, false},
    };
    std::stop_source quit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hub->handleCFiltersResponse(*q, c.msg, quit), c.counts);
        EXPECT_EQ(quit.stop_requested(), q->headerIndex.empty());
    }
    q->filterChan->close();
    auto handed = q->filterChan->receive({});
    ASSERT_TRUE(handed);
    EXPECT_EQ(*handed, chain->filter(5));
    EXPECT_TRUE(cached(chain->hash(5), chain->filter(5)));
}

// The sender is banned as well: an honest peer never sends such a frame.
// Bans hold for a whole address, so each sender has one of its own.
TEST_F(FetchTest, OversizedFramesDisconnectTheirSender) {
    tune = [](ChainHubConfig& c, ChainHubSettings&) {
        c.Dialer = [](const bch::NetAddress& na) { return bch::dialTcp("127.0.0.1", na.port); };
    };
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    const std::pair<const char*, size_t> cases[] = {
        {"cfilter", 1 + 32 + 9 + bch::kMaxCFilterDataSize + 1},
        {"block", bch::kMaxBlockPayload + 1},
    };
    int n = 0;
    for (const auto& [command, length] : cases) {
        SCOPED_TRACE(command);
        auto p = startPeer(chain);
        const std::string addr = bch::cat("10.29.1.", ++n, ":", p->port());
        ASSERT_TRUE(hub->ConnectNode(addr, false));
        ASSERT_TRUE(test::waitFor([&] { return hub->PeerByAddr(addr) != nullptr; }));
        // Only the header: a reader that allocated for it first would wait
        // for 32 MB that never come.
        auto frame = bch::encodeFrame(chain->params().netMagic, command, {});
        for (int i = 0; i < 4; ++i) frame[16 + i] = static_cast<uint8_t>(length >> (8 * i));
        p->sendRaw(std::span(frame.data(), bch::kFrameHeaderSize));
        EXPECT_TRUE(test::waitFor([&] { return hub->PeerByAddr(addr) == nullptr; }));
        EXPECT_TRUE(test::waitFor([&] { return hub->IsBanned(addr); }));
        EXPECT_TRUE(logs.has(bch::cat("Banning peer ", addr, ": duration=24h0m0s, reason=",
                                      banman::reasonString(banman::Reason::ExceededBanThreshold))));
    }
    EXPECT_TRUE(hub->PeerByAddr(at(*peer)));
    EXPECT_FALSE(hub->IsBanned(at(*peer)));
}

// ---- Blocks ----

TEST_F(FetchTest, BlockUnknownToTheHeaderStoreFailsWithoutTraffic) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    bch::BlockHash unknown{};
    unknown[0] = 1;
    auto r = hub->GetBlock(unknown);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Couldn't get header for block " + bch::hashToHex(unknown) + " from database");
    EXPECT_EQ(peer->getDataRequests(), 0);
}

TEST_F(FetchTest, BlockComesWithItsHeightAndIsCached) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    for (int round = 0; round < 2; ++round) {
        auto r = hub->GetBlock(chain->hash(7), {});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ((*r)->block(), chain->block(7));
        EXPECT_EQ((*r)->height(), 7);
        EXPECT_EQ(peer->getDataRequests(), 1);  // the second from the cache
    }
    EXPECT_TRUE(hub->BlockCache().get(bch::InvVect{bch::InvType::Block, chain->hash(7)}));
}

TEST_F(FetchTest, SilenceEverywhereIsTheNetworkError) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startSynced(*chain, *peer);
    peer->misbehave(misbehaving([](auto& m) { m.stall = true; }));
    Result<std::shared_ptr<const cache::CacheableBlock>> r;
    auto q = fetchBlock(chain->hash(7), r, {NumRetries(0)});
    ASSERT_TRUE(test::waitFor([&] { return peer->getDataRequests() == 1; }));
    // A truncated block that claims the hash asked for is no block.
    auto raw = chain->block(7).serialize();
    raw.resize(raw.size() - 3);
    peer->sendFrame("block", raw);
    EXPECT_TRUE(disconnected(*peer));
    timers->advance(10s);
    ASSERT_TRUE(q->finishes());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "couldn't retrieve block " + bch::hashToHex(chain->hash(7)) + " from network");
}

// Two payments in one block: three transactions, so repeating the last
// keeps the merkle root.
std::vector<test::RegtestPayment> twoPayments(int32_t height) {
    return {{height, {0x6a, 0x01}, 1000}, {height, {0x6a, 0x02}, 2000}};
}

struct BadBlockCase {
    const char* name;
    RegtestMisbehaviour misbehaviour;
    bool disconnects;
};

class BadBlockTest : public FetchTest, public ::testing::WithParamInterface<BadBlockCase> {};

TEST_P(BadBlockTest, IsRefusedAndTheNextPeersBlockReturned) {
    auto chain = makeChain(20, twoPayments(7));
    auto a = startPeer(chain), b = startPeer(chain);
    startSynced(*chain, *a);
    connect(*b);
    a->misbehave(GetParam().misbehaviour);
    Result<std::shared_ptr<const cache::CacheableBlock>> r;
    auto q = fetchBlock(chain->hash(7), r, {NumRetries(0)});
    ASSERT_TRUE(test::waitFor([&] { return a->getDataRequests() == 1; }));
    if (GetParam().disconnects) {
        EXPECT_TRUE(disconnected(*a));
        EXPECT_TRUE(logs.has("Invalid block for " + bch::hashToHex(chain->hash(7)) + " received from " + at(*a) +
                             " -- disconnecting peer"));
    } else {
        timers->advance(10s);
    }
    // A disconnected peer's turn ends with it: the next peer is asked at
    // once, the clock standing still.
    ASSERT_TRUE(q->finishes());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)->block(), chain->block(7));
    EXPECT_EQ(b->getDataRequests(), 1);
    EXPECT_TRUE(hub->BlockCache().get(bch::InvVect{bch::InvType::Block, chain->hash(7)}));
    if (!GetParam().disconnects) {
        EXPECT_TRUE(hub->PeerByAddr(at(*a)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BadBlockTest,
    ::testing::Values(BadBlockCase{"OtherHash", misbehaving([](auto& m) { m.otherBlockAt = 7; }), false},
                      BadBlockCase{"BadMerkleRoot", misbehaving([](auto& m) { m.badMerkleAt = 7; }), true},
                      BadBlockCase{"DuplicateTransaction", misbehaving([](auto& m) { m.duplicateTxAt = 7; }), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Canonical order holds only above the fork height.
class TxOrderTest : public FetchTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(TxOrderTest, OutOfOrderBlockIsRefusedOnlyAboveTheForkHeight) {
    auto payments = twoPayments(7);
    auto chain = makeChain(20, payments);
    auto ids = [&] { return std::pair(chain->block(7).transactions[1].hash(), chain->block(7).transactions[2].hash()); };
    auto [x, y] = ids();
    if (std::lexicographical_compare(x.rbegin(), x.rend(), y.rbegin(), y.rend())) {
        std::swap(payments[0], payments[1]);
        chain = makeChain(20, payments);
    }
    auto params = bch::RegTestParams();
    params.magneticAnomalyForkHeight = GetParam();
    auto peer = startPeer(chain);
    startSynced(*chain, *peer, params);
    const bool refused = 7 > GetParam();
    Result<std::shared_ptr<const cache::CacheableBlock>> r;
    auto q = fetchBlock(chain->hash(7), r, {NumRetries(0)});
    if (refused) {
        EXPECT_TRUE(disconnected(*peer));
        timers->advance(10s);
    }
    ASSERT_TRUE(q->finishes());
    EXPECT_EQ(r.has_value(), !refused);
}

INSTANTIATE_TEST_SUITE_P(Blocks, TxOrderTest, ::testing::Values(6, 7));

}  // namespace fetch_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
