/*
 * Builds, renders and confirms a bid, which is a pair of transactions: one locks the offered coins
 * in a covenant output, the other announces the bid in a data record. The order's fields are
 * filled first, because the covenant is generated from them; the bid is built next, and the
 * announcement last, as it quotes the bid's id and may spend its change. Confirming checks both
 * again and hands them together to sendAnnouncedOrder.
 */
#include "market/token_buy.h"

#include "chainmote/payments.h"
#include "chainmote/player_wallet.h"
#include "chainmote/slp/slp.h"
#include "config/config.h"
#include "log/log.h"
#include "market/covenant.h"
#include "market/market_blocker.h"
#include "market/order_steps.h"
#include "market/token_sell.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"
#include "utils/quoted.h"

#include <nlohmann/json.hpp>

namespace tlk::market {

// The entry point for a player's bid: it resolves the asset code to a token, checks the location
// and leaves the rest to newTokenBuyInternal. The caller's asset code then replaces the one found
// through the token, in the order and in its bid record.
Result<std::shared_ptr<TokenBuyTx>> newTokenBuyFromAssetCode(const std::string& location,
                                                             const std::string& assetCode, int64_t quantity,
                                                             int64_t offeringPrice) {
    using namespace tdb::maps;
    auto asset = AssetMap().GetAssetTypeByCode(assetCode);
    if (!asset) return fail("there is not asset type with code:" + utils::Quoted(assetCode));
    if (!InvLocationMap().GetLocationByCode(location)) return fail("there is no such location:" + utils::Quoted(location));
    // The lowest price is enforced here and not in newTokenBuyInternal, which takes the offer as
    // given.
    if (offeringPrice < kMinOfferingPrice) return fail(AsError("newTokenBuyFromAssetCode_1"));
    auto order = newTokenBuyInternal(location, "TLKB", asset->SlpTokenHex, quantity, offeringPrice);
    if (!order) return fail(order.error());
    (*order)->AssetCode = assetCode;
    (*order)->BuyTx.AssetCode = assetCode;
    return order;
}

// Checks the token and quantity, fills the order, refuses a duplicate and then builds both
// transactions. The marker becomes the first field of the announcement. Any failure drops the
// whole order, and nothing has been stored or sent by then.
Result<std::shared_ptr<TokenBuyTx>> newTokenBuyInternal(const std::string& location, const std::string& marker,
                                                        const std::string& tokenId, int64_t quantity,
                                                        int64_t offeringPrice) {
    using namespace tdb::maps;
    auto token = SlpTokenMap().GetSlpTokenByHex(tokenId);
    if (!token) return fail("the tokenId:" + utils::Quoted(tokenId) + " does not exists");
    if (quantity <= 0) return fail(AsError("newTokenBuyInternal_1"));
    // The announcement carries the quantity in 32 bits, read as a signed number.
    if (quantity > kMaxListedQuantity) return fail("token quantity is too large for a bid");
    auto asset = AssetMap().GetAssetTypeByTokenHex(tokenId);
    if (!asset) return fail("the asset type for the token:" + utils::Quoted(tokenId) + " does not exists");
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());

    auto order = std::make_shared<TokenBuyTx>();
    order->TokenId = tokenId;
    order->AssetCode = asset->Code;
    order->TokenDbId = token->ID;
    order->TokenName = token->Name;
    order->TokenTicker = token->Ticker;
    order->TokenQuantity = quantity;
    order->OfferingPrice = offeringPrice;
    order->InventoryLocation = location;

    // The wallet's change address becomes the bidder: the covenant makes a fill deliver the tokens
    // to it, and it is also the address the covenant script is generated with.
    auto change = (*wallet)->GetChangeDbAddress();
    if (!change) return fail(change.error());
    auto bidder = bch::DecodeAddress(change->BchAddr, (*wallet)->NetParams());
    if (!bidder) return fail(bidder.error());
    order->BuyingAddress = *bidder;
    // The wallet's "legacy" address text is its prefixed cash address, which
    // its own address maps and every reader of the record know.
    order->BuyingAddrStr = bidder->CashAddr(true);
    log::Debug("Creating token bid, tokenId:", tokenId, "qt:", quantity, "offering:", offeringPrice,
               "buyingAddr:", order->BuyingAddrStr);

    // An image already locked by an open bid of ours would let one fill take
    // both offers for one delivery.
    auto covenant = order->GenerateSmartContract();
    if (!covenant) return fail(covenant.error());
    {
        // An early answer that spares building two transactions. It does not settle the matter,
        // since another bid may be stored before this one is confirmed; sendAnnouncedOrder asks
        // again under the write lock.
        auto opened = tdb::Open();
        if (!opened) return fail(opened.error());
        auto open = hasOpenOrder(**opened, **wallet, OrderKind::Buy, covenantLock(*covenant));
        if (!open) return fail(open.error());
        if (*open) return fail(std::string(kDuplicateBid));
    }

