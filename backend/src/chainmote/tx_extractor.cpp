/*
 * Takes queued chain reports one at a time and turns each transaction into stored rows, inventory
 * moves and player events. The spent outpoints are noted first, then the outputs fill one
 * container, the token message and the marker record add to it, and a second stage stores it and
 * delivers from it. Order matters there: the market step decides whether the transaction is a
 * close, and the stock and transfer steps read its answer. A record reader can end the work before
 * anything is stored. The stages run inside a guard that logs exceptions and carries on, so a
 * later one must cope with fields that a failed one left at their defaults.
 */
#include "chainmote/tx_extractor.h"

#include "chainmote/chain_records.h"
#include "chainmote/market_close.h"
#include "chainmote/player_wallet.h"
#include "chainmote/script_address.h"
#include "chainmote/seen_tx_store.h"
#include "chainmote/slp_crediting.h"
#include "chainmote/token_asset_types.h"
#include "chainmote/wallet_events.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"
#include "tdb/store.h"

#include <cctype>
#include <exception>
#include <limits>

namespace tlk::chainmote {

namespace {

constexpr auto kIdleWait = std::chrono::seconds(1);
constexpr auto kPauseCheck = std::chrono::seconds(1);
// With one check a second, the error is logged from the eleventh check on, and again at each
// further check while the hold lasts.
constexpr int kPauseChecksBeforeComplaint = 10;
constexpr std::size_t kRecordScriptMin = 6;  // a record script is longer
// Bounds how old a transaction may be for its outputs to be watched, so that replaying old blocks
// starts no watches.
constexpr int64_t kWatchWindowSeconds = 300;
constexpr const char* kMarketBlockSetting = "system-wide-market-block";

// Runs one step; an exception is logged and counts as "go on", so one
// transaction can never stall the task.
template <class F>
bool step(const char* name, const std::string& txId, F&& f) {
    try {
        // Steps without a result count as "go on"; a step returning a bool decides for itself.
        // Both branches must stay compile-time, because a void call has no value to return.
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            return true;
        } else {
            return f();
        }
    } catch (const std::exception& e) {
        log::Error("The step", name, "of tx", txId, "failed:", e.what());
    } catch (...) {
        log::Error("The step", name, "of tx", txId, "failed");
    }
    // Reached only after an exception. True means that a reader which throws does not stop the
    // transaction from being stored, while one that returns false does.
    return true;
}

// Ownership is judged by the announced address, not by who paid for the transaction; the restore
// check tests the inputs separately.
bool isOwnAnnouncement(const PlayerWallet& wallet, const TxExtractorContainer& c) {
    if (c.ListToAdd && wallet.Addresses().GetWalletIdFromAddress(c.ListToAdd->SellingAddressStr) != 0) return true;
    return c.BidToAdd && wallet.Addresses().GetWalletIdFromAddress(c.BidToAdd->BiddingAddress) != 0;
}

// The outpoints that spend one of the wallet's stored outputs; none when
// they cannot be read.
std::vector<MarketCloseInfo> ownOutpoints(const std::vector<MarketCloseInfo>& outpoints) {
    // One database unit serves all the lookups. If a single count fails, the whole answer is
    // empty, including matches already found, so the caller then records no spend at all.
    auto own = tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<std::vector<MarketCloseInfo>> {
        std::vector<MarketCloseInfo> out;
        for (const auto& op : outpoints) {
            // The cast matches the signed index column. A coinbase input's index 0xFFFFFFFF
            // becomes -1, which no output row built in this file carries.
            auto n = db.Uxto.Where("TxHash", "=", op.TxHash).Where("Idx", "=", static_cast<int32_t>(op.Idx)).Count();
            if (!n) return fail(n.error());
            if (*n > 0) out.push_back(op);
        }
        return out;
    });
    if (!own) {
        log::Error("Unable to read the spent outputs", own.error());
        return {};
    }
    return std::move(*own);
}

