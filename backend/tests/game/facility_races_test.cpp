// Facility operations of one city on two threads: one side is paused inside
// its transaction by a latch, the other starts meanwhile; the city's lock
// keeps them from acting on the same state twice.
#include <thread>

#include "game/boat_fixture.h"
#include "game/facilities.h"
#include "game/latched_env.h"
#include "game/work_facility.h"
#include "game/work_items.h"

namespace tlk::game {
namespace {
namespace facility_races_test {

class FacilityRaces : public BoatTest {
protected:
    void SetUp() override {
        BoatTest::SetUp();
        setMelds(3);
        for (const char* m : {"FE", "AL", "CU", "TI"}) give("AL", m, 1500);
        ASSERT_TRUE(AddFacility(*env, "AL", "factory"));
        latched = std::make_shared<LatchedEnv>(env);
    }
    // Runs first (paused in its transaction) and second on two threads.
    template <class A, class B>
    void race(A first, B second) {
        latched->arm();
        std::jthread a(first);
        ASSERT_TRUE(latched->waitPaused());
        std::jthread b(second);
        latched->release();
    }
    int64_t held(const char* code) {
        test::settle();
        return env->HeldQuantity("AL", code);
    }
    std::shared_ptr<LatchedEnv> latched;
};

TEST_F(FacilityRaces, CancelAgainstCollectionGivesOutputOrRefundNeverBoth) {
    ASSERT_TRUE(StartFactoryWork(*env, "AL", "cannon-lvl-1"));
    auto work = GetFacilityCurrentWork(*env, "AL", "factory");
    ASSERT_TRUE(work);
    const int64_t fe = held("FE");
    Status cancelled;
    race([&] { CollectFactoryWork(*latched, nullptr, "AL", work); },
         [&] { cancelled = CancelWork(*latched, "AL", "factory"); });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(held("cannon-lvl-1"), 1);
    EXPECT_EQ(held("FE"), fe) << "no refund after the delivery";
    EXPECT_EQ(env->GetConfiguration("AL_factory_current-work"), "");
}

TEST_F(FacilityRaces, TwoStartsChargeOnce) {
    const int64_t fe = held("FE");
    Status first, second;
    race([&] { first = StartFactoryWork(*latched, "AL", "cannon-lvl-1"); },
         [&] { second = StartFactoryWork(*latched, "AL", "cannon-lvl-1"); });
    EXPECT_TRUE(first);
    EXPECT_EQ(errorOf(second), "factory is currently busy");
    EXPECT_EQ(held("FE"), fe - 35);
}

TEST_F(FacilityRaces, TwoDismantlesRefundOnce) {
    const int64_t fe = held("FE");
    Status first, second;
    race([&] { first = DismantleFacility(*latched, "AL", "factory"); },
         [&] { second = DismantleFacility(*latched, "AL", "factory"); });
    EXPECT_TRUE(first);
    EXPECT_EQ(errorOf(second), "facility does not exist, cannot dismantle");
    EXPECT_EQ(held("FE"), fe + 266);
}

}  // namespace facility_races_test
}  // namespace
}  // namespace tlk::game
