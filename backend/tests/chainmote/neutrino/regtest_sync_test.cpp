// A small light client assembled from the stores, rules and messages, synced
// against the loopback regtest peer.
#include <gtest/gtest.h>

#include "chainmote/neutrino/banman/ban_store.h"
#include "chainmote/neutrino/filterdb/filter_store.h"
#include "chainmote/neutrino/header_rules.h"
#include "platform/bch/pow.h"
#include "platform/bch/signer.h"
#include "platform/crypto/ec_key.h"
#include "support/regtest_mempool.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace regtest_sync_test {

using namespace std::chrono_literals;
using bch::BlockHash;
using test::RegtestChain;
using test::RegtestPeer;

// Real time allowed for one read. The tests' clocks are manual and stand still unless advanced, so
// they cannot end a wait.
constexpr auto kWait = 3000ms;

// Takes its steps in a fixed order: connect, syncHeaders, syncFilterHeaders, syncFilters. Each
// sync step works from what the one before it stored. The members are public because the tests
// compare the stores, send raw messages over conn_ and build a fork in reorgList_. The params and
// the clock are held by reference, so both must outlive the client.
class Client {
public:
    Client(const std::string& folder, const bch::ChainParams& params, const Clock& clock)
        : params_(params), clock_(clock) {
        db_ = *kvdb::Db::open(folder + "/walletdb.dat");
        blocks_ = std::move(*headerfs::BlockHeaderStore::open(folder, db_, params));
        filters_ = std::move(*headerfs::FilterHeaderStore::open(folder, db_, headerfs::HeaderType::RegularFilter, params,
                                                                std::nullopt));
        filterDb_ = std::move(*filterdb::FilterStore::create(db_, params));
        // The rules get both header lists here, filled or not. The lists are declared before
        // rules_, so they exist by now and are destroyed after it.
        rules_ = std::make_unique<HeaderRules>(params, *blocks_, headerList_, reorgList_);
        auto tip = *blocks_->chainTip();
        headerlist::Node n;
        n.height = static_cast<int32_t>(tip.second);
        n.header = tip.first;
        // Seeds the list with the stored tip, since syncHeaders reads its last node before it has
        // pushed anything. In a new folder that node is the genesis block at height 0.
        headerList_.resetHeaderState(n, blocks_.get());
    }

    // Sends our version first, then reads until both the peer's version and its verack are in, in
    // whichever order they come. Other messages met on the way are dropped. A failed send or read,
    // or a service that is lacking, ends the handshake with an error.
    Status connect(uint16_t port) {
        auto c = test::WireConn::dial(port, params_.netMagic);
        if (!c) return std::unexpected(c.error());
        conn_ = std::move(*c);
        bch::MsgVersion v;
        v.timestamp = clock_.unixSeconds();
        v.userAgent = "/neutrino:0.0.4-beta/";
        v.lastBlock = static_cast<int32_t>(blocks_->chainTip()->second);
        v.relay = true;
        if (auto s = conn_->send(v); !s) return s;
        bool gotVersion = false, gotVerAck = false;
        while (!gotVersion || !gotVerAck) {
            auto m = conn_->read(kWait);
            if (!m) return std::unexpected(m.error());
            if (auto* pv = std::get_if<bch::MsgVersion>(&*m)) {
                gotVersion = true;
                // Both service bits are required, and one missing is enough to refuse. The check
                // comes before our verack, so a peer refused here never gets one.
                if ((pv->services & bch::kSFNodeCF) == 0 || (pv->services & bch::kSFNodeBloom) == 0)
                    return fail(banman::reasonString(banman::Reason::NoCompactFilters));
                if (auto s = conn_->send(bch::MsgVerAck{}); !s) return s;
            } else if (std::holds_alternative<bch::MsgVerAck>(*m)) {
                gotVerAck = true;
            }
        }
        return {};
    }

    // Reads until a message of type T arrives and throws away everything before it. Callers must
    // therefore ask for messages in the order they arrive, as a skipped one cannot be read later.
    // kWait limits each read, not the whole wait.
    template <class T>
    Result<T> expect() {
        while (true) {
            auto m = conn_->read(kWait);
            if (!m) return std::unexpected(m.error());
            if (auto* t = std::get_if<T>(&*m)) return std::move(*t);
        }
    }

