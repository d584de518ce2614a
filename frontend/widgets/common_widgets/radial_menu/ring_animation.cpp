/*
 * Runs a share between 0 and 1 by the scheduler's clock; the ticks only announce changes, so late
 * or lost frames do not slow a run. run() notes the start share and time, and share() works out
 * the current one from them. A non-null ticker_ means running; otherwise stoppedAt_ holds the
 * share. Scheduled calls hang on ticker_, so deleting it ends the run.
 */
#include "widgets/common_widgets/radial_menu/ring_animation.h"

#include "helper/scheduler.h"

#include <algorithm>

namespace tlk::widgets::common_widgets::radial_menu {

RingAnimation::RingAnimation(std::chrono::milliseconds duration, QEasingCurve forward, QEasingCurve reverse,
                             QObject* parent)
    : QObject(parent), duration_(duration), forwardCurve_(std::move(forward)), reverseCurve_(std::move(reverse)) {}

RingAnimation::~RingAnimation() { delete ticker_; }

void RingAnimation::forward(std::function<void()> done) { run(true, std::move(done)); }

void RingAnimation::reverse(std::function<void()> done) { run(false, std::move(done)); }

void RingAnimation::jumpTo(double share) {
    stop();
    forward_ = true;
    stoppedAt_ = std::clamp(share, 0.0, 1.0);
    emit changed();
}

void RingAnimation::run(bool forward, std::function<void()> done) {
    // Read while the old direction still applies. A 500 ms run turned back at share 0.6 starts
    // from 0.6 and takes 300 ms.
    const double from = share();
    stop();
    forward_ = forward;
    from_ = from;
    startedAt_ = helper::Scheduler::instance().now();
    done_ = std::move(done);
    // The ticks stop with their context, so a replaced run never ticks on.
    ticker_ = new QObject(this);
    auto& scheduler = helper::Scheduler::instance();
    scheduler.every(kFrame, ticker_, [this] { tick(); });
    // The last frame lands on the end itself, not on the next tick.
    const double left = forward ? 1 - from : from;
    scheduler.after(std::chrono::milliseconds(qRound64(left * duration_.count())), ticker_, [this] { tick(); });
    // Reports the first frame at once. If the share is already at the end, the run finishes here
    // and done runs before forward() or reverse() returns.
    tick();
}

double RingAnimation::share() const {
    if (!ticker_) return stoppedAt_;
    // A zero duration stands at its end immediately and never reaches the division.
    if (duration_.count() <= 0) return forward_ ? 1 : 0;
    const double moved = double((helper::Scheduler::instance().now() - startedAt_).count()) / duration_.count();
    return std::clamp(forward_ ? from_ + moved : from_ - moved, 0.0, 1.0);
}

double RingAnimation::value() const {
    const double s = share();
    return (forward_ ? forwardCurve_ : reverseCurve_).valueForProgress(s);
}

void RingAnimation::tick() {
    const double s = share();
    const bool ended = forward_ ? s >= 1 : s <= 0;
    if (!ended) {
        emit changed();
        return;
    }
    // The run is fully put away before anyone is told, because a listener of changed or done
    // itself may start a new run, which sets ticker_ and done_ again.
    stoppedAt_ = s;
    delete ticker_;
    ticker_ = nullptr;
    auto done = std::move(done_);
    done_ = nullptr;
    emit changed();
    if (done) done();
}

void RingAnimation::stop() {
    // share() needs ticker_ to see the run, so it is read before the delete. The pending done is
    // dropped without being called.
    stoppedAt_ = share();
    delete ticker_;
    ticker_ = nullptr;
    done_ = nullptr;
}

}  // namespace tlk::widgets::common_widgets::radial_menu
