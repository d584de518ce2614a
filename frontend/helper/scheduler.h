// Scheduler: how the frontend runs something later on the GUI thread (the
// dialogs' minimum showing time, delayed sounds, toasts, cool-downs) and
// what time it is for them, and the map views' periodic frame ticks. The
// game uses Qt's timers;
// tests install a manual scheduler and move its time forward themselves, so
// nothing waits on the wall clock.
//
// Threads: the GUI thread only.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace tlk::helper {

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs `task` once after `delay`, unless `context` is gone by then.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) = 0;
    // Runs `task` every `period` for as long as `context` lives (deleting
    // the context stops it; without a context nothing runs). Timers due at
    // the same time run in the order they were started.
    virtual void every(std::chrono::milliseconds period, QObject* context, std::function<void()> task) = 0;
    // The scheduler's time: a steady clock's milliseconds, only ever
    // compared with each other (toast expiry, cool-downs).
    virtual std::chrono::milliseconds now() const = 0;

    // The scheduler in use: Qt's timers unless a test installed another.
    static Scheduler& instance();
    // Installs `scheduler` (nullptr restores Qt's timers); answers the one
    // that was installed before.
    static Scheduler* install(Scheduler* scheduler);
};

}  // namespace tlk::helper
