// The gate every export call passes (app::runExport). It counts the calls
// under way, so that the process's exit can refuse later calls and wait for
// those still running before it closes the database. That exit stop
// (StopServicesAtExit) is registered when the library loads, so an exit
// before or during any call, the first one included, is covered; and again
// at the first call admitted, so that it runs before the destructors of the
// statics made as the library loaded. A call pays two atomic steps; locks and
// wake-ups are paid only once the gate closes.
//
// The exit stops the services on another thread while the exiting thread
// itself may be inside an export (one that ended in fatal): a call of the
// exiting thread is never waited for.
//
// Static objects the exports or the services use are made with new and never
// destroyed: those made after the stop was registered would otherwise be
// destroyed before it runs, under calls still under way. Safe from any
// thread.
#pragma once

#include <chrono>
#include <string_view>

namespace tlk::startup {

// What a refused call answers, in its own error form.
inline constexpr std::string_view kGameStopping = "the game is stopping";

// One export call, from its start to its answer.
class ExportCall {
public:
    ExportCall();
    ~ExportCall();
    ExportCall(const ExportCall&) = delete;
    ExportCall& operator=(const ExportCall&) = delete;

    // False once the gate has closed: the call answers at once, touching
    // nothing.
    bool admitted() const { return admitted_; }

private:
    bool admitted_;
};

// Refuses every later call. Calls under way go on. True when some call was
// admitted before (and so may have started something).
bool CloseExportGate();

// The calls under way on the calling thread.
int ExportCallsOnThisThread();

// Once the gate is closed: waits until no call is under way but the `own`
// calls of the exiting thread; false when some are still running at the
// deadline.
bool WaitForExportCalls(std::chrono::steady_clock::time_point deadline, int own);

// Opens the gate again (tests that close it in-process).
void ReopenExportGateForTesting();

}  // namespace tlk::startup
