#include "platform/bch/block_sanity.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "platform/bch/merkle.h"
#include "platform/bch/pow.h"
#include "platform/bch/text_util.h"

namespace tlk::bch {

namespace {

// Transaction ids compare as the 256-bit numbers they are: the last wire
// byte is the most significant, as in the displayed id.
bool idLess(const Hash256& a, const Hash256& b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

}  // namespace

bool isCoinBase(const Transaction& tx) {
    return tx.inputs.size() == 1 && tx.inputs[0].prevout.index == 0xFFFFFFFF && tx.inputs[0].prevout.hash == Hash256{};
}

Status checkBlockSanity(const Block& block, const BigNum& powLimit, const MedianTimeSource& timeSource,
                        bool magneticAnomaly) {
    const BlockHash hash = block.hash();
    if (auto pow = checkProofOfWork(hash, block.header.bits, powLimit); !pow) return pow;
    const int64_t adjusted =
        std::chrono::duration_cast<std::chrono::seconds>(timeSource.adjustedTime().time_since_epoch()).count();
    if (static_cast<int64_t>(block.header.timestamp) > adjusted + kMaxTimeOffsetSeconds)
        return fail(cat("block timestamp of ", block.header.timestamp, " is too far in the future"));

    const auto& txs = block.transactions;
    if (txs.empty()) return fail("block does not contain any transactions");
    if (!isCoinBase(txs[0])) return fail("first transaction in block is not a coinbase");

    std::vector<Hash256> ids;
    ids.reserve(txs.size());
    for (size_t i = 0; i < txs.size(); ++i) {
        if (i > 0 && isCoinBase(txs[i]))
            return fail(cat("block contains second coinbase at index ", i));
        ids.push_back(txs[i].hash());
    }
    // A repeated transaction leaves the merkle root as it was, so the root
    // alone cannot tell a mutated block from the one the header commits to.
    std::set<Hash256> seen;
    for (const auto& id : ids)
        if (!seen.insert(id).second) return fail(cat("block contains duplicate transaction ", hashToHex(id)));
    if (const BlockHash root = merkleRoot(ids); root != block.header.merkleRoot)
        return fail(cat("block merkle root is invalid - block header indicates ", hashToHex(block.header.merkleRoot),
                        ", but calculated value is ", hashToHex(root)));
    if (magneticAnomaly)
        for (size_t i = 2; i < ids.size(); ++i)
            if (!idLess(ids[i - 1], ids[i]))
                return fail(cat("transaction order is invalid - transaction ", hashToHex(ids[i]),
                                " comes after ", hashToHex(ids[i - 1])));
    return {};
}

}  // namespace tlk::bch
