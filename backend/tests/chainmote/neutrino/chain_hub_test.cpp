// The light client's hub against loopback regtest peers: construction, the
// best block, the handshake's service check and bans, what peers' messages
// do, the address choice, the peer handler's answers, receive subscriptions,
// the unconfirmed transaction pool and the memory-pool filter request.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/log.h"
#include "chainmote/neutrino/log_lines.h"
#include "platform/bch/script.h"
#include "support/log_capture.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace chain_hub_test {

using namespace std::chrono_literals;
using test::RegtestChain;
using test::RegtestPeer;
using test::waitFor;

// What the hub handed to the block manager.
class RecordingBlockManager final : public BlockManagerQueue {
public:
    // Peers are only counted, not kept, so this recorder never prolongs the life of a ServerPeer.
    void NewPeer(std::shared_ptr<ServerPeer>) override { ++newPeers; }
    void DonePeer(std::shared_ptr<ServerPeer>) override { ++donePeers; }
    void QueueInv(bch::MsgInv inv, std::shared_ptr<ServerPeer>) override {
        std::lock_guard lock(mu);
        invs.push_back(std::move(inv));
    }
    void QueueTx(bch::Transaction, std::shared_ptr<ServerPeer>) override { ++txs; }
    void QueueHeaders(bch::MsgHeaders, std::shared_ptr<ServerPeer>) override { ++headers; }
    // Takes the lock because inventories may arrive while a test polls. A test that reads invs
    // directly has to hold mu itself.
    size_t invCount() {
        std::lock_guard lock(mu);
        return invs.size();
    }

    // Atomic, so that a test can poll them in waitFor while the hub is still reporting; only invs
    // needs the mutex.
    std::atomic<int> newPeers{0}, donePeers{0}, txs{0}, headers{0};
    std::mutex mu;
    std::vector<bch::MsgInv> invs;
};

// Gives each test a fresh folder, database and manual clock, and the means to build hubs and
// loopback peers on them. Hubs made here use the fixture's resolver and database, so they must be
// gone before the fixture is.
class ChainHubTest : public ::testing::Test {
protected:
    ChainHubTest() : timers(std::make_shared<ManualTimers>()) {
        // Opened in the body, once dir exists. The hubs of one test share this database, which
        // lets a second hub find what the first one stored.
        db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
    }

    ChainHubConfig config(std::vector<std::string> connect = {}) {
        ChainHubConfig c;
        c.DataDir = dir.str();
        c.Database = db;
        c.ChainParams = bch::RegTestParams();
        c.ConnectPeers = std::move(connect);
        // Replaces name resolution: an IP literal answers itself, a name answers what the test put
        // in names, and everything else fails. The map is read at each lookup, so a name added
        // after the hub was built still counts; it has no lock, so add the name before the call
        // that looks it up.
        c.NameResolver = [this](const std::string& host) -> Result<std::vector<std::string>> {
            if (bch::parseIp(host)) return std::vector<std::string>{host};
            if (auto it = names.find(host); it != names.end()) return it->second;
            return fail("lookup " + host + ": no such host");
        };
        return c;
    }
    // The base that tests adjust: peer traffic is recorded instead of processed, timers and clock
    // move only when the test moves them, and no seed name is asked unless the test turns that
    // back on.
    ChainHubSettings settings(uint64_t requiredVersionServices = kRequiredVersionServices) {
        ChainHubSettings s;
        s.requiredVersionServices = requiredVersionServices;
        s.blockManager = bm;
        s.timers = timers;
        s.clock = timers->manualClock();
        s.disableDNSSeed = true;
        return s;
    }
    std::unique_ptr<ChainHub> make(std::vector<std::string> connect = {}, ChainHubSettings s = {}) {
        // Settings without timers are taken as not given and replaced as a whole, along with
        // whatever else was set in them. To change one field, start from settings() and edit the
        // result.
        if (!s.timers) s = settings();
        auto hub = ChainHub::NewChainService(config(std::move(connect)), std::move(s));
        EXPECT_TRUE(hub) << hub.error().message();
        return std::move(*hub);
    }
    // The default 0x105 includes 0x4 and 0x100, the two bits a peer must offer to escape the ban
    // tested further down. The peer runs on the same manual clock as the hub.
    std::shared_ptr<RegtestPeer> startPeer(uint64_t services = 0x105) {
        auto p = std::make_shared<RegtestPeer>(chain, services, timers->manualClock());
        EXPECT_TRUE(p->start());
        return p;
    }
    static std::string at(const RegtestPeer& p) { return "127.0.0.1:" + std::to_string(p.port()); }
    // A peer the handler can hold without a connection.
    std::shared_ptr<ServerPeer> offline(ChainHub& hub, const std::string& addr, bool persistent = false) {
        // Nothing is dialled: the Peer object is built for addr and attached as it is. The handler
        // then counts it towards groups and the peer limit, while answers about connected peers
        // pass over it.
        auto sp = std::make_shared<ServerPeer>(hub, nullptr, persistent);
        bch::PeerConfig pc;
        pc.chainParams = bch::RegTestParams();
        pc.timers = timers;
        sp->attach(*bch::Peer::newOutbound(pc, addr));
        return sp;
    }
    // Encodes the message here and sends the finished frame, so that a test can also send contents
    // a well-behaved peer would not, such as a negative fee or an empty address list.
    void sendToPeers(RegtestPeer& p, const bch::Message& m) { p.sendFrame(bch::commandOf(m), bch::encodePayload(m)); }

    // Declared first so that it is destroyed last: the database file lies in this folder, and the
    // fixture's hold on db has to end before the folder goes.
    test::TempDir dir;
    std::shared_ptr<kvdb::Db> db;
    std::shared_ptr<ManualTimers> timers;
    std::shared_ptr<RecordingBlockManager> bm = std::make_shared<RecordingBlockManager>();
    std::map<std::string, std::vector<std::string>> names;
    // Its initialiser reads the clock of timers, so it has to stay declared after timers; members
    // are initialised in declaration order.
    std::shared_ptr<RegtestChain> chain = std::make_shared<RegtestChain>(5, *timers->manualClock());
};

