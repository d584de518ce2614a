/*
 * Builds, checks and sends the transaction that fills another player's bid, and builds the one
 * that withdraws an own bid. A stored bidding row is the source for both: the covenant is rebuilt
 * from it, becomes the hash the spent output is locked to, and is used again to make the unlocking
 * script. Building ends with a signed order whose covenant input has passed the script engine;
 * confirm repeats the checks that time can change, proves the bid on the chain, stores, then
 * sends. Outputs must be final before inputs are put in order, and inputs in order before signing,
 * or the signatures would not fit the transaction.
 */
#include "market/token_buy_accept.h"

#include "ach/achievement_service.h"
#include "chainmote/player_wallet.h"
#include "config/config.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "market/covenant.h"
#include "market/listing_proof.h"
#include "market/market_blocker.h"
#include "market/order_steps.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>

namespace tlk::market {
namespace {

using chainmote::PlayerWallet;

// The unlocking scripts of the covenant input, reserved in the size estimate.
constexpr int64_t kFillUnlockReserve = 700;
constexpr int64_t kBidCancelUnlockReserve = 300;
// Outputs the covenant requires of a fill: the bid's image.
constexpr std::size_t kBidRequiredOutputs = 2;
// The covenant input sorts before every other input of a fill.
constexpr int64_t kCovenantOrderNo = -999;
// Inputs that are no wallet row yet carry ids of their own below zero: the
// builder tells its inputs apart by id, and no stored row is ever marked
// spent through them.
constexpr int32_t kCovenantRowId = -1;
// confirm replaces this id and the next with those of the stored helper outputs, once the helper
// has been written and before the fill is.
constexpr int32_t kHelperTokensRowId = -2;
constexpr int32_t kHelperChangeRowId = -3;
// The wait between the helper transfer and the fill.
constexpr std::chrono::seconds kHelperWait{3};

// A database failure passes on its own error, while an absent row gives the caller's text with the
// id appended, so the text should end where a number can follow.
Result<tdb::models::DbPublicBidding> readBidding(int32_t id, const std::string& missing) {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto row = (*opened)->PublicBidding.Where("ID", "=", id).FirstOrDefault();
    if (!row) return fail(row.error());
    if (!*row) return fail(missing + std::to_string(id));
    return **row;
}

// The bid a row was made from, for its covenant.
std::shared_ptr<TokenBuyTx> bidFromRow(const tdb::models::DbPublicBidding& row, const std::string& tokenId,
                                       const bch::Address& bidder) {
    // Only what the row can supply is set, and the buy and search records stay at their defaults.
    // The object serves to regenerate the covenant and is not meant to be confirmed. Quantity,
    // token and address must be the ones the bid was made with, or the script hash will not match
    // the output on the chain.
    auto bid = std::make_shared<TokenBuyTx>();
    bid->TokenId = tokenId;
    bid->TokenQuantity = row.Quantity;
    bid->OfferingPrice = row.BiddingValue;
    bid->BuyingAddress = bidder;
    bid->BuyingAddrStr = row.BiddingAddress;
    return bid;
}

// The covenant output of a bid as a forced input row.
tdb::models::DbUxto covenantInput(const tdb::models::DbPublicBidding& row, const bch::Bytes& covenant) {
    // The row is made up in memory from the bidding row and names neither a wallet nor a token,
    // because the output holds the bidder's satoshis.
    tdb::models::DbUxto u;
    u.TxHash = row.BiddingTxHash;
    u.Idx = row.BiddingTxSequence;
    u.Value = row.BiddingValue;
    // The lock is derived from the rebuilt covenant and not read from anywhere: the output script
    // holds only the covenant's 20-byte hash, and the covenant itself is revealed when the output
    // is spent.
    u.PubScript = crypto::toHex(bch::payToScriptHash(crypto::hash160(covenant)));
    u.ID = kCovenantRowId;
    return u;
}

// Hash and index are compared together, since two outputs of one transaction share the hash.
bool isCovenant(const chainmote::FinancingUxto& f, const tdb::models::DbPublicBidding& row) {
    return f.DbUxto.TxHash == row.BiddingTxHash && f.DbUxto.Idx == row.BiddingTxSequence;
}

// Preparation, confirmation and the inventory removal share this text, so the player reads the
// same message wherever the shortage shows up.
std::string shortageText(const std::string& label, const std::string& location) {
    return "you do not have enough quantity of " + label + " at location " + location;
}

// The builder sorts its financing list by order number but leaves the raw
// inputs in the order it chose them; signing pairs entry i with input i, so
// the raw inputs follow the sorted list.
Status alignInputs(chainmote::WalletTransactionBuilder& b) {
    // Keyed by transaction hash and output index, which together name an output uniquely. A sorted
    // entry can then find its raw input wherever the builder put it.
    std::map<std::pair<std::string, int32_t>, bch::TxIn> byOutpoint;
    for (const auto& in : b.RawTx.inputs)
        byOutpoint.emplace(std::pair{bch::hashToHex(in.prevout.hash), static_cast<int32_t>(in.prevout.index)}, in);
    // A repeated outpoint collapses to one map entry: three raw inputs with one repeated give a
    // map of 2 against 3 financing entries, which is refused here. A raw input without a financing
    // entry of its own shows up in the same way.
    if (byOutpoint.size() != b.FinancingUxtos.size()) return fail("the fill spends one output twice");
    std::vector<bch::TxIn> inputs;
    inputs.reserve(b.FinancingUxtos.size());
    for (const auto& f : b.FinancingUxtos) {
        auto it = byOutpoint.find({f.DbUxto.TxHash, f.DbUxto.Idx});
        if (it == byOutpoint.end()) return fail("the fill lost its input " + f.DbUxto.TxHash);
        inputs.push_back(it->second);
    }
    // This must happen before signing, as signatures commit to the inputs and are made by
    // position.
    b.RawTx.inputs = std::move(inputs);
    return {};
}

}  // namespace

// Other codes pass through unchanged, so resolving a code twice does no harm. newTokenBuyAccept
// relies on that: it keeps the resolved code in the order's row, and confirm and
// removeFromInventory resolve it again. Once resolved to a concrete place, the order keeps to it
// even if the player's home changes.
std::string resolveBidLocation(const std::string& location) {
    if (location == "SAT-LAKE") return tdb::maps::InvLocationMap().GetDefaultLocation().Code;
    return location;
}

// Reads only and reserves nothing, so the answer can be out of date by the time of confirming. An
// unknown token or a missing inventory line counts as insufficient. An exact match is enough: a
// line of 5 covers a bid for 5, a line of 4 does not.
bool isInventoryBidSufficient(const std::string& location, const std::string& tokenId, int64_t quantity) {
    using namespace tdb::maps;
    auto asset = AssetMap().GetAssetTypeByTokenHex(tokenId);
    if (!asset) return false;
    const std::string code = resolveBidLocation(location);
    auto line = InventoryMap().GetInventoryItemByAssetCode(code, asset->Code);
    if (line) log::Fine("The inventory item when accepting bid", line->ID, line->Quantity);
    else log::Fine("There is no inventory entry at", code, "for asset", asset->Code, "req.quantity", quantity);
    return line && line->Quantity >= quantity;
}

Result<std::shared_ptr<TokenBuyAcceptTx>> newTokenBuyAcceptFromId(int32_t biddingId, const CheckingScripts& scripts) {
    auto row = readBidding(biddingId, "there is no such biddingId:");
    if (!row) return fail(row.error());
    // newTokenBuyAccept does not look at IsClosed, so a caller that hands it a row directly has to
    // settle this first.
    if (row->IsClosed == 1) return fail("the biddingId:" + std::to_string(biddingId) + " is closed");
    return newTokenBuyAccept(scripts, *row);
}

// Only builds the transfer; confirm stores and sends it. The recipient is the wallet's own change
// address, so if the fill fails after the helper went out, the tokens are still the player's.
Result<chainmote::TokenTransferTransaction> makeTokenAcceptHelperUxto(const tdb::models::DbPublicBidding& row) {
    auto token = tdb::maps::SlpTokenMap().GetSlpTokenByDbID(row.SlpTokenID);
    if (!token) return fail("unknown token with dbId:" + std::to_string(row.SlpTokenID));
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());
    auto change = (*wallet)->GetChangeDbAddress();
    if (!change) return fail(change.error());
    log::Fine("The change address is", change->BchAddr, "Id:", change->ID);
    return chainmote::NewTokenTransferTransaction(**wallet, token->TokenID, change->BchAddr, row.Quantity);
}