    // Headers until the peer has no more. A header failing the rules is
    // rejected with the rest of its message; nothing of it is stored.
    Status syncHeaders() {
        // Each round starts from the stored tip, so the batch must be written before the next
        // locator is taken. An empty headers message is the only successful way out.
        while (true) {
            auto [locator, err] = blocks_->latestBlockLocator();
            // Despite its name, err is a status that is true on success, so this returns when
            // building the locator failed.
            if (!err) return err;
            if (auto s = conn_->send(bch::MsgGetHeaders{bch::kProtocolVersion, locator, {}}); !s) return s;
            auto hs = expect<bch::MsgHeaders>();
            if (!hs) return std::unexpected(hs.error());
            if (hs->headers.empty()) return {};
            // Headers may be dated up to two hours past the client's clock: at 1'765'000'000 the
            // limit is 1'765'007'200.
            const int64_t maxTime = clock_.unixSeconds() + 2 * 3600;
            std::vector<headerfs::BlockHeaderRecord> batch;
            for (const auto& h : hs->headers) {
                headerlist::Node* prev = headerList_.back();
                if (h.prevBlock != prev->header.hash()) return fail("header does not extend the chain");
                // The false goes with the main chain in headerList_; the fork test, which builds
                // its branch in reorgList_, passes true.
                if (auto s = rules_->checkHeaderSanity(h, maxTime, false); !s) {
                    // Headers before the bad one are already in the list but not in the store. If
                    // height 40 fails on a new client, 1 to 39 have been pushed while the store is
                    // still at 0; the reset brings the list back to the stored tip so the two
                    // agree.
                    headerList_.resetHeaderState(nodeOfTip(), blocks_.get());
                    return s;
                }
                headerlist::Node n;
                n.height = prev->height + 1;
                n.header = h;
                // Pushed before the next header is looked at, because that header must link to
                // this one through back().
                headerList_.pushBack(n);
                batch.push_back({h, static_cast<uint32_t>(n.height)});
            }
            // Written only once the whole message has passed, which is why a rejected message
            // leaves the store untouched.
            if (auto s = blocks_->writeHeaders(batch); !s) return s;
        }
    }

    // Filter headers checked against the peer's checkpoints.
    Status syncFilterHeaders() {
        // Needs the block headers stored first: the tip and all stop hashes come from them. The
        // tip is read once, so it stays the target for the whole call.
        auto tip = *blocks_->chainTip();
        const BlockHash tipHash = tip.first.hash();
        // The checkpoints are asked for up to the tip before any filter header, so that every
        // batch below can be compared as it is built.
        if (auto s = conn_->send(bch::MsgGetCFCheckpt{0, tipHash}); !s) return s;
        auto cp = expect<bch::MsgCFCheckpt>();
        if (!cp) return std::unexpected(cp.error());
        while (true) {
            auto ftip = filters_->chainTip();
            if (!ftip) return std::unexpected(ftip.error());
            // The filter tip moves with each written batch, and the loop ends when it reaches the
            // block tip. If it is there already, only the checkpoints are fetched.
            if (ftip->second >= tip.second) return {};
            const uint32_t start = ftip->second + 1;
            // At most 2000 heights a round, both ends included. With a tip of 2100 the rounds are
            // 1 to 2000 and 2001 to 2100.
            const uint32_t stop = std::min<uint32_t>(tip.second, start + 1999);
            const BlockHash stopHash = blocks_->fetchHeaderByHeight(stop)->hash();
            if (auto s = conn_->send(bch::MsgGetCFHeaders{0, start, stopHash}); !s) return s;
            auto r = expect<bch::MsgCFHeaders>();
            if (!r) return std::unexpected(r.error());
            // The answer must continue from our own last filter header, or the headers derived
            // from it would belong to another chain.
            if (r->prevFilterHeader != ftip->first) return fail("filter headers do not connect");
            // Must come before the loop, which indexes filterHashes by h - start up to the last
            // height. For 2001 to 2100 exactly 100 hashes are expected.
            if (r->filterHashes.size() != stop - start + 1) return fail("wrong number of filter hashes");
            std::vector<headerfs::FilterHeaderRecord> batch;
            BlockHash prev = ftip->first;
            for (uint32_t h = start; h <= stop; ++h) {
                // The peer sends only filter hashes; the headers are computed here, each from its
                // hash and the header before it. One wrong hash therefore changes every later
                // header, and the next checkpoint shows it.
                prev = bch::filterHeader(r->filterHashes[h - start], prev);
                // Checkpoints stand at every 1000th height, with height 1000 at index 0 and 2000
                // at index 1. The size test keeps the index in range, so a height the peer sent no
                // checkpoint for is not compared. In a chain of 1100 blocks only height 1000 is.
                if (h % 1000 == 0 && h / 1000 <= cp->filterHeaders.size() && cp->filterHeaders[h / 1000 - 1] != prev)
                    return fail(banman::reasonString(banman::Reason::InvalidFilterHeader));
                batch.push_back({blocks_->fetchHeaderByHeight(h)->hash(), prev, h});
            }
            if (auto s = filters_->writeHeaders(batch); !s) return s;
        }
    }

