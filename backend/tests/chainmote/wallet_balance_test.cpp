// The wallet's balances and status records: coin rounding, the balance
// achievements, the timed caches, the status texts, the summary's JSON, token
// balances and the cached wallet view, on the real wallet and database.
#include "chainmote/payments.h"
#include "chainmote/player_wallet.h"
#include "platform/json/writer.h"
#include "support/log_capture.h"
#include "support/wallet_fixture.h"
#include "tdb/listeners.h"
#include "tdb/maps/asset_map.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tlk::chainmote {
namespace {
namespace wallet_balance_test {

// Given both to addToken and to the asset type's SlpTokenHex, which ties a token to its label and
// image.
const char* kTokenId = "4de69e374a8ed21cbddd47f2338cc0f479dc58daa2bbe11cd604ca488eca0ddf";

// Gives each test its own wallet, chain and clock through WalletFixture. Cache ages are measured
// on that clock, so tests expire a cache with advance() instead of sleeping.
class WalletRecords : public ::testing::Test {
protected:
    PlayerWallet& wallet() { return w_.wallet(); }
    void advance(int seconds) { w_.clock().advance(std::chrono::seconds(seconds)); }

    // The achievement codes the player holds.
    static std::vector<std::string> achievements() {
        // Reads the whole Achievement table without a player filter, so the result is the player's
        // own as long as no one else holds achievements.
        auto rows = tdb::WithUnit([](tdb::AppDatabase& db) { return db.Achievement.ToList(); }).value();
        auto types = tdb::WithUnit([](tdb::AppDatabase& db) { return db.AchievementType.ToList(); }).value();
        std::vector<std::string> codes;
        for (const auto& r : rows)
            for (const auto& t : types)
                if (t.ID == r.AchievementTypeID) codes.push_back(t.Code);
        // Sorting makes the result independent of grant order, so expected lists must be
        // alphabetical. Duplicates are kept, so a code granted twice fails the comparison.
        std::sort(codes.begin(), codes.end());
        return codes;
    }

