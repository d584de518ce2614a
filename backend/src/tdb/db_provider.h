// The connection side of a unit of work: the shared connection pool onto the
// encrypted file, the transaction a unit may hold, the process-wide statement
// lock and write lock, and the retrying statement runners.
//
// Locks, outermost first:
// - the write lock: one writer at a time in the process. A transaction holds
//   it from BeginTran to its commit or rollback; a write outside any
//   transaction holds it around that one statement. A writer therefore waits
//   for an open transaction instead of failing on SQLite's busy time-out.
// - the statement lock (dbAccessLock): around every statement and the reading
//   of its rows. Not re-entrant: taking it twice on one thread is a defect
//   and ends the process.
// A thread that holds the write lock for one unit's transaction and writes
// through a second unit would wait for itself; that is detected and ends the
// process with a message.
//
// A dbProvider belongs to the thread that opened its unit of work.
#pragma once

#include "base/result.h"
#include "platform/sql/sql.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tlk::tdb {

class dbProvider;

// Holds the statement lock for its lifetime.
class StatementLock {
public:
    StatementLock();
    ~StatementLock();
    StatementLock(const StatementLock&) = delete;
    StatementLock& operator=(const StatementLock&) = delete;
};

// Holds the write lock for one statement of a unit without a transaction; a
// unit with a transaction already holds it, and then this does nothing.
class WriteScope {
public:
    explicit WriteScope(const dbProvider& p);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

private:
    bool held_ = false;
};

class dbProvider {
public:
    dbProvider() = default;
    ~dbProvider();
    dbProvider(const dbProvider&) = delete;
    dbProvider& operator=(const dbProvider&) = delete;

    // Runs one statement on the transaction's connection, or on a pooled
    // connection when there is none. The caller holds the statement lock.
    Result<sql::Rows> query(const std::string& text, const std::vector<sql::Value>& args);
    Result<sql::ExecResult> exec(const std::string& text, const std::vector<sql::Value>& args);

    bool inTransaction() const { return tx_ != nullptr; }
    // The id of the open transaction, 0 when there is none.
    uint64_t txId() const { return txId_; }
    sql::Connection* transactionConnection() const { return tx_.get(); }

    // Ends the process when the unit already has a transaction or BEGIN fails.
    void BeginTran();
    // A failed commit rolls back and releases the connection and the write
    // lock; its error is returned. The transaction is over either way. A
    // successful commit returns once the actions kept for it have run.
    Status CommitTran();
    Status RollbackTran();

    // Runs action after the unit's transaction commits, after the write lock
    // is released and in commit order with other transactions' actions (see
    // after_commit.h); drops it on a rollback or a failed commit. Without a
    // transaction it runs at once.
    void AfterCommit(std::function<void()> action);

    int64_t id = 0;  // written in SQL log lines
    int64_t tranCount = 0;

private:
    Status finish(bool commit);

    std::unique_ptr<sql::Connection> tx_;
    uint64_t txId_ = 0;
    uint64_t endedTx_ = 0;
    std::vector<std::function<void()>> afterCommit_;
    uint64_t committedPlace_ = 0;  // the kept actions' place in line after a commit
};

// A busy or locked database is tried up to five times, 100 ms apart, and then
// fails with "failed for 5 consecutive times:"; any other failure is returned
// at once with its own text.
Result<sql::Rows> safeQueryx(dbProvider& p, const std::string& text, const std::vector<sql::Value>& args);
Result<sql::ExecResult> safeExec(dbProvider& p, const std::string& text, const std::vector<sql::Value>& args);

// True while any unit holds a transaction.
bool IsTransactionExecuting();

namespace detail {

// The pool onto the file named by the configuration, keyed with the derived
// key. Opening the first connection switches the file to WAL; the file and its
// journal files are made private to their owner (0600) first.
Status openPool(const std::string& path, const std::string& key);
bool poolOpen();
void closePool();
// Folds the write-ahead log into the file, then closes the pool, the folding
// connection last, so that its close removes the emptied log and the
// shared-memory file. The caller holds the write lock and the statement lock:
// no pooled connection is at work. busyWait bounds the wait for a reader on a
// handle outside the pool. False when the log could not be folded (logged);
// the pool is closed either way.
bool foldAndClosePool(std::chrono::milliseconds busyWait);
// At the process's exit: the write lock, then the statement lock, each
// waited for until `deadline` at most, and never when this thread holds it
// already.
// True holding both; they are then never given back (the caller ends the
// process). False holding neither.
bool takeLocksForExit(std::chrono::steady_clock::time_point deadline);
Result<std::unique_ptr<sql::Connection>> takeConnection();
void returnConnection(std::unique_ptr<sql::Connection> c);
// Opens and keys one connection (the pool's and the pass-phrase test's way).
Result<std::unique_ptr<sql::Connection>> openKeyed(const std::string& path, const std::string& key,
                                                   sql::Connection::Mode mode);

// Replaces the wait between failed attempts (tests count them).
void setRetryWait(std::function<void(std::chrono::milliseconds)> wait);

}  // namespace detail

}  // namespace tlk::tdb
