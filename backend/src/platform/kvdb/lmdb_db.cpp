/*
 * Runs a caller's function inside an LMDB transaction and gives it bucket operations through a
 * Txn. update() and view() both go to run(), which begins the transaction, calls the function,
 * then commits or aborts by its result. The Txn methods turn a bucket name into an LMDB handle
 * through dbi(), which caches handles in the Db for later transactions. writeMu_ is taken before a
 * write transaction begins, and dbiMu_ after that, when a bucket is first named.
 */
#include "platform/kvdb/lmdb_db.h"

#include <lmdb.h>

namespace tlk::kvdb {

namespace {

Error lmdbError(const char* what, int rc) { return Error(std::string(what) + ": " + mdb_strerror(rc)); }

// The result borrows the bytes of b. The const_cast is needed because MDB_val has a non-const
// pointer; LMDB only reads through it in the calls made here.
MDB_val val(std::span<const uint8_t> b) {
    return MDB_val{b.size(), const_cast<uint8_t*>(b.data())};
}

}  // namespace

// The cache is tried under a short lock first. On a miss the lock is taken again and kept in
// dbiLock_, so dbi() in other transactions waits until this Txn is destroyed. Later calls on this
// Txn skip the first block, as the mutex is not recursive.
Result<unsigned> Txn::dbi(const std::string& name, bool create) {
    if (!dbiLock_.owns_lock()) {
        std::lock_guard<std::mutex> g(db_.dbiMu_);
        auto it = db_.dbis_.find(name);
        if (it != db_.dbis_.end()) return it->second;
    }
    // Held to the end of this transaction once it opens a handle.
    if (!dbiLock_.owns_lock()) dbiLock_ = std::unique_lock<std::mutex>(db_.dbiMu_);
    // Looked up again because another transaction may have opened the name while the lock was
    // free.
    auto it = db_.dbis_.find(name);
    if (it != db_.dbis_.end()) return it->second;
    MDB_dbi d;
    int rc = mdb_dbi_open(txn_, name.c_str(), create && writable_ ? MDB_CREATE : 0, &d);
    if (rc == MDB_NOTFOUND) return fail(kErrBucketNotFound);
    if (rc != 0) return std::unexpected(lmdbError("open bucket", rc));
    opened_.push_back(name);
    // Not shared before the commit: remember it for this transaction only.
    db_.dbis_.emplace(name, d);
    return d;
}

Status Txn::createBucket(const std::string& name) {
    if (!writable_) return fail("transaction is read-only");
    if (hasBucket(name)) return fail(kErrBucketExists);
    auto d = dbi(name, true);
    if (!d) return std::unexpected(d.error());
    return {};
}

// In a read-only transaction this fails even for a bucket that exists, as createBucket() tests for
// writing first.
Status Txn::createBucketIfNotExists(const std::string& name) {
    auto s = createBucket(name);
    if (!s && isBucketExists(s.error())) return {};
    return s;
}

bool Txn::hasBucket(const std::string& name) { return dbi(name, false).has_value(); }

Result<std::optional<Bytes>> Txn::get(const std::string& bucket, std::span<const uint8_t> key) {
    auto d = dbi(bucket, false);
    if (!d) return std::unexpected(d.error());
    // put() refuses empty keys, so an empty key is answered as absent. The bucket is resolved
    // before this, so a missing bucket is still an error.
    if (key.empty()) return std::optional<Bytes>{};
    MDB_val k = val(key), v;
    int rc = mdb_get(txn_, *d, &k, &v);
    if (rc == MDB_NOTFOUND) return std::optional<Bytes>{};
    if (rc != 0) return std::unexpected(lmdbError("get", rc));
    const auto* p = static_cast<const uint8_t*>(v.mv_data);
    // Copied out, because LMDB's pointer is good only until the next write or the end of the
    // transaction.
    return std::optional<Bytes>(Bytes(p, p + v.mv_size));
}

Status Txn::put(const std::string& bucket, std::span<const uint8_t> key, std::span<const uint8_t> value) {
    if (!writable_) return fail("transaction is read-only");
    if (key.empty()) return fail("key required");
    auto d = dbi(bucket, false);
    if (!d) return std::unexpected(d.error());
    MDB_val k = val(key), v = val(value);
    int rc = mdb_put(txn_, *d, &k, &v, 0);
    if (rc != 0) return std::unexpected(lmdbError("put", rc));
    return {};
}

Status Txn::del(const std::string& bucket, std::span<const uint8_t> key) {
    if (!writable_) return fail("transaction is read-only");
    auto d = dbi(bucket, false);
    if (!d) return std::unexpected(d.error());
    if (key.empty()) return {};
    MDB_val k = val(key);
    int rc = mdb_del(txn_, *d, &k, nullptr);
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(lmdbError("delete", rc));
    return {};
}

// The spans given to fn point into LMDB's memory, so fn must copy whatever it wants to keep.
Status Txn::forEach(const std::string& bucket,
                    const std::function<Status(std::span<const uint8_t>, std::span<const uint8_t>)>& fn) {
    auto d = dbi(bucket, false);
    if (!d) return std::unexpected(d.error());
    MDB_cursor* cur = nullptr;
    int rc = mdb_cursor_open(txn_, *d, &cur);
    if (rc != 0) return std::unexpected(lmdbError("open cursor", rc));
    MDB_val k, v;
    Status result;
    for (rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
        result = fn({static_cast<const uint8_t*>(k.mv_data), k.mv_size}, {static_cast<const uint8_t*>(v.mv_data), v.mv_size});
        if (!result) break;
    }
    mdb_cursor_close(cur);
    // MDB_NOTFOUND is the normal end of the walk, also for an empty bucket. After a visitor's
    // error rc is still 0, so result is tested first.
    if (result && rc != MDB_NOTFOUND) return std::unexpected(lmdbError("walk bucket", rc));
    return result;
}

Result<std::shared_ptr<Db>> Db::open(const std::string& path, size_t mapSize) {
    // The constructor is private, so make_shared cannot reach it. An early return below lets the
    // destructor close env_, which LMDB requires even after a failed open.
    std::shared_ptr<Db> db(new Db());
    db->path_ = path;
    int rc = mdb_env_create(&db->env_);
    if (rc != 0) return std::unexpected(lmdbError("create database environment", rc));
    // Has to come before mdb_env_open. Each nested bucket path counts as one of the 64 named
    // databases.
    mdb_env_set_maxdbs(db->env_, 64);
    mdb_env_set_mapsize(db->env_, mapSize);
    // MDB_NOTLS: transactions are tied to our objects, not to threads.
    rc = mdb_env_open(db->env_, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600);
    if (rc != 0) return std::unexpected(lmdbError(("open database " + path).c_str(), rc));
    return db;
}

Db::~Db() {
    if (env_) mdb_env_close(env_);
}

Status Db::update(const std::function<Status(Txn&)>& fn) { return run(true, fn); }
Status Db::view(const std::function<Status(Txn&)>& fn) { return run(false, fn); }

// A function running in update() must not call update() on the same Db: writeMu_ is not recursive.
Status Db::run(bool writable, const std::function<Status(Txn&)>& fn) {
    std::unique_lock<std::mutex> wl(writeMu_, std::defer_lock);
    if (writable) wl.lock();
    MDB_txn* raw = nullptr;
    int rc = mdb_txn_begin(env_, nullptr, writable ? 0 : MDB_RDONLY, &raw);
    if (rc != 0) return std::unexpected(lmdbError("begin transaction", rc));
    Txn txn(*this, raw, writable);
    Status result;
    try {
        result = fn(txn);
    } catch (const std::exception& e) {
        result = fail(std::string("transaction failed: ") + e.what());
    }
    bool committed = false;
    if (result) {
        // Read-only transactions are committed too, since LMDB keeps the handles they opened only
        // then. A commit frees raw even when it fails, so no abort follows it.
        rc = mdb_txn_commit(raw);
        committed = rc == 0;
        if (rc != 0) result = std::unexpected(lmdbError("commit", rc));
    } else {
        mdb_txn_abort(raw);
    }
    // If opened_ has names, txn still holds dbiMu_ here, so the shared map can be changed before
    // other transactions see those entries.
    if (!committed) {
        // Handles opened by a transaction that did not commit are closed.
        for (const auto& name : txn.opened_) dbis_.erase(name);
    }
    return result;
}

}  // namespace tlk::kvdb
