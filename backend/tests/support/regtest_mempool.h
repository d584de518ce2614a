// What a node keeps of the transactions sent to it, for a regtest chain: it
// checks each as a node would (the coins it spends exist and are unspent,
// coinbases only once mature, every input script passes the interpreter,
// the outputs do not exceed the inputs) and holds the accepted ones, in
// arrival order, for the next block. A held transaction's outputs may be
// spent by later ones. Token rules (SLP) are never judged, as nodes do not.
//
// Plain data over the chain it is given; not thread-safe on its own (the
// regtest peer guards it with the chain).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/bch/transaction.h"
#include "platform/bch/wire_messages.h"
#include "platform/crypto/ec_key.h"
#include "support/regtest_chain.h"

namespace tlk::test {

// Blocks a coinbase must wait before it may be spent.
inline constexpr int32_t kCoinbaseMaturity = 100;

class RegtestMempool {
public:
    // Checks tx against chain and what is held. None: accepted and held for
    // the next block; otherwise the reject a node sends back.
    std::optional<bch::MsgReject> accept(const RegtestChain& chain, const bch::Transaction& tx);
    // The held transactions in arrival order, emptying the pool (they go into
    // a block).
    std::vector<bch::Transaction> take();
    const bch::Transaction* find(const bch::Hash256& txHash) const;
    std::size_t size() const { return held_.size(); }
    // Whether the outpoint is a confirmed output that nothing held spends.
    bool isUnspent(const RegtestChain& chain, const bch::OutPoint& outpoint);

    // A confirmed output paying script that nothing held spends (a coinbase
    // only once mature), for a payment made by the holder of its key.
    std::optional<std::pair<bch::OutPoint, bch::TxOut>> spendable(const RegtestChain& chain,
                                                                   const std::vector<uint8_t>& script);

private:
    struct Coin {
        bch::TxOut out;
        int32_t height = 0;
        bool coinbase = false;
    };
    // The chain's unspent outputs, rebuilt when its tip changed.
    const std::map<bch::OutPoint, Coin>& coins(const RegtestChain& chain);

    std::vector<bch::Transaction> held_;
    std::map<bch::OutPoint, bch::Hash256> spentByHeld_;
    std::map<bch::OutPoint, Coin> coins_;
    std::optional<bch::Hash256> coinsTip_;
};

// An ordinary payment of value to script from a spendable output of the
// key's pay-to-public-key-hash script, the change back to it, signed; the
// error says why none could be made.
Result<bch::Transaction> fundingTransaction(const RegtestChain& chain, RegtestMempool& pool,
                                            const crypto::PrivateKey& key, const std::vector<uint8_t>& script,
                                            int64_t value);

// The pay-to-public-key-hash script of a key.
std::vector<uint8_t> payToKey(const crypto::PrivateKey& key);

}  // namespace tlk::test