// Works in a fixed order: stock check, helper, covenant input, outputs, helper inputs, MakeTx,
// input order, signatures, id, engine check. A failure at one step returns at once, and nothing
// has been sent by then.
Result<std::shared_ptr<TokenBuyAcceptTx>> newTokenBuyAccept(const CheckingScripts& scripts,
                                                            const tdb::models::DbPublicBidding& source) {
    using namespace tdb::maps;
    // A copy, so that the resolved location ends up in the order without changing the caller's
    // row.
    auto row = source;
    auto token = SlpTokenMap().GetSlpTokenByDbID(row.SlpTokenID);
    if (!token) return fail("unknown token with dbId:" + std::to_string(row.SlpTokenID));
    auto asset = AssetMap().GetAssetTypeByTokenHex(token->TokenID);
    if (!asset) return fail("unknown asset type with token Id:" + token->TokenID);
    row.Location = resolveBidLocation(row.Location);
    if (!isInventoryBidSufficient(row.Location, token->TokenID, row.Quantity))
        return fail(shortageText(asset->Label, row.Location));

    std::optional<chainmote::TokenTransferTransaction> helper;
    if (!utils::IsDummyToken(token->TokenID)) {
        auto registered = SlpTokenMap().GetSlpTokenByDbID(row.SlpTokenID);
        if (!registered) return fail("you do not have enough tokens to make this bid");
        // With 20 registered and a bid for 5, a helper splits off exactly 5. With 20 registered
        // and a bid for 20 there is nothing to split, and the fill spends the wallet's tokens
        // directly.
        if (row.Quantity < registered->Quantity) {
            log::Debug("Making helper tx for token transfer");
            auto made = makeTokenAcceptHelperUxto(row);
            if (!made) {
                log::Error("Failed to make token transfer tx due to", made.error());
                return fail(made.error());
            }
            log::Debug(made->ToJson());
            helper = std::move(*made);
        }
    }

    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error().wrap(""));
    auto bidder = bch::DecodeAddress(row.BiddingAddress, (*wallet)->NetParams());
    if (!bidder) return fail(bidder.error().wrap(""));

    auto order = std::make_shared<TokenBuyAcceptTx>();
    auto b = chainmote::NewTransactionBuilder((*wallet)->BuilderContext());
    // The order and the local b share one builder, so what is added below is what confirm later
    // validates, stores and sends.
    order->Base.TxBuilder = b;
    order->Base.CreateDate = nowUnix();
    order->Base.TxType = "TOKEN BUY CONFIRM";
    order->TokenTransferTx = helper;
    order->BiddingTransactionHash = row.BiddingTxHash;
    order->TokenId = token->TokenID;
    order->AssetCode = asset->Code;
    order->TokenName = token->Name;
    order->TokenTicker = token->Ticker;
    order->TokenQuantity = row.Quantity;
    order->OfferingPrice = row.BiddingValue;
    order->BuyerAddrStr = row.BiddingAddress;
    order->BuyerAddress = *bidder;
    order->PublicBidding = row;
    order->TokenBuyTxType = row.Type;
    order->biddingScriptInputValue = row.BiddingValue;
    // Kept in the order because confirm regenerates the covenant from it for its own engine check.
    order->tempBiddingTransaction = bidFromRow(row, token->TokenID, *bidder);
    auto covenant = order->tempBiddingTransaction->GenerateSmartContract();
    if (!covenant) return fail(covenant.error().wrap("Failed to generate locking script"));

    log::Debug("Adding bidding input", row.BiddingTxHash, "idx:", row.BiddingTxSequence, "amount:", row.BiddingValue);
    b->AddPositionedInput(covenantInput(row, *covenant), kCovenantOrderNo);

    log::Debug("Sending", row.Quantity, "to", row.BiddingAddress, "of token", token->TokenID);
    // The token output has to be added before the shop's. The covenant checks the first two
    // outputs, the send record and the bidder's 546 satoshis, and a shop output ahead of them
    // would break that image.
    if (auto s = b->AddTokenOutput(*bidder, token->TokenID, row.Quantity); !s) return fail(s.error().wrap(""));
    const auto& shops = config::GetConfig()->shopBchAddresses;
    if (shops.empty()) return fail("no shop address is configured");
    if (auto s = b->AddOutput(shops.front(), kDust); !s) return fail(s.error().wrap(""));

    if (helper) {
        const auto& hb = *helper->Base.TxBuilder;
        // The fill refers to the helper by this id before the helper has been sent. Changing the
        // helper from here on would change its id and leave the fill spending outputs that do not
        // exist.
        const std::string helperId = hb.TxHashString;
        log::Debug("Adding helper tx input", helperId, "idx:", 1, "tokens:", row.Quantity);
        tdb::models::DbUxto tokens;
        tokens.ID = kHelperTokensRowId;
        tokens.WalletID = (*wallet)->DbWallet().ID;
        tokens.TxHash = helperId;
        // In a token send, output 0 is the data record and the first amount goes to output 1, so
        // that is where the helper's tokens sit.
        tokens.Idx = 1;
        tokens.Value = hb.RawTx.outputs.at(1).value;
        tokens.PubScript = crypto::toHex(hb.RawTx.outputs.at(1).script);
        tokens.SlpTokenID = token->ID;
        // The same amount as the fill's token output, so no tokens are left over and the send
        // record keeps its single amount.
        tokens.SlpQuantity = row.Quantity;
        // Order number 0 places the helper's outputs behind the covenant input at -999.
        b->AddPositionedInput(tokens, 0);
        // CashBack is null when the helper left no change; the fill then takes only the token
        // output from it.
        if (hb.CashBack) {
            log::Debug("Adding cashback from token helper tx input", helperId, hb.CashBack->Sequence,
                       hb.CashBack->Amount);
            tdb::models::DbUxto coins;
            coins.ID = kHelperChangeRowId;
            coins.WalletID = (*wallet)->DbWallet().ID;
            coins.TxHash = helperId;
            coins.Idx = hb.CashBack->Sequence;
            coins.Value = hb.CashBack->Amount;
            coins.PubScript = hb.CashBack->PubScriptHex;
            b->AddPositionedInput(coins, 0);
        }
        // The helper is not stored yet, so the wallet still regards the coins it spends as free.
        // Without this the builder could pick one of them for the fill, and the two transactions
        // would conflict.
        for (const auto& in : hb.FinancingUxtos) b->AddInputIgnore(in.DbUxto);
    }

    // Must be set before MakeTx, which needs the size for the fee. The real unlocking script
    // cannot exist yet, because it is made from the finished transaction.
    b->SetCustomSignatureLen(kFillUnlockReserve);
    if (auto s = b->MakeTx(); !s) return fail(s.error().wrap(""));
    // The bidder's wallet knows a fill only by its first input.
    if (auto s = alignInputs(*b); !s) return fail(s.error());
    if (b->FinancingUxtos.empty() || !isCovenant(b->FinancingUxtos.front(), row))
        return fail("the covenant input is not the first input of the fill");
    log::Debug(order->ToJson());

    for (std::size_t i = 0; i < b->FinancingUxtos.size(); ++i) {
        if (isCovenant(b->FinancingUxtos[i], row)) {
            order->biddingScriptInputIdx = i;
            // No wallet key is passed: this branch is satisfied by the transaction's own shape,
            // its first two outputs above all. That is why it can only be made once outputs and
            // input order are final.
            auto unlock = getSmartContractSignature(b->RawTx, *covenant, i, kBidRequiredOutputs, row.BiddingValue);
            if (!unlock) return fail(unlock.error().wrap("Failed to sign listing input"));
            b->RawTx.inputs[i].script = *unlock;
        } else if (auto s = b->SignInput(static_cast<int>(i)); !s) {
            return fail(s.error().wrap("Failed to sign input:" + std::to_string(i)));
        }
    }
    // The covenant's unlocking script is part of the id.
    b->TxHashString = b->RawTx.txid();

    // The engine check runs whether or not the caller passed checking scripts.
    const bch::Bytes lock = scripts && !scripts->empty() ? scripts->front() : bch::payToScriptHash(crypto::hash160(*covenant));
    // A script passed by the caller takes precedence here over the one derived from the covenant.
    // confirm checks against the derived one in either case.
    if (auto s = order->validateListingInput(lock); !s) {
        log::Debug(order->ToJson());
        return fail(s.error().wrap(""));
    }
    return order;
}

