/*
 * Lends pooled connections to an encrypted SQLite file and runs statements and transactions on
 * them under two process-wide locks. A statement goes to its unit's transaction connection, or
 * borrows one from the pool for that one call. BeginTran takes the write gate before the statement
 * lock, and finish, shared by commit, rollback and the destructor, gives up the connection and the
 * gate. Listener notices and post-commit actions follow once both locks are free. The retrying
 * runners wrap the single-statement calls, and the detail functions open, close and fold the pool.
 */
#include "tdb/db_provider.h"

#include "log/log.h"
#include "tdb/after_commit.h"
#include "tdb/listeners.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tlk::tdb {

namespace {

// A timed mutex that remembers its holder, so that a second lock by the same thread is caught
// instead of hanging. The owner check needs no lock: a thread can find its own id there only if it
// stored it itself.
class StatementMutex {
public:
    void lock() {
        if (owner_.load() == std::this_thread::get_id())
            fatal("the statement lock was taken twice by the same task");
        mu_.lock();
        owner_.store(std::this_thread::get_id());
    }
    // False at the deadline, and at once when this thread holds it already.
    bool tryLockUntil(std::chrono::steady_clock::time_point deadline) {
        if (owner_.load() == std::this_thread::get_id()) return false;
        if (!mu_.try_lock_until(deadline)) return false;
        owner_.store(std::this_thread::get_id());
        return true;
    }
    void unlock() {
        // Cleared before the mutex is released; the other way round, this store could erase the id
        // of the next holder.
        owner_.store(std::thread::id());
        mu_.unlock();
    }

private:
    std::timed_mutex mu_;
    std::atomic<std::thread::id> owner_{};
};

// mu_ guards only the flag and the owner and is free while a writer works, so others can wait or
// time out on cv_ for the whole length of a transaction.
class WriteGate {
public:
    void acquire() {
        std::unique_lock lock(mu_);
        if (held_ && owner_ == std::this_thread::get_id())
            fatal("write through a second unit of work while this task holds a transaction: pass the unit "
                  "that holds the transaction instead");
        cv_.wait(lock, [&] { return !held_; });
        held_ = true;
        owner_ = std::this_thread::get_id();
    }
    // False at the deadline, and at once when this thread holds it already
    // (its own transaction, which it would wait for).
    bool acquireUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mu_);
        if (held_ && owner_ == std::this_thread::get_id()) return false;
        if (!cv_.wait_until(lock, deadline, [&] { return !held_; })) return false;
        held_ = true;
        owner_ = std::this_thread::get_id();
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
            owner_ = std::thread::id();
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    std::thread::id owner_;
};

struct Pool {
    std::mutex mu;
    bool open = false;
    std::string path;
    std::string key;
    std::vector<std::unique_ptr<sql::Connection>> idle;
};

// Process-wide state, never destroyed: background tasks may still use it
// while static objects are torn down at exit.
StatementMutex& statementMutex() {
    static auto* m = new StatementMutex;
    return *m;
}
WriteGate& writeGate() {
    static auto* g = new WriteGate;
    return *g;
}
Pool& pool() {
    static auto* p = new Pool;
    return *p;
}

// Holds 0 or 1: it is raised after the write gate is taken and lowered before the gate is
// released.
std::atomic<int> openTransactions{0};
std::atomic<uint64_t> nextTxId{1};
std::mutex txCountLock;

std::mutex retryMu;
std::function<void(std::chrono::milliseconds)>& retryWait() {
    static auto* w = new std::function<void(std::chrono::milliseconds)>(
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    return *w;
}

void waitBeforeRetry() {
    std::function<void(std::chrono::milliseconds)> w;
    {
        std::lock_guard lock(retryMu);
        // Copied under the lock and called after it is released, so a long wait does not block
        // setRetryWait.
        w = retryWait();
    }
    w(std::chrono::milliseconds(100));
}

// Makes up to five attempts with a wait after each of the first four, so 400 ms of pauses with the
// default wait. An exception from run counts as a locked database and is retried whatever its
// cause.
template <class T, class Run>
Result<T> withRetries(const std::string& text, const char* where, Run&& run) {
    constexpr int kAttempts = 5;
    Error last;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        bool thrown = false;
        Result<T> r = [&]() -> Result<T> {
            try {
                return run();
            } catch (...) {
                thrown = true;
                return fail("database is locked");
            }
        }();
        if (r) return r;
        last = r.error();
        log::Error(last.message(), where);
        // Only a busy or locked database can come right by waiting; a
        // constraint, a missing table or a bad argument fails alike each time.
        if (!thrown && !sql::isBusy(last)) {
            log::Error("Failed to execute", text, "due to", last.message());
            return fail(std::move(last));
        }
        if (attempt < kAttempts) {
            log::Error("Failed to execute", text, "due to", last.message());
            waitBeforeRetry();
        }
    }
    return fail("failed for 5 consecutive times:" + last.message() + " " + text);
}

