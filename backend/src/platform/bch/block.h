// A whole block (header and transactions) with its wire form, the merkle root
// check, the genesis block of a network and the BIP 158 basic filter built
// from the Bitcoin Cash item set. Plain values; any thread.
#pragma once

#include <span>
#include <vector>

#include "base/result.h"
#include "platform/bch/block_header.h"
#include "platform/bch/gcs.h"
#include "platform/bch/transaction.h"

namespace tlk::bch {

struct Block {
    BlockHeader header;
    std::vector<Transaction> transactions;

    std::vector<uint8_t> serialize() const;
    // Exactly one block filling all of data.
    static Result<Block> parse(std::span<const uint8_t> data);
    BlockHash hash() const { return header.hash(); }
    BlockHash computeMerkleRoot() const;

    bool operator==(const Block&) const = default;
};

Block genesisBlock(const ChainParams& params);

// The filter items of a block as Bitcoin Cash filter servers build them: the
// outpoint (32-byte hash, 4-byte little-endian index) of every input except
// the coinbase's, and every non-empty output script (OP_RETURN scripts
// included), without duplicates.
std::vector<std::vector<uint8_t>> basicFilterItems(const Block& block);
Result<GcsFilter> buildBasicFilter(const Block& block);

}  // namespace tlk::bch
