// Block notifications: the backlog and live notifications of each
// subscriber, the unbounded per-subscriber queue, cancellation and stop.
#include <gtest/gtest.h>

#include <condition_variable>
#include <string>
#include <thread>

#include "chainmote/neutrino/blockntfns/manager.h"
#include "platform/bch/text_util.h"
#include "platform/bch/transaction.h"

namespace tlk::chainmote::neutrino::blockntfns {
namespace {
namespace block_notifications_test {

using namespace std::chrono_literals;

bch::BlockHeader headerAt(uint32_t height) {
    bch::BlockHeader h;
    h.nonce = height;
    return h;
}

// A source whose best height the test sets; its backlog is built as the
// block manager builds it.
class FakeSource final : public NotificationSource {
public:
    NtfnChannel& Notifications() override { return chan; }
    Result<std::pair<std::vector<BlockNtfn>, uint32_t>> NotificationsSinceHeight(uint32_t height) override {
        const uint32_t b = best.load();
        std::vector<BlockNtfn> out;
        if (height == 0 || height == b) return std::pair{out, b};
        if (height > b) return fail(bch::cat("request with height ", height, " is greater than best height known ", b));
        for (uint32_t h = height + 1; h <= std::min(b, stored.load()); ++h) out.push_back(NewBlockConnected(headerAt(h), h));
        return std::pair{out, b};
    }
    // Hands a live notification over; returns once the manager took it.
    void connect(uint32_t h) { ASSERT_TRUE(chan.send(NewBlockConnected(headerAt(h), h), quit.get_token())); }

    NtfnChannel chan;
    std::atomic<uint32_t> best{10};
    // The highest header still stored: a roll-back under way removed those
    // above it before it published a lower best height.
    std::atomic<uint32_t> stored{UINT32_MAX};
    std::stop_source quit;
};

// Up to n heights, giving up after 5 s (a broken test must still end).
std::vector<uint32_t> read(const Subscription& s, size_t n) {
    std::stop_source timeUp;
    std::jthread watchdog([&](std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, st, 5s, [] { return false; }) && !st.stop_requested()) timeUp.request_stop();
    });
    std::vector<uint32_t> out;
    while (out.size() < n)
        if (auto v = s.Notifications(timeUp.get_token()))
            out.push_back(Height(*v));
        else
            break;
    return out;
}

TEST(BlockNotifications, BacklogThenLiveWithNoGapOrRepeat) {
    FakeSource src;
    SubscriptionManager mgr(src);
    mgr.Start();
    auto none = mgr.NewSubscription(0);
    auto atTip = mgr.NewSubscription(10);
    auto three = mgr.NewSubscription(7);
    ASSERT_TRUE(none && atTip && three);
    src.connect(11);
    src.connect(12);
    EXPECT_EQ(read(*none, 2), (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(read(*atTip, 2), (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(read(*three, 5), (std::vector<uint32_t>{8, 9, 10, 11, 12}));

    auto above = mgr.NewSubscription(11);
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error().message(),
              "unable to retrieve blocks since height=11: request with height 11 is greater than best height known 10");
    mgr.Stop();
}

TEST(BlockNotifications, SlowSubscriberDelaysNoOneAndLaterGetsEverything) {
    FakeSource src;
    SubscriptionManager mgr(src);
    mgr.Start();
    auto slow = mgr.NewSubscription(0);
    auto fast = mgr.NewSubscription(0);
    ASSERT_TRUE(slow && fast);
    std::vector<uint32_t> want;
    for (uint32_t h = 11; h <= 310; ++h) {
        src.connect(h);  // never waits for the slow one
        want.push_back(h);
    }
    EXPECT_EQ(read(*fast, want.size()), want);
    EXPECT_EQ(read(*slow, want.size()), want);
    mgr.Stop();
}

TEST(BlockNotifications, CancelAndStopCloseTheQueues) {
    FakeSource src;
    SubscriptionManager mgr(src);
    mgr.Start();
    auto a = mgr.NewSubscription(0);
    auto b = mgr.NewSubscription(0);
    ASSERT_TRUE(a && b);
    a->Cancel();
    a->Cancel();
    EXPECT_FALSE(a->Notifications());
    src.connect(11);
    EXPECT_EQ(read(*b, 1), (std::vector<uint32_t>{11}));

    mgr.Stop();
    EXPECT_FALSE(b->Notifications());  // closed, so the read ends at once
    b->Cancel();
    auto late = mgr.NewSubscription(0);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), ErrSubscriptionManagerStopped);
    // Nobody reads the source any more: a send ends with the source's quit.
    src.quit.request_stop();
    EXPECT_FALSE(src.chan.send(NewBlockConnected(headerAt(1), 1), src.quit.get_token()));
}

// Up to n notifications in their text form with the tip they carry, giving
// up after 5 s.
std::vector<std::string> readAll(const Subscription& s, size_t n) {
    std::stop_source timeUp;
    std::jthread watchdog([&](std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, st, 5s, [] { return false; }) && !st.stop_requested()) timeUp.request_stop();
    });
    std::vector<std::string> out;
    while (out.size() < n)
        if (auto v = s.Notifications(timeUp.get_token()))
            out.push_back(String(*v) + " tip=" + std::to_string(ChainTip(*v).nonce));
        else
            break;
    return out;
}

