// Boats on the real database and catalogue: creation, equipment slots with
// their slot accounting, the view's crew, level and validation, repairs
// (free and paid through the wallet) and the repair of stray boats.
#include "game/boats.h"

#include "chainmote/transaction_builder.h"

#include "game/boat_world.h"
#include "game/facilities.h"
#include "game/pdb.h"
#include "game/work_facility.h"
#include "game/work_items.h"
#include "support/fake_chain.h"
#include "support/fake_wallet.h"
#include "support/bip44_vectors.h"
#include "support/wallet_fixture.h"
#include "chainmote/player_wallet.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "game/boat_fixture.h"

#include <cmath>
#include <future>
#include <latch>
#include <set>
#include <tuple>

namespace tlk::game {
namespace {
namespace boats_test {

using BoatsTest = BoatTest;

TEST_F(BoatsTest, NewBoatSitsAtTheDefaultLocationWithABasicEngineAndFullHealth) {
    setMelds(2);
    const std::string boat = newBoat();
    ASSERT_EQ(boat.size(), 40u);
    auto v = LoadVehicleByCode(*env, boat);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->AnchoredAt, "SAT-LAKE");
    EXPECT_TRUE(v->IsAnchored);
    ASSERT_TRUE(v->Engine);
    EXPECT_EQ(v->Engine->Base.Code, "vehicle-engine-lvl-1");
    EXPECT_EQ(v->Engine->SlotId, 1);
    EXPECT_EQ(v->Engine->SpeedModifier, 1.0);
    EXPECT_EQ(v->MaxHealth, 23);
    EXPECT_EQ(v->Health, 23);
    EXPECT_EQ(v->MaxInventoryCapacity, 20.0);
    EXPECT_EQ(v->CrewCount, 5);
    EXPECT_EQ(v->Base.Level, 0);
    EXPECT_EQ(newBoat("FE").empty(), false);
}

TEST_F(BoatsTest, CrewLevelAndValidation) {
    const std::string boat = newBoat("AL");
    fit(boat, "expansion", "expansion-plate-lvl-1", 3);
    auto v = LoadVehicleByCode(*env, boat);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->CrewCount, 11);
    // (11 - 5) / 14 / 3 * 7 lands on exactly 1 in double as well.
    EXPECT_EQ(v->Base.Level, 1);
    EXPECT_EQ(maxCapacity(boat), 23.0);

    const std::string full = newBoat("AL");
    fit(full, "expansion", "expansion-plate-lvl-7", 7);
    fit(full, "weapon", "cannon-lvl-7", 7);
    fit(full, "hull", "hull-plate-lvl-7", 7);
    v = LoadVehicleByCode(*env, full);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->CrewCount, 19);
    EXPECT_EQ(v->Base.Level, 7);
    EXPECT_EQ(v->MaxInventoryCapacity, 97.0);
    EXPECT_EQ(v->MaxHealth, 91);

    // Each test in its order: the first failure is the answer.
    Vehicle ok = *v;
    struct Case {
        std::function<void(Vehicle&)> change;
        const char* message;
    };
    const Case cases[] = {
        {[](Vehicle& x) { x.CrewCount = 21; x.Health = 999; }, "detected crew count cheat"},
        {[](Vehicle& x) { x.Health = 171; x.MaxInventoryCapacity = 200; }, "detected health cheat"},
        {[](Vehicle& x) { x.MaxInventoryCapacity = 99.5; x.Weapons.push_back(x.Weapons[0]); },
         "detected inventory size cheat"},
        {[](Vehicle& x) { x.Weapons.push_back(x.Weapons[0]); }, "detected weapon size cheat"},
        {[](Vehicle& x) { x.Weapons[0].AttackPoints = 36; }, "detected weapon attack points cheat"},
    };
    EXPECT_TRUE(validateVehicle(ok));
    for (const auto& c : cases) {
        Vehicle bad = ok;
        c.change(bad);
        EXPECT_EQ(errorOf(validateVehicle(bad)), c.message);
    }
}

