// Taking a listing and withdrawing one's own.
//
// A taking spends the listing's covenant output through the covenant branch:
// its first outputs are the listing's asking-output image (the send of the
// tokens, the price to the seller, the commission), then 546 satoshis to the
// taker that receive the tokens, then coin change. Before anything of it is
// stored, the covenant input is run through the script engine, the listing
// is proven from the chain, and the SLPDB service must call the listing's
// tokens valid: the row comes from a search record anyone can publish, and
// the token protocol is not enforced by the chain, so an empty covenant
// output would otherwise be paid for.
//
// A withdrawal spends the same output through the owner branch with the
// seller's wallet key and sends the tokens back to the wallet.
//
// An order is built by one call and confirmed on one thread at a time.
#pragma once

#include "market/listing_proof.h"
#include "market/market_records.h"
#include "market/market_service.h"
#include "market/token_sell.h"
#include "tdb/models/market_records.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tlk::market {

inline constexpr std::string_view kListingTokensUnchecked =
    "the listing's tokens could not be checked, try again later";

struct CommissionModel {
    int64_t Minimum = kDust;
    int64_t Percent = 1;
};

class TokenSaleAcceptTx final : public MarketOrder {
public:
    std::string ListingTransactionHash;
    std::string TokenId;
    std::string AssetCode;
    std::string TokenName;
    std::string TokenTicker;
    int64_t TokenQuantity = 0;
    int64_t AskingPrice = 0;
    int64_t TotalToPay = 0;
    std::string SellingAddrStr;
    bch::Address SellingAddress;
    CommissionModel Commission;
    tdb::models::DbPublicListing PublicListing;
    chainmote::BaseTransaction Base;

    OrderKind kind() const override { return OrderKind::SaleAccept; }
    std::string ToJson() const override;
    ConfirmOutcome confirm() override;
    int32_t takenRowId() const override { return PublicListing.ID; }
    std::string takenTxHash() const override { return PublicListing.SellTxHash; }
    std::vector<std::pair<std::string, uint32_t>> takingCoinInputs() const override;
    uint32_t takenOutputIndex() const override { return static_cast<uint32_t>(PublicListing.SellTxSequence); }

    // The listing's covenant, rebuilt from the row.
    Result<bch::Bytes> GetSmartContract();
    // Runs the script engine on the covenant input against a locking script.
    Status validateListingInput(const bch::Bytes& lockingScript) const;

    // Not rendered: the sale order rebuilt for the covenant, and the covenant input.
    std::shared_ptr<TokenSellTx> tempListingTransaction;
    std::size_t listingScriptInputIdx = 0;
    int64_t listingScriptInputValue = kDust;
};

using CheckingScripts = std::optional<std::vector<bch::Bytes>>;

Result<std::shared_ptr<TokenSaleAcceptTx>> newTokenSellAcceptFromId(int32_t listingId,
                                                                    const CheckingScripts& scripts);
Result<std::shared_ptr<TokenSaleAcceptTx>> newTokenSellAccept(const CheckingScripts& scripts,
                                                              const tdb::models::DbPublicListing& row);

Result<std::shared_ptr<TokenSellCancelTransaction>> cancelSellByListingID(int32_t listingId,
                                                                          const CheckingScripts& scripts);
Result<std::shared_ptr<TokenSellCancelTransaction>> cancelSell(const tdb::models::DbPublicListing& row);

}  // namespace tlk::market
