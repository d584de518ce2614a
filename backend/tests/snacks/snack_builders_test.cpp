// The toast builders: texts from the built-in app-string table, placeholders
// in the order each toast shows them, and their sounds.
#include <gtest/gtest.h>

#include "snacks/snacks.h"

namespace tlk::snacks {
namespace {
namespace snack_builders_test {

// Posts one toast per builder through a single service and compares the text and sound of the
// entry at the front of the list. The table pairs a deferred call with its expected result, so a
// new builder needs only a new row. Because the service is shared, posting and reading must
// alternate, one toast at a time.
TEST(SnackBuilders, TextsAndSounds) {
    SnackService s;
    struct Case {
        // The call is stored, not run, while the table is built. It captures the service by
        // reference, so the service has to be declared before the table and outlive it.
        std::function<void()> post;
        std::string message;
        std::string sound;
    };
    // Argument order is not text order: the work builders take the city before the facility, yet
    // the text names the facility first. Money is shown in both units, with 100,000,000 SAT to one
    // BCH, so 546 becomes 0.00000546 and keeps all eight decimals.
    const Case cases[] = {
        {[&] { s.AddSnackWorkStarted("Cannon", "FE", "factory"); },
         "Work started on Cannon in facility factory in city FE.", ""},
        {[&] { s.AddSnackWorkCanceled("Cannon", "FE", "factory"); },
         "Work on Cannon canceled in facility factory in city FE.", ""},
        {[&] { s.AddSnackWorkCanceledErr("Cannon", "FE", "factory", "a full warehouse"); },
         "Work on Cannon canceled in facility factory in city FE due to a full warehouse", ""},
        {[&] { s.AddSnackWorkCompleted("FE", "research"); }, "Work completed in research in city FE.",
         "work_completed.mp3"},
        {[&] { s.AddMineWorkCompleted("AL", 120, 3); },
         "The mine in city AL work completed, 120 blocks to halving event, current cycle is 3", ""},
        {[&] { s.AddSnackVehicleEmbarked("Sea Wolf", "FE", "X", 12); },
         "Vehicle Sea Wolf embarked from route FE to X, ETA is 12 BCH blocks confirmed.", "ship_embark.mp3"},
        {[&] { s.AddSnackVehicleHalfWayThere("Sea Wolf", "FE", "X"); }, "Vehicle Sea Wolf is half way from FE to X.",
         ""},
        {[&] { s.AddSnackVehicleDocked("Sea Wolf", "X"); }, "Vehicle Sea Wolf has docked in X, check the inventory!",
         "vehicle_docked.mp3"},
        {[&] { s.AddSnackInventoryFull("Alderon"); },
         "The inventory in city Alderon does not have enough free capacity to complete action.", ""},
        {[&] { s.AddSnackWaitForFullWalletSync(); }, "Please wait for wallet to synchronize with BCH chain.", ""},
        {[&] { s.AddMoneyInWalletSnack(546); }, "The amount of 546 SAT (0.00000546 BCH) have been sent to your wallet",
         "income_coin_sound.mp3"},
        {[&] { s.AddMoneyInWalletSnack(98765); },
         "The amount of 98765 SAT (0.00098765 BCH) have been sent to your wallet", "income_coin_sound.mp3"},
        {[&] { s.AddSystemWideMarketBlock(); },
         "Detected db restore without last bid, all market actions blocked for next 100 BCH confirmed blocks", ""},
        {[&] { s.AddVehicleDestroyed("Sea Wolf", "Black Pearl"); }, "Vehicle Sea Wolf was destroyed by the pirate Black Pearl",
         ""},
        {[&] { s.AddVehicleBattleSnackFisherman("Sea Wolf", "Black Pearl", "FE", "X"); },
         "Vehicle Sea Wolf is under attack by the Black Pearl on route from FE to X", ""},
        {[&] { s.AddVehicleBattleSnackPirate("Black Pearl", "Sea Wolf", "FE", "X"); },
         "Vehicle Black Pearl is attacking Sea Wolf on route from FE to X", ""},
    };
    for (const auto& c : cases) {
        c.post();
        auto got = s.GetSnacks();
        // Stops the test when nothing was posted, since the next lines dereference the result.
        ASSERT_TRUE(got.has_value()) << c.message;
        // Index 0 has to be the toast just posted, not one left from an earlier row.
        EXPECT_EQ((*got)[0].Message, c.message);
        EXPECT_EQ((*got)[0].SoundFile, c.sound) << c.message;
    }
}

}  // namespace snack_builders_test
}  // namespace
}  // namespace tlk::snacks