    // Filters checked against the stored filter headers; those matching a
    // watched script are stored, as a rescan would keep them.
    Status syncFilters(const std::vector<std::vector<uint8_t>>& watch) {
        // Runs up to the stored filter header tip, so syncFilterHeaders must have come first; with
        // only genesis stored the loop does nothing.
        const uint32_t tip = filters_->chainTip()->second;
        for (uint32_t start = 1; start <= tip; start += 1000) {
            // At most 1000 filters a request: a tip of 2100 gives 1 to 1000, 1001 to 2000 and 2001
            // to 2100.
            const uint32_t stop = std::min(tip, start + 999);
            if (auto s = conn_->send(bch::MsgGetCFilters{0, start, blocks_->fetchHeaderByHeight(stop)->hash()}); !s)
                return s;
            // One request is answered by one message per block, and they are taken to arrive in
            // rising height.
            for (uint32_t h = start; h <= stop; ++h) {
                auto cf = expect<bch::MsgCFilter>();
                if (!cf) return std::unexpected(cf.error());
                auto f = bch::GcsFilter::fromNBytes(bch::kBasicFilterP, bch::kBasicFilterM, cf->data);
                if (!f) return std::unexpected(f.error());
                // Height 0 is never fetched as a filter but its header is needed here, as the
                // predecessor of block 1.
                auto prev = *filters_->fetchHeaderByHeight(h - 1);
                // Rebuilds the header from the received filter and compares it with the stored
                // one, so altered filter data is caught before it is matched or kept.
                if (bch::filterHeader(f->hash(), prev) != *filters_->fetchHeaderByHeight(h))
                    return fail("filter does not match its header");
                // The match key comes from the block's hash, so the same script is hashed
                // differently in each block. A filter can also match by chance, so a stored filter
                // does not prove that the block pays the script.
                if (!f->matchAny(bch::filterKey(cf->blockHash), watch)) continue;
                if (auto s = filterDb_->putFilter(cf->blockHash, *f, filterdb::FilterType::Regular); !s) return s;
            }
        }
        return {};
    }

    // The list node for the store's tip, from which syncHeaders restarts its list after a rejected
    // header.
    headerlist::Node nodeOfTip() {
        auto tip = *blocks_->chainTip();
        headerlist::Node n;
        n.height = static_cast<int32_t>(tip.second);
        n.header = tip.first;
        return n;
    }

    const bch::ChainParams& params_;
    const Clock& clock_;
    // One database shared by the block header, filter header and filter stores.
    std::shared_ptr<kvdb::Db> db_;
    std::unique_ptr<headerfs::BlockHeaderStore> blocks_;
    std::unique_ptr<headerfs::FilterHeaderStore> filters_;
    std::unique_ptr<filterdb::FilterStore> filterDb_;
    // Room for 10000 nodes, well above the 2100 blocks of the longest chain synced here.
    headerlist::BoundedMemoryChain headerList_{10000};
    // Stays empty except in the fork test, which seeds it at the fork point and pushes the branch.
    headerlist::BoundedMemoryChain reorgList_{10000};
    std::unique_ptr<HeaderRules> rules_;
    // Null until connect has dialled, so no sync step may run before it.
    std::unique_ptr<test::WireConn> conn_;
};

// The script that payments are made to and filters are searched for. No test here spends from it,
// so it has no key.
const std::vector<uint8_t> kPaidScript = {0x76, 0xa9, 0x14, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                          9,    9,    9,    9, 9, 9, 9, 9, 9, 9, 0x88, 0xac};

