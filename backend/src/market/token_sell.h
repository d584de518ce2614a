// A sale listing: the player's tokens locked in a covenant output whose
// asking-output image pays the seller and the commission, announced by a
// "TLKT" search transaction that every player's wallet reads back.
//
// Confirming stores before it sends and never holds a database transaction
// across a send or a wait: the items leave the inventory and both
// transactions are stored in one short transaction with a retry record for
// the announcement; a definite reject of the listing undoes all three; once
// the listing may be out it stands, and an announcement that did not reach a
// memory pool is sent again at each new height until it is settled.
//
// An order is built by one call and confirmed on one thread at a time.
#pragma once

#include "game/world_clock.h"
#include "market/market_records.h"
#include "market/market_service.h"
#include "platform/bch/address.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlk::chainmote {
class PlayerWallet;
}

namespace tlk::market {

inline constexpr int64_t kDust = 546;
inline constexpr int64_t kMinAskingPrice = 2 * kDust;
// The search record carries the quantity in 32 bits read as a signed number.
inline constexpr int64_t kMaxListedQuantity = 2'147'483'647;
// The player setting prefix of an announcement still to be sent.
inline constexpr std::string_view kPendingBroadcastPrefix = "market-pending-broadcast_";

// max(546, 1 % of the price rounded half away from zero).
int64_t commissionFor(int64_t askingPrice);

class TokenSellTx final : public MarketOrder {
public:
    std::string TokenID;
    std::string AssetCode;
    int32_t TokenDbID = 0;
    std::string TokenName;
    std::string TokenTicker;
    int64_t TokenQuantity = 0;
    int64_t AskingPrice = 0;
    bch::Address SellingAddress;
    std::string SellingAddrStr;
    bch::Address commissionAddress;
    std::string CommissionAddrStr;
    int64_t CommissionAmount = 0;
    TokenSaleTransaction SellTx;
    TokenSellSearchTransaction SearchTx;
    std::string InventoryLocation;

    OrderKind kind() const override { return OrderKind::Sale; }
    std::string ToJson() const override;
    ConfirmOutcome confirm() override;

    Result<std::vector<bch::TxOut>> GetTokenSellAskingOutputImage();
    Result<bch::Bytes> GenerateSmartContract();
    Status NewTokenSellTransaction(const std::string& tokenId, int64_t quantity);
    Status NewTokenSellSearchTransaction(const std::string& marker, int64_t stockQuantity);

    // The announcement's data output: OP_RETURN and minimal pushes.
    Result<bch::Bytes> searchRecord(const std::string& marker, int64_t stockQuantity) const;

private:
    std::string shortageText() const;
};

Result<std::shared_ptr<TokenSellTx>> newTokenSellFromAssetCode(const std::string& location,
                                                               const std::string& assetCode, int64_t quantity,
                                                               int64_t askingPrice);
Result<std::shared_ptr<TokenSellTx>> newTokenSell(const std::string& location, const std::string& tokenId,
                                                  int64_t quantity, int64_t askingPrice);

// Sends again every stored announcement whose listing went out without it.
// Ends a record on a memory-pool report, on a peer that already holds it, on
// a stored row that is confirmed, or when every peer that asked refused it as
// invalid (its rows are then dropped); never on age alone.
void retryPendingAnnouncements();

// The current player wallet; an error on a node without one.
Result<std::shared_ptr<chainmote::PlayerWallet>> playerWallet();
// Every covenant of this program pays the first configured commission
// address, so the listing, each rebuild of its covenant and the taking agree.
Result<bch::Address> firstCommissionAddress();

// The waits of the confirmations, such as the one between a listing and its
// announcement (tests inject their own).
void setConfirmSleeper(std::shared_ptr<game::Sleeper> sleeper);
std::shared_ptr<game::Sleeper> marketSleeper();

}  // namespace tlk::market
