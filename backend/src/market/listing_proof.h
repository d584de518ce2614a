// Proving a listing from the chain before anyone pays for it.
//
// A listing row comes from a search record anyone can publish. The proof
// finds the listing transaction in a block near the row's date, through the
// compact filters and a merkle-checked block, and checks that its covenant
// output locks the covenant rebuilt from the row, holds 546 satoshis and is
// given the row's tokens by a token send. Whether the send's own inputs held
// those tokens is beyond a light client; SLPDB answers that.
//
// Outcomes are kept for the process: a proven listing is not fetched again,
// and neither is one whose transaction was found and failed. A transaction
// not found (not yet mined, a missing filter) is looked for again next time.
// Any thread.
#pragma once

#include "base/result.h"
#include "chainmote/neutrino/chain_service.h"

#include <cstdint>
#include <string>

namespace tlk::market {

inline constexpr std::string_view kListingUnverified = "the listing could not be verified on the chain";

// The search window: the anchor is the first block whose median time past
// reaches the listing's date less kListingDateSlack; the filters of
// kListingWindowHalf blocks before it and as many from it on are matched.
inline constexpr int64_t kListingDateSlack = 4 * 60 * 60;
inline constexpr int32_t kListingWindowHalf = 144;

// What a listing row claims about its covenant output.
struct ListingClaim {
    std::string txHash;        // the listing transaction's id
    uint32_t index = 0;        // the covenant output
    bch::Bytes lockingScript;  // the covenant rebuilt from the row, as P2SH
    std::string tokenId;       // hex; a placeholder token has no send to check
    int64_t quantity = 0;
    int64_t insertDate = 0;  // Unix seconds
    // What the covenant output holds: a listing's 546 satoshis, a bid's offer.
    int64_t value = 546;
    // A bid's covenant holds coins only: there is no token send to check.
    bool coinsOnly = false;
};

// Ok when the chain proves the claim; kListingUnverified otherwise. A bid is
// proven by the same search, with its offer as the value and no token send.
Status proveListing(chainmote::neutrino::ChainService& chain, const ListingClaim& claim);

// The first height in [0, best] whose median time past is at least
// notBefore; best + 1 when there is none.
Result<int32_t> listingWindowAnchor(const chainmote::neutrino::ChainService& chain, int64_t notBefore, int32_t best);

// Forgets the outcomes kept so far.
void forgetListingProofs();

}  // namespace tlk::market
