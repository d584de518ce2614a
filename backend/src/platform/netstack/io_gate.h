// Hands work from other threads (the timer facility's, callers') to one I/O
// thread for as long as that thread's owner lives. The owner closes the gate
// before it stops its I/O context; after close() returns nothing more is
// posted, so a late timer callback cannot reach a context being torn down.
#pragma once

#include "base/timers.h"

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace tlk::netstack {

class IoGate {
public:
    explicit IoGate(asio::any_io_executor ex) : ex_(std::move(ex)) {}

    // False once the gate is closed; fn is then dropped unrun.
    bool post(std::function<void()> fn) {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        asio::post(ex_, std::move(fn));
        return true;
    }
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
    }

private:
    std::mutex mu_;
    asio::any_io_executor ex_;
    bool closed_ = false;
};

// A one-shot timer on the facility whose callback runs on the gate's thread.
inline TimerId afterOnGate(Timers& timers, const std::shared_ptr<IoGate>& gate, Timers::Duration d,
                           std::function<void()> fn) {
    return timers.after(d, [gate, fn = std::move(fn)]() mutable { gate->post(std::move(fn)); });
}

// Runs expire on the gate's thread once d has passed, unless the guard goes
// first. Made and destroyed on that thread; a timer that fired just before
// the guard went finds it gone there and does nothing.
class Deadline {
public:
    Deadline(std::shared_ptr<Timers> timers, const std::shared_ptr<IoGate>& gate, Timers::Duration d,
             std::function<void()> expire)
        : timers_(std::move(timers)), state_(std::make_shared<State>()) {
        state_->expire = std::move(expire);
        id_ = afterOnGate(*timers_, gate, d, [s = std::weak_ptr<State>(state_)] {
            if (auto st = s.lock()) {
                st->fired = true;
                st->expire();
            }
        });
    }
    ~Deadline() { timers_->cancel(id_); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool fired() const { return state_->fired; }

private:
    struct State {
        std::function<void()> expire;
        bool fired = false;
    };
    std::shared_ptr<Timers> timers_;
    std::shared_ptr<State> state_;
    TimerId id_ = 0;
};

}  // namespace tlk::netstack
