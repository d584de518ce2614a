// App's entry run in-process against the fake backend, from the first frame
// to the game layout: the first run's agreement and login, a later run's
// login, a refused pass phrase, a failed start-up, the poll going on under
// dialogs and stopping with the window. The agreement's No and a missing
// backend library end the process, so they run in a child.
#include "startup/startup_fixture.h"

#include "main.h"
#include "models/providers/chat_provider.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "progress_dialog.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace tlk::test {
namespace {
namespace startup_test {

using namespace std::chrono_literals;
using widgets::common_widgets::OverlayDialog;
namespace chat = models::providers::chat_provider;
namespace ep = models::providers::error_provider;

constexpr char kWrongPassphrase[] =
    "Failed to open database (probably wrong passphrase).";

class Startup : public StartupFixture {
protected:
    void TearDown() override {
        if (window) window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        widgets::common_widgets::DialogHost::setApplicationWindow(nullptr);
    }

    void start() {
        frontend::AppOptions options{container, {.pollInterval = 20ms, .clock = [] { return 4000ms; }}};
        window = frontend::appMain(std::move(options));
        ASSERT_TRUE(window);
    }

    frontend::MyHomePage* home() { return window->findChild<frontend::MyHomePage*>("homePage"); }

    // The open dialog of that name, once it is there.
    OverlayDialog* dialog(const QString& name) {
        OverlayDialog* found = nullptr;
        waitUntil([&] {
            for (auto* d : window->findChildren<OverlayDialog*>(name))
                if (!d->isClosing()) found = d;
            return found != nullptr;
        });
        return found;
    }

    void login(bool firstRun) {
        OverlayDialog* d = dialog("loginDialog");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->panel()->size(), firstRun ? QSize(400, 525) : QSize(400, 225));
        if (firstRun) {
            d->findChild<QLineEdit*>("userNameInput")->setText("player1");
            d->findChild<QLineEdit*>("repeatInput")->setText("secret1");
        }
        d->findChild<QLineEdit*>("passphraseInput")->setText("secret1");
        d->findChild<QPushButton*>("confirmButton")->click();
    }

    bool isOpen(const QString& name) {
        const auto found = window->findChildren<OverlayDialog*>(name);
        return std::any_of(found.begin(), found.end(), [](OverlayDialog* d) { return !d->isClosing(); });
    }

    bool layoutShows() {
        auto* layout = window->findChild<QWidget*>("appLayout");
        return layout && layout->isVisible();
    }

    QString errorShown() {
        OverlayDialog* d = dialog("errorDialog");
        return d ? d->findChild<QLabel*>("errorDescription")->text() : QString();
    }