// Every crew, attack sum and defence sum that 0-7 expansion plates and up
// to 7 cannons and 7 hull plates of the catalogue reach: the level is the
// double computation in its written order, which differs from the exact
// value in just these triples (the sum lands a hair above a whole number).
TEST_F(BoatsTest, LevelIsTheDoubleComputationForEveryReachableBoat) {
    std::vector<int64_t> attacks, defences;
    for (int lvl = 1; lvl <= 7; ++lvl) {
        attacks.push_back(env->AssetType("cannon-lvl-" + std::to_string(lvl))->intProperty("attack"));
        defences.push_back(env->AssetType("hull-plate-lvl-" + std::to_string(lvl))->intProperty("defense-point"));
    }
    const auto sums = [](const std::vector<int64_t>& values) {
        std::set<int64_t> reach{0};
        for (int part = 0; part < 7; ++part) {
            std::set<int64_t> next = reach;
            for (auto r : reach)
                for (auto v : values) next.insert(r + v);
            reach = std::move(next);
        }
        return reach;
    };
    const double A = static_cast<double>(attacks.back()), D = static_cast<double>(defences.back());
    const auto level = [&](int64_t c, int64_t a, int64_t d) {
        Vehicle v;
        v.CrewCount = c;
        v.Weapons.resize(1);
        v.Weapons[0].AttackPoints = a;
        v.HullPlates.resize(1);
        v.HullPlates[0].DefensePoints = d;
        return getVehicleLevel(*env, v);
    };
    std::set<std::tuple<int64_t, int64_t, int64_t>> aboveExact;
    std::size_t checked = 0, wrong = 0;
    for (int64_t c = 5; c <= 19; c += 2)
        for (auto a : sums(attacks))
            for (auto d : sums(defences)) {
                const double ref = std::ceil(((static_cast<double>(c - 5) / 14.0 + static_cast<double>(a) / (7.0 * A) +
                                               static_cast<double>(d) / (7.0 * D)) / 3.0) * 7.0);
                const int64_t got = level(c, a, d);
                ++checked;
                if (got != static_cast<int64_t>(ref) && ++wrong <= 5)
                    ADD_FAILURE() << "c=" << c << " a=" << a << " d=" << d << ": " << got << ", not " << ref;
                // The exact level, ceil((c-5)/6 + a/(3A) + d/(3D)), over 6AD.
                const int64_t num = (c - 5) * attacks.back() * defences.back() + 2 * a * defences.back() +
                                    2 * d * attacks.back();
                const int64_t den = 6 * attacks.back() * defences.back();
                const int64_t exact = num / den + (num % den != 0 ? 1 : 0);
                if (got != exact) aboveExact.insert({c, a, d});
            }
    EXPECT_EQ(checked, 8u * 50u * 68u);
    EXPECT_EQ(wrong, 0u);
    const std::set<std::tuple<int64_t, int64_t, int64_t>> listed{
        {5, 35, 50},  {5, 175, 10},  {5, 175, 70}, {5, 245, 50}, {7, 0, 50},    {7, 175, 0},  {7, 175, 60},
        {7, 210, 50}, {9, 175, 50},  {11, 140, 50}, {11, 245, 20}, {13, 105, 50}, {15, 0, 10}, {15, 0, 70},
        {15, 35, 0},  {15, 35, 60},  {15, 70, 50}, {15, 175, 20}, {15, 245, 0},  {17, 35, 50}, {19, 0, 50},
        {19, 105, 20}, {19, 175, 0}};
    EXPECT_EQ(aboveExact, listed);
    EXPECT_EQ(level(5, 35, 50), 3);
    EXPECT_EQ(level(5, 0, 0), 0);
    EXPECT_EQ(level(19, 245, 70), 7);
}

