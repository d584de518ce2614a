// The camera of a game view: its position (the view's centre in map pixels)
// and its zoom (the view's scale), set at once or moved over a duration on
// the game's clock. Its state is a function of the clock, so a reading
// between two frame ticks is exact. The camera flag is set when the camera
// is made; while it is set, dragging on the view pans the camera.
//
// Threads: the GUI thread only.
#pragma once

#include <QPointF>

#include <chrono>
#include <functional>
#include <optional>

namespace tlk::platform::tilekit {

class Camera {
public:
    using Clock = std::function<std::chrono::milliseconds()>;

    explicit Camera(Clock clock) : clock_(std::move(clock)) {}

    QPointF position() const;
    double zoom() const;

    // Both end a running move where it stands (its hook runs).
    void setPosition(QPointF position);
    // A zoom that is not positive and finite is ignored.
    void setZoom(double zoom);
    // Moves linearly to `position` and `zoom` over `duration`; `done` runs
    // once the move has ended, or when another move or a set replaces it.
    void moveTo(QPointF position, double zoom, std::chrono::milliseconds duration, std::function<void()> done = {});
    bool moving() const { return move_.has_value(); }
    // Ends a move whose time is up; the view calls it on every frame tick.
    void settle();

    bool flag() const { return flag_; }
    void setFlag(bool flag) { flag_ = flag; }

private:
    struct Move {
        QPointF from, to;
        double fromZoom, toZoom;
        std::chrono::milliseconds start, duration;
        std::function<void()> done;
    };
    // The share of the move done now, 0 to 1.
    double progress() const;
    // Takes the running move at its current point; runs its hook.
    void stop();

    Clock clock_;
    QPointF position_;
    double zoom_ = 1;
    std::optional<Move> move_;
    bool flag_ = true;
};

}  // namespace tlk::platform::tilekit
