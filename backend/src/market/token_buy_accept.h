// Filling another player's bid and withdrawing one's own.
//
// A fill spends the bid's covenant output through the covenant branch: its
// first outputs are the bid's image (the send of the bid's quantity and 546
// satoshis to the bidder), then 546 satoshis to the shop, then change, which
// carries the offer to the filler. The covenant input is always input 0,
// since the bidder's wallet recognises the close by the first input only.
// The covenant demands a send record with exactly one amount, so the filler's
// token inputs must hold exactly the bid's quantity: when the registry's
// quantity is larger, a helper transfer first moves exactly that quantity to
// the filler's own change address, and the fill spends that output.
//
// Before anything is stored, the covenant input is run through the script
// engine and the bid is proven from the chain (its transaction's output 0
// locks the rebuilt covenant with exactly the offer). Confirming then stores
// the items' removal, the helper and the fill in one short transaction and
// sends helper and fill with no database transaction open; a definite reject
// undoes what had not gone out.
//
// A withdrawal spends the same output through the owner branch with the
// bidder's wallet key; the change returns the offer.
//
// An order is built by one call and confirmed on one thread at a time.
#pragma once

#include "chainmote/payments.h"
#include "market/market_records.h"
#include "market/market_service.h"
#include "market/token_accept.h"
#include "market/token_buy.h"
#include "tdb/models/market_records.h"
#include "tdb/store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tlk::market {

inline constexpr std::string_view kBidUnverified = "the bid could not be verified on the chain";

class TokenBuyAcceptTx final : public MarketOrder {
public:
    std::optional<chainmote::TokenTransferTransaction> TokenTransferTx;  // the helper transfer
    std::string BiddingTransactionHash;
    std::string TokenId;
    std::string AssetCode;
    std::string TokenName;
    std::string TokenTicker;
    int64_t TokenQuantity = 0;
    int64_t OfferingPrice = 0;
    std::string BuyerAddrStr;
    bch::Address BuyerAddress;
    tdb::models::DbPublicBidding PublicBidding;  // its location resolved
    std::string TokenBuyTxType;
    chainmote::BaseTransaction Base;

    OrderKind kind() const override { return OrderKind::BuyAccept; }
    std::string ToJson() const override;
    ConfirmOutcome confirm() override;
    int32_t takenRowId() const override { return PublicBidding.ID; }
    std::string takenTxHash() const override { return PublicBidding.BiddingTxHash; }
    bool isFaucet() const override { return IsFaucet(); }
    bool IsFaucet() const { return TokenBuyTxType == "FAUCET"; }

    // Runs the script engine on the covenant input against a locking script.
    Status validateListingInput(const bch::Bytes& lockingScript) const;
    // Removes the items the fill delivers, inside the caller's transaction.
    Status removeFromInventory(const std::string& location, const std::string& assetCode, int64_t quantity,
                               tdb::AppDatabase& db) const;

    // Not rendered: the bid rebuilt for its covenant, and the covenant input.
    std::shared_ptr<TokenBuyTx> tempBiddingTransaction;
    std::size_t biddingScriptInputIdx = 0;
    int64_t biddingScriptInputValue = 0;
};

// "SAT-LAKE" stands for the player's home location.
std::string resolveBidLocation(const std::string& location);

Result<std::shared_ptr<TokenBuyAcceptTx>> newTokenBuyAcceptFromId(int32_t biddingId, const CheckingScripts& scripts);
Result<std::shared_ptr<TokenBuyAcceptTx>> newTokenBuyAccept(const CheckingScripts& scripts,
                                                            const tdb::models::DbPublicBidding& row);
Result<chainmote::TokenTransferTransaction> makeTokenAcceptHelperUxto(const tdb::models::DbPublicBidding& row);
bool isInventoryBidSufficient(const std::string& location, const std::string& tokenId, int64_t quantity);

Result<std::shared_ptr<TokenBuyCancelTransaction>> CancelTokenBuyById(int32_t biddingId, const CheckingScripts& scripts);
Result<std::shared_ptr<TokenBuyCancelTransaction>> cancelTokenBuy(const tdb::models::DbPublicBidding& row);

}  // namespace tlk::market
