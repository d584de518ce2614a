// RingAnimation: a value from 0 to 1 run forward or back over a duration
// through a curve, on the game's scheduler (so tests drive it with their
// own clock). The controller's share of the way moves linearly; value()
// is that share through the forward curve while running forward, through
// the reverse curve while running back.
//
// Threads: the GUI thread only.
#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace tlk::widgets::common_widgets::radial_menu {

class RingAnimation : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFrame{16};

    RingAnimation(std::chrono::milliseconds duration, QEasingCurve forward, QEasingCurve reverse,
                  QObject* parent = nullptr);
    ~RingAnimation() override;

    // Runs from where it stands to 1 (or 0); `done` runs once it gets
    // there, unless another run or a jump replaced this one.
    void forward(std::function<void()> done = {});
    void reverse(std::function<void()> done = {});
    // Stops any run and stands at `share` (0 to 1), as if run forward.
    void jumpTo(double share);

    double value() const;
    bool running() const { return ticker_ != nullptr; }

signals:
    void changed();

private:
    void run(bool forward, std::function<void()> done);
    double share() const;
    void tick();
    void stop();

    std::chrono::milliseconds duration_;
    QEasingCurve forwardCurve_;
    QEasingCurve reverseCurve_;
    bool forward_ = true;
    double from_ = 0;
    std::chrono::milliseconds startedAt_{0};
    double stoppedAt_ = 0;
    QObject* ticker_ = nullptr;
    std::function<void()> done_;
};

}  // namespace tlk::widgets::common_widgets::radial_menu
