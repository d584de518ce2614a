#include "chainmote/slp_crediting.h"

#include "chainmote/chain_records.h"
#include "chainmote/seen_tx_store.h"
#include "chainmote/token_asset_types.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "tdb/store.h"

#include <limits>

namespace tlk::chainmote {

namespace {

constexpr slp::Amount kColumnMax = static_cast<slp::Amount>(std::numeric_limits<int64_t>::max());

// Sets quantity q of token row tokenRow on output k, or stores the message
// instead when q does not fit the column.
void setQuantity(TxExtractorContainer& c, std::size_t k, int32_t tokenRow, slp::Amount q,
                 std::span<const uint8_t> script) {
    auto& u = c.AllUxtos[k];
    auto& o = c.AllTxOut[k];
    u.SlpTokenID = tokenRow;
    o.SlpTokenID = tokenRow;
    if (q > kColumnMax) {
        log::Error("Failed to parse slp output", c.TxHash, "due to", kTokenQuantityTooLarge);
        u.SlpQuantity = 0;
        o.SlpQuantity = 0;
        u.OpRetScript = crypto::toHex(script);
        return;
    }
    u.SlpQuantity = static_cast<int64_t>(q);
    o.SlpQuantity = static_cast<int64_t>(q);
}

bool carriesToken(const tdb::models::DbUxto& u) { return u.SlpTokenID != 0 || u.IsTokenMintBaton != 0; }

// What the wallet's own stored outputs among the inputs say of a message.
struct OwnInputs {
    slp::Amount tokens = 0;  // of the message's token
    bool baton = false;      // the token's mint baton is spent
    bool allKnown = true;    // every input is an own output of known token content
};

OwnInputs readOwnInputs(const TxExtractorContainer& c, const std::string& tokenId, int32_t tokenRow) {
    OwnInputs own;
    auto read = tdb::WithUnit([&](tdb::AppDatabase& db) -> Status {
        for (const auto& in : c.WireTx->inputs) {
            auto row = db.Uxto.Where("TxHash", "=", bch::hashToHex(in.prevout.hash))
                           .Where("Idx", "=", static_cast<int32_t>(in.prevout.index))
                           .Limit(1)
                           .FirstOrDefault();
            if (!row) return fail(row.error());
            if (!*row || !(*row)->OpRetScript.empty()) {
                own.allKnown = false;
                continue;
            }
            const auto& u = **row;
            if (u.IsTokenMintBaton != 0 && (u.SlpTokenID == tokenRow || u.TxHash == tokenId)) own.baton = true;
            if (u.SlpTokenID == tokenRow && u.SlpQuantity > 0) own.tokens += static_cast<slp::Amount>(u.SlpQuantity);
        }
        return {};
    });
    if (!read) {
        log::Error("Unable to read the token inputs of tx", c.TxHash, read.error());
        own.allKnown = false;
        own.tokens = 0;
        own.baton = false;
    }
    return own;
}

// The wallet built and stored this transaction itself before it was seen;
// the market checks its covenant inputs before it signs.
bool isOwnBuiltTx(const std::string& txId) {
    auto row = tdb::WithUnit(
        [&](tdb::AppDatabase& db) { return db.Tx.Where("TxHash", "=", txId).Limit(1).FirstOrDefault(); });
    if (!row) {
        log::Error("Failed to look up tx", txId, "due to", row.error());
        return false;
    }
    return *row && (*row)->ID != 0 && (*row)->BatchID == (*row)->ID;
}

}  // namespace

void applySlpQuantities(const slp::ParseResult& msg, int32_t tokenRow, std::span<const uint8_t> script,
                        TxExtractorContainer& c) {
    const std::size_t outputs = c.AllUxtos.size();
    if (const auto* g = msg.Genesis()) {
        if (outputs < 2) return;
        setQuantity(c, 1, tokenRow, g->Qty, script);
        c.AllUxtos[1].IsTokenGenesis = 1;
        // 0 means no baton.
        if (g->MintBatonVout > 0 && g->MintBatonVout < outputs) c.AllUxtos[g->MintBatonVout].IsTokenMintBaton = 1;
        log::Fine("Found slp output, genesis", tokenRow, g->Qty);
    } else if (const auto* m = msg.Mint()) {
        if (outputs < 2) return;
        setQuantity(c, 1, tokenRow, m->Qty, script);
        // The baton moves on: a later mint needs to spend it, and it must
        // never be spent as coin.
        if (m->MintBatonVout > 1 && m->MintBatonVout < outputs) {
            c.AllUxtos[m->MintBatonVout].IsTokenMintBaton = 1;
            c.AllUxtos[m->MintBatonVout].SlpTokenID = tokenRow;
        }
        log::Fine("Found slp output, mint");
    } else if (const auto* s = msg.Send()) {
        for (std::size_t i = 1; i <= s->Amounts.size() && i < outputs; ++i)
            setQuantity(c, i, tokenRow, s->Amounts[i - 1], script);
    }
}

SlpValidity judgeSlpMessage(const slp::ParseResult& msg, const std::string& tokenId, int32_t tokenRow,
                            const TxExtractorContainer& c) {
    if (msg.Genesis()) return SlpValidity::Valid;
    const OwnInputs own = readOwnInputs(c, tokenId, tokenRow);
    if (msg.Mint()) {
        if (own.baton) return SlpValidity::Valid;
    } else if (own.tokens >= msg.TotalSlpMsgOutputValue()) {
        return SlpValidity::Valid;
    }
    if (own.allKnown) return SlpValidity::Invalid;
    if (isOwnBuiltTx(c.TxHash)) return SlpValidity::Valid;
    return checkSlpTransaction(c.TxHash, tokenId);
}

void applySlpVerdict(TxExtractorContainer& c, SlpValidity verdict, std::span<const uint8_t> script) {
    c.SlpVerdict = verdict;
    if (verdict == SlpValidity::Valid) return;
    const std::string hex = crypto::toHex(script);
    for (std::size_t k = 0; k < c.AllUxtos.size(); ++k) {
        auto& u = c.AllUxtos[k];
        // The mark of a quantity too large stays, whatever the verdict.
        if (!carriesToken(u) || !u.OpRetScript.empty()) continue;
        u.SlpTokenID = 0;
        u.SlpQuantity = 0;
        u.IsTokenGenesis = 0;
        u.IsTokenMintBaton = 0;
        c.AllTxOut[k].SlpTokenID = 0;
        c.AllTxOut[k].SlpQuantity = 0;
        if (verdict == SlpValidity::Unknown) u.OpRetScript = hex;
    }
    if (verdict == SlpValidity::Unknown)
        log::Warn("The token message of tx", c.TxHash, "cannot be checked yet; its token outputs wait for a verdict");
    else
        log::Warn("The token message of tx", c.TxHash, "is invalid; its outputs are plain coins");
}

bool isAwaitingSlpVerdict(const tdb::models::DbUxto& row) { return row.SlpTokenID == 0 && !row.OpRetScript.empty(); }

Result<std::string> processSlpOpReturn(std::span<const uint8_t> script, TxExtractorContainer& c) {
    auto msg = slp::ParseSLP(script);
    if (!msg) return fail("Failed to parse slp op return: " + msg.error().message());
    std::string tokenId;
    int32_t tokenRow = 0;
    if (const auto* g = msg->Genesis()) {
        auto row = addTokenIfMissing(*g, c.TxHash, c.Height);
        if (!row) return fail(row.error());
        tokenId = c.TxHash;
        tokenRow = *row;
    } else if (msg->Mint() || msg->Send()) {
        tokenId = crypto::toHex(msg->TokenID());
        auto row = addPartialToken(tokenId);
        if (!row) return fail(row.error());
        tokenRow = row->ID;
    } else {
        return std::string();
    }
    applySlpQuantities(*msg, tokenRow, script, c);

    bool ownTokens = false;
    for (std::size_t i : c.OwnOutputs) {
        if (carriesToken(c.AllUxtos[i])) ownTokens = true;
        if (msg->GetVoutAmount(static_cast<int64_t>(i)) > 0) c.OwnQuantityAnnounced = true;
    }
    // Catalogue placeholders have no genesis to prove: they keep what the
    // message says. A verdict nobody's record rests on is not asked for.
    if (ownTokens && !isDummyTokenId(tokenId)) applySlpVerdict(c, judgeSlpMessage(*msg, tokenId, tokenRow, c), script);
    return tokenId;
}

}  // namespace tlk::chainmote
