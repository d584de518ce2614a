// The wallet database: an embedded transactional key-value store with
// buckets, over LMDB. A bucket is an LMDB named database; nested buckets are
// spelled as paths ("filter-store/regular"), since LMDB's databases are flat.
// One file (MDB_NOSUBDIR, a "-lock" file beside it), mode 0600.
//
// Thread safety: a Db is shared by every thread. update() runs one writer at
// a time beside any number of view()s. A transaction object belongs to the
// function it is handed to and must not escape it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

struct MDB_env;
struct MDB_txn;

namespace tlk::kvdb {

using Bytes = std::vector<uint8_t>;

// Texts of the errors callers test for.
inline constexpr const char* kErrBucketExists = "bucket already exists";
inline constexpr const char* kErrBucketNotFound = "bucket not found";
inline bool isBucketExists(const Error& e) { return e.message() == kErrBucketExists; }

class Db;

class Txn {
public:
    // Fails with kErrBucketExists when it is already there.
    Status createBucket(const std::string& name);
    Status createBucketIfNotExists(const std::string& name);
    bool hasBucket(const std::string& name);
    // Nothing when the key is absent; kErrBucketNotFound for a missing bucket.
    Result<std::optional<Bytes>> get(const std::string& bucket, std::span<const uint8_t> key);
    Status put(const std::string& bucket, std::span<const uint8_t> key, std::span<const uint8_t> value);
    // Deleting a missing key is no error.
    Status del(const std::string& bucket, std::span<const uint8_t> key);
    // Visits every key of a bucket in key order; the visitor's error stops
    // the walk and is returned.
    Status forEach(const std::string& bucket,
                   const std::function<Status(std::span<const uint8_t> key, std::span<const uint8_t> value)>& fn);
    bool writable() const { return writable_; }

private:
    friend class Db;
    Txn(Db& db, MDB_txn* txn, bool writable) : db_(db), txn_(txn), writable_(writable) {}
    Result<unsigned> dbi(const std::string& name, bool create);

    Db& db_;
    MDB_txn* txn_;
    bool writable_;
    std::unique_lock<std::mutex> dbiLock_;
    std::vector<std::string> opened_;
};

class Db {
public:
    // Creates the file when missing. The map size is far above LMDB's 10 MiB
    // default: the main network's header index alone holds ~900k entries.
    static Result<std::shared_ptr<Db>> open(const std::string& path, size_t mapSize = size_t(4) << 30);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // The function's error aborts the transaction; success commits it.
    Status update(const std::function<Status(Txn&)>& fn);
    Status view(const std::function<Status(Txn&)>& fn);
    const std::string& path() const { return path_; }

private:
    friend class Txn;
    Db() = default;
    Status run(bool writable, const std::function<Status(Txn&)>& fn);

    MDB_env* env_ = nullptr;
    std::string path_;
    std::mutex writeMu_;
    // LMDB allows one transaction at a time to open database handles; handles
    // become shared once that transaction commits.
    std::mutex dbiMu_;
    std::map<std::string, unsigned> dbis_;
};

}  // namespace tlk::kvdb
