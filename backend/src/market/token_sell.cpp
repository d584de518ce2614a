/*
 * Builds a listing as two signed transactions and sends them: the first locks the tokens under the
 * hash of a covenant script, the second carries a data record that names the first by its hash.
 * newTokenSell fills the order's fields before anything else, because the covenant, the listing
 * and the announcement are all derived from them, in that order. confirm generates the covenant
 * again from those fields and hands both transactions to sendAnnouncedOrder, with callbacks for
 * the inventory. retryPendingAnnouncements needs no order object: it works from stored records
 * that hold the raw announcement.
 */
#include "market/token_sell.h"

#include "chainmote/player_wallet.h"
#include "chainmote/slp/slp.h"
#include "config/config.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "market/covenant.h"
#include "market/market_blocker.h"
#include "market/order_steps.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "utils/quoted.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace tlk::market {
namespace {

using chainmote::BroadcastOutcome;
using chainmote::PlayerWallet;

// Guards confirmSleeper, which one thread may replace while another fetches it.
std::mutex sleeperMu;
std::shared_ptr<game::Sleeper> confirmSleeper;

// Creates the real sleeper on first use. The caller gets its own shared pointer, so a sleeper
// replaced during a wait lives until that wait is over.
std::shared_ptr<game::Sleeper> sleeper() {
    std::lock_guard lock(sleeperMu);
    if (!confirmSleeper) confirmSleeper = std::make_shared<game::RealSleeper>();
    return confirmSleeper;
}

// Shared by the check in newTokenSell and the one made while confirming, so both refusals read the
// same.
const char* kDuplicateListing = "you already have an open listing of this quantity at this price";

void removeRetryRecord(const std::string& key) { tdb::maps::PlayerConfigurationMap().RemoveConfiguration(key); }

}  // namespace

// The cast gives null both when there is no current wallet and when it is of another type, so the
// two cases end in the same error.
Result<std::shared_ptr<PlayerWallet>> playerWallet() {
    auto w = std::dynamic_pointer_cast<PlayerWallet>(chainmote::CurrentWallet());
    if (!w) return fail("player wallet not initialized, check if you are running regular node");
    return w;
}

Result<bch::Address> firstCommissionAddress() {
    const auto& all = config::GetConfig()->commissionBchAddresses;
    if (all.empty()) return fail("no commission address is configured");
    return all.front();
}

// A null pointer brings the real sleeper back, as the next fetch then creates one.
void setConfirmSleeper(std::shared_ptr<game::Sleeper> s) {
    std::lock_guard lock(sleeperMu);
    confirmSleeper = std::move(s);
}

std::shared_ptr<game::Sleeper> marketSleeper() { return sleeper(); }

int64_t commissionFor(int64_t askingPrice) {
    // 1 %, half away from zero; prices are never negative here.
    const int64_t percent = askingPrice >= 0 ? (askingPrice + 50) / 100 : -((-askingPrice + 50) / 100);
    // The floor decides up to a price of 54,649, where (54,649 + 50) / 100 is 546; from 54,650 the
    // percentage gives 547 and takes over.
    return std::max<int64_t>(kDust, percent);
}

Result<std::shared_ptr<TokenSellTx>> newTokenSellFromAssetCode(const std::string& location,
                                                               const std::string& assetCode, int64_t quantity,
                                                               int64_t askingPrice) {
    using namespace tdb::maps;
    auto asset = AssetMap().GetAssetTypeByCode(assetCode);
    if (!asset) return fail("there is no asset type with code:" + utils::Quoted(assetCode));
    auto token = SlpTokenMap().GetSlpTokenByHex(asset->SlpTokenHex);
    if (!token) return fail("there is no token for asset type with code:" + utils::Quoted(assetCode));
    if (!InvLocationMap().GetLocationByCode(location)) return fail("no such inventory location:" + utils::Quoted(location));
    auto line = InventoryMap().GetInventoryItemByAssetCode(location, assetCode);
    if (!line) return fail(AsError("newTokenSellFromAssetCode_1", asset->Label));
    // Compares with the stock of this moment and reserves nothing. The items are taken only in
    // confirm, through takeHeldItems, which is given the same shortage text.
    if (line->Quantity < quantity) return fail(AsError("newTokenSellFromAssetCode_2", asset->Label));
    // The least price is 2 * 546 = 1092. One percent of it rounds to 11, so the commission there
    // is the floor of 546, half the price.
    if (askingPrice < kMinAskingPrice) return fail(AsError("newTokenSellFromAssetCode_3"));
    // newTokenSell finds the asset type again by its token. The caller's code is written over that
    // result afterwards, which is harmless to the finished transactions because neither is built
    // from the code.
    auto order = newTokenSell(location, asset->SlpTokenHex, quantity, askingPrice);
    if (!order) return fail(order.error());
    (*order)->AssetCode = assetCode;
    (*order)->SellTx.AssetCode = assetCode;
    return order;
}