    QPointer<QWidget> window;
};

constexpr const char* kWalletRows =
    R"([{"BCH_ADDR":"bitcoincash:qfixturefirst","BIP_39_SEED":"anchor barrel compass"}])";

std::string successEnvelope(const std::string& content) {
    return nlohmann::ordered_json{{"errorId", 0}, {"errorDescription", ""}, {"Content", content}}.dump(4);
}

TEST_F(Startup, FirstRunFromTheAgreementToTheGameLayout) {
    fake.push("M90", "TRUE");
    fake.push("M79", "FALSE");
    fake.push("M15", loopEnvelope(goldenSnapshot()));
    fake.push("M36", "7");
    fake.push("M17", successEnvelope(kWalletRows));
    start();
    EXPECT_TRUE(window->findChild<QWidget*>("splashScreen"));
    EXPECT_EQ(window->minimumSize(), QSize(1100, 650));

    OverlayDialog* agreement = dialog("eulaDialog");
    ASSERT_TRUE(agreement);
    agreement->findChild<QPushButton*>("yesButton")->click();
    login(true);

    auto m13 = callsOf("M13");
    ASSERT_EQ(m13.size(), 1u);
    EXPECT_EQ(m13[0].args, (std::vector<std::optional<std::string>>{"secret1"}));
    EXPECT_EQ(m13[0].thread, threadName()) << "M13 runs on the GUI thread";
    EXPECT_TRUE(dialog("progressDialog"));

    ASSERT_TRUE(waitUntil([&] { return layoutShows(); }));
    auto m14 = callsOf("M14");
    ASSERT_EQ(m14.size(), 1u);
    EXPECT_EQ(m14[0].args, (std::vector<std::optional<std::string>>{"secret1", "player1"}));
    EXPECT_NE(m14[0].thread, threadName());

    // The run that created the wallet shows its recovery words once, with the
    // note to write them down and without asking for the pass phrase again.
    OverlayDialog* words = dialog("walletDataDialog");
    ASSERT_TRUE(words);
    EXPECT_EQ(words->findChild<QLabel*>("walletNote")->text(), frontend::MyHomePage::kRecoveryNote);
    QLabel* wordsText = words->findChild<QLabel*>("walletText");
    EXPECT_TRUE(wordsText->text().contains("anchor barrel compass"));
    EXPECT_EQ(callsOf("M17").size(), 1u);
    EXPECT_EQ(callsOf("M17")[0].args, (std::vector<std::optional<std::string>>{"7"}));
    EXPECT_EQ(callsOf("M79").at(0).args, (std::vector<std::optional<std::string>>{"recovery-words", "shown"}));
    EXPECT_TRUE(callsOf("M94").empty());
    EXPECT_FALSE(isOpen("walletPassphraseDialog"));
    words->findChild<QPushButton*>("closeButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !isOpen("walletDataDialog"); }));
    EXPECT_TRUE(wordsText->text().isEmpty()) << "the words are wiped when the dialog closes";

    // The snapshot's new shop items reload the shop, then the first
    // snapshot's load runs in order, then the sound stops.
    auto names = callNames();
    auto firstPoll = std::find(names.begin(), names.end(), "M15");
    ASSERT_NE(firstPoll, names.end());
    std::vector<std::string> after(firstPoll + 1, names.end());
    std::vector<std::string> loads;
    for (const auto& n : after)
        if (n == "M28" || n == "M89" || n == "M43" || n == "M21" || n == "M88" || n == "M11" || n == "M100")
            loads.push_back(n);
    EXPECT_EQ(loads, (std::vector<std::string>{"M21", "M28", "M89", "M43", "M21", "M88", "M11", "M100"}));

    const auto& messages = *container->read(chat::chatMessageProvider).value();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].user, "mate");
    EXPECT_EQ(messages[0].content, "ahoy");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->findChild<QWidget*>("splashScreen")) << "the splash never comes back";
    EXPECT_FALSE(frontend::ProgressDialog::isShowing());

    // Minimising the chat brings the floating chat button out at the bottom
    // right, above the layout.
    QWidget* chatButton = home()->chatButtonArea();
    EXPECT_FALSE(chatButton->isVisible());
    container->read(models::providers::event_provider::chatHiddenProvider).set(true);
    EXPECT_TRUE(chatButton->isVisible());
    EXPECT_EQ(chatButton->geometry().bottomRight() + QPoint(1, 1) +
                  QPoint(frontend::MyHomePage::kChatButtonMargin, frontend::MyHomePage::kChatButtonMargin),
              home()->rect().bottomRight() + QPoint(1, 1));
    QWidget* hit = home()->childAt(chatButton->geometry().center());
    EXPECT_TRUE(hit == chatButton || chatButton->isAncestorOf(hit));

    // Further snapshots never bring the words back.
    const std::size_t polls = callsOf("M15").size();
    ASSERT_TRUE(waitUntil([&] { return callsOf("M15").size() >= polls + 3; }));
    EXPECT_FALSE(isOpen("walletDataDialog"));
    EXPECT_EQ(callsOf("M17").size(), 1u);
}

TEST_F(Startup, ALaterRunAsksOnlyForThePassPhrase) {
    start();
    login(false);
    ASSERT_TRUE(waitUntil([&] { return callsOf("M14").size() == 1; }));
    EXPECT_FALSE(isOpen("eulaDialog"));
    EXPECT_EQ(callsOf("M14")[0].args, (std::vector<std::optional<std::string>>{"secret1", ""}));
    EXPECT_FALSE(home()->isFirstRun());
}

