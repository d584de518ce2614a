// Actions kept with a transaction: run once after its commit, in commit
// order, with the write lock free; dropped on a rollback or a failed commit.
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tlk::tdb {
namespace {
namespace after_commit_test {

using models::DbPlayer;

// Collects what the actions report, in order. Actions may run on another thread than the one that
// checks, so both methods lock, and lines hands out a copy that stays valid while others add.
class Journal {
public:
    void add(const std::string& s) {
        std::lock_guard lock(mu_);
        lines_.push_back(s);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// Gives the transaction a real change to commit. A failed ASSERT leaves only this helper, not the
// test that called it.
void insertPlayer(AppDatabase& db, const std::string& name) {
    DbPlayer p;
    p.Username = name;
    ASSERT_TRUE(db.Player.Insert(p));
}

// Runs the same two actions through each way a transaction can end; only the successful commit may
// leave "a" and "b" in the journal.
TEST(AfterCommit, RunsOnceAfterASuccessfulCommitOnly) {
    test::TdbFixture fx;
    struct Case {
        const char* name;
        std::function<void(AppDatabase&)> end;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"commit", [](AppDatabase& db) { ASSERT_TRUE(db.CommitTran()); }, {"a", "b"}},
        {"rollback", [](AppDatabase& db) { ASSERT_TRUE(db.RollbackTran()); }, {}},
        {"failed commit",
         [](AppDatabase& db) {
             // A commit hook that returns non-zero makes SQLite turn the COMMIT into a rollback,
             // which is how the failure is forced.
             sqlite3_commit_hook(db.GetConn()->raw(), [](void*) { return 1; }, nullptr);
             ASSERT_FALSE(db.CommitTran());
         },
         {}},
        {"unit ends open", [](AppDatabase&) {}, {}},
    };
    for (const auto& c : cases) {
        Journal j;
        {
            auto db = Open().value();
            db->BeginTran();
            insertPlayer(*db, c.name);
            db->AfterCommit([&] { j.add("a"); });
            db->AfterCommit([&] { j.add("b"); });
            EXPECT_TRUE(j.lines().empty()) << c.name << ": nothing before the transaction ends";
            c.end(*db);
            // The "unit ends open" case is still in its transaction here and skips this, so that
            // the end of the scope is what closes it.
            if (!db->InTransaction()) {
                // The unit's next transaction starts with nothing kept.
                db->BeginTran();
                ASSERT_TRUE(db->CommitTran());
            }
        }
        // Read after the unit is gone, so the open case has ended too. Actions wrongly kept for
        // the follow-up commit would show here as extra lines.
        EXPECT_EQ(j.lines(), c.expected) << c.name;
    }

    Journal j;
    auto db = Open().value();
    db->AfterCommit([&] { j.add("now"); });
    EXPECT_EQ(j.lines(), std::vector<std::string>{"now"}) << "without a transaction it runs at once";
}

// While the first transaction's action is still running (say, waiting on a
// full queue), a second writer gets the write lock and commits; its action
// runs only after the first one's.
TEST(AfterCommit, BatchesKeepCommitOrderAndLeaveTheWriteLockFree) {
    test::TdbFixture fx;
    Journal j;
    // These flags fix the order of the two threads, so the test doesn't depend on timing.
    std::atomic<bool> firstRunning{false}, releaseFirst{false}, secondCommitting{false}, secondDone{false};

    std::thread first([&] {
        auto db = Open().value();
        db->BeginTran();
        insertPlayer(*db, "first");
        db->AfterCommit([&] {
            j.add("first");
            firstRunning = true;
            // Keeps the first commit inside its action until the test lets go; the wait is
            // bounded, so a failure can't hang the thread.
            EXPECT_TRUE(test::waitFor([&] { return releaseFirst.load(); }));
        });
        EXPECT_TRUE(db->CommitTran());
    });
    // The second writer starts only once the first has committed and is inside its action, which
    // settles the commit order.
    ASSERT_TRUE(test::waitFor([&] { return firstRunning.load(); }));

    std::thread second([&] {
        auto db = Open().value();
        db->BeginTran();
        insertPlayer(*db, "second");
        db->AfterCommit([&] { j.add("second"); });
        // SQLite calls this hook while the commit is under way, when the writer already holds the
        // write lock. The flag therefore proves the lock was free although the first action was
        // still running; returning 0 lets the commit go on.
        sqlite3_commit_hook(
            db->GetConn()->raw(),
            [](void* flag) {
                static_cast<std::atomic<bool>*>(flag)->store(true);
                return 0;
            },
            &secondCommitting);
        EXPECT_TRUE(db->CommitTran());
        secondDone = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return secondCommitting.load(); })) << "the write lock was free";
    // The second thread can't have finished: its action waits behind the first's, which is held
    // until releaseFirst.
    EXPECT_FALSE(secondDone.load()) << "a commit returns after its own actions, which wait for the first's";
    EXPECT_EQ(j.lines(), std::vector<std::string>{"first"});
    releaseFirst = true;
    first.join();
    second.join();
    EXPECT_EQ(j.lines(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(Open().value()->Player.Count().value(), 2);
}

// An action may open a unit and commit on the same thread. The inner action is queued rather than
// run inside the outer one, so the journal reads "outer", "outer done", "inner".
TEST(AfterCommit, AnActionThatCommitsAgainQueuesBehindItself) {
    test::TdbFixture fx;
    Journal j;
    auto db = Open().value();
    db->BeginTran();
    insertPlayer(*db, "outer");
    db->AfterCommit([&] {
        j.add("outer");
        auto inner = Open().value();
        inner->BeginTran();
        insertPlayer(*inner, "inner");
        inner->AfterCommit([&] { j.add("inner"); });
        // Returns without waiting for its own action: that one runs only after the action now
        // running, so waiting here would never end.
        EXPECT_TRUE(inner->CommitTran());
        j.add("outer done");
    });
    ASSERT_TRUE(db->CommitTran());
    // The inner action has run by the time the outer commit returns, so no wait is needed before
    // this check.
    EXPECT_EQ(j.lines(), (std::vector<std::string>{"outer", "outer done", "inner"}));
    EXPECT_EQ(Open().value()->Player.Count().value(), 2);
}

}  // namespace after_commit_test
}  // namespace
}  // namespace tlk::tdb
