/*
 * Turns what a transaction meant for the player into an inventory delivery, a queued event or a
 * notice. The keyed event functions skip a key that the transaction log already holds, gather what
 * the event shows, put it on one of the wallet's queues and set the key only once the queue took
 * it. Deliveries go another way: deliverOnce looks for the key again inside a database transaction
 * and commits the move and the key together. The notices use no key and go straight to the snack
 * service.
 */
#include "chainmote/wallet_events.h"

#include "chainmote/player_wallet.h"
#include "chainmote/token_asset_types.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "platform/bch/script.h"
#include "snacks/snacks.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_record_maps.h"
#include "tdb/store.h"

#include <limits>
#include <mutex>

namespace tlk::chainmote {

namespace {

constexpr const char* kDeliveryFailed = "Failed to transfer assets to inventory due to";
constexpr int64_t kRecentPaymentSeconds = 3600;
constexpr std::size_t kMarkerScriptBytes = 6;

// Guards beforeDeliveryCommit, which one thread may set while a delivery on another reads it.
std::mutex hookMu;
std::function<void(tdb::AppDatabase&)> beforeDeliveryCommit;

void runBeforeCommitHook(tdb::AppDatabase& db) {
    std::function<void(tdb::AppDatabase&)> hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook that itself
        // calls setBeforeDeliveryCommitForTesting does not deadlock on hookMu.
        std::lock_guard lock(hookMu);
        hook = beforeDeliveryCommit;
    }
    if (hook) hook(db);
}

// Whether the key was processed; a log that cannot be read counts as
// processed (logged), so that no event repeats.
bool alreadyProcessed(const std::string& key) {
    auto seen = tdb::maps::TxLogMap().HasKey(key);
    if (!seen) {
        log::Error("Unable to tell whether", key, "was processed", seen.error());
        return true;
    }
    return *seen;
}

// The delivery's own transaction: the key's row looked up again (the cache
// cannot tell while the table is unreadable, and the column is not unique),
// the move, the row, the commit. True when it delivered.
Result<bool> deliverOnce(const tdb::models::DbAssetType& asset, int64_t quantity, const std::string& locationCode,
                         const std::string& key) {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    db.BeginTran();
    // The lambda gathers every early exit in one result, so that a single place below rolls back
    // both for an error and for false, the key already being there. Only true goes on to the
    // commit.
    auto written = [&]() -> Result<bool> {
        auto stored = db.TxLog.Where("Key", "=", key).Count();
        if (!stored) return fail(stored.error());
        if (*stored > 0) return false;
        inv::MoveRequest request{std::vector<inv::MoveRequestItem>{{asset.Code, 0, quantity}}, locationCode};
        if (auto moved = inv::Service().MoveToInventoryWithDbConnWithOverAllocation(request, db); !moved)
            return fail(moved.error());
        tdb::models::DbTxLog row;
        row.Key = key;
        if (auto ins = db.TxLog.Insert(row); !ins) return fail(ins.error());
        return true;
    }();
    if (!written || !*written) {
        (void)db.RollbackTran();
        return written;
    }
    runBeforeCommitHook(db);
    if (auto committed = db.CommitTran(); !committed) return fail(committed.error());
    return true;
}

}  // namespace

Status moveTokensToInventory(const std::string& tokenId, slp::Amount quantity, const std::string& locationCode,
                             const std::string& key) {
    log::Fine("moveTokensToInventory", slp::AmountString(quantity), tokenId, "location:", locationCode);
    // Must come before the cast to int64_t below: 9,223,372,036,854,775,807 still passes, while
    // one more would turn negative in the cast.
    if (quantity > static_cast<slp::Amount>(std::numeric_limits<int64_t>::max())) {
        log::Error(kTokenQuantityTooLarge, slp::AmountString(quantity), tokenId);
        return fail(kTokenQuantityTooLarge);
    }
    auto asset = tdb::maps::AssetMap().GetAssetTypeByTokenHex(tokenId);
    if (!asset) {
        log::Error("Don't know how to handle token", tokenId);
        return fail("Don't know how to handle token " + tokenId);
    }
    auto seen = tdb::maps::TxLogMap().HasKey(key);
    if (seen && *seen) {
        log::Fine("Already moved tx", key, "to inventory");
        return {};
    }
    // An unreadable cache does not decide: the transaction reads the table.
    auto delivered = deliverOnce(*asset, static_cast<int64_t>(quantity), locationCode, key);
    if (!delivered) {
        log::Error(kDeliveryFailed, delivered.error());
        return fail(delivered.error());
    }
    if (!*delivered) log::Fine("Already moved tx", key, "to inventory");
    // Reached both after a fresh delivery and when the table already held the key, so the next
    // call can stop at the HasKey check above. A failed delivery has returned before this and can
    // be tried again.
    tdb::maps::TxLogMap().RememberKey(key);
    return {};
}

