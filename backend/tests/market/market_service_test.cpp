/*
 * Drives the market service with orders whose confirmation each test scripts, so that no real
 * transaction is made. The service holds one pending order: a preparation replaces it, a failed
 * preparation drops it, and a confirmation uses it up unless the order fails and says it may stay.
 * The fixture installs a current wallet because Confirm pauses that wallet's extractor around the
 * order, and a taking puts its event on that wallet's queue. The later tests add a real database
 * to watch rows being closed, and swap the process-wide service for a fake.
 */
#include "market/market_service.h"

#include "chainmote/player_wallet.h"
#include "support/fake_market.h"
#include "support/log_capture.h"
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace tlk::market {
namespace {
namespace market_service_test {

// An order of any kind whose confirmation the test scripts.
class FakeOrder final : public MarketOrder {
public:
    // The default outcome counts as a success, so a test scripts a confirmation only when it needs
    // a failure, a throw or a look inside.
    FakeOrder(OrderKind kind, std::function<ConfirmOutcome()> confirmWith = [] { return ConfirmOutcome{}; })
        : kind_(kind), confirmWith_(std::move(confirmWith)) {}
    OrderKind kind() const override { return kind_; }
    std::string ToJson() const override { return "{}"; }
    ConfirmOutcome confirm() override {
        // Counted before the script runs, so a confirmation that throws is counted as well.
        ++confirms;
        return confirmWith_();
    }
    int32_t takenRowId() const override { return rowId; }
    // Every kind of order reports this hash, also those that take nothing, so it is up to the
    // service to suppress it for a taking only.
    std::string takenTxHash() const override { return "taken-hash"; }
    bool isFaucet() const override { return false; }

    int confirms = 0;
    int32_t rowId = 0;

private:
    OrderKind kind_;
    std::function<ConfirmOutcome()> confirmWith_;
};

class MarketServiceTest : public ::testing::Test {
protected:
    void SetUp() override { chainmote::setCurrentWallet(wallet_); }
    void TearDown() override { chainmote::setCurrentWallet(nullptr); }

    std::shared_ptr<FakeOrder> prepare(OrderKind kind, std::function<ConfirmOutcome()> confirmWith = [] {
        return ConfirmOutcome{};
    }) {
        auto order = std::make_shared<FakeOrder>(kind, std::move(confirmWith));
        // The service and the test share one order object, which lets a test read confirms or set
        // rowId after the order has been prepared.
        auto made = svc_.prepare([&]() -> Result<std::shared_ptr<MarketOrder>> { return order; });
        EXPECT_TRUE(made);
        return order;
    }

    std::shared_ptr<chainmote::PlayerWallet> wallet_ =
        std::make_shared<chainmote::PlayerWallet>(tdb::models::DbWallet{});
    service svc_;
};

TEST_F(MarketServiceTest, NothingPreparedOrAFailedPreparationLeavesNothingToConfirm) {
    auto s = svc_.Confirm();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "nothing to confirm!");
    // A refused confirmation must not leave the extractor paused.
    EXPECT_FALSE(wallet_->IsTxExtractorPaused());

    // A good order is pending first, so the checks below show that the failed preparation removed
    // it.
    prepare(OrderKind::Sale);
    auto failed = svc_.prepare([]() -> Result<std::shared_ptr<MarketOrder>> { return fail("no such inventory location:x"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), ": no such inventory location:x");
    EXPECT_FALSE(svc_.IsListing());
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
}

TEST_F(MarketServiceTest, PreparingReplacesTheOrderAndAConfirmationHappensOnce) {
    auto listing = prepare(OrderKind::Sale);
    EXPECT_TRUE(svc_.IsListing());
    auto bid = prepare(OrderKind::Buy);
    EXPECT_FALSE(svc_.IsListing());
    // A Buy order is not a bid in this sense; the pending order that answers true is a SaleAccept,
    // further below.
    EXPECT_FALSE(svc_.IsBid());

    ASSERT_TRUE(svc_.Confirm());
    EXPECT_EQ(bid->confirms, 1);
    EXPECT_EQ(listing->confirms, 0);
    EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
    EXPECT_EQ(bid->confirms, 1);
}

TEST_F(MarketServiceTest, AFailedOrderStaysPendingOnlyWhenNothingWentOut) {
    struct Case {
        const char* name;
        bool stayPending;
    };
    for (const Case c : {Case{"nothing went out", true}, Case{"it may be out", false}}) {
        SCOPED_TRACE(c.name);
        auto order = prepare(OrderKind::Sale, [&] { return ConfirmOutcome{fail("refused"), c.stayPending}; });
        EXPECT_EQ(svc_.Confirm().error().message(), "refused");
        // The order was a Sale, so IsListing tells whether it is still pending.
        EXPECT_EQ(svc_.IsListing(), c.stayPending);
    }

    // A preparation during the confirmation wins over the order that failed.
    std::shared_ptr<FakeOrder> newer;
    // The script runs while its order is being confirmed. That order is no longer pending by then,
    // so the inner Confirm finds nothing, and the Buy order prepared here must not be overwritten
    // when the outer one fails and asks to stay.
    prepare(OrderKind::Sale, [&] {
        EXPECT_EQ(svc_.Confirm().error().message(), "nothing to confirm!");
        newer = prepare(OrderKind::Buy);
        return ConfirmOutcome{fail("refused"), true};
    });
    EXPECT_FALSE(svc_.Confirm());
    EXPECT_FALSE(svc_.IsListing());
    ASSERT_TRUE(svc_.Confirm());
    EXPECT_EQ(newer->confirms, 1);
}

TEST_F(MarketServiceTest, TheExtractorIsHeldThroughoutAndReleasedOnEveryWayOut) {
    bool heldInside = false;
    prepare(OrderKind::Sale, [&] {
        heldInside = wallet_->IsTxExtractorPaused();
        return ConfirmOutcome{};
    });
    ASSERT_TRUE(svc_.Confirm());
    EXPECT_TRUE(heldInside);
    EXPECT_FALSE(wallet_->IsTxExtractorPaused());

    // An exception has to release the extractor on its way out, just as a plain return does.
    prepare(OrderKind::Sale, [&]() -> ConfirmOutcome { throw std::runtime_error("broken"); });
    EXPECT_THROW((void)svc_.Confirm(), std::runtime_error);
    EXPECT_FALSE(wallet_->IsTxExtractorPaused());
    prepare(OrderKind::Sale, [&] { return ConfirmOutcome{fail("refused"), true}; });
    EXPECT_FALSE(svc_.Confirm());
    EXPECT_FALSE(wallet_->IsTxExtractorPaused());
}

TEST_F(MarketServiceTest, ATakingClosesItsListingSuppressesItAndSendsOneEvent) {
    test::TdbFixture fx;
    tdb::models::DbPublicListing row;
    row.SellTxHash = "taken-hash";
    {
        auto db = tdb::Open().value();
        ASSERT_TRUE(db->PublicListing.Insert(row));
    }
    auto& events = wallet_->EventQueues().EventTokenBuyChannel;
    // None of these kinds takes a listing, so there is no event and no suppression, although each
    // order reports the hash.
    for (OrderKind kind : {OrderKind::Sale, OrderKind::Buy, OrderKind::SellCancel}) {
        prepare(kind);
        ASSERT_TRUE(svc_.Confirm());
    }
    EXPECT_FALSE(events.tryTake());
    EXPECT_FALSE(svc_.IsSuppressed("taken-hash"));

    auto taking = prepare(OrderKind::SaleAccept);
    // Set after the preparation, so the row to close has to be read from the order when it is
    // confirmed.
    taking->rowId = row.ID;
    EXPECT_TRUE(svc_.IsBid());
    ASSERT_TRUE(svc_.Confirm());
    EXPECT_FALSE(svc_.IsBid());
    EXPECT_TRUE(svc_.IsSuppressed("taken-hash"));
    auto e = events.tryTake();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->EventName, "FACUET");
    EXPECT_EQ(e->Quantity, 1);
    EXPECT_EQ(e->OfferingPrice, 1);
    EXPECT_FALSE(events.tryTake());
    auto db = tdb::Open().value();
    EXPECT_EQ(db->PublicListing.Where("ID", "=", row.ID).First().value().IsClosed, 1);
}

TEST(MarketServiceClose, FailuresAreOnlyLogged) {
    {
        // The inner scope ends this capture before the second one starts, so the later search for
        // the same message cannot match these lines.
        test::LogCapture log;
        service::closeListing(7);  // no store open: the read fails
        service::closeBidding(7);
        EXPECT_NE(log.text().find("Failed to close listing due to "), std::string::npos);
        EXPECT_NE(log.text().find("Failed to close bidding due to "), std::string::npos);
    }

    // The row is read, but its merge fails.
    test::TdbFixture fx;
    auto db = tdb::Open().value();
    tdb::models::DbPublicListing row;
    ASSERT_TRUE(db->PublicListing.Insert(row));
    // The trigger aborts each update of the table while reads still work, which separates a failed
    // merge from a failed read. Its own text must reach the log, and the row stays open.
    ASSERT_TRUE(db->Queryx(
        "CREATE TRIGGER keep_listing BEFORE UPDATE ON LISTING BEGIN SELECT RAISE(ABORT, 'kept open'); END"));
    test::LogCapture log;
    service::closeListing(row.ID);
    EXPECT_NE(log.text().find("Failed to close listing due to "), std::string::npos);
    EXPECT_NE(log.text().find("kept open"), std::string::npos);
    EXPECT_EQ(db->PublicListing.Where("ID", "=", row.ID).First().value().IsClosed, 0);
}

TEST(MarketServiceAccessor, AnInstalledServiceAnswersUntilRemoved) {
    auto fake = std::make_shared<test::FakeMarketService>();
    fake->listing = true;
    setService(fake);
    EXPECT_TRUE(Service().IsListing());
    Service().AddToSuppressMap("h");
    EXPECT_TRUE(fake->IsSuppressed("h"));
    // Removing the fake brings back a service with nothing pending and keeps the fake from leaking
    // into other tests.
    setService(nullptr);
    EXPECT_FALSE(Service().IsListing());
}

}  // namespace market_service_test
}  // namespace
}  // namespace tlk::market
