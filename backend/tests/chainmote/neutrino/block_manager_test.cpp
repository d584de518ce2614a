// The block manager inside the chain hub, against loopback regtest peers:
// header sync with checkpoints, rejected headers, reorganisations, the sync
// peer, inventories and transactions, roll-backs and the sync state.
#include <gtest/gtest.h>

#include <cstring>

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/blockntfns/manager.h"
#include "chainmote/neutrino/log.h"
#include "chainmote/neutrino/log_lines.h"
#include "file_calls.h"
#include "platform/bch/connection.h"
#include "platform/bch/pow.h"
#include "platform/bch/text_util.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace block_manager_test {

using namespace std::chrono_literals;
using bch::BlockHash;
using test::RegtestChain;
using test::RegtestPeer;
using test::waitFor;

constexpr int64_t kNow = 1'765'000'000;

class BlockManagerTest : public ::testing::Test {
protected:
    BlockManagerTest() : timers(std::make_shared<ManualTimers>(kNow)) {
        db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
    }
    ~BlockManagerTest() override {
        if (hub) hub->Stop();
        if (HasFailure()) {
            std::lock_guard lock(logs.mu);
            for (const auto& l : logs.lines) std::printf("log: %s\n", l.c_str());
        }
    }

    std::shared_ptr<RegtestChain> makeChain(int32_t blocks, int64_t spacing = 601) {
        return std::make_shared<RegtestChain>(blocks, *timers->manualClock(), std::vector<test::RegtestPayment>{},
                                              spacing);
    }
    std::shared_ptr<RegtestPeer> startPeer(std::shared_ptr<RegtestChain> c) {
        auto p = std::make_shared<RegtestPeer>(std::move(c), 0x105, timers->manualClock());
        EXPECT_TRUE(p->start());
        return p;
    }
    static std::string at(const RegtestPeer& p) { return "127.0.0.1:" + std::to_string(p.port()); }

    void startHub(const std::vector<std::string>& peers, bch::ChainParams params = bch::RegTestParams(),
                  bool start = true) {
        ChainHubConfig c;
        c.DataDir = dir.str();
        c.Database = db;
        c.ChainParams = std::move(params);
        c.ConnectPeers = peers;
        ChainHubSettings s;
        s.timers = timers;
        s.clock = timers->manualClock();
        s.disableDNSSeed = true;
        s.filterHeaderSync = false;  // the tests write the filter headers
        // Every address reaches the loopback peer of its port, so a peer
        // can have an address of its own to be banned on.
        c.Dialer = [](const bch::NetAddress& na) { return bch::dialTcp("127.0.0.1", na.port); };
        auto h = ChainHub::NewChainService(std::move(c), std::move(s));
        ASSERT_TRUE(h) << h.error().message();
        hub = std::move(*h);
        if (!start) return;
        ASSERT_TRUE(hub->Start());
    }
    BlockManager& bm() { return hub->blockManager(); }
    uint32_t tipHeight() { return hub->BlockHeaders().chainTip()->second; }
    BlockHash tipHash() { return hub->BlockHeaders().chainTip()->first.hash(); }
    bool reaches(int32_t height) {
        return waitFor([&] { return tipHeight() == static_cast<uint32_t>(height); });
    }
    std::shared_ptr<ServerPeer> peerAt(const RegtestPeer& p) {
        std::shared_ptr<ServerPeer> sp;
        waitFor([&] { return (sp = hub->PeerByAddr(at(p))) != nullptr; });
        return sp;
    }
    // A peer the hub drops during its first sync may be gone before the
    // test could look it up, so its loss is read from the block manager.
    bool lost(const RegtestPeer& p) {
        return waitFor([&] { return logs.has("Lost peer " + at(p)); }) && !hub->PeerByAddr(at(p));
    }
    // Filter headers as the filter-header sync would write them.
    void writeFilterHeaders(const RegtestChain& c, int32_t from, int32_t to) {
        std::vector<headerfs::FilterHeaderRecord> recs;
        for (int32_t h = from; h <= to; ++h) recs.push_back({c.hash(h), c.filterHeader(h), static_cast<uint32_t>(h)});
        ASSERT_TRUE(hub->RegFilterHeaders().writeHeaders(recs));
    }
    // A header on top of prev, mined to meet its bits.
    static bch::BlockHeader next(const bch::BlockHeader& prev, int64_t time, uint32_t bits = 0x207fffff) {
        bch::BlockHeader h;
        h.version = 1;
        h.prevBlock = prev.hash();
        h.timestamp = static_cast<uint32_t>(time);
        h.bits = bits;
        return RegtestChain::mine(h, true);
    }
    static bch::MsgHeaders headersOf(const RegtestChain& c, int32_t from, int32_t to) {
        bch::MsgHeaders m;
        for (int32_t h = from; h <= to; ++h) m.headers.push_back(c.block(h).header);
        return m;
    }

