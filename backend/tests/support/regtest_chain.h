// A generated regtest block chain for tests: trivial proof of work, the limit
// bits, time stamps ending at an injected clock's now, coinbases paying a
// fixed script and, at chosen heights, transactions paying given scripts or
// whole transactions.
// Keeps every block, filter and filter header. Not thread-safe on its own;
// the regtest peer guards it.
#pragma once

#include <cstdint>
#include <map>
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

class RegtestChain {
public:
    // blocks + 1 blocks (genesis included), spacing seconds apart, the last
    // dated at clock.now(). The default 601 s keeps even the legacy two-week
    // retarget at the limit.
    RegtestChain(int32_t blocks, const Clock& clock, std::vector<RegtestPayment> payments = {},
                 int64_t spacing = 601);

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
    // Adds one block on top carrying txs after its coinbase; its height.
    int32_t extendWith(std::vector<bch::Transaction> txs);

    // Mines a header of bits so its hash meets (good) or misses its target.
    static bch::BlockHeader mine(bch::BlockHeader h, bool good);

private:
    void append(uint32_t salt);

    const Clock& clock_;
    const int64_t spacing_;
    std::vector<RegtestPayment> payments_;
    std::vector<bch::Transaction> carried_;  // the next block's own transactions
    std::vector<bch::Block> blocks_;
    std::vector<bch::BlockHash> hashes_;
    std::vector<bch::GcsFilter> filters_;
    std::vector<bch::BlockHash> filterHeaders_;
    std::map<bch::BlockHash, int32_t> heights_;
    int64_t nextTime_ = 0;
};

}  // namespace tlk::test