Result<std::shared_ptr<TokenSellTx>> newTokenSell(const std::string& location, const std::string& tokenId,
                                                  int64_t quantity, int64_t askingPrice) {
    using namespace tdb::maps;
    auto token = SlpTokenMap().GetSlpTokenByHex(tokenId);
    if (!token) return fail("the tokenId:" + utils::Quoted(tokenId) + " does not exists");
    log::Fine("New token sale for token:", token->TokenID, token->Ticker);
    if (quantity <= 0) return fail("token quantity less or equal zero");
    // The announcement has four bytes for the quantity: 2,147,483,648 would set the top bit and be
    // read back as a negative number.
    if (quantity > kMaxListedQuantity) return fail("token quantity is too large for a listing");
    auto asset = AssetMap().GetAssetTypeByTokenHex(tokenId);
    if (!asset) return fail("the asset type for the token:" + utils::Quoted(tokenId) + " does not exists");
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());

    auto order = std::make_shared<TokenSellTx>();
    order->TokenID = tokenId;
    order->AssetCode = asset->Code;
    order->TokenDbID = token->ID;
    order->TokenName = token->Name;
    order->TokenTicker = token->Ticker;
    order->TokenQuantity = quantity;
    order->AskingPrice = askingPrice;
    order->InventoryLocation = location;

    // The seller is paid at a change address of the player's own wallet.
    auto change = (*wallet)->GetChangeDbAddress();
    if (!change) return fail(change.error());
    auto seller = bch::DecodeAddress(change->BchAddr, (*wallet)->NetParams());
    if (!seller) return fail(seller.error());
    order->SellingAddress = *seller;
    // The output image and the covenant decode this text again and do not read SellingAddress, so
    // the string decides who is paid.
    order->SellingAddrStr = seller->CashAddr(true);
    auto commission = firstCommissionAddress();
    if (!commission) return fail(commission.error());
    // For display: the output image does not read these two fields but calls
    // firstCommissionAddress itself.
    order->commissionAddress = *commission;
    order->CommissionAddrStr = commission->CashAddr(true);
    log::Debug("Creating token listing, tokenId:", tokenId, "qt:", quantity, "asking:", askingPrice,
               "sellingAddr:", order->SellingAddrStr, "commission", order->CommissionAddrStr);

    // An image already locked by an open listing of ours would let one taking
    // spend both outputs and burn the second lot.
    auto covenant = order->GenerateSmartContract();
    if (!covenant) return fail(covenant.error());
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    // The lock follows from token, quantity, price, seller address and commission address. Two
    // lots that agree in all of these share one lock, while a price of 100,001 instead of 100,000
    // already gives a different image.
    auto open = hasOpenOrder(**opened, **wallet, OrderKind::Sale, covenantLock(*covenant));
    if (!open) return fail(open.error());
    if (*open) return fail(kDuplicateListing);

    // The listing must be built and signed before the announcement, which contains its hash and is
    // funded with its builder at hand.
    if (auto s = order->NewTokenSellTransaction(tokenId, quantity); !s) return fail(s.error());
    if (auto s = order->NewTokenSellSearchTransaction("TLKT", 0); !s) return fail(s.error());
    return order;
}

