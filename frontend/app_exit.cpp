/*
 * Ends the game in a fixed order: polling stops, preferences are synced, pooled work finishes, and
 * then the event loop is told to exit.
 */
#include "app_exit.h"

#include "api/backend_isolate.h"
#include "models/providers/preferences.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace tlk::frontend {

void prepareExit(GlobalStateContainer& container) {
    api::BackendIsolate::stopRunning();
    container.read(models::providers::preferences::sharedPrefsProvider).sync();
}

void endGame(int exitCode, GlobalStateContainer& container) {
    prepareExit(container);
    // Unlike the stopping of the poll, this wait has no time limit.
    QThreadPool::globalInstance()->waitForDone();
    QMetaObject::invokeMethod(qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

}  // namespace tlk::frontend
