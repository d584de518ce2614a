/*
 * Runs a backend call on a pool thread while a wait dialog is up, and delivers the answer once
 * both the minimum time and the call are over. computeOperation starts a timer and a future
 * watcher, which may end in either order; each records its part in a shared Call and then tries
 * finishWhenReady, where only the second gets through.
 */
#include "helper/compute_helper.h"

#include "api/backend.h"
#include "helper/scheduler.h"
#include "widgets/common_widgets/wait_dialog.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>

namespace tlk::helper {

namespace {

using widgets::common_widgets::WaitDialog;

// Offloads still running; the wait dialog closes when the last one ends.
int running = 0;

// Shared by the timer and watcher callbacks, so it lives until both have let go of it. The
// QPointer turns null when the widget is deleted.
struct Call {
    QPointer<QWidget> context;
    std::function<void(Result<QString>)> done;
    bool minimumShown = false;
    std::optional<Result<QString>> answer;
};

void finishWhenReady(const std::shared_ptr<Call>& call) {
    if (!call->minimumShown || !call->answer) return;
    // Counted down before done runs, so that a done which starts another offload opens the dialog
    // afresh.
    if (--running == 0) WaitDialog::hide();
    if (call->context && call->done) call->done(std::move(*call->answer));
}

// An exception leaving the worker would be kept by Qt and thrown again from result() on the GUI
// thread.
Result<QString> runGuarded(const WorkerFunction& function, const QStringList& message) {
    try {
        return function(message);
    } catch (const std::exception& e) {
        return fail(std::string("the action failed: ") + e.what());
    } catch (...) {
        return fail("the action failed");
    }
}

}  // namespace

void ComputeHelper::computeOperation(QWidget* context, const QStringList& message, WorkerFunction function,
                                     std::function<void(Result<QString>)> done) {
    auto call = std::make_shared<Call>();
    call->context = context;
    call->done = std::move(done);
    if (running++ == 0) {
        WaitDialog::style();
        WaitDialog::show(context);
    }
    Scheduler::instance().after(std::chrono::milliseconds(kMinimumShowMs), qApp, [call] {
        call->minimumShown = true;
        finishWhenReady(call);
    });
    // Parented to the application rather than to context, so the count still falls and the dialog
    // closes when that widget is gone.
    auto* watcher = new QFutureWatcher<Result<QString>>(qApp);
    QObject::connect(watcher, &QFutureWatcherBase::finished, qApp, [call, watcher] {
        call->answer = watcher->future().result();
        watcher->deleteLater();
        finishWhenReady(call);
    });
    // The future is set after connecting, so that a quick finish is not missed.
    watcher->setFuture(QtConcurrent::run(
        [function = std::move(function), message]() { return runGuarded(function, message); }));
}

Result<QString> sessionStartWorker(const QStringList&) { return api::Backend::instance().game().gSessionStart(); }

Result<QString> beginJourneyWorker(const QStringList& message) {
    return api::Backend::instance().game().gBeginJourney(message.value(0), message.value(1));
}

Result<QString> routeShipsWorker(const QStringList& message) {
    const QString mode = message.value(0);
    const QString anchorage = message.value(1, QStringLiteral(""));
    auto& game = api::Backend::instance().game();
    if (mode == QLatin1String("auto")) return game.gAutoRouteShips(anchorage);
    if (mode == QLatin1String("random")) return game.gRandomRouteShips(anchorage);
    return QString();
}

Result<QString> marketConfirmWorker(const QStringList&) { return api::Backend::instance().market().mConfirm(); }

Result<QString> coinTransferWorker(const QStringList& message) {
    return api::Backend::instance().wallet().wCoinTransferTx(message.value(0), message.value(1));
}

Result<QString> shopPaymentWorker(const QStringList&) { return api::Backend::instance().shop().sConfirmOrder(); }

}  // namespace tlk::helper
