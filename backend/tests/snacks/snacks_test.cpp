/*
 * Checks the pending messages of the snack store, their JSON form and the text of coin amounts.
 * Each fixture test posts texts, then polls GetSnacks, which hands over one message and removes
 * it, and gives no value once nothing is pending.
 */
#include <gtest/gtest.h>

#include <set>

#include "snacks/snacks.h"

namespace tlk::snacks {
namespace {
namespace snacks_test {

class Snacks : public ::testing::Test {
protected:
    SnackService store;
};

TEST_F(Snacks, OneTextIsPendingOnceAndComesBackAfterItWasTaken) {
    store.AddSnack("boat docked");
    store.AddSnackWithSound("boat docked", "other.mp3");
    store.AddSnack("boat docked");
    auto first = store.GetSnacks();
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].Message, "boat docked");
    EXPECT_EQ((*first)[0].SoundFile, "");  // the first posting's sound stays
    EXPECT_FALSE(store.GetSnacks().has_value());

    // Taking the snack freed its text, so the same text is accepted again, now with this posting's
    // sound.
    store.AddSnackWithSound("boat docked", "vehicle_docked.mp3");
    auto again = store.GetSnacks();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)[0].SoundFile, "vehicle_docked.mp3");
}

TEST_F(Snacks, DifferentTextsArriveOnePerPoll) {
    store.AddSnack("a");
    store.AddSnack("b");
    // A set, so that the test holds whichever of the two texts arrives first.
    std::set<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        auto got = store.GetSnacks();
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), 1u);
        seen.insert((*got)[0].Message);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(store.GetSnacks().has_value());
}

TEST_F(Snacks, AnEmptyTextIsTakenButNotShown) {
    store.AddSnack("");
    EXPECT_FALSE(store.GetSnacks().has_value());
    // The empty text must not block the store for later ones.
    store.AddSnack("x");
    EXPECT_TRUE(store.GetSnacks().has_value());
}

TEST_F(Snacks, JsonKeys) {
    EXPECT_EQ(toJson(Snack{"m", "s.mp3"}).dump(), R"({"message":"m","soundFile":"s.mp3"})");
}

// The coins beside a satoshi amount say the same amount: every satoshi.
TEST(SnackCoinText, ShowsEverySatoshi) {
    // Eight decimals, as 100000000 satoshis make one coin. INT64_MIN is the edge: its magnitude
    // does not fit in int64_t, so plain negation would overflow.
    const std::pair<int64_t, const char*> cases[] = {
        {546, "0.00000546"},          {98765, "0.00098765"},       {150000, "0.00150000"},
        {10811, "0.00010811"},        {5000, "0.00005000"},        {0, "0.00000000"},
        {100000000, "1.00000000"},    {123456789, "1.23456789"},   {-5000, "-0.00005000"},
        {INT64_MIN, "-92233720368.54775808"}, {INT64_MAX, "92233720368.54775807"},
    };
    for (auto [sats, text] : cases) EXPECT_EQ(coinText(sats), text) << sats;
}

}  // namespace snacks_test
}  // namespace
}  // namespace tlk::snacks
