// Views and item options of the inventory on the real database.
#include <gtest/gtest.h>

#include "inv/game_caches.h"
#include "inv/inventory_service.h"
#include "support/fake_game_world.h"

namespace tlk::inv {
namespace {
namespace inventory_views_test {

// Checks the read side of the inventory service: what a location's view lists, how full it is,
// which actions an item offers, the metal totals and the auto-release settings. Goods are put in
// place through the fake world, while equipped parts and settings are written to the caches as
// configuration entries, which the service takes into account on the next call. No events are
// counted here, so the fixture clears no channel.
class Views : public ::testing::Test {
protected:
    test::FakeGameWorld world;
    InventoryService& inv = Service();
};

TEST_F(Views, ALocationsItemsByTierAndLabelWithoutEquippedParts) {
    world.give("FE", "rudd", 2);
    world.give("FE", "old-rusty-cannon", 1);
    world.give("FE", "FE", 7);
    world.give("FE", "cannon-lvl-1", 1);
    auto view = inv.GetInventoryView("FE");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->LocationLabel, "Fengxiang");
    // 2 rudd at volume 2, one rusty cannon at 3, 7 iron at 1 and one cannon-lvl-1 at 2 make 16.
    EXPECT_DOUBLE_EQ(view->CurrentCapacity, 4 + 3 + 7 + 2);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& i : *view->Items) shown.emplace_back(i.Code, i.Type);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"old-rusty-cannon", "SALVAGE"}, {"cannon-lvl-1", "EQUIPMENT"}, {"FE", "RESOURCE"}, {"rudd", "FISH"}}));

    auto boat = world.addBoat(20);
    world.give(boat, "cannon-lvl-1", 2);
    Caches().SetConfiguration(boat + "_weapon_slot_1", "cannon-lvl-1");
    auto boatView = inv.GetInventoryView(boat);
    ASSERT_EQ(boatView->Items->size(), 1u);
    EXPECT_EQ((*boatView->Items)[0].Quantity, 1);
    // With both cannons in slots, 2 - 2 = 0 are free and the item leaves the list instead of
    // showing a zero. GetFreeEquipmentInventory answers the same state with no list at all, so its
    // callers must check Items before using it.
    Caches().SetConfiguration(boat + "_weapon_slot_2", "cannon-lvl-1");
    EXPECT_TRUE(inv.GetInventoryView(boat)->Items->empty());
    EXPECT_FALSE(inv.GetFreeEquipmentInventory(boat, [](const std::string&) { return true; })->Items.has_value());
}

TEST_F(Views, UnknownAndEmptyLocations) {
    EXPECT_EQ(inv.GetInventoryView("nowhere").error().message(), "no such inventory location");
    // An unknown location is an error for the view but plain zeros for the capacity, so zeros here
    // do not prove that the place exists.
    auto capacity = inv.GetInventoryCapacity("nowhere");
    EXPECT_EQ(capacity.CurrentCapacity, 0);
    EXPECT_EQ(capacity.MaxCapacity, 0);
    auto empty = inv.GetInventoryView("AL");
    ASSERT_TRUE(empty->Items.has_value());
    EXPECT_TRUE(empty->Items->empty());
    EXPECT_EQ(inv.GetInventoryView("")->LocationCode, "SAT-LAKE");  // empty means home
    EXPECT_FALSE(inv.GetInvItemOptions("nowhere", "rudd").has_value());
    EXPECT_FALSE(inv.GetInvItemOptions("FE", "nothing").has_value());
}

TEST_F(Views, ItemOptions) {
    // These are exactly the ingredients of one golden-rudd, 2 and 1, which is what makes the meld
    // enabled below.
    world.give("SAT-LAKE", "rudd", 2);
    world.give("SAT-LAKE", "perch", 1);
    auto home = inv.GetInvItemOptions("SAT-LAKE", "rudd");
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(home->isDroppable);
    EXPECT_TRUE(home->isListable);
    EXPECT_TRUE(home->isMeldable);
    ASSERT_TRUE(home->melds.has_value());
    ASSERT_EQ(home->melds->size(), 1u);
    EXPECT_EQ((*home->melds)[0].meldCode, "golden-rudd");
    EXPECT_TRUE((*home->melds)[0].isEnabled);
    EXPECT_TRUE(home->isAutoReleasable);

    auto city = inv.GetInvItemOptions("FE", "rudd");  // not home: no melds
    EXPECT_FALSE(city->melds.has_value());
    EXPECT_FALSE(city->isMeldable);

    // Nothing is put on the boat: these options follow from the kind of place and item, and come
    // back even for goods not held there.
    auto boat = world.addBoat(20);
    auto onBoat = inv.GetInvItemOptions(boat, "old-rusty-cannon");
    EXPECT_FALSE(onBoat->isListable);
    EXPECT_FALSE(onBoat->isBidable);
    EXPECT_FALSE(onBoat->IsRecycleable);
    EXPECT_TRUE(onBoat->isDroppable);
    EXPECT_TRUE(inv.GetInvItemOptions("FE", "old-rusty-cannon")->IsRecycleable);

    auto token = inv.GetInvItemOptions("FE", "game-stock");
    EXPECT_FALSE(token->isDroppable);
    EXPECT_TRUE(token->isListable);

    EXPECT_TRUE(inv.GetInvItemOptions("FE", "inventory-expansion-lvl-1")->isEquipable);
    EXPECT_FALSE(inv.GetInvItemOptions("SAT-LAKE", "inventory-expansion-lvl-1")->isEquipable);
    // This key, location code plus item code, marks the box as equipped, so a second one is not
    // offered.
    Caches().SetConfiguration("FE_inventory-expansion-lvl-1", "1");
    EXPECT_FALSE(inv.GetInvItemOptions("FE", "inventory-expansion-lvl-1")->isEquipable);
}

TEST_F(Views, MetalTotalsCountEveryLocationBoatsIncluded) {
    world.give("FE", "FE", 5);
    world.give("SAT-LAKE", "FE", 2);
    world.give("AL", "AL", 3);
    auto boat = world.addBoat(50);
    world.give(boat, "FE", 4);
    // Iron sums to 5 + 2 + 4 = 11 over two places and a boat; metals held nowhere come back as 0.
    auto r = inv.GetPlayerResources();
    EXPECT_EQ(r.fe, 11);
    EXPECT_EQ(r.al, 3);
    EXPECT_EQ(r.cu, 0);
    EXPECT_EQ(r.ti, 0);
}

TEST_F(Views, AutoReleaseSettings) {
    Caches().SetConfiguration("rudd_asset_auto_release", "1");
    auto settings = inv.GetAutoReleaseSettings();
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& s : settings) got.emplace_back(s.Code, s.IsAutoReleaseSet);
    // Items without a setting are listed too, as false; only rudd had its key set.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"rudd", true}, {"perch", false}, {"old-rusty-cannon", false}}));
}

}  // namespace inventory_views_test
}  // namespace
}  // namespace tlk::inv
