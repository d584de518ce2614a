// An unbounded first-in first-out queue between one writer side and one
// reader: a put never waits, so a slow reader never holds up the writer, and
// values leave in the order they came. Stop abandons whatever still waits and
// ends every read. Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace tlk::chainmote::neutrino::blockntfns::queue {

template <class T>
class ConcurrentQueue {
public:
    // Puts are taken from Start on; only the first call counts.
    void Start() {
        uint32_t expected = 0;
        if (!started_.compare_exchange_strong(expected, 1)) return;
        std::lock_guard lock(mu_);
        running_ = true;
    }

    // Only the first call counts; later puts are dropped and reads end.
    void Stop() {
        uint32_t expected = 0;
        if (!stopped_.compare_exchange_strong(expected, 1)) return;
        std::lock_guard lock(mu_);
        running_ = false;
        closed_ = true;
        values_.clear();
        cv_.notify_all();
    }

    // False once stopped (or before Start): the value is dropped.
    bool ChanIn(T value) {
        std::lock_guard lock(mu_);
        if (!running_) return false;
        values_.push_back(std::move(value));
        cv_.notify_one();
        return true;
    }

    // Every value of values, in order, with one wake-up of the reader.
    bool ChanInAll(const std::vector<T>& values) {
        if (values.empty()) return true;
        std::lock_guard lock(mu_);
        if (!running_) return false;
        values_.insert(values_.end(), values.begin(), values.end());
        cv_.notify_one();
        return true;
    }
    // The oldest value without waiting; none when there is none (or stopped).
    std::optional<T> TryChanOut() {
        std::lock_guard lock(mu_);
        if (closed_ || values_.empty()) return std::nullopt;
        T v = std::move(values_.front());
        values_.pop_front();
        return v;
    }
    // The oldest value; none once stopped, or when stop is requested first.
    std::optional<T> ChanOut(std::stop_token stop = {}) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, stop, [&] { return closed_ || !values_.empty(); });
        if (closed_ || values_.empty()) return std::nullopt;
        T v = std::move(values_.front());
        values_.pop_front();
        return v;
    }

    size_t size() const {
        std::lock_guard lock(mu_);
        return values_.size();
    }

private:
    std::atomic<uint32_t> started_{0};
    std::atomic<uint32_t> stopped_{0};
    mutable std::mutex mu_;  // everything below
    std::condition_variable_any cv_;
    std::deque<T> values_;
    bool running_ = false;
    bool closed_ = false;
};

}  // namespace tlk::chainmote::neutrino::blockntfns::queue