    // The bid must be built before the announcement, which reads its id and its change from the
    // bid's builder.
    if (auto s = order->newTokenBuyTransaction(tokenId, quantity, offeringPrice); !s) return fail(s.error());
    if (auto s = order->newTokenBuySearchTransaction(marker); !s) return fail(s.error());
    return order;
}

// The outputs a fill must begin with: the send record at output 0 with no value, and dust to the
// bidder at output 1. A bid for 5 tokens writes {5}, which SLP assigns to output 1, the bidder's.
Result<std::vector<bch::TxOut>> TokenBuyTx::GetTokenBuyAskingOutputImage() const {
    auto tokenBytes = fromHexText(TokenId);
    if (!tokenBytes) return fail(tokenBytes.error().wrap(""));
    auto send = chainmote::slp::CreateOpReturnSend(1, *tokenBytes, {static_cast<uint64_t>(TokenQuantity)});
    if (!send) return fail(send.error().wrap(""));
    auto bidder = bch::DecodeAddress(BuyingAddrStr, config::GetCryptoNetworkParams());
    if (!bidder) return fail(bidder.error().wrap(""));
    return std::vector<bch::TxOut>{bch::TxOut{0, *send}, bch::TxOut{kDust, bch::payToAddress(*bidder)}};
}

// Depends on the token, the quantity and the bidder's address, but not on the price. Two bids for
// 5 of one token from the same address, one at 1000 satoshis and one at 2000, therefore share a
// covenant, which is why the duplicate check compares locks.
Result<bch::Bytes> TokenBuyTx::GenerateSmartContract() const {
    auto image = GetTokenBuyAskingOutputImage();
    if (!image) return fail(image.error().wrap(""));
    auto bidder = bch::DecodeAddress(BuyingAddrStr, config::GetCryptoNetworkParams());
    if (!bidder) return fail(bidder.error().wrap(""));
    auto script = GenerateMarketSmartContractScript(SerializeRequiredOutputs(*image), *bidder);
    if (!script) return fail(script.error().wrap(""));
    log::Debug("The script is", crypto::toHex(*script));
    return script;
}

// Uses the price argument for the output's value, while the token and quantity enter through the
// covenant, which is generated from the members. Those must be set before this is called.
Status TokenBuyTx::newTokenBuyTransaction(const std::string&, int64_t, int64_t offeringPrice) {
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());
    auto b = chainmote::NewTransactionBuilder((*wallet)->BuilderContext());
    BuyTx.Base.TxBuilder = b;
    BuyTx.Base.CreateDate = nowUnix();
    BuyTx.Base.TxType = "TOKEN BUY";
    auto covenant = GenerateSmartContract();
    if (!covenant) return fail(covenant.error());
    // The output pays to the hash of the covenant script, so the chain shows the covenant itself
    // only when the output is spent.
    bch::Address lock;
    lock.type = bch::AddressType::P2SH;
    lock.hash = crypto::hash160(*covenant);
    lock.params = &(*wallet)->NetParams();
    // The covenant output first (the extractor reads the bid at index 0), then change.
    if (auto s = b->AddOutput(lock, offeringPrice); !s) return s;
    if (auto s = b->MakeTx(); !s) return s;
    return b->SignAndValidateTx();
}

// Lays out the announcement as a data output: marker, bid id, token id, price, quantity, bidder
// address and location. The pushes carry no labels, so their order and widths are the format.
// Numbers are little-endian: a price of 1000 becomes e8 03 and six zero bytes, a quantity of 5
// becomes 05 and three zero bytes.
Result<bch::Bytes> TokenBuyTx::searchRecord(const std::string& marker) const {
    auto bidId = fromHexText(BuyTx.Base.TxBuilder ? BuyTx.Base.TxBuilder->TxHashString : std::string());
    if (!bidId) return fail(bidId.error());
    auto tokenId = fromHexText(TokenId);
    if (!tokenId) return fail(tokenId.error());
    bch::Bytes script{0x6a};
    bch::Bytes field;
    const auto push = [&](std::span<const uint8_t> data) { bch::appendPush(script, data); };
    push(bch::Bytes(marker.begin(), marker.end()));
    push(*bidId);
    push(*tokenId);
    appendLe(field, static_cast<uint64_t>(OfferingPrice), 8);
    push(field);
    // appendLe adds to what is there, so without clearing the quantity would be pushed as 12
    // bytes, the price's 8 in front of its own 4.
    field.clear();
    appendLe(field, static_cast<uint64_t>(TokenQuantity), 4);
    push(field);
    push(bch::Bytes(BuyingAddrStr.begin(), BuyingAddrStr.end()));
    push(bch::Bytes(InventoryLocation.begin(), InventoryLocation.end()));
    return script;
}