std::string defaultLocationCode() {
    tdb::maps::InvLocationMap().resetDirty();
    return tdb::maps::InvLocationMap().GetDefaultLocation().Code;
}

}  // namespace

std::string extractLokadFromOpReturn(std::span<const uint8_t> script) {
    // Reading bytes 2 to 5 needs at least six bytes. Byte 1 is skipped as the push length, so 6A
    // 04 't' 'l' 'k' 's' gives "TLKS".
    if (script.size() <= 5 || script[0] != bch::OP_RETURN) return "none";
    std::string lokad;
    for (std::size_t i = 2; i < 6; ++i) lokad += static_cast<char>(std::toupper(script[i]));
    return lokad;
}

bool validateIncomingTx(const bch::Transaction* tx, int32_t height) {
    // Only zero is refused. A negative height passes, but it can never count as confirmed, since
    // that also needs a height above zero.
    if (!tx || height == 0) {
        log::Error("Skipping tx with zero hash or height 0");
        return false;
    }
    return true;
}

// The wallet is kept by reference, so it must outlive the extractor; the timers are shared.
TxExtractor::TxExtractor(PlayerWallet& wallet, std::shared_ptr<Timers> timers)
    : wallet_(wallet), timers_(std::move(timers)) {}

void TxExtractor::Run(std::stop_token stop) {
    log::Fine("Starting the tx extractor");
    auto& queue = wallet_.WalletExtractChannel();
    while (!stop.stop_requested()) {
        // Held, the extractor leaves the queue alone; an item taken just as a
        // hold begins waits for its end too.
        if (!txExtractorGate(stop)) return;
        // The wait is bounded so that an idle loop comes back each second to look at the hold and
        // the stop token again.
        auto entry = queue.takeFor(kIdleWait, stop);
        if (!entry || !txExtractorGate(stop)) continue;
        // Whatever one item does, the task goes on with the next.
        step("Process", "", [&] { Process(*entry, stop); });
    }
}

void TxExtractor::Process(const TxExtractEntry& entry, std::stop_token stop) {
    // Redone own transactions come before the entry's transaction, and the closing of outpoints
    // comes last, so each part sees what the earlier ones stored. An entry may carry any mix of
    // the three.
    if (!entry.Redo.empty()) step("redoOwn", "", [&] { wallet_.RedoOwnTransactions(entry.Redo, entry.Height); });
    if (entry.Tx) (void)extractTxMetaData(entry.Header, *entry.Tx, entry.Height, stop);
    if (!entry.UxtosToClose.empty()) {
        step("closeOpenUxtos", "", [&] { closeOpenUxtos(entry.UxtosToClose); });
        step("dumpUxtos", "", [] { dumpUxtos(); });
    }
}

bool TxExtractor::txExtractorGate(std::stop_token stop) {
    // The counter belongs to one call, so each hold starts counting afresh. The second look after
    // the sleep leaves at once when the hold has ended, without logging another wait.
    for (int checks = 0; wallet_.IsTxExtractorPaused();) {
        if (!timers_->sleepFor(kPauseCheck, stop)) return false;
        if (!wallet_.IsTxExtractorPaused()) break;
        log::Fine("The tx extractor is paused, waiting for resume");
        if (++checks > kPauseChecksBeforeComplaint) log::Error("Its taking too long");
    }
    return !stop.stop_requested();
}

