// Lottery state answers: a request gets the wallet's change address and
// balance; a sender that is no peer id gets nothing; an empty queue costs one
// look a second.
#include "lottery/lottery_service.h"

#include <gtest/gtest.h>

#include "support/fake_peers.h"
#include "support/fake_wallet.h"
#include "support/scripted_sleeper.h"
#include "support/temp_dir.h"

namespace tlk::lottery {
namespace {

using namespace std::chrono_literals;

// Feeds state requests into a fake network layer's queue and reads back what the service answered,
// with a scripted sleeper in place of real waiting. The service gets the network and the wallet
// through callables, so a test can hand it an empty pointer for either one. Requests are handled
// on the test's own thread through the listener or single steps, and on the service's own task in
// the start and stop test.
class LotteryTest : public ::testing::Test {
protected:
    LotteryTest() { wallet->setBalance(123'456); }
    void request(const std::string& sender) {
        p2p::LotteryProvideStateRequest r;
        r.Base.SenderId = sender;
        r.RqTime = 1;
        api->Queues().LotteryStateRequestInChannel.put(r);
    }

    std::shared_ptr<test::FakeApiLayer> api = std::make_shared<test::FakeApiLayer>("12D3KooWNodeA");
    std::shared_ptr<test::FakeWallet> wallet = std::make_shared<test::FakeWallet>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::ScriptedSleeper> sleeper = std::make_shared<test::ScriptedSleeper>(clock, 3);
    // Declared last because it uses the members above; it is also destroyed first, while they
    // still exist.
    LotteryService service{[this] { return api; }, [this] { return wallet; }, sleeper};
};

TEST_F(LotteryTest, AnswersWithAddressAndBalance) {
    request("12D3KooWNodeB");
    // An empty id, four characters that base58 leaves out, and an overlong run of a valid one.
    // They sit between two good requests, so the loop must get past them.
    for (const std::string& bad : std::vector<std::string>{"", "0OIl", std::string(300, '2')}) request(bad);
    request("12D3KooWNodeC");
    service.lotteryRequestListener({});
    const auto answers = api->lotteryResponses();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, "12D3KooWNodeB");
    EXPECT_EQ(answers[1].first, "12D3KooWNodeC");
    const auto& a = answers[0].second;
    EXPECT_EQ(a.PubBchAddress, wallet->GetChangeDbAddress()->BchAddr);
    EXPECT_FALSE(a.PubBchAddress.empty());
    EXPECT_EQ(a.AccountBalance, 123'456);
    EXPECT_EQ(a.Base.SenderId, "12D3KooWNodeA") << "the network stamps the header";
    // The queue emptied, the task looked once a second until its sleeps ran out.
    EXPECT_EQ(sleeper->slept(), (std::vector<std::chrono::seconds>{1s, 1s, 1s}));
}

TEST_F(LotteryTest, NoWalletOrNetworkAnswersNothing) {
    LotteryService noWallet{[this] { return api; }, [] { return std::shared_ptr<chainmote::Wallet>(); }, sleeper};
    request("12D3KooWNodeB");
    // True means that a request was taken, even though no answer could be sent; the second call
    // finds the queue empty.
    EXPECT_TRUE(noWallet.handleOne());
    EXPECT_FALSE(noWallet.handleOne());
    LotteryService offline{[] { return std::shared_ptr<p2p::ApiLayer>(); }, [this] { return wallet; }, sleeper};
    EXPECT_FALSE(offline.handleOne());
    EXPECT_TRUE(api->lotteryResponses().empty());
}

TEST_F(LotteryTest, StartsOnceAndStops) {
    // The fixture's three sleeps could run out before the request is queued and end the task
    // early.
    sleeper->setBudget(1'000'000);
    service.Start();
    service.Start();
    request("12D3KooWNodeB");
    EXPECT_TRUE(test::waitFor([&] { return api->lotteryResponses().size() == 1; }));
    service.Stop();
}

}  // namespace
}  // namespace tlk::lottery
