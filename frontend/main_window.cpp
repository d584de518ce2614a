/*
 * Builds the window with an empty central widget and the backend's version text as title, and
 * announces a close before Qt handles it.
 */
#include "main_window.h"

#include "api/backend.h"

#include <QCloseEvent>
#include <QDebug>

namespace tlk::frontend {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("mainWindow");
    setMinimumSize(kMinimumSize);
    setCentralWidget(new QWidget(this));
    // A failed version call is only logged; the window still opens, without this title.
    if (auto version = api::Backend::instance().game().getAppVersionString())
        setWindowTitle(*version);
    else
        qWarning().noquote() << "TideLurker:" << QString::fromStdString(version.error().message());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}

}  // namespace tlk::frontend
