/*
 * Builds, checks and confirms the transaction that buys a listed token, and builds the one that
 * withdraws a listing of the wallet's own. Both start from a public listing row, rebuild the
 * covenant from its fields and spend the covenant output as a forced input beside coins the
 * builder picks. The steps have a fixed order: outputs and the covenant input, then MakeTx, then
 * the unlocking scripts, then the transaction id. A purchase is checked again in confirm, against
 * the covenant, the chain and SLPDB, before storeAndSend stores and sends it; a withdrawal runs
 * its own script check while it is built.
 */
#include "market/token_accept.h"

#include "ach/achievement_service.h"
#include "chainmote/player_wallet.h"
#include "chainmote/slp/slp.h"
#include "chainmote/slpdb_client.h"
#include "config/config.h"
#include "log/log.h"
#include "market/covenant.h"
#include "market/market_blocker.h"
#include "market/order_steps.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/bch/transaction.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"
#include "utils/utils.h"
#include "utils/quoted.h"

#include <nlohmann/json.hpp>

namespace tlk::market {
namespace {

// The unlocking scripts of the covenant input, reserved in the size estimate.
constexpr int64_t kTakingUnlockReserve = 700;
constexpr int64_t kCancelUnlockReserve = 800;
// Outputs the covenant requires of a taking: the asking-output image.
constexpr std::size_t kRequiredOutputs = 3;

// Two failures are kept apart: an error in the outer result is a failed query, an empty inner
// value is a row that does not exist. With appString set, missingKey names an app string that gets
// the id; otherwise it is the message itself with the id appended.
Result<tdb::models::DbPublicListing> readListing(int32_t id, const char* missingKey, bool appString) {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto row = (*opened)->PublicListing.Where("ID", "=", id).FirstOrDefault();
    if (!row) return fail(row.error());
    if (!*row) {
        if (appString) return fail(tdb::maps::AsError(missingKey, id));
        return fail(missingKey + std::to_string(id));
    }
    return **row;
}

// The covenant output of a listing as a forced input row.
tdb::models::DbUxto covenantInput(const tdb::models::DbPublicListing& row, const bch::Bytes& covenant) {
    // The row does not hold the output's value, so kDust stands in here, and the signing and
    // checking calls get the same figure. Bitcoin Cash signatures commit to the value of the spent
    // output, so these places must change together.
    tdb::models::DbUxto u;
    u.TxHash = row.SellTxHash;
    u.Idx = row.SellTxSequence;
    u.Value = kDust;
    u.PubScript = crypto::toHex(bch::payToScriptHash(crypto::hash160(covenant)));
    return u;
}

// The sale order a listing row was made from, for its covenant.
std::shared_ptr<TokenSellTx> saleFromRow(const tdb::models::DbPublicListing& row, const std::string& tokenId,
                                         const bch::Address& seller) {
    // Carries just the fields set here, because it is made to call GenerateSmartContract and is
    // never sent itself. The token id is a separate argument since the row knows the token only by
    // its database id.
    auto sale = std::make_shared<TokenSellTx>();
    sale->TokenID = tokenId;
    sale->TokenQuantity = row.Quantity;
    sale->AskingPrice = row.AskingValue;
    sale->SellingAddress = seller;
    sale->SellingAddrStr = row.SellingAddressStr;
    return sale;
}

}  // namespace

Result<std::shared_ptr<TokenSaleAcceptTx>> newTokenSellAcceptFromId(int32_t listingId,
                                                                    const CheckingScripts& scripts) {
    auto row = readListing(listingId, "newTokenSellAcceptFromId_1", true);
    if (!row) return fail(row.error());
    // The closed check belongs to this entry point; newTokenSellAccept takes the row it is given
    // without looking at IsClosed.
    if (row->IsClosed == 1) return fail(tdb::maps::AsError("newTokenSellAcceptFromId_2", listingId));
    return newTokenSellAccept(scripts, *row);
}

// Copies the row and the token's catalogue data into the order, adds the outputs in the covenant's
// order, forces the covenant output in as an input, lets MakeTx complete the transaction and then
// unlocks every input. Nothing is stored or sent here; that waits for confirm, which reads the
// same PublicListing copy again.
Result<std::shared_ptr<TokenSaleAcceptTx>> newTokenSellAccept(const CheckingScripts& scripts,
                                                              const tdb::models::DbPublicListing& row) {
    using namespace tdb::maps;
    auto token = SlpTokenMap().GetSlpTokenByDbID(row.SlpTokenID);
    if (!token) return fail("unknown token with dbId:" + std::to_string(row.SlpTokenID));
    auto asset = AssetMap().GetAssetTypeByTokenHex(token->TokenID);
    if (!asset) return fail("unknown asset type with token Id:" + token->TokenID);
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error().wrap(""));
    auto seller = bch::DecodeAddress(row.SellingAddressStr, (*wallet)->NetParams());
    if (!seller) return fail(seller.error().wrap(""));

