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

}  // namespace tlk::netstack