TEST_F(BoatsTest, SlotRefusals) {
    const std::string boat = newBoat("AL");
    const std::string atSea = newBoat("AL");
    env->SetConfiguration(atSea + "_vehicle-anchor-loc", "");
    give(atSea, "cannon-lvl-1", 1);
    struct Case {
        std::string boat, type;
        int64_t slot;
        const char* message;
    };
    const Case cases[] = {
        {boat, "weapon", 0, "slot out of range 1..10"},
        {boat, "weapon", 11, "slot out of range 1..10"},
        {boat, "weapon", -1, "slot out of range 1..10"},
        {boat, "Weapon", 1, "unknown slot type"},
        {boat, "sail", 1, "unknown slot type"},
        {atSea, "weapon", 1, "ship not anchored in the city"},
        {"0123456789abcdef0123456789abcdef01234567", "weapon", 1, "ship not anchored in the city"},
        {boat, "weapon", 2, "there is no equipment:cannon-lvl-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(EquipVehicleSlot(*env, c.boat, c.type, c.slot, "cannon-lvl-1")), c.message)
            << c.type << " " << c.slot;
        if (c.boat == boat && std::string(c.message) != "there is no equipment:cannon-lvl-1") {
            EXPECT_EQ(errorOf(UnEquipVehicleSlot(*env, c.boat, c.type, c.slot, "cannon-lvl-1")), c.message);
        }
    }
    EXPECT_EQ(setting(atSea + "_weapon_slot_1"), "");
    EXPECT_EQ(setting(boat + "_weapon_slot_2"), "");
}

TEST_F(BoatsTest, ASlotNamesOneHeldUnit) {
    const std::string boat = newBoat("AL");
    give(boat, "cannon-lvl-1", 1);
    ASSERT_TRUE(EquipVehicleSlot(*env, boat, "weapon", 2, "cannon-lvl-1"));
    EXPECT_EQ(setting(boat + "_weapon_slot_2"), "cannon-lvl-1");
    EXPECT_EQ(setting(boat + "_ammo_slot_2"), "armor-piercing-ammo");
    // One cannon cannot fill a second slot.
    EXPECT_EQ(errorOf(EquipVehicleSlot(*env, boat, "weapon", 3, "cannon-lvl-1")), "there is no equipment:cannon-lvl-1");
    EXPECT_EQ(setting(boat + "_weapon_slot_3"), "");

    // The same plate again in the same slot gives no second bonus.
    give(boat, "expansion-plate-lvl-2", 1);
    ASSERT_TRUE(EquipVehicleSlot(*env, boat, "expansion", 1, "expansion-plate-lvl-2"));
    EXPECT_EQ(maxCapacity(boat), 22.0);
    ASSERT_TRUE(EquipVehicleSlot(*env, boat, "expansion", 1, "expansion-plate-lvl-2"));
    EXPECT_EQ(maxCapacity(boat), 22.0);
    // Another plate in that slot replaces the first one's bonus by its own.
    give(boat, "expansion-plate-lvl-3", 1);
    ASSERT_TRUE(EquipVehicleSlot(*env, boat, "expansion", 1, "expansion-plate-lvl-3"));
    EXPECT_EQ(maxCapacity(boat), 24.0);
    // Unequipping with a wrong code removes the stored plate and its bonus.
    ASSERT_TRUE(UnEquipVehicleSlot(*env, boat, "expansion", 1, "expansion-plate-lvl-7"));
    EXPECT_EQ(maxCapacity(boat), 20.0);
    EXPECT_EQ(setting(boat + "_exp_slot_1"), "");
    // An empty slot: nothing to do.
    ASSERT_TRUE(UnEquipVehicleSlot(*env, boat, "expansion", 1, "expansion-plate-lvl-3"));
    EXPECT_EQ(maxCapacity(boat), 20.0);

    ASSERT_TRUE(UnEquipVehicleSlot(*env, boat, "weapon", 2, "cannon-lvl-1"));
    EXPECT_EQ(setting(boat + "_ammo_slot_2"), "");
}

TEST_F(BoatsTest, SlotsBeyondSevenAreStoredButNotViewedAndSlotTenCannotBeDropped) {
    const std::string boat = newBoat("AL");
    give(boat, "cannon-lvl-7", 1);
    ASSERT_TRUE(EquipVehicleSlot(*env, boat, "weapon", 8, "cannon-lvl-7"));
    EXPECT_EQ(setting(boat + "_weapon_slot_8"), "cannon-lvl-7");
    auto v = LoadVehicleByCode(*env, boat);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->Weapons.empty());
    EXPECT_EQ(v->Base.Level, 0);

    const std::string other = newBoat("AL");
    give(other, "hull-plate-lvl-1", 1);
    ASSERT_TRUE(EquipVehicleSlot(*env, other, "hull", 10, "hull-plate-lvl-1"));
    EXPECT_EQ(inv::Service().GetEquippedAssetCount(other, "hull-plate-lvl-1"), 1);
    EXPECT_FALSE(inv::Service().DropItem(other, "hull-plate-lvl-1", 1));
    EXPECT_EQ(env->HeldQuantity(other, "hull-plate-lvl-1"), 1);
}