// 2100 blocks are enough to need a second round of filter headers and a third of filters. The
// payments at 700 and 2050 fall in the first and the last filter batch.
TEST(RegtestPeer, ServesTwoThousandBlocksOfHeadersFilterHeadersAndFilters) {
    ManualClock clock(1'765'000'000);
    auto chain = std::make_shared<RegtestChain>(2100, clock,
                                                std::vector<test::RegtestPayment>{{700, kPaidScript}, {2050, kPaidScript}});
    RegtestPeer peer(chain);
    ASSERT_TRUE(peer.start());
    test::TempDir dir;
    Client client(dir.str(), chain->params(), clock);
    ASSERT_TRUE(client.connect(peer.port()));
    auto s = client.syncHeaders();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(client.blocks_->chainTip()->second, 2100u);
    EXPECT_EQ(client.blocks_->chainTip()->first.hash(), chain->hash(2100));
    s = client.syncFilterHeaders();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(*client.filters_->fetchHeaderByHeight(2100), chain->filterHeader(2100));
    s = client.syncFilters({kPaidScript});
    ASSERT_TRUE(s) << s.error().message();
    for (int32_t h : {700, 2050}) {
        auto f = client.filterDb_->fetchFilter(chain->hash(h), filterdb::FilterType::Regular);
        ASSERT_TRUE(f && *f) << h;
        EXPECT_EQ(**f, chain->filter(h));
    }
    // The block just before a payment does not match the script, so its filter was checked but not
    // stored.
    EXPECT_TRUE(filterdb::isFilterNotFound(
        client.filterDb_->fetchFilter(chain->hash(699), filterdb::FilterType::Regular).error()));
    // The block itself comes on request, and its merkle root holds.
    ASSERT_TRUE(client.conn_->send(bch::MsgGetData{{{bch::InvType::Block, chain->hash(700)}}}));
    auto blk = client.expect<bch::MsgBlock>();
    ASSERT_TRUE(blk);
    auto parsed = bch::Block::parse(blk->raw);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->computeMerkleRoot(), parsed->header.merkleRoot);
    // The coinbase and the payment.
    EXPECT_EQ(parsed->transactions.size(), 2u);
    peer.stop();
}

// Lets a misbehaviour with a single field changed be written inside the table of cases.
test::RegtestMisbehaviour mis(const std::function<void(test::RegtestMisbehaviour&)>& set) {
    test::RegtestMisbehaviour m;
    set(m);
    return m;
}

TEST(RegtestPeer, MisbehaviourIsCaughtByTheClient) {
    ManualClock clock(1'765'000'000);
    test::TempDir dir;
    struct Case {
        const char* name;
        test::RegtestMisbehaviour mis;
        std::function<void(Client&)> check;
    };
    const Case cases[] = {
        {"bad proof of work", mis([](auto& m) { m.badPowAt = 40; }),
         [](Client& c) {
             auto s = c.syncHeaders();
             ASSERT_FALSE(s);
             EXPECT_NE(s.error().message().find("higher than expected max"), std::string::npos);
             EXPECT_EQ(c.blocks_->chainTip()->second, 0u);  // nothing of that message stored
         }},
        {"wrong filter header", mis([](auto& m) { m.wrongFilterHeaderAt = 500; }),
         [](Client& c) {
             ASSERT_TRUE(c.syncHeaders());
             auto s = c.syncFilterHeaders();
             ASSERT_FALSE(s);
             EXPECT_EQ(s.error().message(), "peer served invalid filter header");
         }},
        {"stall", mis([](auto& m) { m.stall = true; }),
         [](Client& c) {
             // The ping should bring no answer. The read has to run out here, so it waits 300 ms
             // rather than kWait.
             ASSERT_TRUE(c.conn_->send(bch::MsgPing{5}));
             EXPECT_EQ(c.conn_->read(300ms).error().message(), "read timed out");
         }},
        {"oversized", mis([](auto& m) { m.oversized = true; }),
         [](Client& c) {
             // Nothing is requested first: after the handshake the peer sends the bad message by
             // itself. The garbage case works the same way.
             auto m = c.conn_->read(kWait);
             ASSERT_FALSE(m);
             EXPECT_NE(m.error().message().find("exceeds max length"), std::string::npos);
         }},
        {"garbage", mis([](auto& m) { m.garbage = true; }),
         [](Client& c) {
             auto m = c.conn_->read(kWait);
             ASSERT_FALSE(m);
             EXPECT_NE(m.error().message().find("other network"), std::string::npos);
         }},
    };
    // Shared by all cases, and long enough to include the checkpoint at 1000 that exposes the
    // wrong filter header.
    auto chain = std::make_shared<RegtestChain>(1100, clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no client starts from headers that an earlier one stored.
        test::TempDir sub;
        RegtestPeer peer(chain);
        peer.misbehave(c.mis);
        ASSERT_TRUE(peer.start());
        Client client(sub.str(), chain->params(), clock);
        // Every misbehaviour in the table must leave the handshake working, or the case would stop
        // here before its check.
        ASSERT_TRUE(client.connect(peer.port()));
        c.check(client);
    }
    // A peer without compact filters fails the handshake.
    RegtestPeer plain(chain, bch::kSFNodeNetwork);
    ASSERT_TRUE(plain.start());
    Client client(dir.str(), chain->params(), clock);
    auto s = client.connect(plain.port());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "peer was unable to serve compact filters");
}