// The amount goes in with the script because signature hashes on this chain cover the value of the
// spent output; with a different value the check would fail even for a correct script.
Status TokenBuyAcceptTx::validateListingInput(const bch::Bytes& lockingScript) const {
    const auto& b = *Base.TxBuilder;
    if (auto s = bch::verifyInput(b.RawTx, biddingScriptInputIdx, lockingScript, biddingScriptInputValue); !s)
        return fail(s.error().wrap("Failed to validate"));
    log::Debug("Validated successfully");
    return {};
}

Status TokenBuyAcceptTx::removeFromInventory(const std::string& location, const std::string& assetCode,
                                             int64_t quantity, tdb::AppDatabase& db) const {
    const std::string code = resolveBidLocation(location);
    auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(assetCode);
    // The removal uses the caller's open database transaction, so a rollback in confirm also
    // brings the items back.
    return inv::Service().takeHeldItems(code, assetCode, quantity, db,
                                        shortageText(asset ? asset->Label : assetCode, code));
}

std::string TokenBuyAcceptTx::ToJson() const {
    if (Base.TxBuilder) {
        // Returns only a status and leaves its text with the builder, so it has to run before Base
        // is rendered below. On failure the caller gets the error's text in place of JSON.
        if (auto s = Base.TxBuilder->RawTxToJsonString(); !s) return s.error().message();
    }
    try {
        nlohmann::ordered_json j;
        // If the helper's text is not JSON, parse throws, and the catch below returns the
        // exception's message as the result.
        j["TokenTransferTx"] = TokenTransferTx ? nlohmann::ordered_json::parse(TokenTransferTx->ToJson())
                                               : nlohmann::ordered_json(nullptr);
        j["BiddingTransactionHash"] = BiddingTransactionHash;
        j["TokenId"] = TokenId;
        j["AssetCode"] = AssetCode;
        j["TokenName"] = TokenName;
        j["TokenTicker"] = TokenTicker;
        j["TokenQuantity"] = TokenQuantity;
        j["OfferingPrice"] = OfferingPrice;
        j["BuyerAddrStr"] = BuyerAddrStr;
        // An address that was never decoded has no params and is rendered as an empty string.
        j["BuyerAddress"] = BuyerAddress.params ? BuyerAddress.CashAddr(true) : std::string();
        j["buyerCommission"] = chainmote::CommissionModel{}.toJson();
        const auto& r = PublicBidding;
        j["PublicBidding"] = {{"ID", r.ID},
                              {"InsertDate", r.InsertDate},
                              {"BiddingValue", r.BiddingValue},
                              {"Quantity", r.Quantity},
                              {"BiddingTxHash", r.BiddingTxHash},
                              {"BiddingTxSequence", r.BiddingTxSequence},
                              {"SlpTokenID", r.SlpTokenID},
                              {"BiddingAddress", r.BiddingAddress},
                              {"Type", r.Type},
                              {"Location", r.Location},
                              {"WalletID", r.WalletID},
                              {"IsClosed", r.IsClosed}};
        j["TokenBuyTxType"] = TokenBuyTxType;
        // The common record's keys sit at the top level.
        const nlohmann::ordered_json base = Base;
        // On a name clash the common record's value replaces the one set above.
        for (const auto& [key, value] : base.items()) j[key] = value;
        return j.dump(4);
    } catch (const std::exception& e) {
        return e.what();
    }
}