    LogLines logs;
    test::TempDir dir;
    std::shared_ptr<kvdb::Db> db;
    std::shared_ptr<ManualTimers> timers;
    std::unique_ptr<ChainHub> hub;
};

TEST_F(BlockManagerTest, SyncsFromOnePeerAndPublishesTheTip) {
    auto chain = makeChain(2500);
    auto peer = startPeer(chain);
    startHub({at(*peer)});
    ASSERT_TRUE(reaches(2500));
    EXPECT_EQ(tipHash(), chain->hash(2500));
    ASSERT_TRUE(waitFor([&] { return bm().headerTip().first == 2500; }));
    EXPECT_EQ(bm().headerTip().second, chain->hash(2500));
    EXPECT_TRUE(bm().BlockHeadersSynced());
    EXPECT_EQ(bm().SyncPeer()->addr(), at(*peer));
    // Synced headers are not enough: the filter headers must be level too.
    EXPECT_FALSE(hub->IsFullySynced());
    writeFilterHeaders(*chain, 1, 2499);
    EXPECT_FALSE(hub->IsFullySynced());
    writeFilterHeaders(*chain, 2500, 2500);
    EXPECT_TRUE(hub->IsFullySynced());
    EXPECT_TRUE(static_cast<ChainService&>(*hub).IsFullySynced());
}

TEST_F(BlockManagerTest, FirstRequestStopsAtTheCheckpointWhichIsVerified) {
    auto chain = makeChain(2500);
    auto peer = startPeer(chain);
    auto params = bch::RegTestParams();
    params.checkpoints = {{1000, chain->hash(1000)}};
    startHub({at(*peer)}, params);
    ASSERT_TRUE(reaches(2500));
    EXPECT_TRUE(logs.has("Downloading headers for blocks 1 to 1000 from peer " + at(*peer)));
    EXPECT_TRUE(logs.has("Verified downloaded block header against checkpoint at height 1000/hash " +
                         bch::hashToHex(chain->hash(1000))));
    EXPECT_TRUE(bm().BlockHeadersSynced());
}

TEST_F(BlockManagerTest, WrongCheckpointHashRollsBackToThePreviousAndDisconnects) {
    auto chain = makeChain(1500);
    auto peer = startPeer(chain);
    auto params = bch::RegTestParams();
    params.checkpoints = {{500, chain->hash(500)}, {1000, chain->hash(999)}};
    startHub({at(*peer)}, params);
    ASSERT_TRUE(lost(*peer));
    EXPECT_TRUE(logs.has("does NOT match expected checkpoint hash of " + bch::hashToHex(chain->hash(999))));
    EXPECT_TRUE(logs.has("Rolling back to previous validated checkpoint at height 500/hash " +
                         bch::hashToHex(chain->hash(500))));
    EXPECT_EQ(tipHeight(), 500u);
    EXPECT_EQ(tipHash(), chain->hash(500));
    EXPECT_FALSE(bm().BlockHeadersSynced());
}