// The peer swaps its blocks 1001 to 1100 for a branch of 150 that ends at 1150. The test then
// walks the steps of a reorganisation by hand, as syncHeaders only extends the main list.
TEST(RegtestPeer, HeavierForkIsAValidBranchWithMoreWork) {
    ManualClock clock(1'765'000'000);
    auto chain = std::make_shared<RegtestChain>(1100, clock);
    RegtestPeer peer(chain);
    ASSERT_TRUE(peer.start());
    test::TempDir dir;
    Client client(dir.str(), chain->params(), clock);
    ASSERT_TRUE(client.connect(peer.port()));
    ASSERT_TRUE(client.syncHeaders());
    peer.withChain([](RegtestChain& c) { c.forkFrom(1000, 150, 7); });

    // The locator starts at the client's old tip, which the peer has dropped, and steps back in
    // growing strides. The peer may thus match below 1000 and send some headers the client already
    // holds.
    auto [locator, err] = client.blocks_->latestBlockLocator();
    ASSERT_TRUE(client.conn_->send(bch::MsgGetHeaders{bch::kProtocolVersion, locator, {}}));
    auto hs = client.expect<bch::MsgHeaders>();
    ASSERT_TRUE(hs && !hs->headers.empty());
    // Headers we hold are skipped; the branch forks from the last of them.
    auto fork = client.blocks_->fetchHeader(hs->headers.front().prevBlock);
    ASSERT_TRUE(fork);
    size_t first = 0;
    // Moves fork up with each header already stored, so it ends at the last common block and first
    // at the start of the branch.
    while (first < hs->headers.size() && client.blocks_->heightFromHash(hs->headers[first].hash())) {
        fork = client.blocks_->fetchHeader(hs->headers[first].hash());
        ++first;
    }
    EXPECT_EQ(fork->second, 1000u);
    headerlist::Node forkNode;
    forkNode.height = static_cast<int32_t>(fork->second);
    forkNode.header = fork->first;
    ASSERT_TRUE(client.reorgList_.resetHeaderState(forkNode, client.blocks_.get()));
    bch::BigNum branchWork(0), knownWork(0);
    for (size_t i = first; i < hs->headers.size(); ++i) {
        const auto& h = hs->headers[i];
        ASSERT_EQ(h.prevBlock, client.reorgList_.back()->header.hash());
        // The limit is widened by 150 * 601 = 90150 seconds, one block spacing for each branch
        // block, so that the branch's dates do not fail it.
        ASSERT_TRUE(client.rules_->checkHeaderSanity(h, clock.unixSeconds() + 7200 + 150 * 601, true));
        headerlist::Node n;
        n.height = client.reorgList_.back()->height + 1;
        n.header = h;
        client.reorgList_.pushBack(n);
        branchWork = branchWork + bch::calcWork(h.bits);
    }
    // Only the blocks above the fork count, as the work below it is common to both: 100 known
    // blocks against 150 in the branch.
    for (uint32_t h = fork->second + 1; h <= 1100; ++h)
        knownWork = knownWork + bch::calcWork(client.blocks_->fetchHeaderByHeight(h)->bits);
    EXPECT_EQ(client.reorgList_.back()->height, 1150);
    EXPECT_GT(branchWork, knownWork);
}

// checkTransactions is not called here, so the peer takes an unsigned spend of a young coinbase
// and answers as it was told to.
TEST(RegtestPeer, TakesTransactionsAndAnswersAsTold) {
    ManualClock clock(1'765'000'000);
    auto chain = std::make_shared<RegtestChain>(10, clock);
    RegtestPeer peer(chain);
    ASSERT_TRUE(peer.start());
    test::TempDir dir;
    Client client(dir.str(), chain->params(), clock);
    ASSERT_TRUE(client.connect(peer.port()));

    bch::Transaction tx;
    bch::TxIn in;
    in.prevout.hash = chain->block(3).transactions[0].hash();
    tx.inputs.push_back(in);
    tx.outputs.push_back({1000, kPaidScript});
    ASSERT_TRUE(client.conn_->send(bch::MsgTx{tx.serialize()}));
    auto inv = client.expect<bch::MsgInv>();
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->items.at(0).hash, tx.hash());
    // Two items, of which the peer holds only the first: it answers with the transaction and a
    // notfound that lists the other.
    ASSERT_TRUE(client.conn_->send(bch::MsgGetData{{{bch::InvType::Tx, tx.hash()}, {bch::InvType::Tx, BlockHash{}}}}));
    auto back = client.expect<bch::MsgTx>();
    ASSERT_TRUE(back);
    EXPECT_EQ(*bch::Transaction::parse(back->raw), tx);
    auto nf = client.expect<bch::MsgNotFound>();
    ASSERT_TRUE(nf);
    EXPECT_EQ(nf->items.size(), 1u);

    peer.setTxAnswer(bch::RejectCode::InsufficientFee);
    // A new value gives a new hash, so the peer sees another transaction and not the one it
    // already took.
    tx.outputs[0].value = 999;
    ASSERT_TRUE(client.conn_->send(bch::MsgTx{tx.serialize()}));
    auto rej = client.expect<bch::MsgReject>();
    ASSERT_TRUE(rej);
    EXPECT_EQ(rej->code, bch::RejectCode::InsufficientFee);
    EXPECT_EQ(rej->hash, tx.hash());
    // Refused transactions are recorded as well as accepted ones.
    EXPECT_EQ(peer.receivedTxs().size(), 2u);
    ASSERT_TRUE(client.conn_->send(bch::MsgPing{77}));
    EXPECT_EQ(client.expect<bch::MsgPong>()->nonce, 77u);
}

TEST(RegtestChain, BlocksMinedOnRequestFollowTheClockAndNeverRunAheadOfIt) {
    ManualClock clock(1'765'000'000);
    const int64_t start = clock.unixSeconds();
    test::RegtestChainOptions options;
    options.clockRoom = 120;
    auto chain = std::make_shared<RegtestChain>(20, clock, options);
    const auto time = [&](int32_t h) { return int64_t(chain->block(h).header.timestamp); };
    // The history keeps its spacing and leaves room behind the clock.
    EXPECT_EQ(time(20), start - 120);
    EXPECT_EQ(time(20) - time(19), 601);
    // Blocks can be as little as one second apart, so 120 seconds of room allow 120 blocks.
    EXPECT_EQ(chain->blocksTheClockAllows(), 120);

    // A burst ends at the clock, a second apart.
    chain->extendWith({}, 29);
    // The call added 30 blocks, 21 to 50. The last is dated at the clock and the others count back
    // a second each, so block 21 stands 29 seconds before it.
    EXPECT_EQ(time(21), start - 29);
    EXPECT_EQ(time(50), start);
    EXPECT_EQ(chain->blocksTheClockAllows(), 0);
    clock.advance(1s);
    EXPECT_EQ(chain->blocksTheClockAllows(), 1);
    chain->extend(1);
    EXPECT_EQ(time(51), start + 1);
    // After a pause a block takes the clock's time.
    clock.advance(1000s);
    chain->extend(1);
    EXPECT_EQ(time(52), start + 1001);
    chain->forkFrom(51, 3, 7);
    // The branch replaces block 52 with 52 to 54. They end at the clock and count back to start +
    // 999, still later than block 51 at start + 1.
    EXPECT_EQ(time(54), start + 1001);
    EXPECT_EQ(time(52), start + 999);

    // A light client with the same clock takes every header; dated by the
    // spacing instead, a dozen blocks mined at once run more than two hours
    // ahead and are refused.
    auto spaced = std::make_shared<RegtestChain>(20, clock);
    // 13 blocks at 601 seconds each span 7813 seconds, more than the 7200 a client allows.
    spaced->extend(13);
    for (auto [c, good] : {std::pair{chain, true}, std::pair{spaced, false}}) {
        RegtestPeer peer(c);
        ASSERT_TRUE(peer.start());
        test::TempDir dir;
        Client client(dir.str(), c->params(), clock);
        ASSERT_TRUE(client.connect(peer.port()));
        EXPECT_EQ(client.syncHeaders().has_value(), good);
    }
}

// A transaction of one input spending `from` (paying `lock` with `value`),
// signed by key, into outputs.
bch::Transaction spend(const bch::OutPoint& from, const std::vector<uint8_t>& lock, int64_t value,
                       const crypto::PrivateKey& key, std::vector<bch::TxOut> outputs) {
    bch::Transaction tx;
    tx.version = 2;
    tx.inputs.push_back(bch::TxIn{from, {}, 0xFFFFFFFF});
    tx.outputs = std::move(outputs);
    // Signed last, because the signature covers the outputs and the input's value; changing either
    // afterwards makes it invalid. A signing failure throws from value() and fails the test.
    tx.inputs[0].script = bch::signInput(tx, 0, key, lock, value).value();
    return tx;
}

TEST(RegtestPeer, ChecksTransactionsAsANodeWouldAndMinesTheAcceptedOnes) {
    ManualClock clock(1'765'000'000);
    const auto miner = crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, 0x4d)).value();
    const auto player = crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, 0x5a)).value();
    const auto minerLock = test::payToKey(miner);
    const auto playerLock = test::payToKey(player);
    test::RegtestChainOptions options;
    // Coinbases pay the miner's key, so the test can sign spends of them.
    options.coinbaseScript = minerLock;
    options.clockRoom = 120;
    // Block 5 spends the coinbase of block 4.
    options.payments = {{5, playerLock, 10'000}};
    // A coinbase needs 100 blocks before it can be spent. With the tip at 110 a new transaction
    // would enter block 111, so coinbases up to block 11 are mature.
    auto chain = std::make_shared<RegtestChain>(110, clock, options);
    RegtestPeer peer(chain);
    peer.checkTransactions();
    ASSERT_TRUE(peer.start());
    test::TempDir dirA, dirB;
    Client a(dirA.str(), chain->params(), clock), b(dirB.str(), chain->params(), clock);
    ASSERT_TRUE(a.connect(peer.port()));
    ASSERT_TRUE(b.connect(peer.port()));
    const auto coinbase = [&](int32_t h) { return bch::OutPoint{chain->block(h).transactions[0].hash(), 0}; };
    constexpr int64_t kCoinbase = 50'0000'0000;

    // A funding from a mature coinbase, and a child spending its unconfirmed
    // output: both accepted and announced to every client.
    bch::Transaction funding;
    // The helper picks the coinbase it spends, so the test learns which one only from the result.
    peer.withMempool([&](const RegtestChain& c, test::RegtestMempool& pool) {
        funding = test::fundingTransaction(c, pool, miner, playerLock, 100'000).value();
    });
    // A mature coinbase that nothing spends yet.
    bch::OutPoint other;
    // Tries coinbases from 11 downwards until one differs from the funding's input. Block 4 is
    // passed over because block 5 already spent it. If the funding took 11, the search ends at 10.
    for (int32_t h = 11; h >= 1 && (other == bch::OutPoint{} || other == funding.inputs.at(0).prevout); --h)
        if (h != 4) other = coinbase(h);
    // Spends 100'000 and pays out 99'000, leaving a fee of 1000.
    const auto child = spend({funding.hash(), 0}, playerLock, 100'000, player, {{99'000, minerLock}});
    // The funding must go first, as the child's input exists nowhere else until the peer holds it.
    for (const auto& tx : {funding, child}) {
        ASSERT_TRUE(a.conn_->send(bch::MsgTx{tx.serialize()}));
        // The sender is told too. Both clients must read each inv here, or the later wait for the
        // block's inv would pick up an old one.
        for (Client* c : {&a, &b}) {
            auto inv = c->expect<bch::MsgInv>();
            ASSERT_TRUE(inv);
            EXPECT_EQ(inv->items.at(0).hash, tx.hash());
        }
    }
    ASSERT_TRUE(b.conn_->send(bch::MsgGetData{{{bch::InvType::Tx, child.hash()}}}));
    auto served = b.expect<bch::MsgTx>();
    ASSERT_TRUE(served);
    EXPECT_EQ(*bch::Transaction::parse(served->raw), child);

    // Each kind of refusal, with the node's reject.
    // Signed, then changed: the signature no longer covers it.
    auto forged = spend(other, minerLock, kCoinbase, miner, {{1000, playerLock}});
    // 2000 is still far below the coinbase's value, so the signature is the only thing wrong.
    forged.outputs[0].value = 2000;
    bch::OutPoint nowhere{};
    nowhere.hash.fill(0x42);
    struct Case {
        const char* what;
        bch::Transaction tx;
        bch::RejectCode code;
        std::string reason;
    };
    // Each transaction breaks one rule and is otherwise sound, so the reason points at that rule.
    // The immature one, from block 20, would have only 91 blocks in block 111, and the excessive
    // one pays out a single unit more than it takes in.
    const Case cases[] = {
        {"missing input", spend(nowhere, minerLock, 1000, miner, {{500, minerLock}}), bch::RejectCode::Invalid,
         "bad-txns-inputs-missingorspent"},
        {"spent in the chain", spend(coinbase(4), minerLock, kCoinbase, miner, {{1000, playerLock}}),
         bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent"},
        {"spent by a held one", spend(funding.inputs.at(0).prevout, minerLock, kCoinbase, miner, {{1000, playerLock}}),
         bch::RejectCode::Duplicate, "txn-mempool-conflict"},
        {"immature coinbase", spend(coinbase(20), minerLock, kCoinbase, miner, {{1000, playerLock}}),
         bch::RejectCode::Invalid, "bad-txns-premature-spend-of-coinbase"},
        {"signature not over it", forged,
         bch::RejectCode::Invalid, "mandatory-script-verify-flag-failed"},
        {"outputs above inputs", spend(other, minerLock, kCoinbase, miner, {{kCoinbase + 1, playerLock}}),
         bch::RejectCode::Invalid, "bad-txns-in-belowout"},
        {"already held", funding, bch::RejectCode::Duplicate, "txn-already-in-mempool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(a.conn_->send(bch::MsgTx{c.tx.serialize()}));
        auto rej = a.expect<bch::MsgReject>();
        ASSERT_TRUE(rej);
        EXPECT_EQ(rej->code, c.code);
        // Only the start is compared, as the peer may add details after the reason.
        EXPECT_TRUE(rej->reason.starts_with(c.reason)) << rej->reason;
        EXPECT_EQ(rej->hash, c.tx.hash());
    }

    // The next block carries both in order and is announced to everyone;
    // after it the coinbase of block 12 has matured, and what was mined is
    // known.
    EXPECT_EQ(peer.mine(2), 112);
    for (Client* c : {&a, &b}) {
        auto inv = c->expect<bch::MsgInv>();
        ASSERT_TRUE(inv);
        // Two blocks were mined but the first inv read names the upper one; syncHeaders then
        // fetches both headers.
        EXPECT_EQ(inv->items.at(0), (bch::InvVect{bch::InvType::Block, chain->hash(112)}));
        ASSERT_TRUE(c->syncHeaders());
        EXPECT_EQ(c->blocks_->chainTip()->second, 112u);
    }
    const auto& mined = chain->block(111).transactions;
    // The coinbase, then the funding ahead of the child that spends it. This leaves nothing for
    // block 112 but its own coinbase.
    ASSERT_EQ(mined.size(), 3u);
    EXPECT_EQ(mined[1], funding);
    EXPECT_EQ(mined[2], child);
    EXPECT_EQ(chain->block(112).transactions.size(), 1u);
    ASSERT_TRUE(a.conn_->send(bch::MsgTx{funding.serialize()}));
    auto known = a.expect<bch::MsgReject>();
    ASSERT_TRUE(known);
    // The same transaction was refused as held in the mempool before; now that it is in a block
    // the reason changes.
    EXPECT_EQ(known->reason, "txn-already-known");
    // An empty result means accepted. The tip is now 112, so in block 113 the coinbase of block 12
    // is 101 blocks deep.
    EXPECT_FALSE(peer.submit(spend(coinbase(12), minerLock, kCoinbase, miner, {{1000, playerLock}})));
}

}  // namespace regtest_sync_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
