/*
 * Keeps each location's item rows and its used volume in step: an addition, drop or transfer
 * changes the inventory table and then books the volume through the caches. Additions all run
 * through moveToInventoryInternal, and drops through dropReturningHeld, so the checks on quantity,
 * asset and location sit in those two. Methods that take a database handle may fail after some
 * rows are already written, so their callers must roll back; the methods that begin a transaction
 * here do so through finish. Events are queued with emitAfterCommit. Lookups of assets and
 * locations come from the caches, while the quantities to change are read from the table. The only
 * state held here is the installed boat maker, behind its mutex.
 */
#include "inv/inventory_service.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "base/clock.h"

#include "ach/achievement_service.h"
#include "inv/game_caches.h"
#include "inv/inventory_events.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "snacks/snacks.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "utils/utils.h"
#include "utils/quoted.h"

namespace tlk::inv {

namespace {

using tdb::models::DbInventory;
using tdb::models::DbInventoryLocation;

// Without a current player the id is 0, so queries and new rows then use PlayerID 0 instead of
// failing.
int32_t currentPlayerId() {
    auto player = tdb::CurrentPlayer();
    return player ? player->ID : 0;
}

int64_t nowUnix() { return systemClock()->unixSeconds(); }

// Shared by additions and drops, so both refuse a quantity of 0 or -3 with the same text.
std::string nonPositiveQuantity(const std::string& code, int64_t quantity) {
    return "the quantity is zero or negative for code" + utils::Quoted(code) + "and quantity:" + std::to_string(quantity);
}

// Commits, or rolls back when the body failed; a failed commit is the result.
Status finish(tdb::AppDatabase& db, Status body) {
    // A failed rollback is only logged, so the caller still gets the error that made the body
    // fail.
    if (!body) {
        if (auto r = db.RollbackTran(); !r) log::Error("Failed to roll back", r.error());
        return body;
    }
    return db.CommitTran();
}

// Announces an addition once the unit's transaction has committed (at once
// without one), so a rollback or a failed commit announces nothing.
void emitAfterCommit(tdb::AppDatabase& db, const std::string& code, int64_t quantity, bool isShipEvent) {
    // The lambda captures copies because it can run long after this call, when the caller's string
    // may be gone.
    db.AfterCommit([code, quantity, isShipEvent] { EmitEvent(code, quantity, isShipEvent); });
}

// Guards the pointer only, not the call of the maker it points to.
std::mutex boatMakerMu;
std::shared_ptr<const BoatMaker> boatMaker;  // guarded by boatMakerMu

Result<std::string> makeOrderBoat(tdb::AppDatabase& db) {
    // The shared pointer is copied under the lock and the maker called after it is released. The
    // copy keeps the maker alive if setSalesOrderBoatMaker replaces it meanwhile, and a slow maker
    // does not block that setter.
    std::shared_ptr<const BoatMaker> maker;
    {
        std::lock_guard lock(boatMakerMu);
        maker = boatMaker;
    }
    // Both a missing pointer and an empty function are refused here, since calling an empty
    // std::function throws.
    if (!maker || !*maker) return fail("no boat maker installed");
    return (*maker)(db);
}

// The player's line of an asset at a location, read on the unit: the
// caches may lag behind the table.
Result<std::optional<DbInventory>> heldLine(tdb::AppDatabase& db, int32_t assetId, int32_t locationId) {
    // There are three outcomes for callers to tell apart: a failed query, no row (an empty
    // optional) and a row. The row's quantity may still be zero, as RemoveAllInventoryFromLocation
    // leaves its rows in place.
    return db.Inventory.Where("PlayerID", "=", currentPlayerId())
        .And("AssetTypeID", "=", assetId)
        .And("InventoryLocationID", "=", locationId)
        .Limit(1)
        .FirstOrDefault();
}

// Units held at a location that are not fitted in one of a boat's slots.
int64_t unequippedQuantity(InventoryService& service, const DbInventoryLocation& location, const InventoryItem& line) {
    // Fitted parts count in the line's quantity, so they are subtracted for boats: a line of 5
    // with 3 fitted gives 2. If the two figures disagree, as with 2 held and 3 fitted, the result
    // is 0 and not -1.
    if (location.Type != "VEHICLE") return line.Quantity;
    return std::max<int64_t>(0, line.Quantity - service.GetEquippedAssetCount(location.Code, line.AssetCode));
}

}  // namespace

// Rows are written item by item, so an error on the third item leaves the first two written on the
// handle; the caller has to roll back. Nothing is announced here: the returned entries, one per
// item, let each caller choose which events to queue.
Result<std::vector<EventRequest>> InventoryService::moveToInventoryInternal(const std::optional<MoveRequest>& request,
                                                                            tdb::AppDatabase& db,
                                                                            bool overAllocation) {
    if (!request) return fail("nil exception:moveRequest @ moveToInventoryInternal");
    if (!request->Items) return fail("nil exception:moveRequest.Items @ moveToInventoryInternal");
    if (request->Items->empty()) return fail("no items to move");
    if (request->LocationCode.empty()) return fail("the location does not exists");

    // The request is turned into JSON only at log level 1 or below. A failure to do so is logged
    // and the move goes on.
    if (log::GetLogLevel() <= 1) {
        if (auto text = json::write(toJson(*request), json::Layout::Indented))
            log::Debug("Content of move request:", *text);
        else
            log::Error("Failed to marshal move request due to", text.error());
    }

    auto& caches = Caches();
    auto location = caches.GetLocationByCode(request->LocationCode);
    if (!location) return fail("no such location:" + request->LocationCode);

    std::vector<EventRequest> added;
    // Running total for the whole request. The location is read once before the loop, so its
    // Capacity does not include the items written so far.
    double volume = 0;
    for (const auto& item : *request->Items) {
        log::Info("Moving", item.code, item.quantity, "to", location->Code);
        std::optional<tdb::models::DbAssetType> asset;
        // A non-zero id wins over the code. The code is looked up only when the id is 0, and an
        // unknown id or code ends in the same error as giving neither.
        if (item.assetTypeId != 0)
            asset = caches.GetAssetTypeByID(item.assetTypeId);
        else if (!item.code.empty())
            asset = caches.GetAssetTypeByCode(item.code);
        if (!asset) return fail("either the asssetTypeId or assetCode is empty in move request");
        // A move only ever adds: nothing negative or empty may shrink a line.
        if (item.quantity <= 0) return fail(nonPositiveQuantity(asset->Code, item.quantity));

        // Stays 0 when the asset has no matching token. It is stored on new rows only; an existing
        // row keeps its own value.
        int32_t tokenRowId = 0;
        if (auto token = caches.GetSlpTokenByHex(asset->SlpTokenHex)) tokenRowId = token->ID;

        volume += static_cast<double>(item.quantity) * asset->Volume;
        // Capacity is the used volume and MaxCapacity the limit. With 90 of 100 used, 2 units of
        // volume 4 reach 98 and fit; one more unit of volume 3 in the same request reaches 101 and
        // fails. Reaching the limit exactly is allowed.
        if (!overAllocation && location->Capacity + volume > location->MaxCapacity) {
            snacks::Service().AddSnackInventoryFull(location->Label);
            // The room reported is what was free before this request, 10 in the case of 90 used
            // out of 100, without subtracting earlier items of the same request.
            return fail(tdb::maps::AsError("moveToInventoryInternal_1", location->Label,
                                           location->MaxCapacity - location->Capacity));
        }

        // The search goes by location and asset, without the player, and an existing row is topped
        // up so that one line holds the whole quantity.
        auto existing = db.Inventory.Where("InventoryLocationID", "=", location->ID)
                            .And("AssetTypeID", "=", asset->ID)
                            .Limit(1)
                            .FirstOrDefault();
        if (!existing) return fail(existing.error());
        DbInventory row;
        if (*existing) {
            row = **existing;
            // Tested before adding, because signed overflow is undefined behaviour and could not
            // be detected reliably afterwards.
            if (row.Quantity > std::numeric_limits<int64_t>::max() - item.quantity)
                return fail("the quantity is too large for code" + asset->Code);
            row.Quantity += item.quantity;
        } else {
            row.InventoryLocationID = location->ID;
            row.PlayerID = currentPlayerId();
            row.AssetTypeID = asset->ID;
            row.Quantity = item.quantity;
            row.SlpTokenID = tokenRowId;
            row.InDate = nowUnix();
        }
        // Matters only for a row stored with a negative quantity: -5 plus 3 gives -2, which is
        // written as 0.
        if (row.Quantity < 0) row.Quantity = 0;
        log::Debug("InvEntry:", row.ID, asset->Code, row.Quantity);
        if (auto s = db.Inventory.Merge(row); !s) return fail(s.error());
        added.push_back(EventRequest{item.code, item.quantity});
    }

    // The volume is booked once for the whole request, after the rows are written. The
    // overAllocation flag is passed on so that the booking follows the same choice as the check in
    // the loop.
    if (auto s = caches.ChangeLocationCapacity(location->Code, volume, db, overAllocation); !s) return fail(s.error());
    return added;
}

Status InventoryService::MoveToInventory(const std::optional<MoveRequest>& request) {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    // The events are queued only after every item has been written, and the lambda turns each
    // early return into a status that finish can act on.
    Status body = [&]() -> Status {
        auto r = moveToInventoryInternal(request, *db, false);
        if (!r) return fail(r.error());
        for (const auto& e : *r) emitAfterCommit(*db, e.AssetCode, e.Quantity, false);
        return {};
    }();
    if (auto s = finish(*db, body); !s) return s;

    // Dereferencing is valid here: a missing request or item list would have failed in
    // moveToInventoryInternal, and the method would have returned above.
    for (const auto& item : *request->Items) {
        std::string code = item.code;
        // Items may be given by id alone, so the code is resolved the same way as in the move,
        // with the id taking precedence.
        if (item.assetTypeId != 0) {
            if (auto asset = Caches().GetAssetTypeByID(item.assetTypeId)) code = asset->Code;
        }
        if (code == "boat" || code == "motor-boat") {
            // The items are already committed at this point, so a failed achievement is logged and
            // the move still counts as a success.
            if (auto s = ach::Service().FireAchievementEvent("bought-a-boat"); !s)
                log::Error("Failed to fire boat achievement due to", s.error());
        }
    }
    return {};
}

namespace {
Status moveWithFirstEvent(InventoryService& service, const std::optional<MoveRequest>& request,
                          tdb::AppDatabase& db, bool overAllocation) {
    auto added = service.moveToInventoryInternal(request, db, overAllocation);
    if (!added) return fail(added.error());
    // front() is valid because an empty request is refused and each moved item adds one entry.
    // Later entries are deliberately dropped, so three items give one event.
    const auto& first = added->front();
    emitAfterCommit(db, first.AssetCode, first.Quantity, false);
    return {};
}
}  // namespace

Status InventoryService::MoveToInventoryWithDbConn(const std::optional<MoveRequest>& request, tdb::AppDatabase& db) {
    return moveWithFirstEvent(*this, request, db, false);
}

Status InventoryService::MoveToInventoryWithDbConnWithOverAllocation(const std::optional<MoveRequest>& request,
                                                                     tdb::AppDatabase& db) {
    return moveWithFirstEvent(*this, request, db, true);
}

Status InventoryService::MoveToInventoryWithOverAllocation(const std::optional<MoveRequest>& request) {
    // The move and its queued event share the unit that WithUnit provides, and the status returned
    // by the lambda is the body's outcome.
    return tdb::WithUnit([&](tdb::AppDatabase& db) { return moveWithFirstEvent(*this, request, db, true); });
}

Status InventoryService::MoveToInventoryFromSalesOrderTx(const std::string& txHash) {
    // The delivery and the order's confirmation belong together: a crash
    // between them would deliver twice or never.
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    return finish(*db, salesOrderToInventory(*db, txHash));
}

// Goes from the hash to the transaction row, then to its order and the order's lines. Goods, boat,
// setting and status are all written on the given handle, so the caller must roll back on failure
// or goods could remain with the order unconfirmed.
Status InventoryService::salesOrderToInventory(tdb::AppDatabase& db, const std::string& txHash) {
    auto tx = db.Tx.Where("TxHash", "=", txHash).Limit(1).FirstOrDefault();
    if (!tx) return fail(tx.error());
    if (!*tx) return fail("there is no transaction with hash:" + txHash);
    auto order = db.SalesOrder.Where("TxID", "=", (*tx)->ID).Limit(1).FirstOrDefault();
    if (!order) return fail(order.error());
    if (!*order) return fail("no such sales order linked with tx hash:" + txHash);
    // Status 4 is what this method writes at its end, so a second call for the same hash succeeds
    // without delivering again.
    if ((*order)->Status == 4) {
        log::Info("Order already processed", txHash);
        return {};
    }

    auto lines = db.SalesOrderItem.Where("SalesOrderID", "=", (*order)->ID).ToList();
    if (!lines) return fail(lines.error());
    // The complete delivery is worked out before the first write, so a misconfigured pack fails
    // the order while nothing has been changed.
    auto delivery = salesOrderDelivery(*lines);
    if (!delivery) return fail(delivery.error());
    auto& caches = Caches();
    const auto& items = delivery->items;
    const bool boat = delivery->boat;

    // An order of nothing but a boat has no items, and an empty move request would be refused as
    // an error.
    if (!items.empty()) {
        MoveRequest request{items, caches.GetDefaultLocation().Code};
        // The limit is waived, so a full home location does not stop a paid order.
        if (auto s = MoveToInventoryWithDbConnWithOverAllocation(request, db); !s) return s;
    }
    // Whoever delivers the order makes its one boat, in the transaction that
    // confirms the order: the status guards it, so it is made exactly once.
    if (boat) {
        auto made = makeOrderBoat(db);
        if (!made) {
            log::Error("Uhh, failed to create vehicle..what to do at this point", made.error());
            // Returning the error lets the caller's rollback undo the items moved above, which
            // keeps the order open for another attempt.
            return fail(made.error());
        }
        // Stores the maker's returned code under a name built from the order id, in the same
        // transaction as the boat, so that the two stay linked.
        auto linked = tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(
            salesOrderBoatSetting((*order)->ID), *made, db);
        if (!linked) return linked;
    }
    // Written last, so any earlier failure returns before the order is marked as delivered.
    auto updated = db.SalesOrder.Set("Status", 4).Where("ID", "=", (*order)->ID).Update();
    if (!updated) return fail(updated.error());
    return {};
}

// Only reads the caches and builds a result; no rows are changed, so it can be called without a
// transaction.
Result<InventoryService::SalesOrderDelivery> InventoryService::salesOrderDelivery(
    const std::vector<tdb::models::DbSalesOrderItem>& lines) {
    auto& caches = Caches();
    SalesOrderDelivery out;
    for (const auto& line : lines) {
        auto shopItem = caches.GetShopItemByID(line.ShopCatalogID);
        if (!shopItem) {
            log::Error("item cannot be found in shop catalog.", line.ShopCatalogID);
            // A line whose catalogue entry is missing is skipped and the others are still
            // delivered, unlike a badly named pack, which fails the whole call.
            continue;
        }
        const auto& [catalog, asset] = *shopItem;
        log::Info("Bought", asset.Code, "qt:", line.Quantity);
        std::string code;
        int64_t quantity = 0;
        // A BuyQuantity of 0 or 1 means a single item, delivered under its own code in the ordered
        // quantity.
        if (catalog.BuyQuantity < 2) {
            code = asset.Code;
            log::Info("assetTypeToTransfer defers to", asset.Code, code);
            quantity = line.Quantity;
        } else {
            // A pack is named after what it holds plus "-N" or "_N".
            const std::string n = std::to_string(catalog.BuyQuantity);
            code = asset.Code;
            // With BuyQuantity 10 and the code "bait-10", "-10" is found at position 4 and three
            // characters are erased, the separator and both digits, leaving "bait". The underline
            // form is tried only when the dash form is absent.
            auto pos = code.find("-" + n);
            if (pos == std::string::npos) pos = code.find("_" + n);
            if (pos == std::string::npos)
                return fail("misconfigured shop item, should end with dash(-) or underline(_) followed by buy quantity");
            code.erase(pos, n.size() + 1);
            log::Info("Looking for", code);
            // Checks that the shortened name is a real asset before anything is promised under it.
            if (!caches.GetAssetTypeByCode(code))
                return fail(
                    "misconfigured shop item, should end with dash(-) or underline(_) followed by buy quantity. The "
                    "rest should point to actual asset code customer gets");
            quantity = catalog.BuyQuantity;
        }
        if (code == "fishing-boat") {
            // This is a flag and not a count: two boat lines in one order still lead to one boat.
            out.boat = true;  // a boat is a vehicle, not an inventory line
            continue;
        }
        // The id is left at 0 so that moveToInventoryInternal looks the asset up by its code.
        out.items.push_back(MoveRequestItem{code, 0, quantity});
    }
    return out;
}

// Works out how much is free and leaves the removal to dropReturningHeld. With 10 held in a boat,
// 4 of them fitted, a request for 8 finds 6 free and takes 6; a request for 3 takes 3.
Result<int64_t> InventoryService::takeUpTo(const std::string& locationCode, const std::string& code, int64_t quantity,
                                           tdb::AppDatabase& db) {
    // Asking for nothing is a valid request here and takes nothing, whereas dropReturningHeld
    // would refuse it.
    if (quantity <= 0) return int64_t{0};
    auto& caches = Caches();
    auto asset = caches.GetAssetTypeByCode(code);
    if (!asset) return fail("There is no inventory item with code:" + utils::Quoted(code));
    auto location = caches.GetLocationByCode(locationCode);
    if (!location) return fail("no such location:" + utils::Quoted(locationCode));
    auto found = heldLine(db, asset->ID, location->ID);
    if (!found) return fail(found.error());
    if (!*found) return int64_t{0};
    // A negative stored quantity counts as nothing held.
    int64_t free = std::max<int64_t>((*found)->Quantity, 0);
    if (location->Type == "VEHICLE") free = std::max<int64_t>(0, free - GetEquippedAssetCount(location->Code, code));
    const int64_t taken = std::min(quantity, free);
    // Needed when all units are fitted or the row is at zero, because dropReturningHeld rejects a
    // quantity of 0.
    if (taken <= 0) return int64_t{0};
    auto held = dropReturningHeld(locationCode, code, taken, db);
    if (!held) return fail(held.error());
    // The drop answers with what the row held beforehand, so the amount taken is returned from the
    // local value.
    return taken;
}

// Order 7 gives "sales-order-boat_7". Code that looks up the boat of an order has to build the
// name through this function.
std::string salesOrderBoatSetting(int32_t orderId) { return "sales-order-boat_" + std::to_string(orderId); }

void setSalesOrderBoatMaker(BoatMaker maker) {
    // An empty function becomes a null pointer, which makeOrderBoat reports as no maker installed.
    // The allocation happens before the lock is taken, to keep the locked part short.
    auto next = maker ? std::make_shared<const BoatMaker>(std::move(maker)) : nullptr;
    std::lock_guard lock(boatMakerMu);
    boatMaker = std::move(next);
}

// Asking for more than the row holds is not an error here: the row is emptied and the call
// succeeds. Callers that pass the items on should use takeHeldItems.
Status InventoryService::dropItemFromInventory(const std::string& locationCode, const std::string& code,
                                               int64_t quantity, tdb::AppDatabase& db) {
    auto held = dropReturningHeld(locationCode, code, quantity, db);
    if (!held) return fail(held.error());
    return {};
}

// Answers with the quantity held before the drop, not the amount removed, so that takeHeldItems
// can tell whether the row covered the request.
Result<int64_t> InventoryService::dropReturningHeld(const std::string& locationCode, const std::string& code,
                                                    int64_t quantity, tdb::AppDatabase& db) {
    if (quantity <= 0) return fail(nonPositiveQuantity(code, quantity));
    auto& caches = Caches();
    auto asset = caches.GetAssetTypeByCode(code);
    if (!asset) return fail("There is no inventory item with code:" + utils::Quoted(code));
    auto location = caches.GetLocationByCode(locationCode);
    if (!location) return fail("no such location:" + utils::Quoted(locationCode));
    log::Debug("About to drop", "location is correct, looking in database", "Total volume to be released",
               static_cast<double>(quantity) * asset->Volume, currentPlayerId(), asset->ID, location->ID);

    auto found = heldLine(db, asset->ID, location->ID);
    if (!found) return fail(found.error());
    // A missing row is an error here, while takeUpTo treats it as zero held.
    if (!*found) return fail("there is nothing to drop for code" + code + "and quantity:" + std::to_string(quantity));
    auto row = **found;
    const int64_t held = row.Quantity;
    const int64_t left = held - quantity;
    log::Debug("Existing quantity is", held, "new qt:", left);
    // A row that would reach zero or less is deleted. With 5 held and 8 asked, left is -3: the row
    // goes, released is 5, and 5 is returned.
    if (left > 0) {
        row.Quantity = left;
        if (auto s = db.Inventory.Merge(row); !s) return fail(s.error());
    } else {
        auto removed = db.Inventory.Where("ID", "=", row.ID).Delete();
        if (!removed) return fail(removed.error());
    }
    // Only what was held leaves the location's volume.
    const int64_t released = std::min(quantity, std::max<int64_t>(held, 0));
    if (auto s = caches.ChangeLocationCapacity(location->Code, -static_cast<double>(released) * asset->Volume, db, false);
        !s)
        return fail(s.error());
    return held;
}

Status InventoryService::takeHeldItems(const std::string& location, const std::string& code, int64_t quantity,
                                       tdb::AppDatabase& db, const std::string& shortText) {
    // The caches may lag behind the table; what moves on must really be there,
    // or the step would hand out more than it took.
    auto held = dropReturningHeld(location, code, quantity, db);
    if (!held) return fail(held.error());
    if (*held < quantity) return fail(shortText);
    return {};
}

Status InventoryService::DropItem(const std::string& location, const std::string& code, int64_t quantity) {
    // Boats get this extra test because the drop itself knows nothing about fitted parts. A
    // quantity of zero or less, an unknown location or a missing line passes through and gets its
    // error from dropReturningHeld.
    if (auto loc = Caches().GetLocationByCode(location); loc && loc->Type == "VEHICLE" && quantity > 0) {
        auto line = Caches().GetInventoryItemByAssetCode(location, code);
        if (line && unequippedQuantity(*this, *loc, *line) < quantity) {
            log::Error("failed to drop item due to", "equipped parts");
            return fail("the equipped items cannot be dropped, code:" + utils::Quoted(code));
        }
    }
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    auto s = finish(*db, dropItemFromInventory(location, code, quantity, *db));
    if (!s) log::Error("failed to drop item due to", s.error());
    return s;
}

// Takes each item from the source and then adds it at its own destination on the same handle. A
// failure on a later item leaves earlier ones moved until the caller rolls back.
Status InventoryService::doInternalInventoryTransfer(const std::string& source,
                                                     const std::vector<TransferRequestItem>& items,
                                                     tdb::AppDatabase& db) {
    auto& caches = Caches();
    for (const auto& item : items) {
        // The cached line gives an early refusal before this item is touched; takeHeldItems then
        // repeats the test against the row itself.
        auto line = caches.GetInventoryItemByAssetCode(source, item.Code);
        if (!line || line->Quantity < item.Quantity)
            return fail("not enought quantity on old location to move to new location, code:" + utils::Quoted(item.Code));
        if (auto s = takeHeldItems(source, item.Code, item.Quantity, db,
                                   "not enought quantity on old location to move to new location, code:" + utils::Quoted(item.Code));
            !s)
            return s;
        MoveRequest request{std::vector<MoveRequestItem>{{item.Code, 0, item.Quantity}}, item.NewLocation};
        // The destination's limit applies, so a full one fails the transfer. The returned entries
        // are ignored, so this method announces nothing itself.
        if (auto r = moveToInventoryInternal(request, db, false); !r) return fail(r.error());
    }
    return {};
}

Status InventoryService::DoInventoryTransfer(const std::string& source, const std::vector<TransferRequestItem>& items) {
    // Also guarantees that items.front() below has an element to read.
    if (items.empty()) return fail("no items to move");
    // Parts fitted in a boat's slots stay with the boat.
    if (auto loc = Caches().GetLocationByCode(source); loc && loc->Type == "VEHICLE") {
        for (const auto& item : items) {
            auto line = Caches().GetInventoryItemByAssetCode(source, item.Code);
            if (line && unequippedQuantity(*this, *loc, *line) < item.Quantity)
                return fail("not enought quantity on old location to move to new location, code:" + utils::Quoted(item.Code));
        }
    }
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    // Queued after BeginTran and before the move, since the event waits for the commit. The whole
    // transfer gives one event, with the first item's code, a quantity of 1 and the ship flag set.
    emitAfterCommit(*db, items.front().Code, 1, true);
    return finish(*db, doInternalInventoryTransfer(source, items, *db));
}

Status InventoryService::RemoveAllInventoryFromLocation(const std::string& locationCode, tdb::AppDatabase* given) {
    log::Info("Removing inventory from location:", locationCode);
    auto& caches = Caches();
    auto location = caches.GetLocationByCode(locationCode);
    if (!location) return fail("no such location:" + utils::Quoted(locationCode));
    // Keeps a database opened here alive until the method returns; with a handle from the caller
    // it stays empty.
    std::unique_ptr<tdb::AppDatabase> own;
    if (!given) {
        auto opened = tdb::Open();
        if (!opened) return fail(opened.error());
        own = std::move(*opened);
    }
    tdb::AppDatabase& db = given ? *given : *own;

    log::Info("Setting all inventory quantity to zero on locationID", location->ID);
    // The rows stay with quantity 0 and are not deleted, so a later addition finds the row and
    // tops it up.
    auto zeroed =
        db.Inventory.Set("Quantity", int64_t{0}).Where("InventoryLocationID", "=", location->ID).UpdateWithNoListeners();
    if (!zeroed) return fail(zeroed.error());
    log::Info("Reseting location capacity for location", locationCode);
    auto reset = db.InventoryLocation.Set("Capacity", 0.0).Where("ID", "=", location->ID).Update();
    if (!reset) return fail(reset.error());
    // The used volume was written straight to the table, so the cached figure has to be reset as
    // well. It comes after both writes, so a failed write leaves the cache as it was.
    caches.ResetLocationCapacityMapOnly(locationCode);
    return {};
}

// Only creates the location row and returns it; any transaction is the caller's.
Result<tdb::models::DbInventoryLocation> InventoryService::addVehicleLocation(int64_t maxCapacity,
                                                                              tdb::AppDatabase& db) {
    DbInventoryLocation location;
    location.Code = utils::GenerateUniqueHash();
    location.Label = utils::GenerateVehicleName();
    // This exact text is what the checks on drops, transfers and takeUpTo compare with to hold
    // back fitted parts.
    location.Type = "VEHICLE";
    location.IsLocked = 0;
    location.IsDefault = 0;
    // Capacity is the volume in use, so a new boat starts empty; MaxCapacity is its limit.
    location.Capacity = 0;
    location.EcoSystem = 3;
    location.MaxCapacity = static_cast<double>(maxCapacity);
    location.AvailableOre = "";
    location.PlayerID = currentPlayerId();
    if (auto s = db.InventoryLocation.Merge(location); !s) return fail(s.error());
    return location;
}

// Uses up one box to raise a city's limit. The checks run first on cached data, and the three
// writes then share one transaction.
Status InventoryService::EquipCityExpansionBox(const std::string& locationCode, const std::string& code) {
    if (!code.starts_with("inventory-expansion"))
        return fail("only inventory expansion type of assets are allowed to be used here");
    auto& caches = Caches();
    auto location = caches.GetLocationByCode(locationCode);
    if (!location) return fail("there is no such location:" + utils::Quoted(locationCode));
    if (location->Type != "CITY") return fail(tdb::maps::AsError("EquipCityExpansionBox_1"));
    auto line = caches.GetInventoryItemByAssetCode(locationCode, code);
    if (!line) return fail("there is no such item " + utils::Quoted(code) + " @ inventory " + utils::Quoted(locationCode));
    if (line->Quantity <= 0) return fail("there is not enough asset quantity for " + utils::Quoted(code) + ", required:1");
    const double bonus = caches.GetPropertyByCodeAsFloat64(code, "inventory-bonus");
    // Written as a negated comparison so that NaN is refused too; a test for bonus <= 0 would let
    // it through.
    if (!(bonus > 0)) return fail("the inventory bonus should be a number larger than zero, asset code:" + utils::Quoted(code));
    // The setting joins location and box code, so the same kind of box works once per city, while
    // another kind, or the same kind in another city, is still accepted.
    const std::string setting = locationCode + "_" + code;
    if (caches.GetConfiguration(setting) == "1") return fail(tdb::maps::AsError("EquipCityExpansionBox_2"));

    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    // Box, setting and limit must change together: otherwise a box could be lost without its
    // bonus, or a bonus granted without the mark that prevents a repeat.
    Status body = [&]() -> Status {
        if (auto s = dropItemFromInventory(locationCode, code, 1, *db); !s) return s;
        if (auto s = caches.SetConfigurationWithDbConnection(setting, "1", *db); !s) return s;
        if (auto s = caches.UpdateMaxCapacity(locationCode, bonus, db.get()); !s) return s;
        emitAfterCommit(*db, code, 1, false);
        return {};
    }();
    return finish(*db, body);
}

InventoryService& Service() {
    // The object is created on first use, which C++ makes thread-safe, and is never destroyed, so
    // code running during program exit can still use it.
    static InventoryService& service = *new InventoryService();
    return service;
}

}  // namespace tlk::inv
