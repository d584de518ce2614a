// A thin RAII layer over the SQLCipher C API: connections, prepared
// statements, bound values and rows read into plain values.
//
// exec and query keep their prepared statements per connection, keyed by the
// statement text, so a text run again skips SQLite's parser; a statement is
// reset after every use and holds no transaction or argument between uses.
// A file this layer creates is readable by its owner only (0600); SQLite
// gives the -wal and -shm files beside it the same mode.
//
// A Connection is used by one thread at a time (the store hands connections
// out under its own locks); distinct connections may be used on distinct
// threads at once. Nothing here logs: statement texts may carry secrets
// (PRAGMA key), so callers decide what reaches the log.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tlk::sql {

struct Blob {
    std::vector<uint8_t> bytes;
    bool operator==(const Blob&) const = default;
};

// One bound argument or one column value. monostate is SQL NULL.
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// True for SQLite's busy and locked results (extended codes included):
// another connection holds what the statement needs, so a later attempt may
// succeed. Every other failure stays a failure however often it is tried.
bool isBusy(const Error& e);

struct ExecResult {
    int64_t lastInsertId = 0;
    int64_t rowsAffected = 0;
};

// All rows of one query, read at once.
struct Rows {
    std::vector<std::string> columns;
    // Declared column types as SQLite reports them ("INTEGER", "TEXT"),
    // empty for expressions.
    std::vector<std::string> declTypes;
    std::vector<std::vector<Value>> rows;
};

class Statement {
public:
    Statement() = default;
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Status bindAll(const std::vector<Value>& args);
    // True while a row is available.
    Result<bool> step();
    int columnCount() const;
    std::string columnName(int i) const;
    std::string columnDeclType(int i) const;
    Value column(int i) const;
    void reset();

private:
    friend class Connection;
    // A cached statement is only lent: it is reset, not finalized, at the end.
    Statement(sqlite3* db, sqlite3_stmt* s, bool cached = false) : db_(db), stmt_(s), cached_(cached) {}
    Error lastError(int rc) const;
    void release();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
};

class Connection {
public:
    enum class Mode { kCreate, kOpenExisting };

    // Opens a file with a private page cache and full mutexing.
    static Result<std::unique_ptr<Connection>> open(const std::string& path, Mode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result<Statement> prepare(const std::string& text);
    // Runs one statement (with arguments) and discards any rows.
    Result<ExecResult> exec(const std::string& text, const std::vector<Value>& args = {});
    // Runs one statement and reads every row.
    Result<Rows> query(const std::string& text, const std::vector<Value>& args = {});
    // Runs text that may hold several statements, without arguments.
    Status execScript(const std::string& text);

    Status setBusyTimeout(int millis);
    bool inTransaction() const;
    sqlite3* raw() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    // The statement for text from the cache, prepared on the first use.
    Result<Statement> cached(const std::string& text);

    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace tlk::sql
