/*
 * Checks the key-value database, the filter and ban stores built on it, and the size-bounded
 * cache. The database tests share a fixture that opens one file in a temporary directory and can
 * reopen it, so they can test what survives on disk. The ban test also reads the raw buckets
 * behind the store, which pins the stored byte layout, and reaches expiry by moving a manual
 * clock. The cache tests use no database; they feed in values of a chosen size so that each
 * eviction can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chainmote/neutrino/banman/ban_store.h"
#include "chainmote/neutrino/cache/lru/lru.h"
#include "chainmote/neutrino/filterdb/filter_store.h"
#include "platform/bch/block.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino {
namespace {
namespace stores_test {

// Members are destroyed in reverse order, so db is released before the directory that holds its
// file.
class WalletDb : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }
    // Drops the fixture's handle before opening the same path again; whatever a test reads
    // afterwards through db comes from the reopened file.
    void reopen() {
        db.reset();
        db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
    }
    test::TempDir dir;
    std::shared_ptr<kvdb::Db> db;
};

TEST_F(WalletDb, FileIsPrivateWithALockFileBeside) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "walletdb.dat-lock"));
    auto perms = std::filesystem::status(dir.path() / "walletdb.dat").permissions();
    // The mask with perms::all keeps just the nine read, write and execute bits, so the file must
    // be exactly 0600.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(db->update([](kvdb::Txn& tx) { return tx.createBucket("a/b"); }));
    // Creating a bucket twice is an error that callers can recognise, unlike
    // createBucketIfNotExists, which the concurrent test uses.
    auto again = db->update([](kvdb::Txn& tx) { return tx.createBucket("a/b"); });
    ASSERT_FALSE(again);
    EXPECT_TRUE(kvdb::isBucketExists(again.error()));
    // A failed update leaves nothing behind, buckets included.
    EXPECT_FALSE(db->update([](kvdb::Txn& tx) -> Status {
        EXPECT_TRUE(tx.createBucket("gone"));
        EXPECT_TRUE(tx.put("gone", std::vector<uint8_t>{1}, std::vector<uint8_t>{2}));
        return fail("abort");
    }));
    EXPECT_TRUE(db->view([](kvdb::Txn& tx) -> Status {
        EXPECT_FALSE(tx.hasBucket("gone"));
        EXPECT_TRUE(tx.hasBucket("a/b"));
        return {};
    }));
}

TEST_F(WalletDb, ConcurrentTransactionsOpeningNewBuckets) {
    // Writers create buckets while readers look at them: bucket handles are
    // opened by one transaction at a time and shared only once committed.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Each thread has its own five buckets, such as t0/0 to t0/4, and comes back to
                // each ten times. Only the first visit creates one; the keys 0 to 49 do not repeat
                // within a thread.
                const std::string name = "t" + std::to_string(t) + "/" + std::to_string(i % 5);
                const std::vector<uint8_t> key = {static_cast<uint8_t>(i)};
                if (!db->update([&](kvdb::Txn& tx) -> Status {
                        if (auto s = tx.createBucketIfNotExists(name); !s) return s;
                        return tx.put(name, key, key);
                    }))
                    ++failures;
                // Reads back in a second transaction, after the first has committed. A failed
                // read, an absent key and a wrong value are all counted as failures.
                if (!db->view([&](kvdb::Txn& tx) -> Status {
                        auto v = tx.get(name, key);
                        if (!v || !*v || **v != key) return fail("lost write");
                        return {};
                    }))
                    ++failures;
            }
        });
    }
    // The threads only count their failures; the total is checked here, once none of them can
    // still add to it.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(WalletDb, FilterStoreRoundTripsAndKeepsAnExistingStore) {
    const auto& params = bch::RegTestParams();
    auto store = filterdb::FilterStore::create(db, params);
    ASSERT_TRUE(store);
    // A new store already holds the genesis filter, and it must equal the one built from the
    // genesis block itself.
    auto genesis = (*store)->fetchFilter(params.genesisHash, filterdb::FilterType::Regular);
    ASSERT_TRUE(genesis && *genesis);
    EXPECT_EQ(**genesis, *bch::buildBasicFilter(bch::genesisBlock(params)));

    bch::BlockHash a{}, b{}, missing{};
    a.fill(1);
    b.fill(2);
    // This hash is never stored, so that fetching it later gives the not-found error.
    missing.fill(3);
    auto f = *bch::GcsFilter::build(19, bch::kBasicFilterM, bch::filterKey(a), {{1, 2, 3}, {4, 5}});
    ASSERT_TRUE((*store)->putFilter(a, f, filterdb::FilterType::Regular));
    // A block may be stored with no filter. That is a known answer, and it must come back as
    // success with an empty optional, not as not found.
    ASSERT_TRUE((*store)->putFilter(b, std::nullopt, filterdb::FilterType::Regular));
    // A type outside the known ones is refused on both paths, but the texts differ: putFilter
    // names the number, fetchFilter does not.
    auto err = (*store)->putFilter(a, f, static_cast<filterdb::FilterType>(1));
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message(), "unknown filter type: 1");

    // Creating the store again on a file that already has one must leave the entries for a and b
    // in place.
    reopen();
    store = filterdb::FilterStore::create(db, params);
    ASSERT_TRUE(store);
    auto fa = (*store)->fetchFilter(a, filterdb::FilterType::Regular);
    ASSERT_TRUE(fa && *fa);
    EXPECT_EQ(**fa, f);
    auto fb = (*store)->fetchFilter(b, filterdb::FilterType::Regular);
    ASSERT_TRUE(fb);
    EXPECT_FALSE(fb->has_value());
    EXPECT_TRUE(filterdb::isFilterNotFound((*store)->fetchFilter(missing, filterdb::FilterType::Regular).error()));
    EXPECT_EQ((*store)->fetchFilter(a, static_cast<filterdb::FilterType>(1)).error().message(), "unknown filter type");
}

TEST_F(WalletDb, BanKeysReasonsAndLazyExpiry) {
    using namespace banman;
    auto clock = std::make_shared<ManualClock>(1'700'000'000);
    auto store = BanStore::create(db, clock);
    ASSERT_TRUE(store);

    auto v4 = parseIPNet("203.0.113.5:8333");
    ASSERT_TRUE(v4);
    EXPECT_EQ(*encodeIPNet(*v4), (std::vector<uint8_t>{0x00, 0xCB, 0x00, 0x71, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}));
    auto mapped = parseIPNet("[::ffff:203.0.113.5]:8333");
    ASSERT_TRUE(mapped);
    // An IPv4 address written in mapped IPv6 form gives the same key, so a peer cannot have two
    // ban entries for one address.
    EXPECT_EQ(*encodeIPNet(*mapped), *encodeIPNet(*v4));
    auto v6 = parseIPNet("[2001:db8::1]:8333");
    ASSERT_TRUE(v6);
    auto k6 = *encodeIPNet(*v6);
    // One type byte, 16 address bytes and 16 mask bytes.
    EXPECT_EQ(k6.size(), 33u);
    EXPECT_EQ(k6[0], 1);
    EXPECT_TRUE(parseIPNet("10.0.0.7").has_value());
    // Host names are not resolved; only literal addresses are accepted, with or without a port.
    EXPECT_EQ(parseIPNet("seed.example.org:8333").error().message(), kErrUnsupportedIP);

    ASSERT_TRUE((*store)->banIPNet(*v4, Reason::NoCompactFilters, std::chrono::hours(24)));
    ASSERT_TRUE(db->view([&](kvdb::Txn& tx) -> Status {
        auto e = tx.get("ban-store/ban-index", *encodeIPNet(*v4));
        uint64_t expiry = 1'700'000'000 + 86'400;
        std::vector<uint8_t> want;
        // The expiry is stored as eight bytes, most significant first, in Unix seconds:
        // 1,700,000,000 plus 86,400 is 1,700,086,400.
        for (int i = 7; i >= 0; --i) want.push_back(static_cast<uint8_t>(expiry >> (8 * i)));
        EXPECT_EQ(**e, want);
        EXPECT_EQ(**tx.get("ban-store/reason-index", *encodeIPNet(*v4)), std::vector<uint8_t>{2});
        return {};
    }));
    auto st = (*store)->status(*v4);
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, (BanStatus{true, Reason::NoCompactFilters, 1'700'000'000 + 86'400}));
    EXPECT_FALSE((*store)->status(*v6)->banned);

    clock->advance(std::chrono::hours(24));  // exactly at expiry
    // A ban holds only while the time is before its expiry; at equality it is already over. This
    // status call is also what removes the two entries, as the raw read below shows, so the order
    // of these steps matters.
    EXPECT_FALSE((*store)->status(*v4)->banned);
    ASSERT_TRUE(db->view([&](kvdb::Txn& tx) -> Status {
        EXPECT_FALSE(*tx.get("ban-store/ban-index", *encodeIPNet(*v4)));
        EXPECT_FALSE(*tx.get("ban-store/reason-index", *encodeIPNet(*v4)));
        return {};
    }));
    EXPECT_EQ(reasonString(Reason::InvalidFilterHeader), "peer served invalid filter header");
    EXPECT_EQ(reasonString(static_cast<Reason>(9)), "unknown reason");

    // A reason entry gone missing is a corrupted store.
    ASSERT_TRUE((*store)->banIPNet(*v6, Reason::InvalidFilterHeaderCheckpoint, std::chrono::hours(1)));
    // Deletes one half of the pair while the one-hour ban still runs. Status must then report an
    // error and not guess a reason or call the address unbanned.
    ASSERT_TRUE(db->update([&](kvdb::Txn& tx) { return tx.del("ban-store/reason-index", *encodeIPNet(*v6)); }));
    EXPECT_EQ((*store)->status(*v6).error().message(), kErrCorruptedStore);
}

// A cache value that reports whatever size the test gives it.
struct Sized : cache::Value {
    explicit Sized(uint64_t n) : n(n) {}
    Result<uint64_t> size() const override { return n; }
    uint64_t n;
};

// The bool that put returns says whether something was evicted to make room. A failed result,
// tested without the star, means the value was not taken at all.
TEST(LruCache, EvictsLeastRecentlyUsedBySize) {
    using Cache = cache::lru::Cache<std::string>;
    auto v = [](uint64_t n) { return std::make_shared<const Sized>(n); };
    {
        Cache c(100);
        EXPECT_FALSE(*c.put("A", v(60)));
        EXPECT_FALSE(*c.put("B", v(30)));
        // 60 + 30 + 20 is 110, over the limit of 100, so A, the oldest, goes and 30 + 20 = 50
        // remains.
        EXPECT_TRUE(*c.put("C", v(20)));
        EXPECT_TRUE(cache::isElementNotFound(c.get("A").error()));
        EXPECT_EQ(c.size(), 50u);
        EXPECT_EQ(c.len(), 2u);
    }
    {
        Cache c(100);
        ASSERT_TRUE(c.put("A", v(60)));
        ASSERT_TRUE(c.put("B", v(30)));
        // Reading A makes it the most recent, so the next eviction takes B and leaves 60 + 20 =
        // 80.
        ASSERT_TRUE(c.get("A"));
        EXPECT_TRUE(*c.put("C", v(20)));
        EXPECT_TRUE(c.get("A"));
        EXPECT_FALSE(c.get("B"));
    }
    {
        Cache c(100);
        ASSERT_TRUE(c.put("A", v(60)));
        // A value larger than the whole cache is refused before anything is evicted, so A stays.
        EXPECT_FALSE(c.put("X", v(101)));
        EXPECT_EQ(c.len(), 1u);
        EXPECT_EQ(c.size(), 60u);
        ASSERT_TRUE(c.put("B", v(10)));
        // The old 60 is taken off before the new 70 is added: 70 + 10 = 80, so nothing has to go.
        EXPECT_FALSE(*c.put("A", v(70)));  // replaced, resized and moved to the front
        EXPECT_EQ(c.size(), 80u);
        // 80 + 25 is 105; dropping B's 10 brings it to 95.
        EXPECT_TRUE(*c.put("C", v(25)));  // B is now the least recent
        EXPECT_FALSE(c.get("B"));
    }
    // Real values: blocks and filters are sized by their wire form.
    cache::lru::Cache<cache::FilterCacheKey> fc(1000);
    auto genesis = bch::genesisBlock(bch::RegTestParams());
    auto filter = *bch::buildBasicFilter(genesis);
    cache::FilterCacheKey key{genesis.hash(), filterdb::FilterType::Regular};
    ASSERT_TRUE(fc.put(key, std::make_shared<const cache::CacheableFilter>(filter)));
    EXPECT_EQ(fc.size(), filter.nBytes().size());
    EXPECT_EQ(cache::CacheableBlock(genesis).size().value(), genesis.serialize().size());
}

}  // namespace stores_test
}  // namespace
}  // namespace tlk::chainmote::neutrino
