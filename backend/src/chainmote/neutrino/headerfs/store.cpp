/*
 * Keeps block headers and filter headers in two flat files where the record number is the height,
 * with a shared database index beside them. The index maps a block hash to its height and holds
 * one tip key per chain, each naming a block hash; filter headers have no height entries of their
 * own and are found through their block. Writes append to the file first and then update the
 * index, and rollbacks cut the file first. Opening a store therefore compares the two and brings
 * them back into step. The block store has to be opened before an existing filter store, which
 * needs the block tip.
 */
#include "chainmote/neutrino/headerfs/store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/bch/block.h"
#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino::headerfs {

namespace {

// The tip keys share the bucket with the 32-byte block hashes. Being seven bytes long they cannot
// collide with one, and their values are hashes, not heights.
const std::string kBlockTipKey = "bitcoin";
const std::string kFilterTipKey = "regular";

std::span<const uint8_t> keyOf(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Heights are stored as four big-endian bytes: 1,000 becomes 00 00 03 E8. The fixed length lets
// readers tell a height from a hash value.
std::array<uint8_t, 4> be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The caller must have checked that b holds at least four bytes.
uint32_t fromBe32(std::span<const uint8_t> b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

Result<const std::string*> tipKey(HeaderType t) {
    switch (t) {
        case HeaderType::Block: return &kBlockTipKey;
        case HeaderType::RegularFilter: return &kFilterTipKey;
    }
    return fail(bch::cat("unknown chain tip index type: ", static_cast<int>(t)));
}

// Follows two steps in one transaction: tip key to block hash, then that hash to its height. A
// filter tip therefore has a height only while its block is in the index.
Result<std::pair<BlockHash, uint32_t>> tipIn(kvdb::Txn& tx, HeaderType type) {
    auto key = tipKey(type);
    if (!key) return std::unexpected(key.error());
    auto hash = tx.get(kIndexBucket, keyOf(**key));
    if (!hash) return std::unexpected(hash.error());
    // A value of the wrong length is treated like a missing one, so the repair at opening can
    // handle both.
    if (!*hash || (*hash)->size() != 32) return fail(kErrHeightNotFound);
    auto height = tx.get(kIndexBucket, **hash);
    if (!height) return std::unexpected(height.error());
    if (!*height || (*height)->size() != 4) return fail(kErrHeightNotFound);
    BlockHash h{};
    std::copy((*hash)->begin(), (*hash)->end(), h.begin());
    return std::make_pair(h, fromBe32(**height));
}

// Expects one whole block header record, as a read of a single record returns it.
BlockHash hashOfRecord(const std::vector<uint8_t>& rec) { return bch::BlockHeader::parse(rec)->hash(); }

// Records appended for an index update that failed are cut again: left in
// place, the next batch would land above them and off its heights.
Status dropUnindexed(HeaderFile& file, uint64_t records, Status indexed) {
    if (indexed) return indexed;
    // If the cut fails as well, the index error stays the main one and the truncation error is
    // added to it.
    if (auto t = file.truncateRecords(records); !t) return std::unexpected(indexed.error().wrap(t.error().message()));
    return indexed;
}

}  // namespace

Status ensureIndexBucket(kvdb::Db& db) {
    auto s = db.update([](kvdb::Txn& tx) { return tx.createBucket(kIndexBucket); });
    // An existing bucket is the normal case on every start but the first, and whichever store
    // opens second meets it too.
    if (!s && kvdb::isBucketExists(s.error())) return {};
    return s;
}

Result<std::pair<BlockHash, uint32_t>> indexTip(kvdb::Db& db, HeaderType type) {
    Result<std::pair<BlockHash, uint32_t>> out = fail(kErrHeightNotFound);
    auto s = db.view([&](kvdb::Txn& tx) -> Status {
        // The lookup result is kept apart from the transaction's status, so the not-found error
        // reaches the caller unchanged and can be recognised.
        out = tipIn(tx, type);
        return {};
    });
    if (!s) return std::unexpected(s.error());
    return out;
}

Result<uint32_t> indexHeight(kvdb::Db& db, const BlockHash& hash) {
    Result<uint32_t> out = fail(kErrHashNotFound);
    auto s = db.view([&](kvdb::Txn& tx) -> Status {
        auto v = tx.get(kIndexBucket, hash);
        if (!v) return std::unexpected(v.error());
        // Anything other than a four-byte value leaves the result at hash not found.
        if (*v && (*v)->size() == 4) out = fromBe32(**v);
        return {};
    });
    if (!s) return std::unexpected(s.error());
    return out;
}

// ---- block headers ----

Result<std::unique_ptr<BlockHeaderStore>> BlockHeaderStore::open(const std::string& folder, std::shared_ptr<kvdb::Db> db,
                                                                 const bch::ChainParams& params) {
    auto file = HeaderFile::open((std::filesystem::path(folder) / kBlockFileName).string(), bch::BlockHeader::kSize);
    if (!file) return std::unexpected(file.error());
    // The bucket must exist before repair, which reads the tip from it.
    if (auto s = ensureIndexBucket(*db); !s) return std::unexpected(s.error());
    std::unique_ptr<BlockHeaderStore> store(new BlockHeaderStore(std::move(*file), std::move(db)));
    if (auto s = store->repair(params); !s) return std::unexpected(s.error());
    return store;
}

// Brings file and index to the same tip at opening. It handles a torn last record, a file without
// an index, an empty file, a file ahead of the index and an index ahead of the file, in that
// order. It runs before the store is handed out, so it takes no lock.
Status BlockHeaderStore::repair(const bch::ChainParams& params) {
    // Comes first, because the record count and the last record are only meaningful once the file
    // ends on a record boundary.
    if (auto s = file_.cutTornTail(); !s) return s;
    auto records = file_.records();
    if (!records) return std::unexpected(records.error());
    auto tip = indexTip(*db_, HeaderType::Block);
    if (*records > 0 && !tip) {
        // Only a missing tip leads to a fresh start; a database error must not wipe the headers.
        if (!isHeightNotFound(tip.error())) return std::unexpected(tip.error());
        // A new wallet database beside old header files: start over rather
        // than refuse to start at every launch.
        if (auto s = file_.truncateRecords(0); !s) return s;
        records = 0;
    }
    // Covers both a new file and one just emptied, and writes the genesis header with its index
    // entry and tip.
    if (*records == 0) return writeLocked({{bch::genesisHeader(params), 0}});

    uint64_t last = *records - 1;
    auto rec = file_.read(last, 1);
    if (!rec) return std::unexpected(rec.error());
    // Comparing hashes rather than heights also catches a file whose last record is a different
    // block at the same height.
    if (hashOfRecord(*rec) == tip->first) return {};
    // For example, with 105 records and an index tip at 100, the file is cut to 101 records and
    // record 100 is read again for the comparison.
    if (tip->second < last) {
        // Appended but never indexed: cut back to the index tip.
        if (auto s = file_.truncateRecords(uint64_t(tip->second) + 1); !s) return s;
        last = tip->second;
        rec = file_.read(last, 1);
        if (!rec) return std::unexpected(rec.error());
        if (hashOfRecord(*rec) == tip->first) return {};
    }
    // The index runs ahead of (or disagrees with) the file: point the tip at
    // the last whole record and drop every entry above it.
    const BlockHash lastHash = hashOfRecord(*rec);
    const uint32_t lastHeight = static_cast<uint32_t>(last);
    // One transaction, so a crash cannot leave the old entries removed but the tip still naming
    // one of them.
    return db_->update([&](kvdb::Txn& tx) -> Status {
        // Keys are collected during the walk and deleted after it, so that the bucket does not
        // change while it is being iterated.
        std::vector<std::vector<uint8_t>> stale;
        auto walk = tx.forEach(kIndexBucket, [&](std::span<const uint8_t> k, std::span<const uint8_t> v) -> Status {
            // Passes over the tip keys, whose lengths differ from those of a hash and a height.
            if (k.size() == 32 && v.size() == 4) {
                uint32_t h = fromBe32(v);
                // At the last height itself only entries for other blocks go; the block actually
                // in the file keeps its entry.
                if (h > lastHeight || (h == lastHeight && !std::equal(k.begin(), k.end(), lastHash.begin())))
                    stale.emplace_back(k.begin(), k.end());
            }
            return {};
        });
        if (!walk) return walk;
        for (const auto& k : stale)
            if (auto s = tx.del(kIndexBucket, k); !s) return s;
        // Written even if present, since the last record may never have been indexed and the tip
        // needs its height.
        if (auto s = tx.put(kIndexBucket, lastHash, be32(lastHeight)); !s) return s;
        return tx.put(kIndexBucket, keyOf(kBlockTipKey), lastHash);
    });
}

// Takes no lock; callers hold mtx_ or have the store to themselves.
Result<bch::BlockHeader> BlockHeaderStore::readHeader(uint32_t height) {
    auto rec = file_.read(height, 1);
    if (!rec) return std::unexpected(rec.error());
    return bch::BlockHeader::parse(*rec);
}

Result<std::pair<bch::BlockHeader, uint32_t>> BlockHeaderStore::chainTip() {
    // Held over both reads, so that a rollback cannot cut the file between finding the tip's
    // height and reading its record.
    std::shared_lock lock(mtx_);
    auto tip = indexTip(*db_, HeaderType::Block);
    if (!tip) return std::unexpected(tip.error());
    auto h = readHeader(tip->second);
    if (!h) return std::unexpected(h.error());
    return std::make_pair(*h, tip->second);
}

Result<std::pair<bch::BlockHeader, uint32_t>> BlockHeaderStore::fetchHeader(const BlockHash& hash) {
    std::shared_lock lock(mtx_);
    auto height = indexHeight(*db_, hash);
    if (!height) return std::unexpected(height.error());
    auto h = readHeader(*height);
    if (!h) return std::unexpected(h.error());
    return std::make_pair(*h, *height);
}

Result<bch::BlockHeader> BlockHeaderStore::fetchHeaderByHeight(uint32_t height) {
    std::shared_lock lock(mtx_);
    return readHeader(height);
}

Result<std::pair<std::vector<bch::BlockHeader>, uint32_t>> BlockHeaderStore::fetchHeaderAncestors(uint32_t n,
                                                                                                const BlockHash& stop) {
    auto height = indexHeight(*db_, stop);
    if (!height) return std::unexpected(height.error());
    // Keeps the unsigned subtraction below from wrapping when more ancestors are asked for than
    // exist.
    if (n > *height) return fail(kErrUnexpectedEof);
    uint32_t start = *height - n;
    // Reads n ancestors and the stop block itself: for a stop at height 500 and n = 10, the 11
    // headers from 490 to 500, with 490 returned as the start.
    auto raw = file_.read(start, uint64_t(n) + 1);
    if (!raw) return std::unexpected(raw.error());
    std::vector<bch::BlockHeader> out;
    out.reserve(n + 1);
    for (size_t off = 0; off < raw->size(); off += bch::BlockHeader::kSize) {
        auto h = bch::BlockHeader::parse(std::span(raw->data() + off, bch::BlockHeader::kSize));
        if (!h) return std::unexpected(h.error());
        out.push_back(*h);
    }
    return std::make_pair(std::move(out), start);
}

Result<uint32_t> BlockHeaderStore::heightFromHash(const BlockHash& hash) { return indexHeight(*db_, hash); }

// Lists block hashes from the given block back to genesis, close together at first and then ever
// further apart, so a peer can find a common block even after a deep fork. Callers hold mtx_.
std::pair<std::vector<BlockHash>, Status> BlockHeaderStore::locatorLocked(const BlockHash& hash) {
    std::vector<BlockHash> loc{hash};
    auto height = indexHeight(*db_, hash);
    // A hash missing from the index is no error: the locator then consists of that hash alone.
    if (!height || *height == 0) return {loc, {}};
    int64_t h = *height;
    int64_t step = 1;
    while (h > 0 && loc.size() < 500) {
        // The first eleven entries are consecutive, then the step doubles each time. From height
        // 100 the heights are 100 down to 90, then 88, 84, 76, 60, 28 and 0.
        if (loc.size() > 10) step *= 2;
        // Stepping past the start lands on genesis, so a finished locator ends there.
        h = step > h ? 0 : h - step;
        auto hdr = readHeader(static_cast<uint32_t>(h));
        // The hashes gathered so far are returned along with the error.
        if (!hdr) return {loc, std::unexpected(hdr.error())};
        loc.push_back(hdr->hash());
    }
    return {loc, {}};
}

std::pair<std::vector<BlockHash>, Status> BlockHeaderStore::latestBlockLocator() {
    std::shared_lock lock(mtx_);
    auto tip = indexTip(*db_, HeaderType::Block);
    if (!tip) return {{}, std::unexpected(tip.error())};
    return locatorLocked(tip->first);
}

std::pair<std::vector<BlockHash>, Status> BlockHeaderStore::blockLocatorFromHash(const BlockHash& hash) {
    std::shared_lock lock(mtx_);
    return locatorLocked(hash);
}

int64_t BlockHeaderStore::calcPastMedianTime(const std::vector<bch::BlockHeader>& headers) {
    if (headers.empty()) return 0;
    std::vector<int64_t> times;
    times.reserve(headers.size());
    for (const auto& h : headers) times.push_back(h.timestamp);
    std::sort(times.begin(), times.end());
    // Takes the upper middle for an even count: index 5 of 11 times, index 2 of 4.
    return times[times.size() / 2];
}

Status BlockHeaderStore::writeHeaders(const std::vector<BlockHeaderRecord>& headers) {
    std::unique_lock lock(mtx_);
    return writeLocked(headers);
}

// Appends the headers in the order given, while their heights go only into the index. The batch
// must therefore be consecutive, in ascending order, and begin at the file's current record count,
// or records and heights no longer match. The caller holds the exclusive lock, except during
// opening.
Status BlockHeaderStore::writeLocked(const std::vector<BlockHeaderRecord>& headers) {
    if (headers.empty()) return {};
    std::vector<uint8_t> buf;
    buf.reserve(headers.size() * bch::BlockHeader::kSize);
    struct Entry {
        BlockHash hash;
        uint32_t height;
    };
    std::vector<Entry> entries;
    entries.reserve(headers.size());
    for (const auto& h : headers) {
        auto raw = h.header.serialize();
        buf.insert(buf.end(), raw.begin(), raw.end());
        // The hash of the serialised header is the block hash, taken here from the bytes already
        // at hand.
        entries.push_back({crypto::sha256d(raw), h.height});
    }
    // Taken before the append, as the length to cut back to if the index update fails.
    auto before = file_.records();
    if (!before) return std::unexpected(before.error());
    if (auto s = file_.append(buf); !s) return s;
    // Sorted keys make the index insert cheaper.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
    auto indexed = db_->update([&](kvdb::Txn& tx) -> Status {
        // Sorting by hash has lost the batch order, so the new tip is found as the entry with the
        // greatest height.
        const Entry* tip = &entries.front();
        for (const auto& e : entries) {
            if (auto s = tx.put(kIndexBucket, e.hash, be32(e.height)); !s) return s;
            if (e.height >= tip->height) tip = &e;
        }
        return tx.put(kIndexBucket, keyOf(kBlockTipKey), tip->hash);
    });
    return dropUnindexed(file_, *before, std::move(indexed));
}

// Removes the top block from the file and the index and makes its parent the tip. The file is cut
// first: if the index update then does not happen, the index is ahead of the file, which repair
// corrects at the next opening.
Result<BlockStamp> BlockHeaderStore::rollbackLastBlock() {
    std::unique_lock lock(mtx_);
    auto tip = indexTip(*db_, HeaderType::Block);
    if (!tip) return std::unexpected(tip.error());
    if (tip->second == 0) return fail("cannot roll back the genesis block");
    auto hdr = readHeader(tip->second);
    if (!hdr) return std::unexpected(hdr.error());
    // Must be taken before the truncation, which removes the only record naming the parent.
    const BlockHash prev = hdr->prevBlock;
    auto records = file_.records();
    if (!records) return std::unexpected(records.error());
    if (*records == 0) return fail(kErrEof);
    if (auto s = file_.truncateRecords(*records - 1); !s) return std::unexpected(s.error());
    auto s = db_->update([&](kvdb::Txn& tx) -> Status {
        auto old = tx.get(kIndexBucket, keyOf(kBlockTipKey));
        if (!old) return std::unexpected(old.error());
        // Drops the removed block's height entry as well; otherwise lookups by its hash would
        // still succeed and lead to a height that another block may fill later.
        if (*old)
            if (auto d = tx.del(kIndexBucket, **old); !d) return d;
        return tx.put(kIndexBucket, keyOf(kBlockTipKey), prev);
    });
    if (!s) return std::unexpected(s.error());
    return BlockStamp{static_cast<int32_t>(tip->second) - 1, prev, 0};
}

// Walks from the tip down to height 1 and checks for each header that the index knows its hash at
// that very height and that the header above names it as its parent. It reads the whole chain
// under the shared lock, so writers wait until it ends.
Status BlockHeaderStore::checkConnectivity() {
    std::shared_lock lock(mtx_);
    auto tip = indexTip(*db_, HeaderType::Block);
    if (!tip) return std::unexpected(tip.error());
    auto last = readHeader(tip->second);
    if (!last) return std::unexpected(last.error());
    BlockHash lastHash = last->hash();
    for (int64_t h = int64_t(tip->second) - 1; h >= 1; --h) {
        auto cur = readHeader(static_cast<uint32_t>(h));
        if (!cur)
            return fail(bch::cat("Couldn't retrieve header ", bch::hashToDisplayHex(last->prevBlock), ": ",
                                 cur.error().message()));
        BlockHash curHash = cur->hash();
        auto height = indexHeight(*db_, curHash);
        if (!height) return fail(bch::cat("index and on-disk file out of sync at height: ", h));
        if (*height != h) return fail("index height isn't monotonically increasing");
        if (curHash != last->prevBlock)
            return fail(bch::cat("Block ", bch::hashToDisplayHex(curHash), " doesn't match block ",
                                 bch::hashToDisplayHex(lastHash), "'s PrevBlock (", bch::hashToDisplayHex(last->prevBlock),
                                 ")"));
        // The header just checked becomes the child for the next step down.
        last = cur;
        lastHash = curHash;
    }
    return {};
}

// ---- filter headers ----

Result<std::unique_ptr<FilterHeaderStore>> FilterHeaderStore::open(const std::string& folder,
                                                                   std::shared_ptr<kvdb::Db> db, HeaderType type,
                                                                   const bch::ChainParams& params,
                                                                   const std::optional<FilterHeaderRecord>& assertHeader) {
    if (type != HeaderType::Block && type != HeaderType::RegularFilter)
        return fail(bch::cat("unrecognized filter type: ", static_cast<int>(type)));
    const std::string name = type == HeaderType::Block ? kBlockFileName : kFilterFileName;
    const std::string path = (std::filesystem::path(folder) / name).string();
    const size_t recSize = type == HeaderType::Block ? bch::BlockHeader::kSize : 32;
    auto file = HeaderFile::open(path, recSize);
    if (!file) return std::unexpected(file.error());
    if (auto s = ensureIndexBucket(*db); !s) return std::unexpected(s.error());
    // Done before counting, as the truncation and tip logic below relies on whole records.
    if (auto s = file->cutTornTail(); !s) return std::unexpected(s.error());
    auto records = file->records();
    if (!records) return std::unexpected(records.error());

    // Checks the stored chain against one known filter header. On a mismatch the file is deleted
    // and the store is built anew from genesis.
    if (*records > 0 && assertHeader) {
        auto rec = file->read(assertHeader->height, 1);
        // A file that does not yet reach the asserted height is no mismatch and is kept.
        if (!rec && !isHeaderNotFound(rec.error())) return std::unexpected(rec.error());
        if (rec && !std::equal(rec->begin(), rec->end(), assertHeader->filterHash.begin())) {
            file->close();
            std::error_code ec;
            std::filesystem::remove(path, ec);
            if (ec) return fail("remove " + path + ": " + ec.message());
            // Passing no assertion ends the recursion after one round; the new file is empty and
            // holds nothing to compare.
            return open(folder, std::move(db), type, params, std::nullopt);
        }
    }

    std::unique_ptr<FilterHeaderStore> store(new FilterHeaderStore(std::move(*file), db));
    // Writing the genesis record also resets the filter tip in the index, which may still name a
    // block from a deleted file.
    if (*records == 0) {
        if (type != HeaderType::RegularFilter) return fail(bch::cat("unknown filter type: ", static_cast<int>(type)));
        if (auto s = store->writeLocked({{params.genesisHash, genesisFilterHeader(params), 0}}); !s)
            return std::unexpected(s.error());
        return store;
    }

    // Keep the filter chain within the block chain, with "regular" naming the
    // block of the last record; otherwise the tip's height cannot be found.
    auto blockTip = indexTip(*db, HeaderType::Block);
    if (!blockTip) return std::unexpected(blockTip.error());
    // Keeps the shortest of three lengths: the file, the block chain and the indexed filter chain.
    // With 120 records, a block tip at 110 and a filter tip at 100, 101 records stay and the tip
    // is height 100.
    uint64_t keep = std::min<uint64_t>(*records, uint64_t(blockTip->second) + 1);
    auto tip = indexTip(*db, HeaderType::RegularFilter);
    if (!tip && !isHeightNotFound(tip.error())) return std::unexpected(tip.error());
    // Records above the indexed tip were appended without their index update and are dropped.
    if (tip) keep = std::min<uint64_t>(keep, uint64_t(tip->second) + 1);
    if (keep < *records)
        if (auto s = store->file_.truncateRecords(keep); !s) return std::unexpected(s.error());
    const uint32_t tipHeight = static_cast<uint32_t>(keep - 1);
    // The index already names the right block. If the file was shorter instead, say 90 records
    // with a filter tip at 100, the tip has to move down to height 89 below.
    if (tip && tip->second == tipHeight) return store;
    // The index leads from hash to height only, so the hash of the block at the tip height is
    // computed from the block header file.
    auto blockFile = HeaderFile::open((std::filesystem::path(folder) / kBlockFileName).string(), bch::BlockHeader::kSize);
    if (!blockFile) return std::unexpected(blockFile.error());
    auto rec = blockFile->read(tipHeight, 1);
    if (!rec) return std::unexpected(rec.error());
    const BlockHash tipBlock = hashOfRecord(*rec);
    auto s = db->update([&](kvdb::Txn& tx) { return tx.put(kIndexBucket, keyOf(kFilterTipKey), tipBlock); });
    if (!s) return std::unexpected(s.error());
    return store;
}

// Takes no lock; callers hold mtx_.
Result<BlockHash> FilterHeaderStore::readHeader(uint32_t height) {
    auto rec = file_.read(height, 1);
    if (!rec) return std::unexpected(rec.error());
    BlockHash h{};
    std::copy(rec->begin(), rec->end(), h.begin());
    return h;
}

Result<std::pair<BlockHash, uint32_t>> FilterHeaderStore::chainTip() {
    std::shared_lock lock(mtx_);
    auto tip = indexTip(*db_, HeaderType::RegularFilter);
    if (!tip) return std::unexpected(tip.error().wrap("unable to fetch chain tip"));
    auto h = readHeader(tip->second);
    if (!h) return std::unexpected(h.error().wrap("unable to read header"));
    return std::make_pair(*h, tip->second);
}

Result<BlockHash> FilterHeaderStore::fetchHeader(const BlockHash& blockHash) {
    std::shared_lock lock(mtx_);
    // The height comes from the block's entry in the shared index, which may exist before its
    // filter header is stored; the file read then fails with an EOF error.
    auto height = indexHeight(*db_, blockHash);
    if (!height) return std::unexpected(height.error());
    return readHeader(*height);
}

Result<BlockHash> FilterHeaderStore::fetchHeaderByHeight(uint32_t height) {
    std::shared_lock lock(mtx_);
    return readHeader(height);
}

Result<std::pair<std::vector<BlockHash>, uint32_t>> FilterHeaderStore::fetchHeaderAncestors(uint32_t n,
                                                                                          const BlockHash& stopBlock) {
    auto height = indexHeight(*db_, stopBlock);
    if (!height) return std::unexpected(height.error());
    if (n > *height) return fail(kErrUnexpectedEof);
    uint32_t start = *height - n;
    auto raw = file_.read(start, uint64_t(n) + 1);
    if (!raw) return std::unexpected(raw.error());
    // One slot more than n, for the stop block's own filter header at the end.
    std::vector<BlockHash> out(n + 1);
    for (uint32_t i = 0; i <= n; ++i) std::memcpy(out[i].data(), raw->data() + size_t(i) * 32, 32);
    return std::make_pair(std::move(out), start);
}

Status FilterHeaderStore::writeHeaders(const std::vector<FilterHeaderRecord>& headers) {
    std::unique_lock lock(mtx_);
    return writeLocked(headers);
}

// Appends only the filter header hashes; the height fields are not used, so the batch must
// continue the file in order. The blocks must already be in the block index, since the tip's
// height is looked up there.
Status FilterHeaderStore::writeLocked(const std::vector<FilterHeaderRecord>& headers) {
    if (headers.empty()) return {};
    std::vector<uint8_t> buf;
    buf.reserve(headers.size() * 32);
    for (const auto& h : headers) buf.insert(buf.end(), h.filterHash.begin(), h.filterHash.end());
    auto before = file_.records();
    if (!before) return std::unexpected(before.error());
    if (auto s = file_.append(buf); !s) return s;
    // Only the last block's hash enters the index, as the new tip, so the last element must be the
    // highest one.
    const BlockHash tip = headers.back().headerHash;
    auto indexed = db_->update([&](kvdb::Txn& tx) { return tx.put(kIndexBucket, keyOf(kFilterTipKey), tip); });
    return dropUnindexed(file_, *before, std::move(indexed));
}

// Drops the top filter header. newTip must be the hash of the block one below the current tip: the
// filter file holds no block hashes, so it cannot be worked out or checked here.
Result<BlockStamp> FilterHeaderStore::rollbackLastBlock(const BlockHash& newTip) {
    std::unique_lock lock(mtx_);
    auto tip = indexTip(*db_, HeaderType::RegularFilter);
    if (!tip) return std::unexpected(tip.error());
    if (tip->second == 0) return fail("cannot roll back the genesis filter header");
    // Read before the cut, so a failed read leaves file and index untouched. The returned stamp
    // carries this filter header, not the block hash.
    auto prev = readHeader(tip->second - 1);
    if (!prev) return std::unexpected(prev.error());
    auto records = file_.records();
    if (!records) return std::unexpected(records.error());
    if (auto s = file_.truncateRecords(*records - 1); !s) return std::unexpected(s.error());
    auto s = db_->update([&](kvdb::Txn& tx) { return tx.put(kIndexBucket, keyOf(kFilterTipKey), newTip); });
    if (!s) return std::unexpected(s.error());
    return BlockStamp{static_cast<int32_t>(tip->second) - 1, *prev, 0};
}

// Rolls back many filter headers in one step, so that height becomes the tip; newTip must be the
// hash of the block at that height. The alongside callback lets a caller put its own database
// changes in the same transaction as the tip change.
Result<BlockStamp> FilterHeaderStore::rollbackTo(uint32_t height, const BlockHash& newTip,
                                                 const std::function<Status(kvdb::Txn&)>& alongside) {
    std::unique_lock lock(mtx_);
    auto tip = indexTip(*db_, HeaderType::RegularFilter);
    if (!tip) return std::unexpected(tip.error());
    // Nothing lies above the requested height, so the current tip is returned, nothing is written
    // and alongside is not called.
    if (height >= tip->second) {
        auto h = readHeader(tip->second);
        if (!h) return std::unexpected(h.error());
        return BlockStamp{static_cast<int32_t>(tip->second), *h, 0};
    }
    // Fetched while a failure can still stop the rollback without having changed anything.
    auto kept = readHeader(height);
    if (!kept) return std::unexpected(kept.error());
    // The file first, as for one header: an index left behind by a failure
    // is pointed back at the file's last record when the store is opened.
    if (auto s = file_.truncateRecords(uint64_t(height) + 1); !s) return std::unexpected(s.error());
    auto s = db_->update([&](kvdb::Txn& tx) -> Status {
        if (auto p = tx.put(kIndexBucket, keyOf(kFilterTipKey), newTip); !p) return p;
        // An error from the callback fails the whole update, though the file has already been cut
        // by then.
        return alongside ? alongside(tx) : Status{};
    });
    if (!s) return std::unexpected(s.error());
    return BlockStamp{static_cast<int32_t>(height), *kept, 0};
}

}  // namespace tlk::chainmote::neutrino::headerfs

namespace tlk::chainmote::neutrino::headerfs {

// The first link of the filter header chain: each filter header commits to the filter's hash and
// the previous header, and as genesis has no predecessor an all-zero hash takes that place.
BlockHash genesisFilterHeader(const bch::ChainParams& params) {
    auto filter = bch::buildBasicFilter(bch::genesisBlock(params));
    if (!filter) fatal("genesis filter: " + filter.error().message());
    return bch::filterHeader(filter->hash(), BlockHash{});
}

}  // namespace tlk::chainmote::neutrino::headerfs