namespace {

// Undoes the transactions that reached no peer; the wallet's undo hooks put
// the bid's items back where the fill took them from.
Status undoFill(PlayerWallet& wallet, const std::vector<std::string>& drop) { return wallet.UndoOwnTransactions(drop); }

}  // namespace

// The second value of the outcome tells whether the order is still untouched by the network: true
// while neither transaction has gone out, false once the helper or the fill may have. The checks
// run first, then one database transaction, then the sends, so an early return leaves nothing to
// undo.
ConfirmOutcome TokenBuyAcceptTx::confirm() {
    using namespace tdb::maps;
    if (auto block = isMarketActionBlocked(); block.blocked) return {fail(*block.error), true};
    auto& fill = *Base.TxBuilder;
    if (auto s = fill.ValidateNetworkFees(); !s) return {s, true};
    if (TokenTransferTx)
        if (auto s = TokenTransferTx->Base.TxBuilder->ValidateNetworkFees(); !s) return {s, true};
    auto token = SlpTokenMap().GetSlpTokenByDbID(PublicBidding.SlpTokenID);
    if (!token) return {fail("unknown token with dbId:" + std::to_string(PublicBidding.SlpTokenID)), true};
    auto asset = AssetMap().GetAssetTypeByTokenHex(token->TokenID);
    if (!asset) return {fail("unknown asset for token:" + token->TokenID), true};
    const std::string location = resolveBidLocation(PublicBidding.Location);
    // Checked again because the order may have waited since it was built. The removal inside the
    // transaction has the final say.
    if (!isInventoryBidSufficient(location, token->TokenID, TokenQuantity))
        return {fail(shortageText(asset->Label, location)), true};

    // The covenant input must satisfy the covenant rebuilt from the row.
    if (!tempBiddingTransaction) return {fail(std::string(kBidUnverified)), true};
    auto covenant = tempBiddingTransaction->GenerateSmartContract();
    if (!covenant) return {fail(covenant.error()), true};
    const bch::Bytes lock = bch::payToScriptHash(crypto::hash160(*covenant));
    if (auto s = validateListingInput(lock); !s) return {s, true};

    auto wallet = playerWallet();
    if (!wallet) return {fail(wallet.error()), true};
    // The one sync check, before anything is stored: neither send repeats it,
    // so a fill never stays behind once its helper went out.
    if (!(*wallet)->IsFullySynced()) return {fail(AsError("BroadcastTransaction_2")), true};
    // The row comes from an announcement anyone can publish: the offer must
    // be on the chain before the filler's tokens move.
    auto chain = (*wallet)->ChService();
    // A negative index is refused before the cast below, where -1 would turn into 4294967295.
    if (!chain || PublicBidding.BiddingTxSequence < 0) return {fail(std::string(kBidUnverified)), true};
    ListingClaim claim{PublicBidding.BiddingTxHash, static_cast<uint32_t>(PublicBidding.BiddingTxSequence),
                       lock,         TokenId,
                       TokenQuantity, PublicBidding.InsertDate};
    // The covenant output of a bid holds satoshis and not tokens, so the claim states the exact
    // offer as its value.
    claim.value = PublicBidding.BiddingValue;
    claim.coinsOnly = true;
    // Done before the database transaction opens, so that no transaction is held open during the
    // chain lookup.
    if (!proveListing(*chain, claim)) return {fail(std::string(kBidUnverified)), true};

    const std::string fillId = fill.TxHashString;
    const std::string helperId = TokenTransferTx ? TokenTransferTx->Base.TxBuilder->TxHashString : std::string();
    {
        auto opened = tdb::Open();
        if (!opened) return {fail(opened.error()), true};
        auto& db = **opened;
        db.BeginTran();
        // The removal comes first, so a shortage found here ends the attempt before either
        // transaction is written.
        if (auto s = removeFromInventory(location, AssetCode, TokenQuantity, db); !s)
            return {rollback(db, s.error()), true};
        if (TokenTransferTx) {
            auto stored = (*wallet)->persistWalletTransaction(db, TokenTransferTx->Base, true);
            if (!stored) return {rollback(db, stored.error()), true};
            // A row without a positive id counts as not stored, even though the call reported no
            // error.
            if (stored->ID <= 0)
                return {rollback(db, Error("cannot persist transaction, tx:" + helperId).wrap("")), true};
            // The fill spends the helper's change: the stored row is what it marks spent.
            auto change = db.Uxto.Where("TxHash", "=", helperId).ToList();
            if (!change) return {rollback(db, change.error()), true};
            // Rows are matched by outpoint. If the helper's change is output 3 and was stored as
            // row 81, the fill's entry for index 3 changes its id from -3 to 81. An output with no
            // stored row keeps its negative id.
            for (auto& f : fill.FinancingUxtos)
                for (const auto& c : *change)
                    if (f.DbUxto.TxHash == helperId && f.DbUxto.Idx == c.Idx) f.DbUxto.ID = c.ID;
        }
        // Has to follow the id swap: fill is the builder inside Base, so this call sees the new
        // ids.
        auto stored = (*wallet)->persistWalletTransaction(db, Base, true);
        if (!stored) return {rollback(db, stored.error()), true};
        if (stored->ID <= 0) return {rollback(db, Error("cannot persist transaction, tx:" + fillId).wrap("")), true};
        // Committing before the first send means that a transaction which reaches the network
        // already has its record, even if the program stops in between.
        if (auto s = db.CommitTran(); !s) return {s, true};
    }

    if (TokenTransferTx) {
        // The helper goes first because the fill spends its outputs, and a peer that has not seen
        // the helper cannot check the fill.
        auto sent = (*wallet)->BroadcastTransactionNoWalletCheck(TokenTransferTx->Base.TxBuilder->RawTx);
        if (sent.reachedNoPeer()) {
            log::Error("Failed to broadcast token transfer helper", helperId, sent.Err->message());
            // Both are undone: a fill cannot stand on a helper that no peer received.
            if (auto s = undoFill(**wallet, {fillId, helperId}); !s)
                log::Error("Failed to undo the refused fill", fillId, s.error());
            return {fail(sent.Err->wrap("")), true};
        }
        // An error without reachedNoPeer leaves open whether the helper is out, so the fill goes
        // ahead and nothing is undone.
        if (sent.Err) log::Warn("No peer reported helper", helperId, "in its memory pool:", sent.Err->message());
        (void)marketSleeper()->sleepFor(kHelperWait, std::stop_token());
    }

    auto sent = (*wallet)->BroadcastTransactionNoWalletCheck(fill.RawTx);
    if (sent.reachedNoPeer()) {
        log::Error("Failed to broadcast bid fill", fillId, sent.Err->message());
        // Only the fill is dropped. The outcome's second value is then true only without a helper,
        // since a helper has already moved tokens.
        if (auto s = undoFill(**wallet, {fillId}); !s)
            log::Error("Failed to undo the refused fill", fillId, s.error());
        // A helper that went out stays: its tokens sit at the own change address.
        return {fail(sent.Err->wrap("")), !TokenTransferTx};
    }
    // From here the fill may be out: it stands.
    if (sent.Err) log::Warn("No peer reported fill", fillId, "in its memory pool:", sent.Err->message());
    // The fill may already be out, so a failure here is logged and does not turn the outcome into
    // an error.
    if (auto s = ach::Service().FireAchievementEvent("bought-an-item-of-the-market"); !s)
        log::Error("Failed to fire achievement", s.error());
    return {{}, false};
}

