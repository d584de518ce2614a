// The store half of the seen-transaction store: the TX row of a transaction
// the extractor saw, the rows of the wallet's own outputs and of the inputs,
// and the wallet's unspent outputs; the closing of unspent outputs that seen
// transactions spend; and the watch of fresh own outputs by the rescan.
//
// Runs on the extractor task. The spent set it reads lives in the wallet and
// is shared with the chain handlers (PlayerWallet::isTxAlreadySpent). Each
// operation opens its own database unit; no event is queued here.
#pragma once

#include "chainmote/tx_extractor_container.h"
#include "chainmote/wallet_chain.h"

#include <vector>

namespace tlk::chainmote {

class PlayerWallet;

// A dummy token id: catalogue assets without a chain token carry one.
bool isDummyTokenId(const std::string& tokenId);

// An own transaction that pays the wallet nothing, seen in a block: its
// pending TX row is confirmed (the others are confirmed with their outputs).
void confirmOwnTx(const std::string& txHash);

// Stores c's transaction (called only when it has an own output) and offers
// the money-received notice. The outputs of a coinbase whose block is not
// yet 100 deep are held back (held_coins.h). A new TX row from the memory pool waits at
// STATUS 0 for its block. True when the TX row reaches STATUS 1 in this call
// (a new row from a block report, or a move from 0 to 1): a payment event is
// then due. Own outputs stored earlier under an unknown token verdict get
// the verdict c carries, if it has one (c.IsRecredited when tokens were
// credited so).
bool persistTx(PlayerWallet& wallet, TxExtractorContainer& c);

// Marks the open and held-back UXTO rows of the outpoints spent, in one update.
void closeOpenUxtos(const std::vector<UxtoEntry>& outpoints);

// Lists the open unspent outputs; only at the SQL log level.
void dumpUxtos();

// Hands one own output to the rescan's watched inputs (through the wallet's
// mailbox). A script text that does not decode is logged; the bytes decoded
// up to that point are watched.
void watchForInput(PlayerWallet& wallet, const std::string& txId, int32_t idx, const std::string& scriptHex);

}  // namespace tlk::chainmote
