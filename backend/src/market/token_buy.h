// A bid: satoshis offered for tokens, locked in a covenant output that
// anybody may spend by sending exactly the bid's quantity of the token, with
// 546 satoshis, to the bidder. A "TLKB" search transaction announces it, and
// every player's wallet reads it back as a bid row. Faucets ("TLKF") are bids
// of the same form that this program fills but never makes.
//
// The bidder address is the wallet's change address, so every bid of one
// player for one token and quantity has the same image and the same covenant
// output script, whatever the price. One transaction could spend two such
// outputs while sending the tokens once; a second bid of that image is
// therefore refused while the first is still open, at preparation and again
// inside the storing transaction.
//
// Confirming follows the listing's rule: both transactions and a retry record
// for the announcement are stored in one short database transaction, then the
// bid is sent, then (a second later) its announcement; a definite reject of
// the bid undoes all three, and an announcement that reached no memory pool
// is sent again at each new height.
//
// An order is built by one call and confirmed on one thread at a time.
#pragma once

#include "market/market_records.h"
#include "market/market_service.h"
#include "platform/bch/address.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlk::market {

// The smallest offer: four times the dust amount.
inline constexpr int64_t kMinOfferingPrice = 4 * 546;
inline constexpr std::string_view kDuplicateBid = "you already have an open bid for this quantity of this item";

class TokenBuyTx final : public MarketOrder {
public:
    std::string TokenId;
    std::string AssetCode;
    int32_t TokenDbId = 0;
    std::string TokenName;
    std::string TokenTicker;
    int64_t TokenQuantity = 0;
    int64_t OfferingPrice = 0;
    bch::Address BuyingAddress;
    std::string BuyingAddrStr;
    // A bid charges no commission: these stay empty.
    std::string CommissionAddrStr;
    int64_t CommissionAmount = 0;
    TokenBuyTransaction BuyTx;
    TokenBuySearchTransaction SearchTx;
    std::string InventoryLocation;

    OrderKind kind() const override { return OrderKind::Buy; }
    std::string ToJson() const override;
    ConfirmOutcome confirm() override;

    // The send of TokenQuantity, then 546 satoshis to the bidder.
    Result<std::vector<bch::TxOut>> GetTokenBuyAskingOutputImage() const;
    Result<bch::Bytes> GenerateSmartContract() const;
    Status newTokenBuyTransaction(const std::string& tokenId, int64_t quantity, int64_t offeringPrice);
    Status newTokenBuySearchTransaction(const std::string& marker);

    // The announcement's data output: OP_RETURN and seven minimal pushes.
    Result<bch::Bytes> searchRecord(const std::string& marker) const;
};

Result<std::shared_ptr<TokenBuyTx>> newTokenBuyFromAssetCode(const std::string& location,
                                                             const std::string& assetCode, int64_t quantity,
                                                             int64_t offeringPrice);
Result<std::shared_ptr<TokenBuyTx>> newTokenBuyInternal(const std::string& location, const std::string& marker,
                                                        const std::string& tokenId, int64_t quantity,
                                                        int64_t offeringPrice);

}  // namespace tlk::market
