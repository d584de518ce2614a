// The player's own transactions over the real light client and a loopback
// regtest node that checks and mines what it is sent: a transaction that may
// be out is kept across a stop, announced again until a block holds it, and
// given up only when a block spends one of its coins otherwise; one every
// peer refuses at its first send is undone and never announced again; one
// every peer refuses for a day is replaced by a spend back to the wallet.
// What an undo gives back and a redo takes again is followed through the
// shop: a delivered order given up takes its goods back wherever they are.
#include "tx_extractor_fixture.h"

#include "chainmote/held_coins.h"
#include "chainmote/market_close.h"
#include "chainmote/neutrino/chain_service.h"
#include "chainmote/neutrino/log_lines.h"
#include "chainmote/transaction_builder.h"
#include "game/boat_world.h"
#include "game/boats.h"
#include "game/game_env_live.h"
#include "game/game_env_services.h"
#include "game/pdb.h"
#include "game/world_clock_tick.h"
#include "inv/inventory_service.h"
#include "platform/bch/text_util.h"
#include "platform/bch/wire_messages.h"
#include "support/forwarding_chain_service.h"
#include "support/log_capture.h"
#include "support/regtest_peer.h"
#include "support/scoped_own_tx_undo.h"
#include "support/temp_dir.h"
#include "shop/shop_boats.h"
#include "shop/shop_service.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tlk::chainmote {
namespace {
namespace own_tx_test {

using namespace testing_support;
using namespace std::chrono_literals;

// Long enough that a start scans from above the coins: only a watch finds their spends.
constexpr int32_t kChainLength = 250;
constexpr int64_t kCoinA = 50'000, kCoinB = 40'000;

bch::Address strangerAddress() {
    bch::Address a;
    a.hash.fill(0x5a);
    a.params = &bch::MainNetParams();
    return a;
}

// What a test sees of the real light client the wallet uses, and does with
// it: a call run once a send's peers had their window, before the wallet
// hears of it; and the transactions handed to its announcing.
struct ClientWatch {
    std::mutex mu;
    std::function<void(const bch::Transaction&)> duringSend;
    std::set<bch::Hash256> announcing;
};

class WatchedClient final : public test::ForwardingChainService {
public:
    WatchedClient(std::unique_ptr<neutrino::ChainService> inner, std::shared_ptr<ClientWatch> watch)
        : ForwardingChainService(std::move(inner)), watch_(std::move(watch)) {}

    neutrino::SendResult SendTransactionInSynch(const bch::Transaction& tx) override {
        auto sent = ForwardingChainService::SendTransactionInSynch(tx);
        std::function<void(const bch::Transaction&)> f;
        {
            std::lock_guard lock(watch_->mu);
            f = watch_->duringSend;
        }
        if (f) f(tx);
        return sent;
    }
    // Seen as the client gets them, whichever thread calls.
    void KeepAnnouncing(const bch::Transaction& tx) override {
        std::lock_guard lock(watch_->mu);
        watch_->announcing.insert(tx.hash());
        ForwardingChainService::KeepAnnouncing(tx);
    }
    void StopAnnouncing(const bch::Hash256& hash) override {
        std::lock_guard lock(watch_->mu);
        watch_->announcing.erase(hash);
        ForwardingChainService::StopAnnouncing(hash);
    }

private:
    const std::shared_ptr<ClientWatch> watch_;
};

class OwnTxOverLightClient : public TxExtractorTest {
protected:
    OwnTxOverLightClient() {
        chain_ = std::make_shared<test::RegtestChain>(
            kChainLength, *systemClock(),
            std::vector<test::RegtestPayment>{{20, ownScript(0), kCoinA}, {30, ownScript(1), kCoinB}});
        peer_ = std::make_shared<test::RegtestPeer>(chain_);
        EXPECT_TRUE(peer_->start());
        peer_->checkTransactions();
        peer_->setAskForAnnouncedTxs(true);
        SetChainServiceFactory(
            [this](const neutrino::ChainServiceConfig& wallet) -> Result<std::unique_ptr<neutrino::ChainService>> {
                neutrino::ChainServiceConfig c = wallet;
                c.DataDir = dir_.str();
                c.ChainParams = &chain_->params();
                c.ConnectPeers = {bch::cat("127.0.0.1:", peer_->port())};
                if (peer2_) c.ConnectPeers.push_back(bch::cat("127.0.0.1:", peer2_->port()));
                auto client = neutrino::NewChainService(c);
                if (!client) return std::unexpected(client.error());
                return std::make_unique<WatchedClient>(std::move(*client), watch_);
            });
        EXPECT_TRUE(wallet_->Initialize());
    }
    ~OwnTxOverLightClient() override {
        if (wallet_) {
            EXPECT_TRUE(wallet_->Stop());
        }
        peer_->stop();
        if (peer2_) peer2_->stop();
        SetChainServiceFactory(nullptr);
    }

    // As waitAdvancing, with the fake time kept within 100 times the real
    // time: over many blocks, time run ahead of the peers' real answers
    // would fire their pong and write time-outs and drop them.
    bool waitPaced(const std::function<bool()>& pred) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + 60s;
        std::chrono::milliseconds advanced{0};
        while (!pred()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > end) return false;
            const auto allowed = 100 * std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            if (timers_->pending() > 0 && advanced + 100ms <= allowed) {
                timers_->advance(100ms);
                advanced += 100ms;
            }
            std::this_thread::yield();
        }
        return true;
    }
    int32_t tip() {
        int32_t h = 0;
        peer_->withChain([&](test::RegtestChain& c) { h = c.tipHeight(); });
        return h;
    }
    // Starts the wallet and waits until its rescan has reported the tip.
    void startSynced() {
        wallet_->Start();
        const int32_t height = tip();
        ASSERT_TRUE(waitAdvancing([&] {
            return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == height &&
                   openCoins().size() == startCoins_;
        })) << "open coins: " << openCoins().size();
    }
    std::size_t startCoins_ = 2;  // the chain's payments to the wallet
    // What a kill leaves: everything committed; then the wallet as the next
    // start loads it.
    void restart() {
        const int32_t player = wallet_->DbWallet().PlayerID;
        ASSERT_TRUE(wallet_->Stop());
        wallet_.reset();
        auto next = LoadWalletFromDatabase(player);
        ASSERT_TRUE(next) << next.error().message();
        wallet_ = std::dynamic_pointer_cast<PlayerWallet>(*next);
        wallet_->SetClockForTesting(clock_);
    }
    // Mines the node's held transactions into a block and waits for the
    // wallet's scan to reach it.
    int32_t mineAndScan() {
        const int32_t height = peer_->mine(1);
        EXPECT_TRUE(waitAdvancing([&] { return wallet_->Progress().ScanHeight >= height; }));
        return height;
    }
    bool held(const std::string& id) {
        bool found = false;
        peer_->withMempool([&](const test::RegtestChain&, test::RegtestMempool& pool) {
            found = pool.find(bch::hashFromHex(id).value()) != nullptr;
        });
        return found;
    }
    int inChain(const std::string& id) {
        int n = 0;
        peer_->withChain([&](test::RegtestChain& c) {
            for (int32_t h = 0; h <= c.tipHeight(); ++h)
                for (const auto& tx : c.block(h).transactions) n += tx.txid() == id;
        });
        return n;
    }
    std::vector<DbUxto> openCoins() {
        return tdb::WithUnit([](tdb::AppDatabase& db) { return db.Uxto.Where("Status", "=", 0).ToList(); }).value();
    }
    int64_t openValue() {
        int64_t sum = 0;
        for (const auto& u : openCoins()) sum += u.Value;
        return sum;
    }
    std::optional<DbTx> txRow(const std::string& id) {
        return tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Tx.Where("TxHash", "=", id).FirstOrDefault(); })
            .value();
    }
    DbUxto coinRow(int64_t value) {
        return tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Uxto.Where("Value", "=", value).First(); }).value();
    }
    // A payment to a stranger from the given coin: everything but the fee
    // (no change), or `pay` with the change back.
    BaseTransaction payment(const DbUxto& coin, std::optional<int64_t> pay = std::nullopt,
                            std::vector<DbUxto> more = {}) {
        auto b = NewTransactionBuilder(wallet_->BuilderContext());
        b->AddInput(coin);
        for (const auto& c : more) b->AddInput(c);
        EXPECT_TRUE(b->AddOutput(strangerAddress(), pay.value_or(coin.Value - 400)));
        EXPECT_TRUE(b->MakeTx());
        EXPECT_TRUE(b->SignAndValidateTx());
        BaseTransaction tx;
        tx.TxBuilder = b;
        tx.CreateDate = wallet_->NowUnix();
        tx.TxType = "COIN SEND";
        return tx;
    }

    // A transaction of a stranger spending the given coins.
    static bch::Transaction strangerSpend(const std::vector<DbUxto>& coins) {
        bch::Transaction t;
        int64_t value = 0;
        for (const auto& c : coins) {
            bch::TxIn in;
            in.prevout = {bch::hashFromHex(c.TxHash).value(), static_cast<uint32_t>(c.Idx)};
            t.inputs.push_back(in);
            value += c.Value;
        }
        t.outputs.push_back({value - 1'000, bch::payToAddress(strangerAddress())});
        return t;
    }
    // Mines txs into a new block on top, or on a branch from forkHeight
    // that ends one block higher than the tip; the carrying block's height.
    int32_t mineOnTop(std::vector<bch::Transaction> txs, std::optional<int32_t> forkHeight = std::nullopt) {
        int32_t height = 0;
        bch::BlockHash tipHash;
        peer_->withChain([&](test::RegtestChain& c) {
            const int32_t above = c.tipHeight() - forkHeight.value_or(c.tipHeight());
            if (forkHeight) c.forkFrom(*forkHeight, 0, 11);
            height = c.extendWith(std::move(txs), above);
            tipHash = c.hash(c.tipHeight());
        });
        peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, tipHash}}});
        return height;
    }
    struct GivenUp {
        std::string parent, child;
        int32_t decided = 0;
    };
    // A payment from coin and its child, forgotten by the node, given up by
    // a stranger's spend of coin in a block.
    GivenUp giveUpWithChild(const DbUxto& coin) {
        GivenUp up;
        auto parent = payment(coin, 10'000);
        up.parent = parent.TxBuilder->TxHashString;
        EXPECT_TRUE(wallet_->PersistAndBroadcastTransaction(parent));
        auto child = payment(coinRow(parent.TxBuilder->CashBack->Amount), 5'000);
        up.child = child.TxBuilder->TxHashString;
        EXPECT_TRUE(wallet_->PersistAndBroadcastTransaction(child));
        peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
        up.decided = mineOnTop({strangerSpend({coin})});
        EXPECT_TRUE(waitAdvancing([&] { return bothGivenUp(up); })) << "not given up";
        return up;
    }
    bool bothGivenUp(const GivenUp& up) const { return wallet_->IsGivenUp(up.parent) && wallet_->IsGivenUp(up.child); }
    bool givenUpStored(const std::string& id) {
        return !tdb::maps::PlayerConfigurationMap().GetConfiguration("wallet-own-given-up_" + id).empty();
    }
    bool watched(const DbUxto& coin) {
        const bch::OutPoint op{bch::hashFromHex(coin.TxHash).value(), static_cast<uint32_t>(coin.Idx)};
        const auto inputs = wallet_->LastRescanOptions().WatchInputs;
        return std::any_of(inputs.begin(), inputs.end(), [&](const auto& in) { return in.OutPoint == op; });
    }

    // For a day of blocks: a chain whose new blocks are dated by the clock
    // (a light client refuses headers two hours ahead), served by one node,
    // or two; the wallet is loaded again, as its light client is built with
    // the peers it knows then.
    void useClockDatedChain(bool twoPeers) {
        useChain(
            test::RegtestChainOptions{{{20, ownScript(0), kCoinA}, {30, ownScript(1), kCoinB}}, 601, 3600, {}, {}},
            twoPeers);
    }
    // The fixture's coins on a chain of these options instead.
    void useChain(test::RegtestChainOptions options, bool twoPeers) {
        peer_->stop();
        chain_ = std::make_shared<test::RegtestChain>(kChainLength, *systemClock(), std::move(options));
        peer_ = std::make_shared<test::RegtestPeer>(chain_);
        for (auto* p : {&peer_, &peer2_}) {
            if (p == &peer2_) {
                if (!twoPeers) break;
                peer2_ = std::make_shared<test::RegtestPeer>(chain_);
            }
            ASSERT_TRUE((*p)->start());
            (*p)->checkTransactions();
            (*p)->setAskForAnnouncedTxs(true);
        }
        restart();
    }
    void refuseEverywhere(const std::string& id, bool refuse) {
        const auto hash = bch::hashFromHex(id).value();
        for (auto* p : {&peer_, &peer2_}) {
            if (!*p) continue;
            (*p)->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
            (*p)->setTxAnswerFor(hash, refuse ? std::optional(bch::RejectCode::Invalid) : std::nullopt,
                                 "bad-txns-inputs-missingorspent");
        }
    }
    // Mines blocks until the wallet counts `blocks` blocks between the first
    // and the last refusal of id, as many at once as can count; none may
    // replace it.
    void mineRefusedUntil(const std::string& id, int32_t blocks) {
        while (wallet_->RefusedBlocks(id) < blocks) {
            const int32_t counted = wallet_->RefusedBlocks(id);
            const int32_t height = peer_->mine(std::max(1, blocks - counted));
            ASSERT_TRUE(waitPaced([&] { return wallet_->Progress().ScanHeight >= height; }));
            ASSERT_TRUE(waitPaced([&] { return wallet_->RefusedBlocks(id) > counted; }))
                << "the refusal at block " << tip() << " was not counted";
            ASSERT_EQ(wallet_->ReplacementOf(id), "") << "replaced after " << wallet_->RefusedBlocks(id) << " blocks";
        }
    }
    // The payment of coin A held by every peer at its first send, then
    // dropped from every pool and refused by every peer for 144 blocks; the
    // replacement's id once it is sent and held.
    std::string refusedUntilReplaced(const std::string& id) {
        refuseEverywhere(id, true);
        mineRefusedUntil(id, PlayerWallet::kRefusedBlocksBeforeReplacing - 1);
        const int32_t height = peer_->mine(1);
        EXPECT_TRUE(waitPaced([&] { return wallet_->Progress().ScanHeight >= height; }));
        std::string replacement;
        EXPECT_TRUE(waitPaced([&] {
            replacement = wallet_->ReplacementOf(id);
            return !replacement.empty() && held(replacement);
        })) << "not replaced after " << wallet_->RefusedBlocks(id) << " blocks";
        return replacement;
    }

    // Run by every send once its peers had their window.
    void duringSend(std::function<void(const bch::Transaction&)> f) {
        std::lock_guard lock(watch_->mu);
        watch_->duringSend = std::move(f);
    }
    bool announcing(const bch::Hash256& hash) {
        std::lock_guard lock(watch_->mu);
        return watch_->announcing.contains(hash);
    }

    test::TempDir dir_;
    std::shared_ptr<test::RegtestChain> chain_;
    std::shared_ptr<test::RegtestPeer> peer_, peer2_;
    // Shared with the clients made, which may outlive the test.
    const std::shared_ptr<ClientWatch> watch_ = std::make_shared<ClientWatch>();
};

// Killed right after its send and mined while the player is away, a payment
// that pays the wallet nothing is still found: its coin stays spent, the
// balance is exact, and it is in the chain once.
TEST_F(OwnTxOverLightClient, ASendEverythingPaymentMinedWhileAwayStaysSpent) {
    startSynced();
    auto tx = payment(coinRow(kCoinA));
    ASSERT_FALSE(tx.TxBuilder->CashBack) << "the payment must pay the wallet nothing";
    const std::string id = tx.TxBuilder->TxHashString;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    ASSERT_TRUE(held(id));
    restart();
    peer_->mine(1);

    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] { return txRow(id) && txRow(id)->Status == 1; })) << "the payment was not found";
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
    EXPECT_EQ(openValue(), kCoinB);
    EXPECT_EQ(inChain(id), 1);
    EXPECT_TRUE(wallet_->PendingTransactions().empty());
}

