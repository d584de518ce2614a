// Injectable time source. Everything timed in the backend asks a Clock, so
// tests move time forward instead of waiting for it. The process-wide clock
// is the system clock; tests install a ManualClock where a service takes one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tlk {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;

    int64_t unixSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    }
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to. Safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t unixSeconds = 1'700'000'000) : micros_(unixSeconds * 1'000'000) {}

    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::microseconds(micros_.load()));
    }
    void set(int64_t unixSeconds) { micros_.store(unixSeconds * 1'000'000); }
    void advance(std::chrono::microseconds d) { micros_.fetch_add(d.count()); }

private:
    std::atomic<int64_t> micros_;
};

// The system clock, shared.
std::shared_ptr<const Clock> systemClock();

}  // namespace tlk
