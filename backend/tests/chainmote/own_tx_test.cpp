// The player's own transactions over the real light client and a loopback
// regtest node that checks and mines what it is sent: a transaction that may
// be out is kept across a stop, announced again until a block holds it, and
// given up only when a block spends one of its coins otherwise; one every
// peer refuses at its first send is undone and never announced again; one
// every peer refuses for a day is replaced by a spend back to the wallet.
#include "tx_extractor_fixture.h"

#include "chainmote/neutrino/chain_service.h"
#include "chainmote/transaction_builder.h"
#include "platform/bch/text_util.h"
#include "platform/bch/wire_messages.h"
#include "support/log_capture.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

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
        SetChainServiceFactory([this](const neutrino::ChainServiceConfig& wallet) {
            neutrino::ChainServiceConfig c = wallet;
            c.DataDir = dir_.str();
            c.ChainParams = &chain_->params();
            c.ConnectPeers = {bch::cat("127.0.0.1:", peer_->port())};
            if (peer2_) c.ConnectPeers.push_back(bch::cat("127.0.0.1:", peer2_->port()));
            return neutrino::NewChainService(c);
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

    bool waitAdvancing(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (timers_->pending() > 0) timers_->advance(1s);
            std::this_thread::yield();
        }
        return true;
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
            return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == height && openCoins().size() == 2;
        })) << "open coins: " << openCoins().size();
    }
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
    BaseTransaction payment(const DbUxto& coin, std::optional<int64_t> pay = std::nullopt) {
        auto b = NewTransactionBuilder(wallet_->BuilderContext());
        b->AddInput(coin);
        EXPECT_TRUE(b->AddOutput(strangerAddress(), pay.value_or(coin.Value - 400)));
        EXPECT_TRUE(b->MakeTx());
        EXPECT_TRUE(b->SignAndValidateTx());
        BaseTransaction tx;
        tx.TxBuilder = b;
        tx.CreateDate = wallet_->NowUnix();
        tx.TxType = "COIN SEND";
        return tx;
    }

    // For a day of blocks: a chain whose new blocks are dated by the clock
    // (a light client refuses headers two hours ahead), served by one node,
    // or two; the wallet is loaded again, as its light client is built with
    // the peers it knows then.
    void useClockDatedChain(bool twoPeers) {
        peer_->stop();
        chain_ = std::make_shared<test::RegtestChain>(
            kChainLength, *systemClock(),
            test::RegtestChainOptions{{{20, ownScript(0), kCoinA}, {30, ownScript(1), kCoinB}}, 601, 3600, {}});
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
    // Mines blocks, each one's announcing seen before the next block, until
    // the wallet counts `blocks` refusing blocks for id; none may replace it.
    void mineRefusedUntil(const std::string& id, int32_t blocks) {
        while (wallet_->RefusedBlocks(id) < blocks) {
            const int32_t before = wallet_->RefusedBlocks(id);
            const int32_t height = peer_->mine(1);
            ASSERT_TRUE(waitPaced([&] { return wallet_->Progress().ScanHeight >= height; }));
            ASSERT_TRUE(waitPaced([&] { return wallet_->RefusedBlocks(id) > before; }))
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

    test::TempDir dir_;
    std::shared_ptr<test::RegtestChain> chain_;
    std::shared_ptr<test::RegtestPeer> peer_, peer2_;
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

// Dropped from every pool, a kept payment is announced again after the next
// block and mined; a block the wallet sees is what ends its announcing.
TEST_F(OwnTxOverLightClient, APaymentDroppedFromEveryPoolIsAnnouncedAgainAtTheNextBlock) {
    startSynced();
    auto tx = payment(coinRow(kCoinA), 10'000);
    const std::string id = tx.TxBuilder->TxHashString;
    ASSERT_TRUE(wallet_->PersistAndBroadcastTransaction(tx));
    peer_->withMempool([](const test::RegtestChain&, test::RegtestMempool& pool) { (void)pool.take(); });
    ASSERT_FALSE(held(id));

    mineAndScan();  // an empty block
    ASSERT_TRUE(waitAdvancing([&] { return held(id); })) << "not announced again after the block";
    EXPECT_EQ(wallet_->PendingTransactions(), std::vector<std::string>{id});
    mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return txRow(id)->Status == 1; }));
    EXPECT_TRUE(wallet_->PendingTransactions().empty());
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
    EXPECT_TRUE(wallet_->PendingTransactions().empty());
    EXPECT_TRUE(wallet_->IsGivenUp(parentId));
    EXPECT_TRUE(waitAdvancing([&] { return openValue() == kCoinB; })) << "open: " << openValue();
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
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

// Refused by every peer for 144 blocks after a first send that the peers
// took, a payment is replaced by a spend of its coin back to the wallet; a
// peer that holds it part-way starts the count over. Until the replacement
// is mined nothing is freed; then the payment is given up and the balance
// is the coin less the replacement's fee.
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

    mineAndScan();
    ASSERT_TRUE(waitAdvancing([&] { return !txRow(id); })) << "not given up";
    EXPECT_TRUE(wallet_->IsGivenUp(id));
    EXPECT_TRUE(waitAdvancing([&] { return openValue() == kCoinB + back; })) << "open: " << openValue();
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
    EXPECT_EQ(coinRow(kCoinA).TxOutID, txRow(replacement)->ID);
    EXPECT_EQ(inChain(replacement), 1);
    EXPECT_EQ(inChain(id), 0);
    EXPECT_TRUE(wallet_->PendingTransactions().empty());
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
    EXPECT_TRUE(wallet_->IsGivenUp(replacement));
    EXPECT_EQ(coinRow(kCoinA).Status, 1);
    EXPECT_EQ(coinRow(kCoinA).TxOutID, txRow(id)->ID);
    EXPECT_TRUE(waitAdvancing([&] { return openValue() == kCoinB + change; })) << "open: " << openValue();
}

}  // namespace own_tx_test
}  // namespace
}  // namespace tlk::chainmote
