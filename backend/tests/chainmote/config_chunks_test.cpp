/*
 * Feeds hand-built OP_RETURN records to ConfigChunkSets and checks when a gzip payload, split into
 * chunks, comes out joined and inflated on tdb::ConfigUpdateChannel. By default a record travels
 * in a transaction signed by the operator's test key. The tests then compare what the channel
 * holds with how many incomplete sets remain. Reading the channel empties it, so each check sees
 * just what arrived since the last.
 */
#include "chainmote/config_chunks.h"

#include "chain_record_fixture.h"
#include "log/log.h"
#include "support/alloc_watch.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tdb/config_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tlk::chainmote {
namespace {
namespace config_chunks_test {

using namespace testing_support;

Bytes vector(const std::string& name) {
    std::ifstream in(test::sourceDir() / "backend/tests/chainmote/vectors" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ConfigChunksTest : public ChainRecordTest {
protected:
    static constexpr int32_t kHeight = 684'200;

    // One chunk record; count and number as 2-byte elements.
    static Bytes chunk(int count, int number, const Bytes& payload, std::string_view marker = "TLKC") {
        // The cast lets a test send a negative number: -1 goes out as FF FF and the reader reports
        // it as -1 again, so it takes the element as signed.
        return opReturn({textBytes(marker), le(static_cast<uint16_t>(count), 2), le(static_cast<uint16_t>(number), 2),
                         payload});
    }
    // A chunk transaction spending `from`, signed by the key that `from` pays.
    static bch::Transaction chunkTx(const bch::OutPoint& from, const TestKey& k, const Bytes& record) {
        return spendSigned(from, k, 10'000, {bch::TxOut{0, record}, bch::TxOut{9'000, k.lock}});
    }
    // Each call spends the same funding_ output, which the reader accepts, so one output serves
    // all the chunks of a test.
    Status read(const Bytes& record, int32_t height = kHeight, bool inBlock = true) {
        return sets_.parseConfigurationTx(record, chunkTx(funding_, op_, record), height, inBlock);
    }
    // The payload split in three, sent as the chunks of the given numbers.
    void sendParts(const Bytes& payload, std::initializer_list<int> numbers, int32_t height = kHeight) {
        // Rounding up makes three parts cover the payload: 29 bytes give parts of 10, 10 and 9.
        const std::size_t third = (payload.size() + 2) / 3;
        for (int n : numbers) {
            const auto begin = payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), third * n));
            const auto end = payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), third * (n + 1)));
            // A failed ASSERT here ends this helper but not the test that called it.
            ASSERT_TRUE(read(chunk(3, n, Bytes(begin, end)), height));
        }
    }
    std::vector<Bytes> queued() {
        std::vector<Bytes> out;
        while (auto p = tdb::ConfigUpdateChannel().tryTake()) out.push_back(std::move(*p));
        return out;
    }

    ConfigChunkSets sets_;
    // Two below the first counting height, so that even a read at one below it spends an output of
    // an earlier block; one from the publication's own block would not count.
    bch::OutPoint funding_ = fund(op_, 10'000, kConfigChunkFirstHeight - 2);
};

// The chunks arrive as 2, 0, 0 again, 1, so the payload can match only if they are joined by
// number and not by arrival.
TEST_F(ConfigChunksTest, OperatorChunksOfOneBlockAreJoinedInflatedAndQueued) {
    const Bytes gz = vector("config_payload.gz");
    const std::size_t third = (gz.size() + 2) / 3;
    ASSERT_TRUE(read(chunk(3, 2, Bytes(gz.begin() + 2 * third, gz.end()))));
    ASSERT_TRUE(read(chunk(3, 0, Bytes(gz.begin(), gz.begin() + third))));
    // A repeated number is passed over.
    ASSERT_TRUE(read(chunk(3, 0, Bytes{1, 2, 3})));
    // Three records are in but just two different numbers, so the set of 3 is still open. Had the
    // repeat replaced chunk 0, the text compared below would not match.
    EXPECT_TRUE(queued().empty());
    ASSERT_TRUE(read(chunk(3, 1, Bytes(gz.begin() + third, gz.begin() + 2 * third))));
    const auto got = queued();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], vector("config_payload.txt"));
    EXPECT_EQ(sets_.size(), 0u);
}

