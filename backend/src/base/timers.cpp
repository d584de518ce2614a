/*
 * Runs callbacks at their deadlines, on the RealTimers thread or inside ManualTimers::advance.
 * Setting a timer enters it in a queue ordered by deadline and then id, and in an index from id to
 * deadline that lets cancel find it; mu_ guards both. Callbacks run with mu_ released, so they may
 * set or cancel timers. The sleeps and Ticker are built on these same calls.
 */
#include "base/timers.h"

namespace tlk {

TimerId Timers::after(Duration d, Callback fn) {
    std::lock_guard lock(mu_);
    TimerId id = nextId_++;
    // A negative delay counts as zero, so the timer is due at once and still gets an id.
    Deadline at = clock().now() + (d < Duration::zero() ? Duration::zero() : d);
    // Compared before inserting, because only a new front entry shortens the wait. An equal
    // deadline sorts behind by its larger id and needs no wake.
    bool earliest = queue_.empty() || at < queue_.begin()->first.first;
    queue_.emplace(std::make_pair(at, id), std::move(fn));
    byId_.emplace(id, at);
    if (earliest) wake();
    return id;
}

TimerId Timers::at(TimePoint t, Callback fn) {
    std::lock_guard lock(mu_);
    // A time that is not in the future gets id 0, and fn is dropped without being run.
    if (t <= clock().now()) return 0;
    TimerId id = nextId_++;
    bool earliest = queue_.empty() || t < queue_.begin()->first.first;
    queue_.emplace(std::make_pair(t, id), std::move(fn));
    byId_.emplace(id, t);
    if (earliest) wake();
    return id;
}

void Timers::cancel(TimerId id) {
    std::lock_guard lock(mu_);
    auto it = byId_.find(id);
    // Unknown, fired and zero ids are ignored. A callback already popped can no longer be stopped.
    if (it == byId_.end()) return;
    queue_.erase({it->second, id});
    byId_.erase(it);
}

bool Timers::popDueLocked(Deadline t, Deadline& deadline, Callback& fn) {
    if (queue_.empty() || queue_.begin()->first.first > t) return false;
    auto it = queue_.begin();
    deadline = it->first.first;
    fn = std::move(it->second);
    byId_.erase(it->first.second);
    queue_.erase(it);
    return true;
}

namespace {

// Sleeps on a timer that schedule sets, until it fires or stop is
// requested; a timer id of 0 has nothing to wait for.
template <typename Schedule>
bool sleepOn(Timers& timers, std::stop_token stop, Schedule schedule) {
    struct Flag {
        std::mutex mu;
        std::condition_variable_any cv;
        bool done = false;
    };
    // Shared with the callback, which may already be popped when cancel comes too late and would
    // then outlive this call.
    auto flag = std::make_shared<Flag>();
    TimerId id = schedule([flag] {
        std::lock_guard lock(flag->mu);
        flag->done = true;
        flag->cv.notify_all();
    });
    if (id == 0) return true;
    std::unique_lock lock(flag->mu);
    // False means stop came first; if the timer has fired as well, the result is true.
    bool done = flag->cv.wait(lock, stop, [&] { return flag->done; });
    if (!done) timers.cancel(id);
    return done;
}

}  // namespace

bool Timers::sleepFor(Duration d, std::stop_token stop) {
    return sleepOn(*this, std::move(stop), [&](Callback fn) { return after(d, std::move(fn)); });
}

bool Timers::sleepUntil(TimePoint t, std::stop_token stop) {
    return sleepOn(*this, std::move(stop), [&](Callback fn) { return at(t, std::move(fn)); });
}

RealTimers::RealTimers(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), thread_([this](std::stop_token st) { loop(st); }) {}

RealTimers::~RealTimers() {
    // The stop request also ends the waits in loop. Callbacks still queued are dropped, not run.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void RealTimers::loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        Deadline at;
        Callback fn;
        if (popDueLocked(clock_->now(), at, fn)) {
            lock.unlock();
            fn();
            fn = nullptr;  // captured state dies outside the lock
            lock.lock();
            continue;
        }
        if (queue_.empty()) {
            cv_.wait(lock, stop, [&] { return !queue_.empty(); });
        } else {
            auto wait = queue_.begin()->first.first - clock_->now();
            // A new earlier deadline ends the wait; otherwise it lasts the gap.
            uint64_t seen = generation_;
            // Cancelling the front entry does not end this wait; the loop then finds nothing due
            // and waits again.
            cv_.wait_for(lock, stop, wait, [&] { return generation_ != seen; });
        }
    }
}

// The clock steps from deadline to deadline: with timers at 10 s and 30 s, advancing 20 s from 0
// runs the first at 10 and stops at 20. Timers set by callbacks run too if due by then.
void ManualTimers::advance(Duration d) {
    std::lock_guard serial(advanceMu_);
    Deadline target = clock_->now() + d;
    for (;;) {
        Deadline at;
        Callback fn;
        {
            std::lock_guard lock(mu_);
            if (!popDueLocked(target, at, fn)) break;
        }
        if (at > clock_->now()) clock_->advance(std::chrono::duration_cast<std::chrono::microseconds>(at - clock_->now()));
        fn();
    }
    if (target > clock_->now())
        clock_->advance(std::chrono::duration_cast<std::chrono::microseconds>(target - clock_->now()));
}

size_t ManualTimers::pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

struct Ticker::State {
    std::shared_ptr<Timers> timers;
    Timers::Duration period;
    Timers::Callback fn;
    std::mutex mu;
    TimerId id = 0;
    bool stopped = false;

    static void arm(const std::shared_ptr<State>& s) {
        // A weak reference keeps the queued callback from owning the State that owns the timers.
        std::weak_ptr<State> weak = s;
        std::lock_guard lock(s->mu);
        if (s->stopped) return;
        s->id = s->timers->after(s->period, [weak] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mu);
                if (self->stopped) return;
            }
            self->fn();
            // Rearmed only after fn returns, so a 5 s period with a 2 s callback starts about
            // every 7 s.
            arm(self);
        });
    }
};

Ticker::Ticker(std::shared_ptr<Timers> timers, Timers::Duration period, Timers::Callback fn)
    : state_(std::make_shared<State>()) {
    state_->timers = std::move(timers);
    state_->period = period;
    state_->fn = std::move(fn);
    State::arm(state_);
}

void Ticker::stop() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    // A tick already in fn finishes, but arm then sees this flag and sets no further timer.
    state_->stopped = true;
    state_->timers->cancel(state_->id);
}

std::shared_ptr<Timers> systemTimers() {
    static const auto& timers = *new auto(std::make_shared<RealTimers>());
    return timers;
}

}  // namespace tlk
