/*
 * Builds a chain of mined blocks in memory, with their compact filters and filter headers. Past
 * genesis, each block goes through append(), which makes the coinbase, adds the payments due at
 * that height and the carried transactions, picks a time, mines the header and stores the results.
 * The vectors of blocks, hashes, filters and filter headers are indexed by height and must grow
 * and shrink together, with heights_ as the reverse lookup. forkFrom() cuts them back and grows
 * another branch.
 */
#include "support/regtest_chain.h"

#include "platform/bch/pow.h"

#include <algorithm>
#include <limits>

namespace tlk::test {

namespace {
const std::vector<uint8_t> kMinerScript = {0x76, 0xa9, 0x14, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00,
                                           0x11, 0x22, 0x33, 0x44, 0x88, 0xac};
}  // namespace

RegtestChain::RegtestChain(int32_t blocks, const Clock& clock, std::vector<RegtestPayment> payments, int64_t spacing)
    : RegtestChain(blocks, clock, RegtestChainOptions{std::move(payments), spacing, std::nullopt, {}, {}}) {}

RegtestChain::RegtestChain(int32_t blocks, const Clock& clock, RegtestChainOptions options)
    : clock_(clock),
      spacing_(options.spacing),
      clockRoom_(options.clockRoom),
      coinbaseScript_(options.coinbaseScript.empty() ? kMinerScript : std::move(options.coinbaseScript)),
      coinbases_(std::move(options.coinbases)),
      payments_(std::move(options.payments)) {
    bch::Block g = bch::genesisBlock(params());
    auto f = *bch::buildBasicFilter(g);
    blocks_.push_back(g);
    hashes_.push_back(g.hash());
    heights_[g.hash()] = 0;
    filterHeaders_.push_back(bch::filterHeader(f.hash(), bch::BlockHash{}));
    filters_.push_back(std::move(f));
    // Starts so that the history's last block falls the clock room before now: at 10000 with no
    // room, 3 blocks and a spacing of 600, the times are 8800, 9400 and 10000.
    nextTime_ = clock_.unixSeconds() - clockRoom_.value_or(0) - int64_t(blocks - 1) * spacing_;
    extend(blocks);
    // The history keeps its spacing; only blocks added later follow the clock.
    historyDone_ = true;
}

// With a clock room, a block added after the history leaves one second for each block still to
// follow: with the last at 1000 and the clock at 1005, three blocks get 1003, 1004 and 1005. Times
// rise even when the clock stands still.
int64_t RegtestChain::nextBlockTime(int32_t following) const {
    if (!clockRoom_ || !historyDone_) return nextTime_;
    const int64_t last = blocks_.back().header.timestamp;
    return std::max(last + 1, clock_.unixSeconds() - following);
}

// How many blocks fit one second apart without passing the clock; 0 when the tip is already ahead
// of it.
int32_t RegtestChain::blocksTheClockAllows() const {
    if (!clockRoom_) return std::numeric_limits<int32_t>::max();
    const int64_t room = clock_.unixSeconds() - int64_t(blocks_.back().header.timestamp);
    return static_cast<int32_t>(std::clamp<int64_t>(room, 0, std::numeric_limits<int32_t>::max()));
}

// With good false, it looks for a nonce whose hash misses the target, which gives a header with
// invalid proof of work.
bch::BlockHeader RegtestChain::mine(bch::BlockHeader h, bool good) {
    const bch::BigNum target = bch::compactToBig(h.bits);
    for (;; ++h.nonce) {
        bool ok = bch::BigNum::fromLittleEndian(h.hash()) <= target;
        if (ok == good) return h;
    }
}

void RegtestChain::extend(int32_t count) {
    for (int32_t i = 0; i < count; ++i) append(0, count - 1 - i);
}

// Only the first block carries txs, and its height is returned: from tip 10 with thenEmpty 5, the
// result is 11 and the tip becomes 16.
int32_t RegtestChain::extendWith(std::vector<bch::Transaction> txs, int32_t thenEmpty) {
    carried_ = std::move(txs);
    append(0, thenEmpty);
    carried_.clear();
    const int32_t height = tipHeight();
    for (int32_t i = 0; i < thenEmpty; ++i) append(0, thenEmpty - 1 - i);
    return height;
}

void RegtestChain::append(uint32_t salt, int32_t following) {
    const int32_t height = tipHeight() + 1;
    bch::Block b;
    bch::Transaction cb;
    bch::TxIn in;
    in.prevout.index = 0xffffffff;
    // Height and salt make every coinbase (and so every branch) unique.
    in.script = {0x04, static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height >> 16),
                 static_cast<uint8_t>(height >> 24), 0x04, static_cast<uint8_t>(salt), static_cast<uint8_t>(salt >> 8),
                 static_cast<uint8_t>(salt >> 16), static_cast<uint8_t>(salt >> 24)};
    cb.inputs.push_back(in);
    cb.outputs.push_back({50'0000'0000, coinbaseScript_});
    for (const auto& p : coinbases_)
        if (p.height == height) cb.outputs[0] = {p.value, p.script};
    b.transactions.push_back(cb);
    for (const auto& p : payments_) {
        if (p.height != height || height < 2) continue;
        // Spends the previous block's coinbase; the chain is never validated
        // beyond its headers and filters, so the unlocking script is a stub.
        bch::Transaction tx;
        bch::TxIn spend;
        spend.prevout.hash = blocks_.back().transactions[0].hash();
        spend.prevout.index = 0;
        spend.script = {0x51};
        tx.inputs.push_back(spend);
        tx.outputs.push_back({p.value, p.script});
        b.transactions.push_back(tx);
    }
    b.transactions.insert(b.transactions.end(), carried_.begin(), carried_.end());
    b.header.version = 1;
    b.header.prevBlock = hashes_.back();
    b.header.merkleRoot = b.computeMerkleRoot();
    const int64_t time = nextBlockTime(following);
    b.header.timestamp = static_cast<uint32_t>(time);
    nextTime_ = time + spacing_;
    b.header.bits = params().powLimitBits;
    // The hash covers the Merkle root, time and bits, so mining follows them, and the hash is
    // stored only after the nonce is final.
    b.header = mine(b.header, true);
    auto f = *bch::buildBasicFilter(b);
    filterHeaders_.push_back(bch::filterHeader(f.hash(), filterHeaders_.back()));
    filters_.push_back(std::move(f));
    hashes_.push_back(b.hash());
    heights_[b.hash()] = height;
    blocks_.push_back(std::move(b));
}

// forkHeight must be 0 or more, so that genesis stays. From tip 10, forkFrom(7, 5, 1) drops 8 to
// 10 and mines 8 to 12. extend() uses salt 0, so another salt is needed for different coinbases.
void RegtestChain::forkFrom(int32_t forkHeight, int32_t count, uint32_t salt) {
    while (tipHeight() > forkHeight) {
        heights_.erase(hashes_.back());
        blocks_.pop_back();
        hashes_.pop_back();
        filters_.pop_back();
        filterHeaders_.pop_back();
    }
    nextTime_ = blocks_.back().header.timestamp + spacing_;
    for (int32_t i = 0; i < count; ++i) append(salt, count - 1 - i);
}

std::optional<int32_t> RegtestChain::heightOf(const bch::BlockHash& hash) const {
    auto it = heights_.find(hash);
    if (it == heights_.end()) return std::nullopt;
    return it->second;
}

// The pointer leads into blocks_ and dangles once forkFrom() removes that block.
const bch::Transaction* RegtestChain::findTx(const bch::BlockHash& txHash) const {
    for (const auto& b : blocks_)
        for (const auto& tx : b.transactions)
            if (tx.hash() == txHash) return &tx;
    return nullptr;
}

}  // namespace tlk::test
