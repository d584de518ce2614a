// Scenes of the start-up: the splash screen on its own (sound on and muted,
// at two times), and the game's entry run against the scripted fake up to
// the agreement, the first run's login, the progress dialog, the error after
// a failed start-up, and the window shown without a backend library.
#include "backgroundaudio.h"
#include "main.h"
#include "models/providers/preferences.h"
#include "screenshots/scene.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/pages/splash_screen.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <stdexcept>

namespace tlk::test {
namespace {
namespace scenes_startup {

using namespace std::chrono_literals;
using models::providers::preferences::Preferences;
using widgets::common_widgets::OverlayDialog;

// The splash screen with preferences and audio of its own.
class SplashScene : public QWidget {
public:
    // The temporary directory gives the preferences a file path of their own, so a scene neither
    // reads nor changes settings kept elsewhere.
    SplashScene(double volume, std::chrono::milliseconds at) : preferences_(dir_.filePath("prefs.ini")) {
        preferences_.init();
        // The volume is stored before the audio and the splash screen are made, so both find the
        // wanted value from the start.
        preferences_.setVolume(volume);
        audio_ = std::make_unique<frontend::BackgroundAudio>(api::Backend::instance(), preferences_);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The splash screen gets a clock that always answers the same time, so the picture does
        // not depend on how long the scene took to build.
        layout->addWidget(new widgets::pages::SplashScreen(*audio_, preferences_, [at] { return at; }));
    }

private:
    // The order of these members matters. They are built from top to bottom, so the directory
    // exists before the preferences take a path inside it, and the preferences exist before the
    // audio that uses them. They are destroyed the other way round, and the directory goes last.
    QTemporaryDir dir_;
    Preferences preferences_;
    std::unique_ptr<frontend::BackgroundAudio> audio_;
};

SceneRegistration splash(const char* name, const char* title, double volume, std::chrono::milliseconds at) {
    // Everything is copied into the function, which runs after splash has returned. For the two
    // texts only the pointers are copied, so they have to be string literals.
    return SceneRegistration({name, true, [=](SceneContext&) {
                                  auto scene = std::make_unique<SplashScene>(volume, at);
                                  scene->setWindowTitle(title);
                                  return std::unique_ptr<QWidget>(std::move(scene));
                              }});
}

const SceneRegistration kSplashSoundOn = splash("splash_sound_on", "Splash screen, sound on", 0.8, 2500ms);
// Muting is nothing more than a stored volume of 0; there is no separate switch for it here.
const SceneRegistration kSplashMuted = splash("splash_muted", "Splash screen, muted", 0, 17000ms);

// Runs events until `done` holds; a scene that never gets there fails.
void waitFor(const std::function<bool()>& done) {
    // The limit is ten seconds. The condition is tested before the deadline in each round, so one
    // that comes true during the last batch of events still counts, and one that already holds
    // returns without running any events.
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired()) throw std::runtime_error("the start-up did not get there");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// A dialog that is closing can still be a child of the window, so it is skipped; otherwise a scene
// could click in a dialog on its way out. The result is null if no open dialog has the name.
OverlayDialog* openDialog(QWidget* window, const QString& name) {
    for (auto* d : window->findChildren<OverlayDialog*>(name))
        if (!d->isClosing()) return d;
    return nullptr;
}

OverlayDialog* waitForDialog(QWidget* window, const QString& name) {
    OverlayDialog* found = nullptr;
    // The condition stores what it finds, so the last successful test also delivers the result.
    // The pointer returned is never null, because waitFor throws when the time is up, and callers
    // use it without a check.
    waitFor([&] { return (found = openDialog(window, name)) != nullptr; });
    return found;
}

// The game's window from the entry, with a store of its own and the splash
// held at one time.
std::unique_ptr<QWidget> startGame() {
    // The player's own settings stay out of the pictures.
    static QTemporaryDir settings;
    // The path is set before the game runs, because it applies only to QSettings objects created
    // afterwards. The directory is static, so it outlives each window and is shared by all the
    // runs in this process.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // Each run gets a fresh container, so provider state from one start-up does not reach the
    // next. The fixed clock holds the splash at 2.5 seconds, the same time as in the scene with
    // sound on.
    frontend::AppOptions options{std::make_shared<frontend::GlobalStateContainer>(), {.clock = [] { return 2500ms; }}};
    return std::unique_ptr<QWidget>(frontend::appMain(std::move(options)));
}

void acceptAgreement(QWidget* window) {
    waitForDialog(window, "eulaDialog")->findChild<QPushButton*>("yesButton")->click();
}

// The user name and the repeated passphrase are filled in only if the dialog has those fields, so
// the same helper serves forms with and without them; the passphrase field is required. With
// confirm false the filled form stays open for the picture.
void fillLogin(OverlayDialog* login, bool confirm) {
    if (auto* name = login->findChild<QLineEdit*>("userNameInput")) name->setText("fisherman");
    login->findChild<QLineEdit*>("passphraseInput")->setText("secret-phrase");
    if (auto* repeat = login->findChild<QLineEdit*>("repeatInput")) repeat->setText("secret-phrase");
    if (confirm) login->findChild<QPushButton*>("confirmButton")->click();
}

const SceneRegistration kAgreement({"startup_agreement", true, [](SceneContext& ctx) {
                                        // The answer is queued before the game starts, since the
                                        // start-up may ask for it as soon as events run. The
                                        // agreement is left unanswered, so the run goes no
                                        // further.
                                        ctx.fake.push("M90", "TRUE");
                                        auto window = startGame();
                                        waitForDialog(window.get(), "eulaDialog");
                                        return window;
                                    }});

const SceneRegistration kFirstRunLogin({"startup_login_first_run", true, [](SceneContext& ctx) {
                                             ctx.fake.push("M90", "TRUE");
                                             auto window = startGame();
                                             acceptAgreement(window.get());
                                             fillLogin(waitForDialog(window.get(), "loginDialog"), false);
                                             return window;
                                         }});

const SceneRegistration kProgress({"startup_progress", true, [](SceneContext& ctx) {
                                       ctx.fake.push("M90", "TRUE");
                                       // The start-up is still running when the picture is taken.
                                       ctx.fake.delay("M14", 3000);
                                       auto window = startGame();
                                       acceptAgreement(window.get());
                                       fillLogin(waitForDialog(window.get(), "loginDialog"), true);
                                       // The dialog has to be found while it is open. The delay
                                       // set above keeps the start-up busy for that time; with a
                                       // quick answer the dialog could close between two tests and
                                       // the wait would run into its deadline.
                                       waitForDialog(window.get(), "progressDialog");
                                       return window;
                                   }});

const SceneRegistration kStartFailed(
    {"startup_failed", true, [](SceneContext& ctx) {
         // This is a reply to the same call that the progress scene delays, but with an error
         // number and description in it. The run queues no M90 answer and expects the login
         // without passing the agreement first.
         ctx.fake.push("M14", "{\n    \"errorId\": 44,\n    \"errorDescription\": \"Failed to initialize the wallet "
                              "due to: no connection to the chain.\",\n    \"Content\": \"\"\n}");
         auto window = startGame();
         fillLogin(waitForDialog(window.get(), "loginDialog"), true);
         waitForDialog(window.get(), "errorDialog");
         // The error can appear while the progress dialog is still open beneath it. The picture
         // waits until that dialog is gone or at least closing, which openDialog treats alike.
         waitFor([&] { return !openDialog(window.get(), "progressDialog"); });
         return window;
     }});

// This window needs neither the entry run nor any scripted answer: it is built directly from a
// loader's error text.
const SceneRegistration kBackendMissing({"startup_backend_missing", false, [](SceneContext&) {
                                             return std::unique_ptr<QWidget>(frontend::showBackendMissing(
                                                 "/opt/tidelurker/tlk_1_0.so: cannot open shared object file: No "
                                                 "such file or directory"));
                                         }});

}  // namespace scenes_startup
}  // namespace
}  // namespace tlk::test
