// The sound players as the fake backend's call log sees them, the worker
// offload behind the wait dialog, the six worker functions, and the button
// tooltip.
#include "dialogs/dialog_fixture.h"

#include "backgroundaudio.h"
#include "helper/compute_helper.h"
#include "notification_audio.h"
#include "support/paths.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/wait_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace tlk::test {
namespace {
namespace sound_offload_test {

using helper::ComputeHelper;
using models::providers::preferences::Preferences;
using widgets::common_widgets::WaitDialog;
using namespace std::chrono_literals;

using Strings = std::vector<std::vector<std::string>>;

class Sound : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        std::filesystem::path file = artifactsDir("dialogs") / "sound_prefs.ini";
        // An ini file left by an earlier run is removed before Preferences opens the path, so a
        // volume stored then cannot leak into this test.
        std::filesystem::remove(file);
        preferences = std::make_unique<Preferences>(QString::fromStdString(file.string()));
        preferences->init();
    }

    // The sound exports in call order, each as its name and argument.
    Strings soundCalls() const {
        // Keeps the three sound exports and drops the rest of the log. A call without arguments
        // gives "" and a null argument gives "<null>", so a null stays distinct from an empty
        // string.
        Strings out;
        for (const FakeCall& c : fake.calls())
            if (c.name == "M99" || c.name == "M100" || c.name == "M101")
                out.push_back({c.name, c.args.empty() ? "" : c.args.front().value_or("<null>")});
        return out;
    }

    // The players in the tests take this object by reference. They are locals of the test body, so
    // they are gone before the fixture releases it.
    std::unique_ptr<Preferences> preferences;
};

TEST_F(Sound, LevelsAreTheVolumeTruncated) {
    EXPECT_EQ(frontend::soundLevel(0.8), 80);
    // 0.29 * 100 is 28.999... in double arithmetic, so truncation gives 28 where rounding would
    // give 29.
    EXPECT_EQ(frontend::soundLevel(0.29), 28);
    EXPECT_EQ(frontend::soundLevel(1.0), 100);
    EXPECT_EQ(frontend::soundLevel(0.0), 0);
}

TEST_F(Sound, BackgroundPlayerSetsTheLevelAndMutes) {
    preferences->setVolume(0.5);
    frontend::BackgroundAudio background(api::Backend::instance(), *preferences);
    background.loadFile();
    // Muting sends level 0 to the backend but leaves the stored volume alone: both the volume and
    // the last volume still read 0.5 afterwards.
    background.setVolume(0);
    EXPECT_DOUBLE_EQ(preferences->lastVolume(), 0.5);
    EXPECT_DOUBLE_EQ(preferences->volume(), 0.5);
    background.stopAudio();
    EXPECT_EQ(soundCalls(), (Strings{{"M101", "50"}, {"M99", "audio/lake_sound.mp3"}, {"M101", "0"}, {"M100", ""}}));

    // With the stored volume itself at 0 there is no audible level to remember, and the last
    // volume comes out as 0.1 instead of 0.
    preferences->setVolume(0);
    background.setVolume(0);
    EXPECT_DOUBLE_EQ(preferences->lastVolume(), 0.1);
}

TEST_F(Sound, EventSoundsSendTheLevelFirstAndNothingWhenSilent) {
    preferences->setVolume(0.29);
    frontend::NotificationAudio notification(api::Backend::instance(), *preferences);
    notification.setPrefix("audio/");
    // Clears the log so that the lists below start with the first playSound, whatever construction
    // and setPrefix may have sent.
    fake.reset();

    notification.playSound("level_up.mp3");
    // The delay runs on the manual scheduler: at 1999 ms the log still holds the two calls of the
    // first sound, and one more millisecond adds the level and file of the second.
    notification.playSound("got_stock.mp3", 2s);
    EXPECT_EQ(soundCalls(), (Strings{{"M101", "28"}, {"M99", "audio/level_up.mp3"}}));
    scheduler.advance(1999ms);
    EXPECT_EQ(soundCalls().size(), 2u);
    scheduler.advance(1ms);
    EXPECT_EQ(soundCalls(), (Strings{{"M101", "28"},
                                     {"M99", "audio/level_up.mp3"},
                                     {"M101", "28"},
                                     {"M99", "audio/got_stock.mp3"}}));

    fake.reset();
    preferences->setVolume(0);
    notification.playSound("level_up.mp3");
    notification.playSound("got_stock.mp3", 1s);
    // Advancing past the delay matters here: without it an empty log would say nothing about the
    // delayed sound.
    scheduler.advance(1s);
    EXPECT_TRUE(soundCalls().empty());

    // loadFile, unlike playSound, does not look at the volume: it is still 0, yet the file is
    // sent, and without a level before it.
    notification.loadFile("lake_sound.mp3");
    EXPECT_EQ(soundCalls(), (Strings{{"M99", "audio/lake_sound.mp3"}}));
}