// Killed between storing it and sending it: the next start sends it, and it
// is mined once.
TEST_F(OwnTxOverLightClient, APaymentStoredBeforeAStopIsSentAtTheStartAndMinedOnce) {
    startSynced();
    auto tx = payment(coinRow(kCoinA), 10'000);
    const std::string id = tx.TxBuilder->TxHashString;
    {
        auto db = tdb::Open().value();
        db->BeginTran();
        ASSERT_TRUE(wallet_->persistWalletTransaction(*db, tx, true));
        ASSERT_TRUE(db->CommitTran());
    }
    restart();
    EXPECT_FALSE(held(id));
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] { return held(id); })) << "not sent at the start";
    mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return txRow(id)->Status == 1; }));
    EXPECT_EQ(inChain(id), 1);
}

// The same client, started so that the wallet's time moves only once the
// client is connected to every peer: what the start sends reaches them all.
// Two more peers on the chain on demand, for what a start does when the
// peers disagree about a kept transaction. Only the fixture's own peer
// mines: the others are stopped first, as each guards the shared chain with
// a lock of its own.
class OwnTxAtAStart : public OwnTxOverLightClient {
protected:
    enum class Other { Lacks, Holds, SaysConfirmed };

    OwnTxAtAStart() {
        SetChainServiceFactory([this](const neutrino::ChainServiceConfig& wallet) {
            neutrino::ChainServiceConfig c = wallet;
            c.DataDir = dir_.str();
            c.ChainParams = &chain_->params();
            c.ConnectPeers = {bch::cat("127.0.0.1:", peer_->port())};
            std::lock_guard lock(othersMu_);
            for (const auto& p : others_) c.ConnectPeers.push_back(bch::cat("127.0.0.1:", p->port()));
            return neutrino::NewChainService(c);
        });
    }
    ~OwnTxAtAStart() override {
        // The wallet goes before the peers it is connected to.
        if (wallet_) {
            EXPECT_TRUE(wallet_->Stop());
            wallet_.reset();
        }
        stopOthers();
    }

    // Two fresh peers of these kinds, asking for what is announced to them:
    // checking ones, or (SaysConfirmed) ones that answer every transaction
    // they are sent with "txn-already-known".
    void addOthers(const std::vector<Other>& kinds) {
        std::lock_guard lock(othersMu_);
        others_.clear();
        for (Other k : kinds) {
            auto p = std::make_shared<test::RegtestPeer>(chain_);
            EXPECT_TRUE(p->start());
            if (k == Other::SaysConfirmed)
                p->setTxAnswer(bch::RejectCode::Duplicate, "txn-already-known");
            else
                p->checkTransactions();
            p->setAskForAnnouncedTxs(true);
            others_.push_back(std::move(p));
        }
    }
    std::vector<std::shared_ptr<test::RegtestPeer>> others() {
        std::lock_guard lock(othersMu_);
        return others_;
    }
    // Stops the other peers; the next start dials the fixture's peer alone.
    void stopOthers() {
        std::vector<std::shared_ptr<test::RegtestPeer>> stopped;
        {
            std::lock_guard lock(othersMu_);
            stopped.swap(others_);
        }
        for (const auto& p : stopped) p->stop();
    }
    // Starts the wallet and, before its time moves, waits until the client
    // is synced with every peer; then until the wallet has scanned the tip.
    void startConnected() {
        wallet_->Start();
        const int32_t peers = 1 + static_cast<int32_t>(others().size());
        ASSERT_TRUE(waitUntil([&] {
            auto chain = wallet_->ChService();
            return chain && chain->IsFullySynced() && chain->PeerCount() == peers;
        })) << "not connected to the " << peers << " peers";
        const int32_t height = tip();
        ASSERT_TRUE(waitAdvancing(
            [&] { return wallet_->Progress().ScanHeight == height && openCoins().size() == 2; }));
    }
    static bool heldBy(test::RegtestPeer& p, const std::string& id) {
        bool found = false;
        p.withMempool([&](const test::RegtestChain&, test::RegtestMempool& pool) {
            found = pool.find(bch::hashFromHex(id).value()) != nullptr;
        });
        return found;
    }

    std::mutex othersMu_;
    std::vector<std::shared_ptr<test::RegtestPeer>> others_;
};