std::optional<TxExtractorContainer> TxExtractor::extractTxMetaData(const std::optional<bch::BlockHeader>& header,
                                                                   const bch::Transaction& tx, int32_t height,
                                                                   std::stop_token stop) {
    const std::string id = tx.txid();
    log::Debug("Processing tx:", id, "height:", height);
    if (!validateIncomingTx(&tx, height)) return std::nullopt;

    // Both the header and the positive height are needed; this flag chooses which spends are
    // recorded, which records are read and whether spent market items are closed.
    const bool confirmed = header.has_value() && height > 0;
    std::vector<MarketCloseInfo> spent;
    spent.reserve(tx.inputs.size());
    for (const auto& in : tx.inputs) {
        const std::string prev = bch::hashToHex(in.prevout.hash);
        spent.push_back({prev, in.prevout.index});
    }
    // From the memory pool only spends of own outputs count: they were
    // checked before the report was queued, and any other may never confirm.
    for (const auto& op : confirmed ? spent : ownOutpoints(spent)) wallet_.addSpentInput(op.TxHash, op.Idx);
    if (tdb::maps::BadTransactionMap().IsThisBadTx(id)) {
        log::Fine("Skipping", id, "as it is marked as bugged transaction");
        return std::nullopt;
    }

    TxExtractorContainer c;
    c.TxHash = id;
    // Without a header the wallet's clock stands in for the block time, so an unconfirmed
    // transaction always looks recent to the input watch.
    c.TxDate = header ? static_cast<int64_t>(header->timestamp) : wallet_.NowUnix();
    // The container holds its own copy of the transaction, so it stays valid after the caller's
    // reference is gone.
    c.WireTx = std::make_shared<const bch::Transaction>(tx);
    c.Height = height;
    c.InBlock = header.has_value();

    // Both spans point into the caller's transaction, which must stay unchanged until the readers
    // below have run.
    std::span<const uint8_t> record;
    std::span<const uint8_t> tokenMessage;  // output 0's SLP message, the only one that assigns tokens
    const int64_t now = wallet_.NowUnix();
    c.AllTxOut.reserve(tx.outputs.size());
    c.AllUxtos.reserve(tx.outputs.size());
    for (std::size_t k = 0; k < tx.outputs.size(); ++k) {
        const auto& out = tx.outputs[k];
        const std::string address = extractAddressFromPubScript(out.script, wallet_.NetParams());
        const std::string script = crypto::toHex(out.script);
        tdb::models::DbTxOut o;
        o.PubScript = script;
        o.Address = address;
        o.Value = out.value;
        o.Idx = static_cast<int32_t>(k);
        tdb::models::DbUxto u;
        // An address text starting with "error" marks a script with no usable address. Wallet id 0
        // means not ours, and later steps rely on OwnOutputs, which is filled from this id.
        u.WalletID = address.starts_with("error") ? 0 : wallet_.Addresses().GetWalletIdFromAddress(address);
        u.TxHash = id;
        u.Idx = o.Idx;
        u.Value = out.value;
        u.TxDate = c.TxDate;
        u.PubScript = script;
        u.InsertDate = now;
        // A sum that overflows is pinned to the largest value instead of wrapping to a negative
        // total.
        if (__builtin_add_overflow(c.TxOutSum, out.value, &c.TxOutSum)) c.TxOutSum = INT64_MAX;
        if (u.WalletID != 0) {
            c.OwnOutputs.push_back(k);
            c.Type = "RECEIVE";
        }
        c.AllTxOut.push_back(std::move(o));
        c.AllUxtos.push_back(std::move(u));
        // The last qualifying record wins the marker, while the token message comes from output 0
        // alone. With an SLP message in output 0 and a TLKS record in output 2, the marker is
        // TLKS, yet the tokens are still credited.
        if (out.script.size() > kRecordScriptMin && out.script[0] == bch::OP_RETURN) {
            c.Lokad = extractLokadFromOpReturn(out.script);
            record = out.script;
            if (k == 0 && c.Lokad.starts_with("SLP")) tokenMessage = out.script;
        }
    }

    // Runs before the marker is dispatched and before storage, because the token hash and the
    // quantities it sets on the outputs are used by every delivery step. On failure the hash stays
    // empty and those steps pass the transaction by.
    if (!tokenMessage.empty()) {
        step("processSlpOpReturn", id, [&] {
            auto token = processSlpOpReturn(tokenMessage, c);
            if (!token) log::Error("Failed to parse slp output", id, "due to", token.error());
            else c.SlpTokenHash = *token;
        });
    }
    const std::string& lokad = c.Lokad;
    bool goOn = true;
    if (lokad.starts_with("SLP")) {
        if (tokenMessage.empty()) log::Fine("Ignored the token message of tx", id, "outside output 0");
    } else if (!confirmed && (lokad == "TLKX" || lokad == "TLKC" || lokad == "TLKH")) {
        // Orders pay the shop address, so every wallet's memory pool passes
        // them along: only a block shows one was not made up. The operator's
        // records count only from blocks anyway.
        log::Fine("Leaving the", lokad, "record of tx", id, "to its block");
        if (lokad == "TLKC") c.Type = "TLKC";
    } else if (lokad == "TLKX") {
        // A refused order ends the processing here: the transaction is not stored and closes no
        // market items.
        goOn = step("persistCustomTokenRequest", id, [&] {
            auto r = persistCustomTokenRequest(record);
            if (!r) log::Error("Failed to process custom token buy order due to", r.error());
            return r.has_value();
        });
    } else if (lokad == "TLKT" || lokad == "TLKG" || lokad == "TLKA") {
        // An unreadable listing leaves ListToAdd empty but keeps its type, and any payment in the
        // transaction is still stored.
        step("parseListingTx", id, [&] {
            auto row = parseListingTx(record, c.TxDate, wallet_.Addresses());
            if (row) c.ListToAdd = std::move(*row);
            else log::Warn(id, "failed to parse as listing", id, "due to", row.error());
        });
        c.Type = "TOKEN SELL";
    } else if (lokad == "TLKB" || lokad == "TLKF") {
        step("parseBiddingTx", id, [&] {
            auto row = parseBiddingTx(record, c.TxDate, wallet_.Addresses());
            if (row) c.BidToAdd = std::move(*row);
            else log::Warn(id, "failed to parse as bid", id, "due to", row.error());
        });
        c.Type = "TOKEN BUY";
    } else if (lokad == "TLKC") {
        log::Fine("Processing update tx", id);
        step("parseConfigurationTx", id, [&] {
            if (auto s = chunks_.parseConfigurationTx(record, tx, height, c.InBlock, stop); !s)
                log::Error("Failed parseConfigurationTx", s.error());
        });
        c.Type = "TLKC";
    } else if (lokad == "TLKH") {
        // Only the operator's record ends the processing: a stranger's must
        // not hide a payment it rides on.
        goOn = step("processSuppressTx", id, [&] { return !processSuppressTx(record, tx, height, c.InBlock); });
    }
    if (!goOn) return c;

    // Storing comes before the closing of spent market items, because the market step inside may
    // still need the item that this transaction spends.
    storeAndDeliver(c, stop);
    step("closeAllMarketItems", id, [&] {
        if (confirmed && !spent.empty()) closeAllMarketItems(spent);
    });
    return c;
}