// --- Offload -------------------------------------------------------------------

using Offload = DialogFixture;

// Lets the worker pool drain and its watchers report back; the clock stays.
void drain() {
    // The order counts: once the workers are done, their finished notifications sit in this
    // thread's event queue, and processEvents delivers them. The wait is bounded at 5 s so that a
    // stuck worker cannot hang the run.
    QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::processEvents();
}

int waitDialogs(const QList<widgets::common_widgets::OverlayDialog*>& dialogs) {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise, so overlays of other kinds do not disturb
    // the count.
    for (auto* d : dialogs) n += d->objectName() == "waitDialog";
    return n;
}

TEST_F(Offload, RunsOnAWorkerAndKeepsTheDialogForAtLeast200Ms) {
    fake.push("M27", "[]");
    // Two levels of emptiness: the optional is empty until the callback has run, and the Result
    // inside it tells success from error.
    std::optional<Result<QString>> answer;
    ComputeHelper::computeOperation(window.get(), {""}, helper::sessionStartWorker,
                                    [&](Result<QString> r) { answer = std::move(r); });
    ASSERT_TRUE(WaitDialog::isShowing());
    auto* wait = openDialogs().last();
    EXPECT_EQ(wait->findChild<QLabel*>("message")->text(), "Please wait...");
    EXPECT_EQ(wait->panel()->size(), QSize(150, 150));

    drain();  // the answer is back at once
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().name, "M27");
    // The fake records the calling thread, and a name other than this thread's shows that the
    // worker function ran off the GUI thread.
    EXPECT_NE(calls.front().thread, threadName());
    // The worker has finished, but its answer is held back with the dialog until 200 ms have
    // passed on the scheduler: nothing at 199, both released at 200.
    scheduler.advance(199ms);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(WaitDialog::isShowing());
    scheduler.advance(1ms);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, "[]");
    EXPECT_FALSE(WaitDialog::isShowing());
}

TEST_F(Offload, OverlappingCallsShareOneDialogUntilTheLastEnds) {
    std::promise<void> releaseFirst, releaseSecond;
    // The gates are shared futures because the worker lambdas capture them by value and may be
    // copied, which a plain std::future does not allow.
    std::shared_future<void> first = releaseFirst.get_future().share(), second = releaseSecond.get_future().share();
    std::vector<QString> answers;
    auto blockOn = [](std::shared_future<void> gate, QString answer) {
        return [gate, answer](const QStringList&) -> Result<QString> {
            gate.wait();
            return answer;
        };
    };
    ComputeHelper::computeOperation(window.get(), {}, blockOn(first, "one"),
                                    [&](Result<QString> r) { answers.push_back(r.value_or("error")); });
    ComputeHelper::computeOperation(window.get(), {}, blockOn(second, "two"),
                                    [&](Result<QString> r) { answers.push_back(r.value_or("error")); });
    EXPECT_EQ(waitDialogs(openDialogs()), 1);
    // Uses up the 200 ms minimum while both workers are still blocked, so that from here on the
    // releases alone decide when the answers arrive and the dialog closes.
    scheduler.advance(200ms);

    // The call started first is released first, so the test also gets through on a pool with a
    // single thread, where the second function cannot start until the first returns.
    releaseFirst.set_value();
    // qWaitFor keeps the event loop running while it waits, which the callback needs in order to
    // arrive on this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 1; }, 5000));
    EXPECT_EQ(answers.front(), "one");
    EXPECT_TRUE(WaitDialog::isShowing());
    EXPECT_EQ(waitDialogs(openDialogs()), 1);

    releaseSecond.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 5000));
    EXPECT_EQ(answers.back(), "two");
    EXPECT_FALSE(WaitDialog::isShowing());
}

