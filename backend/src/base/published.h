// A value published as a whole: writers replace it, readers take a shared
// reference to the current version and keep using it while it is replaced.
// (libstdc++'s atomic<shared_ptr> hides its lock from ThreadSanitizer, so a
// plain mutex guards the pointer; it is held only to copy the pointer.)
#pragma once

#include <memory>
#include <mutex>

namespace tlk {

template <class T>
class Published {
public:
    Published() = default;
    explicit Published(std::shared_ptr<const T> v) : value_(std::move(v)) {}

    std::shared_ptr<const T> load() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void store(std::shared_ptr<const T> v) {
        std::lock_guard lock(mu_);
        value_.swap(v);
    }
    // Replaces the value with f(current) without losing concurrent updates.
    template <class F>
    void update(F&& f) {
        std::lock_guard lock(mu_);
        value_ = f(value_);
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const T> value_;
};

}  // namespace tlk