// Killed right after its send, a payment is kept at the next start whatever
// the peers' pools hold: announced to every peer, taken by those that lack
// it, announced again after a block even once peers said it is in a block,
// and mined once with the balance exact.
TEST_F(OwnTxAtAStart, APaymentKilledAfterItsSendIsKeptAtTheStartWhicheverPeersHoldIt) {
    using enum Other;
    struct Case {
        const char* name;
        Other others;
        int64_t coin;
        bool droppedAfterStart;  // the holder forgets it once the start announced it
    };
    const Case cases[] = {
        {"held by 1 of 3 peers, the others lack it", Lacks, kCoinA, false},
        {"held by every peer, none asks for it", Holds, kCoinB, false},
        {"held by 1 of 3 peers, the others say it is in a block, then dropped", SaysConfirmed, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addOthers({c.others, c.others});
        peer_->setAskForAnnouncedTxs(true);
        restart();
        startConnected();
        // The third case pays from the first's change.
        const DbUxto coin = c.coin ? coinRow(c.coin) : openCoins().front();
        const int64_t before = openValue();
        auto tx = payment(coin, 5'000);
        ASSERT_TRUE(tx.TxBuilder->CashBack);
        const int64_t change = tx.TxBuilder->CashBack->Amount;
        const std::string id = tx.TxBuilder->TxHashString;
        ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
        ASSERT_TRUE(held(id));
        for (const auto& p : others()) {
            if (c.others == SaysConfirmed) continue;
            ASSERT_TRUE(waitUntil([&] { return heldBy(*p, id); })) << "not sent to every peer";
            if (c.others == Lacks)
                p->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
        }

        if (c.others == Holds)
            for (const auto& p : others()) p->setAskForAnnouncedTxs(false);
        // The holder does not ask: the others' answers are all there is.
        peer_->setAskForAnnouncedTxs(false);
        restart();
        neutrino::LogLines clientLog;  // what the broadcaster made of the answers
        std::vector<int> invsBefore;
        std::vector<std::size_t> receivedBefore;
        for (const auto& p : others()) {
            invsBefore.push_back(p->handled("inv"));
            receivedBefore.push_back(p->receivedTxs().size());
        }
        const int holderInvs = peer_->handled("inv");
        test::LogCapture log;
        startConnected();
        ASSERT_TRUE(waitAdvancing([&] {
            const auto ps = others();
            for (std::size_t i = 0; i < ps.size(); ++i)
                if (ps[i]->handled("inv") <= invsBefore[i]) return false;
            return peer_->handled("inv") > holderInvs;
        })) << "not announced at the start";
        const auto ps = others();
        for (std::size_t i = 0; i < ps.size(); ++i) {
            if (c.others == Lacks) {
                EXPECT_TRUE(waitUntil([&] { return heldBy(*ps[i], id); })) << "not taken";
            } else if (c.others == SaysConfirmed) {
                EXPECT_TRUE(waitUntil([&] { return ps[i]->receivedTxs().size() > receivedBefore[i]; }))
                    << "not sent to a peer that says it is in a block";
            }
        }
        if (c.droppedAfterStart) {
            // Every peer that answered refused it as in a block: the
            // announcing goes on (said once that run is over), and the next
            // block announces it again.
            ASSERT_TRUE(waitUntil([&] { return clientLog.has("Re-broadcast of kept txid=" + id + ", still kept"); }));
            stopOthers();
            peer_->setAskForAnnouncedTxs(true);
            peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
            mineAndScan();
            ASSERT_TRUE(waitAdvancing([&] { return held(id); })) << "not announced again after the block";
        }
        stopOthers();
        peer_->setAskForAnnouncedTxs(true);
        // A stop waits for what the start decided: it is kept.
        restart();
        ASSERT_TRUE(txRow(id)) << "undone at the start";
        EXPECT_EQ(txRow(id)->Status, 0);
        EXPECT_EQ(log.text().find("Dropped own transaction"), std::string::npos) << log.text();
        startConnected();
        EXPECT_EQ(wallet_->PendingTransactions(), std::vector<std::string>{id});

        mineAndScan();
        ASSERT_TRUE(waitAdvancing([&] { return txRow(id) && txRow(id)->Status == 1; })) << "not mined";
        EXPECT_EQ(inChain(id), 1);
        EXPECT_EQ(coinRow(coin.Value).Status, 1);
        EXPECT_TRUE(wallet_->PendingTransactions().empty());
        EXPECT_TRUE(waitAdvancing([&] { return openValue() == before - coin.Value + change; }))
            << "open: " << openValue() << ", want " << before - coin.Value + change;
    }
}

// The first send is judged by the peers that asked for the payment: one
// that took it beside a peer rejecting it unasked, or beside one rejecting
// it twice, keeps it, and it is mined once; it is refused only when every
// asker refuses it and no peer that did not ask holds it in its memory pool
// (the refuser may have relayed it there), whatever the peers lacking it
// say. A lone peer that asks, relays and rejects gets its refusal: nothing
// shows the lie until a block.
TEST_F(OwnTxAtAStart, TheFirstSendIsJudgedByThePeersThatAskedForIt) {
    enum class Lie {
        RejectsUnasked,
        RejectsTwice,
        EveryAskerRefuses,
        RefusedBesideASilentHolder,
        RefusedBesideASilentLacker,
        RelaysWhatItRejects
    };
    struct Case {
        const char* name;
        Lie lie;
        bool kept;
    };
    const Case cases[] = {
        {"a holder beside a peer that rejects it unasked", Lie::RejectsUnasked, true},
        {"a holder beside a peer that asks and rejects it twice", Lie::RejectsTwice, true},
        {"every asker refuses it", Lie::EveryAskerRefuses, false},
        // The asker lacks it: one holder against one lacker.
        {"a lone asker refuses it, a silent peer holds it by relay", Lie::RefusedBesideASilentHolder, true},
        {"a lone asker refuses it, a silent peer lacks it", Lie::RefusedBesideASilentLacker, false},
        // Last: the node holds what the wallet undid and would mine it.
        {"a lone peer asks, relays it and rejects it", Lie::RelaysWhatItRejects, false},
    };
    std::atomic<int> undos{0};
    test::ScopedOwnTxUndo countUndos([&](tdb::AppDatabase&, PlayerWallet::UndoneTx&, const PlayerWallet::UndoneFamily&) {
        ++undos;
        return Status{};
    });
    int64_t pay = 5'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lie == Lie::RelaysWhatItRejects)
            stopOthers();
        else
            addOthers({Other::Lacks});
        restart();
        startConnected();
        auto coins = openCoins();
        const DbUxto coin = *std::max_element(coins.begin(), coins.end(),
                                              [](const DbUxto& x, const DbUxto& y) { return x.Value < y.Value; });
        // A payment of its own each time: a told answer stays with its id.
        auto tx = payment(coin, pay += 1'000);
        const std::string id = tx.TxBuilder->TxHashString;
        const auto hash = tx.TxBuilder->RawTx.hash();
        const auto ps = others();
        switch (c.lie) {
            case Lie::RejectsUnasked:
                ps[0]->setRejectUnasked(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
                break;
            case Lie::RejectsTwice:
                ps[0]->setTxAnswerFor(hash, bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
                ps[0]->setExtraRejects({{bch::RejectCode::InsufficientFee, "min relay fee not met"}});
                break;
            case Lie::EveryAskerRefuses:
                for (auto* p : {peer_.get(), ps[0].get()})
                    p->setTxAnswerFor(hash, bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
                break;
            case Lie::RefusedBesideASilentHolder:
            case Lie::RefusedBesideASilentLacker:
                peer_->setTxAnswerFor(hash, bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
                ps[0]->setAskForAnnouncedTxs(false);
                if (c.lie == Lie::RefusedBesideASilentHolder)
                    ps[0]->withMempool([&](const test::RegtestChain& chain, test::RegtestMempool& pool) {
                        ASSERT_FALSE(pool.accept(chain, tx.TxBuilder->RawTx)) << "the relayed payment is invalid";
                    });
                break;
            case Lie::RelaysWhatItRejects:
                peer_->setExtraRejects({{bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent"}});
                break;
        }
        const int64_t before = openValue();
        const int undosBefore = undos.load();
        auto s = wallet_->PersistAndBroadcastTransaction(tx);
        peer_->setExtraRejects({});
        if (!c.kept) {
            ASSERT_FALSE(s);
            EXPECT_FALSE(txRow(id)) << "not undone";
            EXPECT_EQ(undos.load(), undosBefore + 1);
            // A liar that relays what it refused shows the spend of the
            // reopened coin in its memory pool, and the watched coin closes
            // on it again: only the block decides that one.
            if (c.lie != Lie::RelaysWhatItRejects) {
                EXPECT_EQ(openValue(), before);
            }
            EXPECT_EQ(held(id), c.lie == Lie::RelaysWhatItRejects);
            continue;
        }
        ASSERT_TRUE(s) << s.error().message();
        ASSERT_TRUE(txRow(id)) << "undone";
        EXPECT_EQ(undos.load(), undosBefore) << "undone before it was kept";
        stopOthers();
        if (c.lie == Lie::RefusedBesideASilentHolder) {
            // Kept, it is announced after the next block, and the node that
            // refused it once takes it now.
            EXPECT_FALSE(held(id));
            peer_->setTxAnswerFor(hash, std::nullopt);
            mineAndScan();
        }
        ASSERT_TRUE(waitAdvancing([&] { return held(id); })) << "not announced";
        mineAndScan();
        ASSERT_TRUE(waitAdvancing([&] { return txRow(id) && txRow(id)->Status == 1; })) << "not mined";
        EXPECT_EQ(inChain(id), 1);
        EXPECT_EQ(coinRow(coin.Value).Status, 1);
    }
}

// A start whose stop came at a parent's send (the parent marked, on no
// peer) and before its child's first send sends the parent again just
// before the child: the node takes both, in that order, and mines both.
TEST_F(OwnTxAtAStart, AKeptParentGoesOutAgainJustBeforeItsChildsFirstSend) {
    startConnected();
    auto parent = payment(coinRow(kCoinA), 10'000);
    const std::string parentId = parent.TxBuilder->TxHashString;
    ASSERT_TRUE(parent.TxBuilder->CashBack);
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(parent));
    peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
    auto child = payment(coinRow(parent.TxBuilder->CashBack->Amount), 5'000);
    const std::string childId = child.TxBuilder->TxHashString;
    {
        auto db = tdb::Open().value();
        db->BeginTran();
        ASSERT_TRUE(wallet_->persistWalletTransaction(*db, child, true));
        ASSERT_TRUE(db->CommitTran());
    }
    restart();
    const std::size_t received = peer_->receivedTxs().size();
    startConnected();
    ASSERT_TRUE(waitAdvancing([&] { return held(parentId) && held(childId); }))
        << "parent held: " << held(parentId) << ", child held: " << held(childId);
    // The first arrivals since the start: the parent before the child.
    std::vector<std::string> order;
    const auto txs = peer_->receivedTxs();
    for (std::size_t i = received; i < txs.size(); ++i)
        if (std::find(order.begin(), order.end(), txs[i].txid()) == order.end()) order.push_back(txs[i].txid());
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], parentId);
    EXPECT_EQ(order[1], childId);
    mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return txRow(parentId)->Status == 1 && txRow(childId)->Status == 1; }));
    EXPECT_EQ(inChain(parentId), 1);
    EXPECT_EQ(inChain(childId), 1);
    EXPECT_TRUE(wallet_->PendingTransactions().empty());
}

// Dropped from every pool, a kept payment is announced again after the next
// block and mined; a block the wallet sees is what ends its announcing.
TEST_F(OwnTxOverLightClient, APaymentDroppedFromEveryPoolIsAnnouncedAgainAtTheNextBlock) {
    startSynced();
    auto tx = payment(coinRow(kCoinA), 10'000);
    const std::string id = tx.TxBuilder->TxHashString;
    // Dropped before the wallet asks the pools: the one peer that took it
    // lacks it, and no peer reported it.
    duringSend([&](const bch::Transaction&) {
        peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
    });
    test::LogCapture log;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    duringSend({});
    EXPECT_NE(log.text().find("No peer reported tx " + id +
                              " in mem-pool, it is kept and announced again, total mem-pool counter 0"),
              std::string::npos)
        << log.text();
    ASSERT_FALSE(held(id));

    mineAndScan();  // an empty block
    ASSERT_TRUE(waitAdvancing([&] { return held(id); })) << "not announced again after the block";
    EXPECT_EQ(wallet_->PendingTransactions(), std::vector<std::string>{id});
    mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return txRow(id)->Status == 1; }));
    EXPECT_TRUE(wallet_->PendingTransactions().empty());
}

// A payment whose block the wallet has processed while its send is still
// under way is announced no more: not when the send ends, nor at the blocks
// after it, at each of which a payment still pending is announced.
TEST_F(OwnTxOverLightClient, APaymentMinedWhileItsSendIsUnderWayIsAnnouncedNoMore) {
    startSynced();
    // Refused by the node at every announcement, it stays pending: each run
    // of announcing shows in its count.
    auto pending = payment(coinRow(kCoinB), 10'000);
    const auto pendingHash = pending.TxBuilder->RawTx.hash();
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(pending));
    peer_->setTxAnswerFor(pendingHash, bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
    peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });

    auto tx = payment(coinRow(kCoinA), 10'000);
    const std::string id = tx.TxBuilder->TxHashString;
    const auto hash = tx.TxBuilder->RawTx.hash();
    std::size_t announcedBefore = 0;
    std::chrono::steady_clock::time_point processed;
    bool minedMeanwhile = false;
    duringSend([&](const bch::Transaction& sent) {
        if (sent.hash() != hash) return;
        peer_->mine(1);
        minedMeanwhile = inChain(id) == 1 && waitAdvancing([&] {
            const auto kept = wallet_->KeptTransactions(), open = wallet_->PendingTransactions();
            return std::find(kept.begin(), kept.end(), id) != kept.end() &&
                   std::find(open.begin(), open.end(), id) == open.end();
        });
        processed = std::chrono::steady_clock::now();
        announcedBefore = peer_->announcedAt(hash).size();
    });
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    duringSend({});
    ASSERT_TRUE(minedMeanwhile) << "the wallet did not see the block while the send was under way";
    EXPECT_FALSE(announcing(hash)) << "handed to the announcing after its block";

    // A run may be under way at the send's end: three runs later the
    // second, begun after it, is over.
    for (int run = 0; run < 3; ++run) {
        const auto seen = peer_->announcedAt(pendingHash).size();
        mineAndScan();
        ASSERT_TRUE(waitAdvancing([&] { return peer_->announcedAt(pendingHash).size() > seen; }))
            << "no announcing after block " << tip();
    }
    const auto at = peer_->announcedAt(hash);
    std::string after;
    for (std::size_t i = announcedBefore; i < at.size(); ++i)
        after += " +" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - processed).count()) +
                 " ms";
    EXPECT_EQ(at.size(), announcedBefore) << "announced after its block was processed at" << after;
    EXPECT_EQ(txRow(id)->Status, 1);
    EXPECT_EQ(inChain(id), 1);
}

// A reorganisation that removes its block makes it pending again: it is
// announced again and mined on the new branch.
TEST_F(OwnTxOverLightClient, AReorganisationThatRemovesItsBlockMakesItPendingAgain) {
    startSynced();
    auto tx = payment(coinRow(kCoinA), 10'000);
    const std::string id = tx.TxBuilder->TxHashString;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    const int32_t minedAt = mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return txRow(id)->Status == 1; }));
    EXPECT_TRUE(wallet_->PendingTransactions().empty());

    bch::BlockHash tipHash;
    peer_->withChain([&](test::RegtestChain& c) {
        c.forkFrom(minedAt - 1, 3, 9);
        tipHash = c.hash(c.tipHeight());
    });
    peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, tipHash}}});
    ASSERT_TRUE(waitAdvancing([&] { return txRow(id)->Status == 0; })) << "not pending again";
    EXPECT_EQ(wallet_->PendingTransactions(), std::vector<std::string>{id});
    ASSERT_TRUE(waitAdvancing([&] { return held(id); })) << "not announced again";
    mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return txRow(id)->Status == 1; }));
    EXPECT_EQ(inChain(id), 1);
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
}

// A different transaction spending its coin in a block gives it up, with
// its child, and says so; the coin stays spent and the rest is the
// player's again.
TEST_F(OwnTxOverLightClient, AConflictingSpendInABlockGivesUpTheTransactionAndItsChild) {
    startSynced();
    const DbUxto coinA = coinRow(kCoinA);
    auto parent = payment(coinA, 10'000);
    const std::string parentId = parent.TxBuilder->TxHashString;
    ASSERT_TRUE(parent.TxBuilder->CashBack);
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(parent));
    const int64_t change = parent.TxBuilder->CashBack->Amount;
    auto child = payment(coinRow(change), 5'000);
    const std::string childId = child.TxBuilder->TxHashString;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(child));
    EXPECT_EQ(wallet_->PendingTransactions().size(), 2u);

    // The node forgets both, and a block carries another spend of coin A.
    peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
    bch::Transaction other;
    bch::TxIn in;
    in.prevout = {bch::hashFromHex(coinA.TxHash).value(), static_cast<uint32_t>(coinA.Idx)};
    other.inputs.push_back(in);
    other.outputs.push_back({kCoinA - 1'000, bch::payToAddress(strangerAddress())});
    test::LogCapture log;
    int32_t height = 0;
    bch::BlockHash tipHash;
    peer_->withChain([&](test::RegtestChain& c) {
        height = c.extendWith({other});
        tipHash = c.hash(height);
    });
    peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, tipHash}}});
    ASSERT_TRUE(waitAdvancing([&] { return !txRow(parentId) && !txRow(childId); })) << "not given up";
    EXPECT_NE(log.text().find("Gave up own transaction " + parentId), std::string::npos) << log.text();
    // Forgotten and known given up once its undo, which wrote the record,
    // has committed.
    EXPECT_TRUE(waitAdvancing([&] { return wallet_->PendingTransactions().empty(); }));
    EXPECT_TRUE(waitAdvancing([&] { return wallet_->IsGivenUp(parentId); }));
    EXPECT_TRUE(waitAdvancing([&] { return openValue() == kCoinB; })) << "open: " << openValue();
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
}

