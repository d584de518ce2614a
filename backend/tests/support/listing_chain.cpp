/*
 * Builds a listing transaction, a chain that has it at a chosen height, and a date that fits a
 * chosen block of that chain. The date comes from the chain's own headers, so the chain must be
 * built first.
 */
#include "support/listing_chain.h"

#include "chainmote/neutrino/headerfs/store.h"
#include "chainmote/slp/slp.h"
#include "market/listing_proof.h"
#include "platform/crypto/hash.h"

#include <algorithm>

namespace tlk::test {

bch::Transaction listingTransaction(const bch::Bytes& covenantLock, const std::string& tokenIdHex,
                                    const std::vector<uint64_t>& amounts) {
    bch::Bytes tokenId;
    (void)crypto::fromHex(tokenIdHex, tokenId);
    bch::Transaction tx;
    bch::TxIn in;
    in.prevout.hash.fill(0x5e);
    in.prevout.index = 2;
    in.script = {0x51};
    tx.inputs.push_back(in);
    tx.outputs.push_back({0, chainmote::slp::CreateOpReturnSend(1, tokenId, amounts).value()});
    // Output 1 receives amounts[0], as a token send counts its amounts from the output after the
    // message.
    tx.outputs.push_back({546, covenantLock});
    tx.outputs.push_back({20'000, bch::Bytes{0x76, 0xa9, 0x14, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e,
                                             0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x5e, 0x88,
                                             0xac}});
    return tx;
}

std::shared_ptr<RegtestChain> chainWithListing(const Clock& clock, const bch::Transaction& tx, int32_t at,
                                               int32_t tip) {
    // For at = 5 and tip = 12: four blocks, the one with tx, then seven more.
    auto chain = std::make_shared<RegtestChain>(at - 1, clock);
    chain->extendWith({tx});
    chain->extend(tip - at);
    return chain;
}

int64_t listingDateAnchoredAt(const RegtestChain& chain, int32_t anchor) {
    std::vector<bch::BlockHeader> headers;
    // Up to 11 headers: 10 to 20 for anchor 20, but 0 to 3 for anchor 3.
    for (int32_t h = std::max(0, anchor - 10); h <= anchor; ++h) headers.push_back(chain.block(h).header);
    return chainmote::neutrino::headerfs::BlockHeaderStore::calcPastMedianTime(headers) + market::kListingDateSlack;
}

}  // namespace tlk::test