TEST_F(BoatsTest, RepairQuoteAndPayment) {
    const std::string boat = newBoat("X");
    env->SetConfiguration(boat + "_hull_health", "18");
    auto quote = GetPriceForVehicleRepair(*env, boat);
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(toJson(*quote), R"({"currentHealth":18,"maxHealth":21,"pricePerUnitOfRepair":5000,"total":15000})");

    // A refused payment repairs nothing.
    wallet->failPayments("not enough coins");
    EXPECT_EQ(errorOf(StartPaidVehicleRepair(*env, boat)), "not enough coins");
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 18);
    wallet->failPayments(std::nullopt);
    ASSERT_TRUE(StartPaidVehicleRepair(*env, boat));
    ASSERT_EQ(wallet->payments().size(), 1u);
    EXPECT_EQ(wallet->payments()[0].amount, 15000);
    EXPECT_EQ(wallet->broadcasts().size(), 1u);
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 21);
    EXPECT_EQ(errorOf(GetPriceForVehicleRepair(*env, boat)), "hey, I cant repair for less than dust amount");
    EXPECT_EQ(errorOf(StartPaidVehicleRepair(*env, boat)), "no damage to repair");

    // Where there is a factory, the repair is free and paying is refused.
    env->SetConfiguration("CU_factory", "factory-lvl-1");
    const std::string docked = newBoat("CU");
    env->SetConfiguration(docked + "_hull_health", "18");
    EXPECT_EQ(errorOf(StartPaidVehicleRepair(*env, docked)),
              "you have factory in this city, it will repair your boat, no need to pay for repair");
    EXPECT_EQ(wallet->payments().size(), 1u);
    ASSERT_TRUE(StartVehicleRepair(*env, docked));
    auto work = WorkFromJson(setting(docked + "_vehicle_current-work"));
    ASSERT_TRUE(work);
    EXPECT_EQ(work->RequiredWorkUnits, 3);
    EXPECT_EQ(work->Product.Code, "vehicle-repair-item");
    // One step at the factory's rate, then the completion.
    UpdateVehicleRepair(*env, docked);
    EXPECT_EQ(getVehicleHullHealth(*env, docked), 19);
    ASSERT_TRUE(CompleteVehicleRepair(*env, docked));
    EXPECT_EQ(getVehicleHullHealth(*env, docked), 21);
    EXPECT_EQ(setting(docked + "_vehicle_current-work"), "");
    EXPECT_EQ(errorOf(StartVehicleRepair(*env, docked)), "no damage to repair");
    EXPECT_EQ(errorOf(StartVehicleRepair(*env, boat)), "there is no factory in the city");
}

