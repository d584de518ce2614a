#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "chainmote/neutrino/headerfs/store.h"
#include "platform/bch/block.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino::headerfs {
namespace {
namespace headerfs_test {

namespace fs = std::filesystem;
using bch::BlockHeader;

// A chain of headers on top of the regtest genesis (links only; the stores
// do not judge proof of work).
std::vector<BlockHeaderRecord> makeChain(const BlockHeader& from, uint32_t fromHeight, int count, uint32_t salt = 0) {
    std::vector<BlockHeaderRecord> out;
    BlockHeader prev = from;
    for (int i = 1; i <= count; ++i) {
        BlockHeader h;
        h.version = 1;
        h.prevBlock = prev.hash();
        h.timestamp = prev.timestamp + 600;
        h.bits = prev.bits;
        h.nonce = salt;
        out.push_back({h, fromHeight + i});
        prev = h;
    }
    return out;
}

class HeaderStores : public ::testing::Test {
protected:
    void SetUp() override { openAll(); }
    void openAll() {
        blocks.reset();
        filters.reset();
        db.reset();
        db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
        auto b = BlockHeaderStore::open(dir.str(), db, params);
        ASSERT_TRUE(b) << b.error().message();
        blocks = std::move(*b);
        auto f = FilterHeaderStore::open(dir.str(), db, HeaderType::RegularFilter, params, std::nullopt);
        ASSERT_TRUE(f) << f.error().message();
        filters = std::move(*f);
    }
    uintmax_t size(const char* name) { return fs::file_size(dir.path() / name); }
    // Extends both chains by n blocks; returns the new block records.
    std::vector<BlockHeaderRecord> grow(int n) {
        auto tip = *blocks->chainTip();
        auto chain = makeChain(tip.first, tip.second, n);
        EXPECT_TRUE(blocks->writeHeaders(chain));
        std::vector<FilterHeaderRecord> fh;
        for (const auto& r : chain) {
            BlockHash f{};
            f[0] = static_cast<uint8_t>(r.height);
            f[1] = static_cast<uint8_t>(r.height >> 8);
            fh.push_back({r.header.hash(), f, r.height});
        }
        EXPECT_TRUE(filters->writeHeaders(fh));
        return chain;
    }

