// The fish button: the cool-down, the session start behind the wait dialog,
// and what the player is shown for each answer of the start.
#include "dispatcher/dispatcher_fixture.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/fish_button.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

namespace tlk::test {
namespace {
namespace fish_button_test {

namespace cw = widgets::common_widgets;
using namespace std::chrono_literals;

// Both refusals below are sent with the same code, 20, yet the dialog's title differs: this text
// gives "Cheat engine detected", the other the general one. The wording, not the code, picks the
// title.
const std::string kCheat =
    "Failed during call on game start session due to: you are running too fast, kill that cheat engine.";
const std::string kStillRunning =
    "Failed during call on game start session due to: the session is already running and there are remaining "
    "events. Call EndSession before starting a new one.";

// Gives one event as JSON text; callers put the brackets around it to form the list that a start
// answers with. The flag tells a catch (true) from a mishap (false). The "#XP#" mark is replaced
// when shown: with xpValue 12 it reads "XP: 12".
std::string fish(bool obtainable, const std::string& label = "Pike") {
    return nlohmann::json{{"EventLabel", label},
                          {"EventDescription", "A storm! #XP# for surviving it."},
                          {"EventImageUrl", "icons/fish-it-active.png"},
                          {"isObtainable", obtainable},
                          {"xpValue", 12}}
        .dump();
}

class FishButtonTest : public DispatcherFixture {
protected:
    void SetUp() override {
        DispatcherFixture::SetUp();
        button = new cw::FishButton(window.get(), *container);
    }

    // True means that the button may be tapped; false means that it is cooling down. Tests that
    // tap repeatedly set the provider back to true by hand.
    bool ready() { return read(cw::fishCoolDownProvider).value(); }

    // Taps and waits for the session start's answer to be shown.
    void tapAndShow(const std::string& answer) {
        // The answer is queued ahead of the tap, so it is there when the start is called.
        fake.push("M27", answer);
        // Dialogs left from earlier taps must not end the wait, hence the count taken before the
        // tap. The wait dialog raises that count too, so the condition also rules it out by name.
        const int before = static_cast<int>(dialogs().size());
        button->tap();
        ASSERT_TRUE(waitUntil([&] {
            // The dialogs depend on the manual clock, so the poll has to move it. How far it ends
            // up depends on the number of polls; a test that needs an exact time must start from
            // scheduler.now().
            scheduler.advance(50ms);
            return !callsOf("M27").empty() && dialogs().size() > before &&
                   dialogs().last()->objectName() != "waitDialog";
        }));
    }

