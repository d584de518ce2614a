// A stand-in App.so for the host's tests. Its entry writes its arguments, one
// per line, to the file TLK_TEST_APP_RECORD, then, by TLK_TEST_APP_MODE:
// "exit7" asks the event loop to end with code 7; "close" shows a window and
// closes it once the loop runs, so the loop must end by itself; "game" runs
// the real App (the library TLK_TEST_GAME_APP names) and plays its first
// player: it agrees, logs in as TLK_TEST_LOGIN (user name and pass phrase,
// separated by a tab) and says on standard output what it saw, one line
// each: "window shown"; "logged in" once the backend's start-up has answered
// (its progress dialog is gone) and the game polls; "layout shown"; "error:"
// and the text of an error dialog; and "main window closed" when the game's
// window gets its close.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QWidget* shown(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name && top->isVisible()) return top;
        for (QWidget* w : top->findChildren<QWidget*>(name))
            if (w->isVisible()) return w;
    }
    return nullptr;
}

// Says when the game's window gets its close.
class CloseWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched->objectName() == "mainWindow") say("main window closed");
        return false;
    }
};

// Plays the start: the agreement, the login, the layout.
void play(const QStringList& login) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, login] {
        static bool windowSeen = false;
        static bool agreed = false;
        static bool loginSent = false;
        static bool progressSeen = false;
        static bool loggedIn = false;
        static QString lastError;
        if (!windowSeen && shown("mainWindow")) {
            windowSeen = true;
            say("window shown");
        }
        if (auto* error = qobject_cast<QLabel*>(shown("errorDescription")); error && error->text() != lastError) {
            lastError = error->text();
            say("error: " + lastError);
        }
        if (login.size() != 2) return;
        if (auto* yes = qobject_cast<QPushButton*>(shown("yesButton")); yes && !agreed) {
            agreed = true;
            yes->click();
        }
        if (auto* confirm = qobject_cast<QPushButton*>(shown("confirmButton")); confirm && !loginSent) {
            QWidget* dialog = confirm;
            while (dialog && dialog->objectName() != "loginDialog") dialog = dialog->parentWidget();
            if (!dialog) return;
            if (auto* name = dialog->findChild<QLineEdit*>("userNameInput"); name && name->isVisible())
                name->setText(login[0]);
            for (const char* field : {"passphraseInput", "repeatInput"})
                if (auto* input = dialog->findChild<QLineEdit*>(field)) input->setText(login[1]);
            loginSent = true;
            confirm->click();
        }
        if (!loginSent) return;
        const bool layout = shown("appLayout") != nullptr;
        if (shown("progressDialog")) progressSeen = true;
        else if (!loggedIn && ((progressSeen && lastError.isEmpty()) || layout)) {
            loggedIn = true;
            say("logged in");
        }
        if (layout) {
            say("layout shown");
            poll->stop();
        }
    });
    poll->start(20);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void tlk_app_main(int argc, char** argv) {
    QFile record(qEnvironmentVariable("TLK_TEST_APP_RECORD"));
    if (record.open(QIODevice::WriteOnly))
        for (int i = 0; i < argc; ++i) record.write(QByteArray(argv[i]) + "\n");
    record.close();

    const QString mode = qEnvironmentVariable("TLK_TEST_APP_MODE");
    if (mode == "exit7") {
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    } else if (mode == "game") {
        // Loaded for the life of the process, as the host loads App.
        auto* game = new QLibrary(qEnvironmentVariable("TLK_TEST_GAME_APP"), qApp);
        auto entry = reinterpret_cast<void (*)(int, char**)>(game->resolve("tlk_app_main"));
        if (!entry) {
            say("error: " + game->errorString());
            QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
            return;
        }
        qApp->installEventFilter(new CloseWatch(qApp));
        entry(argc, argv);
        play(qEnvironmentVariable("TLK_TEST_LOGIN").split('\t'));
    } else {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QTimer::singleShot(0, window, &QWidget::close);
    }
}