    auto order = std::make_shared<TokenSaleAcceptTx>();
    auto b = chainmote::NewTransactionBuilder((*wallet)->BuilderContext());
    order->Base.TxBuilder = b;
    order->Base.CreateDate = nowUnix();
    order->Base.TxType = "TOKEN SELL CONFIRM";
    order->ListingTransactionHash = row.SellTxHash;
    order->TokenId = token->TokenID;
    order->AssetCode = asset->Code;
    order->TokenName = token->Name;
    order->TokenTicker = token->Ticker;
    order->TokenQuantity = row.Quantity;
    order->AskingPrice = row.AskingValue;
    order->SellingAddrStr = row.SellingAddressStr;
    order->SellingAddress = *seller;
    order->PublicListing = row;

    auto tokenBytes = fromHexText(token->TokenID);
    if (!tokenBytes) return fail(tokenBytes.error().wrap(""));
    // In an SLP send the n-th amount belongs to output n, output 0 being this record. A listing of
    // 5 gives {0, 0, 5}: nothing to the seller's price at output 1, nothing to the commission at
    // output 2, and all 5 to the taker's output 3.
    auto send = chainmote::slp::CreateOpReturnSend(1, *tokenBytes, {0, 0, static_cast<uint64_t>(row.Quantity)});
    if (!send) return fail(send.error().wrap(""));
    log::Debug("SlpRet script:", crypto::toHex(*send));
    if (auto s = b->AddOpReturn(*send); !s) return fail(s.error().wrap(""));
    // The price must be output 1 and the commission output 2. The covenant compares the first
    // three outputs with the listing's image, so another order, amount or address here makes the
    // covenant input fail.
    if (auto s = b->AddOutput(*seller, row.AskingValue); !s) return fail(s.error().wrap(""));
    const int64_t commission = commissionFor(row.AskingValue);
    log::Debug("The bidding commission on sales is:", commission);
    auto commissionAddress = firstCommissionAddress();
    if (!commissionAddress) return fail(commissionAddress.error());
    if (auto s = b->AddOutput(*commissionAddress, commission); !s) return fail(s.error().wrap(""));
    // Output 3, which receives the tokens, lies after the three outputs the covenant requires, so
    // leaving it out for a dummy token does not disturb the covenant.
    if (!utils::IsDummyToken(token->TokenID)) {
        auto change = (*wallet)->GetChangeDbAddress();
        if (!change) return fail(change.error());
        if (auto s = b->AddOutputFromStr(change->BchAddr, kDust); !s) return fail(s.error().wrap(""));
    }

    auto covenant = order->GetSmartContract();
    if (!covenant) return fail(covenant.error().wrap(""));
    // The index is kept because later steps must tell this input from the wallet's coins: the
    // unlocking below, validateListingInput and takingCoinInputs all use it.
    order->listingScriptInputIdx = b->AddInput(covenantInput(row, *covenant));
    order->listingScriptInputValue = kDust;
    // Must come before MakeTx, which settles size and fee while the covenant's unlocking script
    // does not exist yet.
    b->SetCustomSignatureLen(kTakingUnlockReserve);
    if (auto s = b->MakeTx(); !s) return fail(s.error().wrap(""));

    const auto idx = order->listingScriptInputIdx;
    // Made from the finished raw transaction, so outputs and inputs must not change after this. No
    // wallet key goes in: the covenant branch is opened by the shape of the transaction, not by
    // the seller's consent.
    auto unlock = getSmartContractSignature(b->RawTx, *covenant, idx, kRequiredOutputs, kDust);
    if (!unlock) return fail(unlock.error().wrap("Failed to sign listing input"));
    b->RawTx.inputs[idx].script = *unlock;
    // The remaining inputs are the wallet's own coins and take ordinary signatures. The covenant
    // input is skipped, as signing it like a coin would replace the script just set.
    for (std::size_t i = 0; i < b->FinancingUxtos.size(); ++i) {
        if (i == idx) continue;
        if (auto s = b->SignInput(static_cast<int>(i)); !s)
            return fail(s.error().wrap("Failed to sign input:" + std::to_string(i)));
    }
    // The covenant's unlocking script is part of the id.
    b->TxHashString = b->RawTx.txid();