void TxExtractor::storeAndDeliver(TxExtractorContainer& c, std::stop_token stop) {
    const std::string& id = c.TxHash;
    const bch::Transaction& tx = *c.WireTx;
    c.TxIn.reserve(tx.inputs.size());
    for (const auto& in : tx.inputs) {
        tdb::models::DbTxIn row;
        row.PrevTxHash = bch::hashToHex(in.prevout.hash);
        row.Idx = static_cast<int32_t>(in.prevout.index);
        c.TxIn.push_back(std::move(row));
    }
    if (c.Lokad == "TLKS") c.Type = "BUY FROM SHOP";
    // Tokens under a dummy id count as a purchase only when an own output actually received some;
    // this overrides the type set earlier.
    if (isDummyTokenId(c.SlpTokenHash)) {
        for (std::size_t i : c.OwnOutputs)
            if (c.AllUxtos[i].SlpQuantity > 0) c.Type = "TOKEN BUY";
    }

    // Stays false if persistTx throws, so no wallet event is sent for a payment whose storing
    // failed.
    bool paymentDue = false;
    if (c.HasOwnOutput()) step("persistTx", id, [&] { paymentDue = persistTx(wallet_, c); });
    else if (c.IsConfirmed()) step("confirmOwnTx", id, [&] { confirmOwnTx(id); });

    step("salesOrder", id, [&] {
        if (!tdb::maps::SalesOrderMap().IsPendingSalesOrder(id)) return;
        log::Debug("Processing sales order for tx:", id);
        auto s = inv::Service().MoveToInventoryFromSalesOrderTx(id);
        // Reloaded even when the move failed, so the map shows what the database really holds.
        tdb::maps::InventoryMap().Reload();
        if (!s) log::Error("Failed MoveToInventoryFromSalesOrderTx", s.error());
    });

    std::optional<MarketTxContainer> close;
    bool closeDelivered = false;
    step("market", id, [&] {
        // The first input alone decides whether this is a close: its outpoint is looked up as a
        // market item. A transaction without inputs is never one.
        if (!tx.inputs.empty())
            close = determineMarketType(wallet_, c, bch::hashToHex(tx.inputs[0].prevout.hash),
                                        tx.inputs[0].prevout.index);
        // Announcements and closes wait for the block: a close from the
        // memory pool may never happen, and its event's key would hide the
        // real one. Recognised, it is still no token transfer.
        if (!c.IsConfirmed()) return;
        if (!close) {
            addBidding(wallet_, c, stop);
            addListing(wallet_, c, stop);
            return;
        }
        // The event's key would make every later pass skip this close, and
        // the tokens it delivers would never arrive: the close is completed
        // once the token message has a verdict.
        if (close->Quantity >= 1 && c.AwaitsSlpVerdict()) {
            closeMarketItem(*close);
            log::Warn("The market close of", close->TxHash, "in tx", id, "waits for its token verdict");
            return;
        }
        // The delivery is keyed by the market item's transaction, not by this one. Its outcome is
        // kept for the stock event below, which must not announce goods that never arrived.
        if (close->MoveTokenToInventory)
            closeDelivered = static_cast<bool>(moveTokensToInventory(
                close->SlpTokenHash, static_cast<slp::Amount>(close->Quantity), close->DeliveryLocation,
                close->TxHash));
        closeMarketItem(*close);
        emitMarketEvent(wallet_, *close, stop);
    });

    if (paymentDue) step("emitWalletEvent", id, [&] { emitWalletEvent(wallet_, stop); });

    auto& tokens = tdb::maps::SlpTokenMap();
    step("closeStockDelivery", id, [&] {
        // A cancelled listing only returns the player's own tokens, so it brings no stock event.
        if (close && closeDelivered && close->ActionType != "LISTING-CANCEL" && !close->SlpTokenHash.empty() &&
            tokens.IsGameStockToken(close->SlpTokenHash))
            emitStockDeliveryEvent(wallet_, close->TxHash, stop);
    });

    step("stockDelivery", id, [&] {
        if (c.SlpTokenHash.empty() || !tokens.IsGameStockToken(c.SlpTokenHash)) return;
        for (std::size_t i : c.OwnOutputs) {
            const int64_t q = c.AllUxtos[i].SlpQuantity;
            // Stops at the first own output that holds tokens; the event follows only if the move
            // reported success.
            if (q <= 0) continue;
            if (moveTokensToInventory(c.SlpTokenHash, static_cast<slp::Amount>(q), defaultLocationCode(), id))
                emitStockDeliveryEvent(wallet_, id, stop);
            return;
        }
    });

    if (c.HasOwnOutput() && c.IsConfirmed()) {
        step("lottery", id, [&] {
            if (auto award = extractLotteryTx(c)) emitLotteryEvent(wallet_, id, award->Type, award->AwardValue, stop);
        });
    }

    step("tokenTransfer", id, [&] {
        // The pass that confirms a transfer first seen in the memory pool
        // (paymentDue) tries again what that pass could not deliver: its
        // token's genesis may have come only since. The delivery's key keeps
        // it to once.
        if (c.SlpTokenHash.empty() || close || !(c.IsNewTx || c.IsRecredited || paymentDue) ||
            tokens.IsGameToken(c.SlpTokenHash))
            return;
        log::Fine("This is token transfer tx");
        slp::Amount received = 0;
        for (std::size_t i : c.OwnOutputs)
            if (c.AllUxtos[i].SlpQuantity > 0) received += static_cast<slp::Amount>(c.AllUxtos[i].SlpQuantity);
        // The wallet's own token change is no receipt.
        const slp::Amount spentOwn = ownInputTokens(c);
        // Tested before the subtraction so that the net is above zero. Spending 100 and getting 70
        // back as change delivers nothing; spending 20 and receiving 50 delivers 30.
        if (received <= spentOwn) return;
        const slp::Amount net = received - spentOwn;
        if (areAllInputsAndOutputsOwn(wallet_, tx)) {
            log::Debug("Detected token transfer tx", id);
            return;
        }
        if (moveTokensToInventory(c.SlpTokenHash, net, defaultLocationCode(), id))
            emitCustomTokenEvent(wallet_, id, c.SlpTokenHash, static_cast<int64_t>(net), stop);
    });

    step("restoreCheck", id, [&] {
        // Only the player's own announcement, paid from the player's own
        // outputs, can be a replay of what a restored database forgot; a
        // stranger's dust payment must not block the market.
        if (!c.IsNewTx || !c.IsBidOrListAdded || !c.IsConfirmed()) return;
        // The announcement must be new to the database although it is already in a block, which is
        // what a restored older copy would show. The height is stored as the setting's value.
        if (!isOwnAnnouncement(wallet_, c) || !isAnyInputFromThisWallet(tx)) return;
        tdb::maps::PlayerConfigurationMap().SetConfiguration(kMarketBlockSetting, std::to_string(c.Height));
        showMarketBlockNotice();
        log::Error("Database backup/restore cheat detected for tx:", id);
    });

    step("watchForInput", id, [&] {
        // With the clock at 1000, a transaction dated 700 is skipped and one dated 701 is watched.
        if (!c.HasOwnOutput() || c.TxDate <= wallet_.NowUnix() - kWatchWindowSeconds) return;
        for (std::size_t i : c.OwnOutputs) watchForInput(wallet_, id, c.AllUxtos[i].Idx, c.AllUxtos[i].PubScript);
    });
}