TEST_F(BlockManagerTest, HeaderWithBadProofOfWorkDisconnectsWithNothingWritten) {
    auto chain = makeChain(100);
    auto peer = startPeer(chain);
    test::RegtestMisbehaviour m;
    m.badPowAt = 40;
    peer->misbehave(m);
    startHub({at(*peer)});
    ASSERT_TRUE(lost(*peer));
    EXPECT_TRUE(logs.has("Header 40 doesn't pass sanity check: "));
    EXPECT_EQ(tipHeight(), 0u);
}

// Each bad header comes after a good one in the same message: neither is
// written, the peer goes, and the list is rebuilt, so a header extending the
// store's tip from another peer is taken. Bad proof of work is also banned;
// a header from the future or one unconnected header is not (an honest peer
// may send either), and each peer has an address of its own since a ban
// holds for the whole address.
TEST_F(BlockManagerTest, BadHeadersDisconnectWithNothingWrittenAndTheListRebuilt) {
    auto chain = makeChain(20);
    auto peer = startPeer(chain);
    startHub({at(*peer)});
    ASSERT_TRUE(reaches(20));
    const bch::BlockHeader tip = chain->block(20).header;
    const bch::BlockHeader good = next(tip, kNow + 1);
    struct Case {
        const char* name;
        bch::BlockHeader bad;
        const char* log;
        bool banned;
    };
    bch::BlockHeader stranger = next(tip, kNow + 2);
    stranger.prevBlock[0] ^= 1;
    const Case cases[] = {
        {"easier bits than required", next(good, kNow + 2, 0x2100ffff), "Header 22 doesn't pass sanity check", true},
        {"dated 2 h 1 s ahead", next(good, kNow + 7201), "Header 22 doesn't pass sanity check", false},
        {"not connecting", RegtestChain::mine(stranger, true), "does not properly connect to the chain", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = startPeer(chain);
        const std::string addr = bch::cat("10.29.2.", ++n, ":", p->port());
        ASSERT_TRUE(hub->ConnectNode(addr, false));
        std::shared_ptr<ServerPeer> sp;
        ASSERT_TRUE(waitFor([&] { return (sp = hub->PeerByAddr(addr)) != nullptr; }));
        bm().QueueHeaders(bch::MsgHeaders{{good, c.bad}}, sp);
        ASSERT_TRUE(waitFor([&] { return !sp->connected(); }));
        EXPECT_TRUE(logs.has(c.log));
        EXPECT_EQ(tipHeight(), 20u);
        EXPECT_EQ(bm().headerTip().first, 20u);
        EXPECT_EQ(logs.has("Banning peer " + addr + ":"), c.banned);
        EXPECT_EQ(hub->IsBanned(addr), c.banned);
    }
    // Exactly 2 h ahead passes, on the rebuilt list.
    auto sp = peerAt(*peer);
    bm().QueueHeaders(bch::MsgHeaders{{good, next(good, kNow + 7200)}}, sp);
    ASSERT_TRUE(reaches(22));
    EXPECT_TRUE(sp->connected());
}

// A heavier branch is adopted: the blocks it replaces are rolled back, with a
// disconnected notification each. A filter fetch for one of them, under way,
// ends with the roll-back, and its asker, woken, finds the lowered tips
// published already.
TEST_F(BlockManagerTest, HeavierBranchIsAdoptedWithDisconnectedNotificationsAndTheLoweredTipsPublishedFirst) {
    // A minute apart, so the longer branch ends within 2 h of now.
    auto chain = makeChain(1100, 60);
    auto peer = startPeer(chain);
    startHub({at(*peer)});
    ASSERT_TRUE(reaches(1100));
    writeFilterHeaders(*chain, 1, 1100);
    bm().publishStoreTips();  // as the filter-header task publishes what it wrote
    ASSERT_EQ(bm().filterHeaderTip(), std::pair(uint32_t(1100), chain->hash(1100)));
    auto sub = hub->NewSubscription(0);
    ASSERT_TRUE(sub);
    std::atomic<bool> asked{false};
    peer->hold([&](const bch::Message& m) {
        if (!std::holds_alternative<bch::MsgGetCFilters>(m)) return false;
        asked = true;
        return true;
    });
    std::atomic<bool> woken{false};
    blockntfns::PublishedTips seen;
    std::jthread fetch([&] {
        auto f = hub->GetCFilter(chain->hash(1050), filterdb::FilterType::Regular);
        seen = bm().publishedTips();
        woken = true;
        EXPECT_TRUE(f && !*f);
    });
    // However the test ends, the held request is answered, so the fetch ends.
    struct Release {
        RegtestPeer& peer;
        ~Release() { peer.release(); }
    } release{*peer};
    ASSERT_TRUE(waitFor([&] { return asked.load(); }));

    auto branch = std::make_shared<RegtestChain>(*chain);
    branch->forkFrom(1000, 150, 7);
    auto other = startPeer(branch);
    ASSERT_TRUE(hub->ConnectNode(at(*other), false));
    ASSERT_TRUE(reaches(1150));
    EXPECT_EQ(tipHash(), branch->hash(1150));
    EXPECT_EQ(hub->BlockHeaders().fetchHeaderByHeight(1001)->hash(), branch->hash(1001));
    EXPECT_EQ(hub->RegFilterHeaders().chainTip()->second, 1000u);
    EXPECT_EQ(bm().SyncPeer()->addr(), at(*other));
    for (int32_t h = 1100; h > 1000; --h) {
        auto n = sub->Notifications();
        ASSERT_TRUE(n);
        auto* d = std::get_if<blockntfns::Disconnected>(&*n);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->headerDisconnected.hash(), chain->hash(h));
        EXPECT_EQ(d->heightDisconnected, 1100u);
        EXPECT_EQ(d->chainTip.hash(), chain->hash(h - 1));
    }
    ASSERT_TRUE(waitFor([&] { return woken.load(); }));
    EXPECT_EQ(seen.filterHeaders, 1000u);
    EXPECT_EQ(seen.filterHeadersHash, chain->hash(1000));
    // The block tip is the fork or, written since, a header of the branch.
    EXPECT_EQ(seen.headersHash, branch->hash(int32_t(seen.headers)));
    EXPECT_GE(seen.headers, 1000u);
}

