// Sending a transaction over loopback regtest peers on manual time: the
// announce-and-serve exchange and what the wallet gets from it, the
// broadcaster's one-shot send, the memory-pool question and its count, and
// peers' reject texts that break the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "chainmote/neutrino/hub_fixture.h"
#include "platform/bch/chain_params.h"
#include "platform/bch/vectors.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace send_tx_test {

using bch::RejectCode;
using test::RegtestPeer;

// A transaction of its own for each n.
bch::Transaction makeTx(uint32_t n) {
    bch::Transaction tx;
    bch::TxIn in;
    in.prevout.hash[0] = 0x42;
    in.prevout.index = n;
    tx.inputs.push_back(in);
    tx.outputs.push_back({10'000, {0x51}});
    tx.lockTime = n;
    return tx;
}

class SendTest : public HubFixture {
protected:
    // n peers, the first the sync peer; all connected and silent on inv.
    void startPeers(size_t n) {
        chain = makeChain(20);
        for (size_t i = 0; i < n; ++i) peers.push_back(startPeer(chain));
        startSynced(*chain, *peers[0]);
        for (size_t i = 1; i < n; ++i) connect(*peers[i]);
    }
    std::vector<RegtestPeer*> all() const {
        std::vector<RegtestPeer*> out;
        for (const auto& p : peers) out.push_back(p.get());
        return out;
    }

    // Runs call in the background; once every peer has handled `request`
    // (and, for those in `served`, the tx they asked for) and the hub has
    // read all they sent, the 1.5 s window ends.
    void inWindow(const std::function<void()>& call, const std::string& request,
                  const std::set<RegtestPeer*>& served = {}, const std::function<void()>& meanwhile = {}) {
        std::map<RegtestPeer*, std::pair<int, int>> before;
        for (auto* p : all()) before[p] = {p->handled(request), p->handled("tx")};
        auto q = run(call);
        for (auto* p : all()) {
            ASSERT_TRUE(test::waitFor([&] { return p->handled(request) > before[p].first; })) << at(*p);
            if (served.contains(p)) {
                ASSERT_TRUE(test::waitFor([&] { return p->handled("tx") > before[p].second; })) << at(*p);
            }
        }
        if (meanwhile) meanwhile();
        for (auto* p : all()) ASSERT_TRUE(p->roundTrip()) << at(*p);
        EXPECT_FALSE(q->done());
        timers->advance(1500ms);
        ASSERT_TRUE(q->finishes());
        EXPECT_EQ(q->took(), 1500ms);
    }
    SendResult send(const bch::Transaction& tx, const std::set<RegtestPeer*>& asking) {
        SendResult r;
        inWindow([&] { r = hub->SendTransactionInSynch(tx); }, "inv", asking);
        return r;
    }
    MempoolResult confirm(const bch::Transaction& tx, const std::function<void()>& meanwhile = {}) {
        MempoolResult r;
        inWindow([&] { r = hub->WaitForTxMempoolConfirmation(tx); }, "getdata", {}, meanwhile);
        return r;
    }
    // The peers in holders take tx into their pools (saying they already had
    // it, so that nothing comes back to the hub's pool); the others never
    // see it.
    void hold(const bch::Transaction& tx, const std::set<RegtestPeer*>& holders) {
        for (auto* p : all()) {
            p->setAskForAnnouncedTxs(holders.contains(p));
            p->setTxAnswer(RejectCode::Duplicate, "txn-already-in-mempool");
        }
        auto r = send(tx, holders);
        ASSERT_EQ(r.PeersAsked, static_cast<int32_t>(holders.size()));
        for (auto* p : all()) p->setAskForAnnouncedTxs(false);
    }
    static std::string rejectedBy(const RegtestPeer& p, const std::string& reason) {
        return "rejected by " + at(p) + ": " + reason;
    }
    static std::vector<std::string> texts(const std::vector<Error>& errors) {
        std::vector<std::string> out;
        for (const auto& e : errors) out.push_back(e.message());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<test::RegtestChain> chain;
    std::vector<std::shared_ptr<RegtestPeer>> peers;
};

TEST_F(SendTest, WithoutPeersBothCallsReturnAtOnceAndTheIdIsInDisplayOrder) {
    makeHub();
    for (const auto& v : test::bchVectors()["transactions"]) {
        auto tx = bch::Transaction::parse(test::unhex(v["hex"].get<std::string>()));
        ASSERT_TRUE(tx);
        auto sent = hub->SendTransactionInSynch(*tx);
        ASSERT_EQ(sent.Errors.size(), 1u);
        EXPECT_EQ(sent.Errors[0].message(),
                  std::string("No peers replied to inv message for transaction:") + v["txid"].get<std::string>());
        EXPECT_EQ(sent.PeersAsked, 0);
        EXPECT_TRUE(sent.Rejections.empty());
        auto pool = hub->WaitForTxMempoolConfirmation(*tx);
        EXPECT_EQ(pool.Count, 0);
        ASSERT_TRUE(pool.Err);
        EXPECT_EQ(pool.Err->message(), kErrTxNotConfirmed);
        EXPECT_TRUE(hub->sendTransaction(*tx));  // no reply is no error for the broadcaster
    }
}

TEST_F(SendTest, WhatTheWalletGetsFromTwoPeers) {
    startPeers(2);
    RegtestPeer* a = peers[0].get();
    RegtestPeer* b = peers[1].get();
    struct Case {
        const char* name;
        bool aAsks, bAsks;
        std::optional<RejectCode> aRejects, bRejects;
        int32_t asked;
        size_t rejections;
        bool sent;  // an empty error list
    };
    const Case cases[] = {
        {"both ask, none rejects", true, true, {}, {}, 2, 0, true},
        {"both ask, both reject", true, true, RejectCode::Invalid, RejectCode::InsufficientFee, 2, 2, false},
        {"one rejects, the other takes it", true, true, RejectCode::Invalid, {}, 2, 1, true},
        {"one asks and rejects, the other is silent", true, false, RejectCode::Invalid, {}, 1, 1, false},
        {"nobody asks", false, false, {}, {}, 0, 0, false},
    };
    uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tx = makeTx(++n);
        a->setAskForAnnouncedTxs(c.aAsks);
        b->setAskForAnnouncedTxs(c.bAsks);
        a->setTxAnswer(c.aRejects, "reason of a");
        b->setTxAnswer(c.bRejects, "reason of b");
        std::set<RegtestPeer*> asking;
        if (c.aAsks) asking.insert(a);
        if (c.bAsks) asking.insert(b);
        std::map<RegtestPeer*, size_t> had{{a, a->receivedTxs().size()}, {b, b->receivedTxs().size()}};
        auto r = send(tx, asking);
        EXPECT_EQ(r.PeersAsked, c.asked);
        EXPECT_EQ(r.Rejections.size(), c.rejections);
        for (auto* p : {a, b}) EXPECT_EQ(p->receivedTxs().size(), had[p] + (asking.contains(p) ? 1 : 0));
        if (c.sent) {
            EXPECT_TRUE(r.Errors.empty());
        } else if (c.asked == 0) {
            ASSERT_EQ(r.Errors.size(), 1u);
            EXPECT_EQ(r.Errors[0].message(), kErrNoPeersReplied + tx.txid());
        } else {
            std::vector<std::string> want;
            if (c.aRejects) want.push_back(rejectedBy(*a, "reason of a"));
            if (c.bRejects) want.push_back(rejectedBy(*b, "reason of b"));
            std::sort(want.begin(), want.end());
            EXPECT_EQ(texts(r.Errors), want);
            EXPECT_TRUE(logs.has("All peers rejected transaction " + tx.txid() + " checking errors"));
        }
    }
}

TEST_F(SendTest, TheBroadcastersSendReturnsTheRejectionMetMostOften) {
    startPeers(2);
    RegtestPeer* a = peers[0].get();
    RegtestPeer* b = peers[1].get();
    for (auto* p : {a, b}) p->setAskForAnnouncedTxs(true);
    a->setTxAnswer(RejectCode::Duplicate, "txn-already-known");
    b->setTxAnswer(RejectCode::Invalid, "bad");
    const auto tx = makeTx(1);
    pushtx::BroadcastStatus r;
    // A says it twice: two requests against two distinct rejections.
    inWindow([&] { r = hub->sendTransaction(tx); }, "inv", {a, b}, [&] {
        a->sendMessage(bch::MsgReject{"tx", RejectCode::Duplicate, "txn-already-known", tx.hash()});
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(pushtx::IsBroadcastError(r.error(), {pushtx::BroadcastErrorCode::Confirmed}));
    EXPECT_EQ(pushtx::failureText(r.error()), rejectedBy(*a, "txn-already-known"));

    // One taker is enough.
    b->setTxAnswer(std::nullopt);
    inWindow([&] { r = hub->sendTransaction(makeTx(2)); }, "inv", {a, b});
    EXPECT_TRUE(r);

    // The hub's own entry goes through its broadcaster.
    a->setTxAnswer(RejectCode::Invalid, "bad");
    b->setTxAnswer(RejectCode::Invalid, "bad");
    inWindow([&] { r = hub->SendTransaction(makeTx(3)); }, "inv", {a, b});
    ASSERT_FALSE(r);
    EXPECT_TRUE(pushtx::IsBroadcastError(r.error(), {pushtx::BroadcastErrorCode::Invalid}));
}

TEST_F(SendTest, TheMempoolCountCountsPeersByTheirFirstAnswerAboutThisTransaction) {
    startPeers(3);
    RegtestPeer* a = peers[0].get();
    RegtestPeer* b = peers[1].get();
    RegtestPeer* c = peers[2].get();
    std::mutex mu;
    std::vector<bch::Hash256> pooled;  // what reached the wallet's callback
    hub->RegisterCustomMempoolCallback([&](const bch::Transaction& tx) {
        std::lock_guard lock(mu);
        pooled.push_back(tx.hash());
    });
    auto reachedPool = [&](const bch::Transaction& tx) {
        return test::waitFor([&] {
            std::lock_guard lock(mu);
            return std::find(pooled.begin(), pooled.end(), tx.hash()) != pooled.end();
        });
    };
    auto stall = [](RegtestPeer* p, bool on) { p->misbehave(misbehaving([&](auto& m) { m.stall = on; })); };

    // tx, tx, notfound: one more holder than lacker. Their answers were
    // asked for, so the transaction reaches the pool and the wallet.
    const auto t1 = makeTx(1);
    hold(t1, {a, b});
    ASSERT_FALSE(hub->GetMempool().HaveTransaction(t1.hash()));
    auto r = confirm(t1);
    EXPECT_EQ(r.Count, 1);
    EXPECT_FALSE(r.Err);
    EXPECT_TRUE(reachedPool(t1));

    // tx, notfound, and a silent peer that does not count.
    const auto t2 = makeTx(2);
    hold(t2, {a});
    stall(c, true);
    r = confirm(t2);
    EXPECT_EQ(r.Count, 0);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->message(), kErrTxNotConfirmed);

    // A notfound about another transaction changes nothing.
    const auto t3 = makeTx(3);
    stall(c, false);
    hold(t3, {a});
    stall(b, true);
    stall(c, true);
    r = confirm(t3, [&] { b->sendMessage(bch::MsgNotFound{{{bch::InvType::Tx, makeTx(99).hash()}}}); });
    EXPECT_EQ(r.Count, 1);
    EXPECT_FALSE(r.Err);

    // A peer that sends the transaction twice counts once against a lacker.
    const auto t4 = makeTx(4);
    stall(b, false);
    stall(c, false);
    hold(t4, {a});
    stall(c, true);
    r = confirm(t4, [&] { a->sendMessage(bch::MsgTx{t4.serialize()}); });
    EXPECT_EQ(r.Count, 0);
    EXPECT_TRUE(r.Err);
    stall(c, false);
}

TEST_F(SendTest, PeerReasonsAreQuotedSafelyAndOverlongOnesCostTheConnection) {
    startPeers(3);
    RegtestPeer* a = peers[0].get();
    a->setAskForAnnouncedTxs(true);
    std::string reason(bch::kMaxRejectReasonLen, 'r');
    reason[0] = '\n';
    reason[110] = '\x1b';
    a->setTxAnswer(RejectCode::Invalid, reason);
    // Only a answers: the others stay silent on inv.
    auto r = send(makeTx(1), {a});
    ASSERT_EQ(r.Errors.size(), 1u);
    EXPECT_EQ(r.Errors[0].message(), rejectedBy(*a, "\\x0a" + std::string(109, 'r') + "\\x1b"));

    // Past the reason limit: refused by the payload decoder below the frame
    // limit and by the frame limit above it; either way the sender goes.
    for (size_t i : {1u, 2u}) {
        RegtestPeer* p = peers[i].get();
        const size_t len = i == 1 ? bch::kMaxRejectReasonLen + 1 : 2000;
        p->sendMessage(bch::MsgReject{"tx", RejectCode::Invalid, std::string(len, 'x'), makeTx(1).hash()});
        EXPECT_TRUE(test::waitFor([&] { return hub->PeerByAddr(at(*p)) == nullptr; })) << len;
    }
    EXPECT_NE(hub->PeerByAddr(at(*a)), nullptr);
}

}  // namespace send_tx_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
