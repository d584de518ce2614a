/*
 * Decides which transactions the next regtest block may carry and builds signed payments from the
 * chain's coins. accept checks against two maps: the confirmed coins, rebuilt when the tip hash
 * changes, and the outpoints that held transactions spend. What passes enters held_ and
 * spentByHeld_ together, and take empties both. fundingTransaction picks its coin through
 * spendable but submits nothing, so the coin stays available until the caller has the payment
 * accepted.
 */
#include "support/regtest_mempool.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/bch/interpreter.h"
#include "platform/bch/signer.h"
#include "platform/crypto/hash.h"

namespace tlk::test {

namespace {

// No output may carry more than all coins there will ever be.
constexpr int64_t kMaxMoney = 21'000'000LL * 100'000'000LL;
// Flat, whatever the size of the transaction.
constexpr int64_t kFundingFee = 500;
// A payment below this is refused; change below it is left to the fee.
constexpr int64_t kDust = 546;

}  // namespace

// The script is OP_DUP OP_HASH160, a push of 20 bytes, the hash, then OP_EQUALVERIFY OP_CHECKSIG:
// 3 + 20 + 2 = 25 bytes. The hash covers the compressed form of the public key.
std::vector<uint8_t> payToKey(const crypto::PrivateKey& key) {
    const auto h = crypto::hash160(key.publicKey().compressed());
    std::vector<uint8_t> script(25);
    script[0] = 0x76;
    script[1] = 0xa9;
    script[2] = 0x14;
    std::copy(h.begin(), h.end(), script.begin() + 3);
    script[23] = 0x88;
    script[24] = 0xac;
    return script;
}

// Compares the tip's hash, not its height, so a branch ending at the same height still forces a
// rebuild. The returned reference is to coins_, whose content changes with the next rebuild.
const std::map<bch::OutPoint, RegtestMempool::Coin>& RegtestMempool::coins(const RegtestChain& chain) {
    const bch::Hash256 tip = chain.hash(chain.tipHeight());
    if (coinsTip_ == tip) return coins_;
    coins_.clear();
    for (int32_t h = 0; h <= chain.tipHeight(); ++h) {
        const auto& txs = chain.block(h).transactions;
        for (std::size_t k = 0; k < txs.size(); ++k) {
            const bch::Hash256 id = txs[k].hash();
            // A coinbase input spends no output. Walking in block order lets a transaction spend
            // one made earlier in the same block.
            if (k > 0)
                for (const auto& in : txs[k].inputs) coins_.erase(in.prevout);
            for (uint32_t i = 0; i < txs[k].outputs.size(); ++i)
                coins_[bch::OutPoint{id, i}] = Coin{txs[k].outputs[i], h, k == 0};
        }
    }
    coinsTip_ = tip;
    return coins_;
}

// Nothing is added to the pool until all checks have passed, so a refused transaction leaves it as
// it was.
std::optional<bch::MsgReject> RegtestMempool::accept(const RegtestChain& chain, const bch::Transaction& tx) {
    const bch::Hash256 id = tx.hash();
    auto refuse = [&](bch::RejectCode code, std::string reason) {
        return bch::MsgReject{"tx", code, std::move(reason), id};
    };
    if (find(id)) return refuse(bch::RejectCode::Duplicate, "txn-already-in-mempool");
    if (chain.findTx(id)) return refuse(bch::RejectCode::Duplicate, "txn-already-known");
    if (tx.inputs.empty()) return refuse(bch::RejectCode::Invalid, "bad-txns-vin-empty");
    if (tx.outputs.empty()) return refuse(bch::RejectCode::Invalid, "bad-txns-vout-empty");

    const auto& confirmed = coins(chain);
    // The earliest block that could carry tx. A coinbase of height 1 passes at tip 100 (101 - 1 =
    // 100) and is refused at tip 99.
    const int32_t spendHeight = chain.tipHeight() + 1;
    std::vector<bch::TxOut> spent;
    std::set<bch::OutPoint> seen;
    int64_t in = 0;
    for (const auto& input : tx.inputs) {
        // Without this, an outpoint named twice would count its value twice in the input sum.
        if (!seen.insert(input.prevout).second) return refuse(bch::RejectCode::Invalid, "bad-txns-inputs-duplicate");
        // Coins spent by held transactions are still in confirmed, as no block has spent them yet.
        if (spentByHeld_.contains(input.prevout)) return refuse(bch::RejectCode::Duplicate, "txn-mempool-conflict");
        if (auto c = confirmed.find(input.prevout); c != confirmed.end()) {
            if (c->second.coinbase && spendHeight - c->second.height < kCoinbaseMaturity)
                return refuse(bch::RejectCode::Invalid, "bad-txns-premature-spend-of-coinbase");
            spent.push_back(c->second.out);
        } else if (const auto* parent = find(input.prevout.hash);
                   parent && input.prevout.index < parent->outputs.size()) {
            spent.push_back(parent->outputs[input.prevout.index]);
        } else {
            return refuse(bch::RejectCode::Invalid, "bad-txns-inputs-missingorspent");
        }
        in += spent.back().value;
    }
    int64_t out = 0;
    for (const auto& o : tx.outputs) {
        if (o.value < 0) return refuse(bch::RejectCode::Invalid, "bad-txns-vout-negative");
        // Testing the single value first keeps the sum from overflowing: both terms are then at
        // most kMaxMoney.
        if (o.value > kMaxMoney || out + o.value > kMaxMoney)
            return refuse(bch::RejectCode::Invalid, "bad-txns-txouttotal-toolarge");
        out += o.value;
    }
    if (out > in) return refuse(bch::RejectCode::Invalid, "bad-txns-in-belowout");
    for (std::size_t i = 0; i < tx.inputs.size(); ++i)
        if (auto ok = bch::verifyInput(tx, i, spent[i].script, spent[i].value); !ok)
            return refuse(bch::RejectCode::Invalid, "mandatory-script-verify-flag-failed (" + ok.error().message() + ")");

    held_.push_back(tx);
    for (const auto& input : tx.inputs) spentByHeld_[input.prevout] = id;
    return std::nullopt;
}

// Until the taken transactions are in a block, their inputs look unspent again, so the caller must
// extend the chain before releasing its lock.
std::vector<bch::Transaction> RegtestMempool::take() {
    spentByHeld_.clear();
    return std::exchange(held_, {});
}

bool RegtestMempool::isUnspent(const RegtestChain& chain, const bch::OutPoint& outpoint) {
    return !spentByHeld_.contains(outpoint) && coins(chain).contains(outpoint);
}

// The pointer is into held_ and is invalid after the next accepted transaction or take.
const bch::Transaction* RegtestMempool::find(const bch::Hash256& txHash) const {
    for (const auto& tx : held_)
        if (tx.hash() == txHash) return &tx;
    return nullptr;
}

// Returns the first match in outpoint order, whatever its value; outputs of held transactions are
// not considered.
std::optional<std::pair<bch::OutPoint, bch::TxOut>> RegtestMempool::spendable(const RegtestChain& chain,
                                                                               const std::vector<uint8_t>& script) {
    const int32_t spendHeight = chain.tipHeight() + 1;
    for (const auto& [at, coin] : coins(chain)) {
        if (coin.out.script != script || spentByHeld_.contains(at)) continue;
        if (coin.coinbase && spendHeight - coin.height < kCoinbaseMaturity) continue;
        return std::pair{at, coin.out};
    }
    return std::nullopt;
}

Result<bch::Transaction> fundingTransaction(const RegtestChain& chain, RegtestMempool& pool,
                                            const crypto::PrivateKey& key, const std::vector<uint8_t>& script,
                                            int64_t value) {
    if (value < kDust) return fail("the amount is below the dust limit of " + std::to_string(kDust));
    const auto own = payToKey(key);
    auto from = pool.spendable(chain, own);
    if (!from) return fail("no spendable output left (coinbases mature after 100 blocks)");
    // From a coin of 100,000, paying 40,000 leaves 59,500 as change. From 41,000 it leaves 500,
    // which is below kDust, so no change output is made and the fee becomes 1,000.
    const int64_t change = from->second.value - value - kFundingFee;
    if (change < 0) return fail("the amount is above the spendable output of " + std::to_string(from->second.value));
    bch::Transaction tx;
    tx.version = 2;
    tx.inputs.push_back(bch::TxIn{from->first, {}, 0xFFFFFFFF});
    tx.outputs.push_back(bch::TxOut{value, script});
    if (change >= kDust) tx.outputs.push_back(bch::TxOut{change, own});
    // Signed once the outputs are final, because the signature commits to them and to the amount
    // spent.
    auto signature = bch::signInput(tx, 0, key, from->second.script, from->second.value);
    if (!signature) return fail(signature.error());
    tx.inputs[0].script = std::move(*signature);
    return tx;
}

}  // namespace tlk::test
