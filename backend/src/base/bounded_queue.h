// A first-in first-out queue of fixed capacity shared between tasks.
//
// put() blocks while the queue is full (or until the stop token fires),
// putFor() waits for room at most the given time, tryTake() never blocks, takeFor() waits at most the given time. Any number
// of producers and consumers may use one queue at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tlk {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for room; returns false only when the stop token asked to stop first.
    bool put(T value, std::stop_token stop = {}) {
        std::unique_lock lock(mu_);
        if (!notFull_.wait(lock, stop, [&] { return items_.size() < capacity_; })) return false;
        items_.push_back(std::move(value));
        notEmpty_.notify_one();
        return true;
    }

    // Waits for room at most the given time; false when none came (or the
    // stop token asked to stop first).
    template <class Rep, class Period>
    bool putFor(T value, std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
        std::unique_lock lock(mu_);
        if (!notFull_.wait_for(lock, stop, timeout, [&] { return items_.size() < capacity_; })) return false;
        items_.push_back(std::move(value));
        notEmpty_.notify_one();
        return true;
    }

    // Adds without waiting; false when the queue is full.
    bool tryPut(T value) {
        std::lock_guard lock(mu_);
        if (items_.size() >= capacity_) return false;
        items_.push_back(std::move(value));
        notEmpty_.notify_one();
        return true;
    }

    std::optional<T> tryTake() {
        std::lock_guard lock(mu_);
        return popLocked();
    }

    template <class Rep, class Period>
    std::optional<T> takeFor(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
        std::unique_lock lock(mu_);
        notEmpty_.wait_for(lock, stop, timeout, [&] { return !items_.empty(); });
        return popLocked();
    }

    std::size_t size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }
    std::size_t capacity() const { return capacity_; }

private:
    std::optional<T> popLocked() {
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return v;
    }

    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable_any notEmpty_;
    std::condition_variable_any notFull_;
    std::deque<T> items_;
};

}  // namespace tlk
