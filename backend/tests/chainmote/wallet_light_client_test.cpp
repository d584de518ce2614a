// The wallet over the real light client: the shipped chain service on a
// temporary folder, syncing from a loopback regtest peer, with the wallet's
// own tasks on manual timers. Its rescan reports the chain's payments in
// height order and saves its position, a paid block announced later reaches
// the wallet view, and a payment relayed unconfirmed and then mined is stored
// once and confirmed once.
#include "tx_extractor_fixture.h"

#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/chain_service.h"
#include "platform/bch/text_util.h"
#include "platform/bch/wire_messages.h"
#include "support/log_capture.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <future>
#include <sstream>

extern "C" {
char* M5();
char* M11();
}

namespace tlk::chainmote {
namespace {
namespace wallet_light_client_test {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr int32_t kChainLength = 250;

class WalletSyncOverLightClient : public TxExtractorTest {
protected:
    WalletSyncOverLightClient() {
        // Three own addresses paid across the chain, the last after the
        // last saved position.
        for (auto [h, i] : {std::pair{20, 0}, {95, 1}, {150, 2}, {240, 0}}) paid_.push_back({h, ownScript(i), 7'000 + h});
        chain_ = std::make_shared<test::RegtestChain>(kChainLength, *systemClock(), paid_);
        peer_ = std::make_shared<test::RegtestPeer>(chain_);
        EXPECT_TRUE(peer_->start());
        SetChainServiceFactory([this](const neutrino::ChainServiceConfig& wallet) {
            neutrino::ChainServiceConfig c = wallet;
            c.DataDir = dir_.str();
            c.ChainParams = &chain_->params();
            c.ConnectPeers = {bch::cat("127.0.0.1:", peer_->port())};
            return neutrino::NewChainService(c);
        });
        // Rebuilt over the real client.
        EXPECT_TRUE(wallet_->Initialize());
    }
    ~WalletSyncOverLightClient() override {
        if (wallet_) {
            EXPECT_TRUE(wallet_->Stop());
        }
        SetChainServiceFactory(nullptr);
    }

    // Starts the wallet and waits until its rescan has reported the tip.
    void startSynced() {
        wallet_->Start();
        ASSERT_TRUE(waitAdvancing([&] {
            return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == chain_->tipHeight();
        }));
    }
    // Adds a block carrying txs on top of the peer's chain and announces it.
    int32_t mine(std::vector<bch::Transaction> txs) {
        int32_t height = 0;
        bch::BlockHash tip;
        peer_->withChain([&](test::RegtestChain& c) {
            height = c.extendWith(std::move(txs));
            tip = c.hash(height);
        });
        peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, tip}}});
        return height;
    }

    test::TempDir dir_;
    std::vector<test::RegtestPayment> paid_;
    std::shared_ptr<test::RegtestChain> chain_;
    std::shared_ptr<test::RegtestPeer> peer_;
};

TEST_F(WalletSyncOverLightClient, SyncsReportsPaymentsInHeightOrderAndSavesItsPosition) {
    wallet_->PauseTxExtractor();  // the queue is read by the test
    startSynced();

    std::vector<std::pair<int32_t, std::string>> reported, want;
    for (const auto& p : paid_) want.emplace_back(p.height, chain_->block(p.height).transactions.at(1).txid());
    for (const auto& e : drain(wallet_->WalletExtractChannel()))
        if (e.Tx) reported.emplace_back(e.Height, e.Tx->txid());
    EXPECT_EQ(reported, want);

    const auto row = tdb::Open().value()->Wallet.Where("ID", "=", wallet_->DbWallet().ID).First().value();
    EXPECT_EQ(row.LastScannedBlockHeight, 200);
    EXPECT_EQ(row.LastScannedBlock, bch::hashToHex(chain_->hash(200)));
    EXPECT_TRUE(wallet_->IsFullySynced());
    wallet_->ResumeTxExtractor();
}

// A stop ends the rescan on purpose: nothing about it is an error.
TEST_F(WalletSyncOverLightClient, AStopLogsNoError) {
    startSynced();
    test::LogCapture log;
    EXPECT_TRUE(wallet_->Stop());
    std::vector<std::string> errors;
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);)
        if (line.find("[ERR]") != std::string::npos) errors.push_back(line);
    EXPECT_EQ(errors, std::vector<std::string>{});
}