TEST_F(ChainHubTest, ThreeFixedPeersConnectAndTheHubStartsAndStopsOnce) {
    auto p1 = startPeer(), p2 = startPeer(), p3 = startPeer();
    auto hub = make({at(*p1), at(*p2), at(*p3)});
    auto best = hub->BestBlock();
    ASSERT_TRUE(best);
    EXPECT_EQ(best->Height, 0);
    EXPECT_EQ(best->Hash, bch::hashToHex(bch::RegTestParams().genesisHash));
    // The two forms of the best block differ here: BestBlock fills in the genesis block's own
    // time, while the stamp leaves time at 0.
    EXPECT_EQ(best->Timestamp, 1296688602);
    EXPECT_EQ(hub->BestBlockStamp()->time, 0);

    // The stop token serves as a one-time event: a stop requested on it means that a first peer
    // has connected, not that the hub is ending.
    EXPECT_FALSE(hub->firstPeerConnect().stop_requested());
    ASSERT_TRUE(hub->Start());
    // A repeated Start reports success without starting again. The counts of exactly three peers
    // below would show a second round of dialling.
    ASSERT_TRUE(hub->Start());
    ASSERT_TRUE(waitFor([&] { return hub->PeerCount() == 3; }));
    EXPECT_TRUE(hub->firstPeerConnect().stop_requested());
    EXPECT_EQ(bm->newPeers.load(), 3);
    EXPECT_EQ(hub->ConnectedCount(), 3);
    EXPECT_EQ(hub->AddedNodeInfo().size(), 3u);
    ASSERT_NE(hub->PeerByAddr(at(*p2)), nullptr);
    EXPECT_TRUE(hub->PeerByAddr(at(*p2))->persistent());
    // The handshakes alone have moved bytes both ways by now, so neither total may still be zero.
    EXPECT_GT(hub->NetTotals().first, 0u);
    EXPECT_GT(hub->NetTotals().second, 0u);

    ASSERT_TRUE(hub->Stop());
    // A repeated Stop succeeds too. The questions that follow must then be answered although the
    // hub has ended.
    ASSERT_TRUE(hub->Stop());
    EXPECT_TRUE(hub->Peers().empty());
    EXPECT_EQ(hub->PeerCount(), 0);
    EXPECT_TRUE(hub->ConnectNode("127.0.0.1:1", true));  // no error while stopping
}

TEST_F(ChainHubTest, AStartAfterStopStartsNothing) {
    auto peer = startPeer();
    {
        // Stopped before it ever started: it stays stopped, and goes without
        // leaving a task behind.
        auto hub = make({at(*peer)});
        ASSERT_TRUE(hub->Stop());
        EXPECT_FALSE(hub->Start());
        EXPECT_TRUE(hub->Peers().empty());
    }
    // Start and Stop from two threads at once, in either order.
    for (int i = 0; i < 8; ++i) {
        auto hub = make({at(*peer)});
        // Which call wins is left open, so the result of this Start is fetched but not judged.
        // Fetching it also waits for the thread to end. What must hold in either order is the end
        // state: another Start is refused and no peer is left. Eight rounds give both orders a
        // chance to occur.
        auto started = std::async(std::launch::async, [&] { return hub->Start(); });
        ASSERT_TRUE(hub->Stop());
        (void)started.get();
        EXPECT_FALSE(hub->Start());
        EXPECT_TRUE(hub->Peers().empty());
    }
}

// A client that reaches no peer says so in the backend's log after 30 s, with
// the reason, and again only when the reason changes; the resolver fails
// every seed name, so nothing leaves this machine.
TEST_F(ChainHubTest, UnreachableChainIsLoggedOnceAfterThirtySecondsWithItsReason) {
    test::LogCapture log;
    // Reads the whole log again at each call, so the sizes checked below are totals since the
    // start of the test: one line for the first reason, two once the reason has changed.
    const auto unreachable = [&] {
        std::vector<std::string> out;
        std::istringstream lines(log.text());
        for (std::string line; std::getline(lines, line);)
            if (line.find("no Bitcoin Cash peers reachable") != std::string::npos) out.push_back(line);
        return out;
    };
    auto s = settings();
    // Seed lookups are needed here because the expected reason counts the names that failed. The
    // fixture's resolver knows none of them.
    s.disableDNSSeed = false;
    auto made = ChainHub::NewChainService(
        [&] {
            auto c = config();
            // Mainnet parameters bring the eight seed names that the expected text counts.
            c.ChainParams = bch::MainNetParams();
            // Nothing is dialled: an address learnt below is a public one.
            c.Dialer = [](const bch::NetAddress&) -> Result<std::shared_ptr<bch::Connection>> {
                return fail("connection refused");
            };
            return c;
        }(),
        std::move(s));
    ASSERT_TRUE(made) << made.error().message();
    auto hub = std::move(*made);
    ASSERT_TRUE(hub->Start());
    // Lookups end on their own time, not on the manual clock. Moving time before the last one has
    // failed could put "still resolving" into the reason and change the line.
    ASSERT_TRUE(waitFor([&] { return hub->Reach().seedsPending == 0; }));
    EXPECT_EQ(hub->Reach().seedsFailed, bch::MainNetParams().dnsSeeds.size());

    // 29 s and then 1 s pin the threshold from both sides: silent just before 30 s, reported at 30
    // s.
    timers->advance(29s);
    EXPECT_TRUE(unreachable().empty());
    EXPECT_EQ(hub->SyncReason(), "");
    timers->advance(1s);
    ASSERT_EQ(unreachable().size(), 1u);
    EXPECT_EQ(hub->SyncReason(), "no chain peers reachable");
    EXPECT_NE(unreachable()[0].find("[ERR]"), std::string::npos);
    EXPECT_NE(unreachable()[0].find("no Bitcoin Cash peers reachable: 8 seed names failed to resolve, 0 addresses known"),
              std::string::npos)
        << unreachable()[0];
    timers->advance(60s);
    EXPECT_EQ(unreachable().size(), 1u) << "the same reason is not repeated";

    // An address learnt changes the reason (the address book keeps only
    // public ones; the dialer above refuses every dial).
    bch::NetAddress na;
    na.ip = *bch::parseIp("8.8.8.8");
    na.port = 8333;
    na.services = RequiredServices;
    // Dated by the manual clock, as the hub runs on it; the machine's own time would be out of
    // step with the hub's.
    na.timestamp = static_cast<uint32_t>(timers->now().time_since_epoch() / 1s);
    hub->addrManager().addAddresses({na}, na);
    // One second is enough this time: the 30 s have long passed, and the next check finds a reason
    // that differs from the one last logged.
    timers->advance(1s);
    ASSERT_EQ(unreachable().size(), 2u);
    EXPECT_NE(unreachable()[1].find("8 seed names failed to resolve, 1 address known, none connects"), std::string::npos)
        << unreachable()[1];
    ASSERT_TRUE(hub->Stop());
}

