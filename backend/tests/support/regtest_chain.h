// A generated regtest block chain for tests: trivial proof of work, the limit
// bits, time stamps ending at an injected clock's now, coinbases paying a
// fixed script (or, at chosen heights, given ones) and, at chosen heights,
// transactions paying given scripts or whole transactions.
// Blocks added later follow the generated spacing, or, for a chain dated by
// the clock, the clock itself: a light client refuses headers more than two
// hours ahead, so a chain that mines on request for long must not run ahead.
// Keeps every block, filter and filter header. Not thread-safe on its own;
// the regtest peer guards it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "platform/bch/block.h"
#include "platform/bch/gcs.h"

namespace tlk::test {

struct RegtestPayment {
    int32_t height = 0;                 // block that carries it
    std::vector<uint8_t> script;        // output script paid
    int64_t value = 10'000;
};

struct RegtestChainOptions {
    std::vector<RegtestPayment> payments;
    // Seconds between the generated blocks. The default 601 s keeps even the
    // legacy two-week retarget at the limit.
    int64_t spacing = 601;
    // When set, blocks added later are dated by the clock: the last of those
    // added at once at the clock's time and the others a second apart
    // before it, never earlier than a second after the block before them.
    // They never run ahead of the clock as long as the caller adds at most
    // blocksTheClockAllows() at once (and waits for the clock otherwise). The
    // history ends clockRoom seconds before the clock, room for a first
    // burst. Otherwise blocks added later keep the spacing.
    std::optional<int64_t> clockRoom;
    // What every coinbase pays; empty: a key nobody holds.
    std::vector<uint8_t> coinbaseScript;
    // The coinbases of these heights pay these instead (history or blocks
    // added later).
    std::vector<RegtestPayment> coinbases;
};

class RegtestChain {
public:
    // blocks + 1 blocks (genesis included), spacing seconds apart, the last
    // dated at clock.now() (or clockRoom before it).
    RegtestChain(int32_t blocks, const Clock& clock, std::vector<RegtestPayment> payments = {},
                 int64_t spacing = 601);
    // The clock must outlive the chain when it is dated by the clock.
    RegtestChain(int32_t blocks, const Clock& clock, RegtestChainOptions options);

    const bch::ChainParams& params() const { return bch::RegTestParams(); }
    int32_t tipHeight() const { return static_cast<int32_t>(blocks_.size()) - 1; }
    const bch::Block& block(int32_t h) const { return blocks_.at(static_cast<size_t>(h)); }
    const bch::BlockHash& hash(int32_t h) const { return hashes_.at(static_cast<size_t>(h)); }
    const bch::GcsFilter& filter(int32_t h) const { return filters_.at(static_cast<size_t>(h)); }
    const bch::BlockHash& filterHeader(int32_t h) const { return filterHeaders_.at(static_cast<size_t>(h)); }
    std::optional<int32_t> heightOf(const bch::BlockHash& hash) const;
    // Transactions of the chain by hash (coinbases included).
    const bch::Transaction* findTx(const bch::BlockHash& txHash) const;

    // Replaces everything above forkHeight by count new blocks (a different
    // branch; heavier when it ends higher than the old tip).
    void forkFrom(int32_t forkHeight, int32_t count, uint32_t salt);
    // Adds count blocks on top.
    void extend(int32_t count);
    // Adds one block on top carrying txs after its coinbase, then thenEmpty
    // more blocks; the carrying block's height.
    int32_t extendWith(std::vector<bch::Transaction> txs, int32_t thenEmpty = 0);

    // How many blocks can be added at once without running ahead of the
    // clock (without limit for a chain dated by its spacing).
    int32_t blocksTheClockAllows() const;

    // Mines a header of bits so its hash meets (good) or misses its target.
    static bch::BlockHeader mine(bch::BlockHeader h, bool good);

    // The lock of every peer serving this chain: peers on one chain read and
    // extend it from their own threads, so they share one lock for it.
    // A copy (a branch) has a lock of its own.
    std::mutex& peersMutex() const { return peersLock_.mu; }

private:
    // following: how many more blocks the same call adds after this one.
    void append(uint32_t salt, int32_t following = 0);
    int64_t nextBlockTime(int32_t following) const;

    const Clock& clock_;
    const int64_t spacing_;
    const std::optional<int64_t> clockRoom_;
    const std::vector<uint8_t> coinbaseScript_;
    const std::vector<RegtestPayment> coinbases_;
    std::vector<RegtestPayment> payments_;
    std::vector<bch::Transaction> carried_;  // the next block's own transactions
    std::vector<bch::Block> blocks_;
    std::vector<bch::BlockHash> hashes_;
    std::vector<bch::GcsFilter> filters_;
    std::vector<bch::BlockHash> filterHeaders_;
    std::map<bch::BlockHash, int32_t> heights_;
    int64_t nextTime_ = 0;
    bool historyDone_ = false;
    struct PeersLock {
        mutable std::mutex mu;
        PeersLock() = default;
        PeersLock(const PeersLock&) {}
        PeersLock& operator=(const PeersLock&) { return *this; }
    } peersLock_;
};

}  // namespace tlk::test