// The records of what was given up stay until the block that decided it is
// about 6 deep, then go; a child given up with its parent keeps its own.
TEST_F(OwnTxOverLightClient, GivenUpRecordsGoOnceTheBlockThatDecidedThemIsDeep) {
    startSynced();
    const auto up = giveUpWithChild(coinRow(kCoinA));
    EXPECT_TRUE(givenUpStored(up.parent) && givenUpStored(up.child));
    while (tip() < up.decided + 4) mineAndScan();
    EXPECT_TRUE(bothGivenUp(up)) << "dropped before it is deep";
    mineAndScan();
    EXPECT_TRUE(waitAdvancing([&] { return !wallet_->IsGivenUp(up.parent) && !wallet_->IsGivenUp(up.child); }));
    EXPECT_FALSE(givenUpStored(up.parent) || givenUpStored(up.child));
}

// A reorganisation that takes the deciding block away keeps the records
// until the deciding spend is in a block again, and that block is deep.
TEST_F(OwnTxOverLightClient, GivenUpRecordsWaitForTheirDecidingSpendToBeInABlockAgain) {
    startSynced();
    const DbUxto coin = coinRow(kCoinA);
    const auto up = giveUpWithChild(coin);
    mineOnTop({}, up.decided - 1);
    const int32_t again = mineOnTop({strangerSpend({coin})});
    // The handler of up.decided + 5 has run once a later block is scanned.
    while (tip() < up.decided + 6) mineAndScan();
    EXPECT_TRUE(bothGivenUp(up)) << "dropped while what decided it was out of the chain";
    while (tip() < again + 5) mineAndScan();
    EXPECT_TRUE(waitAdvancing([&] { return !wallet_->IsGivenUp(up.parent) && !wallet_->IsGivenUp(up.child); }));
    EXPECT_FALSE(givenUpStored(up.parent) || givenUpStored(up.child));
}

// A reorganisation that mines a given-up parent and child after all, seen
// after a restart, is applied: the coins they spent stay spent (the
// child's own coin too, watched through its record), the balance is what
// they leave, and their records go once that block is deep.
TEST_F(OwnTxOverLightClient, AGivenUpParentAndChildMinedAfterAllAreApplied) {
    startSynced();
    const DbUxto coinA = coinRow(kCoinA), coinB = coinRow(kCoinB);
    auto parent = payment(coinA, 10'000);
    const std::string parentId = parent.TxBuilder->TxHashString;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(parent));
    // The child also spends a coin of its own.
    auto child = payment(coinRow(parent.TxBuilder->CashBack->Amount), 45'000, {coinB});
    const std::string childId = child.TxBuilder->TxHashString;
    ASSERT_TRUE(child.TxBuilder->CashBack);
    const int64_t left = child.TxBuilder->CashBack->Amount;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(child));
    peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });

    // Other spends of both coins in one block give both up.
    const int32_t decided = mineOnTop({strangerSpend({coinA}), strangerSpend({coinB})});
    ASSERT_TRUE(waitAdvancing([&] { return !txRow(parentId) && !txRow(childId); })) << "not given up";
    ASSERT_TRUE(waitAdvancing([&] { return openValue() == 0; })) << "open: " << openValue();

    restart();
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] { return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == tip(); }));
    EXPECT_TRUE(wallet_->IsGivenUp(parentId));
    EXPECT_TRUE(wallet_->IsGivenUp(childId));
    EXPECT_TRUE(watched(coinA));
    EXPECT_TRUE(watched(coinB)) << "the child's own coin is not watched";

    test::LogCapture log;
    const int32_t mined = mineOnTop({parent.TxBuilder->RawTx, child.TxBuilder->RawTx}, decided - 1);
    ASSERT_TRUE(waitAdvancing([&] { return wallet_->Progress().ScanHeight >= mined + 1 && openValue() == left; }))
        << "open: " << openValue();
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
    EXPECT_EQ(coinRow(kCoinB).Status, 1);
    EXPECT_NE(log.text().find("Own transaction " + childId + " given up before is in block"), std::string::npos)
        << log.text();
    // Both are the player's sends again, as they were stored.
    for (const auto& id : {parentId, childId}) {
        ASSERT_TRUE(waitAdvancing([&] { return txRow(id) && txRow(id)->BatchID == txRow(id)->ID; })) << id;
        EXPECT_EQ(txRow(id)->Type, "COIN SEND");
        EXPECT_EQ(txRow(id)->Status, 1);
    }
    EXPECT_EQ(txRow(childId)->TxReturnValue, left);
    while (tip() < mined + 5) mineAndScan();
    EXPECT_TRUE(waitAdvancing([&] { return !wallet_->IsGivenUp(parentId) && !wallet_->IsGivenUp(childId); }));
}

// A transaction every peer refuses at its first send is undone at once: the
// player is told, keeps the coin, and it is never announced again.
TEST_F(OwnTxOverLightClient, APaymentRefusedAtItsFirstSendIsUndoneAndNeverAnnouncedAgain) {
    startSynced();
    // A coin the node does not know: it refuses the payment as invalid.
    DbUxto ghost = coinRow(kCoinB);
    ghost.ID = 0;
    ghost.TxHash = std::string(63, '7') + "1";
    ghost.Value = 30'000;
    ASSERT_TRUE(tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Uxto.Insert(ghost); }));
    auto tx = payment(ghost, 10'000);
    const std::string id = tx.TxBuilder->TxHashString;
    const int64_t before = openValue();
    auto s = wallet_->PersistAndBroadcastTransaction(tx);
    ASSERT_FALSE(s);
    EXPECT_FALSE(txRow(id));
    EXPECT_EQ(openValue(), before);
    EXPECT_TRUE(wallet_->PendingTransactions().empty());
    const auto received = peer_->receivedTxs().size();
    mineAndScan();
    mineAndScan();
    EXPECT_EQ(peer_->receivedTxs().size(), received) << "an undone transaction was announced again";
}

// Refused at its first send and mined after all, a payment is the
// wallet's send again, once: as it was stored, its coin spent, its change
// open, the balance exact.
TEST_F(OwnTxOverLightClient, APaymentRefusedAtItsFirstSendAndMinedAfterAllIsTheSendAgainOnce) {
    startSynced();
    struct Case {
        const char* name;
        int64_t coin;
        bool relayed;  // the lone peer takes and relays it while it answers a reject
    };
    int64_t open = openValue();
    std::vector<std::string> ids;
    for (const Case& c : {Case{"relayed", kCoinA, true}, Case{"refused", kCoinB, false}}) {
        SCOPED_TRACE(c.name);
        auto tx = payment(coinRow(c.coin), 10'000);
        const std::string id = tx.TxBuilder->TxHashString;
        ids.push_back(id);
        ASSERT_TRUE(tx.TxBuilder->CashBack);
        const int64_t change = tx.TxBuilder->CashBack->Amount;
        if (c.relayed)
            peer_->setExtraRejects({{bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent"}});
        else
            peer_->setTxAnswerFor(tx.TxBuilder->RawTx.hash(), bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
        ASSERT_FALSE(wallet_->PersistAndBroadcastTransaction(tx)) << "not refused";
        peer_->setExtraRejects({});
        const auto undone = wallet_->UndoneRecord(id);
        ASSERT_TRUE(undone);
        ASSERT_EQ(held(id), c.relayed);
        test::LogCapture log;
        const int32_t height = c.relayed ? mineAndScan() : mineOnTop({tx.TxBuilder->RawTx});
        open += change - c.coin;
        ASSERT_TRUE(waitAdvancing([&] {
            auto row = txRow(id);
            return wallet_->Progress().ScanHeight >= height && row && row->Status == 1 && row->BatchID == row->ID &&
                   openValue() == open;
        })) << "open: " << openValue() << ", want " << open;
        const auto rows = tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Tx.Where("TxHash", "=", id).ToList(); });
        ASSERT_EQ(rows.value().size(), 1u) << "stored twice";
        const DbTx row = rows.value().front();
        EXPECT_EQ(row.Type, "COIN SEND");
        EXPECT_EQ(row.TxOutValue, undone->tx.TxOutValue);
        EXPECT_EQ(row.TxReturnValue, change);
        EXPECT_EQ(row.BatchID, row.ID);
        const auto outs = tdb::WithUnit([&](tdb::AppDatabase& db) { return db.TxOut.Where("TxID", "=", row.ID).ToList(); });
        ASSERT_EQ(outs.value().size(), undone->outs.size());
        EXPECT_EQ(outs.value().front().Value, 10'000);
        EXPECT_EQ(coinRow(c.coin).Status, 1);
        EXPECT_EQ(coinRow(c.coin).TxOutID, row.ID);
        EXPECT_EQ(coinRow(change).TxInID, row.ID);
        EXPECT_TRUE(waitAdvancing([&] {
            const auto kept = wallet_->KeptTransactions();
            return std::find(kept.begin(), kept.end(), id) != kept.end();
        })) << "not kept";
        EXPECT_TRUE(wallet_->PendingTransactions().empty()) << "not mined";
        // Refused, never given up.
        EXPECT_NE(log.text().find("Own transaction " + id + " undone at a refused send is in block"),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(log.text().find("given up"), std::string::npos) << log.text();
    }
    // Deep, it stays as it is, and its record goes.
    const int32_t last = tip();
    while (tip() < last + 6) mineAndScan();
    EXPECT_EQ(openValue(), open);
    EXPECT_TRUE(wallet_->KeptTransactions().empty());
    for (const auto& id : ids) EXPECT_TRUE(waitAdvancing([&] { return !wallet_->UndoneRecord(id); })) << id;
}

// An undo writes a record of what it deleted, and the packages' hooks run
// after the coins are decided: a hook that fails leaves the given-up
// payment's rows gone and its coin spent, and runs again at the next start.
TEST_F(OwnTxOverLightClient, AFailingUndoHookNeverBlocksTheCoinsAndRunsAgainAtTheNextStart) {
    startSynced();
    std::atomic<bool> failing{true};
    std::atomic<int> runs{0};
    test::ScopedOwnTxUndo hook([&](tdb::AppDatabase&, PlayerWallet::UndoneTx& undone, const PlayerWallet::UndoneFamily&) {
        ++runs;
        if (failing.load()) return Status(fail("the hook fails"));
        undone.kept["hook"] = "ran";
        return Status{};
    });
    const DbUxto coinA = coinRow(kCoinA);
    const auto up = giveUpWithChild(coinA);
    ASSERT_TRUE(waitAdvancing([&] { return !txRow(up.parent) && !txRow(up.child) && runs.load() > 0; }));
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
    EXPECT_TRUE(waitAdvancing([&] { return openValue() == kCoinB; })) << "open: " << openValue();
    EXPECT_TRUE(wallet_->PendingTransactions().empty());

    // The record holds what the undo deleted, the raw bytes with it.
    auto parent = wallet_->UndoneRecord(up.parent);
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->tx.TxHash, up.parent);
    EXPECT_EQ(parent->tx.Type, "COIN SEND");
    EXPECT_FALSE(parent->raw.empty());
    EXPECT_EQ(parent->ins.size(), 1u);
    EXPECT_EQ(parent->outs.size(), 1u);  // the payment; its change is a coin row
    ASSERT_EQ(parent->change.size(), 1u);
    EXPECT_EQ(parent->spent, std::vector<int32_t>{coinA.ID});
    ASSERT_TRUE(wallet_->UndoneRecord(up.child));
    EXPECT_FALSE(parent->kept.contains("hook"));

    failing = false;
    restart();
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] {
        auto p = wallet_->UndoneRecord(up.parent);
        auto c = wallet_->UndoneRecord(up.child);
        // The records and the mark's removal become visible one by one.
        return p && c && p->kept.contains("hook") && c->kept.contains("hook") &&
               tdb::maps::PlayerConfigurationMap().GetConfiguration("wallet-own-hooks-due_" + up.parent).empty();
    })) << "the hooks did not run again";
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
}

// The ids whose undo hooks are due, by the first id the undo took.
std::string hooksDue(const std::string& root) {
    return tdb::maps::PlayerConfigurationMap().GetConfiguration("wallet-own-hooks-due_" + root);
}
bool redone(const PlayerWallet& wallet, const std::string& id) {
    auto record = wallet.UndoneRecord(id);
    return record && record->kept.contains("redoneAt");
}
bch::Transaction rawOf(const PlayerWallet& wallet, const std::string& id) {
    auto record = wallet.UndoneRecord(id);
    bch::Bytes raw;
    EXPECT_TRUE(record && crypto::fromHex(record->raw, raw)) << id;
    return bch::Transaction::parse(raw).value();
}

// What the undo of a family gives back stops being due for a member that a
// block holds after all: the redo strikes it from the hooks due, and a
// start never runs them for a redone record, not even from a mark that an
// earlier run left naming it. The other members' hooks still run.
TEST_F(OwnTxOverLightClient, HooksLeftDueNeverRunForWhatABlockRedid) {
    startSynced();
    std::atomic<bool> failing{true};
    std::mutex mu;
    std::map<std::string, int> ran;  // runs that gave back, by id
    test::ScopedOwnTxUndo hook([&](tdb::AppDatabase&, PlayerWallet::UndoneTx& undone, const PlayerWallet::UndoneFamily&) {
        if (failing.load()) return Status(fail("the hook fails"));
        std::lock_guard lock(mu);
        ++ran[undone.tx.TxHash];
        return Status{};
    });
    const auto runs = [&] {
        std::lock_guard lock(mu);
        return ran;
    };
    struct Case {
        const char* name;
        int64_t coin;
        bool childMined;
    };
    GivenUp parentOnly;
    for (const Case& c : {Case{"parent and child mined", kCoinA, true}, Case{"only the parent mined", kCoinB, false}}) {
        SCOPED_TRACE(c.name);
        const auto up = giveUpWithChild(coinRow(c.coin));
        ASSERT_EQ(hooksDue(up.parent), up.child + " " + up.parent);
        std::vector<bch::Transaction> mined{rawOf(*wallet_, up.parent)};
        if (c.childMined) mined.push_back(rawOf(*wallet_, up.child));
        const int32_t at = mineOnTop(mined, up.decided - 1);
        ASSERT_TRUE(waitAdvancing([&] {
            return wallet_->Progress().ScanHeight >= at && redone(*wallet_, up.parent) &&
                   (!c.childMined || redone(*wallet_, up.child));
        })) << "not redone";
        // The redo strikes it in its own transaction, whose writes the
        // settings show before they commit.
        EXPECT_TRUE(waitAdvancing([&] { return hooksDue(up.parent) == (c.childMined ? "" : up.child); }))
            << hooksDue(up.parent);
        if (!c.childMined) parentOnly = up;
    }
    EXPECT_TRUE(runs().empty());

    // As a run before this rule left it: the mark still names the redone
    // parent.
    tdb::maps::PlayerConfigurationMap().SetConfiguration("wallet-own-hooks-due_" + parentOnly.parent,
                                                         parentOnly.child + " " + parentOnly.parent);
    failing = false;
    restart();
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] { return runs()[parentOnly.child] == 1 && hooksDue(parentOnly.parent).empty(); }))
        << "the child's hooks did not run at the start";
    EXPECT_EQ(runs().size(), 1u) << "a redone one gave back again";
}

