// Table-change listeners: direct delivery, deferral inside transactions and
// while disabled, one delivery per table, nothing lost to races.
#include "support/holding_listener.h"
#include "support/tdb_fixture.h"
#include "tdb/listeners.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tlk::tdb {
namespace {
namespace listeners_test {

using namespace models;

// Records each delivery with the thread it came on. Deliveries can come from another thread while
// the test reads, so one mutex guards both vectors and keeps them in step.
class Counter : public DbEventListener {
public:
    void OnDbModelChanged(const std::string& table) override {
        std::lock_guard lock(mu_);
        calls_.push_back(table);
        threads_.push_back(std::this_thread::get_id());
    }
    size_t count() {
        std::lock_guard lock(mu_);
        return calls_.size();
    }
    // Needs at least one recorded delivery, as back() on an empty vector is undefined. The tests
    // check count() first.
    std::thread::id lastThread() {
        std::lock_guard lock(mu_);
        return threads_.back();
    }

private:
    std::mutex mu_;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> threads_;
};

class ListenersTest : public ::testing::Test {
protected:
    // One store serves the whole suite, so rows written by one test are still there in the next.
    // The tests therefore count deliveries, not rows.
    static void SetUpTestSuite() { fx_ = new test::TdbFixture("listener pass"); }
    static void TearDownTestSuite() {
        delete fx_;
        fx_ = nullptr;
    }
    void SetUp() override {
        // Waits for deliveries left over from earlier work before the reset, so that they can't be
        // counted in this test. The counters are new for each test, because gtest builds a new
        // fixture object each time.
        ASSERT_TRUE(test::waitFor([] { return detail::drained(); }));
        detail::resetForTesting();
        RegisterListener("INVENTORY", inv_);
        RegisterListener("MELDS", melds_);
        db_ = Open().value();
    }
    void TearDown() override {
        db_.reset();
        ASSERT_TRUE(test::waitFor([] { return detail::drained(); }));
        detail::resetForTesting();
    }
    // A failed ASSERT returns from this helper alone: the calling test is marked as failed but
    // runs on.
    static void settle() { ASSERT_TRUE(test::waitFor([] { return detail::drained(); })); }

    static DbInventory item() {
        DbInventory i;
        i.InventoryLocationID = 1;
        i.PlayerID = 1;
        i.AssetTypeID = 1;
        i.Quantity = 1;
        return i;
    }
    static DbMelds meld() {
        DbMelds m;
        m.PlayerID = 1;
        m.AssetTypeID = 1;
        m.Quantity = 1;
        return m;
    }