// The login dialog's result carries the pass phrase to every receiver of its
// closed signal: once the database is open, every such copy reads zeros.
TEST_F(Startup, ThePassPhraseInTheLoginResultIsWipedOnceTheDatabaseOpened) {
    start();
    OverlayDialog* d = dialog("loginDialog");
    ASSERT_TRUE(d);
    QVariant kept;
    QObject::connect(d, &OverlayDialog::closed, [&kept](const QVariant& result) { kept = result; });
    login(false);
    ASSERT_TRUE(waitUntil([&] { return callsOf("M14").size() == 1; }));
    EXPECT_EQ(callsOf("M14")[0].args, (std::vector<std::optional<std::string>>{"secret1", ""}));
    EXPECT_TRUE(waitUntil([&] { return kept.toStringList().value(0) == QString(7, QChar(0)); }))
        << "the result still holds: " << kept.toStringList().value(0).toStdString();
}

// Whether the words are shown follows whether the player has seen them, not
// whether this run made the database: a first run whose start-up failed
// after the database was made shows them on the next run. A backend that
// cannot tell (M79 fails) leaves it to the first run.
class RecoveryWords : public Startup {
protected:
    // A later run whose M79 answers `seen` (nullopt: a null pointer, which
    // the facade reports as a failure): whether the words were shown.
    bool laterRunShowsThem(const std::optional<std::string>& seen) {
        fake.setDefault("M15", loopEnvelope(goldenSnapshot()));
        fake.setDefault("M36", "7");
        fake.setDefault("M17", successEnvelope(kWalletRows));
        fake.setDefault("M79", seen);
        start();
        login(false);
        EXPECT_TRUE(waitUntil([&] { return layoutShows(); }));
        const std::size_t polls = callsOf("M15").size();
        EXPECT_TRUE(waitUntil([&] { return callsOf("M15").size() >= polls + 3; }));
        EXPECT_EQ(callsOf("M79").size(), 1u);
        const bool shown = isOpen("walletDataDialog");
        EXPECT_EQ(callsOf("M17").size(), shown ? 1u : 0u);
        EXPECT_TRUE(callsOf("M17c").empty()) << "handed out is not seen";
        return shown;
    }
};

// Only the player's close marks the words seen: a window closed over them
// leaves them to the next start.
TEST_F(RecoveryWords, SeenOnceThePlayerClosesThem) {
    ASSERT_TRUE(laterRunShowsThem("FALSE"));
    OverlayDialog* words = dialog("walletDataDialog");
    ASSERT_TRUE(words);
    words->findChild<QPushButton*>("closeButton")->click();
    EXPECT_TRUE(waitUntil([&] { return callsOf("M17c").size() == 1; }));
}

TEST_F(RecoveryWords, ShowOnALaterRunUntilSeen) { EXPECT_TRUE(laterRunShowsThem("FALSE")); }
TEST_F(RecoveryWords, SeenOnesNeverShowAgain) { EXPECT_FALSE(laterRunShowsThem("TRUE")); }
TEST_F(RecoveryWords, ABackendThatCannotTellLeavesItToTheFirstRun) { EXPECT_FALSE(laterRunShowsThem(std::nullopt)); }

TEST_F(Startup, AWrongPassPhraseShowsTheErrorAndAsksAgain) {
    fake.push("M13", errorEnvelope(43, kWrongPassphrase));
    start();
    login(false);
    EXPECT_FALSE(isOpen("progressDialog"));
    EXPECT_EQ(errorShown(), kWrongPassphrase);
    // The login is back, and this time the phrase is taken.
    login(false);
    ASSERT_TRUE(waitUntil([&] { return callsOf("M14").size() == 1; }));
    EXPECT_EQ(callsOf("M13").size(), 2u);
}

