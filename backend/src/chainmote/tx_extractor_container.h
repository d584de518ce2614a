// One seen transaction while the chain-record extractor works on it: what the
// output step builds, what the record readers add (an announced listing or
// bid) and what the store and the market close note on it. Plain values,
// owned by the extractor task.
#pragma once

#include "chainmote/slpdb_client.h"
#include "platform/bch/transaction.h"
#include "tdb/models/market_records.h"
#include "tdb/models/wallet_records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tlk::chainmote {

// An outpoint that a seen transaction spends; its listing or bid, if any, closes.
struct MarketCloseInfo {
    std::string TxHash;
    uint32_t Idx = 0;
};

struct TxExtractorContainer {
    std::string Type;   // the TX row's TYPE
    std::string Lokad;  // the OP_RETURN record's marker, empty without one
    std::string TxHash;
    int64_t TxDate = 0;  // Unix seconds
    std::string SlpTokenHash;
    std::vector<tdb::models::DbTxIn> TxIn;
    // Records of every output, in output order; OwnOutputs lists the
    // positions of the wallet's own ones (the own TX_OUT and UXTO records),
    // so an update of a record is seen through both.
    std::vector<tdb::models::DbTxOut> AllTxOut;
    std::vector<tdb::models::DbUxto> AllUxtos;
    std::vector<std::size_t> OwnOutputs;
    std::optional<tdb::models::DbPublicListing> ListToAdd;
    std::optional<tdb::models::DbPublicBidding> BidToAdd;
    int64_t TxOutSum = 0;
    std::shared_ptr<const bch::Transaction> WireTx;
    bool IsNewTx = false;
    bool IsOwnBidOrListing = false;
    bool IsBidOrListAdded = false;
    // The report: the block height (-1 before the transaction is in a block)
    // and whether a block header came with it. Records only the operator may
    // publish count from block reports alone.
    int32_t Height = 0;
    bool InBlock = false;
    // The verdict on the token message when it gives an own output tokens
    // (none otherwise, and for catalogue placeholders).
    std::optional<SlpValidity> SlpVerdict;
    // The message gives an own output a quantity, whatever the verdict.
    bool OwnQuantityAnnounced = false;
    // Own outputs stored earlier under an unknown verdict got their verdict
    // in this pass: their deliveries are due as if the transaction were new.
    bool IsRecredited = false;

    bool HasOwnOutput() const { return !OwnOutputs.empty(); }
    // A block report: the confirmed pass. Reports from the memory pool are
    // the unconfirmed pass, which leaves what others could make up to it.
    bool IsConfirmed() const { return InBlock && Height > 0; }
    // A close or delivery resting on the message must wait for its verdict.
    bool AwaitsSlpVerdict() const { return SlpVerdict == SlpValidity::Unknown && OwnQuantityAnnounced; }
};

}  // namespace tlk::chainmote