    static test::TdbFixture* fx_;
    std::shared_ptr<Counter> inv_ = std::make_shared<Counter>();
    std::shared_ptr<Counter> melds_ = std::make_shared<Counter>();
    std::unique_ptr<AppDatabase> db_;
};
test::TdbFixture* ListenersTest::fx_ = nullptr;

TEST_F(ListenersTest, InsertOutsideTransactionIsDeliveredOnAnotherTask) {
    auto i = item();
    ASSERT_TRUE(db_->Inventory.Insert(i));
    ASSERT_TRUE(test::waitFor([&] { return inv_->count() == 1; }));
    EXPECT_NE(inv_->lastThread(), std::this_thread::get_id());
    // The wait above ends at the first delivery. Settling and counting again would show a second
    // one for the same insert.
    settle();
    EXPECT_EQ(inv_->count(), 1u);
    EXPECT_EQ(melds_->count(), 0u);
}

TEST_F(ListenersTest, DeleteHasDeliveredWhenItReturns) {
    // No row has the ID -1, yet the delete still reports its table. The count is read without
    // waiting, because delivery happens on the calling thread before Delete returns.
    ASSERT_TRUE(db_->Inventory.Where("ID", "=", -1).Delete());
    EXPECT_EQ(inv_->count(), 1u);
    EXPECT_EQ(inv_->lastThread(), std::this_thread::get_id());
    ASSERT_TRUE(db_->Inventory.Where("ID", "=", -1).DeleteWithNoListeners());
    EXPECT_EQ(inv_->count(), 1u);
}

TEST_F(ListenersTest, TransactionDefersAndDeliversOncePerTable) {
    // A rollback must deliver just as a commit does. Counts are compared with those at the start
    // of each round, since the counters carry over.
    for (bool commit : {true, false}) {
        auto before = inv_->count();
        auto beforeMelds = melds_->count();
        db_->BeginTran();
        for (int k = 0; k < 3; ++k) {
            auto i = item();
            ASSERT_TRUE(db_->Inventory.Insert(i));
        }
        ASSERT_TRUE(db_->Melds.Set("Quantity", int64_t{2}).Update());
        ASSERT_TRUE(db_->Inventory.Where("ID", "=", -1).Delete());
        // Gives a wrongly sent delivery time to arrive, so the unchanged counts below mean
        // something. Even the delete, which delivers directly outside a transaction, has to wait
        // here.
        settle();
        EXPECT_EQ(inv_->count(), before) << "nothing before the end";
        EXPECT_EQ(melds_->count(), beforeMelds);
        ASSERT_TRUE(commit ? db_->CommitTran() : db_->RollbackTran());
        settle();
        // Three inserts and one delete on INVENTORY merge into one delivery, and the update of
        // MELDS makes one of its own.
        EXPECT_EQ(inv_->count(), before + 1) << (commit ? "commit" : "rollback");
        EXPECT_EQ(melds_->count(), beforeMelds + 1);
    }
}

using tlk::test::HoldingListener;

// A writer reads through the caches right after its commit (a new asset
// type, then the tokens of that type; a delivery, then the meld that takes
// it): a slow delivery task must not leave them stale by then.
TEST_F(ListenersTest, ATransactionsChangesHaveReachedTheListenersWhenItEnds) {
    auto holder = std::make_shared<HoldingListener>();
    RegisterListener("HELD_TABLE", holder);
    detail::reportLater("HELD_TABLE", "UPDATE", 0);
    // Goes on only when the delivery task is stuck inside the holder, so the transactions below
    // can't get help from it.
    ASSERT_TRUE(holder->waitEntered());
    for (bool commit : {true, false}) {
        const auto before = inv_->count();
        const auto beforeMelds = melds_->count();
        db_->BeginTran();
        auto i = item();
        ASSERT_TRUE(db_->Inventory.Insert(i));
        ASSERT_TRUE(db_->Melds.Set("Quantity", int64_t{3}).Update());
        ASSERT_TRUE(commit ? db_->CommitTran() : db_->RollbackTran());
        // There is no wait before these checks: the delivery must be complete when CommitTran or
        // RollbackTran returns.
        EXPECT_EQ(inv_->count(), before + 1) << (commit ? "commit" : "rollback");
        EXPECT_EQ(melds_->count(), beforeMelds + 1) << (commit ? "commit" : "rollback");
    }
    // Released before settling, because the held delivery would keep the queue from draining until
    // the wait timed out.
    holder->release();
    settle();
}

TEST_F(ListenersTest, DisabledReportsWaitForTheNextTransactionEnd) {
    DisableListeners();
    auto i = item();
    ASSERT_TRUE(db_->Inventory.Insert(i));
    // This succeeds while the insert's report is still held back, so drained() does not count held
    // reports.
    settle();
    EnableListeners();
    EXPECT_EQ(inv_->count(), 0u) << "EnableListeners delivers nothing";
    // An empty transaction is enough, even one rolled back: its end delivers what was held while
    // listeners were disabled.
    db_->BeginTran();
    ASSERT_TRUE(db_->RollbackTran());
    EXPECT_EQ(inv_->count(), 1u);
}

TEST_F(ListenersTest, DeliveredWhenItsOwnTransactionEnds) {
    // Drives the bookkeeping directly with made-up transaction numbers, which allows two
    // transactions to overlap in a fixed order without a database.
    detail::transactionBegan(1001);
    detail::transactionBegan(1002);
    detail::executeListeners("INVENTORY", "INSERT", 1001);
    detail::transactionEnded(1002);
    EXPECT_EQ(inv_->count(), 0u) << "another transaction's end delivers nothing of this one";
    detail::transactionEnded(1001);
    EXPECT_EQ(inv_->count(), 1u);
    // A report that arrives after its transaction ended is delivered at once.
    detail::executeListeners("INVENTORY", "UPDATE", 1001);
    EXPECT_EQ(inv_->count(), 2u);
}

TEST_F(ListenersTest, NoneLostWhenReportsRaceTheDelivery) {
    constexpr int kPerThread = 25;
    auto work = [&] {
        // Each thread opens its own database object, so the two transactions are separate and
        // their reports can interleave.
        auto db = Open().value();
        for (int k = 0; k < kPerThread; ++k) {
            db->BeginTran();
            auto i = item();
            ASSERT_TRUE(db->Inventory.Insert(i));
            ASSERT_TRUE(db->CommitTran());
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    settle();
    // Each transaction delivers exactly once, whether its report was held
    // back or arrived after the commit.
    EXPECT_EQ(inv_->count(), 2u * kPerThread);
    EXPECT_TRUE(detail::idle());
}

TEST_F(ListenersTest, UnregisteredTableIsQuiet) {
    // No listener is registered for this table, so its delete must not reach the counters of the
    // other two.
    ASSERT_TRUE(db_->Promotion.Delete());
    settle();
    EXPECT_EQ(inv_->count() + melds_->count(), 0u);
}

}  // namespace listeners_test
}  // namespace
}  // namespace tlk::tdb
