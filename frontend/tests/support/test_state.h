// What the screen tests read and wait on in the process-wide store: any
// provider's value, the error raised last, the preferences; the fake's name
// for a thread; and settling, which lets the workers answer and the manual
// clock pass the wait dialog's minimum time.
//
// Threads: the GUI thread, but for threadName.
#pragma once

#include "global_state_container.h"
#include "models/providers/error_provider.h"
#include "models/providers/preferences.h"
#include "support/manual_scheduler.h"

#include <QString>

#include <string>

namespace tlk::test {

template <class T>
T& read(const frontend::Provider<T>& provider) {
    return frontend::globalStateContainer().read(provider);
}

models::providers::error_provider::ErrorNotifier& errors();
// The description of the error raised last ("" when none).
QString raised();
models::providers::preferences::Preferences& prefs();

// The calling thread as the fake backend logs it in FakeCall::thread.
std::string threadName();

// Waits for the thread pool's work, delivers its answers, moves the clock
// 200 ms and delivers again; with `deleteClosed`, what closed meanwhile is
// deleted too.
void settle(ManualScheduler& scheduler, bool deleteClosed = true);

}  // namespace tlk::test