Result<std::vector<bch::TxOut>> TokenSellTx::GetTokenSellAskingOutputImage() {
    auto tokenBytes = fromHexText(TokenID);
    if (!tokenBytes) return fail(tokenBytes.error());
    // SLP assigns the quantities to the outputs from number 1 on. The seller's and the
    // commission's outputs get no tokens and the whole lot goes to output 3, which is not part of
    // the image and is left to the taking.
    auto send = chainmote::slp::CreateOpReturnSend(1, *tokenBytes, {0, 0, static_cast<uint64_t>(TokenQuantity)});
    if (!send) return fail(send.error());
    auto seller = bch::DecodeAddress(SellingAddrStr, config::GetCryptoNetworkParams());
    if (!seller) return fail(seller.error());
    auto commission = firstCommissionAddress();
    if (!commission) return fail(commission.error());
    // Sets the order's field as a side effect, so ToJson shows a commission of 0 until the image
    // has been built once.
    CommissionAmount = commissionFor(AskingPrice);
    log::Debug("The listing shall be submitted with commission:", CommissionAmount);
    // The order of these outputs is part of what the covenant commits to. The commission comes on
    // top of the price: at 200,000 the seller gets 200,000 and the commission output 2,000.
    return std::vector<bch::TxOut>{bch::TxOut{0, *send}, bch::TxOut{AskingPrice, bch::payToAddress(*seller)},
                                   bch::TxOut{CommissionAmount, bch::payToAddress(*commission)}};
}

// Called for the duplicate check, for the lock of the listing and again in confirm. The order's
// fields must stay unchanged between these calls, or the scripts would differ.
Result<bch::Bytes> TokenSellTx::GenerateSmartContract() {
    auto image = GetTokenSellAskingOutputImage();
    if (!image) return fail(image.error());
    auto seller = bch::DecodeAddress(SellingAddrStr, config::GetCryptoNetworkParams());
    if (!seller) return fail(seller.error());
    return GenerateMarketSmartContractScript(SerializeRequiredOutputs(*image), *seller);
}

Status TokenSellTx::NewTokenSellTransaction(const std::string& tokenId, int64_t quantity) {
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());
    auto b = chainmote::NewTransactionBuilder((*wallet)->BuilderContext());
    SellTx.Base.TxBuilder = b;
    SellTx.Base.CreateDate = nowUnix();
    SellTx.Base.TxType = "TOKEN SELL";
    auto covenant = GenerateSmartContract();
    if (!covenant) return fail(covenant.error());
    bch::Address lock;
    lock.type = bch::AddressType::P2SH;
    // Only the script's hash goes into the output. Whoever spends it must present the full script,
    // so it has to be reproducible byte for byte.
    lock.hash = crypto::hash160(*covenant);
    lock.params = &(*wallet)->NetParams();
    if (auto s = b->AddTokenOutput(lock, tokenId, quantity); !s) return s;
    if (auto s = b->MakeTx(); !s) return s;
    return b->SignAndValidateTx();
}

// The fields carry no tags, so a reader can tell them apart only by position: marker, listing
// hash, token id, price, quantity, seller address, stock quantity, location. Changing the order or
// a width breaks the reading of records already on the chain.
Result<bch::Bytes> TokenSellTx::searchRecord(const std::string& marker, int64_t stockQuantity) const {
    auto listingId = fromHexText(SellTx.Base.TxBuilder ? SellTx.Base.TxBuilder->TxHashString : std::string());
    if (!listingId) return fail(listingId.error());
    auto tokenId = fromHexText(TokenID);
    if (!tokenId) return fail(tokenId.error());
    // 0x6a is OP_RETURN, which makes the output unspendable and free to carry data.
    bch::Bytes script{0x6a};
    bch::Bytes field;
    const auto push = [&](std::span<const uint8_t> data) { bch::appendPush(script, data); };
    push(bch::Bytes(marker.begin(), marker.end()));
    push(*listingId);
    push(*tokenId);
    field.clear();
    // Numbers are written at a fixed width, low byte first: a price of 100,000 becomes a0 86 01 00
    // 00 00 00 00.
    appendLe(field, static_cast<uint64_t>(AskingPrice), 8);
    push(field);
    field.clear();
    appendLe(field, static_cast<uint64_t>(TokenQuantity), 4);
    push(field);
    push(bch::Bytes(SellingAddrStr.begin(), SellingAddrStr.end()));
    field.clear();
    appendLe(field, static_cast<uint64_t>(stockQuantity), 4);
    push(field);
    push(bch::Bytes(InventoryLocation.begin(), InventoryLocation.end()));
    return script;
}