// A child that its parent's redo stores again stands as the redone parent
// does: what its undo would give back is no longer due, and the next start
// runs none of its undo hooks.
TEST_F(OwnTxOverLightClient, AChildARedoStoresAgainHasNoUndoHooksDue) {
    startSynced();
    std::atomic<bool> failing{true};
    std::mutex mu;
    std::map<std::string, int> ran;  // undo hooks run, by id, once they no longer fail
    test::ScopedOwnTxUndo undo([&](tdb::AppDatabase&, PlayerWallet::UndoneTx& undone, const PlayerWallet::UndoneFamily&) {
        if (failing.load()) return Status(fail("the hook fails"));
        std::lock_guard lock(mu);
        ++ran[undone.tx.TxHash];
        return Status{};
    });
    // As the market's redo stores its order's announcement again.
    test::ScopedOwnTxRedo redo([&](tdb::AppDatabase& db, PlayerWallet::UndoneTx&, const PlayerWallet::UndoneFamily& family) {
        for (std::size_t i = 1; i < family.size(); ++i)
            if (auto s = wallet_->RestoreUndone(db, family[i]); !s) return s;
        return Status{};
    });
    const auto up = giveUpWithChild(coinRow(kCoinA));
    ASSERT_EQ(hooksDue(up.parent), up.child + " " + up.parent);
    const int32_t at = mineOnTop({rawOf(*wallet_, up.parent)}, up.decided - 1);
    ASSERT_TRUE(waitAdvancing([&] {
        auto child = txRow(up.child);
        return wallet_->Progress().ScanHeight >= at && redone(*wallet_, up.parent) && child && child->Status == 0;
    })) << "the child was not stored again";
    EXPECT_EQ(hooksDue(up.parent), "");

    failing = false;
    restart();
    {
        std::lock_guard lock(watch_->mu);
        watch_->announcing.clear();
    }
    wallet_->Start();
    // The start announces what it keeps once the undo hooks due have run.
    const auto child = bch::hashFromHex(up.child).value();
    ASSERT_TRUE(waitAdvancing([&] { return announcing(child) && hooksDue(up.parent).empty(); }))
        << "the child is not announced";
    std::lock_guard lock(mu);
    EXPECT_EQ(ran[up.child], 0) << "the undo hook of a child stored again ran";
    EXPECT_EQ(ran[up.parent], 0);
    EXPECT_TRUE(txRow(up.child)) << "the child's rows went";
}

// A parent that its own block decides leaves its outputs in the chain: a
// child given up with it waits for a spend of its own coins, and a block
// that holds it however much later redoes it.
TEST_F(OwnTxOverLightClient, AChildGivenUpWithAParentMinedAfterAllWaitsForItsOwnCoins) {
    // More blocks than the spacing of the fixture's chain keeps within two
    // hours of the clock.
    useClockDatedChain(false);
    startSynced();
    std::atomic<int> childRedos{0};
    std::string childId;
    test::ScopedOwnTxRedo redo([&](tdb::AppDatabase&, PlayerWallet::UndoneTx& redone, const PlayerWallet::UndoneFamily&) {
        if (redone.tx.TxHash == childId) ++childRedos;
        return Status{};
    });
    const auto up = giveUpWithChild(coinRow(kCoinA));
    const bch::Transaction child = rawOf(*wallet_, up.child);
    childId = up.child;  // before any block holds it
    const int32_t at = mineOnTop({rawOf(*wallet_, up.parent)}, up.decided - 1);
    ASSERT_TRUE(waitPaced([&] { return wallet_->Progress().ScanHeight >= at && redone(*wallet_, up.parent); }));
    // At a pace the peer keeps up with.
    const auto mineTo = [&](int32_t height) {
        const int32_t top = peer_->mine(height - tip());
        return waitPaced([&] { return wallet_->Progress().ScanHeight >= top; });
    };
    // Its parent's records end once its block is deep; the child's stay.
    ASSERT_TRUE(mineTo(at + 6));
    EXPECT_TRUE(waitPaced([&] { return !wallet_->IsGivenUp(up.parent); }));
    EXPECT_TRUE(wallet_->IsGivenUp(up.child)) << "the child's record ended with its parent's block";
    EXPECT_TRUE(wallet_->UndoneRecord(up.child));

    const int32_t childAt = mineOnTop({child});
    ASSERT_TRUE(waitPaced([&] { return wallet_->Progress().ScanHeight >= childAt; }));
    EXPECT_TRUE(waitPaced([&] {
        auto row = txRow(up.child);
        return row && row->Status == 1 && row->BatchID == row->ID && redone(*wallet_, up.child);
    })) << "the child was not redone";
    EXPECT_EQ(childRedos.load(), 1);
    EXPECT_EQ(txRow(up.child)->Type, "COIN SEND");
    ASSERT_TRUE(mineTo(childAt + 5));
    EXPECT_TRUE(waitPaced([&] { return !wallet_->IsGivenUp(up.child); })) << "its own block did not end it";
}

