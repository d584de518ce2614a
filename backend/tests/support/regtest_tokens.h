// Tokens on a regtest chain, for the chain program: the operator's genesis
// transactions that mint item tokens, and the token ledger a node never
// keeps (nodes do not judge token messages), worked out from the chain's own
// transactions and the held ones as an SLPDB would: which token a
// transaction's message moves and whether it is valid, and a token's
// details from its genesis. The SLPDB answers are the JSON the wallet's
// SLPDB client reads.
//
// Plain functions over the chain and the pool they are given; the caller
// holds the regtest peer's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/bch/transaction.h"
#include "platform/crypto/ec_key.h"
#include "support/regtest_chain.h"
#include "support/regtest_mempool.h"

namespace tlk::test {

// The locking script of a token type 1 GENESIS: no document, no decimals, no
// baton, the whole quantity on output 1.
std::vector<uint8_t> slpGenesisScript(const std::string& ticker, const std::string& name, uint64_t quantity);

// A genesis of quantity units of a new token on 546 satoshis to recipient,
// paid from a spendable output of the key's pay-to-public-key-hash script
// (its change back there), signed. Its id is the new token's id.
Result<bch::Transaction> tokenGenesisTransaction(const RegtestChain& chain, RegtestMempool& pool,
                                                 const crypto::PrivateKey& key, const std::string& ticker,
                                                 const std::string& name, uint64_t quantity,
                                                 const std::vector<uint8_t>& recipient);

struct SlpVerdict {
    std::string tokenId;  // 64 hex, as the message names it (a genesis: its own id)
    bool valid = false;
    bool confirmed = false;  // in a block, not only held
};

// What the ledger says of a transaction's token message; none when the
// transaction is unknown or carries no token message.
std::optional<SlpVerdict> slpVerdict(const RegtestChain& chain, const RegtestMempool& pool, const std::string& txId);

// The answer to an SLPDB query (its decoded JSON): the token details query
// answers from the token's genesis, the transaction query with the verdict
// listed under "c" (confirmed) or "u" (held). Anything else: an empty list.
std::string slpdbAnswer(const RegtestChain& chain, const RegtestMempool& pool, const std::string& query);

}  // namespace tlk::test
