/*
 * Mints item tokens on a regtest chain and judges token messages from the transactions alone. A
 * query comes in as SLPDB JSON, is routed by the field it searches on, and ends either in details
 * read straight from a genesis or in a verdict from a Ledger. The Ledger walks back from a
 * transaction through its inputs until it reaches geneses or transactions without a usable
 * message. A new one is made for each question, so no verdict outlives a change of the chain or
 * the pool.
 */
#include "support/regtest_tokens.h"

#include "chainmote/slp/slp.h"
#include "platform/bch/script.h"
#include "platform/bch/signer.h"
#include "platform/crypto/hash.h"

#include <nlohmann/json.hpp>

#include <map>

namespace tlk::test {

namespace {

// Satoshis on the output that carries the new tokens, and also the least change that gets an
// output of its own.
constexpr int64_t kTokenOutput = 546;
// A flat fee in satoshis, whatever the size of the transaction.
constexpr int64_t kGenesisFee = 1'000;

std::vector<uint8_t> textBytes(const std::string& s) { return {s.begin(), s.end()}; }

// A transaction of the chain or held for the next block.
const bch::Transaction* lookUp(const RegtestChain& chain, const RegtestMempool& pool, const bch::Hash256& hash,
                               bool& confirmed) {
    // The chain is asked first, so a transaction found in both places counts as confirmed.
    if (const auto* tx = chain.findTx(hash)) {
        confirmed = true;
        return tx;
    }
    confirmed = false;
    return pool.find(hash);
}

// Only output 0 is read: a token message anywhere else does not count, and a script there that
// does not parse is the same as no message.
std::optional<chainmote::slp::ParseResult> messageOf(const bch::Transaction& tx) {
    if (tx.outputs.empty()) return std::nullopt;
    auto msg = chainmote::slp::ParseSLP(tx.outputs[0].script);
    if (!msg) return std::nullopt;
    return std::move(*msg);
}

// Works out verdicts over the transaction graph, each transaction once.
class Ledger {
public:
    Ledger(const RegtestChain& chain, const RegtestMempool& pool) : chain_(chain), pool_(pool) {}

    // Recursive: a message that is no genesis is judged by the transactions its inputs spend,
    // through validMessageOf() and back to here. The depth therefore grows with the length of the
    // token's history.
    std::optional<SlpVerdict> verdict(const bch::Hash256& hash) {
        // A stored empty verdict is a hit too: it means the transaction is already known to have
        // no verdict.
        if (auto known = memo_.find(hash); known != memo_.end()) return known->second;
        // A cycle cannot occur in a chain; the mark only bounds a broken one.
        memo_[hash] = std::nullopt;
        bool confirmed = false;
        const auto* tx = lookUp(chain_, pool_, hash, confirmed);
        std::optional<SlpVerdict> out;
        if (tx) {
            if (auto msg = messageOf(*tx)) {
                out = SlpVerdict{};
                out->confirmed = confirmed;
                if (msg->Genesis()) {
                    // A genesis is valid by itself and names its token by its own id, so its
                    // inputs are not looked at. This is where the walk back ends.
                    out->tokenId = tx->txid();
                    out->valid = true;
                } else {
                    out->tokenId = crypto::toHex(msg->TokenID());
                    // A mint needs the baton among its inputs; any other message needs enough
                    // units coming in. Inputs of 60 and 50 cover outputs of 100, and the spare 10
                    // do not matter, but outputs of 120 make the message invalid.
                    out->valid = msg->Mint() ? spendsBaton(*tx, out->tokenId)
                                             : tokensIn(*tx, out->tokenId) >= msg->TotalSlpMsgOutputValue();
                }
            }
        }
        // Replaces the mark set above, so later spenders of this transaction get the real verdict
        // without another walk.
        memo_[hash] = out;
        return out;
    }

private:
    // The valid message of the transaction that made prevout, for tokenId.
    std::optional<chainmote::slp::ParseResult> validMessageOf(const bch::OutPoint& prevout, const std::string& tokenId) {
        auto v = verdict(prevout.hash);
        // Past this check the transaction was found and its message parsed, so the second lookup
        // below cannot give null.
        if (!v || !v->valid || v->tokenId != tokenId) return std::nullopt;
        bool confirmed = false;
        return messageOf(*lookUp(chain_, pool_, prevout.hash, confirmed));
    }

