/*
 * Carries a prepared order and its announcement from storage to the network. Both transactions and
 * a retry record are committed before anything is sent, then the order goes out, and the
 * announcement follows about a second later. Only an order that reached no peer is undone; after
 * that point it stands, and a failed announcement just leaves its retry record in place. The
 * helpers fund the announcement from the order's change, look for an open order on the same
 * covenant and encode script data.
 */
#include "market/order_steps.h"

#include "chainmote/player_wallet.h"
#include "log/log.h"
#include "market/token_sell.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>

namespace tlk::market {
namespace {

using chainmote::BroadcastOutcome;
using chainmote::PlayerWallet;

// Undoes an order that no peer took, with its announcement, as one: the
// wallet's undo hooks give back what it held and drop the retry record.
Status undoOrder(PlayerWallet& wallet, const AnnouncedOrder& o) {
    return wallet.UndoOwnTransactions({o.order->TxBuilder->TxHashString, o.search->TxBuilder->TxHashString});
}

// Both rows and the announcement's retry record, in one transaction.
Status storeOrder(PlayerWallet& wallet, const AnnouncedOrder& o, const std::string& key) {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    const std::string orderId = o.order->TxBuilder->TxHashString;
    // From here every early return must go through rollback, so that neither a held amount nor a
    // single row outlives a failure.
    db.BeginTran();
    // Checked again under the write lock: an order confirmed since the
    // preparation may hold the same image.
    auto open = hasOpenOrder(db, wallet, o.kind, covenantLock(o.covenant));
    if (!open) return rollback(db, open.error());
    if (*open) return rollback(db, Error(std::string(o.duplicateText)));
    // The hold is optional. It runs inside this transaction, so what it writes through db stands
    // or falls with the order.
    if (o.hold)
        if (auto s = o.hold(db); !s) return rollback(db, s.error());
    auto orderRow = wallet.persistWalletTransaction(db, *o.order, true);
    if (!orderRow) return rollback(db, orderRow.error());
    // A row without a positive ID counts as not stored, even though the call itself reported no
    // error.
    if (orderRow->ID <= 0) return rollback(db, Error(std::string(o.persistText) + orderId));
    auto searchRow = wallet.persistWalletTransaction(db, *o.search, true);
    if (!searchRow) return rollback(db, searchRow.error());
    if (searchRow->ID <= 0) return rollback(db, Error("failed to persist search transaction:" + orderId));
    auto raw = o.search->TxBuilder->SerializeTx();
    if (!raw) return rollback(db, raw.error());
    // Keeps the full signed bytes as hex, so the announcement can be sent again without being
    // rebuilt. The "listing" key holds the order's hash for bids as well as sales.
    const std::string record = nlohmann::json{{"raw", crypto::toHex(*raw)}, {"listing", orderId}}.dump();
    // Written through the same connection, so the record exists exactly when both rows do.
    if (auto s = tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(key, record, db); !s)
        return rollback(db, s.error());
    return db.CommitTran();
}

}  // namespace

int64_t nowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

Result<bch::Bytes> fromHexText(const std::string& hex) {
    bch::Bytes out;
    if (!crypto::fromHex(hex, out)) return fail("encoding/hex: invalid byte in " + hex);
    return out;
}

// Returns the error it was given, so a caller can undo and report in one statement. The outcome of
// the rollback itself is dropped in favour of that first error.
Status rollback(tdb::AppDatabase& db, Error e) {
    (void)db.RollbackTran();
    return fail(std::move(e));
}

// The lock depends only on the covenant bytes, so equal covenants give equal scripts. The
// duplicate search relies on this.
bch::Bytes covenantLock(const bch::Bytes& covenant) { return bch::payToScriptHash(crypto::hash160(covenant)); }

// Lowest byte first: 0x0102 in 2 bytes becomes 02 01. Higher bytes that do not fit are cut, so
// 0x010203 in 2 bytes becomes 03 02. The count must not exceed 8, the width of v.
void appendLe(bch::Bytes& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The order must be complete before this call: the announcement's input names the order's hash,
// and a later change to the order would break that link.
void fundAnnouncement(chainmote::WalletTransactionBuilder& search, chainmote::WalletTransactionBuilder& order,
                      int32_t walletId) {
    // Change equal to the minimum is not enough; it must be above it. Otherwise the order's change
    // stays as it is and is not used as an input here.
    if (order.CashBack && order.CashBack->Amount > kMinAskingPrice) {
        tdb::models::DbUxto change;
        change.WalletID = walletId;
        change.TxHash = order.TxHashString;
        change.Idx = order.CashBack->Sequence;
        change.Value = order.CashBack->Amount;
        change.PubScript = order.CashBack->PubScriptHex;
        search.AddInput(change);
        // The announcement spends this output at once, so it must not be stored as money the
        // wallet can still use.
        order.CashBack->PersistInDb = false;
    }
    // An output can be spent only once, so those that already finance the order are named to the
    // announcement as ones to ignore.
    for (const auto& in : order.FinancingUxtos) search.AddInputIgnore(in.DbUxto);
}

Result<bool> hasOpenOrder(tdb::AppDatabase& db, PlayerWallet& wallet, OrderKind kind, const bch::Bytes& lock) {
    // A listing's covenant output follows its token data output; a bid's
    // comes first.
    const bool sale = kind == OrderKind::Sale;
    const char* type = sale ? "TOKEN SELL" : "TOKEN BUY";
    const uint32_t covenantIndex = sale ? 1 : 0;
    auto outs = db.TxOut.Where("PubScript", "=", crypto::toHex(lock)).ToList();
    if (!outs) return fail(outs.error());
    for (const auto& out : *outs) {
        auto tx = db.Tx.Where("ID", "=", out.TxID).FirstOrDefault();
        if (!tx) return fail(tx.error());
        // The same script can occur in other transactions; only this wallet's orders of the asked
        // kind count.
        if (!*tx || (*tx)->WalletID != wallet.DbWallet().ID || (*tx)->Type != type) continue;
        // Stays empty when no market row exists for the transaction, which is different from a row
        // that is closed.
        std::optional<bool> rowOpen;
        if (sale) {
            auto row = db.PublicListing.Where("SellTxHash", "=", (*tx)->TxHash).FirstOrDefault();
            if (!row) return fail(row.error());
            if (*row) rowOpen = (*row)->IsClosed == 0;
        } else {
            auto row = db.PublicBidding.Where("BiddingTxHash", "=", (*tx)->TxHash).FirstOrDefault();
            if (!row) return fail(row.error());
            if (*row) rowOpen = (*row)->IsClosed == 0;
        }
        // A market row decides when there is one: a closed row means not open, whatever the output
        // says. Without a row, the order counts as open while its covenant output is unspent.
        if (rowOpen ? *rowOpen : !wallet.isTxAlreadySpent((*tx)->TxHash, covenantIndex)) return true;
    }
    return false;
}

// The outcome's flag is true on the two early failures, before any peer has the order, and false
// once it may be out.
ConfirmOutcome sendAnnouncedOrder(PlayerWallet& wallet, const AnnouncedOrder& o) {
    const std::string orderId = o.order->TxBuilder->TxHashString;
    const std::string searchId = o.search->TxBuilder->TxHashString;
    const std::string key = std::string(kPendingBroadcastPrefix) + searchId;
    // Stored before sending: if the program stops in between, the wallet still knows the order and
    // can resend its announcement.
    if (auto s = storeOrder(wallet, o, key); !s) return {s, true};

    auto sent = wallet.BroadcastTransaction(o.order->TxBuilder->RawTx);
    // Narrower than testing Err: a broadcast can report an error although a peer received the
    // order, and undoing it then would free outputs that are really being spent.
    if (sent.reachedNoPeer()) {
        log::Error("Failed to broadcast listing transaction", orderId, sent.Err->message());
        if (auto s = undoOrder(wallet, o); !s)
            log::Error("Failed to undo the refused", std::string(o.noun), orderId, s.error());
        // The broadcast error is returned even when the undo fails too; that second failure is
        // only logged.
        return {fail(*sent.Err), true};
    }
    // From here the order may be out: it stands whatever follows.
    if (o.onSent) o.onSent();
    if (sent.Err)
        log::Warn("No peer reported", std::string(o.noun), orderId, "in its memory pool:", sent.Err->message());

    (void)marketSleeper()->sleepFor(std::chrono::seconds(1), std::stop_token());
    // Sent after the order because it may spend the order's change output.
    auto announced = wallet.BroadcastTransactionNoWalletCheck(o.search->TxBuilder->RawTx);
    if (announced.Outcome == BroadcastOutcome::Confirmed) {
        // Only a confirmed outcome drops the retry record; any other keeps the bytes for a later
        // attempt.
        tdb::maps::PlayerConfigurationMap().RemoveConfiguration(key);
    } else {
        log::Error("Failed to broadcast search transaction", searchId,
                   announced.Err ? announced.Err->message() : std::string());
        log::Warn(std::string(o.noun) + " sent; its announcement will be sent again");
    }
    // Reports success even if the announcement failed, because the order itself stands.
    return {{}, false};
}

}  // namespace tlk::market