Status TokenSellTx::NewTokenSellSearchTransaction(const std::string& marker, int64_t stockQuantity) {
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());
    auto b = chainmote::NewTransactionBuilder((*wallet)->BuilderContext());
    SearchTx.Base.TxBuilder = b;
    SearchTx.Base.CreateDate = nowUnix();
    SearchTx.Base.TxType = "MARKET BROADCAST TX";
    auto record = searchRecord(marker, stockQuantity);
    if (!record) return fail(record.error().wrap("when doing search script serialize"));
    if (auto s = b->AddOpReturn(*record); !s) return s;
    if (auto s = b->AddOutput(config::GetRandomListingSearchAddress(), kDust); !s) return s;
    if (auto s = b->MakeTx(); !s) return s;

    // Dereferences the listing's builder, so NewTokenSellTransaction must have run before.
    fundAnnouncement(*b, *SellTx.Base.TxBuilder, (*wallet)->DbWallet().ID);
    // Made again now that the funding step has had the builder. Signing comes last, as a signature
    // would not survive a later change to the inputs or outputs.
    if (auto s = b->MakeTx(); !s) return s;
    return b->SignAndValidateTx();
}

std::string TokenSellTx::ToJson() const {
    for (const auto* base : {&SellTx.Base, &SearchTx.Base})
        if (base->TxBuilder) (void)base->TxBuilder->RawTxToJsonString();
    try {
        nlohmann::ordered_json j;
        j["tokenId"] = TokenID;
        j["assetCode"] = AssetCode;
        j["tokenDbId"] = TokenDbID;
        j["tokenName"] = TokenName;
        j["tokenTicker"] = TokenTicker;
        j["tokenQuantity"] = TokenQuantity;
        j["askingPrice"] = AskingPrice;
        j["sellingAddress"] = SellingAddrStr;
        j["commissionAddress"] = CommissionAddrStr;
        j["commission"] = CommissionAmount;
        // Repeats the rule of commissionFor for readers of the JSON. The percentage is written out
        // here, so a new rate has to be changed in both places.
        j["buyerCommission"] = {{"minimum", kDust}, {"percent", 1}};
        j["listing"] = SellTx.fields();
        j["search"] = SearchTx.fields();
        j["inventoryLocation"] = InventoryLocation;
        // dump throws on text that is not valid UTF-8, for example in a token name; the caller
        // then receives the error's text instead of JSON.
        return j.dump(4);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Falls back to the asset code when the asset type is not found, so the message still names the
// item.
std::string TokenSellTx::shortageText() const {
    auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(AssetCode);
    return tdb::maps::AsString("newTokenSellFromAssetCode_2", asset ? asset->Label : AssetCode);
}

ConfirmOutcome TokenSellTx::confirm() {
    if (auto block = isMarketActionBlocked(); block.blocked) return {fail(*block.error), true};
    log::Debug("Confirming TokenSellTx", TokenID, TokenQuantity, AskingPrice);
    auto wallet = playerWallet();
    if (!wallet) return {fail(wallet.error()), true};
    // Both builders must exist, which holds for an order returned by newTokenSell.
    auto& listingBuilder = *SellTx.Base.TxBuilder;
    auto& searchBuilder = *SearchTx.Base.TxBuilder;
    // Both fees are checked before anything is stored or sent, so an announcement with a bad fee
    // also stops its listing.
    if (auto s = searchBuilder.ValidateNetworkFees(); !s) return {s, true};
    if (auto s = listingBuilder.ValidateNetworkFees(); !s) return {s, true};
    if (!(*wallet)->IsFullySynced()) return {fail(tdb::maps::AsError("BroadcastTransaction_2")), true};
    // Equals the script locked in the listing only while the fields and the first configured
    // commission address are as they were at building time.
    auto covenant = GenerateSmartContract();
    if (!covenant) return {fail(covenant.error()), true};

    AnnouncedOrder order;
    order.kind = OrderKind::Sale;
    order.noun = "listing";
    order.duplicateText = kDuplicateListing;
    order.persistText = "failed to persist listing transaction:";
    // These pointers and the callbacks below refer to this object, so it must outlive the call to
    // sendAnnouncedOrder.
    order.order = &SellTx.Base;
    order.search = &SearchTx.Base;
    order.covenant = std::move(*covenant);
    // Works on the handle it is given, so the items leave the inventory in the same database
    // transaction that stores the order.
    order.hold = [this](tdb::AppDatabase& db) {
        return inv::Service().takeHeldItems(InventoryLocation, AssetCode, TokenQuantity, db, shortageText());
    };
    order.onSent = [this] { inv::EmitEvent(AssetCode, TokenQuantity, false); };
    // A failure is passed on whole, with the flag sendAnnouncedOrder chose; the checks above set
    // it to true themselves.
    if (auto sent = sendAnnouncedOrder(**wallet, order); !sent.status) return sent;
    log::Debug("Listing token:" + TokenID + ", asking", AskingPrice, ",quantity", TokenQuantity,
               "submitted successfully");
    return {{}, false};
}

void retryPendingAnnouncements() {
    auto wallet = playerWallet();
    if (!wallet) return;
    for (const auto& [key, row] : tdb::maps::PlayerConfigurationMap().GetMap()) {
        const std::string& name = row.Name;
        // The map holds the player's other settings too. What follows the prefix is the
        // announcement's transaction hash.
        if (!name.starts_with(kPendingBroadcastPrefix)) continue;
        const std::string searchId = name.substr(kPendingBroadcastPrefix.size());
        // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object
        // test below. Such a record could not be read at a later height either, so it is removed.
        auto doc = nlohmann::json::parse(row.Value, nullptr, false);
        bch::Bytes raw;
        if (!doc.is_object() || !doc.contains("raw") || !doc["raw"].is_string() ||
            !crypto::fromHex(doc["raw"].get<std::string>(), raw)) {
            log::Error("Dropping unreadable announcement record", name);
            removeRetryRecord(name);
            continue;
        }
        // Stored before a stop and not sent since: the wallet's start sends
        // it after its order; sent here first it would be refused and dropped.
        if ((*wallet)->IsFirstSendDue(searchId)) continue;
        bool confirmed = false;
        // If the database does not open or has no such row, the announcement counts as unconfirmed
        // and is sent again.
        if (auto opened = tdb::Open()) {
            auto stored = (*opened)->Tx.Where("TxHash", "=", searchId).FirstOrDefault();
            confirmed = stored && *stored && (*stored)->Status == 1;
        }
        if (confirmed) {
            log::Info("Announcement", searchId, "is confirmed; no more retries");
            removeRetryRecord(name);
            continue;
        }
        auto tx = bch::Transaction::parse(raw);
        if (!tx) {
            log::Error("Dropping unreadable announcement record", name);
            removeRetryRecord(name);
            continue;
        }
        auto sent = (*wallet)->BroadcastTransactionNoWalletCheck(*tx);
        const auto& rejections = sent.Rejections;
        // One peer that already has the transaction is enough to end the retries.
        const bool known =
            std::any_of(rejections.begin(), rejections.end(), [](const auto& r) { return r.alreadyKnown(); });
        // all_of is true for an empty list, hence the test for emptiness: a reject without reasons
        // must not drop the announcement. One refusal with a code other than Invalid also keeps
        // it.
        const bool invalid = sent.Outcome == BroadcastOutcome::Rejected && !rejections.empty() &&
                             std::all_of(rejections.begin(), rejections.end(), [](const auto& r) {
                                 return r.Code == chainmote::neutrino::pushtx::BroadcastErrorCode::Invalid;
                             });
        if (sent.Outcome == BroadcastOutcome::Confirmed) {
            log::Info("Announcement", searchId, "reached a memory pool");
            removeRetryRecord(name);
        } else if (known) {
            log::Info("Announcement", searchId, "is already known to a peer; no more retries");
            removeRetryRecord(name);
        } else if (invalid) {
            // Every peer that asked refused it as invalid: it can never be mined.
            log::Error("Announcement", searchId, "refused by every peer, dropping it:", sent.Err->message());
            // Undone like every own transaction, with a record a block that
            // holds it after all takes back; its undo ends the retries.
            if (auto s = (*wallet)->UndoOwnTransactions({searchId}); !s)
                log::Error("Failed to drop refused announcement", searchId, s.error());
            else
                removeRetryRecord(name);
        } else {
            // The record is left in place, and that alone makes the next call send it again. The
            // same happens above when the undo fails.
            log::Warn("Announcement", searchId, "not yet in a memory pool; sent again at the next block");
        }
    }
}

}  // namespace tlk::market