    // Inputs that hold another token, or whose own message is missing or invalid, add nothing to
    // the sum.
    chainmote::slp::Amount tokensIn(const bch::Transaction& tx, const std::string& tokenId) {
        chainmote::slp::Amount sum = 0;
        for (const auto& in : tx.inputs)
            if (auto msg = validMessageOf(in.prevout, tokenId)) sum += msg->GetVoutAmount(in.prevout.index);
        return sum;
    }

    bool spendsBaton(const bch::Transaction& tx, const std::string& tokenId) {
        for (const auto& in : tx.inputs) {
            auto msg = validMessageOf(in.prevout, tokenId);
            if (!msg) continue;
            const auto* g = msg->Genesis();
            const auto* m = msg->Mint();
            // A parent that is neither genesis nor mint passes on no baton and gives 0. Zero can
            // mean none because output 0 holds the message. If a genesis puts the baton on output
            // 2, only spending that output 2 allows a mint.
            const uint32_t baton = g ? g->MintBatonVout : m ? m->MintBatonVout : 0;
            if (baton != 0 && baton == in.prevout.index) return true;
        }
        return false;
    }

    // References, not copies: the chain and the pool must outlive the ledger.
    const RegtestChain& chain_;
    const RegtestMempool& pool_;
    std::map<bch::Hash256, std::optional<SlpVerdict>> memo_;
};

// Needs no Ledger, as a genesis is valid by itself. An id that is not a hash, an unknown
// transaction and one that is no genesis all give an empty list.
std::string tokenDetailsAnswer(const RegtestChain& chain, const RegtestMempool& pool, const std::string& tokenId) {
    nlohmann::json list = nlohmann::json::array();
    auto hash = bch::hashFromHex(tokenId);
    bool confirmed = false;
    const auto* tx = hash ? lookUp(chain, pool, *hash, confirmed) : nullptr;
    const auto msg = tx ? messageOf(*tx) : std::nullopt;
    if (msg && msg->Genesis()) {
        const auto& g = *msg->Genesis();
        nlohmann::json details = {{"decimals", g.Decimals},
                                  {"tokenIdHex", tokenId},
                                  {"transactionType", "GENESIS"},
                                  {"versionType", g.tokenType},
                                  {"documentUri", std::string(g.DocumentURI.begin(), g.DocumentURI.end())},
                                  {"symbol", std::string(g.Ticker.begin(), g.Ticker.end())},
                                  {"name", std::string(g.Name.begin(), g.Name.end())},
                                  {"batonVout", g.MintBatonVout},
                                  {"containsBaton", g.MintBatonVout != 0},
                                  {"genesisOrMintQuantity", std::to_string(g.Qty)}};
        // Block 0 stands for a genesis that is only held. For a confirmed one, the search goes
        // from the tip down to height 1 and fills in the height of its block.
        nlohmann::json stats = {{"block_created", 0}, {"approx_txns_since_genesis", 0}};
        if (confirmed)
            for (int32_t h = chain.tipHeight(); h > 0; --h)
                for (const auto& t : chain.block(h).transactions)
                    if (t.hash() == *hash) stats["block_created"] = h;
        list.push_back({{"tokenDetails", details}, {"tokenStats", stats}});
    }
    return nlohmann::json{{"t", list}}.dump();
}

// Both lists are present in the answer even when empty, and at most one gets an entry. The token
// id is given only with a valid verdict.
std::string validityAnswer(const RegtestChain& chain, const RegtestMempool& pool, const std::string& txId) {
    nlohmann::json c = nlohmann::json::array(), u = nlohmann::json::array();
    if (auto v = slpVerdict(chain, pool, txId)) {
        nlohmann::json slp = {{"valid", v->valid}};
        if (v->valid) slp["detail"] = {{"tokenIdHex", v->tokenId}};
        (v->confirmed ? c : u).push_back({{"slp", slp}});
    }
    return nlohmann::json{{"c", c}, {"u", u}}.dump();
}

}  // namespace

std::vector<uint8_t> slpGenesisScript(const std::string& ticker, const std::string& name, uint64_t quantity) {
    std::vector<uint8_t> qty(8);
    // Big-endian, lowest byte last: 1000 is 0x03E8, so E8 goes to qty[7], 03 to qty[6] and the
    // rest stay 0.
    for (std::size_t i = 0; i < 8; ++i) qty[7 - i] = static_cast<uint8_t>(quantity >> (8 * i));
    std::vector<uint8_t> script{bch::OP_RETURN};
    // Fields are known by position, so the empty pushes must stay: leaving out the document or
    // baton push would shift everything after it.
    for (const auto& chunk : std::vector<std::vector<uint8_t>>{
             {'S', 'L', 'P', 0}, {0x01}, textBytes("GENESIS"), textBytes(ticker), textBytes(name), {}, {}, {0x00}, {},
             qty})
        (void)chainmote::slp::pushSlpData(script, chunk);
    return script;
}

Result<bch::Transaction> tokenGenesisTransaction(const RegtestChain& chain, RegtestMempool& pool,
                                                 const crypto::PrivateKey& key, const std::string& ticker,
                                                 const std::string& name, uint64_t quantity,
                                                 const std::vector<uint8_t>& recipient) {
    if (quantity == 0) return fail("a token needs at least one unit");
    const auto own = payToKey(key);
    auto from = pool.spendable(chain, own);
    if (!from) return fail("the operator has no spendable output left");
    // An output of 10000 leaves 8454 as change. One of 2000 leaves 454, too little for an output,
    // so it goes to the fee; 1546 leaves exactly 0 and still passes, while 1545 fails.
    const int64_t change = from->second.value - kTokenOutput - kGenesisFee;
    if (change < 0) return fail("the operator's output is too small for a genesis");
    bch::Transaction tx;
    tx.version = 2;
    tx.inputs.push_back(bch::TxIn{from->first, {}, 0xFFFFFFFF});
    // The message has to be output 0, where messageOf() looks, and the recipient output 1, where
    // the genesis puts the whole quantity.
    tx.outputs.push_back(bch::TxOut{0, slpGenesisScript(ticker, name, quantity)});
    tx.outputs.push_back(bch::TxOut{kTokenOutput, recipient});
    if (change >= kTokenOutput) tx.outputs.push_back(bch::TxOut{change, own});
    // Signing comes last because the signature covers the outputs; adding or changing one
    // afterwards would make it invalid.
    auto signature = bch::signInput(tx, 0, key, from->second.script, from->second.value);
    if (!signature) return fail(signature.error());
    tx.inputs[0].script = std::move(*signature);
    return tx;
}

// Text that is not a transaction hash gives the same empty result as an unknown transaction.
std::optional<SlpVerdict> slpVerdict(const RegtestChain& chain, const RegtestMempool& pool, const std::string& txId) {
    auto hash = bch::hashFromHex(txId);
    if (!hash) return std::nullopt;
    return Ledger(chain, pool).verdict(*hash);
}

std::string slpdbAnswer(const RegtestChain& chain, const RegtestMempool& pool, const std::string& query) {
    // With exceptions turned off, malformed text becomes a discarded value, which is no object and
    // so falls through to the empty list.
    const auto doc = nlohmann::json::parse(query, nullptr, false);
    const auto* find = doc.is_object() && doc.contains("q") && doc["q"].is_object() && doc["q"].contains("find")
                           ? &doc["q"]["find"]
                           : nullptr;
    if (find && find->is_object()) {
        // Tried first, so a query with both fields is answered as a transaction query.
        if (auto tx = find->find("tx.h"); tx != find->end() && tx->is_string())
            return validityAnswer(chain, pool, tx->get<std::string>());
        if (auto q = find->find("$query"); q != find->end() && q->is_object()) {
            if (auto id = q->find("tokenDetails.tokenIdHex"); id != q->end() && id->is_string())
                return tokenDetailsAnswer(chain, pool, id->get<std::string>());
        }
    }
    return R"({"t":[]})";
}

}  // namespace tlk::test
