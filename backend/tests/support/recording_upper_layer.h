// An upper layer for network-layer tests: it records every message the
// network layer hands up, answers "forward" as the test sets it and, given
// a verdict, accepts (marks verified) the messages the verdict passes. Waits
// are bounded, so a message that never comes fails the test instead of
// hanging it. Any thread may call.
#pragma once

#include "p2p/network_port.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace tlk::test {

class RecordingUpperLayer final : public p2p::UpperLayerCallbackInterface {
public:
    bool Process(p2p::RawMessage& message) override {
        std::lock_guard lock(mu_);
        if (verdict_) message.IsVerified = verdict_(message);
        received_.push_back(message);
        cv_.notify_all();
        return forward_;
    }

    void setVerdict(std::function<bool(const p2p::RawMessage&)> accepts) {
        std::lock_guard lock(mu_);
        verdict_ = std::move(accepts);
    }

    void setForward(bool forward) {
        std::lock_guard lock(mu_);
        forward_ = forward;
    }

    std::vector<p2p::RawMessage> received() const {
        std::lock_guard lock(mu_);
        return received_;
    }

    // How many received messages carry this payload.
    std::size_t count(const std::vector<uint8_t>& payload) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& m : received_) n += m.Payload == payload;
        return n;
    }

    // Waits until at least n messages with this payload came; false at the limit.
    bool waitFor(const std::vector<uint8_t>& payload, std::size_t n = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            std::size_t got = 0;
            for (const auto& m : received_) got += m.Payload == payload;
            return got >= n;
        });
    }

    // Waits until at least n messages came in all; false at the limit.
    bool waitForTotal(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
    }

    std::size_t total() const {
        std::lock_guard lock(mu_);
        return received_.size();
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<p2p::RawMessage> received_;
    bool forward_ = false;
    std::function<bool(const p2p::RawMessage&)> verdict_;
};

}  // namespace tlk::test