TEST_F(ChainHubTest, ConnectedOrConfiguredClientsSayWhatTheyHave) {
    test::LogCapture log;
    // A connected client never logs the line.
    auto peer = startPeer();
    auto hub = make({at(*peer)});
    ASSERT_TRUE(hub->Start());
    ASSERT_TRUE(waitFor([&] { return hub->PeerCount() == 1; }));
    // A second at a time, each once the peer's ping has its answer: the
    // client counts the peer from its version on, and a step of 30 s while
    // its handshake or one of its writes is under way would end the
    // connection at that time-out.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(peer->roundTrip());
        timers->advance(1s);
    }
    EXPECT_EQ(hub->SyncReason(), "");
    ASSERT_TRUE(hub->Stop());
    EXPECT_EQ(log.text().find("no Bitcoin Cash peers reachable"), std::string::npos) << log.text();

    // The rows fix which reason wins. Configured peers hide the address count, so 3 peers with 5
    // addresses speak only of the peers, and bans are named only when they cover all of them: 2 of
    // 3 is still "none answers". Without configured peers the text joins the seed and address
    // parts, leaves out seed counts that are zero, shortens 8 of 8 to "8", and adds "none
    // connects" only when an address is known.
    const std::pair<ChainReach, std::string> cases[] = {
        {{.configuredPeers = 1}, "the configured peer does not answer"},
        {{.configuredPeers = 3, .addressesKnown = 5}, "none of the 3 configured peers answers"},
        {{.configuredPeers = 3, .bannedPeers = 2}, "none of the 3 configured peers answers"},
        {{.configuredPeers = 3, .bannedPeers = 3}, "all 3 configured peers are banned"},
        {{.seedNames = 8, .seedsFailed = 8}, "8 seed names failed to resolve, 0 addresses known"},
        {{.seedNames = 8, .seedsFailed = 3, .seedsPending = 5, .addressesKnown = 40},
         "3 of 8 seed names failed to resolve, 5 of 8 seed names still resolving, 40 addresses known, none connects"},
        {{.seedNames = 4, .addressesKnown = 1}, "1 address known, none connects"},
        {{}, "no seed names to ask, 0 addresses known"},
    };
    for (const auto& [why, text] : cases)
        EXPECT_EQ(unreachableChainText(why), "no Bitcoin Cash peers reachable: " + text);
}

// A fixed peer banned while connected is never dialled again: not at its
// retries, not at the next start. Every fixed peer banned is said at once, once,
// in the log and in the sync reason.
TEST_F(ChainHubTest, ABannedFixedPeerIsNotDialledAgain) {
    test::LogCapture log;
    // Counts matching lines over the whole log, so the second start is expected to bring the total
    // to 2.
    const auto bannedLines = [&] {
        size_t n = 0;
        std::istringstream lines(log.text());
        for (std::string line; std::getline(lines, line);)
            n += line.find("no Bitcoin Cash peers reachable: the configured peer is banned") != std::string::npos;
        return n;
    };
    auto peer = startPeer();
    // Shared by both hubs and never reset: a total still at 1 after the second start proves that
    // the second hub dialled nothing.
    std::atomic<int> dials{0};
    // Each call builds a new hub on the fixture's one database, and that is how the ban reaches
    // the second hub. The dialer counts and then really connects.
    auto start = [&] {
        auto c = config({at(*peer)});
        c.Dialer = [&](const bch::NetAddress& na) {
            ++dials;
            return bch::defaultDialer()(na);
        };
        auto made = ChainHub::NewChainService(std::move(c), settings());
        EXPECT_TRUE(made) << made.error().message();
        EXPECT_TRUE((*made)->Start());
        return std::move(*made);
    };
    auto hub = start();
    ASSERT_TRUE(waitFor([&] { return hub->PeerCount() == 1; }));
    EXPECT_EQ(hub->SyncReason(), "");
    // The ban comes before the disconnect, so that the retry caused by the lost connection already
    // finds it in place. In the other order a redial could slip in between.
    ASSERT_TRUE(hub->BanPeer(at(*peer), banman::Reason::InvalidFilterHeader));
    hub->PeerByAddr(at(*peer))->disconnect();
    EXPECT_TRUE(waitFor([&] { return hub->SyncReason() == "every configured chain peer is banned"; }));
    // Ten minutes in steps of 10 s give the retries many chances to come due; a single dial among
    // them would raise the count.
    for (int i = 0; i < 60; ++i) timers->advance(10s);
    EXPECT_EQ(dials.load(), 1);
    EXPECT_EQ(bannedLines(), 1u);
    ASSERT_TRUE(hub->Stop());

    // The new hub is built and started before the assignment destroys the old one, which has
    // already been stopped at that point.
    hub = start();
    for (int i = 0; i < 60; ++i) timers->advance(10s);
    EXPECT_EQ(dials.load(), 1);
    EXPECT_EQ(hub->SyncReason(), "every configured chain peer is banned");
    EXPECT_EQ(bannedLines(), 2u);  // once for each start
    ASSERT_TRUE(hub->Stop());
}