// A file left by an earlier build may still be readable by every local user
// (0644): take group and other access away from the database and its journal
// files before they are used again.
void keepPrivate(const std::string& path) {
    // Links and missing files are skipped. A file at 0644 has the group and other bits 044 set, so
    // it is cut down to its owner bits, 0600; one already at 0600 is left alone.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string f = path + suffix;
        struct stat st {};
        if (::lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
        if (::chmod(f.c_str(), st.st_mode & 0700) == 0)
            log::Warn("The database file", f, "was readable by others; it is private to its owner now");
        else
            log::Error("Failed to make the database file", f, "private:", std::strerror(errno));
    }
}

}  // namespace

StatementLock::StatementLock() { statementMutex().lock(); }
StatementLock::~StatementLock() { statementMutex().unlock(); }

WriteScope::WriteScope(const dbProvider& p) {
    // held_ stays false here, so the destructor leaves the transaction's gate alone.
    if (p.inTransaction()) return;
    writeGate().acquire();
    held_ = true;
}

WriteScope::~WriteScope() {
    if (held_) writeGate().release();
}

dbProvider::~dbProvider() {
    // The rollback drops the kept actions. This thread must not hold the statement lock here, or
    // taking it again ends the process.
    if (tx_) {
        log::Error("A unit of work ended with its transaction open; rolling it back");
        {
            StatementLock lock;
            (void)finish(false);
        }
        detail::transactionEnded(endedTx_);
    }
}

Result<sql::Rows> dbProvider::query(const std::string& text, const std::vector<sql::Value>& args) {
    if (tx_) return tx_->query(text, args);
    // Borrowed for this one statement and given back even when it fails. Two calls may run on
    // different connections, so connection-local state does not carry over.
    auto c = detail::takeConnection();
    if (!c) return fail(c.error());
    auto r = (*c)->query(text, args);
    detail::returnConnection(std::move(*c));
    return r;
}

Result<sql::ExecResult> dbProvider::exec(const std::string& text, const std::vector<sql::Value>& args) {
    if (tx_) return tx_->exec(text, args);
    auto c = detail::takeConnection();
    if (!c) return fail(c.error());
    auto r = (*c)->exec(text, args);
    detail::returnConnection(std::move(*c));
    return r;
}

void dbProvider::BeginTran() {
    if (tx_) fatal("BeginTran called out of order");
    // The gate comes first, so waiting for another writer does not hold the statement lock which
    // that writer needs to finish.
    writeGate().acquire();
    auto c = detail::takeConnection();
    if (!c) {
        writeGate().release();
        fatal(c.error().message());
    }
    {
        StatementLock lock;
        // IMMEDIATE claims SQLite's write lock now, so a conflict with a handle that does not use
        // this gate shows here rather than at the first write.
        auto r = (*c)->exec("BEGIN IMMEDIATE");
        if (!r) {
            writeGate().release();
            fatal(r.error().message());
        }
    }
    tx_ = std::move(*c);
    txId_ = nextTxId.fetch_add(1);
    {
        std::lock_guard lock(txCountLock);
        ++tranCount;
    }
    openTransactions.fetch_add(1);
    detail::transactionBegan(txId_);
}

void dbProvider::AfterCommit(std::function<void()> action) {
    if (!tx_) {
        action();
        return;
    }
    afterCommit_.push_back(std::move(action));
}