    // An optional early check, and just the first script is used. Without scripts the order is
    // returned unchecked, and confirm runs the script engine in any case.
    if (scripts && !scripts->empty()) {
        if (auto s = order->validateListingInput(scripts->front()); !s) {
            log::Debug(order->ToJson());
            return fail(s.error().wrap(""));
        }
    }
    order->TotalToPay = b->TotalAmountRequired;
    return order;
}

// The outpoints of the wallet coins that pay for the purchase, without the listing's own output.
// With three inputs and the covenant at index 0, inputs 1 and 2 are returned; before a builder is
// set the list is empty.
std::vector<std::pair<std::string, uint32_t>> TokenSaleAcceptTx::takingCoinInputs() const {
    std::vector<std::pair<std::string, uint32_t>> out;
    if (!Base.TxBuilder) return out;
    const auto& inputs = Base.TxBuilder->RawTx.inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (i != listingScriptInputIdx)
            out.emplace_back(bch::hashToHex(inputs[i].prevout.hash), inputs[i].prevout.index);
    return out;
}

// Rebuilds the sale from PublicListing, TokenId and SellingAddress on each call and replaces
// tempListingTransaction. If one of these changes after the transaction is built, the covenant
// hashes differently and the check in confirm refuses the order.
Result<bch::Bytes> TokenSaleAcceptTx::GetSmartContract() {
    tempListingTransaction = saleFromRow(PublicListing, TokenId, SellingAddress);
    return tempListingTransaction->GenerateSmartContract();
}

// Needs a built transaction, since the builder is dereferenced at once. The script engine gets the
// value of the spent output as well as its locking script, because the signature check covers
// both.
Status TokenSaleAcceptTx::validateListingInput(const bch::Bytes& lockingScript) const {
    const auto& b = *Base.TxBuilder;
    if (auto s = bch::verifyInput(b.RawTx, listingScriptInputIdx, lockingScript, listingScriptInputValue); !s)
        return fail(s.error().wrap("Failed to validate"));
    log::Debug("Validated successfully");
    return {};
}