// A repair payment refused at its first send repairs nothing; when a block
// holds it after all, the player's real wallet redoes it and the boat it
// paid for is repaired, once.
TEST_F(BoatsTest, ARepairPaymentRefusedAndMinedAfterAllRepairsItsBoat) {
    test::ScopedFakeChainFactory chains;
    auto chain = std::make_shared<test::FakeChainService>(700'000, true);
    auto made = chainmote::NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), player.ID);
    ASSERT_TRUE(made) << made.error().message();
    auto real = std::dynamic_pointer_cast<chainmote::PlayerWallet>(*made);
    ASSERT_TRUE(real);
    real->SetChService(chain);
    chainmote::setCurrentWallet(real);  // the fixture's fake goes at its end
    {
        auto db = tdb::Open().value();
        tdb::models::DbTx received;
        received.WalletID = real->DbWallet().ID;
        received.TxHash = std::string(64, 'b');
        received.Status = 1;
        received.Type = "RECEIVE";
        ASSERT_TRUE(db->Tx.Insert(received));
        tdb::models::DbUxto coin;
        coin.WalletID = received.WalletID;
        coin.TxInID = received.ID;
        coin.TxHash = received.TxHash;
        coin.Value = 200'000;
        coin.PubScript = crypto::toHex(bch::payToAddress(
            bch::DecodeAddress(test::WalletFixture::address(0), bch::MainNetParams()).value()));
        ASSERT_TRUE(db->Uxto.Insert(coin));
    }
    const std::string boat = newBoat("X");
    env->SetConfiguration(boat + "_hull_health", "18");
    bch::MsgReject invalid;
    invalid.command = "tx";
    invalid.code = bch::RejectCode::Invalid;
    invalid.reason = "bad-txns-in-belowout";
    chain->scriptSends({test::FakeChainService::SendScript{1, {invalid}, 0}});
    EXPECT_FALSE(StartPaidVehicleRepair(*env, boat));
    chain->scriptSends({});
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 18);
    ASSERT_EQ(chain->sent().size(), 1u);
    const bch::Transaction payment = chain->sent().back();
    const auto record = real->UndoneRecord(payment.txid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kept.value("repairBoat", ""), boat) << record->kept.dump();

    for (int reported = 0; reported < 2; ++reported)
        test::WalletFixture::reportBlock(*real, 700'001, {payment});
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 21);
    const auto rows = tdb::Open().value()->Tx.Where("TxHash", "=", payment.txid()).ToList().value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].BatchID, rows[0].ID);
}

// The repair is paid through the wallet's store and first send: a payment
// undone at that send repairs nothing; one stored before a stop repairs the
// boat at the next request without a second payment; a mark whose payment
// was never stored is no payment.
TEST_F(BoatsTest, APaidRepairFollowsItsPayment) {
    const std::string boat = newBoat("X");
    const std::string mark = boat + "_vehicle_repair-payment";
    env->SetConfiguration(boat + "_hull_health", "18");

    wallet->failBroadcasts("refused by every peer");
    EXPECT_EQ(errorOf(StartPaidVehicleRepair(*env, boat)), "refused by every peer");
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 18);
    EXPECT_EQ(setting(mark), "");
    wallet->failBroadcasts(std::nullopt);

    // Stored, then a stop before its send: the next start sends it, and the
    // next request makes the repair it paid for.
    auto stored = wallet->NewShopTransaction(15'000, std::nullopt);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(wallet->StoreTransaction(stored->Base));
    env->SetConfiguration(mark, stored->Base.TxBuilder->RawTx.txid());
    const auto paymentsBefore = wallet->payments().size();
    ASSERT_TRUE(StartPaidVehicleRepair(*env, boat));
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 21);
    EXPECT_EQ(wallet->payments().size(), paymentsBefore) << "paid twice";
    EXPECT_EQ(setting(mark), "");

    // A mark left with no stored payment is cleared, and the repair paid.
    env->SetConfiguration(boat + "_hull_health", "18");
    env->SetConfiguration(mark, std::string(64, '4'));
    ASSERT_TRUE(StartPaidVehicleRepair(*env, boat));
    EXPECT_EQ(wallet->payments().size(), paymentsBefore + 1);
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 21);
    EXPECT_EQ(setting(mark), "");
}

