/*
 * Moves a whole block between its struct and wire form, and derives from it the merkle root and
 * the basic filter. Reading runs through one ByteReader, so header, count and transactions must be
 * taken in that order, and the first error ends the parse. The functions share no state.
 */
#include "platform/bch/block.h"

#include <set>

#include "platform/bch/merkle.h"
#include "platform/bch/serialize.h"

namespace tlk::bch {

// The smallest transaction on the wire: version, two counts, one input with
// an empty script, one output with an empty script, lock time.
static constexpr size_t kMinTxSize = 4 + 1 + 41 + 1 + 9 + 4;

std::vector<uint8_t> Block::serialize() const {
    ByteWriter w;
    auto h = header.serialize();
    w.bytes(h);
    w.compactSize(transactions.size());
    for (const auto& tx : transactions) tx.serializeTo(w);
    return w.take();
}

Result<Block> Block::parse(std::span<const uint8_t> data) {
    ByteReader r(data);
    auto raw = r.bytes(BlockHeader::kSize);
    if (!raw) return std::unexpected(raw.error());
    Block b;
    // Dereferenced unchecked because this overload fails only on fewer than kSize bytes, and kSize
    // were just read.
    b.header = *BlockHeader::parse(*raw);
    auto n = r.compactSize();
    if (!n) return std::unexpected(n.error());
    // Bounds the count before reserve allocates for it: at 60 bytes a transaction, 600 remaining
    // bytes allow at most 10. Dividing avoids the overflow that multiplying a huge count could
    // cause.
    if (*n > r.remaining() / kMinTxSize) return fail("block transaction count exceeds its size");
    b.transactions.reserve(static_cast<size_t>(*n));
    for (uint64_t i = 0; i < *n; ++i) {
        auto tx = Transaction::read(r);
        if (!tx) return std::unexpected(tx.error());
        b.transactions.push_back(std::move(*tx));
    }
    if (!r.atEnd()) return fail("trailing bytes after block");
    return b;
}

BlockHash Block::computeMerkleRoot() const {
    std::vector<BlockHash> ids;
    ids.reserve(transactions.size());
    for (const auto& tx : transactions) ids.push_back(tx.hash());
    return merkleRoot(std::move(ids));
}

Block genesisBlock(const ChainParams& params) {
    Block b;
    b.header = genesisHeader(params);
    auto tx = Transaction::parse(params.genesisCoinbaseTx);
    if (!tx) fatal("built-in genesis transaction does not parse: " + tx.error().message());
    b.transactions.push_back(std::move(*tx));
    return b;
}

// The set drops duplicates and sorts the items bytewise, so their order does not depend on the
// transactions' order. The coinbase is recognised by position 0 alone.
std::vector<std::vector<uint8_t>> basicFilterItems(const Block& block) {
    std::set<std::vector<uint8_t>> items;
    for (size_t t = 0; t < block.transactions.size(); ++t) {
        const auto& tx = block.transactions[t];
        if (t > 0) {
            for (const auto& in : tx.inputs) {
                std::vector<uint8_t> op(in.prevout.hash.begin(), in.prevout.hash.end());
                // Index 1 is appended as 01 00 00 00, making a 36-byte item.
                for (int i = 0; i < 4; ++i) op.push_back(static_cast<uint8_t>(in.prevout.index >> (8 * i)));
                items.insert(std::move(op));
            }
        }
        for (const auto& out : tx.outputs)
            if (!out.script.empty()) items.insert(out.script);
    }
    return {items.begin(), items.end()};
}

// The key comes from the block hash, so a filter can only be queried with the hash of its own
// block.
Result<GcsFilter> buildBasicFilter(const Block& block) {
    return GcsFilter::build(kBasicFilterP, kBasicFilterM, filterKey(block.hash()), basicFilterItems(block));
}

}  // namespace tlk::bch