    test::WalletFixture w_;
};

// One coin is 100,000,000 satoshis, so four decimals means steps of 10,000. 14,999 is 1.4999 steps
// and becomes 0.0001; 25,000 is exactly 2.5 steps and becomes 0.0003, and -25,000 mirrors it as
// -0.0003.
TEST(Coins, RoundedToFourDecimalsHalvesAwayFromZero) {
    const std::pair<int64_t, double> table[] = {
        {0, 0},        {12'345, 0.0001},          {14'999, 0.0001},           {15'001, 0.0002},
        {25'000, 0.0003}, {100'000'000, 1.0}, {100'005'000, 1.0001}, {-25'000, -0.0003},
    };
    for (const auto& [satoshis, coins] : table) EXPECT_DOUBLE_EQ(SatoshiToCoins(satoshis), coins) << satoshis;
}

TEST_F(WalletRecords, BalanceAchievementsFollowTheRoundedBalance) {
    struct Case {
        int64_t balance;
        std::vector<std::string> granted;
    };
    // Exactly 1 coin does not earn the more-than-1 code. 100,005,000 satoshis are 1.00005 coins,
    // which round to 1.0001 and do.
    const Case cases[] = {
        {0, {}},
        {100'000'000, {"got-money-in-wallet"}},
        {100'005'000, {"account-balance-more-than-1-BCH", "got-money-in-wallet"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.balance);
        // The cases share one database, so outputs and achievements of the previous case are
        // cleared first; otherwise balances would add up and old grants would remain.
        ASSERT_TRUE(tdb::WithUnit([](tdb::AppDatabase& db) { return db.Uxto.Where("ID", ">", 0).Delete(); }));
        ASSERT_TRUE(tdb::WithUnit([](tdb::AppDatabase& db) { return db.Achievement.Where("ID", ">", 0).Delete(); }));
        if (c.balance > 0) w_.addUxto(c.balance);
        w_.waitForListeners();
        // Six seconds outlast the balance cache, which would otherwise answer with the previous
        // case's balance.
        advance(6);
        EXPECT_EQ(wallet().GetBalance(), c.balance);
        // Nothing is waited for after GetBalance, so the grants must be stored by the time it
        // returns.
        EXPECT_EQ(achievements(), c.granted);
    }
}

TEST_F(WalletRecords, BalanceIsReadAgainOnlyAfterFiveWholeSeconds) {
    w_.addUxto(1'000);
    // This read fills the cache and starts the five seconds; the outputs added next stay unseen
    // until it expires.
    EXPECT_EQ(wallet().GetBalance(), 1'000);
    w_.addUxto(500);
    w_.addTokenUxto(w_.addToken(kTokenId, "TLK"), 5);  // not coins
    advance(5);
    EXPECT_EQ(wallet().GetBalance(), 1'000) << "now = last + 5 still answers the cache";
    // The count of free outputs ages together with the balance: still 1 here, then 2 a second
    // later, as the token output is not counted.
    EXPECT_EQ(wallet().GetFreeUxtoCount(), 1);
    advance(1);
    EXPECT_EQ(wallet().GetBalance(), 1'500);
    EXPECT_EQ(wallet().GetFreeUxtoCount(), 2);
    // 1,500 satoshis are 0.000015 coins, which is 0 at four decimals.
    EXPECT_DOUBLE_EQ(wallet().GetMonetaryBalance(), 0.0);
}

// The limit differs from the balance cache by one second: the summary is still cached at 4 seconds
// and rebuilt at exactly 5, whereas the balance is still cached at 5 and read again at 6.
TEST_F(WalletRecords, SummaryIsAnsweredAgainForFiveSeconds) {
    w_.chain().setHeight(700'000);
    const auto first = wallet().CollectInfo();
    ASSERT_TRUE(first.info);
    EXPECT_FALSE(first.error);
    w_.chain().setHeight(700'001);  // a block arrives
    advance(4);
    EXPECT_EQ(wallet().CollectInfo().info->currentBlockHeight, 700'000);
    advance(1);
    EXPECT_EQ(wallet().CollectInfo().info->currentBlockHeight, 700'001);
}

TEST(WalletStatus, TextsBySyncRescanAndProgress) {
    struct Case {
        bool synced, rescan;
        double percent;
        const char* wallet;
        const char* chain;
    };
    // A rescan outranks synced in the wallet text: below 100 percent it reads RESCAN, from 100
    // upwards SCAN, and 140 counts like 100. Without a rescan, synced decides the wallet text. The
    // chain text is STOPPED without a rescan, whatever synced says; with one, synced chooses
    // between READY and SYNCING.
    const Case cases[] = {
        {false, false, 0, "WAITING FOR FULL SYNC", "STOPPED"},
        {true, false, 100, "READY TO BROADCAST", "STOPPED"},
        {false, true, 99.9, "READY, RESCAN IN PROGRESS", "SYNCING"},
        {true, true, 99.9, "READY, RESCAN IN PROGRESS", "READY"},
        {true, true, 100, "READY, SCAN IN PROGRESS", "READY"},
        {false, true, 140, "READY, SCAN IN PROGRESS", "SYNCING"},
    };
    for (const auto& c : cases) {
        const auto [w, ch] = walletStatusTexts(c.synced, c.rescan, c.percent);
        EXPECT_EQ(w, c.wallet) << c.synced << c.rescan << c.percent;
        EXPECT_EQ(ch, c.chain) << c.synced << c.rescan << c.percent;
    }
}

TEST_F(WalletRecords, SummaryJsonKeysInOrderWithTheHeaderTime) {
    w_.addUxto(25'000);
    w_.chain().setHeight(681'400);
    w_.chain().setPeerCount(3);
    w_.chain().setSynced(false);
    const auto info = wallet().CollectInfo();
    ASSERT_TRUE(info.info);
    // The whole text is compared, so renaming, adding or reordering a key breaks this test. The
    // coin balance is rounded (25,000 satoshis give 0.0003) while balanceInSatoshi stays exact.
    // The expected hash ends in a65b8, which is 681400 in hexadecimal.
    const auto text = json::write(toJson(*info.info), json::Layout::Compact).value();
    const std::string id = std::to_string(wallet().DbWallet().ID);
    const std::string player = std::to_string(w_.playerId());
    EXPECT_EQ(text, "{\"playerID\":" + player + ",\"walletID\":" + id +
                        ",\"currencyID\":1,\"currencyCode\":\"BCH\",\"balance\":0.0003,\"balanceInSatoshi\":25000,"
                        "\"walletStatus\":\"WAITING FOR FULL SYNC\",\"chainStatus\":\"STOPPED\","
                        "\"currentBlockHeight\":681400,\"currentBlockHash\":"
                        "\"00000000000000000000000000000000000000000000000000000000000a65b8\","
                        "\"currentBlockTimeStampUnix\":2008840000,\"scanClientStatus\":\"STOPPED\","
                        "\"scanClientProgress\":0,\"noOfChainPeers\":3,\"networkName\":\"mainnet\","
                        "\"syncReason\":\"\"}");
}

TEST_F(WalletRecords, UnreadableBestBlockLeavesTheBlockFieldsEmptyAndIsLogged) {
    w_.chain().setBestBlockError("headers unreadable");
    // The capture has to start before CollectInfo, which logs the failure instead of returning it:
    // the summary still arrives without an error, with zero and empty block fields.
    test::LogCapture logs;
    const auto info = wallet().CollectInfo();
    ASSERT_TRUE(info.info);
    EXPECT_FALSE(info.error);
    EXPECT_EQ(info.info->currentBlockHeight, 0);
    EXPECT_EQ(info.info->currentBlockHash, "");
    EXPECT_EQ(info.info->currentBlockTimeStampUnix, 0);
    EXPECT_EQ(wallet().GetCurrentHeight(), 0);
    EXPECT_NE(logs.text().find("Unable to retrive best block due to"), std::string::npos);
    EXPECT_NE(logs.text().find("headers unreadable"), std::string::npos);
}

TEST_F(WalletRecords, PackageSummaryWithoutAWallet) {
    // The free CollectInfo works on the wallet registered here, so with null it has to answer with
    // an error instead of a summary.
    setCurrentWallet(nullptr);
    const auto info = chainmote::CollectInfo();
    ASSERT_TRUE(info.error);
    EXPECT_EQ(info.error->message(), "player wallet not initialized, check if you are running regular node");
}

// Two unspent outputs of one token give a single entry: Balance is the sum 5 + 7 = 12, while
// TiedValue is the 546 of the first output, not 546 + 800.
TEST_F(WalletRecords, TokenOutputsAddUpUnderTheirFirstOutput) {
    const int32_t token = w_.addToken(kTokenId, "");
    w_.addTokenUxto(token, 5, 546);
    w_.addTokenUxto(token, 7, 800);
    w_.addUxto(9'000);  // coins only
    w_.addTokenUxto(token, 3, 546);  // spent below
    // The quantity 3 occurs once, so it picks out the last output. Status 1 takes that output out
    // of the sum, which would otherwise be 15.
    ASSERT_TRUE(tdb::WithUnit([](tdb::AppDatabase& db) {
        return db.Uxto.Where("SlpQuantity", "=", 3).Set("Status", 1).Update();
    }));
    {
        auto db = tdb::Open().value();
        tdb::models::DbAssetType asset;
        asset.Code = "gold-fish";
        asset.Label = "Gold fish";
        asset.Image = "assets/items/gold-fish.png";
        asset.SlpTokenHex = kTokenId;
        ASSERT_TRUE(db->AssetType.Insert(asset));
    }
    w_.waitForListeners();
    auto balances = wallet().GetTokenBalance();
    ASSERT_TRUE(balances) << balances.error().message();
    ASSERT_EQ(balances->size(), 1u);
    const auto& b = balances->front();
    EXPECT_EQ(b.ID, token);
    EXPECT_EQ(b.TokenId, kTokenId);
    EXPECT_EQ(b.Balance, 12);
    EXPECT_EQ(b.TiedValue, 546);
    EXPECT_EQ(b.Name, "Gold fish");
    EXPECT_EQ(b.Ticker, "Gold fish") << "an empty ticker becomes the label";
    EXPECT_EQ(b.ImageUrl, "assets/items/gold-fish.png");
}

// Having no tokens is a success with an empty list, and plain coin outputs create no entry.
TEST_F(WalletRecords, WalletWithoutTokensHasNoBalances) {
    w_.addUxto(9'000);
    EXPECT_TRUE(wallet().GetTokenBalance().value().empty());
}

// The view is rebuilt only after a reported UXTO change: a change held back
// from the listeners and an expired balance cache leave it as it was.
TEST_F(WalletRecords, ViewIsTheSameRecordUntilAUxtoChangeIsReported) {
    const int32_t token = w_.addToken(kTokenId, "TLK");
    w_.addUxto(1'000);
    w_.addTokenUxto(token, 4);
    w_.waitForListeners();
    const auto first = wallet().GetWalletView().value();
    ASSERT_EQ(first.Transactions.size(), 2u);
    EXPECT_EQ(first.CurrentBalance, 1'000);
    // The token output was added last, so it stands first.
    EXPECT_EQ(first.Transactions[0].TokenTicker, "TLK") << "newest first, with its ticker";
    EXPECT_EQ(first.Transactions[0].TxType, "RECEIVE");

    tdb::DisableListeners();
    w_.addUxto(2'000);
    w_.waitForListeners();
    // A minute is far beyond the five seconds of the balance cache. The view still shows 1,000, so
    // its balance belongs to the cached record and does not expire by time.
    advance(60);
    const auto second = wallet().GetWalletView().value();
    EXPECT_EQ(second.Transactions.size(), 2u);
    EXPECT_EQ(second.CurrentBalance, 1'000);

    tdb::EnableListeners();
    {
        auto db = tdb::Open().value();  // the next end of a transaction delivers what was held
        // The transaction is empty on purpose: its commit is what triggers the held-back delivery.
        db->BeginTran();
        ASSERT_TRUE(db->CommitTran());
    }
    w_.waitForListeners();
    const auto third = wallet().GetWalletView().value();
    EXPECT_EQ(third.Transactions.size(), 3u);
    // 1,000 + 2,000; the token output is listed among the three but adds nothing to the coin
    // balance.
    EXPECT_EQ(third.CurrentBalance, 3'000);
}

// A payment that arrives within 5 s of a balance read: the rebuilt view
// shows it among the outputs and in the balance, and keeps doing so while
// nothing else changes.
TEST_F(WalletRecords, ARebuiltViewsBalanceAgreesWithItsOutputs) {
    w_.addUxto(1'000);
    w_.waitForListeners();
    ASSERT_EQ(wallet().GetWalletView().value().CurrentBalance, 1'000);
    EXPECT_EQ(wallet().GetBalance(), 1'000);
    w_.addUxto(2'000);
    w_.waitForListeners();
    // At 0 seconds the clock has not moved since GetBalance answered 1,000, so the rebuilt view
    // must not take over that older figure. At 60 seconds the view is asked again without a new
    // change and must still agree with its outputs.
    for (int seconds : {0, 60}) {
        advance(seconds);
        const auto view = wallet().GetWalletView().value();
        EXPECT_EQ(view.Transactions.size(), 2u);
        EXPECT_EQ(view.CurrentBalance, 3'000) << seconds << " s later";
    }
}

TEST_F(WalletRecords, ViewRegistersOneListenerHoweverOftenItIsAsked) {
    // Taken before the first GetWalletView, which registers the listener; the 19 later calls in
    // the loop, each after a reported change, must add none.
    const auto before = tdb::detail::listenerCount("UXTO");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(wallet().GetWalletView());
        w_.addUxto(1'000 + i);
        w_.waitForListeners();
    }
    EXPECT_EQ(tdb::detail::listenerCount("UXTO"), before + 1);
    EXPECT_EQ(wallet().GetWalletView().value().Transactions.size(), 20u);
}

// Four readers while the event poll asks for the summary, the clock expires
// the caches, and payments are prepared and confirmed (their change and spent
// rows change UXTO under the view). Run under ThreadSanitizer too.
TEST_F(WalletRecords, ReadersRaceThePollAndAPayment) {
    const int32_t token = w_.addToken(kTokenId, "TLK");
    w_.addTokenUxto(token, 5);
    // With the token output this makes nine outputs, the starting number for the final count.
    for (int i = 0; i < 8; ++i) w_.addUxto(20'000 + i);
    // The threads count their failures in an atomic, and the main thread checks the total once
    // they have ended.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    {
        // Positions matter here: 0 and 1 loop until stop is set, 2 runs once, and 3 to 5 do 50
        // rounds each. The joins below start at index 3, so a new thread must be placed with that
        // in mind.
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            while (!stop) (void)chainmote::CollectInfo();  // the event poll
        });
        threads.emplace_back([&] {
            while (!stop) {
                // Steps of three seconds make the five-second caches expire again and again while
                // the readers use them.
                advance(3);
                std::this_thread::yield();
            }
        });
        threads.emplace_back([&] { (void)wallet().GetBalance(); (void)wallet().CollectInfo(); });
        threads.emplace_back([&] {
            for (int n = 0; n < 50; ++n) {
                if (!wallet().CollectInfo().info) ++failures;
                (void)wallet().GetBalance();
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; n < 50; ++n)
                if (!wallet().GetWalletView()) ++failures;
        });
        threads.emplace_back([&] {
            for (int n = 0; n < 50; ++n)
                if (!wallet().GetTokenBalance()) ++failures;
        });
        std::jthread payer([&] {
            for (int n = 0; n < 3; ++n) {
                // Confirm takes no argument and completes the transfer prepared just before, so
                // both calls stay in pairs on this one thread.
                if (!Service().CoinTransferToAddress(test::WalletFixture::address(5), 1'000)) ++failures;
                if (!Service().Confirm()) ++failures;
            }
        });
        payer.join();
        // The readers with a fixed number of rounds finish while the poll and the clock still run,
        // so they race to their end.
        for (std::size_t i = 3; i < threads.size(); ++i) threads[i].join();
        // Must be set before the block closes. The jthread destructors join, but the two endless
        // loops watch this flag and not the stop token, so without it the join would never return.
        stop = true;
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(w_.chain().sent().size(), 3u);
    // Without this wait the view could still be the one cached before the last payment was
    // reported.
    w_.waitForListeners();
    // Outputs spent by the payments stay listed, so the nine from the start remain and each of the
    // three payments adds its change: 12.
    EXPECT_EQ(wallet().GetWalletView().value().Transactions.size(), 9u + 3u) << "three changes";
}

}  // namespace wallet_balance_test
}  // namespace
}  // namespace tlk::chainmote