TEST_F(ChainHubTest, BestBlockIsTheLowerTip) {
    // The fixture's own chain has only 5 blocks. The hub is never started here, so its stores hold
    // the genesis block and what the test writes.
    auto big = std::make_shared<RegtestChain>(1000, *timers->manualClock());
    auto hub = make();
    std::vector<headerfs::BlockHeaderRecord> blocks;
    std::vector<headerfs::FilterHeaderRecord> filters;
    for (int32_t h = 1; h <= 1000; ++h) {
        blocks.push_back({big->block(h).header, static_cast<uint32_t>(h)});
        // Filter headers end at 990 while block headers run to 1000. The best block is the highest
        // one covered by both, so 990 is expected.
        if (h <= 990) filters.push_back({big->hash(h), big->filterHeader(h), static_cast<uint32_t>(h)});
    }
    ASSERT_TRUE(hub->BlockHeaders().writeHeaders(blocks));
    ASSERT_TRUE(hub->RegFilterHeaders().writeHeaders(filters));
    auto stamp = hub->BestBlockStamp();
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->height, 990);
    EXPECT_EQ(stamp->hash, big->hash(990));
    // The time has to be that of block 990 as well, not of the higher block header tip.
    EXPECT_EQ(hub->BestBlock()->Timestamp, static_cast<int64_t>(big->block(990).header.timestamp));

    std::vector<headerfs::FilterHeaderRecord> rest;
    // The ten missing filter headers close the gap, and the best block moves to 1000 with no new
    // block header written.
    for (int32_t h = 991; h <= 1000; ++h) rest.push_back({big->hash(h), big->filterHeader(h), static_cast<uint32_t>(h)});
    ASSERT_TRUE(hub->RegFilterHeaders().writeHeaders(rest));
    EXPECT_EQ(hub->BestBlockStamp()->height, 1000);
    EXPECT_EQ(hub->BestBlockStamp()->hash, big->hash(1000));

    EXPECT_EQ(*hub->GetBlockHash(500), big->hash(500));
    EXPECT_EQ(*hub->GetBlockHeight(big->hash(500)), 500);
    // One above the tip: an unknown height is an error, not a clamped answer.
    EXPECT_FALSE(hub->GetBlockHash(1001));
    EXPECT_TRUE(headerfs::isHashNotFound(hub->GetBlockHeader(bch::BlockHash{}).error()));
}

// A roll-back sends back the rescans still held; one that has gone leaves
// nothing behind.
TEST_F(ChainHubTest, TheRescansToSendBackAreOnlyThoseStillHeld) {
    auto hub = make();
    std::unique_ptr<Rescan> held;
    for (int i = 0; i < 10; ++i) {
        // Lets the previous rescan go before the next is made, so at most one exists at a time. If
        // a dropped rescan stayed registered, the count after the loop would be 10 instead of 1.
        held.reset();
        auto r = hub->NewRescan({});
        ASSERT_TRUE(r);
        held = std::move(*r);
    }
    EXPECT_EQ(hub->rewindableRescans(), 1u);
    auto other = hub->NewRescan({});
    ASSERT_TRUE(other);
    EXPECT_EQ(hub->rewindableRescans(), 2u);
}

TEST_F(ChainHubTest, ConstructionDefaultsAndAddressTexts) {
    names["seed.example"] = {"127.0.0.1"};
    // A name that resolves to an empty list, unlike gone.example, whose lookup fails. Each gives
    // its own error below.
    names["void.example"] = {};
    auto hub = make({"seed.example"});
    // The test's configuration sets neither cache size, so these are the hub's defaults.
    EXPECT_EQ(hub->filterCacheCapacity(), 31'200'000u);
    EXPECT_EQ(hub->blockCacheCapacity(), 40'960'000u);

    auto na = hub->addrStringToNetAddr("seed.example");
    ASSERT_TRUE(na);
    // The text had no port, so the chain's default port was added; the bracketed address in the
    // next check keeps the port it names.
    EXPECT_EQ(bch::netAddressKey(*na), "127.0.0.1:" + bch::RegTestParams().defaultPort);
    EXPECT_EQ(bch::netAddressKey(*hub->addrStringToNetAddr("[2001:db8::1]:8333")), "[2001:db8::1]:8333");

    // Fixed peers are resolved while the hub is being built, so a bad name shows up here and not
    // at Start.
    auto empty = ChainHub::NewChainService(config({"void.example"}), settings());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "no addresses found for void.example");
    auto unknown = ChainHub::NewChainService(config({"gone.example:8333"}), settings());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "lookup gone.example: no such host");
}

TEST_F(ChainHubTest, BanStoreThatCannotBeMadeFailsConstruction) {
    // Every other store opened once, then every free bucket slot taken, so
    // only the ban store's buckets cannot be made.
    const auto& params = bch::RegTestParams();
    ASSERT_TRUE(filterdb::FilterStore::create(db, params));
    ASSERT_TRUE(headerfs::BlockHeaderStore::open(dir.str(), db, params));
    ASSERT_TRUE(headerfs::FilterHeaderStore::open(dir.str(), db, headerfs::HeaderType::RegularFilter, params, {}));
    ASSERT_TRUE(db->update([](kvdb::Txn& tx) -> Status {
        // Takes slots until one is refused and then returns success, so that the update keeps the
        // slots taken. Getting through all 100 would mean there is no limit, and the test would
        // have nothing to rest on.
        for (int i = 0; i < 100; ++i)
            if (!tx.createBucket("slot-" + std::to_string(i))) return {};
        return fail("no bucket limit");
    }));
    // Confirms the setup: a new bucket is refused now, while the stores opened above already have
    // theirs.
    ASSERT_FALSE(db->update([](kvdb::Txn& tx) { return tx.createBucket("ban-store"); }));
    auto hub = ChainHub::NewChainService(config(), settings());
    ASSERT_FALSE(hub);
    EXPECT_TRUE(hub.error().message().starts_with("unable to initialize ban store: ")) << hub.error().message();
}

