// The real encrypted database with the built-in catalogues, the services'
// game environment and a fake wallet at height 2000, plus helpers to make
// boats, fill holds, set the meld count, read stored settings and call
// exports.
#pragma once

#include <cstdlib>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "ach/achievement_events.h"
#include "game/boats.h"
#include "game/game_env_services.h"
#include "inv/game_caches.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "snacks/snacks.h"
#include "support/export_answer.h"
#include "support/fake_wallet.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"

namespace tlk::game {

class ServiceGameTest : public test::MapsTest {
protected:
    void SetUp() override {
        test::MapsTest::SetUp();
        resetPlayerMaps();
        importBuiltIn();
        wallet->chain()->setHeight(2000);
        drainProcessQueues();
        env = installServiceGameEnv();
    }
    void TearDown() override {
        setGameEnv(nullptr);
        drainProcessQueues();
        test::MapsTest::TearDown();
        resetPlayerMaps();
    }
    static void resetPlayerMaps() {
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        tdb::maps::MeldMap().resetForTesting();
        tdb::maps::AchievementMap().resetForTesting();
    }
    static void drainProcessQueues() {
        while (inv::InventoryEventChannel().tryTake()) {
        }
        while (ach::AchievementEventChannel().tryTake()) {
        }
        snacks::Service().clear();
    }
    static std::vector<std::string> toasts() {
        std::vector<std::string> out;
        while (auto s = snacks::Service().GetSnacks())
            for (const auto& snack : *s) out.push_back(snack.Message);
        return out;
    }
    // A new boat, committed; "" on failure (the test fails).
    std::string newBoat(const std::string& anchor = "") {
        auto tx = env->Begin();
        EXPECT_TRUE(tx);
        if (!tx) return "";
        auto loc = AddNewVehicleWithDbConn(*env, anchor, **tx);
        EXPECT_TRUE(loc) << (loc ? "" : loc.error().message());
        if (!loc) return "";
        EXPECT_TRUE((*tx)->Commit());
        test::settle();
        return loc->Code;
    }
    void give(const std::string& location, const std::string& code, int64_t quantity) {
        inv::MoveRequest request{std::vector<inv::MoveRequestItem>{{code, 0, quantity}}, location};
        ASSERT_TRUE(inv::Service().MoveToInventoryWithOverAllocation(request));
        test::settle();
        while (inv::InventoryEventChannel().tryTake()) {
        }
    }
    void setMelds(int64_t n) {
        auto db = tdb::Open().value();
        auto assets = db->AssetType.ToList();
        ASSERT_TRUE(assets);
        ASSERT_GE(assets->size(), static_cast<size_t>(n));
        ASSERT_TRUE(db->Melds.Where("PlayerID", "=", player.ID).Delete());
        for (const auto& a : std::span(assets->data(), static_cast<size_t>(n))) {
            tdb::models::DbMelds row;
            row.PlayerID = player.ID;
            row.AssetTypeID = a.ID;
            row.Quantity = 1;
            ASSERT_TRUE(db->Melds.Merge(row));
        }
        ASSERT_TRUE(test::waitFor([n] { return inv::Caches().GetMeldCount() == n; }));
    }
    // Equips `count` slots of a type with one code, giving the parts first.
    void fit(const std::string& boat, const std::string& type, const std::string& code, int count) {
        give(boat, code, count);
        for (int n = 1; n <= count; ++n) ASSERT_TRUE(EquipVehicleSlot(*env, boat, type, n, code));
    }
    std::string setting(const std::string& key) { return env->GetConfiguration(key); }
    double maxCapacity(const std::string& boat) {
        auto loc = tdb::maps::InvLocationMap().GetLocationByCode(boat);
        return loc ? loc->MaxCapacity : -1;
    }

    test::ScopedCurrentWallet wallet;
    std::shared_ptr<GameEnv> env;
};

using BoatTest = ServiceGameTest;

using test::take;

template <class T>
std::string errorOf(const Result<T>& s) {
    return s ? "OK" : s.error().message();
}

}  // namespace tlk::game
