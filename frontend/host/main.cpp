// TideLurker: the host program. It makes the QApplication, loads App.so from
// its own folder, calls App's entry and runs the event loop until the last
// window closes. It calls no backend export itself; the frontend opens
// tlk_1_0.so, which lies in the same folder.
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

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);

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