    cw::FishButton* button = nullptr;
};

TEST_F(FishButtonTest, ATapStartsOneSessionAndTheButtonCoolsDownForSixtySeconds) {
    // 95 pixels for the button and 8 on either side for the ring, 111 in total.
    EXPECT_EQ(button->size(), QSize(95 + 16, 95 + 16));
    // isVisibleTo asks whether the picture would show inside the button, which holds even if the
    // window itself is not on screen.
    EXPECT_TRUE(button->findChild<QPushButton*>("fishActive")->isVisibleTo(button));
    tapAndShow("null");
    EXPECT_FALSE(ready());
    EXPECT_FALSE(button->findChild<QPushButton*>("fishActive")->isVisibleTo(button));
    EXPECT_TRUE(button->findChild<QPushButton*>("fishDisabled")->isVisibleTo(button));
    // The sound comes before the start.
    std::vector<std::string> order;
    // Keeps the first argument beside the name, or nothing if there is none. The start has no such
    // text, so its entry is "M27 " with the blank at the end.
    for (const auto& c : fake.calls())
        if (c.name == "M99" || c.name == "M27") order.push_back(c.name + " " + (c.args.empty() ? std::string() : c.args[0].value_or("")));
    EXPECT_EQ(order, (std::vector<std::string>{"M99 fish_it.mp3", "M27 "}));
    EXPECT_EQ(dialogTexts(), std::vector<std::string>{"infoDialog: No luck this time! | The fish did not bite this "
                                                      "time.\nCheck your gear and try again!"});

    // A tap while cooling down does nothing.
    button->findChild<QPushButton*>("fishDisabled")->click();
    EXPECT_EQ(callsOf("M27").size(), 1u);
    EXPECT_GT(button->value(), 0.0);
    // The cool-down counts from the tap at time 0, while tapAndShow has already moved the clock.
    // If it stands at 150 ms, this advances 59849 ms, to 59.999 s, and the last millisecond
    // decides.
    scheduler.advance(60s - scheduler.now() - 1ms);
    EXPECT_FALSE(ready());
    scheduler.advance(1ms);
    EXPECT_TRUE(ready());
    EXPECT_EQ(button->value(), 0.0);
}

TEST_F(FishButtonTest, ASecondTapWhileTheWaitDialogShowsDoesNothing) {
    fake.push("M27", "null");
    button->tap();
    button->tap();
    // This condition leaves the clock alone and waits for the call; the next one moves the clock
    // until the wait dialog has given way to the answer.
    ASSERT_TRUE(waitUntil([&] { return !callsOf("M27").empty(); }));
    ASSERT_TRUE(waitUntil([&] {
        scheduler.advance(50ms);
        return dialogs().size() == 1 && dialogs().last()->objectName() == "infoDialog";
    }));
    EXPECT_EQ(callsOf("M27").size(), 1u);
}

TEST_F(FishButtonTest, ACatchOpensTheFishingDialogAndItsCloseReloadsTheInventory) {
    // The location that the reload is expected to ask for once the fishing dialog closes.
    read(models::providers::view_providers::prevInventoryLocationProvider).set("SAT-LAKE");
    // A stand-in that shows what it was handed; the real dialog has its own tests.
    frontend::LaterScreens::instance().registerDialog(
        frontend::LaterScreens::kFishingDialog,
        [](QWidget* context, const QVariantList& args) { cw::showInfoDialog(context, "Notice", args.value(0).toString()); });
    // One catch is enough: the second answer puts a mishap in front of it and still opens the
    // fishing dialog.
    for (const std::string& answer : {"[" + fish(true) + "]", "[" + fish(false) + "," + fish(true) + "]"}) {
        SCOPED_TRACE(answer);
        // Clears the calls of the pass before, so that M28 is counted from zero. The asset answers
        // have to be set up again after a reset, and the cool-down lifted, or the second tap would
        // be ignored.
        fake.reset();
        fake.serveAssets();
        read(cw::fishCoolDownProvider).set(true);
        tapAndShow(answer);
        EXPECT_EQ(textOf(dialogs().last(), "body").toStdString(), answer);
        EXPECT_TRUE(callsOf("M28").empty());
        dialogs().last()->findChild<QPushButton*>("closeButton")->click();
        ASSERT_EQ(callsOf("M28").size(), 1u);
        EXPECT_EQ(callsOf("M28")[0].args.at(0), "SAT-LAKE");
    }
}

TEST_F(FishButtonTest, ALoneMishapOpensTheEventDialog) {
    tapAndShow("[" + fish(false, "Storm") + "]");
    EXPECT_EQ(dialogTexts(), std::vector<std::string>{"eventDialog: Storm | A storm! XP: 12 for surviving it."});
}

TEST_F(FishButtonTest, ARefusedStartIsShownAndTheGameGoesOn) {
    struct Case {
        std::string answer;
        std::string shown;
    };
    const std::vector<Case> cases{
        {errorEnvelope(20, kCheat), "infoDialog: Cheat engine detected | " + kCheat},
        {errorEnvelope(20, kStillRunning), "infoDialog: Uh-oh! There's something fishy about it! | " + kStillRunning},
        {errorEnvelope(21, "the catch cannot be encoded"),
         "infoDialog: Uh-oh! There's something fishy about it! | the catch cannot be encoded"},
    };
    // The first two cases share a code and differ in text; the third has another code and falls
    // under the general title with its own message as the body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        read(cw::fishCoolDownProvider).set(true);
        tapAndShow(c.answer);
        EXPECT_EQ(dialogTexts().back(), c.shown);
        dialogs().last()->findChild<QPushButton*>("closeButton")->click();
        QCoreApplication::processEvents();
        // Nothing asked the event loop to end: a queued quit would end this
        // loop at once.
        QEventLoop loop;
        // Stays true if exec returns before the timer's lambda has run, which is what a pending
        // quit would cause.
        bool quitSeen = true;
        QTimer::singleShot(0, &loop, [&] {
            quitSeen = false;
            loop.quit();
        });
        loop.exec();
        EXPECT_FALSE(quitSeen);
    }
}

TEST_F(FishButtonTest, TheRingSweepsCounterClockwiseFromTwelve) {
    // Draws the button at the given value and tests one pixel. Points are in widget units while
    // the image is in device pixels, hence the factor: at a ratio of 2, (10, 55) is read at (20,
    // 110). Green must also lead red by more than 40, so a light grey does not pass.
    const auto greenAt = [&](double v, QPoint at) {
        button->setValue(v);
        const QImage image = button->grab().toImage();
        const QColor c = image.pixelColor(at * image.devicePixelRatio());
        return c.green() > 100 && c.green() > c.red() + 40;
    };
    // The area's edges, 8 pixels in.
    const QPoint left(10, 55), right(100, 55), bottom(55, 100);
    // At 0 the ring is green at the three points and at 1 at none. Halfway, the green covers the
    // first half counter-clockwise from twelve, so the left point has it and the right one has
    // not.
    EXPECT_TRUE(greenAt(0, left) && greenAt(0, right) && greenAt(0, bottom));
    EXPECT_TRUE(greenAt(0.5, left));
    EXPECT_FALSE(greenAt(0.5, right));
    EXPECT_FALSE(greenAt(1, left) || greenAt(1, right) || greenAt(1, bottom));
}

}  // namespace fish_button_test
}  // namespace
}  // namespace tlk::test