TEST_F(Startup, AFailedStartUpShowsTheErrorAndStaysOnTheSplash) {
    fake.push("M14", errorEnvelope(44, "Failed to start the wallet."));
    start();
    login(false);
    EXPECT_EQ(errorShown(), "Failed to start the wallet.");
    ASSERT_TRUE(waitUntil([&] { return !isOpen("progressDialog"); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog("errorDialog")) << "the error stays when the progress dialog goes";
    EXPECT_FALSE(isOpen("loginDialog")) << "no second login";
    EXPECT_TRUE(window->findChild<QWidget*>("splashScreen"));
    EXPECT_FALSE(home()->backendIsolate().isRunning());
    EXPECT_TRUE(callsOf("M15").empty());
}

TEST_F(Startup, ThePollGoesOnUnderADialogAndStopsWithTheWindow) {
    fake.setDefault("M15", loopEnvelope(goldenSnapshot()));
    start();
    login(false);
    ASSERT_TRUE(waitUntil([&] { return layoutShows(); }));
    widgets::common_widgets::showInfoDialog(window, "Notice", "A dialog over the game");
    const auto before = callsOf("M15").size();
    ASSERT_TRUE(waitUntil([&] { return callsOf("M15").size() >= before + 2; }));

    frontend::MyHomePage* page = home();
    api::BackendIsolate* isolate = &page->backendIsolate();
    window->close();
    // The thread has ended by the time the window is closed.
    EXPECT_TRUE(window.isNull() || !isolate->isRunning());
    const auto stopped = callsOf("M15").size();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(callsOf("M15").size(), stopped);
}

// The children: each runs the entry with the process's own store and ends
// the process with the event loop's exit code.
class StartupChild : public testing::Test {
protected:
    void SetUp() override {
        mode = qEnvironmentVariable("TLK_STARTUP_CHILD");
        if (mode.isEmpty()) GTEST_SKIP() << "runs as a child of the start-up tests";
    }

    // Clicks the named button once it shows.
    static void clickWhenShown(const QString& name) {
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [poll, name] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* button = top->findChild<QPushButton*>(name); button && button->isVisible()) {
                    poll->stop();
                    if (auto* text = top->findChild<QLabel*>("loaderError"))
                        std::printf("%s\n", qPrintable(text->text()));
                    std::fflush(stdout);
                    button->click();
                    return;
                }
        });
        poll->start(10);
    }

    QString mode;
};

TEST_F(StartupChild, Run) {
    frontend::appMain();
    clickWhenShown(mode == "refuse" ? "noButton" : "closeButton");
    // Ends here, without the test program's own teardown.
    _exit(QApplication::exec());
}

struct ChildRun {
    int exitCode = -1;
    QString out;
};

ChildRun runChild(const QString& mode, const QProcessEnvironment& extra) {
    QTemporaryDir dir;
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("TLK_STARTUP_CHILD", mode);
    env.insert("XDG_CONFIG_HOME", dir.path());
    env.insert(extra);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(dir.path());
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StartupChild.Run"});
    bool finished = child.waitForFinished(60000);
    EXPECT_TRUE(finished) << "the child did not end";
    if (!finished) child.kill();
    ChildRun r;
    r.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    r.out = QString::fromUtf8(child.readAllStandardOutput());
    if (r.exitCode != 0 && r.exitCode != 1) ADD_FAILURE() << child.readAllStandardError().toStdString();
    return r;
}

TEST(StartupEnds, TheAgreementsNoEndsTheGameWithCodeZero) {
    QTemporaryDir dir;
    QFile script(dir.filePath("script"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("push M90 TRUE\n");
    script.close();
    QProcessEnvironment env;
    env.insert("TLK_FAKE_SCRIPT", script.fileName());
    EXPECT_EQ(runChild("refuse", env).exitCode, 0);
}

TEST(StartupEnds, AMissingBackendLibraryIsShownAndEndsWithCodeOne) {
    QProcessEnvironment env;
    env.insert("TLK_BACKEND_LIB", "/nonexistent/tlk_1_0.so");
    ChildRun r = runChild("missing", env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("/nonexistent/tlk_1_0.so")) << r.out.toStdString();
}

}  // namespace startup_test
}  // namespace
}  // namespace tlk::test
