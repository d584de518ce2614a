// The inventory service: the player's items per inventory location, each
// location with a volume limit. It adds items (catches, products, refunds,
// shop and token deliveries), removes them, moves them between locations,
// empties a boat's hold when it docks, creates a boat's location and raises a
// city's limit with an expansion box. Additions and transfers are announced
// on the inventory event queue (inventory_events.h) once their transaction
// has committed, or at once when written outside a transaction.
//
// Operations run on the calling thread; exclusion comes from the database
// layer and the caches. Operations "with their own transaction" open a unit
// of work, roll back on any failure and commit at the end; those taking an
// AppDatabase write through it and leave the transaction to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "inv/inventory_records.h"
#include "tdb/models/game_records.h"
#include "tdb/models/market_records.h"

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::inv {

class InventoryService {
public:
    // Within the location's limit; own transaction; one event per added item,
    // then "bought-a-boat" for boats.
    Status MoveToInventory(const std::optional<MoveRequest>& request);
    // Within the limit, on the caller's handle; one event for the first item.
    Status MoveToInventoryWithDbConn(const std::optional<MoveRequest>& request, tdb::AppDatabase& db);
    // Without the limit, on the caller's handle; one event for the first item.
    Status MoveToInventoryWithDbConnWithOverAllocation(const std::optional<MoveRequest>& request,
                                                       tdb::AppDatabase& db);
    // Without the limit, on a handle of its own; one event for the first item.
    Status MoveToInventoryWithOverAllocation(const std::optional<MoveRequest>& request);

    // Delivers the paid sales order of a transaction to the home location and
    // confirms the order, both in one transaction of its own.
    Status MoveToInventoryFromSalesOrderTx(const std::string& txHash);
    // The same on the caller's handle (inside the caller's transaction). An
    // order holding "fishing-boat" gets one new boat from the installed boat
    // maker in that transaction, named in salesOrderBoatSetting; without a
    // maker, or when it fails, nothing is delivered and the order stays open
    // for a later delivery.
    Status salesOrderToInventory(tdb::AppDatabase& db, const std::string& txHash);
    // What a sales order's lines deliver: each line's item (a pack's
    // content, by the pack's name) and quantity, and whether a fishing
    // boat (a vehicle, not an item) is among them.
    struct SalesOrderDelivery {
        std::vector<MoveRequestItem> items;
        bool boat = false;
    };
    Result<SalesOrderDelivery> salesOrderDelivery(const std::vector<tdb::models::DbSalesOrderItem>& lines);
    // Takes up to quantity of code from the location, never below zero: a
    // missing line counts as none held, and parts fitted in a boat's slots
    // stay. The quantity taken is the result.
    Result<int64_t> takeUpTo(const std::string& location, const std::string& code, int64_t quantity,
                             tdb::AppDatabase& db);

    Status dropItemFromInventory(const std::string& location, const std::string& code, int64_t quantity,
                                 tdb::AppDatabase& db);
    Status DropItem(const std::string& location, const std::string& code, int64_t quantity);

    Status DoInventoryTransfer(const std::string& sourceLocation, const std::vector<TransferRequestItem>& items);
    Status doInternalInventoryTransfer(const std::string& sourceLocation, const std::vector<TransferRequestItem>& items,
                                       tdb::AppDatabase& db);

    Status RemoveAllInventoryFromLocation(const std::string& location, tdb::AppDatabase* db = nullptr);
    Result<tdb::models::DbInventoryLocation> addVehicleLocation(int64_t maxCapacity, tdb::AppDatabase& db);
    Status EquipCityExpansionBox(const std::string& location, const std::string& code);

    // The core of every addition: the items written on the handle, the
    // location's used volume booked; the added items in request order.
    Result<std::vector<EventRequest>> moveToInventoryInternal(const std::optional<MoveRequest>& request,
                                                              tdb::AppDatabase& db, bool overAllocation);

    // Drops like dropItemFromInventory but refuses, with shortText, when the
    // row held less than the quantity (transfers, melds and recycling pass
    // what they took on).
    Status takeHeldItems(const std::string& location, const std::string& code, int64_t quantity,
                         tdb::AppDatabase& db, const std::string& shortText);

    // Start-up repairs; failures are logged, never returned, and work
    // committed before a failure stays.
    // Merges rows of one asset, token row and location (all players) into one.
    void RemoveDuplicateInventoryItems();
    // Reconciles every real chain token, unless the setting
    // "FixUpdateInventoryFromTokenTx" holds a value.
    void FixRealTokenQuantities();
    // Makes the current player's holdings of the token's asset over the lake
    // and the cities equal its unspent quantity in the wallet: the home
    // location takes the difference, and the other locations are trimmed
    // only when they alone hold more. Boats are left alone. Answers whether
    // anything was written; an unknown asset or token row is not an error.
    Result<bool> FixUpdateInventoryFromTokenTx(const std::string& tokenId);
    // Rewrites each location's used volume that is off its lines by more than 0.5.
    void FixInventoryUsedCapacity();
    void FixInventoryUsedCapacityForLocation(const tdb::models::DbInventoryLocation& location);

    // Read-only views and item options.
    Result<InventoryView> GetInventoryView(const std::string& location);
    int64_t GetEquippedAssetCount(const std::string& location, const std::string& code);
    Result<InventoryView> GetFreeEquipmentInventory(const std::string& location,
                                                    const std::function<bool(const std::string&)>& keep);
    InventoryCapacity GetInventoryCapacity(const std::string& location);
    std::optional<InventoryItemOptions> GetInvItemOptions(const std::string& location, const std::string& code);
    std::vector<AutoReleaseSetting> GetAutoReleaseSettings();
    PlayerResources GetPlayerResources();

private:
    Result<int64_t> dropReturningHeld(const std::string& location, const std::string& code, int64_t quantity,
                                      tdb::AppDatabase& db);
};

InventoryService& Service();

// Makes one new fishing boat at the home location on the given unit, inside
// its transaction, and names its code. The boats belong to the game package,
// beyond this one's reach, so the shop installs the maker at start-up (tests
// install theirs); null removes it. Any thread.
using BoatMaker = std::function<Result<std::string>(tdb::AppDatabase& db)>;
void setSalesOrderBoatMaker(BoatMaker maker);
// The setting that names the boat a delivered sales order made, written in
// the delivery's transaction: the order's undo takes that boat back.
std::string salesOrderBoatSetting(int32_t orderId);

// "RESOURCE", "SALVAGE", "EQUIPMENT" or "FISH".
std::string getInventoryType(const std::string& code, int64_t tier);

}  // namespace tlk::inv
