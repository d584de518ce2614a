// The bid exports called in process: preparing a bid (M50), withdrawing an
// own bid (M51) and filling another player's bid (M53), over a market service
// fake that records each call, on a temporary store with the start-up flag
// set. Every answer is compared as exact bytes.
#include "ach/achievement_events.h"
#include "app/envelope.h"
#include "app/market_records.h"
#include "app/startup_gate.h"
#include "chainmote/transaction_builder.h"
#include "market/market_service.h"
#include "market/token_buy.h"
#include "market/token_buy_accept.h"
#include "support/export_answer.h"
#include "support/fake_game_world.h"
#include "support/fake_market.h"
#include "support/log_capture.h"
#include "support/startup_flag.h"
#include "support/tdb_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/listeners.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
// Declared by hand, with C linkage: the linker matches these by name alone, so a parameter list
// that differs from the definition would not be reported.
char* M50(const char* location, const char* code, const char* quantity, const char* price);
char* M51(const char* id);
char* M53(const char* id);
char* M54();
}

namespace tlk::app {
namespace {
namespace bid_exports_test {

using test::take;

std::string failed(int64_t id, const std::string& text) { return failure(id, text).toJsonString(); }
std::string succeeded(const std::string& content = {}) { return success(content).toJsonString(); }

// Builds only the three figures the answers read from a transaction: its fee, its total and its
// hash.
std::shared_ptr<chainmote::WalletTransactionBuilder> builder(int64_t fee, int64_t total, const std::string& hash) {
    auto b = std::make_shared<chainmote::WalletTransactionBuilder>();
    b->NetworkFee = fee;
    b->TotalAmountRequired = total;
    b->TxHashString = hash;
    return b;
}

// A bid carries two transactions, and the answer adds them up: fees 300 + 250 give the 550 in
// kBidJson, and totals 10'300 + 800 give its 11100. The quotes in the token name check that the
// answer escapes them.
std::shared_ptr<market::TokenBuyTx> bid() {
    auto b = std::make_shared<market::TokenBuyTx>();
    b->AssetCode = "rudd";
    b->TokenId = std::string(64, 'a');
    b->TokenTicker = "RUDD";
    b->TokenName = "Rudd \"fish\"";
    b->TokenQuantity = 3;
    b->OfferingPrice = 10'000;
    b->BuyingAddrStr = "1BidderLegacyAddress";
    b->BuyTx.Base.TxBuilder = builder(300, 10'300, "11");
    b->SearchTx.Base.TxBuilder = builder(250, 800, "22");
    return b;
}

// A fill has a single transaction, so its fee of 1'200 and total of 2'292 appear unchanged in
// kFillJson.
std::shared_ptr<market::TokenBuyAcceptTx> fill() {
    auto f = std::make_shared<market::TokenBuyAcceptTx>();
    f->AssetCode = "rudd";
    f->TokenId = std::string(64, 'a');
    f->TokenTicker = "RUDD";
    f->TokenName = "Rudd";
    f->TokenQuantity = 2;
    f->OfferingPrice = 10'000;
    f->BuyerAddrStr = "1BidderLegacyAddress";
    f->Base.TxBuilder = builder(1'200, 2'292, "33");
    return f;
}

// The record is wrapped in an order tagged BuyCancel; its answer holds just the hash, fee and
// total, as kWithdrawalJson shows.
std::shared_ptr<market::MarketOrder> withdrawal() {
    auto record = std::make_shared<market::TokenBuyCancelTransaction>();
    record->Base.TxBuilder = builder(420, 966, "ee");
    return std::make_shared<market::RecordOrder>(market::OrderKind::BuyCancel, record);
}

const std::string kBidJson =
    R"({"assetCode":"rudd","tokenId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("tokenTicker":"RUDD","tokenName":"Rudd \"fish\"","quantity":3,"askingPrice":10000,)"
    R"("sellingAddress":"1BidderLegacyAddress","networkFee":550,"totalCostOfListing":11100})";
const std::string kFillJson =
    R"({"assetCode":"rudd","tokenId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("tokenTicker":"RUDD","tokenName":"Rudd","quantity":2,"askingPrice":10000,"networkFee":1200,)"
    R"("sellingAddress":"1BidderLegacyAddress","totalCostOfListing":2292})";
const std::string kWithdrawalJson = R"({"txHash":"ee","networkFee":420,"totalCostOfListing":966})";

// Reading takes the events out of the channel, so SetUp and TearDown also call this merely to
// empty it and ignore the codes returned.
std::vector<std::string> granted() {
    std::vector<std::string> codes;
    while (auto e = ach::AchievementEventChannel().tryTake()) codes.push_back(e->AchievementCode);
    return codes;
}

class BidExports : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetCaches();
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = "captain";
        ASSERT_TRUE(db->Player.Insert(p));
        tdb::SetCurrentPlayer(p);
        ASSERT_TRUE(tdb::catalogue::LoadAchievementTypesFromJson(tdb::catalogue::kAchJson));
        // Wait for the notices of the inserts above first, and only then empty the achievement
        // channel, so that an event fired in response to a notice is dropped too.
        settle();
        granted();
        market::setService(market_);
    }
    void TearDown() override {
        // The service is process-wide, so it is taken out before anything else; the caches are
        // reset last, once no pending notice can still reach them.
        market::setService(nullptr);
        settle();
        granted();
        test::resetCaches();
    }
    static void settle() {
        // Reports a timeout as a failure but returns normally, so the rest of SetUp or TearDown
        // still runs.
        if (!test::waitFor([] { return tdb::detail::idle(); })) ADD_FAILURE() << "table-change notices pending";
    }

