// The polling worker against the fake backend: what a snapshot does on the
// GUI thread, what a dropped poll leaves (nothing but its log line), the
// start-up load that runs once, the interval, and stopping.
#include "startup/startup_fixture.h"

#include "api/backend_isolate.h"
#include "models/providers/chat_provider.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"

#include <QElapsedTimer>

namespace tlk::test {
namespace {
namespace polling_test {

using namespace std::chrono_literals;
using api::BackendIsolate;
namespace chat = models::providers::chat_provider;
namespace ep = models::providers::error_provider;
namespace ev = models::providers::event_provider;
namespace gd = models::providers::game_data_provider;

using Polling = StartupFixture;

// Builds a snapshot whose chat lines all come from one user and differ in text and time. Times are
// whole seconds since 1970, as the checks on the received messages show.
nlohmann::ordered_json snapshotWithChat(const std::vector<std::pair<std::string, std::int64_t>>& lines) {
    auto chatLines = nlohmann::ordered_json::array();
    for (const auto& [text, time] : lines)
        chatLines.push_back({{"eventName", "CHAT"}, {"time", time}, {"user", "mate"}, {"msg", text}});
    return {{"chat", chatLines}, {"listingEvents", 0}};
}

TEST_F(Polling, TheDefaultIntervalIsThreeSecondsAndTheFirstTickComesAfterIt) {
    // Only the interval is read here; this worker is never started, so the test need not wait
    // three seconds.
    EXPECT_EQ(BackendIsolate(*container).interval(), 3000ms);

    BackendIsolate isolate(*container, api::Backend::instance(), 200ms);
    QElapsedTimer started;
    // The timer starts before the worker does, so the elapsed time covers the whole first
    // interval. A poll made at once on starting would be seen well under 200 ms.
    started.start();
    ASSERT_TRUE(isolate.start());
    EXPECT_FALSE(isolate.start()) << "started once only";
    ASSERT_TRUE(waitUntil([&] { return !callsOf("M15").empty(); }));
    EXPECT_GE(started.elapsed(), 200);
    EXPECT_NE(callsOf("M15").front().thread, threadName()) << "M15 runs on the poll thread";
}

TEST_F(Polling, AnErrorEnvelopeBringsNoSnapshotNoDialogAndOneLogLine) {
    // Set as the default answer, so each poll gets the same error however many there are.
    fake.setDefault("M15", errorEnvelope(17, "start-up has not completed"));
    LogCapture log;
    const gd::Snapshot before = container->read(gd::gameDataProvider).value();
    // One millisecond between polls lets a hundred drops gather quickly.
    BackendIsolate isolate(*container, api::Backend::instance(), 1ms);
    isolate.start();
    // Past a hundred drops: one line for the text, one for the count.
    ASSERT_TRUE(waitUntil([&] { return log.count("100 polls dropped") == 1; }));
    isolate.stop();
    // Anything the worker posted to the GUI thread before it stopped is delivered now. Without
    // this the checks below could pass merely because a change was still waiting in the queue.
    QCoreApplication::processEvents();
    // A repeated error text is logged once, not once for each dropped poll.
    EXPECT_EQ(log.count("start-up has not completed"), 1u);
    EXPECT_EQ(container->read(gd::gameDataProvider).value(), before);
    EXPECT_FALSE(container->read(ep::errorFlagProvider).value());
    EXPECT_FALSE(container->read(ep::allDataLoadedProvider).value());
}

TEST_F(Polling, TheStartUpLoadRunsOnceWhileSnapshotsQueueUp) {
    fake.setDefault("M15", loopEnvelope(goldenSnapshot()));
    // Holds the GUI thread for 300 ms while the worker goes on polling every 10 ms, so several
    // snapshots queue up behind the load. Each of them could start the load again if nothing
    // guarded it.
    fake.delay("M28", 300);  // the load's first view, on the GUI thread
    BackendIsolate isolate(*container, api::Backend::instance(), 10ms);
    isolate.start();
    ASSERT_TRUE(waitUntil([&] { return container->read(ep::allDataLoadedProvider).value(); }));
    // The poll went on while the GUI thread was held by the load.
    EXPECT_GE(callsOf("M15").size(), 3u);
    // Waiting for chat lines makes sure that snapshots were still applied and not lost while the
    // load was running.
    ASSERT_TRUE(waitUntil([&] { return container->read(chat::chatMessageProvider).value()->size() >= 3; }));
    isolate.stop();
    // One call each to M28 and M11 shows that the snapshots which followed did not repeat the
    // load.
    EXPECT_EQ(callsOf("M28").size(), 1u);
    EXPECT_EQ(callsOf("M11").size(), 1u);
}

TEST_F(Polling, ChatLinesLandInOrderAndTheUnreadCountFollowsTheHiddenChat) {
    struct Case {
        bool hidden;
        std::int64_t chatCounter;
        bool newMsgFlag;
    };
    // The same three lines arrive in both cases. Hidden, they raise the chat counter to 3 and set
    // the flag; shown, both stay down, while newMsgCount reaches 3 either way.
    for (const Case& c : {Case{true, 3, true}, Case{false, 0, false}}) {
        SCOPED_TRACE(c.hidden ? "hidden" : "shown");
        fake.reset();
        // Each case has its own store, so messages and counters start from nothing; the fixture's
        // container is not used here.
        auto store = std::make_shared<frontend::GlobalStateContainer>();
        store->read(ev::chatHiddenProvider).set(c.hidden);
        fake.push("M15", loopEnvelope(snapshotWithChat({{"one", 0}, {"two", 1700000050}, {"three", 1700000051}})));
        BackendIsolate isolate(*store, api::Backend::instance(), 5ms);
        isolate.start();
        ASSERT_TRUE(waitUntil([&] { return store->read(chat::chatMessageProvider).value()->size() == 3; }));
        isolate.stop();

        const auto& messages = *store->read(chat::chatMessageProvider).value();
        EXPECT_EQ(messages[0].content, "one");
        EXPECT_EQ(messages[1].content, "two");
        EXPECT_EQ(messages[2].content, "three");
        EXPECT_FALSE(messages[0].isOutgoing);
        EXPECT_EQ(messages[0].time, QDateTime::fromMSecsSinceEpoch(0));
        // Comparing two QDateTime values compares the moments only, so the local time spec needs a
        // check of its own.
        EXPECT_EQ(messages[0].time.timeSpec(), Qt::LocalTime);
        // Seconds become milliseconds: 1700000050 times 1000.
        EXPECT_EQ(messages[1].time.toMSecsSinceEpoch(), 1700000050000);
        EXPECT_EQ(store->read(ev::eventCountProvider).value().chatCounter, c.chatCounter);
        EXPECT_EQ(store->read(chat::newMsgFlagProvider).value(), c.newMsgFlag);
        EXPECT_EQ(store->read(chat::newMsgCount).value(), 3);
        ASSERT_TRUE(store->read(gd::gameDataProvider).value()->chat);
        EXPECT_EQ(store->read(gd::gameDataProvider).value()->chat->size(), 3u);
    }
}

TEST_F(Polling, StopEndsTheThreadAndNoTickFollows) {
    BackendIsolate isolate(*container, api::Backend::instance(), 5ms);
    isolate.start();
    // Two polls prove that the timer repeats, so the later silence is due to stop and not to a
    // timer that fired once.
    ASSERT_TRUE(waitUntil([&] { return callsOf("M15").size() >= 2; }));
    ASSERT_TRUE(isolate.stop(1000ms));
    EXPECT_FALSE(isolate.isRunning());
    // Counted only after stop has returned, because a tick may still run while the worker is
    // ending.
    const auto calls = callsOf("M15").size();
    QCoreApplication::processEvents();
    EXPECT_EQ(callsOf("M15").size(), calls);
    EXPECT_TRUE(isolate.stop()) << "a second stop is harmless";
}

}  // namespace polling_test
}  // namespace
}  // namespace tlk::test