std::string TokenSaleAcceptTx::ToJson() const {
    if (Base.TxBuilder) (void)Base.TxBuilder->RawTxToJsonString();
    // Parsing the base transaction's text can throw, and so can dump when a string is not valid
    // UTF-8, which a published row may contain. The caller then gets the exception's text in place
    // of JSON.
    try {
        nlohmann::ordered_json j;
        j["listingTransactionHash"] = ListingTransactionHash;
        j["tokenId"] = TokenId;
        j["assetCode"] = AssetCode;
        j["tokenName"] = TokenName;
        j["tokenTicker"] = TokenTicker;
        j["tokenQuantity"] = TokenQuantity;
        j["askingPrice"] = AskingPrice;
        j["totalToPay"] = TotalToPay;
        j["sellingAddrStr"] = SellingAddrStr;
        j["sellingAddress"] = SellingAddress.CashAddr(true);
        j["commissionModel"] = {{"minimum", Commission.Minimum}, {"percent", Commission.Percent}};
        const auto& r = PublicListing;
        j["publicListing"] = {{"ID", r.ID},
                              {"Type", r.Type},
                              {"InsertDate", r.InsertDate},
                              {"AskingValue", r.AskingValue},
                              {"Quantity", r.Quantity},
                              {"StockOptionQuantity", r.StockOptionQuantity},
                              {"SellTxHash", r.SellTxHash},
                              {"SellTxSequence", r.SellTxSequence},
                              {"SlpTokenID", r.SlpTokenID},
                              {"SellingAddressStr", r.SellingAddressStr},
                              {"WalletID", r.WalletID},
                              {"Location", r.Location},
                              {"IsClosed", r.IsClosed},
                              {"IsProcessed", r.IsProcessed},
                              {"BuyersAddress", r.BuyersAddress}};
        // Base.ToJson returns text; parsing it first nests it as an object instead of one long
        // escaped string.
        j["baseTransaction"] = nlohmann::ordered_json::parse(Base.ToJson());
        return j.dump(4);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Runs the local checks first, then the proof from the chain, then the SLPDB query, and stores or
// sends nothing until all have passed. A refusal before storeAndSend carries true as the outcome's
// second value.
ConfirmOutcome TokenSaleAcceptTx::confirm() {
    using namespace tdb::maps;
    if (auto block = isMarketActionBlocked(); block.blocked) return {fail(*block.error), true};
    if (!AssetMap().GetAssetTypeByTokenHex(TokenId))
        return {fail("unkown token, cannot proceed, tokenid:" + TokenId), true};
    // A dummy token needs a known location in place of the SLPDB check further down. The default
    // replaces SAT-LAKE in a local copy, so the row keeps its own code.
    if (utils::IsDummyToken(TokenId)) {
        std::string code = PublicListing.Location;
        if (code == "SAT-LAKE") code = InvLocationMap().GetDefaultLocation().Code;
        if (!InvLocationMap().GetLocationByCode(code)) return {fail("no such location:" + utils::Quoted(code)), true};
    }

    // The covenant input must satisfy the covenant rebuilt from the row.
    auto covenant = GetSmartContract();
    if (!covenant) return {fail(covenant.error()), true};
    // The same lock goes into the script check and into the listing claim, so both speak of one
    // output: the one the transaction spends is the one the chain has to show.
    const bch::Bytes lock = bch::payToScriptHash(crypto::hash160(*covenant));
    if (auto s = validateListingInput(lock); !s) return {s, true};

    auto wallet = playerWallet();
    if (!wallet) return {fail(wallet.error()), true};
    // A client behind the chain cannot find the listing; say why instead.
    if (!(*wallet)->IsFullySynced()) return {fail(AsError("BroadcastTransaction_2")), true};
    auto chain = (*wallet)->ChService();
    // The negative index is refused before the cast below, where -1 would turn into 4294967295 and
    // name an output that does not exist.
    if (!chain || PublicListing.SellTxSequence < 0) return {fail(std::string(kListingUnverified)), true};
    const ListingClaim claim{PublicListing.SellTxHash, static_cast<uint32_t>(PublicListing.SellTxSequence), lock,
                             TokenId, PublicListing.Quantity, PublicListing.InsertDate};
    if (auto s = proveListing(*chain, claim); !s) return {s, true};

    // The chain cannot tell whether the covenant output's tokens are real;
    // only the token's transaction graph, which SLPDB walks, can.
    if (!utils::IsDummyToken(TokenId)) {
        // No answer counts as a refusal too, but with a text that asks the player to try again, as
        // the tokens may still turn out to be valid.
        switch (chainmote::checkSlpTransaction(PublicListing.SellTxHash, TokenId)) {
            case chainmote::SlpValidity::Valid:
                break;
            case chainmote::SlpValidity::Invalid:
                return {fail(std::string(kListingUnverified)), true};
            case chainmote::SlpValidity::Unknown:
                return {fail(std::string(kListingTokensUnchecked)), true};
        }
    }

    auto out = storeAndSend(Base, true);
    if (!out.status) return out;
    // From here on the purchase stands, so a failed achievement is logged and does not change the
    // outcome. A GOLD-LOTTERY listing fires both events.
    if (PublicListing.Type == "GOLD-LOTTERY") {
        if (auto s = ach::Service().FireAchievementEvent("caught the gold fish"); !s)
            log::Error("Failed to fire achievement", s.error());
    }
    if (auto s = ach::Service().FireAchievementEvent("bought-an-item-of-the-market"); !s)
        log::Error("Failed to fire achievement", s.error());
    return out;
}

Result<std::shared_ptr<TokenSellCancelTransaction>> cancelSellByListingID(int32_t listingId,
                                                                          const CheckingScripts&) {
    // With appString false the text is used as it stands, so a missing row 7 reads "there is not
    // listing with id:7".
    auto row = readListing(listingId, "there is not listing with id:", false);
    if (!row) return fail(row.error());
    return cancelSell(*row);
}

// Spends the listing's covenant output through the owner branch and sends the tokens to the
// wallet's change address. The returned record is signed and has passed the script engine, but is
// neither stored nor sent.
Result<std::shared_ptr<TokenSellCancelTransaction>> cancelSell(const tdb::models::DbPublicListing& row) {
    using namespace tdb::maps;
    if (row.IsClosed == 1) return fail(AsError("cancelSell_1", row.ID));
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());
    // The owner branch needs the key of the selling address, so a listing of another wallet is
    // turned away before anything is built.
    if (!(*wallet)->Addresses().IsAddressForWallet(row.SellingAddressStr))
        return fail("cannot cancel listing with id:" + std::to_string(row.ID) +
                    " as it does not belong to the current wallet");
    auto token = SlpTokenMap().GetSlpTokenByDbID(row.SlpTokenID);
    if (!token) return fail("the tokenId:" + std::to_string(row.SlpTokenID) + " does not exists");
    if (!AssetMap().GetAssetTypeByTokenHex(token->TokenID))
        return fail("the asset type for the token:" + token->TokenID + " does not exists");
    auto seller = bch::DecodeAddress(row.SellingAddressStr, (*wallet)->NetParams());
    if (!seller) return fail(seller.error());
    // Checked before the covenant, whose send record needs the same bytes.
    auto tokenBytes = fromHexText(token->TokenID);
    if (!tokenBytes) return fail("bad token id:" + token->TokenID);

    auto covenant = saleFromRow(row, token->TokenID, *seller)->GenerateSmartContract();
    if (!covenant) return fail(covenant.error());
    log::Debug("The script is", crypto::toHex(*covenant));

    auto record = std::make_shared<TokenSellCancelTransaction>();
    auto b = chainmote::NewTransactionBuilder((*wallet)->BuilderContext());
    record->Base.TxBuilder = b;
    record->Base.CreateDate = nowUnix();
    record->Base.TxType = "TOKEN SELL CANCEL";
    b->IsTokenCancel = true;
    auto input = covenantInput(row, *covenant);
    // covenantInput leaves the token fields unset. Here the builder is told which tokens the input
    // carries and how many, matching the amount the send record below gives out.
    input.SlpTokenID = token->ID;
    input.SlpQuantity = row.Quantity;
    log::Debug("inputUxto.PubScript", input.PubScript);
    // Added first, so the covenant is input 0; the signing and the final check below rely on that
    // fixed index.
    b->AddInput(input);

    // One amount, for output 1: a listing of 5 gives {5}, so the wallet's dust output must
    // directly follow this record to receive the tokens.
    auto send = chainmote::slp::CreateOpReturnSend(1, *tokenBytes, {static_cast<uint64_t>(row.Quantity)});
    if (!send) return fail(send.error());
    if (auto s = b->AddOpReturn(*send); !s) return fail(s.error());
    auto change = (*wallet)->GetChangeDbAddress();
    if (!change) return fail(change.error());
    if (auto s = b->AddOutputFromStr(change->BchAddr, kDust); !s) return fail(s.error());
    // A seller that is not a shop address adds a dust output to the first configured shop address,
    // as output 2. The empty check comes first because front() needs an element.
    if (!config::IsShopAddress(*seller)) {
        const auto& shops = config::GetConfig()->shopBchAddresses;
        if (shops.empty()) return fail("no shop address is configured");
        if (auto s = b->AddOutput(shops.front(), kDust); !s) return fail(s.error());
    }
    b->SetCustomSignatureLen(kCancelUnlockReserve);
    if (auto s = b->MakeTx(); !s) return fail(s.error());
    // Starts at 1 because input 0 is the covenant, which the wallet's normal signing does not
    // unlock.
    for (std::size_t i = 1; i < b->FinancingUxtos.size(); ++i) {
        if (auto s = b->SignInput(static_cast<int>(i)); !s)
            return fail(s.error().wrap("Failed to sign input:" + std::to_string(i)));
    }
    // The key is looked up by the seller's own locking script, since the covenant output shows a
    // script hash and names no key.
    const bch::Bytes ownerLock = bch::payToAddress(*seller);
    {
        // The owner's key lives only for the signature.
        auto key = b->GetProperKey(ownerLock, b->FinancingUxtos.front());
        if (!key) return fail(key.error());
        auto unlock = getOwnerSignature(b->RawTx, *covenant, 0, *key, kDust);
        if (!unlock) return fail(unlock.error());
        log::Debug("the sig script is:", crypto::toHex(*unlock));
        b->RawTx.inputs[0].script = *unlock;
    }
    b->TxHashString = b->RawTx.txid();
    // Runs for each withdrawal, with no script needed from the caller. A mismatch, such as a row
    // whose fields no longer give the listed covenant's unlocking rules, should surface here as an
    // error instead of a record.
    if (auto s = bch::verifyInput(b->RawTx, 0, bch::payToScriptHash(crypto::hash160(*covenant)), kDust); !s)
        return fail(s.error().wrap("Failed to validate"));
    log::Debug("Validated successfully");
    return record;
}

}  // namespace tlk::market
