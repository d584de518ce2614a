// ComputeHelper: runs one slow backend action in a worker thread behind the
// wait dialog and hands its answer back on the GUI thread.
//
// The dialog stays up at least 200 ms per call. Calls that overlap share the
// one dialog, which closes when the last of them has ended. A worker function
// that fails or throws closes the dialog like any other and reaches the
// caller as an error; nothing thrown leaves the worker.
//
// The six worker functions take their message (a list of texts, copied into
// the worker) and answer the export's text; each reaches the backend through
// the process's thread-safe facade.
//
// Threads: computeOperation on the GUI thread; worker functions on any.
#pragma once

#include "base/result.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace tlk::helper {

using WorkerFunction = std::function<Result<QString>(const QStringList& message)>;

class ComputeHelper {
public:
    static constexpr int kMinimumShowMs = 200;

    // Runs `function(message)` in a worker while the wait dialog covers
    // `context`'s window, then calls `done` with its answer on the GUI
    // thread, unless `context` is gone by then.
    static void computeOperation(QWidget* context, const QStringList& message, WorkerFunction function,
                                 std::function<void(Result<QString>)> done);
};

// Starts a fishing session (message unused).
Result<QString> sessionStartWorker(const QStringList& message);
// Sends a boat on a journey: boat code, destination.
Result<QString> beginJourneyWorker(const QStringList& message);
// Routes a group of boats: the mode "auto" or "random", then the anchorage
// of the selected boats (absent for every boat, sent as ""). Any other mode
// calls nothing and answers "".
Result<QString> routeShipsWorker(const QStringList& message);
// Sends the pending market order (message unused).
Result<QString> marketConfirmWorker(const QStringList& message);
// Pays a coin transfer: address, amount in satoshis.
Result<QString> coinTransferWorker(const QStringList& message);
// Pays the open shop order (message unused).
Result<QString> shopPaymentWorker(const QStringList& message);

}  // namespace tlk::helper