// The only peer withholds a new block's filter, so the rescan waits for it:
// the wallet's stop (M5) still answers at once, and the wallet may start
// again.
TEST_F(WalletSyncOverLightClient, AStopAnswersWhileTheRescanWaitsForAWithheldFilter) {
    startSynced();
    test::RegtestMisbehaviour withhold;
    withhold.withholdFilterAt = chain_->tipHeight() + 1;
    withhold.withholdFilterRequests = 1'000'000;
    peer_->misbehave(withhold);
    const int32_t height = mine({txOf({own(4'321, 1)})});
    ASSERT_TRUE(waitAdvancing([&] {
        for (const auto& m : peer_->receivedGetCFilters())
            if (int32_t(m.startHeight) <= height && chain_->heightOf(m.stopHash).value_or(-1) >= height) return true;
        return false;
    }));
    auto answer = std::async(std::launch::async, [] {
        char* a = M5();
        std::string text = a;
        std::free(a);
        return text;
    });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const auto reply = nlohmann::json::parse(answer.get(), nullptr, false);
    ASSERT_FALSE(reply.is_discarded());
    EXPECT_FALSE(reply.contains("error") && !reply["error"].is_null()) << reply.dump();
    EXPECT_FALSE(wallet_->IsRescanRunning());
    EXPECT_LT(wallet_->Progress().ScanHeight, height);
}

TEST_F(WalletSyncOverLightClient, AnIncomingPaymentReachesTheWalletView) {
    startSynced();
    const auto payment = txOf({own(12'345, 1)});
    const int32_t height = mine({payment});

    nlohmann::json item;
    ASSERT_TRUE(waitAdvancing([&] {
        char* answer = M11();
        const auto view = nlohmann::json::parse(answer, nullptr, false);
        std::free(answer);
        if (view.is_discarded() || !view.contains("Transactions")) return false;
        for (const auto& i : view["Transactions"])
            if (i["TxHash"] == payment.txid()) item = i;
        return !item.is_null();
    }));
    EXPECT_EQ(item["Value"], 12'345);
    EXPECT_EQ(item["Status"], 0);
    EXPECT_EQ(wallet_->Progress().ScanHeight, height);
}

TEST_F(WalletSyncOverLightClient, APaymentRelayedThenMinedIsStoredOnceAndConfirmedOnce) {
    startSynced();
    std::size_t confirmed = 0;
    auto confirmedCount = [&] {
        confirmed += drain(wallet_->EventQueues().EventConfirmedPayment).size();
        return confirmed;
    };
    ASSERT_TRUE(waitAdvancing([&] { return confirmedCount() == paid_.size(); }));
    confirmed = 0;

    const auto payment = txOf({own(9'000)});
    peer_->relay(payment);
    ASSERT_TRUE(waitAdvancing([&] { return !uxtoRows(payment.txid()).empty(); }));
    auto rows = txRows(payment.txid());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Status, 0);

    const int32_t height = mine({payment});
    ASSERT_TRUE(waitAdvancing([&] { return txRows(payment.txid()).at(0).Status == 1; }));
    EXPECT_EQ(wallet_->Progress().ScanHeight, height);
    // An unconfirmed payment raises no event and is taken after the block's
    // pass has ended: every event of that pass is queued by then.
    const auto after = txOf({own(1'000, 2)});
    peer_->relay(after);
    ASSERT_TRUE(waitAdvancing([&] { return !uxtoRows(after.txid()).empty(); }));
    rows = txRows(payment.txid());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(uxtoRows(payment.txid()).size(), 1u);
    EXPECT_EQ(confirmedCount(), 1u);
}

// A reorganisation replaces the three new blocks while the rescan, standing
// on the first of them, waits for the late filter of the second: the rescan
// keeps running, so the wallet never has to start it again, and the new
// branch's payments, one in a replaced height and one above the old tip,
// are stored and scanned up to the new tip.
TEST_F(WalletSyncOverLightClient, AReorganisationWhileTheRescanWaitsForAFilterLeavesItRunning) {
    startSynced();
    test::LogCapture log;
    const int32_t fork = chain_->tipHeight();
    const auto lateAt = uint32_t(fork + 2);
    peer_->delay([lateAt](const bch::Message& m) {
        const auto* r = std::get_if<bch::MsgGetCFilters>(&m);
        return r && r->startHeight == lateAt;
    });
    bch::BlockHash tip;
    peer_->withChain([&](test::RegtestChain& c) {
        c.extend(3);
        tip = c.hash(c.tipHeight());
    });
    peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, tip}}});
    ASSERT_TRUE(waitAdvancing([&] { return peer_->delayedCount() > 0; }));

    const auto inReplaced = txOf({own(6'000, 1)});
    const auto aboveOldTip = txOf({own(7'000, 2)});
    peer_->withChain([&](test::RegtestChain& c) {
        c.forkFrom(fork, 1, 9);
        c.extendWith({inReplaced}, 1);
        c.extendWith({aboveOldTip});
        tip = c.hash(c.tipHeight());
    });
    peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, tip}}});
    ASSERT_TRUE(waitAdvancing([&] {
        auto at = wallet_->ChService()->GetBlockHash(fork + 4);
        return at && *at == tip;
    }));
    peer_->sendDelayed();
    ASSERT_TRUE(waitAdvancing([&] {
        return txRows(inReplaced.txid()).size() == 1 && txRows(aboveOldTip.txid()).size() == 1 &&
               wallet_->Progress().ScanHeight == fork + 4;
    }));
    EXPECT_TRUE(wallet_->IsRescanRunning());
    EXPECT_EQ(log.text().find("The rescan ended"), std::string::npos) << log.text();
}

// The wallet over the real light client with both on the test's clock; its
// only peer keeps back the filters of new blocks and announces its tip again
// every 5 s.
class WalletBesideAWithholder : public TxExtractorTest {
protected:
    WalletBesideAWithholder() {
        chain_ = std::make_shared<test::RegtestChain>(kChainLength, *timers_->manualClock());
        peer_ = std::make_shared<test::RegtestPeer>(chain_, 0x105, timers_->manualClock());
        EXPECT_TRUE(peer_->start());
        SetChainServiceFactory(
            [this](const neutrino::ChainServiceConfig& wallet) -> Result<std::unique_ptr<neutrino::ChainService>> {
                neutrino::ChainHubConfig c;
                c.DataDir = dir_.str();
                c.Database = std::shared_ptr<kvdb::Db>(wallet.Database, [](kvdb::Db*) {});
                c.ChainParams = chain_->params();
                c.ConnectPeers = {bch::cat("127.0.0.1:", peer_->port())};
                neutrino::ChainHubSettings s;
                s.timers = timers_;
                s.clock = timers_->manualClock();
                s.disableDNSSeed = true;
                auto hub = neutrino::ChainHub::NewChainService(std::move(c), std::move(s));
                if (!hub) return std::unexpected(hub.error());
                return std::unique_ptr<neutrino::ChainService>(std::move(*hub));
            });
        EXPECT_TRUE(wallet_->Initialize());
    }
    ~WalletBesideAWithholder() override {
        if (wallet_) {
            EXPECT_TRUE(wallet_->Stop());
        }
        peer_->stop();
        SetChainServiceFactory(nullptr);
    }

    // Half a second at a time, once the peer has read what was sent to it,
    // until pred holds (false after `seconds` of the test's clock).
    bool stepUntil(const std::function<bool()>& pred, int seconds) {
        for (int i = 0; i < 2 * seconds; ++i) {
            if (pred()) return true;
            if (!peer_->roundTrip()) return false;
            timers_->advance(std::chrono::milliseconds(500));
        }
        return pred();
    }
    void announceTip() {
        bch::BlockHash tip;
        peer_->withChain([&](test::RegtestChain& c) { tip = c.hash(c.tipHeight()); });
        peer_->sendMessage(bch::MsgInv{{{bch::InvType::Block, tip}}});
    }
    // As stepUntil, up to origin + until, the peer announcing its tip every 5 s.
    void runTo(std::chrono::system_clock::time_point origin, std::chrono::seconds until) {
        while (timers_->now() < origin + until) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(timers_->now() - origin);
            if (since > 0s && since % 5s == 0s) announceTip();
            ASSERT_TRUE(peer_->roundTrip());
            timers_->advance(std::chrono::milliseconds(500));
        }
    }
    bool stored(const std::vector<bch::Transaction>& txs) {
        for (const auto& tx : txs)
            if (txRows(tx.txid()).empty()) return false;
        return true;
    }

    test::TempDir dir_;
    std::shared_ptr<test::RegtestChain> chain_;
    std::shared_ptr<test::RegtestPeer> peer_;
};

// Four new blocks in a row each pay the wallet, and the peer keeps back all
// their filters: the first is built from its block 50 s after it was first
// asked for; the three later ones are asked for at 10 s, while the first
// waits, and built 50 s after that, so each payment is stored within 60 s
// of its block rather than one after another.
TEST_F(WalletBesideAWithholder, FourFiltersWithheldInARowArePaidWithinAMinuteOfTheirBlocks) {
    wallet_->Start();
    // The client syncs as fast as the peer answers; the wallet's own polls
    // and pauses then need the clock.
    ASSERT_TRUE(waitUntil([&] { return wallet_->IsFullySynced(); }));
    ASSERT_TRUE(stepUntil(
        [&] { return wallet_->IsRescanRunning() && wallet_->Progress().ScanHeight == chain_->tipHeight(); }, 120));
    const int32_t first = chain_->tipHeight() + 1;
    test::RegtestMisbehaviour withhold;
    withhold.withholdFilterAt = first;
    withhold.withholdFilterThrough = first + 3;
    withhold.withholdFilterRequests = 1'000'000;
    peer_->misbehave(withhold);
    std::vector<bch::Transaction> paid;
    peer_->withChain([&](test::RegtestChain& c) {
        for (std::size_t i = 0; i < 4; ++i) {
            paid.push_back(txOf({own(5'000 + int64_t(i), i % 3)}));
            c.extendWith({paid.back()});
        }
    });
    announceTip();
    const auto origin = timers_->now();
    ASSERT_TRUE(waitUntil([&] { return !peer_->receivedGetCFilters().empty() &&
                                       peer_->receivedGetCFilters().back().startHeight == uint32_t(first); }));
    // The first one's turn passes at 10 s: the later ones are asked for then.
    runTo(origin, 10s);
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& m : peer_->receivedGetCFilters())
            if (m.startHeight == uint32_t(first + 1)) return true;
        return false;
    }));
    runTo(origin, 50s);
    EXPECT_TRUE(waitUntil([&] { return stored({paid[0]}); })) << "the first payment, 50 s after its block";
    runTo(origin, 60s);
    EXPECT_TRUE(waitUntil([&] { return stored(paid); })) << "every payment, 60 s after its block";
    for (const auto& tx : paid) {
        const auto rows = txRows(tx.txid());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Status, 1);
    }
    EXPECT_TRUE(waitUntil([&] { return wallet_->Progress().ScanHeight == first + 3; }));
}

}  // namespace wallet_light_client_test
}  // namespace
}  // namespace tlk::chainmote