TEST_F(ChainHubTest, VersionWithoutCompactOrBloomFiltersIsBanned) {
    struct Case {
        uint64_t services;
        bool accepted;
    };
    // 0x104 has both needed bits and is accepted even without 0x1. 0x101 lacks 0x4, and 0x4 alone
    // lacks 0x100; either gap leads to the ban.
    for (const Case c : {Case{0x104, true}, Case{0x101, false}, Case{0x4, false}}) {
        SCOPED_TRACE(c.services);
        bm->newPeers = 0;
        // Each case gets its own folder and database. A ban goes by address without the port, and
        // all these peers share the loopback address, so one case's ban would shut out the next
        // case's peer.
        test::TempDir folder;
        auto caseDb = *kvdb::Db::open((folder.path() / "walletdb.dat").string());
        auto peer = startPeer(c.services);
        auto cfg = config({at(*peer)});
        cfg.DataDir = folder.str();
        cfg.Database = caseDb;
        auto hub = std::move(*ChainHub::NewChainService(cfg, settings()));
        ASSERT_TRUE(hub->Start());
        auto net = *banman::parseIPNet(at(*peer));
        if (c.accepted) {
            ASSERT_TRUE(waitFor([&] { return hub->PeerCount() == 1; }));
            EXPECT_FALSE(hub->IsBanned(at(*peer)));
        } else {
            ASSERT_TRUE(waitFor([&] { return hub->IsBanned(at(*peer)); }));
            // A second store on the same database shows what the hub really wrote, with the reason
            // and the expiry, rather than what it keeps in memory.
            auto store = *banman::BanStore::create(caseDb, timers->manualClock());
            auto st = store->status(net);
            EXPECT_EQ(st->reason, banman::Reason::NoCompactFilters);
            // The manual clock has not moved since the ban, so the expiry must be exactly 24 hours
            // from now.
            EXPECT_EQ(st->expiration, timers->manualClock()->unixSeconds() + 24 * 3600);
            // The request is gone: the peer's connection is closed and never retried.
            ASSERT_TRUE(waitFor([&] { return hub->Peers().empty(); }));
            EXPECT_EQ(bm->newPeers.load(), 0);
            // 23 hours are within the ban and 25 are past it. The clock then goes back by the same
            // 25 hours, so that each case begins at the same time.
            timers->manualClock()->advance(23h);
            EXPECT_TRUE(hub->IsBanned(at(*peer)));
            timers->manualClock()->advance(2h);
            EXPECT_FALSE(hub->IsBanned(at(*peer)));
            timers->manualClock()->advance(-25h);
        }
        hub->Stop();
    }
}

// Starts each test with one fixed peer already connected, so that a test can send a message from
// peer and watch its effect through sp, the hub's view of that connection.
class ConnectedHubTest : public ChainHubTest {
protected:
    void SetUp() override {
        peer = startPeer();
        hub = make({at(*peer)});
        ASSERT_TRUE(hub->Start());
        // The peer connects in the background, and Peers().front() below needs the handler to hold
        // it already.
        ASSERT_TRUE(waitFor([&] { return hub->PeerCount() == 1; }));
        sp = hub->Peers().front();
    }
    void TearDown() override { hub->Stop(); }

    std::shared_ptr<RegtestPeer> peer;
    std::unique_ptr<ChainHub> hub;
    // Declared after hub, so it is released before the hub it was built on. Holding it also lets a
    // test read its state after the connection has ended.
    std::shared_ptr<ServerPeer> sp;
};

