// The two header chains of the light client on disk: block headers
// ("block_headers.bin", 80-byte records) and regular filter headers
// ("reg_filter_headers.bin", 32-byte records), the record number being the
// block height, with a shared index in the wallet database (bucket
// "header-index": block hash -> 4-byte big-endian height, and the tip keys
// "bitcoin" and "regular").
//
// Each store has its own read-write lock: tip, record and locator reads share
// it; writes and rollbacks hold it across the file change and the index
// transaction together. FetchHeaderAncestors and HeightFromHash take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "chainmote/neutrino/headerfs/header_file.h"
#include "platform/bch/block_header.h"
#include "platform/bch/chain_params.h"
#include "platform/kvdb/lmdb_db.h"

namespace tlk::chainmote::neutrino::headerfs {

using bch::BlockHash;

enum class HeaderType : uint8_t { Block = 0, RegularFilter = 1 };

inline constexpr const char* kIndexBucket = "header-index";
inline constexpr const char* kBlockFileName = "block_headers.bin";
inline constexpr const char* kFilterFileName = "reg_filter_headers.bin";
inline constexpr const char* kErrHashNotFound = "target hash not found in index";
inline constexpr const char* kErrHeightNotFound = "target height not found in index";

inline bool isHashNotFound(const Error& e) { return e.message() == kErrHashNotFound; }
inline bool isHeightNotFound(const Error& e) { return e.message() == kErrHeightNotFound; }
// A single-record read past the end of a file.
inline bool isHeaderNotFound(const Error& e) { return e.message() == kErrEof || e.message() == kErrUnexpectedEof; }

struct BlockHeaderRecord {
    bch::BlockHeader header;
    uint32_t height = 0;
};

struct FilterHeaderRecord {
    BlockHash headerHash{};  // the block's hash
    BlockHash filterHash{};  // the filter header
    uint32_t height = 0;
};

// Height, hash and (always zero) time of a block.
struct BlockStamp {
    int32_t height = 0;
    BlockHash hash{};
    int64_t time = 0;
};

class BlockHeaderStore {
public:
    // Opens or creates the store in folder; writes the genesis header into an
    // empty file. A torn tail is cut, records beyond the index tip are cut, an
    // index ahead of the file is pointed back at the file's last record, and
    // an index without a tip beside an old file resets the file.
    static Result<std::unique_ptr<BlockHeaderStore>> open(const std::string& folder, std::shared_ptr<kvdb::Db> db,
                                                          const bch::ChainParams& params);

    Result<std::pair<bch::BlockHeader, uint32_t>> chainTip();
    Result<std::pair<bch::BlockHeader, uint32_t>> fetchHeader(const BlockHash& hash);
    Result<bch::BlockHeader> fetchHeaderByHeight(uint32_t height);
    // The n + 1 headers from height h - n to h, h being the stop hash's
    // height, and the start height.
    Result<std::pair<std::vector<bch::BlockHeader>, uint32_t>> fetchHeaderAncestors(uint32_t n, const BlockHash& stop);
    Result<uint32_t> heightFromHash(const BlockHash& hash);
    // On a read error the locator built so far comes back with the error.
    std::pair<std::vector<BlockHash>, Status> latestBlockLocator();
    std::pair<std::vector<BlockHash>, Status> blockLocatorFromHash(const BlockHash& hash);
    // The median (element count / 2 of the sorted times), in Unix seconds.
    static int64_t calcPastMedianTime(const std::vector<bch::BlockHeader>& headers);
    Status writeHeaders(const std::vector<BlockHeaderRecord>& headers);
    Result<BlockStamp> rollbackLastBlock();
    Status checkConnectivity();

private:
    BlockHeaderStore(HeaderFile file, std::shared_ptr<kvdb::Db> db) : file_(std::move(file)), db_(std::move(db)) {}
    Status repair(const bch::ChainParams& params);
    Status writeLocked(const std::vector<BlockHeaderRecord>& headers);
    Result<bch::BlockHeader> readHeader(uint32_t height);
    std::pair<std::vector<BlockHash>, Status> locatorLocked(const BlockHash& hash);

    std::shared_mutex mtx_;
    HeaderFile file_;
    std::shared_ptr<kvdb::Db> db_;
};

class FilterHeaderStore {
public:
    // Opens or creates the store; the block-header store of the same folder
    // must have been opened first. A mismatching asserted header resets the
    // file. The file is kept at most as long as the block chain, with
    // "regular" pointing at its last record's block.
    static Result<std::unique_ptr<FilterHeaderStore>> open(const std::string& folder, std::shared_ptr<kvdb::Db> db,
                                                           HeaderType type, const bch::ChainParams& params,
                                                           const std::optional<FilterHeaderRecord>& assertHeader);

    Result<std::pair<BlockHash, uint32_t>> chainTip();
    Result<BlockHash> fetchHeader(const BlockHash& blockHash);
    Result<BlockHash> fetchHeaderByHeight(uint32_t height);
    Result<std::pair<std::vector<BlockHash>, uint32_t>> fetchHeaderAncestors(uint32_t n, const BlockHash& stopBlock);
    Status writeHeaders(const std::vector<FilterHeaderRecord>& headers);
    // newTip is the hash of the block that becomes the tip; the stamp carries
    // the new tip's filter header in its hash field.
    Result<BlockStamp> rollbackLastBlock(const BlockHash& newTip);
    // Removes every header above height at once: one truncate, then one index
    // transaction that points the tip at newTip (the block at height) and
    // runs alongside, so that what was kept for the removed headers goes
    // with them. A height at or above the tip changes nothing.
    Result<BlockStamp> rollbackTo(uint32_t height, const BlockHash& newTip,
                                  const std::function<Status(kvdb::Txn&)>& alongside = {});

private:
    FilterHeaderStore(HeaderFile file, std::shared_ptr<kvdb::Db> db) : file_(std::move(file)), db_(std::move(db)) {}
    Status writeLocked(const std::vector<FilterHeaderRecord>& headers);
    Result<BlockHash> readHeader(uint32_t height);

    std::shared_mutex mtx_;
    HeaderFile file_;
    std::shared_ptr<kvdb::Db> db_;
};

// Index helpers shared by both stores.
Status ensureIndexBucket(kvdb::Db& db);
Result<std::pair<BlockHash, uint32_t>> indexTip(kvdb::Db& db, HeaderType type);
Result<uint32_t> indexHeight(kvdb::Db& db, const BlockHash& hash);

// The filter header of the genesis block (over the all-zero previous header).
BlockHash genesisFilterHeader(const bch::ChainParams& params);

}  // namespace tlk::chainmote::neutrino::headerfs
