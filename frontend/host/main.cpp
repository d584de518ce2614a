// TideLurker: the host program. It makes the QApplication, loads App.so from
// its own folder, calls App's entry and runs the event loop until the last
// window closes. It calls no backend export itself; the frontend opens
// tlk_1_0.so, which lies in the same folder.
//
// SIGTERM (a desktop session's log-out or shut-down), SIGINT and SIGHUP end
// the game as closing its window does: every window closes (the main
// window's close stops the game's poll and writes its preferences), the
// event loop ends with 0, and main returns, after which the exit runs the
// backend's own stop, which the backend library registered as it loaded.
// A signal the process was started with ignored (nohup) stays ignored.
//
// Nothing here registers platform plug-ins: what the game needs from the
// desktop (minimum window size, standard paths, settings, opening links) is
// Qt's own (QWidget, QStandardPaths, QSettings, QDesktopServices), and sound
// is played by the backend. Interface files, sandbox rights and an embedding
// engine have no counterpart on this platform.
#include "entry/app_entry.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler writes the signal's number to [0]; the event loop reads [1].
int stopSignalFds[2] = {-1, -1};

void onStopSignal(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    // Non-blocking: a full socket already holds a stop.
    [[maybe_unused]] const ssize_t written = ::write(stopSignalFds[0], &number, 1);
    errno = saved;
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

// Before the application object, so that no signal from then on ends the
// process unstopped; a signal before the loop runs waits in the socket.
bool catchStopSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, stopSignalFds) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool catching = catchStopSignals();
    if (!catching) std::perror("TideLurker: signals end the game without its stop");

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);

    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (catching) {
        stopNotifier = std::make_unique<QSocketNotifier>(stopSignalFds[1], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [] {
            char numbers[16];
            const ssize_t n = ::read(stopSignalFds[1], numbers, sizeof numbers);
            if (n <= 0) return;
            std::fprintf(stderr, "TideLurker: %s: the game closes\n", signalName(numbers[0]));
            std::fflush(stderr);
            // As a quit: every window closes. The exit also ends a loop
            // whose window is not open yet.
            QApplication::closeAllWindows();
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        });
    }

    // By absolute path only, never through the loader's search path.
    QLibrary library(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("App.so"));
    if (!library.load()) {
        std::fprintf(stderr, "TideLurker: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    auto entry = reinterpret_cast<TlkAppMain>(library.resolve(kTlkAppMainName));
    if (!entry) {
        std::fprintf(stderr, "TideLurker: %s: undefined symbol: %s\n", qPrintable(library.fileName()), kTlkAppMainName);
        return 1;
    }
    entry(argc, argv);
    return QApplication::exec();
}
