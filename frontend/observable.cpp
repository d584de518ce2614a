/*
 * Finds the GUI thread as the one the application object lives on, and asserts that callers run
 * there.
 */
#include "observable.h"

#include <QCoreApplication>
#include <QThread>

namespace tlk::frontend {

bool onGuiThread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void ObservableBase::checkThread() const {
    Q_ASSERT_X(onGuiThread(), "Observable", "the state store is used on the GUI thread only");
}

}  // namespace tlk::frontend