// Needs an open transaction and the statement lock held by the caller. The unit's state is cleared
// whether or not the statement worked, and the id moves to endedTx_ so that the caller can report
// it after dropping the lock.
Status dbProvider::finish(bool commit) {
    auto r = tx_->exec(commit ? "COMMIT" : "ROLLBACK");
    std::unique_ptr<sql::Connection> conn = std::move(tx_);
    uint64_t tx = txId_;
    txId_ = 0;
    std::vector<std::function<void()>> actions = std::move(afterCommit_);
    afterCommit_.clear();
    Status out;
    if (r) {
        detail::returnConnection(std::move(conn));
        // Queued before the write lock is released, so the next writer's
        // actions line up behind these.
        if (commit) committedPlace_ = detail::queueCommitted(std::move(actions));
    } else {
        out = fail(r.error());
        // A connection whose commit failed may still hold its transaction:
        // roll it back, and close it rather than lend it out again (closing
        // also rolls back whatever is left).
        if (conn->inTransaction()) (void)conn->exec("ROLLBACK");
        // Closed before the gate opens, so the next writer does not meet a lock this connection
        // still holds.
        conn.reset();
    }
    {
        std::lock_guard lock(txCountLock);
        --tranCount;
    }
    openTransactions.fetch_sub(1);
    writeGate().release();
    endedTx_ = tx;
    return out;
}

Status dbProvider::CommitTran() {
    if (!tx_) fatal("transaction not started");
    Status s;
    {
        StatementLock lock;
        s = finish(true);
    }
    // Deliveries run outside the statement lock: listeners only mark caches.
    detail::transactionEnded(endedTx_);
    // A failed commit has queued no actions, so there is no place in line to run.
    if (!s) {
        log::Error("Failed to commit transaction:", s.error());
        return s;
    }
    // With no lock held: an action may wait on a full queue or write again.
    detail::runCommitted(std::exchange(committedPlace_, 0));
    return s;
}

Status dbProvider::RollbackTran() {
    if (!tx_) fatal("transaction not started");
    Status s;
    {
        StatementLock lock;
        s = finish(false);
    }
    // Deliveries run outside the statement lock: listeners only mark caches.
    detail::transactionEnded(endedTx_);
    if (!s) log::Error("Failed to roll back transaction:", s.error());
    return s;
}

Result<sql::Rows> safeQueryx(dbProvider& p, const std::string& text, const std::vector<sql::Value>& args) {
    // Started before the first attempt, so the logged time includes failed tries and the waits
    // between them.
    auto start = std::chrono::steady_clock::now();
    auto r = withRetries<sql::Rows>(text, "@safeQueryx", [&] { return p.query(text, args); });
    if (r && log::GetLogLevel() <= log::kSql) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        log::Sql("The query", text, "took", static_cast<int64_t>(ns.count()), " nanoseconds!");
    }
    return r;
}

Result<sql::ExecResult> safeExec(dbProvider& p, const std::string& text, const std::vector<sql::Value>& args) {
    return withRetries<sql::ExecResult>(text, "@safeExec", [&] { return p.exec(text, args); });
}

bool IsTransactionExecuting() { return openTransactions.load() > 0; }