// Two paid repairs of one boat asked for at once: while the first one's
// payment is being sent, the second is refused, so one payment is made,
// stored and sent, and the boat is repaired once.
TEST_F(BoatsTest, TwoPaidRepairsOfOneBoatAtOncePayOnce) {
    const std::string boat = newBoat("X");
    env->SetConfiguration(boat + "_hull_health", "18");
    wallet->holdSends();
    std::latch go(1);
    auto repair = [&] {
        go.wait();
        return StartPaidVehicleRepair(*env, boat);
    };
    std::future<Status> repairs[] = {std::async(std::launch::async, repair), std::async(std::launch::async, repair)};
    go.count_down();
    auto finished = [&]() -> std::future<Status>* {
        for (auto& r : repairs)
            if (r.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return &r;
        return nullptr;
    };
    const bool oneRefused = test::waitFor([&] { return wallet->heldSends() == 1 && finished(); });
    std::future<Status>* refused = finished();
    wallet->releaseSends();
    ASSERT_TRUE(oneRefused) << "held sends: " << wallet->heldSends();
    EXPECT_EQ(errorOf(refused->get()), "the repair of this boat is being paid for");
    auto& paid = refused == &repairs[0] ? repairs[1] : repairs[0];
    EXPECT_EQ(errorOf(paid.get()), "OK");
    ASSERT_EQ(wallet->payments().size(), 1u);
    EXPECT_EQ(wallet->payments()[0].amount, 15'000);
    EXPECT_EQ(wallet->broadcasts().size(), 1u);
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 21);
    EXPECT_EQ(setting(boat + "_vehicle_repair-payment"), "");
}

TEST_F(BoatsTest, MeldBonusKeepsHealthWithinTheMaximum) {
    setMelds(3);
    const std::string boat = newBoat("X");
    EXPECT_EQ(getVehicleMaxHealth(*env, boat), 24);
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 24);
    EXPECT_EQ(errorOf(GetPriceForVehicleRepair(*env, boat)), "hey, I cant repair for less than dust amount");
    // Damage from a fight is stored as the health left; the bonus counts once more on top.
    env->SetConfiguration(boat + "_hull_health", "15");
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 18);
    ASSERT_TRUE(StartPaidVehicleRepair(*env, boat));
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 24);
    auto v = LoadVehicleByCode(*env, boat);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Health, v->MaxHealth);
}

TEST_F(BoatsTest, StrayBoatsAreAnchoredHomeWithHealthTen) {
    const std::string boat = newBoat("AL");
    env->RemoveConfiguration(boat + "_vehicle-anchor-loc");
    env->RemoveConfiguration(boat + "_engine_slot_1");
    const std::string sailing = newBoat("AL");
    env->SetConfiguration(sailing + "_vehicle-anchor-loc", "");
    env->SetConfiguration(sailing + "_vehicle-route", R"({"startPoint":"AL","destinationPoint":"X"})");
    ASSERT_TRUE(FixVehicleAnchoringPoints(*env));
    EXPECT_EQ(setting(boat + "_vehicle-anchor-loc"), "SAT-LAKE");
    EXPECT_EQ(getVehicleHullHealth(*env, boat), 10);
    EXPECT_EQ(setting(boat + "_engine_slot_1"), "vehicle-engine-lvl-1");
    EXPECT_EQ(setting(sailing + "_vehicle-anchor-loc"), "");
}

TEST_F(BoatsTest, DestroyRemovesLocationHoldAndSettings) {
    const std::string boat = newBoat("AL");
    give(boat, "FE", 3);
    ASSERT_TRUE(DestroyVehicle(*env, boat));
    test::settle();
    EXPECT_FALSE(tdb::maps::InvLocationMap().GetLocationByCode(boat));
    for (const auto& key : env->GetKeys()) EXPECT_FALSE(key.starts_with(boat)) << key;
    EXPECT_EQ(errorOf(DestroyVehicle(*env, boat)), "cannot find such inventory location:" + boat);
    EXPECT_EQ(errorOf(LoadVehicleByCode(*env, boat)), "no such vehicle:" + boat);
}

TEST_F(BoatsTest, AFactoryBoatIsAnchoredInItsCity) {
    setMelds(3);
    for (const char* m : {"FE", "AL", "CU", "TI"}) give("CU", m, 1500);
    ASSERT_TRUE(AddFacility(*env, "CU", "factory"));
    ASSERT_TRUE(StartFactoryWork(*env, "CU", kFishingBoat));
    auto work = GetFacilityCurrentWork(*env, "CU", "factory");
    ASSERT_TRUE(work);
    CollectFactoryWork(*env, makeBoatWorld(env, GameDb()).get(), "CU", work);
    test::settle();
    const auto boats = boatCodes();
    ASSERT_EQ(boats.size(), 1u);
    EXPECT_EQ(setting(boats[0] + "_vehicle-anchor-loc"), "CU");
    EXPECT_EQ(setting("CU_factory_current-work"), "");
}

}  // namespace boats_test
}  // namespace
}  // namespace tlk::game