void emitMarketEvent(PlayerWallet& wallet, const MarketTxContainer& close, std::stop_token stop) {
    // The action is part of the key, so one hash can fire once for each action: hash "ab12" with
    // action "sold" gives "ab12_sold".
    const std::string key = close.TxHash + "_" + close.ActionType;
    if (alreadyProcessed(key)) {
        log::Fine("Not firing market event as its already seen");
        return;
    }
    auto asset = tdb::maps::AssetMap().GetAssetTypeByTokenHex(close.SlpTokenHash);
    // This return and the one for an unknown location leave the key unset, so a later call can
    // still fire the event once the maps know both.
    if (!asset) {
        log::Fine("Not firing market event as token is not known");
        return;
    }
    auto location = tdb::maps::InvLocationMap().GetLocationByCode(close.DeliveryLocation);
    if (!location) {
        log::Fine("Not firing market event as delivery location is not known");
        return;
    }
    events::MarketEvent ev;
    ev.EventName = close.ActionType;
    ev.EventTime = wallet.NowUnix();
    ev.AssetCode = asset->Code;
    ev.AssetLabel = asset->Label;
    ev.AssetImage = asset->Image;
    ev.AssetDescription = asset->Description;
    ev.Quantity = static_cast<int>(close.Quantity);
    ev.Price = close.Price;
    ev.TxHash = close.TxHash;
    ev.DeliveryDestination = location->Label;
    // When put reports that the event was not queued, for instance on a stop, the key stays unset
    // and the event is not lost for good.
    if (wallet.EventQueues().MarketEventChannel.put(std::move(ev), stop)) tdb::maps::TxLogMap().SetKey(key);
}

void emitWalletEvent(PlayerWallet& wallet, std::stop_token stop) {
    events::ConfirmedPaymentEvent ev;
    ev.EventName = "confirmed-payment";
    ev.EventTime = wallet.NowUnix();
    wallet.EventQueues().EventConfirmedPayment.put(std::move(ev), stop);
}

void emitStockDeliveryEvent(PlayerWallet& wallet, const std::string& txId, std::stop_token stop) {
    // The suffix keeps this key apart from a row stored under the bare transaction id.
    // emitCustomTokenEvent appends the same suffix, so its key must differ from this id if both
    // events are to fire.
    const std::string key = txId + "-ev";
    if (alreadyProcessed(key)) return;
    log::Fine("Firing a new stock event");
    events::StockDeliveryEvent ev;
    ev.EventName = "STOCK-DELIVERY";
    ev.EventTime = wallet.NowUnix();
    ev.StockCount = 1;
    if (wallet.EventQueues().EventStockDelivery.put(std::move(ev), stop)) tdb::maps::TxLogMap().SetKey(key);
}

void emitLotteryEvent(PlayerWallet& wallet, const std::string& key, const std::string& awardType,
                      int64_t awardValue, std::stop_token stop) {
    if (alreadyProcessed(key)) return;
    log::Fine("Firing a new lottery award event");
    events::LotteryEvent ev;
    ev.EventName = "LOTTERY-WIN";
    ev.EventTime = wallet.NowUnix();
    ev.Type = awardType;
    ev.Amount = awardValue;
    if (wallet.EventQueues().LotteryEventChannel.put(std::move(ev), stop)) tdb::maps::TxLogMap().SetKey(key);
}

void emitCustomTokenEvent(PlayerWallet& wallet, const std::string& key, const std::string& tokenId,
                          int64_t amount, std::stop_token stop) {
    auto token = tdb::maps::SlpTokenMap().GetSlpTokenByHex(tokenId);
    if (!token) {
        log::Error("Unknown token id:" + tokenId);
        return;
    }
    auto asset = tdb::maps::AssetMap().GetAssetTypeByTokenHex(tokenId);
    if (!asset) {
        log::Error("Unknown asset with token id:" + tokenId);
        // A token that is known but has no asset of its own borrows the code, label, image and
        // description of the generic asset, while ev.Type still carries the token's own name.
        asset = tdb::maps::AssetMap().GetAssetTypeByCode("generic-token");
        if (!asset) {
            log::Error("the version you are using does not have generic token, please update");
            return;
        }
    }
    const std::string eventKey = key + "-ev";
    if (alreadyProcessed(eventKey)) return;
    log::Fine("Firing a new custom token event");
    events::GtfEvent ev;
    ev.EventName = isFishTokenTicker(token->Ticker) ? "GTF_SLP" : "ANY_SLP";
    ev.EventTime = wallet.NowUnix();
    ev.Type = token->Name;
    ev.Amount = amount;
    ev.AssetCode = asset->Code;
    ev.AssetLabel = asset->Label;
    ev.AssetImage = asset->Image;
    ev.AssetDescription = asset->Description;
    if (wallet.EventQueues().CustomTokenEventChannel.put(std::move(ev), stop))
        tdb::maps::TxLogMap().SetKey(eventKey);
}

// Each line is a filter that ends the call quietly, and the notice is shown only when all of them
// pass.
void offerMoneyReceivedNotice(const PlayerWallet& wallet, const TxExtractorContainer& c, int64_t sum) {
    if (sum < 1) return;
    if (c.ListToAdd || c.BidToAdd) return;
    // With the clock at 10,000 the limit is 6,400: a transaction dated 6,400 still gives a notice,
    // one dated 6,399 does not.
    if (c.TxDate < wallet.NowUnix() - kRecentPaymentSeconds) return;
    // The null test on WireTx has to stay ahead of the loop and the input check, which both
    // dereference it.
    if (!c.Lokad.empty() || !c.WireTx) return;
    // The size test comes first, so script[0] is never read from an empty script. An OP_RETURN
    // script of 7 bytes suppresses the notice, one of 6 bytes does not.
    for (const auto& out : c.WireTx->outputs)
        if (out.script.size() > kMarkerScriptBytes && out.script[0] == bch::OP_RETURN) return;
    if (isAnyInputFromThisWallet(*c.WireTx)) return;
    snacks::Service().AddMoneyInWalletSnack(sum);
}

void showMarketBlockNotice() { snacks::Service().AddSystemWideMarketBlock(); }

void setBeforeDeliveryCommitForTesting(std::function<void(tdb::AppDatabase&)> hook) {
    // An empty function removes the hook, since runBeforeCommitHook tests it before calling.
    std::lock_guard lock(hookMu);
    beforeDeliveryCommit = std::move(hook);
}

}  // namespace tlk::chainmote