    // Members are destroyed in reverse order, so the store fixture, declared first, outlives the
    // start-up flag and the fake service.
    test::TdbFixture fx_;
    test::ScopedStartupCompleted started_;
    std::shared_ptr<test::FakeMarketService> market_ = std::make_shared<test::FakeMarketService>();
};

TEST_F(BidExports, ABidPassesItsArgumentsAndAnswersTheListingRecord) {
    market_->buyResult = std::shared_ptr<market::MarketOrder>(bid());
    // A leading plus sign is accepted: "+3" reaches the service as 3.
    EXPECT_EQ(take(M50("SAT-LAKE", "rudd", "+3", "10000")), succeeded(kBidJson));
    (void)take(M50("x'; DROP TABLE INVENTORY;--", "\"quoted\"", "-3", "-10000"));
    // Exactly one service call for each export call; the second one's quotes, SQL text and
    // negative numbers must arrive unaltered.
    ASSERT_EQ(market_->buyCalls.size(), 2u);
    EXPECT_EQ(market_->buyCalls[0].location, "SAT-LAKE");
    EXPECT_EQ(market_->buyCalls[0].assetCode, "rudd");
    EXPECT_EQ(market_->buyCalls[0].quantity, 3);
    EXPECT_EQ(market_->buyCalls[0].askingPrice, 10'000);
    EXPECT_EQ(market_->buyCalls[1].location, "x'; DROP TABLE INVENTORY;--");
    EXPECT_EQ(market_->buyCalls[1].assetCode, "\"quoted\"");
    EXPECT_EQ(market_->buyCalls[1].quantity, -3);  // the service judges the sign
    EXPECT_EQ(market_->buyCalls[1].askingPrice, -10'000);

    // The quantity is parsed first; nothing reaches the service.
    for (const char* bad : {"", " 5", "0x10", "10.5", "9223372036854775808"}) {
        const std::string want = failed(99, std::string("Failed to parse string as int ") + bad + ".");
        EXPECT_EQ(take(M50("SAT-LAKE", "rudd", bad, "10000")), want);
        EXPECT_EQ(take(M50("SAT-LAKE", "rudd", "3", bad)), want);
        // With both numbers bad the answer names the quantity and not "price", which shows the
        // order of parsing.
        EXPECT_EQ(take(M50("SAT-LAKE", "rudd", bad, "price")), want);
    }
    // Still the two calls from above: none of the fifteen refused ones was passed on.
    EXPECT_EQ(market_->buyCalls.size(), 2u);

    test::LogCapture log;
    // The service's error text starts with ": " itself, so the answer below has two colons after
    // "due to". The same cause must also appear in the log.
    market_->buyResult = fail(": " + tdb::maps::AsString("newTokenBuyFromAssetCode_1"));
    EXPECT_EQ(take(M50("SAT-LAKE", "rudd", "3", "2183")),
              failed(22, "Failed to create listing due to: : " +
                             tdb::maps::AsString("newTokenBuyFromAssetCode_1") + "."));
    EXPECT_NE(log.text().find(tdb::maps::AsString("newTokenBuyFromAssetCode_1")), std::string::npos);
}

TEST_F(BidExports, AWithdrawalAndAFillNameTheirRowByItsAbsoluteValue) {
    market_->buyCancelResult = withdrawal();
    market_->buyAcceptResult = std::shared_ptr<market::MarketOrder>(fill());
    EXPECT_EQ(take(M51("-7")), succeeded(kWithdrawalJson));
    EXPECT_EQ(take(M53("-7")), succeeded(kFillJson));
    EXPECT_EQ(take(M53("+9")), succeeded(kFillJson));
    // The sign is dropped before the service is called: "-7" arrives as 7, and "+9" as 9.
    EXPECT_EQ(market_->buyCancelCalls, std::vector<int32_t>{7});
    EXPECT_EQ(market_->buyAcceptCalls, (std::vector<int32_t>{7, 9}));

    // Ids that would wrap onto another row, or do not fit, reach no service.
    for (const char* bad : {"4294967303", "3000000000", "-2147483648", "2147483648", "x", "", "7.0"}) {
        const std::string want = failed(99, std::string("Failed to parse string as int ") + bad + ".");
        EXPECT_EQ(take(M51(bad)), want);
        EXPECT_EQ(take(M53(bad)), want);
    }
    EXPECT_EQ(market_->buyCancelCalls.size(), 1u);
    EXPECT_EQ(market_->buyAcceptCalls.size(), 2u);

    market_->buyCancelResult = fail(": " + tdb::maps::AsString("cancelTokenBuy_2", 8));
    // A failed withdrawal answers with error 22 and a failed fill with 23, each with its own
    // lead-in before the service's text.
    EXPECT_EQ(take(M51("8")), failed(22, "Failed to cancel sales tx due to: : " +
                                             tdb::maps::AsString("cancelTokenBuy_2", 8) + "."));
    market_->buyAcceptResult = fail(": the biddingId:8 is closed");
    EXPECT_EQ(take(M53("8")), failed(23, "Failed to create bidding due to: : the biddingId:8 is closed."));
}

TEST_F(BidExports, ConfirmingABidOrAFillFiresNoAchievement) {
    market_->buyResult = std::shared_ptr<market::MarketOrder>(bid());
    (void)take(M50("SAT-LAKE", "rudd", "3", "10000"));
    // M54 confirms whichever order was prepared last, so each preparation is followed by its own
    // confirmation: first the bid, then the fill.
    EXPECT_EQ(take(M54()), succeeded());
    market_->buyAcceptResult = std::shared_ptr<market::MarketOrder>(fill());
    (void)take(M53("4"));
    EXPECT_EQ(take(M54()), succeeded());
    EXPECT_TRUE(granted().empty());
}

// Before start-up (answers: the start-up gate's table) none reaches the service.
TEST(BidExportsBeforeStartUp, NoExportReachesTheService) {
    // This test has no fixture, so it sets the process-wide store and flag to their state before
    // start-up itself.
    tdb::ResetForTesting();
    setStartupCompleted(false);
    auto market = std::make_shared<test::FakeMarketService>();
    market::setService(market);
    // The braced list is evaluated in full first, so all three exports have been called before the
    // first answer is checked.
    for (char* answer : {M50("", "rudd", "1", "3000"), M51("7"), M53("7")}) EXPECT_FALSE(take(answer).empty());
    EXPECT_TRUE(market->buyCalls.empty() && market->buyAcceptCalls.empty() && market->buyCancelCalls.empty());
    // Uninstalls the fake, which later tests in the same process would otherwise find still in
    // place.
    market::setService(nullptr);
}

}  // namespace bid_exports_test
}  // namespace
}  // namespace tlk::app