// The given-up record that a block's redo reads is written in the undo's
// database transaction: when it cannot be written, nothing of the undo
// stands, whether a block gave the payment up or every peer refused it at
// its first send.
TEST_F(OwnTxOverLightClient, AnUndoWhoseGivenUpRecordCannotBeWrittenLeavesNothingUndone) {
    startSynced();
    // No room while the switch is stored.
    for (const char* when : {"INSERT", "UPDATE"})
        ASSERT_TRUE(tdb::Open().value()->Queryx(std::string("CREATE TRIGGER NO_GIVEN_UP_") + when + " BEFORE " + when +
                                                " ON CONFIGURATION WHEN NEW.NAME GLOB 'wallet-own-given-up_*' AND "
                                                "EXISTS (SELECT 1 FROM CONFIGURATION WHERE NAME = 'test-no-room') "
                                                "BEGIN SELECT RAISE(ABORT, 'no room for the record'); END"));
    const auto noRoom = [](bool on) {
        auto& settings = tdb::maps::PlayerConfigurationMap();
        if (on) settings.SetConfiguration("test-no-room", "1");
        else settings.RemoveConfiguration("test-no-room");
    };
    struct Case {
        const char* name;
        int64_t coin;
        bool refused;
    };
    for (const Case& c :
         {Case{"refused at its first send", kCoinA, true}, Case{"given up by a block", kCoinB, false}}) {
        SCOPED_TRACE(c.name);
        noRoom(true);
        const DbUxto coin = coinRow(c.coin);
        auto tx = payment(coin, 10'000);
        const std::string id = tx.TxBuilder->TxHashString;
        test::LogCapture log;
        int32_t decided = 0;
        if (c.refused) {
            peer_->setTxAnswerFor(tx.TxBuilder->RawTx.hash(), bch::RejectCode::Invalid,
                                  "bad-txns-inputs-missingorspent");
            ASSERT_FALSE(wallet_->PersistAndBroadcastTransaction(tx)) << "not refused";
            EXPECT_NE(log.text().find("Failed to undo refused transaction " + id), std::string::npos) << log.text();
        } else {
            ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
            peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
            decided = mineOnTop({strangerSpend({coin})});
            ASSERT_TRUE(waitAdvancing([&] {
                return log.text().find("Failed to undo the given-up transaction " + id) != std::string::npos;
            })) << log.text();
        }
        const auto row = txRow(id);
        ASSERT_TRUE(row) << "its rows went";
        EXPECT_EQ(row->Status, 0);
        EXPECT_EQ(coinRow(c.coin).Status, 1);
        EXPECT_EQ(coinRow(c.coin).TxOutID, row->ID);
        EXPECT_FALSE(wallet_->UndoneRecord(id));
        EXPECT_EQ(hooksDue(id), "");
        EXPECT_FALSE(givenUpStored(id));
        EXPECT_FALSE(wallet_->IsGivenUp(id));
        // Still kept as its rows are: pending, announced as before, and
        // given up by the next block that spends its coin otherwise (on a
        // branch in place of the first one for the block's case).
        EXPECT_EQ(wallet_->PendingTransactions(), std::vector<std::string>{id});
        if (!c.refused) {
            EXPECT_TRUE(announcing(tx.TxBuilder->RawTx.hash())) << "no longer announced";
        }
        noRoom(false);
        auto other = strangerSpend({coin});
        other.outputs.front().value -= 1'000;
        if (c.refused) mineOnTop({other});
        else mineOnTop({other}, decided - 1);
        EXPECT_TRUE(waitAdvancing([&] { return wallet_->IsGivenUp(id) && !txRow(id); })) << "not given up";
        EXPECT_TRUE(wallet_->PendingTransactions().empty());
        EXPECT_TRUE(waitAdvancing([&] { return !announcing(tx.TxBuilder->RawTx.hash()); }));
    }
}

// A block that holds a payment while its undo commits finds it kept or
// given up, never neither: one that a block took between the undo's commit
// and its move to the given-up ones is redone at once, at that block; a
// block without it leaves it undone.
TEST_F(OwnTxOverLightClient, APaymentABlockTakesWhileItsUndoCommitsIsRedone) {
    startSynced();
    struct Case {
        const char* name;
        int64_t coin;
        bool inBlock;
    };
    int64_t open = openValue();
    for (const Case& c :
         {Case{"the block holds it", kCoinA, true}, Case{"the block holds nothing of it", kCoinB, false}}) {
        SCOPED_TRACE(c.name);
        auto tx = payment(coinRow(c.coin), 10'000);
        const std::string id = tx.TxBuilder->TxHashString;
        const int64_t change = tx.TxBuilder->CashBack->Amount;
        peer_->setTxAnswerFor(tx.TxBuilder->RawTx.hash(), bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
        int32_t at = 0;
        setAfterUndoCommitForTesting([&](const std::vector<std::string>& ids) {
            if (ids != std::vector<std::string>{id}) return;
            at = c.inBlock ? mineOnTop({tx.TxBuilder->RawTx}) : mineOnTop({});
            // The report has run once the block's passes have begun: the
            // extractor stores the payment, or its scan reaches a later block.
            EXPECT_TRUE(waitAdvancing(
                [&] { return c.inBlock ? txRow(id).has_value() : wallet_->Progress().ScanHeight >= at; }));
        });
        const bool sent = wallet_->PersistAndBroadcastTransaction(tx).has_value();
        setAfterUndoCommitForTesting(nullptr);
        ASSERT_FALSE(sent) << "not refused";
        ASSERT_GT(at, 0) << "the undo did not commit";
        EXPECT_TRUE(wallet_->IsGivenUp(id));
        if (!c.inBlock) {
            EXPECT_FALSE(txRow(id));
            EXPECT_FALSE(redone(*wallet_, id));
            EXPECT_EQ(openValue(), open);
            continue;
        }
        open += change - c.coin;
        EXPECT_TRUE(waitAdvancing([&] {
            auto row = txRow(id);
            return row && row->Status == 1 && row->BatchID == row->ID && redone(*wallet_, id) && openValue() == open;
        })) << "not redone; open " << openValue() << ", want " << open;
        EXPECT_EQ(wallet_->UndoneRecord(id)->kept["redoneAt"], at);
        EXPECT_EQ(coinRow(c.coin).Status, 1);
        const auto kept = wallet_->KeptTransactions();
        EXPECT_NE(std::find(kept.begin(), kept.end(), id), kept.end()) << "not kept as mined";
        EXPECT_TRUE(wallet_->PendingTransactions().empty());
    }
}

// A reorganisation that replaces the spend which gave a payment up by
// another spend of the same coin decides its record too: the records of
// the payment and of the child given up with it end once that block is
// about 6 deep.
TEST_F(OwnTxOverLightClient, GivenUpRecordsEndOnceAnotherSpendOfTheirCoinIsDeep) {
    startSynced();
    const DbUxto coin = coinRow(kCoinA);
    const auto up = giveUpWithChild(coin);
    auto other = strangerSpend({coin});
    other.outputs.front().value -= 1'000;
    const int32_t again = mineOnTop({other}, up.decided - 1);
    while (tip() < again + 4) mineAndScan();
    EXPECT_TRUE(bothGivenUp(up)) << "dropped before the other spend is deep";
    mineAndScan();
    EXPECT_TRUE(waitAdvancing([&] { return !wallet_->IsGivenUp(up.parent) && !wallet_->IsGivenUp(up.child); }));
    EXPECT_FALSE(givenUpStored(up.parent) || givenUpStored(up.child));
    EXPECT_FALSE(wallet_->UndoneRecord(up.parent) || wallet_->UndoneRecord(up.child));
}

// A shop order paid over the light client and delivered, on the real
// catalogues, inventory and boats, with plenty of coins; the world clock's
// tick docks a boat at sea.
class ShopOverLightClient : public OwnTxOverLightClient {
protected:
    static constexpr int64_t kCoin = 5'000'000;
    static constexpr int64_t kArrival = 2;  // the block at which a boat sent to sea docks
    static constexpr int64_t kSailArrival = 3;  // the same for a boat sailed with its journey's record

    ShopOverLightClient() {
        EXPECT_TRUE(tdb::catalogue::LoadShopCatalogFromJson(tdb::catalogue::kShopJson));
        auto db = tdb::Open().value();
        EXPECT_TRUE(db->InventoryLocation.Set("IsDefault", 0).Where("IsDefault", "=", 1).Update());
        EXPECT_TRUE(db->InventoryLocation.Set("IsDefault", 1).Where("Code", "=", std::string(kHome)).Update());
        resetCaches();
        shop::installBoatMaker(boats_);
        test::RegtestChainOptions options;
        // One coin for each order whose payment is given up for good.
        options.payments = {{20, ownScript(0), kCoin}, {30, ownScript(1), kCoin}, {40, ownScript(0), kCoin},
                            {50, ownScript(1), kCoin}, {60, ownScript(0), kCoin}, {70, ownScript(1), kCoin}};
        startCoins_ = options.payments.size();
        useChain(std::move(options), false);
    }
    ~ShopOverLightClient() override { shop::installBoatMaker(nullptr); }

    // Pays and delivers an order of these items; its payment.
    bch::Transaction buy(const std::vector<std::string>& codes) {
        EXPECT_TRUE(shop_.OpenNewOrder(tdb::CurrentPlayer()));
        for (const auto& code : codes) EXPECT_TRUE(shop_.AddOrderItem(code, 1)) << code;
        std::set<std::string> before;
        for (const auto& tx : peer_->receivedTxs()) before.insert(tx.txid());
        auto paid = shop_.ConfirmOrder();
        EXPECT_TRUE(paid) << paid.error().message();
        // Another pending payment may be announced again meanwhile.
        std::vector<bch::Transaction> sent;
        for (const auto& tx : peer_->receivedTxs())
            if (!before.contains(tx.txid())) sent.push_back(tx);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? bch::Transaction{} : sent.back();
    }
    std::optional<tdb::models::DbSalesOrder> orderOf(const bch::Transaction& payment) {
        auto row = txRow(payment.txid());
        if (!row) return std::nullopt;
        return tdb::Open().value()->SalesOrder.Where("TxID", "=", row->ID).FirstOrDefault().value();
    }
    static int32_t orderStatus(int32_t id) {
        return tdb::Open().value()->SalesOrder.Where("ID", "=", id).First().value().Status;
    }
    static std::string boatOf(int32_t order) {
        return tdb::maps::PlayerConfigurationMap().GetConfiguration(inv::salesOrderBoatSetting(order));
    }
    static int64_t boats() {
        return tdb::Open().value()->InventoryLocation.Where("Type", "=", "VEHICLE").Count().value();
    }
    // Iron held at a location, or anywhere (the holds of boats too).
    static int64_t iron(std::optional<std::string> at = std::nullopt) {
        auto db = tdb::Open().value();
        auto q = db->Inventory.Where("AssetTypeID", "=", tdb::maps::AssetMap().GetAssetTypeByCode("FE")->ID);
        if (at) q.Where("InventoryLocationID", "=", db->InventoryLocation.Where("Code", "=", *at).First().value().ID);
        const auto lines = q.ToList().value();
        int64_t n = 0;
        for (const auto& line : lines) n += line.Quantity;
        return n;
    }
    // The player uses up all iron: an undo finds only what the case puts
    // where it says.
    static void useAllIron() {
        auto db = tdb::Open().value();
        const int32_t fe = tdb::maps::AssetMap().GetAssetTypeByCode("FE")->ID;
        const auto lines = db->Inventory.Where("AssetTypeID", "=", fe).ToList().value();
        for (const auto& line : lines) {
            if (line.Quantity <= 0) continue;
            const auto at = db->InventoryLocation.Where("ID", "=", line.InventoryLocationID).First().value();
            EXPECT_TRUE(inv::Service().DropItem(at.Code, "FE", line.Quantity));
        }
        resetCaches();
    }
    static std::string leftForLater(const bch::Transaction& payment) {
        return tdb::maps::PlayerConfigurationMap().GetConfiguration("wallet-own-later_" + payment.txid());
    }
    void sendToSea(const std::string& boat) {
        game::TravelRoute route;
        route.StartPoint = kHome;
        route.DestinationPoint = "AL";
        route.DepartureTime = kArrival - 1;
        route.ExpectedArrivalTime = kArrival;
        route.TransactionHash = std::string(64, 'e');
        ASSERT_TRUE(game::setVehicleRoute(*env_, boat, route));
    }
    // A tick of the world clock: a boat at sea docks, and then what waits
    // for a boat in port runs.
    void tick() {
        game::WorldTicker ticker(env_, boats_, [] { return int64_t{1'000}; });
        ticker.Tick(kArrival, false);
        resetCaches();
    }
    // The payment's coins spent otherwise in a block, the node having
    // forgotten it: the height of that block, once the undo's hooks ran.
    int32_t giveUp(const bch::Transaction& payment, int32_t order) {
        peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
        bch::Transaction other;
        for (const auto& in : payment.inputs) other.inputs.push_back(bch::TxIn{in.prevout, {}, 0xFFFFFFFF});
        other.outputs.push_back({1'000, bch::payToAddress(strangerAddress())});
        const int32_t decided = mineOnTop({other});
        EXPECT_TRUE(waitAdvancing([&] { return wallet_->IsGivenUp(payment.txid()) && orderStatus(order) == 5; }))
            << "not given up";
        resetCaches();
        return decided;
    }
    // A block of another branch holds the payment after all.
    void mineAfterAll(const bch::Transaction& payment, int32_t decided, int32_t order) {
        mineOnTop({payment}, decided - 1);
        EXPECT_TRUE(waitAdvancing([&] {
            auto row = txRow(payment.txid());
            return row && row->Status == 1 && orderStatus(order) == 4;
        })) << "not redone";
        resetCaches();
    }

    // A boat of the player's that no order names, made as a delivery makes one.
    static std::string extraBoat() {
        auto db = tdb::Open().value();
        db->BeginTran();
        auto boat = shop::makeFishingBoat(*db);
        EXPECT_TRUE(boat) << boat.error().message();
        EXPECT_TRUE(db->CommitTran());
        resetCaches();
        return boat.value_or("");
    }
    // Sends the boat to sea as a journey whose record the peers hold: the
    // world clock's tick before its arrival records its hold as the cargo
    // it docks with (as at a start); the height at which it arrives.
    int64_t sail(const std::string& boat) {
        game::TravelRoute route;
        route.StartPoint = kHome;
        route.DestinationPoint = "AL";
        route.DepartureTime = 1;
        route.ExpectedArrivalTime = kSailArrival;
        route.TransactionHash = boat;  // a boat's code is as long as a journey's hash
        EXPECT_TRUE(game::setVehicleRoute(*env_, boat, route));
        tickAt(1);
        EXPECT_TRUE(boats_->HasChain(boat)) << "no journey record";
        return kSailArrival;
    }
    void tickAt(int64_t height) {
        game::WorldTicker ticker(env_, boats_, [] { return int64_t{1'000}; });
        ticker.Tick(height, false);
        resetCaches();
    }
    static void addIron(const std::string& at, int64_t n) {
        EXPECT_TRUE(inv::Service().MoveToInventoryWithOverAllocation(inv::MoveRequest{std::vector<inv::MoveRequestItem>{{"FE", 0, n}}, at}));
        resetCaches();
    }
    // The payment, mined at height minedAt after its first give-up, given
    // up again: a longer branch from below its block spends its coins
    // otherwise.
    void giveUpAgain(const bch::Transaction& payment, int32_t minedAt, int32_t order) {
        peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
        bch::Transaction other;
        for (const auto& in : payment.inputs) other.inputs.push_back(bch::TxIn{in.prevout, {}, 0xFFFFFFFF});
        other.outputs.push_back({1'000, bch::payToAddress(strangerAddress())});
        mineOnTop({other}, minedAt - 1);
        EXPECT_TRUE(waitAdvancing([&] { return orderStatus(order) == 5; })) << "not given up again";
        resetCaches();
    }

    static constexpr const char* kHome = "FE";
    std::shared_ptr<game::GameEnv> env_ = game::makeLiveGameEnv(game::serviceGameHooks());
    std::shared_ptr<game::BoatWorld> boats_ = game::makeBoatWorld(env_, game::GameDb());
    shop::shopService shop_{clock_};
};

// A delivered order whose payment is given up takes its goods back from
// wherever the player holds them, and its boat: one at sea when it docks,
// one another thread is changing once it can. Mined after all, the payment
// gives each quantity back where it was taken (home once that place is
// gone) and a boat for one taken back, and nothing is taken after that:
// not when a boat docks, not at the next start.
TEST_F(ShopOverLightClient, AGivenUpDeliveredOrderTakesItsGoodsBackWhereverTheyAre) {
    enum class Goods { Moved, OwnHold, OtherHold, AtSeaDocksBefore, AtSeaDocksAfter, BoatBeingChanged };
    struct Case {
        const char* name;
        Goods goods;
    };
    // Where the iron is once the payment is mined: where it was taken from
    // (the boat's hold went home with it), home for a place gone since, or
    // still in the hold for what was never taken.
    const Case cases[] = {
        {"moved to another city", Goods::Moved},
        {"in the hold of its boat in port", Goods::OwnHold},
        {"in the hold of another boat in port, sunk before the payment is mined", Goods::OtherHold},
        {"in the hold of its boat at sea, docking before the payment is mined", Goods::AtSeaDocksBefore},
        {"in the hold of its boat at sea, docking after the payment is mined", Goods::AtSeaDocksAfter},
        {"at home, its boat being changed", Goods::BoatBeingChanged},
    };
    startSynced();
    std::vector<int32_t> orders;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string other;  // a boat of an earlier order
        for (const auto& l : tdb::maps::InvLocationMap().GetVehicleLocations()) other = l.Code;
        useAllIron();
        const int64_t boatsBefore = boats();
        const auto payment = buy({"fishing-boat", "FE_100"});
        resetCaches();
        const auto order = orderOf(payment);
        ASSERT_TRUE(order);
        ASSERT_EQ(order->Status, 4);
        orders.push_back(order->ID);
        const std::string boat = boatOf(order->ID);
        ASSERT_FALSE(boat.empty());
        ASSERT_EQ(boats(), boatsBefore + 1);
        ASSERT_EQ(iron(), 100);
        std::string place = kHome;
        if (c.goods == Goods::Moved) place = "AL";
        if (c.goods == Goods::OwnHold || c.goods == Goods::AtSeaDocksBefore || c.goods == Goods::AtSeaDocksAfter)
            place = boat;
        if (c.goods == Goods::OtherHold) place = other;
        ASSERT_FALSE(place.empty());
        if (place != kHome) {
            ASSERT_TRUE(inv::Service().DoInventoryTransfer(kHome, {{place, "FE", 100}}));
        }
        const bool atSea = c.goods == Goods::AtSeaDocksBefore || c.goods == Goods::AtSeaDocksAfter;
        if (atSea) sendToSea(boat);

        std::promise<void> release, locked;
        std::thread changer;
        if (c.goods == Goods::BoatBeingChanged) {
            changer = std::thread([&] {
                std::lock_guard lock(game::boatStateMutex());
                locked.set_value();
                release.get_future().wait();
            });
            locked.get_future().wait();
        }
        const int32_t decided = giveUp(payment, order->ID);
        if (changer.joinable()) {
            release.set_value();
            changer.join();
        }
        // What is at sea, or behind a lock, waits; the rest is taken back.
        const bool boatWaits = atSea || c.goods == Goods::BoatBeingChanged;
        EXPECT_EQ(iron(), (atSea ? 100 : 0));
        EXPECT_EQ(boats(), boatsBefore + (boatWaits ? 1 : 0));
        EXPECT_EQ(leftForLater(payment).empty(), !boatWaits) << leftForLater(payment);
        if (c.goods == Goods::AtSeaDocksBefore) {
            // What waits for the boat outlives a stop.
            restart();
            wallet_->Start();
            ASSERT_TRUE(waitAdvancing(
                [&] { return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == tip(); }));
            EXPECT_EQ(boats(), boatsBefore + 1);
            tick();
            EXPECT_EQ(iron(), 0);
            EXPECT_EQ(boats(), boatsBefore);
            EXPECT_EQ(leftForLater(payment), "");
        }
        if (c.goods == Goods::OtherHold) {
            ASSERT_TRUE(game::DestroyVehicle(*env_, other));
            resetCaches();
        }
        const std::string backAt = c.goods == Goods::Moved            ? std::string("AL")
                                   : c.goods == Goods::AtSeaDocksAfter ? boat
                                                                       : std::string(kHome);
        const int64_t boatsPaid = boatsBefore + 1 - (c.goods == Goods::OtherHold ? 1 : 0);

        mineAfterAll(payment, decided, order->ID);
        EXPECT_EQ(iron(), 100);
        EXPECT_EQ(iron(backAt), 100);
        EXPECT_EQ(boats(), boatsPaid);
        EXPECT_FALSE(boatOf(order->ID).empty());
        EXPECT_EQ(leftForLater(payment), "");
        tick();
        EXPECT_EQ(iron(), 100);
        EXPECT_EQ(boats(), boatsPaid);
        EXPECT_EQ(orderStatus(order->ID), 4);
    }

    // The next start takes nothing of a paid order.
    const int64_t boatsNow = boats(), ironNow = iron();
    restart();
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] { return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == tip(); }));
    wallet_->RunLeftForLater();
    tick();
    EXPECT_EQ(boats(), boatsNow);
    EXPECT_EQ(iron(), ironNow);
    for (const int32_t id : orders) EXPECT_EQ(orderStatus(id), 4) << id;
}

// A redo whose package hook fails commits the payment's rows alone; the
// next start gives the goods back and delivers the order again, once.
TEST_F(ShopOverLightClient, AnOrderWhoseRedoHookFailedIsDeliveredAgainAtTheNextStart) {
    startSynced();
    useAllIron();
    const auto payment = buy({"FE_100"});
    resetCaches();
    const auto order = orderOf(payment);
    ASSERT_TRUE(order);
    ASSERT_EQ(order->Status, 4);
    ASSERT_EQ(iron(), 100);
    const int32_t decided = giveUp(payment, order->ID);
    ASSERT_EQ(iron(), 0);

    std::atomic<bool> failing{true};
    test::ScopedOwnTxRedo hook([&](tdb::AppDatabase&, PlayerWallet::UndoneTx&, const PlayerWallet::UndoneFamily&) {
        return failing.load() ? Status(fail("the hook fails")) : Status{};
    });
    const int32_t at = mineOnTop({payment}, decided - 1);
    ASSERT_TRUE(waitAdvancing([&] {
        auto row = txRow(payment.txid());
        return wallet_->Progress().ScanHeight >= at && row && row->Status == 1 && redone(*wallet_, payment.txid());
    })) << "not redone";
    resetCaches();
    EXPECT_EQ(orderStatus(order->ID), 5);
    EXPECT_EQ(iron(), 0);

    failing = false;
    restart();
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] {
        return orderStatus(order->ID) == 4 &&
               tdb::maps::PlayerConfigurationMap().GetConfiguration("wallet-own-redo-due_" + payment.txid()).empty();
    })) << "the order stays undone";
    resetCaches();
    EXPECT_EQ(iron(), 100);
    EXPECT_EQ(iron(kHome), 100);
    const auto record = wallet_->UndoneRecord(payment.txid());
    ASSERT_TRUE(record);
    ASSERT_EQ(record->redoMoved.size(), 1u);
    EXPECT_EQ(record->redoMoved.front().quantity, 100);

    // Nothing more at the start after: the player's use of the goods stands.
    ASSERT_TRUE(inv::Service().DropItem(kHome, "FE", 40));
    resetCaches();
    restart();
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] { return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == tip(); }));
    mineAndScan();
    resetCaches();
    EXPECT_EQ(iron(), 60);
    EXPECT_EQ(orderStatus(order->ID), 4);
}

// What a given-up order still waits for sits aboard one boat away: only
// that boat's hold gives it, once the boat is in port, and no more than it
// held at the give-up; the goods the player paid for since stay. Goods not
// on a boat are taken at once, and what no longer exists is a shortfall
// whatever a boat holds.
TEST_F(ShopOverLightClient, AGivenUpOrderTakesWhatWaitsAboardABoatFromThatBoatAlone) {
    enum class Boat { AtSea, InPortLocked, Sunk };
    struct Case {
        const char* name;
        int64_t aboard;  // of the 100 delivered; the rest was used
        Boat boat;
        bool restart;  // between the give-up and the docking
    };
    const Case cases[] = {
        {"one unit at sea", 1, Boat::AtSea, false},
        {"the whole order at sea, over a restart", 100, Boat::AtSea, true},
        {"one unit in port, the boats' lock held at the give-up", 1, Boat::InPortLocked, false},
        {"one unit at sea, the boat sunk while it waits", 1, Boat::Sunk, false},
    };
    startSynced();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useAllIron();
        const std::string boat = extraBoat();
        const auto payment = buy({"FE_100"});
        resetCaches();
        const auto order = orderOf(payment);
        ASSERT_TRUE(order);
        ASSERT_EQ(iron(kHome), 100);
        ASSERT_TRUE(inv::Service().DoInventoryTransfer(kHome, {{boat, "FE", c.aboard}}));
        if (c.aboard < 100) {
            ASSERT_TRUE(inv::Service().DropItem(kHome, "FE", 100 - c.aboard));
        }
        resetCaches();
        const int64_t arrival = c.boat == Boat::InPortLocked ? 0 : sail(boat);

        std::promise<void> release, locked;
        std::thread changer;
        if (c.boat == Boat::InPortLocked) {
            changer = std::thread([&] {
                std::lock_guard lock(game::boatStateMutex());
                locked.set_value();
                release.get_future().wait();
            });
            locked.get_future().wait();
        }
        std::optional<test::LogCapture> log;
        log.emplace();
        giveUp(payment, order->ID);
        if (changer.joinable()) {
            release.set_value();
            changer.join();
        }
        if (c.aboard < 100) {
            const std::string shortfall = "takes back only " + std::to_string(c.aboard) + " of 100 FE";
            EXPECT_NE(log->text().find(shortfall + ": the rest is no longer held"), std::string::npos) << log->text();
        }
        EXPECT_EQ(iron(boat), c.aboard);
        EXPECT_NE(leftForLater(payment).find("\"aboard\":[{\"boat\":\"" + boat + "\",\"code\":\"FE\",\"quantity\":" +
                                             std::to_string(c.aboard) + "}]"),
                  std::string::npos)
            << leftForLater(payment);

        // Paid for since, and home before the boat is in port.
        buy({"FE_100"});
        resetCaches();
        ASSERT_EQ(iron(kHome), 100);
        if (c.restart) {
            restart();
            wallet_->Start();
            ASSERT_TRUE(waitAdvancing(
                [&] { return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == tip(); }));
            EXPECT_EQ(iron(kHome), 100);
        }
        if (c.boat == Boat::Sunk) {
            ASSERT_TRUE(game::DestroyVehicle(*env_, boat));
            resetCaches();
        }
        log.emplace();
        tickAt(std::max<int64_t>(arrival, 1));
        EXPECT_EQ(iron(kHome), 100);
        EXPECT_EQ(iron(), 100);
        EXPECT_EQ(leftForLater(payment), "");
        if (c.boat == Boat::Sunk) {
            EXPECT_NE(log->text().find("boat " + boat + " that held them is gone"), std::string::npos) << log->text();
        } else {
            EXPECT_EQ(iron(boat), 0);
        }
    }
}

// Mined after all while a part waits aboard a boat at sea, the payment's
// order counts that part as the player's again; given up once more, it
// takes back what the redo gave and that part, from that boat: no more.
TEST_F(ShopOverLightClient, AGiveUpAfterARedoTakesWhatTheRedoGaveAndWhatStillWaited) {
    startSynced();
    useAllIron();
    const std::string boat = extraBoat();
    const auto payment = buy({"FE_100"});
    resetCaches();
    const auto order = orderOf(payment);
    ASSERT_TRUE(order);
    ASSERT_TRUE(inv::Service().DoInventoryTransfer(kHome, {{boat, "FE", 60}}));
    resetCaches();
    const int64_t arrival = sail(boat);

    const int32_t decided = giveUp(payment, order->ID);
    EXPECT_EQ(iron(kHome), 0);
    EXPECT_EQ(iron(boat), 60);
    // Paid with a coin of its own: the payment's coin is spent otherwise.
    buy({"FE_100"});
    resetCaches();
    ASSERT_EQ(iron(kHome), 100);
    mineAfterAll(payment, decided, order->ID);
    EXPECT_EQ(iron(kHome), 140);
    EXPECT_EQ(iron(boat), 60);

    giveUpAgain(payment, decided, order->ID);
    EXPECT_EQ(iron(kHome), 100);
    EXPECT_EQ(iron(boat), 60);
    tickAt(arrival);
    EXPECT_EQ(iron(kHome), 100);
    EXPECT_EQ(iron(boat), 0);
    EXPECT_EQ(iron(), 100);
    EXPECT_EQ(leftForLater(payment), "");
}

// A redo that gave nothing back and found nothing waiting (the goods were
// all used) leaves nothing for a later give-up to take.
TEST_F(ShopOverLightClient, AGiveUpAfterARedoThatGaveNothingTakesNothing) {
    startSynced();
    useAllIron();
    const auto payment = buy({"FE_100"});
    resetCaches();
    const auto order = orderOf(payment);
    ASSERT_TRUE(order);
    ASSERT_TRUE(inv::Service().DropItem(kHome, "FE", 100));
    resetCaches();
    const int32_t decided = giveUp(payment, order->ID);
    buy({"FE_100"});
    resetCaches();
    ASSERT_EQ(iron(kHome), 100);
    mineAfterAll(payment, decided, order->ID);
    EXPECT_EQ(iron(kHome), 100);
    giveUpAgain(payment, decided, order->ID);
    EXPECT_EQ(iron(kHome), 100);
    EXPECT_EQ(leftForLater(payment), "");
}

// Goods a give-up took from a boat's hold come home when the payment is
// mined after all: the boat may have sailed since, and docking gives it
// back the cargo it sailed with.
TEST_F(ShopOverLightClient, ARedoGivesWhatItTakesBackFromAHoldHome) {
    startSynced();
    useAllIron();
    const std::string boat = extraBoat();
    const auto payment = buy({"FE_100"});
    resetCaches();
    const auto order = orderOf(payment);
    ASSERT_TRUE(order);
    ASSERT_TRUE(inv::Service().DoInventoryTransfer(kHome, {{boat, "FE", 100}}));
    addIron(boat, 1);
    const int32_t decided = giveUp(payment, order->ID);
    EXPECT_EQ(iron(boat), 1);
    EXPECT_EQ(iron(), 1);
    const int64_t arrival = sail(boat);

    mineAfterAll(payment, decided, order->ID);
    EXPECT_EQ(iron(boat), 1);
    EXPECT_EQ(iron(kHome), 100);
    tickAt(arrival);
    EXPECT_EQ(iron(boat), 1);
    EXPECT_EQ(iron(kHome), 100);
    EXPECT_EQ(iron(), 101);
}

// Goods of a given-up order in the player's open listing wait for it: a
// withdrawal whose goods are delivered gives them to the take-back, a
// buyer's taking ends it with a log line.
TEST_F(ShopOverLightClient, AGivenUpOrderTakesBackWhatAListingGivesBackWhenItIsWithdrawn) {
    const std::string token = tokenId('f');
    {
        tdb::models::DbSlpToken row;
        row.TokenID = token;
        row.TokenType = 1;
        row.Ticker = "FE";
        row.Name = "iron";
        ASSERT_TRUE(tdb::Open().value()->SlpToken.Insert(row));
        auto fe = tdb::maps::AssetMap().GetAssetTypeByCode("FE").value();
        fe.SlpTokenHex = token;
        ASSERT_TRUE(tdb::Open().value()->AssetType.Merge(fe));
        resetCaches();
    }
    const int32_t tokenRow = tdb::maps::SlpTokenMap().GetSlpTokenByHex(token).value().ID;
    const std::string ownAddress = extractAddressFromPubScript(ownScript(0), wallet_->NetParams());
    const std::string buyer = extractAddressFromPubScript(stranger_.lock, wallet_->NetParams());
    startSynced();
    struct Case {
        const char* name;
        bool withdrawn;  // else bought
    };
    const Case cases[] = {{"withdrawn by the player", true}, {"taken by a buyer", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useAllIron();
        const auto payment = buy({"FE_100"});
        resetCaches();
        const auto order = orderOf(payment);
        ASSERT_TRUE(order);
        // Listed: the goods leave the inventory, and the listing's row is
        // written once its announcement is in a block.
        {
            auto db = tdb::Open().value();
            ASSERT_TRUE(inv::Service().takeHeldItems(kHome, "FE", 10, *db, "short"));
        }
        tdb::models::DbPublicListing listing;
        listing.Type = "TOKEN-SELL";
        listing.AskingValue = 1'000;
        listing.Quantity = 10;
        listing.SellTxHash = std::string(64, c.withdrawn ? '7' : '8');
        listing.SellTxSequence = 1;
        listing.SlpTokenID = tokenRow;
        listing.SellingAddressStr = ownAddress;
        listing.WalletID = wallet_->DbWallet().ID;
        listing.Location = kHome;
        TxExtractorContainer announced;
        announced.TxHash = listing.SellTxHash;
        announced.ListToAdd = listing;
        addListing(*wallet_, announced);
        resetCaches();
        ASSERT_EQ(iron(), 90);

        test::LogCapture log;
        giveUp(payment, order->ID);
        EXPECT_EQ(iron(), 0);
        EXPECT_EQ(log.text().find("takes back only"), std::string::npos) << log.text();
        EXPECT_NE(leftForLater(payment).find("\"listing\":\"" + listing.SellTxHash + "\""), std::string::npos)
            << leftForLater(payment);
        tickAt(1);  // open: it waits
        EXPECT_NE(leftForLater(payment), "");

        MarketTxContainer close;
        close.Listing = tdb::Open().value()->PublicListing.Where("SellTxHash", "=", listing.SellTxHash).First().value();
        close.TxHash = listing.SellTxHash;
        close.CloseAddress = c.withdrawn ? ownAddress : buyer;
        if (c.withdrawn) {
            ASSERT_TRUE(moveTokensToInventory(token, 10, kHome, listing.SellTxHash));
        }
        closeMarketItem(close);
        resetCaches();
        EXPECT_EQ(iron(), c.withdrawn ? 10 : 0);
        tickAt(1);
        EXPECT_EQ(iron(), 0);
        EXPECT_EQ(leftForLater(payment), "");
        if (!c.withdrawn) {
            EXPECT_NE(log.text().find("in listing " + listing.SellTxHash + ": a buyer took it"), std::string::npos)
                << log.text();
        }
    }
}

// Refused by every peer for 144 blocks after a first send that the peers
// took, a payment is replaced by a spend of its coin back to the wallet; a
// peer that holds it part-way starts the count over. Until the replacement
// is mined nothing is freed and its output is held back, since only one of
// the two can be mined; then the payment is given up and the balance is the
// coin less the replacement's fee, held back again while a reorganisation
// keeps the replacement out of the chain.
TEST_F(OwnTxOverLightClient, APaymentEveryPeerRefusesForADayIsReplacedAndGivenUpOnceTheReplacementIsMined) {
    useClockDatedChain(true);
    startSynced();
    auto tx = payment(coinRow(kCoinA), 10'000);
    const std::string id = tx.TxBuilder->TxHashString;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    ASSERT_TRUE(held(id));
    const int64_t pendingBalance = openValue();
    ASSERT_EQ(pendingBalance, kCoinB + tx.TxBuilder->CashBack->Amount);

    // Held by the second node part-way (it answers that it has it): the
    // count starts over.
    refuseEverywhere(id, true);
    mineRefusedUntil(id, 10);
    peer2_->setTxAnswerFor(bch::hashFromHex(id).value(), bch::RejectCode::Duplicate, "txn-already-in-mempool");
    mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return wallet_->RefusedBlocks(id) == 0; })) << "the hold did not restart the count";

    test::LogCapture log;
    const std::string replacement = refusedUntilReplaced(id);
    ASSERT_FALSE(replacement.empty());
    EXPECT_NE(log.text().find("Replacing own transaction " + id + ", refused by every peer for 144 blocks, by " +
                              replacement),
              std::string::npos)
        << log.text();
    // Both pending: the payment's rows stand, its coin is the replacement's.
    ASSERT_TRUE(txRow(id));
    EXPECT_EQ(txRow(id)->Status, 0);
    ASSERT_TRUE(txRow(replacement));
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
    EXPECT_EQ(coinRow(kCoinA).TxOutID, txRow(replacement)->ID);
    const int64_t back = txRow(replacement)->TxReturnValue;
    EXPECT_GT(back, kCoinA - 1'000);
    EXPECT_LT(back, kCoinA);
    EXPECT_EQ(openValue(), pendingBalance) << "the payment's change and the replacement's output both counted";
    EXPECT_EQ(coinRow(back).Status, kUxtoHeldBack);
    EXPECT_EQ(tdb::GetWalletBalance(wallet_->DbWallet().ID).first, pendingBalance);
    // An earlier run stored it open: the start holds it back.
    restart();
    ASSERT_TRUE(tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.Uxto.Where("Value", "=", back).Set("Status", 0).Update();
    }));
    restart();
    EXPECT_EQ(coinRow(back).Status, kUxtoHeldBack) << "not held back at the start";
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] { return wallet_->Progress().ScanHeight == tip(); }));

    const int32_t mined = mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return !txRow(id); })) << "not given up";
    EXPECT_TRUE(waitAdvancing([&] { return wallet_->IsGivenUp(id); }));
    EXPECT_TRUE(waitAdvancing([&] { return openValue() == kCoinB + back; })) << "open: " << openValue();
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
    EXPECT_EQ(coinRow(kCoinA).TxOutID, txRow(replacement)->ID);
    EXPECT_EQ(inChain(replacement), 1);
    EXPECT_EQ(inChain(id), 0);
    EXPECT_TRUE(wallet_->PendingTransactions().empty());

    // A branch without it: held back again until a block holds it again.
    // The second node shares the chain: it goes before the chain changes.
    peer2_->stop();
    peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
    mineOnTop({}, mined - 1);
    ASSERT_TRUE(waitAdvancing([&] { return coinRow(back).Status == kUxtoHeldBack; })) << "not held back again";
    EXPECT_EQ(openValue(), kCoinB);
    ASSERT_TRUE(waitAdvancing([&] { return held(replacement); })) << "not announced again";
    mineAndScan();
    EXPECT_TRUE(waitAdvancing([&] { return openValue() == kCoinB + back; })) << "open: " << openValue();
}