TEST_F(ConnectedHubTest, FeeFilterUpToTheCoinSupplyIsKept) {
    // 21 million coins of 100,000,000 units each make 2,100,000,000,000,000, the highest fee
    // accepted. One unit more costs the peer its connection.
    sendToPeers(*peer, bch::MsgFeeFilter{2'100'000'000'000'000});
    ASSERT_TRUE(waitFor([&] { return sp->feeFilter() == 2'100'000'000'000'000; }));
    sendToPeers(*peer, bch::MsgFeeFilter{2'100'000'000'000'001});
    ASSERT_TRUE(waitFor([&] { return !sp->connected(); }));
    // Read only after the disconnect, when the bad message has surely been handled: it must not
    // have replaced the earlier value.
    EXPECT_EQ(sp->feeFilter(), 2'100'000'000'000'000);
}

TEST_F(ConnectedHubTest, NegativeFeeFilterDisconnects) {
    sendToPeers(*peer, bch::MsgFeeFilter{-1});
    ASSERT_TRUE(waitFor([&] { return !sp->connected(); }));
}

TEST_F(ConnectedHubTest, AddressesNeedNetworkAndFiltersAndAreNeverDatedAhead) {
    const int64_t now = timers->manualClock()->unixSeconds();
    // Service bit 0x100 alone is not enough for an address to be kept; the second address also has
    // 0x1.
    auto filtersOnly = bch::NetAddress::ipv4(1, 2, 3, 4, 18444, 0x100);
    filtersOnly.timestamp = static_cast<uint32_t>(now);
    auto ahead = bch::NetAddress::ipv4(5, 6, 7, 8, 18444, 0x101);
    ahead.timestamp = static_cast<uint32_t>(now + 3600);
    // Sent before the acceptable address on purpose. Messages from one connection arrive in order,
    // so once the second address is in the book, the absence of this one is a refusal and not a
    // delay.
    sendToPeers(*peer, bch::MsgAddr{{filtersOnly}});
    sendToPeers(*peer, bch::MsgAddr{{ahead}});
    ASSERT_TRUE(waitFor([&] { return hub->addrManager().lookup(ahead).has_value(); }));
    // An address dated an hour ahead is kept but dated back to five days before now, 432,000 s, so
    // that a peer cannot make its addresses look fresher than others.
    EXPECT_EQ(hub->addrManager().lookup(ahead)->na.timestamp, static_cast<uint32_t>(now - 5 * 24 * 3600));
    EXPECT_FALSE(hub->addrManager().lookup(filtersOnly));
    EXPECT_TRUE(sp->knowsAddress("5.6.7.8:18444"));
    EXPECT_FALSE(sp->knowsAddress("1.2.3.4:18444"));

    // An address message without entries is treated as misbehaviour and ends the connection.
    sendToPeers(*peer, bch::MsgAddr{});
    ASSERT_TRUE(waitFor([&] { return !sp->connected(); }));
}

TEST_F(ConnectedHubTest, InventoryReachesTheBlockManager) {
    // The transaction between two blocks shows that the message is handed on whole and in order,
    // as one call, not filtered or split by type.
    bch::MsgInv inv{{{bch::InvType::Block, bch::BlockHash{1}},
                     {bch::InvType::Tx, bch::BlockHash{2}},
                     {bch::InvType::Block, bch::BlockHash{3}}}};
    sendToPeers(*peer, inv);
    ASSERT_TRUE(waitFor([&] { return bm->invCount() == 1; }));
    std::lock_guard lock(bm->mu);
    EXPECT_EQ(bm->invs.front(), inv);
}

TEST_F(ConnectedHubTest, SecondConnectionToAConnectedAddressIsClosed) {
    // Another name for the fixed peer's address passes the permanent-peer check.
    names["again.example"] = {"127.0.0.1"};
    ASSERT_TRUE(hub->ConnectNode("again.example:" + std::to_string(peer->port()), false));
    // Counted on the peer's side, so the second dial really arrived there and was not turned down
    // beforehand by the hub.
    ASSERT_TRUE(waitFor([&] { return peer->connections() == 2; }));
    // The duplicate never becomes a peer; the first stays.
    EXPECT_EQ(hub->Peers().size(), 1u);
    EXPECT_TRUE(sp->connected());
    // The block manager heard of one peer only: the duplicate was dropped before it was announced.
    EXPECT_EQ(bm->newPeers.load(), 1);
}

TEST_F(ConnectedHubTest, StalledSubscriberNeitherSlowsThePeerNorHoldsMessages) {
    auto sub = std::make_shared<RecvSubscription>();
    sp->subscribeRecvMsg(sub);
    // 1,500 pings, each answered by the peer's reading task while nobody reads.
    for (uint64_t i = 0; i < 1500; ++i) peer->sendPing(i);
    // All 1,500 answers arriving proves that the reading task was never blocked by the full queue.
    ASSERT_TRUE(waitFor([&] { return peer->pongs().size() == 1500; }));
    EXPECT_EQ(sub->queued(), RecvSubscription::kCapacity);
    // The oldest were dropped: the newest 1,000 wait, in arrival order.
    std::vector<uint64_t> nonces;
    for (int i = 0; i < 10; ++i) {
        // The queue is full and open, so this does not wait, although the empty stop token could
        // never interrupt it.
        auto m = sub->take({});
        ASSERT_TRUE(m);
        // Other message types may lie among the pings and are passed over.
        if (auto* ping = std::get_if<bch::MsgPing>(&m->msg)) nonces.push_back(ping->nonce);
    }
    ASSERT_FALSE(nonces.empty());
    // With 1,500 pings and 1,000 places, nonces 0 to 499 must have been pushed out. Other messages
    // in the queue could only move the first remaining one higher, hence the lower bound.
    EXPECT_GE(nonces.front(), 500u);
    for (size_t i = 1; i < nonces.size(); ++i) EXPECT_EQ(nonces[i], nonces[i - 1] + 1);

    // Unsubscribing comes first so that no later message is offered to the queue; closing then
    // drops what still waits, and a further take returns empty at once.
    sp->unsubscribeRecvMsgs(sub);
    sub->close();
    EXPECT_EQ(sub->queued(), 0u);
    EXPECT_FALSE(sub->take({}));
    peer->sendPing(9999);
    // The extra answer shows that the peer is still being read after the subscriber has left, and
    // that the message did not go to the old queue.
    ASSERT_TRUE(waitFor([&] { return peer->pongs().size() == 1501; }));
    EXPECT_EQ(sub->queued(), 0u);
}

TEST_F(ConnectedHubTest, MempoolFilterRequestAsksForTheMempoolOnAMatch) {
    bch::Address mine{bch::AddressType::P2PKH, {7}, &bch::RegTestParams()};
    bch::Address other{bch::AddressType::P2PKH, {8}, &bch::RegTestParams()};
    // Set before the first request, because the peer's filter answer depends on these scripts.
    peer->setMempoolScripts({bch::payToAddress(mine)});

    hub->RequestMempoolFilter({other});
    ASSERT_TRUE(waitFor([&] { return peer->cfMempoolRequests().size() == 1; }));
    // Without a match the request waits out the query time-out.
    LogLines logs;
    ASSERT_TRUE(waitFor([&] {
        // Moves time inside the wait, a second per try, so the test does not depend on the exact
        // length of the time-out.
        timers->advance(1s);
        return logs.has("Exhausted all connected peers attempting to send GetCFMempoolRequest");
    }));
    // A filter that matches no watched address must not lead to a request for the pool itself.
    EXPECT_EQ(peer->mempoolRequests(), 0);

    // One matching address in the list is enough, whatever its position.
    hub->RequestMempoolFilter({other, mine});
    ASSERT_TRUE(waitFor([&] { return peer->mempoolRequests() == 1; }));
    EXPECT_EQ(peer->cfMempoolRequests(), (std::vector<uint8_t>{0, 0}));
}

TEST_F(ChainHubTest, AddressChoice) {
    // A fixed peer keeps the connection manager from asking for addresses
    // itself; the test asks instead.
    std::vector<bch::KnownAddress> offers;
    // Counts how many addresses newAddress asked for, which reveals the try at which it relaxed a
    // rule.
    size_t calls = 0;
    auto s = settings();
    s.addressSource = [&]() -> std::optional<bch::KnownAddress> {
        // An empty offer list ends the search and is not counted as a try.
        if (offers.empty()) return std::nullopt;
        ++calls;
        // Goes round the list, so the same address is offered again until the rules let it through
        // or the hub gives up.
        return offers[(calls - 1) % offers.size()];
    };
    auto hub = make({"127.0.0.1:1"}, s);
    ASSERT_TRUE(hub->Start());
    const int64_t now = timers->manualClock()->unixSeconds();
    auto known = [&](std::string ip, uint16_t port, int64_t lastAttempt) {
        bch::KnownAddress ka;
        ka.na.ip = *bch::parseIp(ip);
        ka.na.port = port;
        ka.na.services = RequiredServices;
        ka.lastAttempt = lastAttempt;
        return ka;
    };

    EXPECT_EQ(hub->newAddress().error().message(), "no valid connect address");

    offers = {known("8.8.4.4", 8333, 0)};
    calls = 0;
    EXPECT_EQ(bch::netAddressKey(*hub->newAddress()), "8.8.4.4:8333");
    // Port 8333 is not this chain's usual port. Tries 0 to 49 turn the address down and try 50
    // takes it, which makes 51 calls.
    EXPECT_EQ(calls, 51u);  // other ports only from try 50

    offers = {known("8.8.4.4", 18444, now - 5 * 60)};
    calls = 0;
    EXPECT_EQ(bch::netAddressKey(*hub->newAddress()), "8.8.4.4:18444");
    // The port is right this time, but the last attempt was five minutes ago: tries 0 to 29 refuse
    // it and try 30 takes it, the 31st call.
    EXPECT_EQ(calls, 31u);  // recent attempts only from try 30

    {
        LogLines logs;
        ASSERT_TRUE(hub->BanPeer("203.0.113.5:18444", banman::Reason::NoCompactFilters));
        offers = {known("203.0.113.5", 18444, 0)};
        // The source never runs dry here, so an error also shows that the number of tries is
        // bounded. Unlike port and recency, a ban is not relaxed with more tries.
        EXPECT_EQ(hub->newAddress().error().message(), "no valid connect address");
        EXPECT_TRUE(logs.has("Ignoring banned peer: 203.0.113.5:18444"));
    }

    // One outbound peer per network group.
    hub->AddPeer(offline(*hub, "192.0.2.1:18444"));
    // AddPeer returns before the handler has counted the peer, hence the wait. The key is taken
    // from a neighbouring address with another port, which falls into the same group.
    ASSERT_TRUE(waitFor([&] { return hub->OutboundGroupCount(bch::groupKey(known("192.0.2.2", 1, 0).na)) == 1; }));
    offers = {known("192.0.2.2", 18444, 0)};
    // The address would pass every other rule; only its group, already used by the peer above,
    // keeps it out on all tries.
    EXPECT_EQ(hub->newAddress().error().message(), "no valid connect address");
    hub->Stop();
}

TEST_F(ChainHubTest, PeerHandlerAnswers) {
    auto hub = make({"127.0.0.1:1"});
    ASSERT_TRUE(hub->Start());
    LogLines logs;
    auto permanent = offline(*hub, "192.0.2.9:18444", true);
    hub->AddPeer(permanent);
    ASSERT_TRUE(waitFor([&] { return hub->AddedNodeInfo().size() == 1; }));
    EXPECT_TRUE(hub->firstPeerConnect().stop_requested());
    // The same address gives two errors: the text depends on whether a permanent connection was
    // asked for.
    EXPECT_EQ(hub->ConnectNode("192.0.2.9:18444", true).error().message(), "peer already connected");
    EXPECT_EQ(hub->ConnectNode("192.0.2.9:18444", false).error().message(), "peer exists as a permanent peer");
    // DisconnectNodeByAddr does not find permanent peers; RemoveNodeByAddr further down is the
    // call that does.
    EXPECT_EQ(hub->DisconnectNodeByAddr("192.0.2.9:18444").error().message(), "peer not found");

    // Peer heights: a peer that announced the block learns its height.
    auto announcer = offline(*hub, "192.0.2.10:18444");
    const bch::BlockHash block{9};
    announcer->peer().updateLastAnnouncedBlock(block);
    // Both peers have announced the same block, so only the origin argument of UpdatePeerHeights
    // can explain why just one of them changes.
    permanent->peer().updateLastAnnouncedBlock(block);
    hub->AddPeer(announcer);
    hub->UpdatePeerHeights(block, 77, permanent);
    // The height is set just before the announcement is cleared: wait for both.
    ASSERT_TRUE(waitFor([&] {
        return announcer->peer().lastBlock() == 77 && !announcer->peer().lastAnnouncedBlock();
    }));
    EXPECT_EQ(permanent->peer().lastBlock(), 0);  // the origin is left alone

    std::vector<int32_t> seen;
    hub->ForAllPeers([&](const std::shared_ptr<ServerPeer>& p) { seen.push_back(p->id()); });
    EXPECT_EQ(hub->ConnectedCount(), 0);  // none of them is connected
    // Ordinary outbound peers are visited before permanent ones, although the permanent peer was
    // added first.
    EXPECT_EQ(seen, (std::vector<int32_t>{announcer->id(), permanent->id()}));

    // Clears both peers, each by the call meant for its kind. The handler is then empty, so
    // exactly 125 additions fill it.
    ASSERT_TRUE(hub->DisconnectNodeByID(announcer->id()));
    ASSERT_TRUE(hub->RemoveNodeByAddr("192.0.2.9:18444"));
    EXPECT_EQ(hub->RemoveNodeByAddr("192.0.2.9:18444").error().message(), "peer not found");

    std::vector<std::shared_ptr<ServerPeer>> many;
    for (int i = 0; i < 125; ++i) {
        many.push_back(offline(*hub, "198.51.100." + std::to_string(i) + ":18444"));
        hub->AddPeer(many.back());
    }
    // All 125 share one network group, so the count of that single group tells when the handler
    // has taken the last of them.
    ASSERT_TRUE(waitFor([&] { return hub->OutboundGroupCount(bch::groupKey(many.front()->peer().na())) == 125; }));
    EXPECT_EQ(hub->ConnectNode("192.0.2.11:18444", true).error().message(), "max peers reached");
    // ConnectNode can return the refusal, but AddPeer has no result, so the log line is what shows
    // that the extra peer was turned away.
    auto extra = offline(*hub, "192.0.2.12:18444");
    hub->AddPeer(extra);
    ASSERT_TRUE(waitFor([&] { return logs.has("Max peers reached [125] - disconnecting peer 192.0.2.12:18444"); }));
    hub->Stop();
}

TEST_F(ChainHubTest, PeerBeyondMaxPeersIsRefusedAndReportedDone) {
    auto peer = startPeer();
    // The dial waits until the handler is full.
    std::promise<void> open;
    // Shared, because the dialer keeps its own copy and may wait on it more than once; after
    // set_value each wait returns at once.
    auto gate = open.get_future().share();
    auto cfg = config({at(*peer)});
    cfg.Dialer = [gate](const bch::NetAddress& na) {
        gate.wait();
        return bch::defaultDialer()(na);
    };
    auto hub = std::move(*ChainHub::NewChainService(cfg, settings()));
    ASSERT_TRUE(hub->Start());
    LogLines logs;
    std::vector<std::shared_ptr<ServerPeer>> many;
    for (int i = 0; i < 125; ++i) {
        many.push_back(offline(*hub, "198.51.100." + std::to_string(i) + ":18444"));
        hub->AddPeer(many.back());
    }
    ASSERT_TRUE(waitFor([&] { return hub->OutboundGroupCount(bch::groupKey(many.front()->peer().na())) == 125; }));
    // Only now may the dial go through. Opened earlier, the real peer could take one of the 125
    // places and would not be the one refused.
    open.set_value();
    ASSERT_TRUE(waitFor([&] { return logs.has("Max peers reached [125] - disconnecting peer " + at(*peer)); }));
    // Its done report reaches the block manager; it was never in a map.
    ASSERT_TRUE(waitFor([&] { return bm->donePeers.load() == 1; }));
    // The 125 held peers are missing from this answer as well, since they have no connection.
    EXPECT_TRUE(hub->Peers().empty());
    hub->Stop();
}

TEST_F(ChainHubTest, AskersNeverHangAtShutdown) {
    auto hub = make({"127.0.0.1:1"});
    EXPECT_TRUE(hub->Peers().empty());  // before Start nobody would answer
    ASSERT_TRUE(hub->Start());
    std::atomic<int> asked{0};
    std::vector<std::jthread> askers;
    // Four threads ask without pause, so that questions are very likely on their way to the
    // handler when Stop ends it.
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                (void)hub->Peers();
                (void)hub->ConnectedCount();
                ++asked;
            }
        });
    ASSERT_TRUE(waitFor([&] { return asked.load() > 100; }));
    // Called while the askers are still running; they are told to stop only afterwards. A question
    // left without an answer would make the join below hang.
    ASSERT_TRUE(hub->Stop());
    for (auto& a : askers) a.request_stop();
    askers.clear();  // joins: every asker came back
    EXPECT_TRUE(hub->Peers().empty());
    // With the handler gone, each call must return by itself: counts are 0, and requests to
    // connect or remove report success.
    EXPECT_EQ(hub->OutboundGroupCount("local"), 0);
    EXPECT_TRUE(hub->ConnectNode("192.0.2.1:18444", true));
    EXPECT_TRUE(hub->RemoveNodeByID(1));
    // These two return nothing; the check is that they come back instead of waiting for a handler
    // that no longer takes messages.
    hub->AddPeer(offline(*hub, "192.0.2.1:18444"));
    hub->UpdatePeerHeights({}, 1, nullptr);
}

TEST_F(ChainHubTest, Bans) {
    auto hub = make();
    LogLines logs;
    ASSERT_TRUE(hub->BanPeer("[2001:db8::1]:8333", banman::Reason::InvalidFilterHeader));
    auto net = *banman::parseIPNet("[2001:db8::1]:8333");
    EXPECT_EQ(banman::encodeIPNet(net)->size(), 33u);
    // Banned with port 8333 and asked with 18444: the ban covers the address, whatever the port.
    EXPECT_TRUE(hub->IsBanned("[2001:db8::1]:18444"));
    EXPECT_TRUE(logs.has("Banning peer [2001:db8::1]:8333: duration=24h0m0s, reason=peer served invalid filter header"));

    // BanPeer does not resolve names. A text that is no IP address is an error there, while
    // IsBanned simply answers no.
    auto name = hub->BanPeer("example.com:8333", banman::Reason::NoCompactFilters);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().message(), "unable to parse IP network for peer example.com:8333: unsupported IP type");
    EXPECT_FALSE(hub->IsBanned("example.com:8333"));

    // The port may be left out when banning.
    ASSERT_TRUE(hub->BanPeer("203.0.113.7", banman::Reason::NoCompactFilters));
    // One second past the 24 hours, the shortest whole-second step that is clearly beyond the
    // expiry.
    timers->manualClock()->advance(24h + 1s);
    EXPECT_FALSE(hub->IsBanned("203.0.113.7:8333"));
    // A store opened afresh on the same database must agree that the ban has lapsed.
    auto store = *banman::BanStore::create(db, timers->manualClock());
    EXPECT_FALSE(store->status(*banman::parseIPNet("203.0.113.7"))->banned);
}

TEST(Mempool, CallbacksAndTheSetOfReceivedTransactions) {
    bch::Transaction tx;
    tx.version = 1;
    std::vector<std::string> calls;
    // Stands in for the address match: a transaction counts as relevant as soon as at least one
    // address is watched.
    Mempool pool([](const bch::Transaction&, const std::vector<bch::Address>& watched) -> Result<bool> {
        return !watched.empty();
    });
    pool.RegisterCustomMempoolCallback([&](const bch::Transaction&) { calls.push_back("custom"); });
    // No address is watched and no ordinary callback is registered yet, so only the custom
    // callback runs, which does not depend on a match.
    pool.AddTransaction(tx);
    EXPECT_EQ(calls, (std::vector<std::string>{"custom"}));
    EXPECT_TRUE(pool.HaveTransaction(tx.hash()));

    pool.RegisterCallback([&](const bch::Transaction&) { calls.push_back("registered"); });
    pool.NotifyReceived({bch::Address{}});
    pool.AddTransaction(tx);  // a duplicate is handled again
    // The list is cumulative: the first entry is from the first call; the second call added
    // "custom" and then "registered", in that order.
    EXPECT_EQ(calls, (std::vector<std::string>{"custom", "custom", "registered"}));

    // Clear forgets the transactions received, so the same hash is unknown again.
    pool.Clear();
    EXPECT_FALSE(pool.HaveTransaction(tx.hash()));
}

TEST(PackageLog, PeerTextsAreEscapedAndCut) {
    // The line feed and the escape byte become visible text, so a peer's name cannot break a log
    // line or change the terminal's colour; the printable rest stays.
    EXPECT_EQ(log::peerText("agent\n\x1b[31m"), "agent\\x0a\\x1b[31m");
    EXPECT_EQ(log::peerText(std::string(300, 'a')).size(), 256u);
}

}  // namespace chain_hub_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
