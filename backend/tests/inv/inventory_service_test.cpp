// The inventory service on the real database: moves within the limit, drops,
// transfers, sales-order deliveries, expansion boxes and emptying a hold.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "inv/game_caches.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "inv/melds.h"
#include "snacks/snacks.h"
#include "support/fake_game_world.h"
#include "tdb/store.h"

namespace tlk::inv {
namespace {
namespace inventory_service_test {

// Drives the inventory service against a real database and compares stored rows, used volumes,
// error texts and queued events with worked figures. A test puts goods in place through the fake
// game world, calls the service and reads the result back; goods put in that way queue events too,
// so a test that counts events either drains the channel first or counts those as well. The event
// channel, the snack messages and the boat maker outlive a single test, which is why the fixture
// clears the first two and the order tests reset the third. Orders are written straight to the
// tables.
MoveRequest request(const std::string& location, std::vector<MoveRequestItem> items) {
    return MoveRequest{std::move(items), location};
}

// A paid transaction of the player's wallet with an order of the given shop lines.
int32_t orderFor(const std::string& hash, int32_t playerId, const std::vector<std::pair<std::string, int64_t>>& lines) {
    // Rows are merged from the wallet down to the order lines because each needs the ID of the row
    // above it, read from the merged object. EXPECT is used here since the bare return inside
    // ASSERT does not compile in a function that returns a value.
    auto db = tdb::Open().value();
    tdb::models::DbWallet wallet;
    wallet.PlayerID = playerId;
    EXPECT_TRUE(db->Wallet.Merge(wallet).has_value());
    tdb::models::DbTx tx;
    tx.WalletID = wallet.ID;
    tx.TxHash = hash;
    EXPECT_TRUE(db->Tx.Merge(tx).has_value());
    tdb::models::DbSalesOrder order;
    order.TxID = tx.ID;
    order.PlayerID = playerId;
    // Delivery takes an order from status 2 to 4, while a refused delivery leaves it at 2; the
    // tests below tell the two apart by these numbers.
    order.Status = 2;
    EXPECT_TRUE(db->SalesOrder.Merge(order).has_value());
    for (const auto& [label, qt] : lines) {
        auto item = db->ShopCatalog.Where("Label", "=", label).First();
        EXPECT_TRUE(item.has_value()) << label;
        if (!item) continue;
        tdb::models::DbSalesOrderItem line;
        line.SalesOrderID = order.ID;
        line.ShopCatalogID = item->ID;
        line.Quantity = qt;
        EXPECT_TRUE(db->SalesOrderItem.Merge(line).has_value());
    }
    return order.ID;
}

// Reads the status back from the database instead of from the object orderFor filled. A missing
// order gives -1, which matches neither 2 nor 4, so the comparison fails and the test does not
// crash.
int32_t orderStatus(int32_t id) {
    auto db = tdb::Open().value();
    auto order = db->SalesOrder.Where("ID", "=", id).First();
    return order ? order->Status : -1;
}

// Takes events until the channel has none ready. Taking removes them, so a call returns just what
// was queued since the last one, and a call whose result is ignored simply resets the count.
std::vector<events::InventoryNewItemEvent> drainEvents() {
    std::vector<events::InventoryNewItemEvent> out;
    while (auto e = InventoryEventChannel().tryTake()) out.push_back(std::move(*e));
    return out;
}

// Googletest builds a new fixture, and with it a new world, for each test, but the event channel
// and the snack service carry over and must be emptied in SetUp. Members are initialised in the
// order declared, so world exists before Service() is called.
class Inventory : public ::testing::Test {
protected:
    void SetUp() override {
        drainEvents();
        snacks::Service().clear();
    }
    test::FakeGameWorld world;
    InventoryService& inv = Service();
};

TEST_F(Inventory, TheLimitAllowsEqualCapacityAndRefusesOneMore) {
    // AL holds 10: five rudd of volume 2 fill it exactly.
    ASSERT_TRUE(inv.MoveToInventory(request("AL", {{"rudd", 0, 5}})).has_value());
    EXPECT_EQ(world.stored("AL", "rudd"), 5);
    EXPECT_DOUBLE_EQ(world.usedVolume("AL"), 10);

    // The location is at 10 of 10, so one perch of volume 1 would make 11. The refusal shows
    // twice: as the returned error and as a snack message with its own wording.
    auto full = inv.MoveToInventory(request("AL", {{"perch", 0, 1}}));
    ASSERT_FALSE(full.has_value());
    EXPECT_TRUE(full.error().message().starts_with("There is not enough free space at location Alderon."));
    auto toast = snacks::Service().GetSnacks();
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ((*toast)[0].Message,
              "The inventory in city Alderon does not have enough free capacity to complete action.");
    EXPECT_FALSE(world.hasRow("AL", "perch"));
    EXPECT_DOUBLE_EQ(world.usedVolume("AL"), 10);
}

TEST_F(Inventory, TheLackOfRoomTextGivesTheFreeSpace) {
    world.give("AL", "rudd", 3);  // 6 of 10 used
    world.settle();
    auto full = inv.MoveToInventory(request("AL", {{"perch", 0, 5}}));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message(), "There is not enough free space at location Alderon.\nRequired: \nFree space 4.00");
}

TEST_F(Inventory, TheLimitCountsEveryItemOfOneRequest) {
    // 4 rudd (8) fit, 3 perch (3) fit, together (11) they do not: nothing stays.
    auto both = inv.MoveToInventory(request("AL", {{"rudd", 0, 4}, {"perch", 0, 3}}));
    ASSERT_FALSE(both.has_value());
    EXPECT_FALSE(world.hasRow("AL", "rudd"));
    EXPECT_DOUBLE_EQ(world.usedVolume("AL"), 0);
}

TEST_F(Inventory, MovesAddToExistingRowsAndAnnounceEachItem) {
    ASSERT_TRUE(inv.MoveToInventory(request("FE", {{"rudd", 0, 2}})).has_value());
    auto perchId = Caches().GetAssetTypeByCode("perch")->ID;
    // An asset type id wins over the code; the event keeps the code as asked.
    ASSERT_TRUE(inv.MoveToInventory(request("FE", {{"rudd", 0, 1}, {"ignored", perchId, 4}, {"boat", 0, 1}})).has_value());
    EXPECT_EQ(world.stored("FE", "rudd"), 3);
    EXPECT_EQ(world.stored("FE", "perch"), 4);
    EXPECT_DOUBLE_EQ(world.usedVolume("FE"), 3 * 2 + 4 + 5);
    world.settle();
    auto events = drainEvents();
    // One event per item: one from the first call and three from the second. Index 2 is therefore
    // the item asked for as "ignored", whose stock went to perch through the asset type id.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].AssetCode, "ignored");
    EXPECT_EQ(events[2].Quantity, 4);
    EXPECT_FALSE(events[2].IsShipEvent);
    EXPECT_EQ(events[2].EventName, "new-inventory-from-shop");
    EXPECT_TRUE(Caches().HasAchievementItem("bought-a-boat"));

    auto db = tdb::Open().value();
    ASSERT_TRUE(inv.MoveToInventoryWithDbConn(request("FE", {{"perch", 0, 1}, {"rudd", 0, 1}, {"FE", 0, 1}}), *db));
    EXPECT_EQ(drainEvents().size(), 1u);  // the first item only
}

// An addition on the caller's unit is announced only once its transaction
// has committed; a rollback or a failed commit announces nothing.
TEST_F(Inventory, AdditionsInATransactionAreAnnouncedAfterItsCommit) {
    struct Case {
        const char* name;
        std::function<void(tdb::AppDatabase&)> end;
        // Events expected per service call, not per case: the loop makes two calls, so a commit
        // yields 1 * 2 = 2.
        size_t events;
    };
    const Case cases[] = {
        {"commit", [](tdb::AppDatabase& db) { ASSERT_TRUE(db.CommitTran()); }, 1},
        {"rollback", [](tdb::AppDatabase& db) { ASSERT_TRUE(db.RollbackTran()); }, 0},
        {"failed commit",
         [](tdb::AppDatabase& db) {
             // SQLite turns a COMMIT into a rollback when the commit hook returns non-zero, which
             // gives a commit that fails after both moves have succeeded.
             sqlite3_commit_hook(db.GetConn()->raw(), [](void*) { return 1; }, nullptr);
             ASSERT_FALSE(db.CommitTran());
         },
         0},
    };
    for (const auto& c : cases) {
        auto db = tdb::Open().value();
        db->BeginTran();
        ASSERT_TRUE(inv.MoveToInventoryWithDbConn(request("FE", {{"perch", 0, 2}, {"rudd", 0, 1}}), *db));
        ASSERT_TRUE(inv.MoveToInventoryWithDbConnWithOverAllocation(request("FE", {{"rudd", 0, 3}}), *db));
        EXPECT_TRUE(drainEvents().empty()) << c.name << ": nothing before the commit";
        c.end(*db);
        auto events = drainEvents();
        ASSERT_EQ(events.size(), c.events * 2) << c.name;
        if (c.events == 0) continue;
        // The first call announces its first item, perch 2, and leaves out its rudd 1; the second
        // announces rudd 3.
        EXPECT_EQ(events[0].AssetCode, "perch");
        EXPECT_EQ(events[0].Quantity, 2);
        EXPECT_EQ(events[1].AssetCode, "rudd");
        EXPECT_EQ(events[1].Quantity, 3);
    }
    world.settle();
    // Three cases moved 2 perch each, so 6 would mean that the rolled-back ones had stayed.
    EXPECT_EQ(world.stored("FE", "perch"), 2) << "only the committed move stayed";

    // A transfer refused inside its transaction (no room at AL) announces nothing.
    world.give("AL", "rudd", 5);
    world.settle();
    // Removes the event queued by the give, so the next check sees only what the refused transfer
    // did. AL is full at this point: 5 * 2 = 10.
    drainEvents();
    EXPECT_FALSE(inv.DoInventoryTransfer("FE", {{"AL", "perch", 1}}).has_value());
    EXPECT_TRUE(drainEvents().empty());
    ASSERT_TRUE(inv.DoInventoryTransfer("FE", {{"SAT-LAKE", "perch", 1}}));
    EXPECT_EQ(drainEvents().size(), 1u);
}

TEST_F(Inventory, MovesRefuseBadRequests) {
    struct Case {
        // The optional lets the table hold a request that is absent altogether, which is reported
        // differently from one without an item list or with an empty list.
        std::optional<MoveRequest> request;
        std::string error;
    };
    const Case cases[] = {
        {std::nullopt, "nil exception:moveRequest @ moveToInventoryInternal"},
        {MoveRequest{std::nullopt, "FE"}, "nil exception:moveRequest.Items @ moveToInventoryInternal"},
        {request("FE", {}), "no items to move"},
        {request("", {{"rudd", 0, 1}}), "the location does not exists"},
        {request("nowhere", {{"rudd", 0, 1}}), "no such location:nowhere"},
        {request("FE", {{"", 0, 1}}), "either the asssetTypeId or assetCode is empty in move request"},
        {request("FE", {{"rudd", 0, 0}}), "the quantity is zero or negative for coderuddand quantity:0"},
        {request("FE", {{"rudd", 0, -3}}), "the quantity is zero or negative for coderuddand quantity:-3"},
    };
    for (const auto& c : cases) {
        auto r = inv.MoveToInventory(c.request);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_TRUE(drainEvents().empty());
}

TEST_F(Inventory, QuantitiesBeyondTheSignedRangeAreRefused) {
    world.give("FE", "perch", 5);
    // Adding INT64_MAX to the 5 held would pass the top of a signed 64-bit integer. The sum has to
    // be refused before it is written: the row must still read 5, not a wrapped negative number.
    auto r = inv.MoveToInventoryWithOverAllocation(request("FE", {{"perch", 0, INT64_MAX}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(world.stored("FE", "perch"), 5);
}

TEST_F(Inventory, DroppingFreesOnlyWhatWasHeld) {
    world.give("FE", "rudd", 3);
    ASSERT_TRUE(inv.DropItem("FE", "rudd", 1));
    EXPECT_EQ(world.stored("FE", "rudd"), 2);
    EXPECT_DOUBLE_EQ(world.usedVolume("FE"), 4);

    world.give("FE", "perch", 4);  // used 4 + 4
    ASSERT_TRUE(inv.DropItem("FE", "rudd", 5));  // more than held: the row goes, volume of 2 rudd leaves
    EXPECT_FALSE(world.hasRow("FE", "rudd"));
    // Only the 2 rudd really held count: 8 - 2 * 2 = 4. Taking off the 5 asked for would give 8 -
    // 10 = -2.
    EXPECT_DOUBLE_EQ(world.usedVolume("FE"), 4);

    ASSERT_TRUE(inv.DropItem("FE", "perch", 4));  // exactly the held quantity
    EXPECT_FALSE(world.hasRow("FE", "perch"));
    EXPECT_DOUBLE_EQ(world.usedVolume("FE"), 0);
    EXPECT_TRUE(drainEvents().size() == 2u);  // the gives only
}

TEST_F(Inventory, DroppingRefusals) {
    world.give("FE", "rudd", 1);
    // "unknown" is no item code at all, while perch is a known item with no row at FE; the two get
    // different errors.
    const std::tuple<std::string, std::string, int64_t, std::string> cases[] = {
        {"FE", "rudd", 0, "the quantity is zero or negative for coderuddand quantity:0"},
        {"FE", "rudd", -1, "the quantity is zero or negative for coderuddand quantity:-1"},
        {"FE", "unknown", 1, "There is no inventory item with code:unknown"},
        {"nowhere", "rudd", 1, "no such location:nowhere"},
        {"FE", "perch", 2, "there is nothing to drop for codeperchand quantity:2"},
    };
    for (const auto& [loc, code, qt, error] : cases) {
        auto r = inv.DropItem(loc, code, qt);
        ASSERT_FALSE(r.has_value()) << error;
        EXPECT_EQ(r.error().message(), error);
    }
    EXPECT_EQ(world.stored("FE", "rudd"), 1);
}

TEST_F(Inventory, TransfersMoveAllOrNothing) {
    world.give("FE", "rudd", 4);
    drainEvents();
    ASSERT_TRUE(inv.DoInventoryTransfer("FE", {{"AL", "rudd", 3}}));
    world.settle();
    EXPECT_EQ(world.stored("FE", "rudd"), 1);
    EXPECT_EQ(world.stored("AL", "rudd"), 3);
    EXPECT_DOUBLE_EQ(world.usedVolume("AL"), 6);
    auto events = drainEvents();
    ASSERT_EQ(events.size(), 1u);
    // Three rudd moved, yet the event carries Quantity 1, so the field cannot be read as the
    // amount transferred. IsShipEvent sets a transfer apart from the shop moves tested above.
    EXPECT_TRUE(events[0].IsShipEvent);
    EXPECT_EQ(events[0].Quantity, 1);

    // FE has 4 - 3 = 1 rudd left. AL could still take two more (6 + 4 = 10), so the refusal comes
    // from the source and not from the lack of room.
    auto tooMany = inv.DoInventoryTransfer("FE", {{"AL", "rudd", 2}});
    ASSERT_FALSE(tooMany.has_value());
    EXPECT_EQ(tooMany.error().message(), "not enought quantity on old location to move to new location, code:rudd");

    world.give("FE", "rudd", 2);
    auto full = inv.DoInventoryTransfer("FE", {{"AL", "rudd", 3}});  // 6 + 6 > 10
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(world.stored("FE", "rudd"), 3);  // the drop was rolled back
    EXPECT_EQ(world.stored("AL", "rudd"), 3);

    EXPECT_FALSE(inv.DoInventoryTransfer("FE", {{"AL", "rudd", 0}}).has_value());
}

// The caches may lag behind the table; a transfer, meld or recycling never
// passes on more than the row really held.
TEST_F(Inventory, StepsThatPassItemsOnTakeOnlyWhatTheTableHolds) {
    world.give("FE", "rudd", 4);
    world.give("FE", "old-rusty-cannon", 4);
    world.give("SAT-LAKE", "rudd", 2);
    world.give("SAT-LAKE", "perch", 1);
    {
        // These writes bypass the listeners, so the caches keep the old amounts: 4 rudd and 4
        // cannons at FE, 2 rudd and 1 perch at SAT-LAKE. The block ends before the service is
        // called, which releases this handle first.
        auto db = tdb::Open().value();  // behind the caches' back
        for (const char* code : {"rudd", "old-rusty-cannon", "perch"}) {
            auto asset = Caches().GetAssetTypeByCode(code);
            // There is no location condition, so the rudd at both FE and SAT-LAKE drop to 1.
            ASSERT_TRUE(db->Inventory.Set("Quantity", int64_t{1})
                            .Where("AssetTypeID", "=", asset->ID)
                            .UpdateWithNoListeners()
                            .has_value());
        }
        auto perch = Caches().GetAssetTypeByCode("perch");
        ASSERT_TRUE(db->Inventory.Where("AssetTypeID", "=", perch->ID).DeleteWithNoListeners().has_value());
    }
    EXPECT_EQ(inv.DoInventoryTransfer("FE", {{"AL", "rudd", 3}}).error().message(),
              "not enought quantity on old location to move to new location, code:rudd");
    EXPECT_EQ(MeldService().RecycleInventoryItem("FE", "old-rusty-cannon", 3).error().message(),
              "not enough quantity of asset:old-rusty-cannon");
    // golden-rudd takes 2 rudd and 1 perch. The caches show exactly that, but the table has 1 rudd
    // and no perch, so the meld must fail and leave the 1 rudd in place.
    EXPECT_FALSE(MeldService().ConfirmMeld("golden-rudd", 1).has_value());
    EXPECT_EQ(world.stored("FE", "rudd"), 1);
    EXPECT_EQ(world.stored("FE", "old-rusty-cannon"), 1);
    EXPECT_FALSE(world.hasRow("AL", "rudd"));
    EXPECT_FALSE(world.hasRow("FE", "FE"));
    EXPECT_EQ(world.stored("SAT-LAKE", "rudd"), 1);
}

TEST_F(Inventory, SalesOrdersDeliverPacksAndOneBoatOnceInOneTransaction) {
    int boats = 0;
    // The maker is handed a database handle with its transaction still open, so a boat written
    // through it is committed or rolled back together with the packs.
    setSalesOrderBoatMaker([&](tdb::AppDatabase& db) -> Result<std::string> {
        EXPECT_TRUE(db.InTransaction());
        ++boats;
        return "boat-" + std::to_string(boats);
    });
    const std::string hash(64, 'b');
    auto order = orderFor(hash, world.playerId(),
                          {{"Iron pack", 3}, {"Ammo pack", 1}, {"Fishing boat", 1}, {"Fishing boat", 1}});
    ASSERT_TRUE(inv.MoveToInventoryFromSalesOrderTx(hash));
    EXPECT_EQ(world.stored("SAT-LAKE", "FE"), 100);  // one pack per line, whatever its quantity
    EXPECT_EQ(world.stored("SAT-LAKE", "armor-piercing-ammo"), 50);
    // Boat lines are not stored as goods: they go to the maker, and the two lines here make one
    // boat.
    EXPECT_FALSE(world.hasRow("SAT-LAKE", "fishing-boat"));
    EXPECT_EQ(boats, 1);
    EXPECT_EQ(orderStatus(order), 4);

    ASSERT_TRUE(inv.MoveToInventoryFromSalesOrderTx(hash));  // already confirmed
    EXPECT_EQ(world.stored("SAT-LAKE", "FE"), 100);
    EXPECT_EQ(boats, 1);
    // The maker holds a reference to the local boats, so it must be removed before this test
    // returns.
    setSalesOrderBoatMaker(nullptr);

    EXPECT_EQ(inv.MoveToInventoryFromSalesOrderTx("cafe").error().message(), "there is no transaction with hash:cafe");
}

TEST_F(Inventory, ABoatThatCannotBeMadeLeavesTheWholeOrderUndelivered) {
    const std::string hash(64, 'd');
    // The iron pack comes first and is valid on its own, so an FE row afterwards would show that
    // the delivery was only half undone.
    auto order = orderFor(hash, world.playerId(), {{"Iron pack", 1}, {"Fishing boat", 1}});
    // No maker installed, then one that fails: nothing moves either way.
    EXPECT_EQ(inv.MoveToInventoryFromSalesOrderTx(hash).error().message(), "no boat maker installed");
    // The refused first call left the order at status 2, which is why the same hash can be tried
    // again. The maker's own error text comes through unchanged.
    setSalesOrderBoatMaker([](tdb::AppDatabase&) -> Result<std::string> { return fail("no room for a boat"); });
    EXPECT_EQ(inv.MoveToInventoryFromSalesOrderTx(hash).error().message(), "no room for a boat");
    setSalesOrderBoatMaker(nullptr);
    EXPECT_FALSE(world.hasRow("SAT-LAKE", "FE"));
    EXPECT_EQ(orderStatus(order), 2);
}

TEST_F(Inventory, AMisconfiguredPackDeliversNothingAndLeavesTheOrderOpen) {
    const std::string hash(64, 'c');
    auto order = orderFor(hash, world.playerId(), {{"Iron pack", 1}, {"Broken pack", 1}});
    auto r = inv.MoveToInventoryFromSalesOrderTx(hash);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("misconfigured shop item"));
    EXPECT_FALSE(world.hasRow("SAT-LAKE", "FE"));
    EXPECT_EQ(orderStatus(order), 2);
}

TEST_F(Inventory, ExpansionBoxes) {
    // Two boxes at FE: equipping uses up one, and the other stays for the case where a second is
    // refused. SAT-LAKE gets its own, so that its refusal comes from the place and not from a
    // missing box.
    world.give("FE", "inventory-expansion-lvl-1", 2);
    world.give("SAT-LAKE", "inventory-expansion-lvl-1", 1);
    drainEvents();
    ASSERT_TRUE(inv.EquipCityExpansionBox("FE", "inventory-expansion-lvl-1"));
    EXPECT_DOUBLE_EQ(world.maxVolume("FE"), 52);
    EXPECT_EQ(world.stored("FE", "inventory-expansion-lvl-1"), 1);
    EXPECT_EQ(drainEvents().size(), 1u);
    world.settle();

    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"FE", "inventory-expansion-lvl-1", "This type of item is already equipped on this location."},
        {"SAT-LAKE", "inventory-expansion-lvl-1", "This item can only be equipped in the city inventory."},
        {"FE", "rudd", "only inventory expansion type of assets are allowed to be used here"},
        {"XX", "inventory-expansion-lvl-1", "there is no such location:XX"},
        {"AL", "inventory-expansion-lvl-1", "there is no such item inventory-expansion-lvl-1 @ inventory AL"},
    };
    for (const auto& [loc, code, error] : cases) {
        auto r = inv.EquipCityExpansionBox(loc, code);
        ASSERT_FALSE(r.has_value()) << error;
        EXPECT_EQ(r.error().message(), error);
    }
    EXPECT_DOUBLE_EQ(world.maxVolume("FE"), 52);
}

TEST_F(Inventory, EmptyingAHoldKeepsZeroRows) {
    auto boat = world.addBoat(20);
    world.give(boat, "rudd", 2);
    world.give(boat, "perch", 3);
    ASSERT_TRUE(inv.RemoveAllInventoryFromLocation(boat));
    world.settle();
    // Unlike DropItem, which deletes a row once its last piece is gone, emptying a hold leaves the
    // rows with quantity 0.
    EXPECT_TRUE(world.hasRow(boat, "rudd"));
    EXPECT_EQ(world.stored(boat, "rudd"), 0);
    EXPECT_DOUBLE_EQ(world.usedVolume(boat), 0);
    EXPECT_DOUBLE_EQ(Caches().GetLocationByCode(boat)->Capacity, 0);
    EXPECT_EQ(inv.RemoveAllInventoryFromLocation("nowhere").error().message(), "no such location:nowhere");
}

TEST_F(Inventory, EquippedPartsStayWithTheBoat) {
    auto boat = world.addBoat(20);
    world.give(boat, "cannon-lvl-1", 2);
    // The slot setting, keyed by boat code plus slot name, marks one cannon as equipped without
    // taking it out of the row. Of 2 held, 2 - 1 = 1 is free, so moving 2 is refused and moving 1
    // works.
    Caches().SetConfiguration(boat + "_weapon_slot_1", "cannon-lvl-1");
    EXPECT_FALSE(inv.DropItem(boat, "cannon-lvl-1", 2).has_value());
    EXPECT_FALSE(inv.DoInventoryTransfer(boat, {{"FE", "cannon-lvl-1", 2}}).has_value());
    ASSERT_TRUE(inv.DoInventoryTransfer(boat, {{"FE", "cannon-lvl-1", 1}}));
    world.settle();
    EXPECT_EQ(world.stored(boat, "cannon-lvl-1"), 1);
    // The one left is the equipped one, so nothing is free to drop although the row shows 1.
    EXPECT_FALSE(inv.DropItem(boat, "cannon-lvl-1", 1).has_value());
    EXPECT_FALSE(inv.GetInvItemOptions(boat, "cannon-lvl-1")->isDroppable);
    world.give(boat, "old-rusty-cannon", 1);
    Caches().SetConfiguration(boat + "_hull_slot_1", "old-rusty-cannon");
    EXPECT_FALSE(MeldService().RecycleInventoryItem(boat, "old-rusty-cannon", 1).has_value());
}

}  // namespace inventory_service_test
}  // namespace
}  // namespace tlk::inv
