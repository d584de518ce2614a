// ManualScheduler: a scheduler whose time moves only when the test says so.
// Installed for its lifetime; `advance` runs every task that falls due, in
// due order (ties in the order they were scheduled; a periodic task keeps
// the place it was started in).
#pragma once

#include "helper/scheduler.h"

#include <QPointer>

#include <vector>

namespace tlk::test {

class ManualScheduler : public helper::Scheduler {
public:
    ManualScheduler() : previous_(install(this)) {}
    ~ManualScheduler() override { install(previous_); }

    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) override;
    void every(std::chrono::milliseconds period, QObject* context, std::function<void()> task) override;
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const override { return now_; }

private:
    struct Task {
        std::chrono::milliseconds due;
        long sequence;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> run;
        std::chrono::milliseconds period{0};  // 0: once
    };

    Scheduler* previous_;
    std::chrono::milliseconds now_{0};
    long sequence_ = 0;
    std::vector<Task> tasks_;
};

}  // namespace tlk::test