    const bch::ChainParams& params = bch::RegTestParams();
    test::TempDir dir;
    std::shared_ptr<kvdb::Db> db;
    std::unique_ptr<BlockHeaderStore> blocks;
    std::unique_ptr<FilterHeaderStore> filters;
};

TEST_F(HeaderStores, FreshFolderHoldsTheGenesisRecords) {
    EXPECT_EQ(size(kBlockFileName), 80u);
    EXPECT_EQ(size(kFilterFileName), 32u);
    auto tip = blocks->chainTip();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->second, 0u);
    EXPECT_EQ(tip->first.hash(), params.genesisHash);
    auto ftip = filters->chainTip();
    ASSERT_TRUE(ftip);
    EXPECT_EQ(ftip->second, 0u);
    EXPECT_EQ(ftip->first, genesisFilterHeader(params));
    ASSERT_TRUE(db->view([&](kvdb::Txn& tx) -> Status {
        auto h = tx.get(kIndexBucket, params.genesisHash);
        EXPECT_EQ(**h, (std::vector<uint8_t>{0, 0, 0, 0}));
        auto b = tx.get(kIndexBucket, std::vector<uint8_t>{'b', 'i', 't', 'c', 'o', 'i', 'n'});
        EXPECT_EQ(**b, std::vector<uint8_t>(params.genesisHash.begin(), params.genesisHash.end()));
        auto r = tx.get(kIndexBucket, std::vector<uint8_t>{'r', 'e', 'g', 'u', 'l', 'a', 'r'});
        EXPECT_EQ(**r, std::vector<uint8_t>(params.genesisHash.begin(), params.genesisHash.end()));
        return {};
    }));
    EXPECT_TRUE(blocks->writeHeaders({}));
    EXPECT_TRUE(filters->writeHeaders({}));
    EXPECT_EQ(size(kBlockFileName), 80u);
}

// The header files are private to the user like every other file, also
// when an older version left them readable to others.
TEST_F(HeaderStores, HeaderFilesArePrivateToTheUser) {
    auto mode = [&](const char* name) { return fs::status(dir.path() / name).permissions(); };
    for (const char* name : {kBlockFileName, kFilterFileName}) EXPECT_EQ(mode(name), fs::perms(0600)) << name;
    for (const char* name : {kBlockFileName, kFilterFileName}) fs::permissions(dir.path() / name, fs::perms(0644));
    openAll();
    for (const char* name : {kBlockFileName, kFilterFileName}) EXPECT_EQ(mode(name), fs::perms(0600)) << name;
}

TEST_F(HeaderStores, LocatorStepsBackExponentially) {
    auto chain = grow(100);
    auto [loc, err] = blocks->latestBlockLocator();
    ASSERT_TRUE(err);
    std::vector<uint32_t> heights = {100, 99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 88, 84, 76, 60, 28, 0};
    ASSERT_EQ(loc.size(), heights.size());
    for (size_t i = 0; i < heights.size(); ++i) EXPECT_EQ(*blocks->heightFromHash(loc[i]), heights[i]) << i;
    // Genesis and unknown hashes give just themselves.
    BlockHash unknown{};
    unknown.fill(7);
    EXPECT_EQ(blocks->blockLocatorFromHash(unknown).first, std::vector<BlockHash>{unknown});
    EXPECT_EQ(blocks->blockLocatorFromHash(params.genesisHash).first, std::vector<BlockHash>{params.genesisHash});
}

TEST_F(HeaderStores, FetchesAncestorsRangesAndMedianTimes) {
    auto chain = grow(20);
    auto anc = blocks->fetchHeaderAncestors(5, chain[9].header.hash());  // height 10
    ASSERT_TRUE(anc);
    EXPECT_EQ(anc->second, 5u);
    ASSERT_EQ(anc->first.size(), 6u);
    EXPECT_EQ(anc->first.back(), chain[9].header);
    EXPECT_FALSE(blocks->fetchHeaderAncestors(11, chain[9].header.hash()));
    auto fanc = filters->fetchHeaderAncestors(3, chain[19].header.hash());
    ASSERT_TRUE(fanc);
    EXPECT_EQ(fanc->second, 17u);
    EXPECT_EQ(fanc->first.back()[0], 20);
    auto byHash = blocks->fetchHeader(chain[4].header.hash());
    ASSERT_TRUE(byHash);
    EXPECT_EQ(byHash->second, 5u);
    EXPECT_TRUE(isHeaderNotFound(blocks->fetchHeaderByHeight(21).error()));
    BlockHash unknown{};
    EXPECT_TRUE(isHashNotFound(blocks->fetchHeader(unknown).error()));

    auto times = [](std::vector<uint32_t> ts) {
        std::vector<BlockHeader> hs;
        for (auto t : ts) hs.push_back(BlockHeader{.timestamp = t});
        return BlockHeaderStore::calcPastMedianTime(hs);
    };
    EXPECT_EQ(times({5, 1, 3}), 3);
    EXPECT_EQ(times({1, 2}), 2);
    EXPECT_TRUE(blocks->checkConnectivity());
}

TEST_F(HeaderStores, RollbackMovesBothTipsBackOneBlock) {
    auto chain = grow(3);
    // The filter store first: its tip height is read through the block entry.
    auto fs = filters->rollbackLastBlock(chain[1].header.hash());
    ASSERT_TRUE(fs) << fs.error().message();
    EXPECT_EQ(fs->height, 2);
    EXPECT_EQ(fs->hash[0], 2);  // the filter header of the new tip
    auto bs = blocks->rollbackLastBlock();
    ASSERT_TRUE(bs);
    EXPECT_EQ(bs->height, 2);
    EXPECT_EQ(bs->hash, chain[1].header.hash());
    EXPECT_TRUE(isHashNotFound(blocks->fetchHeader(chain[2].header.hash()).error()));
    EXPECT_EQ(size(kBlockFileName), 3u * 80);
    EXPECT_EQ(size(kFilterFileName), 3u * 32);
    EXPECT_EQ(filters->chainTip()->second, 2u);
    // A batch out of height order still points the tip at its highest height.
    auto more = makeChain(chain[1].header, 2, 2);
    ASSERT_TRUE(blocks->writeHeaders({more[1], more[0]}));
    EXPECT_EQ(blocks->chainTip()->second, 4u);
}

// Filter headers above a height go in one step, and what goes with them is
// committed with the new tip or not at all.
TEST_F(HeaderStores, RollbackToAHeightMovesTheFilterTipInOneStep) {
    auto chain = grow(10);
    const std::string key = "alongside";
    const std::span<const uint8_t> keyBytes(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    auto marked = [&] {
        bool found = false;
        EXPECT_TRUE(db->view([&](kvdb::Txn& tx) -> Status {
            auto v = tx.get(kIndexBucket, keyBytes);
            found = v && *v;
            return {};
        }));
        return found;
    };
    auto mark = [&](Status result) {
        return [&, result](kvdb::Txn& tx) -> Status {
            if (auto s = tx.put(kIndexBucket, keyBytes, keyBytes); !s) return s;
            return result;
        };
    };

    // At or above the tip nothing changes.
    auto same = filters->rollbackTo(10, chain[9].header.hash(), mark({}));
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(same->height, 10);
    EXPECT_EQ(size(kFilterFileName), 11u * 32);
    EXPECT_FALSE(marked());

    auto rolled = filters->rollbackTo(6, chain[5].header.hash(), mark({}));
    ASSERT_TRUE(rolled) << rolled.error().message();
    EXPECT_EQ(rolled->height, 6);
    EXPECT_EQ(rolled->hash[0], 6);  // the filter header of the new tip
    EXPECT_EQ(size(kFilterFileName), 7u * 32);
    EXPECT_EQ(filters->chainTip()->second, 6u);
    EXPECT_TRUE(marked());
    EXPECT_EQ(blocks->chainTip()->second, 10u);

    // A failure along the way leaves the index as it was; opening the store
    // points its tip at the file's last record.
    ASSERT_TRUE(db->update([&](kvdb::Txn& tx) { return tx.del(kIndexBucket, keyBytes); }));
    auto failed = filters->rollbackTo(3, chain[2].header.hash(), mark(fail("disk full")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "disk full");
    EXPECT_FALSE(marked());
    auto indexed = indexTip(*db, HeaderType::RegularFilter);
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->first, chain[5].header.hash());
    openAll();
    auto reopened = filters->chainTip();
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(reopened->second, 3u);
    EXPECT_EQ(reopened->first[0], 3);
}

TEST_F(HeaderStores, ReopenCutsTornTailsAndUnindexedRecords) {
    grow(10);
    // A crash mid-append leaves half a record.
    {
        std::ofstream f(dir.path() / kBlockFileName, std::ios::app | std::ios::binary);
        f.write("0123456789", 10);
        std::ofstream g(dir.path() / kFilterFileName, std::ios::app | std::ios::binary);
        g.write("01234", 5);
    }
    openAll();
    EXPECT_EQ(size(kBlockFileName), 11u * 80);
    EXPECT_EQ(size(kFilterFileName), 11u * 32);
    EXPECT_EQ(blocks->chainTip()->second, 10u);
    EXPECT_EQ(filters->chainTip()->second, 10u);

    // Whole records appended but never indexed are cut back to the index tip.
    auto tip = *blocks->chainTip();
    auto extra = makeChain(tip.first, 10, 3);
    {
        std::ofstream f(dir.path() / kBlockFileName, std::ios::app | std::ios::binary);
        for (const auto& r : extra) {
            auto raw = r.header.serialize();
            f.write(reinterpret_cast<const char*>(raw.data()), raw.size());
        }
    }
    openAll();
    EXPECT_EQ(size(kBlockFileName), 11u * 80);
    EXPECT_TRUE(blocks->checkConnectivity());
}

TEST_F(HeaderStores, ReopenRepairsAnIndexAheadOfTheFiles) {
    auto chain = grow(10);
    // A rollback whose file cut landed but whose index update did not.
    fs::resize_file(dir.path() / kBlockFileName, 8 * 80);
    fs::resize_file(dir.path() / kFilterFileName, 9 * 32);
    openAll();
    auto tip = blocks->chainTip();
    ASSERT_TRUE(tip) << tip.error().message();
    EXPECT_EQ(tip->second, 7u);
    EXPECT_EQ(tip->first, chain[6].header);
    EXPECT_TRUE(isHashNotFound(blocks->heightFromHash(chain[7].header.hash()).error()));
    EXPECT_TRUE(isHashNotFound(blocks->heightFromHash(chain[9].header.hash()).error()));
    auto ftip = filters->chainTip();
    ASSERT_TRUE(ftip) << ftip.error().message();
    EXPECT_EQ(ftip->second, 7u);
    EXPECT_EQ(size(kFilterFileName), 8u * 32);
    EXPECT_TRUE(blocks->checkConnectivity());
    // The chains grow on from the repaired tips.
    grow(2);
    EXPECT_EQ(filters->chainTip()->second, 9u);
}

TEST_F(HeaderStores, FreshDatabaseBesideOldFilesStartsOver) {
    grow(5);
    blocks.reset();
    filters.reset();
    db.reset();
    fs::remove(dir.path() / "walletdb.dat");
    fs::remove(dir.path() / "walletdb.dat-lock");
    openAll();
    EXPECT_EQ(size(kBlockFileName), 80u);
    EXPECT_EQ(blocks->chainTip()->second, 0u);
    EXPECT_EQ(filters->chainTip()->second, 0u);
    EXPECT_EQ(size(kFilterFileName), 32u);
}

TEST_F(HeaderStores, AssertedFilterHeaderMismatchResetsTheFilterFile) {
    auto chain = grow(4);
    filters.reset();
    FilterHeaderRecord wrong{chain[1].header.hash(), BlockHash{}, 2};
    auto f = FilterHeaderStore::open(dir.str(), db, HeaderType::RegularFilter, params, wrong);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(size(kFilterFileName), 32u);
    EXPECT_EQ((*f)->chainTip()->second, 0u);
    EXPECT_FALSE(FilterHeaderStore::open(dir.str(), db, static_cast<HeaderType>(2), params, std::nullopt));
}

// A batch whose index update fails leaves no records behind: the next batch
// must land at its own heights.
TEST(HeaderStoreWrites, FailedIndexUpdateCutsTheAppendedRecords) {
    const auto& params = bch::RegTestParams();
    test::TempDir dir;
    // A map this small fills up long before a large batch is indexed.
    auto db = kvdb::Db::open((dir.path() / "walletdb.dat").string(), size_t(64) << 10);
    ASSERT_TRUE(db) << db.error().message();
    auto blocks = BlockHeaderStore::open(dir.str(), *db, params);
    ASSERT_TRUE(blocks) << blocks.error().message();
    auto filters = FilterHeaderStore::open(dir.str(), *db, HeaderType::RegularFilter, params, std::nullopt);
    ASSERT_TRUE(filters) << filters.error().message();
    const BlockHeader genesis = bch::genesisHeader(params);

    auto big = makeChain(genesis, 0, 4000, 1);
    EXPECT_FALSE((*blocks)->writeHeaders(big));
    EXPECT_EQ(fs::file_size(dir.path() / kBlockFileName), 80u);

    auto chain = makeChain(genesis, 0, 3, 2);
    ASSERT_TRUE((*blocks)->writeHeaders(chain));
    auto third = (*blocks)->fetchHeaderByHeight(3);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->hash(), chain[2].header.hash());
    EXPECT_TRUE((*blocks)->checkConnectivity());
}

// A write cut short (here by the file-size limit, as by a full disk) is
// taken back, so no half record is left for later records to sit behind.
TEST_F(HeaderStores, ShortWriteLeavesNoPartialRecord) {
    auto tip = *blocks->chainTip();
    auto chain = makeChain(tip.first, 0, 3);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    tight.rlim_cur = 200;  // room for 1.5 of the 3 records
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto written = blocks->writeHeaders(chain);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(size(kBlockFileName), 80u);

    ASSERT_TRUE(blocks->writeHeaders(chain));
    auto first = blocks->fetchHeaderByHeight(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->hash(), chain[0].header.hash());
    EXPECT_TRUE(blocks->checkConnectivity());
}

}  // namespace headerfs_test
}  // namespace
}  // namespace tlk::chainmote::neutrino::headerfs