TEST_F(Offload, AThrowingFunctionClosesTheDialogAndYieldsAnError) {
    std::optional<Result<QString>> answer;
    ComputeHelper::computeOperation(
        window.get(), {}, [](const QStringList&) -> Result<QString> { throw std::runtime_error("boom"); },
        [&](Result<QString> r) { answer = std::move(r); });
    drain();
    // The clock has to move here too, since drain leaves the 200 ms minimum of the dialog
    // untouched.
    scheduler.advance(200ms);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    // The text of the exception has to survive the way from the worker thread into the error. The
    // search is for a part of the message, so a prefix around it is allowed.
    EXPECT_NE(answer->error().message().find("boom"), std::string::npos);
    EXPECT_FALSE(WaitDialog::isShowing());
    EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(Offload, WorkerFunctionsCallTheirExports) {
    struct Case {
        const char* name;
        helper::WorkerFunction function;
        QStringList message;
        Strings calls;  // export name, then its arguments
    };
    // For routeShipsWorker the mode is translated and the anchorage is optional: "auto" is sent as
    // "last", and a missing second entry as "". An unknown mode makes no call at all.
    const std::vector<Case> cases{
        {"session", helper::sessionStartWorker, {""}, {{"M27"}}},
        {"journey", helper::beginJourneyWorker, {"boat-1", "SAT-LAKE"}, {{"M78", "boat-1", "SAT-LAKE"}}},
        {"random, every boat", helper::routeShipsWorker, {"random"}, {{"M98", "random", ""}}},
        {"auto, one anchorage", helper::routeShipsWorker, {"auto", "fe"}, {{"M98", "last", "fe"}}},
        {"unknown mode", helper::routeShipsWorker, {"fast", "fe"}, {}},
        {"market", helper::marketConfirmWorker, {""}, {{"M54"}}},
        {"coins", helper::coinTransferWorker, {"bitcoincash:qq", "1000"}, {{"M6", "bitcoincash:qq", "1000"}}},
        {"shop", helper::shopPaymentWorker, {""}, {{"M26"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        // The functions are called directly on this thread, without the pool or the dialog, so the
        // log is complete as soon as they return.
        Result<QString> answer = c.function(c.message);
        ASSERT_TRUE(answer);
        Strings calls;
        for (const FakeCall& call : fake.calls()) {
            std::vector<std::string> row{call.name};
            for (const auto& a : call.args) row.push_back(a.value_or("<null>"));
            calls.push_back(row);
        }
        EXPECT_EQ(calls, c.calls);
        // No call is still a success, as asserted above, but one with an empty text.
        if (c.calls.empty()) {
            EXPECT_TRUE(answer->isEmpty());
        }
    }
}

using Controls = DialogFixture;

TEST_F(Controls, ButtonTooltipShowsTheMessageAsWritten) {
    auto* button = new QPushButton("go");
    widgets::common_widgets::ButtonTooltip tooltip("Fish <now>", button);
    EXPECT_EQ(tooltip.child(), button);
    // Qt reads tooltips as rich text when they look like it, so an unescaped "<now>" would be
    // taken for a tag and not shown. contains leaves room for markup around the message.
    EXPECT_TRUE(button->toolTip().contains("Fish &lt;now&gt;"));
    QSignalSpy clicked(button, &QPushButton::clicked);
    // Wrapping the button must not swallow its clicks.
    button->click();
    EXPECT_EQ(clicked.size(), 1);
}

}  // namespace sound_offload_test
}  // namespace
}  // namespace tlk::test