// Headers a roll-back removed before it published the lower tip: a backlog
// read then ends below them rather than failing.
TEST_F(BlockManagerTest, ABacklogEndsWhereTheStoredHeadersEnd) {
    auto chain = makeChain(20);
    startHub({}, bch::RegTestParams(), false);
    std::vector<headerfs::BlockHeaderRecord> recs;
    for (int32_t h = 1; h <= 20; ++h) recs.push_back({chain->block(h).header, uint32_t(h)});
    ASSERT_TRUE(hub->BlockHeaders().writeHeaders(recs));
    writeFilterHeaders(*chain, 1, 20);
    bm().publishStoreTips();
    ASSERT_TRUE(hub->BlockHeaders().rollbackLastBlock());
    ASSERT_TRUE(hub->BlockHeaders().rollbackLastBlock());
    auto backlog = bm().NotificationsSinceHeight(15);
    ASSERT_TRUE(backlog) << backlog.error().message();
    EXPECT_EQ(backlog->second, 20u);
    std::vector<uint32_t> heights;
    for (const auto& n : backlog->first) heights.push_back(blockntfns::Height(n));
    EXPECT_EQ(heights, (std::vector<uint32_t>{16, 17, 18}));
}

TEST_F(BlockManagerTest, BranchesThatDoNotWin) {
    auto chain = makeChain(1100, 60);
    auto peer = startPeer(chain);
    auto params = bch::RegTestParams();
    params.checkpoints = {{1050, chain->hash(1050)}};
    startHub({at(*peer)}, params);
    ASSERT_TRUE(reaches(1100));
    struct Case {
        const char* name;
        int32_t fork, count;
        bool disconnects;
        const char* log;
    };
    const Case cases[] = {
        {"equal work", 1060, 40, false, "Total work from known chain"},
        {"less work", 1060, 39, true, "Reorg attempt that has less work than known chain"},
        {"below a passed checkpoint", 1000, 150, true, "Attempt at a reorg earlier than a checkpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto branch = std::make_shared<RegtestChain>(*chain);
        branch->forkFrom(c.fork, c.count, 9);
        auto p = startPeer(branch);
        ASSERT_TRUE(hub->ConnectNode(at(*p), false));
        // A peer that starts above our tip is asked for its headers as it
        // connects, and may be gone before the test could send them itself.
        if (c.fork + c.count <= 1100) {
            auto sp = peerAt(*p);
            ASSERT_TRUE(sp);
            bm().QueueHeaders(headersOf(*branch, c.fork + 1, c.fork + c.count), sp);
        }
        ASSERT_TRUE(waitFor([&] { return logs.has(c.log); }));
        if (c.disconnects)
            EXPECT_TRUE(lost(*p));
        else
            EXPECT_TRUE(hub->PeerByAddr(at(*p)));
        EXPECT_EQ(tipHash(), chain->hash(1100));
        EXPECT_EQ(bm().SyncPeer()->addr(), at(*peer));
        std::lock_guard lock(logs.mu);
        logs.lines.clear();
    }
}

TEST_F(BlockManagerTest, SyncPeerChoice) {
    auto chain = makeChain(300);
    auto a = startPeer(chain), b = startPeer(chain);
    startHub({at(*a), at(*b)});
    ASSERT_TRUE(reaches(300));
    ASSERT_TRUE(waitFor([&] { return hub->PeerCount() == 2; }));
    // Both at one height: the first announced is chosen.
    const std::string first = logs.first({"New valid peer " + at(*a), "New valid peer " + at(*b)});
    const std::string chosen = bm().SyncPeer()->addr();
    EXPECT_NE(first.find(chosen), std::string::npos);

    // The sync peer goes: the other takes over.
    auto& gone = chosen == at(*a) ? a : b;
    auto& stays = chosen == at(*a) ? b : a;
    gone->stop();
    ASSERT_TRUE(waitFor([&] { auto sp = bm().SyncPeer(); return sp && sp->addr() == at(*stays); }));

    // A candidate below the tip is dropped, and is one again once it
    // announces our tip.
    auto behind = startPeer(chain);
    behind->knowUpTo(200);
    ASSERT_TRUE(hub->ConnectNode(at(*behind), false));
    ASSERT_TRUE(waitFor([&] { return logs.has("New valid peer " + at(*behind)); }));
    stays->stop();
    ASSERT_TRUE(waitFor([&] { return logs.has("No sync peer candidates available"); }));
    EXPECT_EQ(bm().SyncPeer(), nullptr);
    behind->catchUp();
    ASSERT_TRUE(waitFor([&] { auto sp = bm().SyncPeer(); return sp && sp->addr() == at(*behind); }));
    EXPECT_TRUE(logs.has("Syncing to block height 300 from peer " + at(*behind)));
}

TEST_F(BlockManagerTest, OnlyRequestedTransactionsReachThePool) {
    auto chain = makeChain(10);
    auto peer = startPeer(chain);
    startHub({at(*peer)});
    ASSERT_TRUE(reaches(10));
    std::mutex mu;
    std::map<BlockHash, int> pooled;
    hub->RegisterCustomMempoolCallback([&](const bch::Transaction& tx) {
        std::lock_guard lock(mu);
        ++pooled[tx.hash()];
    });
    auto count = [&](const BlockHash& h) {
        std::lock_guard lock(mu);
        return pooled[h];
    };
    auto sp = peerAt(*peer);
    const BlockHash t3 = chain->block(3).transactions[0].hash(), t4 = chain->block(4).transactions[0].hash();
    // Unrequested: dropped.
    bm().QueueTx(chain->block(5).transactions[0], sp);
    ASSERT_TRUE(waitFor([&] { return logs.has("sent us a transaction we didn't request"); }));
    // Announced while synced: asked for once, and pooled once.
    bm().QueueInv(bch::MsgInv{{{bch::InvType::Tx, t3}}}, sp);
    ASSERT_TRUE(waitFor([&] { return count(t3) == 1; }));
    bm().QueueInv(bch::MsgInv{{{bch::InvType::Tx, t3}}}, sp);
    bm().QueueInv(bch::MsgInv{{{bch::InvType::Tx, t4}}}, sp);
    ASSERT_TRUE(waitFor([&] { return count(t4) == 1; }));
    EXPECT_EQ(count(t3), 1);
    EXPECT_EQ(count(chain->block(5).transactions[0].hash()), 0);
}

TEST_F(BlockManagerTest, InventoryWhileNotSyncedOnlyRecordsTheAnnouncedBlock) {
    // Old blocks: the headers are not synced.
    timers->manualClock()->set(kNow - 3 * 24 * 3600);
    auto chain = makeChain(10);
    timers->manualClock()->set(kNow);
    auto peer = startPeer(chain), other = startPeer(chain);
    startHub({at(*peer)});
    ASSERT_TRUE(reaches(10));
    EXPECT_FALSE(bm().BlockHeadersSynced());
    ASSERT_TRUE(hub->ConnectNode(at(*other), false));
    auto sp = peerAt(*other);
    ASSERT_TRUE(sp);
    bool pooled = false;
    hub->RegisterCustomMempoolCallback([&](const bch::Transaction&) { pooled = true; });
    bm().QueueInv(bch::MsgInv{{{bch::InvType::Tx, chain->block(3).transactions[0].hash()},
                               {bch::InvType::Block, chain->hash(9)}}},
                  sp);
    ASSERT_TRUE(waitFor([&] { return sp->peer().lastAnnouncedBlock() == chain->hash(9); }));
    EXPECT_FALSE(sp->peer().knowsInventory({bch::InvType::Block, chain->hash(9)}));
    // A transaction that was not asked for never reaches the pool.
    bm().QueueTx(chain->block(3).transactions[0], sp);
    ASSERT_TRUE(waitFor([&] { return logs.has("sent us a transaction we didn't request"); }));
    EXPECT_FALSE(pooled);
}

TEST_F(BlockManagerTest, RegtestNeverRetargets) {
    auto chain = makeChain(2100, 1);
    auto peer = startPeer(chain);
    startHub({at(*peer)});
    ASSERT_TRUE(reaches(2100));
    EXPECT_EQ(tipHash(), chain->hash(2100));
}

// The first window reaches back to the genesis block of 2011, so the legacy
// rule first bites at the second retarget.
TEST_F(BlockManagerTest, LegacyRetargetRefusesFastBlocks) {
    auto chain = makeChain(4100, 1);
    auto peer = startPeer(chain);
    auto params = bch::RegTestParams();
    params.noRetargeting = false;
    startHub({at(*peer)}, params);
    ASSERT_TRUE(lost(*peer));
    EXPECT_TRUE(logs.has("Header 4032 doesn't pass sanity check"));
    EXPECT_EQ(tipHeight(), 4000u);
}

TEST(RequestedTxns, BoundedAndExpiring) {
    ManualClock clock(kNow);
    RequestedTxns r(clock);
    BlockHash a{}, b{};
    b[0] = 1;
    EXPECT_TRUE(r.add(a));
    EXPECT_FALSE(r.add(a));
    clock.advance(119s);
    EXPECT_TRUE(r.add(b));
    clock.advance(1s);
    EXPECT_FALSE(r.contains(a));  // 2 minutes after its request
    EXPECT_TRUE(r.take(b));
    EXPECT_FALSE(r.take(b));
    for (uint32_t i = 0; i < RequestedTxns::kMaxEntries; ++i) {
        BlockHash h{};
        std::memcpy(h.data(), &i, sizeof i);
        h[31] = 7;
        ASSERT_TRUE(r.add(h));
    }
    EXPECT_FALSE(r.add(a));  // full
    clock.advance(120s);
    EXPECT_TRUE(r.add(a));   // room again once they expired
}

TEST(HeaderProgressLogger, LogsTheRateAtMostEveryTenSeconds) {
    LogLines logs;
    ManualClock clock(kNow);
    headerProgressLogger progress("block", "Processed", clock);
    progress.LogBlockHeight(kNow, 1);
    clock.advance(10'057ms);
    progress.LogBlockHeight(kNow, 2);
    clock.advance(61'500ms);
    progress.LogBlockHeight(kNow + 600, 3);
    std::lock_guard lock(logs.mu);
    EXPECT_EQ(logs.lines, (std::vector<std::string>{
                              "Processed 2 blocks in the last 10.05s (height 2, 2025-12-06 05:46:40 +0000 UTC)",
                              "Processed 1 block in the last 1m1.5s (height 3, 2025-12-06 05:56:40 +0000 UTC)",
                          }));
}

TEST(HeaderCheckpoints, MainNetwork) {
    const auto& p = bch::MainNetParams();
    ASSERT_FALSE(p.checkpoints.empty());
    const auto& last = p.checkpoints.back();
    EXPECT_EQ(last.height, 661648);
    EXPECT_EQ(bch::hashToDisplayHex(last.hash), "0000000000000000029e471c41818d24b8b74c911071c4ef0b4a0509f9b5a8ce");
    EXPECT_FALSE(findNextHeaderCheckpoint(p, 661648));
    EXPECT_EQ(findNextHeaderCheckpoint(p, 661647)->height, 661648);
    EXPECT_EQ(findPreviousHeaderCheckpoint(p, 661649).height, 661648);
    EXPECT_EQ(findPreviousHeaderCheckpoint(p, 661648).height, 556767);
    EXPECT_EQ(findPreviousHeaderCheckpoint(p, 11111).hash, p.genesisHash);
    bch::ChainParams none = bch::RegTestParams();
    EXPECT_FALSE(findNextHeaderCheckpoint(none, 0));
    EXPECT_EQ(findPreviousHeaderCheckpoint(none, 5000).height, 0);
}

// The answer is for the one block tip it compared with the filter tip. Here
// both tips stand at 18,000, more than a day old, and 2,000 recent headers
// land while the filter tip is read: synced at 20,000 the block headers
// are, but the filter headers are not.
TEST_F(BlockManagerTest, FullySyncedAnswersForTheBlockTipItComparedWithTheFilterTip) {
    constexpr uint32_t kLevel = 18'000, kMoved = 20'000;
    std::vector<headerfs::BlockHeaderRecord> level, moved;
    std::vector<headerfs::FilterHeaderRecord> filters;
    bch::BlockHeader prev = bch::genesisHeader(bch::RegTestParams());
    for (uint32_t h = 1; h <= kMoved; ++h) {
        bch::BlockHeader next;
        next.version = 1;
        next.prevBlock = prev.hash();
        next.timestamp = static_cast<uint32_t>(kNow - int64_t(kMoved - h) * 60);  // 18,000: 33 h ago
        next.bits = 0x207fffff;
        (h <= kLevel ? level : moved).push_back({next, h});
        if (h <= kLevel) filters.push_back({next.hash(), bch::BlockHash{static_cast<uint8_t>(h)}, h});
        prev = next;
    }
    startHub({}, bch::RegTestParams(), false);
    ASSERT_TRUE(hub->BlockHeaders().writeHeaders(level));
    ASSERT_TRUE(hub->RegFilterHeaders().writeHeaders(filters));
    EXPECT_FALSE(bm().BlockHeadersSynced());

    file_calls::FileCalls calls;
    calls.beforeNextStat((dir.path() / headerfs::kFilterFileName).string(), [&] { ASSERT_TRUE(hub->BlockHeaders().writeHeaders(moved)); });
    EXPECT_FALSE(hub->IsFullySynced());
    ASSERT_TRUE(calls.stepRan());
    EXPECT_EQ(tipHeight(), kMoved);
    EXPECT_TRUE(bm().BlockHeadersSynced());
    EXPECT_FALSE(hub->IsFullySynced());
}

TEST_F(BlockManagerTest, MainNetworkTipAtOrBelowTheLastCheckpointIsNotSynced) {
    startHub({}, bch::MainNetParams());
    EXPECT_FALSE(bm().BlockHeadersSynced());
    EXPECT_FALSE(hub->IsFullySynced());
}

}  // namespace block_manager_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