// The checking scripts are ignored: cancelTokenBuy runs its engine check against the covenant
// rebuilt from the row.
Result<std::shared_ptr<TokenBuyCancelTransaction>> CancelTokenBuyById(int32_t biddingId, const CheckingScripts&) {
    auto row = readBidding(biddingId, "there is not listing with id:");
    if (!row) return fail(row.error());
    return cancelTokenBuy(*row);
}

// Returns a signed and checked withdrawal without sending it. The row must be open and its bidder
// address must belong to this wallet, as the owner branch needs that address's key.
Result<std::shared_ptr<TokenBuyCancelTransaction>> cancelTokenBuy(const tdb::models::DbPublicBidding& row) {
    using namespace tdb::maps;
    if (row.IsClosed == 1) return fail(AsError("cancelTokenBuy_1", row.ID));
    auto wallet = playerWallet();
    if (!wallet) return fail(wallet.error());
    if (!(*wallet)->Addresses().IsAddressForWallet(row.BiddingAddress)) return fail(AsError("cancelTokenBuy_2", row.ID));
    auto token = SlpTokenMap().GetSlpTokenByDbID(row.SlpTokenID);
    if (!token) return fail("the tokenId:" + std::to_string(row.SlpTokenID) + " does not exists");
    if (!AssetMap().GetAssetTypeByTokenHex(token->TokenID))
        return fail("the asset type for the token:" + token->TokenID + " does not exists");
    auto bidder = bch::DecodeAddress(row.BiddingAddress, (*wallet)->NetParams());
    if (!bidder) return fail(bidder.error());

    auto covenant = bidFromRow(row, token->TokenID, *bidder)->GenerateSmartContract();
    if (!covenant) return fail(covenant.error());
    log::Debug("The script is", crypto::toHex(*covenant));

    auto record = std::make_shared<TokenBuyCancelTransaction>();
    auto b = chainmote::NewTransactionBuilder((*wallet)->BuilderContext());
    record->Base.TxBuilder = b;
    record->Base.CreateDate = nowUnix();
    record->Base.TxType = "TOKEN SELL CANCEL";
    b->IsTokenCancel = true;
    const auto input = covenantInput(row, *covenant);
    log::Debug("inputUxto.PubScript", input.PubScript, "with", input.Value, "hash", input.TxHash);
    // The signing below takes entry 0 as the covenant input and signs the entries from 1 up as
    // ordinary wallet inputs. Were another input first, the engine check at the end would fail.
    b->AddInput(input);
    // A bid made from a shop address pays no shop output. For another bidder, withdrawing the
    // smallest offer of 2184 satoshis leaves 2184 - 546 = 1638 before the network fee.
    if (!config::IsShopAddress(*bidder)) {
        const auto& shops = config::GetConfig()->shopBchAddresses;
        if (shops.empty()) return fail("no shop address is configured");
        if (auto s = b->AddOutput(shops.front(), kDust); !s) return fail(s.error());
    }
    b->SetCustomSignatureLen(kBidCancelUnlockReserve);
    if (auto s = b->MakeTx(); !s) return fail(s.error());
    for (std::size_t i = 1; i < b->FinancingUxtos.size(); ++i) {
        if (auto s = b->SignInput(static_cast<int>(i)); !s)
            return fail(s.error().wrap("Failed to sign input:" + std::to_string(i)));
    }
    const int64_t value = b->FinancingUxtos.front().DbUxto.Value;
    {
        // The bidder's key lives only for the signature.
        auto key = b->GetProperKey(bch::payToAddress(*bidder), b->FinancingUxtos.front());
        if (!key) return fail(key.error());
        // The signature is made over the covenant itself and commits to the input's value, which
        // is why both are passed along with the key.
        auto unlock = getOwnerSignature(b->RawTx, *covenant, 0, *key, value);
        if (!unlock) return fail(unlock.error());
        b->RawTx.inputs[0].script = *unlock;
    }
    b->TxHashString = b->RawTx.txid();
    // Running the engine here means an unlocking script that does not satisfy the covenant is
    // reported to the caller instead of being handed on in the record.
    if (auto s = bch::verifyInput(b->RawTx, 0, bch::payToScriptHash(crypto::hash160(*covenant)), value); !s)
        return fail(s.error().wrap("Failed to validate"));
    log::Debug("Validated successfully");
    return record;
}

}  // namespace tlk::market