// Mined after all while its replacement is pending, the payment stands: the
// replacement is given up, and the coin stays closed on the payment.
TEST_F(OwnTxOverLightClient, AReplacedPaymentMinedFirstGivesUpItsReplacement) {
    useClockDatedChain(false);
    startSynced();
    auto tx = payment(coinRow(kCoinA), 10'000);
    const std::string id = tx.TxBuilder->TxHashString;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    const int64_t change = tx.TxBuilder->CashBack->Amount;
    const std::string replacement = refusedUntilReplaced(id);
    ASSERT_FALSE(replacement.empty());

    peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
    int32_t height = 0;
    bch::BlockHash tipHash;
    peer_->withChain([&](test::RegtestChain& c) {
        height = c.extendWith({tx.TxBuilder->RawTx});
        tipHash = c.hash(height);
    });
    peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, tipHash}}});
    ASSERT_TRUE(waitAdvancing([&] { return !txRow(replacement) && txRow(id) && txRow(id)->Status == 1; }))
        << "the replacement was not given up";
    EXPECT_TRUE(waitAdvancing([&] { return wallet_->IsGivenUp(replacement); }));
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
    EXPECT_EQ(coinRow(kCoinA).TxOutID, txRow(id)->ID);
    EXPECT_TRUE(waitAdvancing([&] { return openValue() == kCoinB + change; })) << "open: " << openValue();
}

