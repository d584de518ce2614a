// The records of a transaction the wallet builds for the player: the outputs
// asked for, the change it returns to itself, the inputs that fund it, and
// the builder that ties them to the raw transaction. The wallet stores and
// sends an own transaction from exactly these fields. Plain data: a builder
// belongs to one caller at a time.
#pragma once

#include "platform/bch/address.h"
#include "platform/bch/transaction.h"
#include "tdb/models/wallet_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::chainmote {

// One output asked for.
struct CpTxOut {
    std::string TokenId;     // empty for coin and data outputs
    std::string OutAddress;  // CashAddr text, or "OP_RETURN" for a data output
    std::optional<bch::Address> Address;  // absent for a data output
    bch::Bytes PubScript;
    int64_t OutIdx = 0;
    int64_t Value = 0;  // satoshis
    bool NoCoinFees = false;
    int64_t TokenQuantity = 0;  // token base units
};

// A change output that the wallet keeps as its own unspent output.
struct CashBackTxOut {
    int64_t Amount = 0;    // satoshis
    int32_t Sequence = 0;  // the output's index in the raw transaction
    bch::Bytes PubScript;
    std::string PubScriptHex;  // PubScript as lower-case hex
    int64_t TokenQuantity = 0;
    int32_t DbTokenID = 0;  // SLP_TOKEN row, 0 for none
    bool PersistInDb = false;
};

// One input candidate with its unspent-output row.
struct FinancingUxto {
    bool IsForced = false;
    int64_t OrderNo = 0;
    tdb::models::DbUxto DbUxto;
};

using FinancingUxtos = std::vector<FinancingUxto>;

class WalletTransactionBuilder {
public:
    bch::Transaction RawTx;
    std::string TxHashString;  // the transaction id, set by signing
    int64_t TotalAmountRequired = 0;  // outputs before coin change, plus the fee
    chainmote::FinancingUxtos FinancingUxtos;  // the inputs, in input order
    std::vector<CpTxOut> TxOut;     // the outputs asked for, in the order added
    std::optional<CashBackTxOut> CashBack;     // coin change
    std::optional<CashBackTxOut> SlpCashBack;  // token change
};

}  // namespace tlk::chainmote