// Needs a finished bid in BuyTx, for its id and for its builder, which is dereferenced below.
Status TokenBuyTx::newTokenBuySearchTransaction(const std::string& marker) {
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());
    auto b = chainmote::NewTransactionBuilder((*wallet)->BuilderContext());
    SearchTx.Base.TxBuilder = b;
    SearchTx.Base.CreateDate = nowUnix();
    SearchTx.Base.TxType = "MARKET BROADCAST TX";
    auto record = searchRecord(marker);
    if (!record) return fail(record.error().wrap("during token buy search op_return"));
    if (auto s = b->AddOpReturn(*record); !s) return s;
    if (auto s = b->AddOutput(config::GetRandomListingSearchAddress(), kDust); !s) return s;

    // Must run before MakeTx picks coins. The bid is not sent yet, so its inputs could otherwise
    // be chosen a second time and the two transactions would conflict. When the bid's change is
    // used, the announcement is valid only after the bid.
    fundAnnouncement(*b, *BuyTx.Base.TxBuilder, (*wallet)->DbWallet().ID);
    if (auto s = b->MakeTx(); !s) return s;
    return b->SignAndValidateTx();
}

std::string TokenBuyTx::ToJson() const {
    for (const auto* base : {&BuyTx.Base, &SearchTx.Base})
        if (base->TxBuilder) (void)base->TxBuilder->RawTxToJsonString();
    // A string that is not valid UTF-8 makes dump throw; the caller then receives the error text
    // instead of JSON.
    try {
        nlohmann::ordered_json j;
        j["tokenId"] = TokenId;
        j["assetCode"] = AssetCode;
        j["tokenDbId"] = TokenDbId;
        j["tokenName"] = TokenName;
        j["tokenTicker"] = TokenTicker;
        j["tokenQuantity"] = TokenQuantity;
        j["offeringPrice"] = OfferingPrice;
        j["buyingAddress"] = BuyingAddrStr;
        j["commissionAddress"] = CommissionAddrStr;
        j["commission"] = CommissionAmount;
        // A default chainmote::CommissionModel, not a value of this order; the order's own
        // commission is in the two fields above.
        j["buyerCommission"] = chainmote::CommissionModel{}.toJson();
        j["bidding"] = BuyTx.fields();
        j["search"] = SearchTx.fields();
        j["inventoryLocation"] = InventoryLocation;
        return j.dump(4);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Repeats the checks whose answer may have changed since the bid was built, then leaves storing,
// sending and announcing to sendAnnouncedOrder.
ConfirmOutcome TokenBuyTx::confirm() {
    if (auto block = isMarketActionBlocked(); block.blocked) return {fail(*block.error), true};
    auto wallet = playerWallet();
    if (!wallet) return {fail(wallet.error()), true};
    auto& bidBuilder = *BuyTx.Base.TxBuilder;
    auto& searchBuilder = *SearchTx.Base.TxBuilder;
    // Both fees are checked before either transaction goes out, so that a bid is not sent when its
    // announcement is already known to fail this check.
    if (auto s = searchBuilder.ValidateNetworkFees(); !s) return {s, true};
    if (auto s = bidBuilder.ValidateNetworkFees(); !s) return {s, true};
    if (!(*wallet)->IsFullySynced()) return {fail(tdb::maps::AsError("BroadcastTransaction_2")), true};
    auto covenant = GenerateSmartContract();
    if (!covenant) return {fail(covenant.error()), true};

    // Sets no hold and no onSent: what a bid commits is coin, which its own transaction spends.
    AnnouncedOrder order;
    order.kind = OrderKind::Buy;
    order.noun = "bid";
    order.duplicateText = kDuplicateBid;
    order.persistText = "failed to persist token buy transaction:";
    // Both are plain pointers into this object, which keeps ownership, so it must stay alive while
    // they are in use.
    order.order = &BuyTx.Base;
    order.search = &SearchTx.Base;
    order.covenant = std::move(*covenant);
    if (auto sent = sendAnnouncedOrder(**wallet, order); !sent.status) return sent;
    log::Debug("token buy tx:" + TokenId + ", offering", OfferingPrice, ",quantity", TokenQuantity,
               "submitted successfully");
    return {{}, false};
}

}  // namespace tlk::market
