// Two byte streams joined in memory on one executor, so a Yamux session can
// run against bytes a test (or a fuzz run) writes and reads frame by frame.
#pragma once

#include "platform/netstack/byte_stream.h"
#include "platform/netstack/yamux.h"

#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace tlk::netstack::test {

class MemoryEnd final : public ByteStream {
public:
    explicit MemoryEnd(const asio::any_io_executor& ex) : signal_(ex, asio::steady_timer::time_point::max()) {}
    ~MemoryEnd() override { close(); }

    static std::pair<std::unique_ptr<MemoryEnd>, std::unique_ptr<MemoryEnd>> pair(const asio::any_io_executor& ex) {
        auto a = std::make_unique<MemoryEnd>(ex), b = std::make_unique<MemoryEnd>(ex);
        a->peer_ = b.get();
        b->peer_ = a.get();
        return {std::move(a), std::move(b)};
    }

    asio::awaitable<Result<std::size_t>> readSome(std::span<uint8_t> out) override {
        if (std::size_t n = takeUnread(out)) co_return n;
        while (inbox_.empty()) {
            if (closed_) co_return fail("closed");
            if (peerClosed_) co_return fail("connection closed by the peer");
            std::error_code ignored;
            co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        const std::size_t n = std::min(out.size(), inbox_.size());
        std::memcpy(out.data(), inbox_.data(), n);
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(n));
        co_return n;
    }
    asio::awaitable<Status> write(std::span<const uint8_t> data) override {
        if (closed_ || !peer_) co_return fail("connection closed");
        peer_->inbox_.insert(peer_->inbox_.end(), data.begin(), data.end());
        peer_->signal_.cancel();
        co_return Status{};
    }
    void close() override {
        closed_ = true;
        signal_.cancel();
        if (peer_) {
            peer_->peerClosed_ = true;
            peer_->signal_.cancel();
            peer_->peer_ = nullptr;
        }
        peer_ = nullptr;
    }
    // Ends what we send but keeps reading (the peer sees its end of stream).
    void shutdownWrite() {
        if (peer_) {
            peer_->peerClosed_ = true;
            peer_->signal_.cancel();
        }
    }
    std::size_t pending() const { return inbox_.size(); }

private:
    asio::steady_timer signal_;
    Bytes inbox_;
    MemoryEnd* peer_ = nullptr;
    bool closed_ = false;
    bool peerClosed_ = false;
};

inline Bytes yamuxFrame(YamuxType type, uint16_t flags, uint32_t id, uint32_t length, const Bytes& body = {}) {
    Bytes out;
    appendYamuxHeader(out, {type, flags, id, length});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace tlk::netstack::test