TEST(BlockNotifications, ABatchReachesEverySubscriberAsOneAtATimeWould) {
    // Blocks 11 to 13, a roll-back of 13, a new 13 and 14; then one more.
    std::vector<BlockNtfn> run;
    for (uint32_t h = 11; h <= 13; ++h) run.push_back(NewBlockConnected(headerAt(h), h));
    run.push_back(NewBlockDisconnected(headerAt(13), 13, headerAt(12)));
    bch::BlockHeader other = headerAt(13);
    other.timestamp = 1;
    run.push_back(NewBlockConnected(other, 13));
    run.push_back(NewBlockConnected(headerAt(14), 14));

    // What subscribers from 0 and from 8 see, handed over one at a time or
    // as batches (the run in two, then the last alone).
    auto seen = [&](bool batched) {
        FakeSource src;
        SubscriptionManager mgr(src);
        mgr.Start();
        auto live = mgr.NewSubscription(0);
        auto backlog = mgr.NewSubscription(8);
        EXPECT_TRUE(live && backlog);
        if (batched) {
            EXPECT_TRUE(src.chan.sendAll({run.begin(), run.begin() + 2}, src.quit.get_token()));
            EXPECT_TRUE(src.chan.sendAll({run.begin() + 2, run.end()}, src.quit.get_token()));
            EXPECT_TRUE(src.chan.sendAll({}, src.quit.get_token()));
        } else {
            for (const auto& n : run) EXPECT_TRUE(src.chan.send(n, src.quit.get_token()));
        }
        src.connect(15);
        auto out = readAll(*live, run.size() + 1);
        // Its backlog is 9 and 10.
        for (auto& line : readAll(*backlog, run.size() + 3)) out.push_back("backlog " + line);
        mgr.Stop();
        return out;
    };
    const auto single = seen(false);
    ASSERT_EQ(single.size(), 2 * (run.size() + 1) + 2);
    EXPECT_EQ(single.front(), "block connected (height=11, hash=" + bch::hashToHex(headerAt(11).hash()) + ") tip=11");
    EXPECT_EQ(seen(true), single);
}

TEST(BlockNotifications, ABatchTakenBeforeARegistrationRepeatsNothingOfItsBacklog) {
    // The source raised its tip to 13 once the manager had taken a batch of
    // 12 to 14 but before the manager handed it out: a subscriber that came
    // in between has 11 to 13 from its backlog and gets only 14 of the batch;
    // one that already held 13, with no backlog, gets the same.
    FakeSource src;
    SubscriptionManager mgr(src);
    src.best = 13;
    auto sub = mgr.NewSubscription(10);
    auto atTip = mgr.NewSubscription(13);
    ASSERT_TRUE(sub && atTip);
    mgr.Start();
    std::vector<BlockNtfn> batch;
    for (uint32_t h = 12; h <= 14; ++h) batch.push_back(NewBlockConnected(headerAt(h), h));
    ASSERT_TRUE(src.chan.sendAll(batch, src.quit.get_token()));
    src.connect(15);
    EXPECT_EQ(read(*sub, 5), (std::vector<uint32_t>{11, 12, 13, 14, 15}));
    EXPECT_EQ(read(*atTip, 2), (std::vector<uint32_t>{14, 15}));
    mgr.Stop();
}

TEST(BlockNotifications, ABacklogThatStopsAtAMissingHeaderMarksNothingAboveItDelivered) {
    // A roll-back removed 12 and 13 before publishing its lower tip: the
    // backlog from 10 ends at 11, and the new 12 and 13 that follow are
    // delivered, not taken for backlog.
    FakeSource src;
    SubscriptionManager mgr(src);
    mgr.Start();
    src.best = 13;
    src.stored = 11;
    auto sub = mgr.NewSubscription(10);
    ASSERT_TRUE(sub);
    src.connect(12);
    src.connect(13);
    src.connect(14);
    EXPECT_EQ(read(*sub, 4), (std::vector<uint32_t>{11, 12, 13, 14}));
    mgr.Stop();
}

TEST(BlockNotifications, TextsAndFields) {
    auto c = NewBlockConnected(headerAt(5), 5);
    auto d = NewBlockDisconnected(headerAt(5), 9, headerAt(4));
    EXPECT_EQ(Height(c), 5u);
    EXPECT_EQ(Height(d), 9u);
    EXPECT_EQ(ChainTip(d).nonce, 4u);
    EXPECT_EQ(Header(d).nonce, 5u);
    EXPECT_EQ(String(c), "block connected (height=5, hash=" + bch::hashToHex(headerAt(5).hash()) + ")");
    EXPECT_EQ(String(d), "block disconnected (height=9, hash=" + bch::hashToHex(headerAt(5).hash()) + ")");
}

}  // namespace block_notifications_test
}  // namespace
}  // namespace tlk::chainmote::neutrino::blockntfns
