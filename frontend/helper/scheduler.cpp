/*
 * Puts delayed and periodic tasks on Qt timers bound to a context object, behind an instance that
 * can be swapped.
 */
#include "helper/scheduler.h"

#include <QTimer>

namespace tlk::helper {

namespace {

class TimerScheduler final : public Scheduler {
public:
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) override {
        QTimer::singleShot(delay, context, std::move(task));
    }
    void every(std::chrono::milliseconds period, QObject* context, std::function<void()> task) override {
        // The context is the timer's only owner; without one nothing would ever delete the timer.
        if (!context) return;
        auto* timer = new QTimer(context);
        // The context is also the receiver, so the task runs in its thread and the connection ends
        // with it.
        QObject::connect(timer, &QTimer::timeout, context, std::move(task));
        timer->start(period);
    }
    std::chrono::milliseconds now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

Scheduler* installedScheduler = nullptr;

}  // namespace

Scheduler& Scheduler::instance() {
    static TimerScheduler timers;
    return installedScheduler ? *installedScheduler : timers;
}

Scheduler* Scheduler::install(Scheduler* scheduler) {
    // The previous pointer is returned so that a caller can put it back; neither scheduler is
    // owned here.
    Scheduler* before = installedScheduler;
    installedScheduler = scheduler;
    return before;
}

}  // namespace tlk::helper
