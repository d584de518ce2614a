// Readers of the game's OP_RETURN records that the chain-record extractor
// meets: the data elements of a record, the listing and bid announcements
// (read into rows not yet stored), the token-hiding record and the shop
// lottery award that is recognised by output values. Also the token row an
// announcement needs (addPartialToken).
//
// Everything read here comes from strangers on the chain: every element is
// bounds-checked, and texts that end up in rows must be valid UTF-8 (the
// market views encode these rows as JSON). Records only the operator may
// publish go through the publisher check of operator_outputs.h.
//
// The pure readers may run on any thread; the rest runs on the extractor task.
#pragma once

#include "base/result.h"
#include "chainmote/tx_extractor_container.h"
#include "platform/bch/transaction.h"
#include "tdb/models/market_records.h"
#include "tdb/models/wallet_records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tlk::chainmote {

class WalletAddresses;

// The data of every push of the script in order (direct pushes and the three
// push-data forms); OP_RETURN, OP_0, the small-number opcodes and any other
// opcode are no elements. The spans view the script. A script that does not
// parse answers the parse error.
Result<std::vector<std::span<const uint8_t>>> dataElements(std::span<const uint8_t> script);

// A listing announcement ("TLKA", "TLKG", "TLKT": 8 elements) as a LISTING row
// not yet stored; WALLET_ID is the seller's wallet id among addresses (0 when
// not the wallet's). Makes the token row when it is missing.
Result<tdb::models::DbPublicListing> parseListingTx(std::span<const uint8_t> script, int64_t date,
                                                    const WalletAddresses& addresses);
// A bid announcement ("TLKB", "TLKF": 7 elements) as a BIDDING row not yet stored.
Result<tdb::models::DbPublicBidding> parseBiddingTx(std::span<const uint8_t> script, int64_t date,
                                                    const WalletAddresses& addresses);

// The token id text of a "TLKH" record (its bytes as they stand).
Result<std::string> extractTokenHashFromSuppressTx(std::span<const uint8_t> script);

// Hides the token of the operator's "TLKH" record from the market view. True
// when the record is the operator's: the transaction's processing ends there,
// whether or not its token id could be read. False when it is not: nothing
// changes (logged at warning level) and the transaction goes on as one with
// an unknown marker, so a stranger cannot hide a payment from the player by
// adding such a record to it. Call it outside any database transaction.
bool processSuppressTx(std::span<const uint8_t> script, const bch::Transaction& tx, int32_t height, bool inBlock);

struct LotteryExtractContainer {
    std::string Type;  // "GOLD" or "SILVER"
    int64_t AwardValue = 0;
};

// The award type of the first output that pays a shop address exactly 547
// ("GOLD") or 548 ("SILVER") satoshis, over all TX_OUT records.
std::optional<std::string> extractShopLottery(const std::vector<tdb::models::DbTxOut>& allTxOut);

// The shop lottery award of a transaction: a shop output as above, own
// outputs worth more than 546 satoshis in all (the award), and the operator's
// publication (operator_outputs.h). None otherwise.
std::optional<LotteryExtractContainer> extractLotteryTx(const TxExtractorContainer& c);

// The token row of a token id met in an announcement, a mint or a send: the
// registry's row, or a new row with the id alone.
Result<tdb::models::DbSlpToken> addPartialToken(const std::string& tokenId);

}  // namespace tlk::chainmote