slp::Amount TxExtractor::ownInputTokens(const TxExtractorContainer& c) const {
    // The message's token row, as the output step set it.
    int32_t tokenRow = 0;
    for (const auto& u : c.AllUxtos)
        if (u.SlpTokenID != 0) tokenRow = u.SlpTokenID;
    // No row id means the message credited no output, so there is no token to compare the inputs
    // with.
    if (tokenRow == 0) return 0;
    auto sum = tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<slp::Amount> {
        slp::Amount total = 0;
        for (const auto& in : c.TxIn) {
            // The token row is part of the lookup, so an input holding only coins or another token
            // adds nothing to the total.
            auto row = db.Uxto.Where("TxHash", "=", in.PrevTxHash)
                           .Where("Idx", "=", in.Idx)
                           .Where("SlpTokenID", "=", tokenRow)
                           .Limit(1)
                           .FirstOrDefault();
            if (!row) return fail(row.error());
            if (*row && (*row)->SlpQuantity > 0) total += static_cast<slp::Amount>((*row)->SlpQuantity);
        }
        return total;
    });
    if (!sum) {
        // Unknown spends cannot be told from change: nothing is delivered.
        log::Error("Unable to read the token inputs of tx", c.TxHash, sum.error());
        // The largest amount makes the caller's "received <= spentOwn" test hold for any receipt,
        // which ends the transfer step there.
        return std::numeric_limits<slp::Amount>::max();
    }
    return *sum;
}

}  // namespace tlk::chainmote
