/*
 * Runs SQL through SQLite and turns its result codes into Error values and its columns into Values
 * that outlive the statement. exec and query share one path: take a compiled statement from the
 * connection's cache, bind the arguments, step until done, and let the Statement's destructor hand
 * it back reset. prepare bypasses the cache and gives the caller a statement that is finalized on
 * release. On a Statement, bindAll comes before step, and column is read after a step that
 * returned true.
 */
#include "platform/sql/sql.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

namespace tlk::sql {

namespace {

// A connection keeps at most this many statements; a text that does not fit
// empties the cache (texts with IN lists of many lengths can be numerous).
constexpr size_t kCachedStatements = 64;

// The handle's message describes its latest failure, so it is used when its code still equals rc;
// otherwise the generic text for rc stands in, as it does without a handle.
Error errorOf(sqlite3* db, int rc) {
    if (db) {
        const char* msg = sqlite3_errmsg(db);
        if (msg && *msg && sqlite3_errcode(db) == rc) return Error(msg, rc);
    }
    return Error(sqlite3_errstr(rc), rc);
}

// SQLite would create a missing file with 0644 (less the umask); creating it
// first keeps other local users from copying the encrypted pages for an
// offline guess at the key. A failure is left for SQLite to report.
void createPrivateFile(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
    // Without O_EXCL or O_TRUNC an existing database keeps its contents and its mode; 0600 applies
    // to a newly created file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY.
bool isBusy(const Error& e) {
    int primary = e.code() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Nulling the source's stmt_ makes its release a no-op, so one statement is never finalized or
// reset by two owners.
Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)), cached_(o.cached_) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        // The statement held so far must go before its pointer is overwritten; the self check
        // keeps this from releasing the one being assigned.
        release();
        db_ = std::exchange(o.db_, nullptr);
        stmt_ = std::exchange(o.stmt_, nullptr);
        cached_ = o.cached_;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (!stmt_) return;
    if (cached_) {
        // Ends the statement's read or write and drops its bound texts, so
        // the cache holds neither a snapshot nor argument values.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

Error Statement::lastError(int rc) const { return errorOf(db_, rc); }

// SQLite numbers parameters from 1, so args[0] binds to parameter 1. SQLITE_TRANSIENT makes SQLite
// copy texts and blobs, so args may be gone before the first step.
Status Statement::bindAll(const std::vector<Value>& args) {
    int n = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<int>(args.size()) != n)
        return fail("statement expects " + std::to_string(n) + " arguments, got " + std::to_string(args.size()));
    for (int i = 0; i < n; ++i) {
        const Value& v = args[i];
        int rc = SQLITE_OK;
        if (auto* iv = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(stmt_, i + 1, *iv);
        else if (auto* dv = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt_, i + 1, *dv);
        else if (auto* sv = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text64(stmt_, i + 1, sv->data(), sv->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else if (auto* bv = std::get_if<Blob>(&v))
            rc = sqlite3_bind_blob64(stmt_, i + 1, bv->bytes.data(), bv->bytes.size(), SQLITE_TRANSIENT);
        else rc = sqlite3_bind_null(stmt_, i + 1);
        if (rc != SQLITE_OK) return fail(lastError(rc));
    }
    return {};
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(lastError(rc));
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int i) const {
    const char* n = sqlite3_column_name(stmt_, i);
    return n ? n : "";
}

std::string Statement::columnDeclType(int i) const {
    const char* t = sqlite3_column_decltype(stmt_, i);
    // An expression such as count(*) has no declared type, which gives an empty string.
    return t ? t : "";
}

Value Statement::column(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(stmt_, i));
        case SQLITE_FLOAT: return sqlite3_column_double(stmt_, i);
        case SQLITE_TEXT: {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            // The length comes from SQLite after the conversion to text, so a text with embedded
            // zero bytes is kept whole.
            return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
        }
        case SQLITE_BLOB: {
            auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
            int n = sqlite3_column_bytes(stmt_, i);
            return Blob{std::vector<uint8_t>(p, p + n)};
        }
        default: return std::monostate{};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, Mode mode) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE;
    if (mode == Mode::kCreate) {
        flags |= SQLITE_OPEN_CREATE;
        createPrivateFile(path);
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which must be closed; its message is read first,
        // while the handle is valid.
        Error e = errorOf(db, rc);
        sqlite3_close_v2(db);
        return fail(e);
    }
    sqlite3_extended_result_codes(db, 0);
    return std::unique_ptr<Connection>(new Connection(db));
}

// Cached statements belong to the connection and are finalized before it closes. With close_v2,
// SQLite puts off the real close while statements from prepare remain.
Connection::~Connection() {
    for (auto& [text, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(const std::string& text) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &s, nullptr);
    if (rc != SQLITE_OK) {
        Error e = errorOf(db_, rc);
        sqlite3_finalize(s);
        return fail(e);
    }
    // Text holding just blanks or comments compiles without error to no statement.
    if (!s) return fail("empty statement");
    return Statement(db_, s);
}

Result<Statement> Connection::cached(const std::string& text) {
    if (auto it = cache_.find(text); it != cache_.end()) return Statement(db_, it->second, true);
    sqlite3_stmt* s = nullptr;
    // The persistent flag tells SQLite that the statement will be kept long. Compiling comes
    // before the eviction below, so a text that fails to compile leaves the cache intact.
    int rc = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &s,
                                nullptr);
    if (rc != SQLITE_OK) {
        Error e = errorOf(db_, rc);
        sqlite3_finalize(s);
        return fail(e);
    }
    if (!s) return fail("empty statement");
    // Nothing is lent out here: exec and query give their statement back
    // before they return.
    if (cache_.size() >= kCachedStatements) {
        // With 64 texts cached, a 65th distinct one finalizes them all and starts again as the
        // single entry.
        for (auto& [t, stmt] : cache_) sqlite3_finalize(stmt);
        cache_.clear();
    }
    cache_.emplace(text, s);
    return Statement(db_, s, true);
}

Result<ExecResult> Connection::exec(const std::string& text, const std::vector<Value>& args) {
    auto st = cached(text);
    if (!st) return fail(st.error());
    if (auto b = st->bindAll(args); !b) return fail(b.error());
    // Rows, such as those of a RETURNING clause, are stepped over and dropped; the change count is
    // settled once the statement is done.
    for (;;) {
        auto r = st->step();
        if (!r) return fail(r.error());
        if (!*r) break;
    }
    // Both values belong to the connection: a statement that inserts or changes nothing, such as
    // CREATE TABLE, reports those left by an earlier one.
    return ExecResult{sqlite3_last_insert_rowid(db_), sqlite3_changes64(db_)};
}

Result<Rows> Connection::query(const std::string& text, const std::vector<Value>& args) {
    auto st = cached(text);
    if (!st) return fail(st.error());
    if (auto b = st->bindAll(args); !b) return fail(b.error());
    Rows out;
    // Columns are described before the first step, so a result without rows still carries names
    // and types.
    int n = st->columnCount();
    for (int i = 0; i < n; ++i) {
        out.columns.push_back(st->columnName(i));
        out.declTypes.push_back(st->columnDeclType(i));
    }
    for (;;) {
        auto r = st->step();
        if (!r) return fail(r.error());
        if (!*r) break;
        std::vector<Value> row;
        row.reserve(n);
        for (int i = 0; i < n; ++i) row.push_back(st->column(i));
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Statements run in order up to the first failure; those already done stay in effect unless the
// script opened a transaction. Rows are discarded.
Status Connection::execScript(const std::string& text) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        Error e(err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return fail(e);
    }
    return {};
}

// Zero or a negative value turns waiting off, so a locked database reports busy at once.
Status Connection::setBusyTimeout(int millis) {
    int rc = sqlite3_busy_timeout(db_, millis);
    if (rc != SQLITE_OK) return fail(errorOf(db_, rc));
    return {};
}

// Autocommit is off between BEGIN and its COMMIT or ROLLBACK. Asking SQLite also covers a rollback
// it makes by itself after some errors, such as a full disk.
bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace tlk::sql
