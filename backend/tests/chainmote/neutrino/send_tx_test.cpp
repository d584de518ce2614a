// Sending a transaction over loopback regtest peers on manual time: the
// announce-and-serve exchange and what the wallet gets from it, the
// broadcaster's one-shot send, the memory-pool question and its count, and
// peers' reject texts that break the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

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

// Only the peers that asked count: a reject from a peer that never asked,
// or a second one from a peer that did, outvotes no peer that took it.
TEST_F(SendTest, TheVerdictIsThePeersThatAsked) {
    startPeers(2);
    RegtestPeer* a = peers[0].get();
    RegtestPeer* b = peers[1].get();
    using Reject = std::optional<RejectCode>;
    // How one peer answers the announcement.
    struct Answers {
        bool asks = false;
        Reject rejects, rejectsAgain, rejectsUnasked;
    };
    struct Case {
        const char* name;
        Answers a, b;
        SendVerdict verdict;
        int32_t asked;
        size_t rejections;
        pushtx::KeptAnswer kept;
    };
    using enum SendVerdict;
    using KA = pushtx::KeptAnswer;
    const auto inv = RejectCode::Invalid, fee = RejectCode::InsufficientFee, dup = RejectCode::Duplicate;
    auto answers = [](bool asks, Reject r, Reject again, Reject unasked) {
        Answers a;
        a.asks = asks;
        a.rejects = r;
        a.rejectsAgain = again;
        a.rejectsUnasked = unasked;
        return a;
    };
    const Answers takes = answers(true, {}, {}, {}), silent = answers(false, {}, {}, {});
    auto rejects = [&](RejectCode r) { return answers(true, r, {}, {}); };
    auto rejectsTwice = [&](RejectCode r, RejectCode again) { return answers(true, r, again, {}); };
    auto rejectsUnasked = [&](RejectCode r) { return answers(false, {}, {}, r); };
    const Case cases[] = {
        {"both ask, none rejects", takes, takes, Held, 2, 0, KA::Held},
        {"both ask, both reject", rejects(inv), rejects(fee), Refused, 2, 2, KA::Refused},
        {"one rejects, the other takes it", rejects(inv), takes, Held, 2, 1, KA::Held},
        {"one asks and rejects, the other is silent", rejects(inv), silent, Refused, 1, 1, KA::Unheard},
        {"nobody asks", silent, silent, NoneAsked, 0, 0, KA::Unheard},
        {"one takes it, the other rejects it unasked", takes, rejectsUnasked(inv), Held, 1, 0, KA::Held},
        {"one takes it, the other rejects it twice", takes, rejectsTwice(inv, fee), Held, 2, 2, KA::Held},
        {"one asks and rejects twice, the other is silent", rejectsTwice(inv, fee), silent, Refused, 1, 2,
         KA::Unheard},
        {"one says it has it, the other rejects", rejects(dup), rejects(inv), Held, 2, 2, KA::Held},
        {"one asks and rejects, the other rejects unasked", rejects(inv), rejectsUnasked(fee), Refused, 1, 1,
         KA::Unheard},
    };
    uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<RegtestPeer*> asking;
        std::vector<std::string> want;  // the askers' reasons, when refused
        for (auto [p, ans, name] : {std::tuple{a, c.a, "a"}, std::tuple{b, c.b, "b"}}) {
            const std::string first = std::string("reason of ") + name, second = std::string("again of ") + name;
            p->setAskForAnnouncedTxs(ans.asks);
            p->setTxAnswer(ans.rejects, ans.rejects == dup ? "txn-already-in-mempool" : first);
            p->setRejectUnasked(ans.rejectsUnasked, std::string("unasked of ") + name);
            p->setExtraRejects({});
            if (ans.rejectsAgain) p->setExtraRejects({{*ans.rejectsAgain, second}});
            if (!ans.asks) continue;
            asking.insert(p);
            if (ans.rejects) want.push_back(rejectedBy(*p, first));
            if (ans.rejectsAgain) want.push_back(rejectedBy(*p, second));
        }
        std::sort(want.begin(), want.end());

        const auto tx = makeTx(++n);
        std::map<RegtestPeer*, size_t> had{{a, a->receivedTxs().size()}, {b, b->receivedTxs().size()}};
        auto r = send(tx, asking);
        EXPECT_EQ(r.Verdict, c.verdict);
        EXPECT_EQ(r.PeersAsked, c.asked);
        EXPECT_EQ(r.PeersAnnounced, 2);
        EXPECT_EQ(r.Rejections.size(), c.rejections);
        for (auto* p : {a, b}) EXPECT_EQ(p->receivedTxs().size(), had[p] + (asking.contains(p) ? 1 : 0));
        if (c.verdict == Held) {
            EXPECT_TRUE(r.Errors.empty());
        } else if (c.verdict == NoneAsked) {
            ASSERT_EQ(r.Errors.size(), 1u);
            EXPECT_EQ(r.Errors[0].message(), kErrNoPeersReplied + tx.txid());
        } else {
            EXPECT_EQ(texts(r.Errors), want);
            EXPECT_TRUE(logs.has("All peers rejected transaction " + tx.txid() + " checking errors"));
        }

        // A kept transaction's run: refused only when every peer asked and
        // refused it; its status is an error only when the askers refused it
        // or every one of them rejected it.
        pushtx::Announced kept;
        inWindow([&] { kept = hub->announceKept(tx); }, "inv", asking);
        EXPECT_EQ(kept.Answer, c.kept);
        const bool everyAskerRejected =
            !asking.empty() && std::all_of(asking.begin(), asking.end(), [&](RegtestPeer* p) {
                return (p == a ? c.a : c.b).rejects.has_value();
            });
        EXPECT_EQ(kept.Status.has_value(), !(c.verdict == Refused || everyAskerRejected));
    }
    for (auto* p : {a, b}) {
        p->setRejectUnasked(std::nullopt);
        p->setExtraRejects({});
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
    // Every asker rejected it, and a (twice) as one it has in a block: that
    // word is the answer, for the broadcaster to act on.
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

    // Refused: b's reason said twice outweighs a's said once.
    a->setTxAnswer(RejectCode::Invalid, "bad");
    b->setTxAnswer(RejectCode::Invalid, "worse");
    const auto refused = makeTx(4);
    inWindow([&] { r = hub->sendTransaction(refused); }, "inv", {a, b}, [&] {
        b->sendMessage(bch::MsgReject{"tx", RejectCode::Invalid, "worse", refused.hash()});
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(pushtx::failureText(r.error()), rejectedBy(*b, "worse"));

    // A peer that never asked refuses nothing, however often it says so.
    a->setTxAnswer(std::nullopt);
    b->setAskForAnnouncedTxs(false);
    b->setRejectUnasked(RejectCode::Invalid, "never asked");
    inWindow([&] { r = hub->sendTransaction(makeTx(5)); }, "inv", {a});
    EXPECT_TRUE(r);
    b->setRejectUnasked(std::nullopt);
    b->setAskForAnnouncedTxs(true);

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
    EXPECT_EQ(r.Holders, 2);
    EXPECT_FALSE(r.Err);
    EXPECT_TRUE(reachedPool(t1));

    // tx, notfound, and a silent peer that does not count.
    const auto t2 = makeTx(2);
    hold(t2, {a});
    stall(c, true);
    r = confirm(t2);
    EXPECT_EQ(r.Count, 0);
    EXPECT_EQ(r.Holders, 1);  // held all the same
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
    EXPECT_EQ(r.Holders, 1);
    EXPECT_FALSE(r.Err);

    // A peer that sends the transaction twice counts once against a lacker.
    const auto t4 = makeTx(4);
    stall(b, false);
    stall(c, false);
    hold(t4, {a});
    stall(c, true);
    r = confirm(t4, [&] { a->sendMessage(bch::MsgTx{t4.serialize()}); });
    EXPECT_EQ(r.Count, 0);
    EXPECT_EQ(r.Holders, 1);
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
