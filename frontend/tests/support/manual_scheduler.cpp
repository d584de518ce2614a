/*
 * Keeps tasks in an unordered list and runs them on a clock that moves only inside advance.
 */
#include "support/manual_scheduler.h"

#include <algorithm>

namespace tlk::test {

void ManualScheduler::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
    tasks_.push_back({now_ + delay, sequence_++, context, context != nullptr, std::move(task)});
}

void ManualScheduler::every(std::chrono::milliseconds period, QObject* context, std::function<void()> task) {
    if (!context) return;
    // A stored period of 0 means once, so a repeating task gets at least 1 ms; that also keeps
    // advance moving towards its end.
    period = std::max(period, std::chrono::milliseconds(1));
    tasks_.push_back({now_ + period, sequence_++, context, true, std::move(task), period});
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    for (;;) {
        auto next = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        if (next == tasks_.end() || next->due > until) break;
        // Taken out of the list before it runs, because the task may schedule others and so move
        // the vector's elements.
        Task task = std::move(*next);
        tasks_.erase(next);
        now_ = task.due;
        if (task.hadContext && !task.context) continue;
        task.run();
        // The context may have died during the run, which ends the repetition.
        if (task.period.count() > 0 && task.context) {
            task.due += task.period;
            tasks_.push_back(std::move(task));
        }
    }
    now_ = until;
}

}  // namespace tlk::test
