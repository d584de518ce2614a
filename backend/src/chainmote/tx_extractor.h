// The chain-record extractor: the wallet's one background task that turns
// every transaction the light client reports into the game's records. For
// each transaction it remembers the spent outpoints, builds the output
// records and applies the SLP message, hands the OP_RETURN record to its
// reader by its four-letter marker, stores the transaction and the wallet's
// own outputs, and then runs the market closes, deliveries, lottery awards,
// token transfers, the database-restore check, the input watch and the
// closing of spent market items.
//
// One TxExtractor per running wallet, used by the extractor task alone (it
// owns the configuration chunk sets). The task ends with the wallet: every
// wait (the queue, the pause, a full event queue) gives way to its stop
// token. A step that fails, or throws, is logged and the next step runs: the
// extractor never stops on a transaction's content.
#pragma once

#include "base/result.h"
#include "base/timers.h"
#include "chainmote/config_chunks.h"
#include "chainmote/slp/slp.h"
#include "chainmote/tx_extractor_container.h"
#include "chainmote/wallet_chain.h"
#include "platform/bch/block_header.h"
#include "platform/bch/transaction.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace tlk::chainmote {

class PlayerWallet;

// The marker of an OP_RETURN script: bytes 2 to 5 upper-cased, or "none" for
// a script of 5 bytes or fewer or one that does not begin with OP_RETURN.
std::string extractLokadFromOpReturn(std::span<const uint8_t> script);

// Applies the SLP message of the record script to c's output records and
// answers the token id text (empty for a message of no known kind). A
// message that does not parse is the error "Failed to parse slp op return: "
// and its cause. A quantity that no signed 64-bit column holds is stored as
// none: the output keeps quantity 0 and the message's hex in OP_RET_SCRIPT,
// so it is never spent as coin.
Result<std::string> processSlpOpReturn(std::span<const uint8_t> script, TxExtractorContainer& c);

// Quantities of the message's outputs onto the records of token row tokenRow;
// amounts for outputs the transaction lacks are passed over.
void applySlpQuantities(const slp::ParseResult& msg, int32_t tokenRow, std::span<const uint8_t> script,
                        TxExtractorContainer& c);

// Whether a reported transaction is processed at all (it has a message and a
// height other than 0).
bool validateIncomingTx(const bch::Transaction* tx, int32_t height);

class TxExtractor {
public:
    TxExtractor(PlayerWallet& wallet, std::shared_ptr<Timers> timers);

    // The task: takes the wallet's queue item by item until stop.
    void Run(std::stop_token stop);
    // One queue item: its transaction, then its outpoints to close.
    void Process(const TxExtractEntry& entry, std::stop_token stop);
    // Waits while the wallet holds the extractor; false when stopped first.
    bool txExtractorGate(std::stop_token stop);
    // Processes one transaction; none when it is dropped.
    std::optional<TxExtractorContainer> extractTxMetaData(const std::optional<bch::BlockHeader>& header,
                                                          const bch::Transaction& tx, int32_t height,
                                                          std::stop_token stop = {});

private:
    // The steps after the readers, from the TX_IN records on.
    void storeAndDeliver(TxExtractorContainer& c, std::stop_token stop);
    // Token quantities of the message's token that c's inputs take from the
    // wallet's stored outputs (any status).
    slp::Amount ownInputTokens(const TxExtractorContainer& c) const;

    PlayerWallet& wallet_;
    std::shared_ptr<Timers> timers_;
    ConfigChunkSets chunks_;
};

}  // namespace tlk::chainmote