// A coinbase paying the wallet waits for 100 confirmations, also one an
// earlier run stored open, and goes with its block: at 99 it is neither
// counted nor picked (a node refuses its spend) and the view says so; at
// 100 it is both.
TEST_F(OwnTxOverLightClient, ACoinbaseIsSpendableFromItsHundredthConfirmation) {
    constexpr int64_t kMature = 50'0000'0000, kYoung = 25'0000'0000;
    const int32_t young = kChainLength - 97;  // 98 confirmations at the tip
    useChain({{{20, ownScript(0), kCoinA}, {30, ownScript(1), kCoinB}},
              601,
              std::nullopt,
              {},
              {{100, ownScript(0), kMature}, {young, ownScript(1), kYoung}}},
             false);
    const int32_t walletId = wallet_->DbWallet().ID;
    auto balance = [&] { return tdb::GetWalletBalance(walletId).first; };
    auto status = [&](int64_t value) {
        auto row = tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Uxto.Where("Value", "=", value).FirstOrDefault(); });
        return row && *row ? (*row)->Status : -1;
    };
    auto heldBack = [&] {
        return wallet_->Progress().ScanHeight == tip() && status(kYoung) == kUxtoHeldBack && status(kMature) == 0;
    };
    auto youngRows = [&] {
        return tdb::WithUnit([&](tdb::AppDatabase& db) { return db.Uxto.Where("Value", "=", kYoung).ToList(); }).value();
    };
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing([&] { return heldBack() && openCoins().size() == 3; })) << "no coinbase held back";

    // What an earlier run left: the young coinbase stored open.
    restart();
    ASSERT_TRUE(tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.Uxto.Where("Value", "=", kYoung).Set("Status", 0).Update();
    }));
    for (const auto& name : tdb::maps::PlayerConfigurationMap().GetKeys())
        if (name.starts_with("wallet-coinbase-held_")) tdb::maps::PlayerConfigurationMap().RemoveConfiguration(name);
    wallet_->Start();
    ASSERT_TRUE(waitAdvancing(heldBack)) << "the start did not hold back the coinbase stored open";

    // A branch from below its block, one block longer, with a coinbase of
    // its own there: the first goes, the branch's waits for its 100th
    // confirmation, now 99.
    const std::string first = youngRows().at(0).TxHash;
    bch::BlockHash branchTip;
    peer_->withChain([&](test::RegtestChain& c) {
        c.forkFrom(young - 1, c.tipHeight() - young + 2, 7);
        branchTip = c.hash(c.tipHeight());
    });
    peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, branchTip}}});
    ASSERT_TRUE(waitAdvancing([&] {
        auto rows = youngRows();
        return heldBack() && rows.size() == 1 && rows[0].TxHash != first;
    })) << "the coinbase of a disconnected block is still there";
    EXPECT_FALSE(txRow(first));
    EXPECT_EQ(balance(), kCoinA + kCoinB + kMature);
    auto view = wallet_->GetWalletView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->CurrentBalance, kCoinA + kCoinB + kMature);
    EXPECT_TRUE(std::any_of(view->Transactions.begin(), view->Transactions.end(), [](const auto& t) {
        return t.Value == kYoung && t.Status == kUxtoHeldBack;
    })) << "the view does not say the coinbase is held back";

    // More than the small coins, less than them and the young coinbase: a
    // mature coinbase pays, and a node takes it.
    auto b = NewTransactionBuilder(wallet_->BuilderContext());
    ASSERT_TRUE(b->AddOutput(strangerAddress(), 20'0000'0000));
    ASSERT_TRUE(b->MakeTx());
    ASSERT_TRUE(b->SignAndValidateTx());
    for (const auto& in : b->FinancingUxtos) EXPECT_NE(in.DbUxto.Value, kYoung) << "the young coinbase was picked";
    BaseTransaction tx;
    tx.TxBuilder = b;
    tx.CreateDate = wallet_->NowUnix();
    tx.TxType = "COIN SEND";
    const std::string id = b->TxHashString;
    auto sent = wallet_->PersistAndBroadcastTransaction(tx);
    ASSERT_TRUE(sent) << sent.error().message();
    ASSERT_TRUE(held(id));
    const int64_t change = b->CashBack->Amount;

    // The block that gives it its 100th confirmation makes it spendable.
    mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return status(kYoung) == 0; })) << "not released at 100 confirmations";
    ASSERT_TRUE(waitAdvancing([&] { return txRow(id) && txRow(id)->Status == 1; }));
    EXPECT_EQ(balance(), change + kYoung);
}

}  // namespace own_tx_test
}  // namespace
}  // namespace tlk::chainmote
