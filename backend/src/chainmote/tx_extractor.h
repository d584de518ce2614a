// The chain-record extractor: the wallet's one background task that turns
// every transaction the light client reports into the game's records. For
// each transaction it remembers the spent outpoints, builds the output
// records and credits the SLP message of output 0 (slp_crediting.h), hands
// the OP_RETURN record to its reader by its four-letter marker, stores the
// transaction and the wallet's own outputs, and then runs the market closes,
// deliveries, lottery awards, token transfers, the database-restore check,
// the input watch and the closing of spent market items.
//
// A transaction is processed at most twice: when the memory pool reports it
// (the unconfirmed pass) and when its block does (the confirmed pass). The
// unconfirmed pass stores it as pending and delivers only what rests on the
// wallet's own checks; announcements, closes, lottery awards, the operator's
// records, token orders and the restore check wait for the block. Every
// step is keyed, so a second pass repeats nothing.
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
