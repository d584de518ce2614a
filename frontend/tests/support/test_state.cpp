/*
 * Gives tests short access to shared providers and lets pending work finish.
 */
#include "support/test_state.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <thread>

namespace tlk::test {

models::providers::error_provider::ErrorNotifier& errors() {
    return read(models::providers::error_provider::errorProvider);
}

QString raised() { return errors().value().errorDescription; }

models::providers::preferences::Preferences& prefs() {
    return read(models::providers::preferences::sharedPrefsProvider);
}

// Hashes the thread's ID into text, so that tests can compare where code ran.
std::string threadName() { return std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())); }

void settle(ManualScheduler& scheduler, bool deleteClosed) {
    using namespace std::chrono_literals;
    // Pool work ends first, as its results may arrive as events; 200 ms of manual time then fires
    // due timers, whose events need the second pass.
    QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::processEvents();
    scheduler.advance(200ms);
    QCoreApplication::processEvents();
    // processEvents leaves deferred deletions pending, so they are sent explicitly.
    if (deleteClosed) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tlk::test