// Sets are kept per block height: one holds chunks 0 and 1, the next holds chunk 2, so two
// incomplete sets remain.
TEST_F(ConfigChunksTest, ChunksOfOneSetInTwoBlocksNeverComplete) {
    const Bytes gz = vector("config_payload.gz");
    sendParts(gz, {0, 1}, kHeight);
    sendParts(gz, {2}, kHeight + 1);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(sets_.size(), 2u);
}

TEST_F(ConfigChunksTest, ChunksCountFromTheThresholdHeight) {
    const Bytes gz = vector("config_payload.gz");
    // Below it even a malformed record is passed over without an error.
    EXPECT_TRUE(read(chunk(0, 0, {}), kConfigChunkFirstHeight - 1));
    sendParts(gz, {0, 1, 2}, kConfigChunkFirstHeight - 1);
    EXPECT_EQ(sets_.size(), 0u);
    EXPECT_TRUE(queued().empty());
    sendParts(gz, {0, 1, 2}, kConfigChunkFirstHeight);
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(ConfigChunksTest, EachNetworkCountsChunksFromItsOwnHeight) {
    const Bytes gz = vector("config_payload.gz");
    struct Case {
        const char* network;
        int32_t first;
    };
    for (const Case c : {Case{"mainnet", 684'121}, Case{"testnet", 684'121}, Case{"regtest", 0}}) {
        SCOPED_TRACE(c.network);
        useNetwork(c.network);
        // Height 1 puts the funding output in a block before the earliest read here, at height 7.
        funding_ = fund(op_, 10'000, 1);
        // The early blocks of a short chain count only where the records
        // begin at its start.
        sendParts(gz, {0, 1, 2}, 7);
        EXPECT_EQ(queued().size(), c.first == 0 ? 1u : 0u);
        if (c.first > 0) {
            sendParts(gz, {0, 1, 2}, c.first - 1);
            EXPECT_TRUE(queued().empty());
        }
        // For regtest this gives 8 and not 0: height 0 would come before the funding output's
        // block, and 7 is used above.
        sendParts(gz, {0, 1, 2}, std::max(c.first, 8));
        EXPECT_EQ(queued().size(), 1u);
        EXPECT_EQ(sets_.size(), 0u);
    }
}

TEST_F(ConfigChunksTest, OnlyTheOperatorsConfirmedChunksCount) {
    // A set of one chunk completes at once, so the number of queued payloads tells directly
    // whether the sender was accepted. A refused sender still gets a success result, which is why
    // sendAll expects true.
    const Bytes record = chunk(1, 0, vector("config_payload.gz"));
    auto sendAll = [&](const bch::Transaction& tx, int32_t height = kHeight, bool inBlock = true) {
        EXPECT_TRUE(sets_.parseConfigurationTx(record, tx, height, inBlock));
        return queued().size();
    };
    // Reported before it is in a block.
    EXPECT_EQ(sendAll(chunkTx(funding_, op_, record), -1, false), 0u);
    // A stranger's input, validly signed.
    EXPECT_EQ(sendAll(chunkTx(fund(stranger_, 10'000, kHeight - 1), stranger_, record)), 0u);
    // The operator's key and a junk signature over an unrecorded output.
    {
        // The operator's real public key is pushed, which shows that naming the key is not enough
        // without a valid signature over a recorded output.
        auto tx = chunkTx(outpoint(0x77, 3), op_, record);
        bch::Bytes junk;
        bch::appendPush(junk, Bytes(65, 0x01));
        bch::appendPush(junk, op_.key.publicKey().compressed());
        tx.inputs[0].script = junk;
        EXPECT_EQ(sendAll(tx), 0u);
    }
    // A recorded output spent under a signature over another amount.
    EXPECT_EQ(sendAll(spendSigned(funding_, op_, 9'999, {bch::TxOut{0, record}})), 0u);
    // Outputs seen only unconfirmed, or in the publication's own block.
    EXPECT_EQ(sendAll(chunkTx(fund(op_, 10'000, kHeight, false), op_, record)), 0u);
    EXPECT_EQ(sendAll(chunkTx(fund(op_, 10'000, kHeight), op_, record)), 0u);
    EXPECT_EQ(sets_.size(), 0u);

    // The same record now passes, so the zeros above come from the sender checks and not from the
    // record.
    EXPECT_EQ(sendAll(chunkTx(funding_, op_, record)), 1u);
}

TEST_F(ConfigChunksTest, ChunksThatDoNotFitTheirSetAreRefused) {
    struct Case {
        Bytes record;
        std::string error;
    };
    // Numbers start at 0, so a count of 3 allows 0 to 2. These records go out under the operator's
    // key at a counting height; otherwise they would be passed over without an error.
    const std::vector<Case> cases = {
        {chunk(0, 0, {1}), "bad chunk, chunk count 0 is below 1"},
        {chunk(3, 3, {1}), "bad chunk, chunk number 3 is not within the count 3"},
        {chunk(3, -1, {1}), "bad chunk, chunk number -1 is not within the count 3"},
        {chunk(3, 0, {}), "bad chunk payload, zero length"},
        {chunk(3, 0, {1}, "tlkc"), "bad chunk, not having a lokad:TLKC string"},
        {opReturn({textBytes("TLKC"), le(3, 2), le(0, 2)}),
         "configuration tx op_return payload invalid, expected size 4, got:3"},
        {opReturn({textBytes("TLKC"), le(3, 1), le(0, 2), {1}}),
         "bad chunk, the chunk count element is shorter than 2 bytes"},
    };
    for (const auto& c : cases) {
        auto s = read(c.record);
        ASSERT_FALSE(s) << c.error;
        EXPECT_EQ(s.error().message(), c.error);
    }
    EXPECT_EQ(sets_.size(), 0u);

    ASSERT_TRUE(read(chunk(3, 0, {1})));
    EXPECT_EQ(read(chunk(4, 1, {2})).error().message(), "bad chunk, chunk count 4 differs from the count 3 of its set");
}

// A payload that cannot be inflated is no error to the caller: each read succeeds, the failure is
// logged as a warning and the set is dropped.
TEST_F(ConfigChunksTest, BytesThatAreNoGzipAreDroppedWithTheSet) {
    test::LogCapture logs;
    sendParts(textBytes("plain text, not a gzip stream"), {0, 1, 2});
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(sets_.size(), 0u);
    EXPECT_NE(logs.text().find("[WARN] TLK v1.1300: Unable to decompress stream due to gzip: invalid header"),
              std::string::npos)
        << logs.text();
}

TEST_F(ConfigChunksTest, AStreamThatInflatesBeyondTheCapIsDroppedAtIt) {
    const Bytes bomb = vector("bomb_100mib.gz");
    ASSERT_GT(bomb.size(), 1000u);
    {
        test::AllocWatch watch;
        EXPECT_FALSE(Decompress(bomb, tdb::kMaxConfigPayloadBytes));
        if (test::AllocWatch::active()) {
            EXPECT_LE(watch.largest(), tdb::kMaxConfigPayloadBytes);
        }
    }
    // Through the chunks too; a whole stream that fits passes.
    const std::size_t half = bomb.size() / 2;
    ASSERT_TRUE(read(chunk(2, 0, Bytes(bomb.begin(), bomb.begin() + half))));
    ASSERT_TRUE(read(chunk(2, 1, Bytes(bomb.begin() + half, bomb.end()))));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(sets_.size(), 0u);
    EXPECT_EQ(Decompress(vector("config_payload.gz")), vector("config_payload.txt"));
    // A stream cut short yields nothing.
    const Bytes gz = vector("config_payload.gz");
    // The cut takes the 8-byte gzip trailer and the last 2 bytes of compressed data.
    EXPECT_FALSE(Decompress(std::span(gz).first(gz.size() - 10)));
}

// Each height gets one chunk of two, so no set completes. With a limit of 16 the loop covers
// heights 684'200 to 684'216, and the seventeenth set pushes out the one at 684'200.
TEST_F(ConfigChunksTest, OnlySixteenIncompleteSetsAreKeptTheOldestDroppedFirst) {
    for (int32_t i = 0; i < static_cast<int32_t>(kMaxChunkSets) + 1; ++i) ASSERT_TRUE(read(chunk(2, 0, {1}), kHeight + i));
    EXPECT_EQ(sets_.size(), kMaxChunkSets);
    EXPECT_FALSE(sets_.contains(kHeight));
    EXPECT_TRUE(sets_.contains(kHeight + 1));
    EXPECT_TRUE(sets_.contains(kHeight + static_cast<int32_t>(kMaxChunkSets)));
}

}  // namespace config_chunks_test
}  // namespace
}  // namespace tlk::chainmote
