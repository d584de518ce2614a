// Token quantities of a seen transaction. Only the SLP message in output 0
// assigns tokens, and its quantities are credited to the output records only
// when the message is shown valid: a GENESIS always is, a MINT when an input
// spends the token's mint baton, a SEND when its token's inputs cover what it
// sends. The wallet proves that from its own stored outputs, or from its own
// built transaction, and otherwise asks the SLPDB service; it never fetches
// other players' transactions.
//
// Runs on the extractor task.
#pragma once

#include "base/result.h"
#include "chainmote/slp/slp.h"
#include "chainmote/slpdb_client.h"
#include "chainmote/tx_extractor_container.h"

#include <cstdint>
#include <span>
#include <string>

namespace tlk::chainmote {

// Applies the SLP message of script (output 0's) to c's output records and
// answers the token id text (empty for a message of no known kind). A
// message that does not parse is the error "Failed to parse slp op return: "
// and its cause. When an own output gets tokens from a message of a real
// token id, c.SlpVerdict holds the verdict and the records carry what it
// credits (applySlpVerdict). A quantity that no signed 64-bit column holds
// is stored as none: the output keeps quantity 0 and the message's hex in
// OP_RET_SCRIPT, so it is never spent as coin.
Result<std::string> processSlpOpReturn(std::span<const uint8_t> script, TxExtractorContainer& c);

// Quantities of the message's outputs onto the records of token row tokenRow;
// amounts for outputs the transaction lacks are passed over.
void applySlpQuantities(const slp::ParseResult& msg, int32_t tokenRow, std::span<const uint8_t> script,
                        TxExtractorContainer& c);

// Whether the message of c's transaction is valid: from the wallet's own
// inputs, then the wallet's own built transaction, then the SLPDB service.
SlpValidity judgeSlpMessage(const slp::ParseResult& msg, const std::string& tokenId, int32_t tokenRow,
                            const TxExtractorContainer& c);

// What a verdict leaves on the records the message gave tokens: valid keeps
// them; invalid makes them plain coins; unknown takes the token id and
// quantity away and keeps the message's hex in OP_RET_SCRIPT, so the output
// is neither spent as coin nor delivered until a later pass knows more.
// Outputs marked for a quantity too large for its column keep that mark.
void applySlpVerdict(TxExtractorContainer& c, SlpValidity verdict, std::span<const uint8_t> script);

// A stored output whose token content waits for a verdict.
bool isAwaitingSlpVerdict(const tdb::models::DbUxto& row);

}  // namespace tlk::chainmote