namespace detail {

Result<std::unique_ptr<sql::Connection>> openKeyed(const std::string& path, const std::string& key,
                                                   sql::Connection::Mode mode) {
    auto c = sql::Connection::open(path, mode);
    if (!c) return fail(c.error());
    // Double quotes: SQLCipher takes the text as a passphrase, not a raw key.
    // The key is hexadecimal, so it cannot break out of the quotes.
    std::string stmt = "PRAGMA key = \"" + key + "\";";
    auto k = (*c)->execScript(stmt);
    std::fill(stmt.begin(), stmt.end(), '\0');
    if (!k) return fail(k.error());
    if (auto b = (*c)->setBusyTimeout(2000); !b) return fail(b.error());
    if (auto l = (*c)->execScript("PRAGMA locking_mode=NORMAL;"); !l) return fail(l.error());
    return c;
}

Status openPool(const std::string& path, const std::string& key) {
    auto& p = pool();
    std::lock_guard lock(p.mu);
    // An open pool answers success without looking at the arguments, so changing the file or key
    // needs a close first.
    if (p.open) return {};
    keepPrivate(path);
    auto c = openKeyed(path, key, sql::Connection::Mode::kCreate);
    if (!c) return fail(c.error());
    log::Fine("Setting db journal mode to WAL");
    // WAL mode is stored in the file, so later connections need not set it. A failed switch is
    // logged and the pool still opens.
    if (auto w = (*c)->query("PRAGMA journal_mode=WAL;"); !w) log::Error("Failed to set journal mode to WAL", w.error());
    p.path = path;
    p.key = key;
    p.idle.push_back(std::move(*c));
    p.open = true;
    return {};
}

bool poolOpen() {
    auto& p = pool();
    std::lock_guard lock(p.mu);
    return p.open;
}

namespace {
// p.mu is held.
void closeLocked(Pool& p) {
    // Only idle connections close here; one on loan is dropped by returnConnection if the pool is
    // still closed then.
    p.idle.clear();
    std::fill(p.key.begin(), p.key.end(), '\0');
    p.key.clear();
    p.open = false;
}
}  // namespace

void closePool() {
    auto& p = pool();
    std::lock_guard lock(p.mu);
    closeLocked(p);
}

bool foldAndClosePool(std::chrono::milliseconds busyWait) {
    auto& p = pool();
    std::lock_guard lock(p.mu);
    if (!p.open) return true;
    std::unique_ptr<sql::Connection> folding;
    if (!p.idle.empty()) {
        folding = std::move(p.idle.back());
        p.idle.pop_back();
    } else if (auto c = openKeyed(p.path, p.key, sql::Connection::Mode::kCreate)) {
        folding = std::move(*c);
    } else {
        log::Error("Failed to fold the database's log into its file:", c.error());
    }
    bool folded = false;
    // The checkpoint's first column is 0 when it completed and 1 when it was blocked. A negative
    // wait becomes 0, and an empty result leaves folded false.
    if (folding) {
        (void)folding->setBusyTimeout(static_cast<int>(std::max<int64_t>(busyWait.count(), 0)));
        // TRUNCATE leaves an empty log, which the last connection's close
        // removes together with the shared-memory file.
        auto rows = folding->query("PRAGMA wal_checkpoint(TRUNCATE);");
        if (!rows) {
            log::Error("Failed to fold the database's log into its file:", rows.error());
        } else if (!rows->rows.empty() && !rows->rows[0].empty()) {
            auto* busy = std::get_if<int64_t>(&rows->rows[0][0]);
            folded = !busy || *busy == 0;
            if (!folded) log::Error("The database's log could not be folded into its file: it is busy");
        }
    }
    closeLocked(p);
    folding.reset();
    return folded;
}

bool takeLocksForExit(std::chrono::steady_clock::time_point deadline) {
    // One deadline covers both waits: if it is 3 s away and the gate takes 2 s, 1 s is left for
    // the statement lock. If that fails, the gate is given back so that writers can go on.
    if (!writeGate().acquireUntil(deadline)) return false;
    if (statementMutex().tryLockUntil(deadline)) return true;
    writeGate().release();
    return false;
}

Result<std::unique_ptr<sql::Connection>> takeConnection() {
    auto& p = pool();
    std::string path, key;
    {
        // With no idle connection, only the path and key are copied under the lock; the opening
        // runs outside it, so a slow open does not hold up other borrowers. The number on loan has
        // no limit here.
        std::lock_guard lock(p.mu);
        if (!p.open) return fail("the database is not open");
        if (!p.idle.empty()) {
            auto c = std::move(p.idle.back());
            p.idle.pop_back();
            return c;
        }
        path = p.path;
        key = p.key;
    }
    auto c = openKeyed(path, key, sql::Connection::Mode::kCreate);
    std::fill(key.begin(), key.end(), '\0');
    return c;
}

void returnConnection(std::unique_ptr<sql::Connection> c) {
    auto& p = pool();
    std::lock_guard lock(p.mu);
    if (!p.open) return;  // the pool was closed meanwhile: drop it
    // Keeps at most eight idle; with eight waiting, a ninth is closed when c is destroyed.
    if (p.idle.size() < 8) p.idle.push_back(std::move(c));
}

void setRetryWait(std::function<void(std::chrono::milliseconds)> wait) {
    std::lock_guard lock(retryMu);
    retryWait() = std::move(wait);
}

}  // namespace detail

}  // namespace tlk::tdb
