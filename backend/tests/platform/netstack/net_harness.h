// Scaffolding for the peer stack's socket tests: running coroutines on a
// transport's I/O thread with a bounded wait, collecting inbound
// connections, and a blocking fake peer that speaks the wire format byte by
// byte so tests can send what our own stack never would.
#pragma once

#include "platform/netstack/host.h"
#include "platform/netstack/multistream.h"
#include "platform/netstack/noise.h"
#include "platform/netstack/secure_conn.h"
#include "platform/netstack/tcp_transport.h"
#include "platform/netstack/varint.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlk::netstack::test {

using namespace std::chrono_literals;

// Runs aw on ex and waits for its result, at most limit.
template <class T>
T runOn(const asio::any_io_executor& ex, asio::awaitable<T> aw, std::chrono::seconds limit = 30s) {
    auto f = asio::co_spawn(ex, std::move(aw), asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timed out waiting for the I/O thread");
    return f.get();
}

inline asio::awaitable<void> dropConnection(std::unique_ptr<SecureConnection> c) {
    c.reset();
    co_return;
}

// data must outlive the wait for the result.
inline asio::awaitable<Status> writeAll(ByteStream& c, const Bytes& data) { co_return co_await c.write(data); }

inline asio::awaitable<Result<Bytes>> readBytes(ByteStream& c, std::size_t n) {
    Bytes out(n);
    std::size_t at = 0;
    while (at < n) {
        auto r = co_await c.readSome(std::span(out).subspan(at));
        if (!r) co_return std::unexpected(r.error());
        at += *r;
    }
    co_return out;
}

// Inbound connections as the transport hands them over.
class Inbox {
public:
    TcpTransport::ConnectionHandler handler() {
        return [this](std::unique_ptr<SecureConnection> c) {
            std::lock_guard lock(mu_);
            conns_.push_back(std::move(c));
            cv_.notify_all();
        };
    }
    std::unique_ptr<SecureConnection> next(std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return !conns_.empty(); })) return nullptr;
        auto c = std::move(conns_.front());
        conns_.erase(conns_.begin());
        return c;
    }
    bool empty() {
        std::lock_guard lock(mu_);
        return conns_.empty();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<SecureConnection>> conns_;
};

inline Bytes multistream(std::initializer_list<std::string_view> texts) {
    Bytes b;
    for (auto t : texts) appendMultistreamMessage(b, t);
    return b;
}

// A peer on a plain blocking socket. Reads give up after 10 s so a broken
// test fails instead of hanging.
class FakePeer {
public:
    // from: the source address (any 127.x one), else the system's choice.
    explicit FakePeer(uint16_t port, const std::string& from = {}) : socket_(io_) {
        if (!from.empty()) {
            socket_.open(asio::ip::tcp::v4());
            socket_.bind({asio::ip::make_address(from), 0});
        }
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        timeval tv{10, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void send(const Bytes& b) { asio::write(socket_, asio::buffer(b)); }
    // Plain recv: asio's blocking reads would wait past SO_RCVTIMEO.
    Bytes read(std::size_t n) {
        Bytes b(n);
        for (std::size_t at = 0; at < n;) {
            ssize_t got = ::recv(socket_.native_handle(), b.data() + at, n - at, 0);
            if (got <= 0) throw std::runtime_error("fake peer: the connection ended or timed out");
            at += static_cast<std::size_t>(got);
        }
        return b;
    }
    std::string readMultistream() {
        Bytes len;
        for (;;) {
            len.push_back(read(1)[0]);
            if (!(len.back() & 0x80)) break;
        }
        std::size_t pos = 0;
        auto n = readUvarint(len, pos);
        Bytes text = read(static_cast<std::size_t>(*n));
        return std::string(text.begin(), text.end() - 1);
    }
    Bytes readFrame() {
        Bytes len = read(2);
        return read(static_cast<std::size_t>(len[0]) << 8 | len[1]);
    }
    void sendFrame(const Bytes& msg) {
        Bytes f;
        appendNoiseFrame(f, msg);
        send(f);
    }
    // Opens the upgrade (the multistream header and "/noise") and reads the
    // answer: false when the other side closed the connection instead.
    bool admitted() {
        try {
            send(multistream({kMultistreamHeader, "/noise"}));
            return readMultistream() == kMultistreamHeader && readMultistream() == "/noise";
        } catch (const std::exception&) {
            return false;
        }
    }
    // True while the connection stands with nothing to read.
    bool open() {
        uint8_t b;
        const ssize_t got = ::recv(socket_.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // True when the other side closed the connection (end of stream or reset)
    // rather than the read timing out.
    bool closedByPeer() {
        uint8_t b[256];
        for (;;) {
            ssize_t got = ::recv(socket_.native_handle(), b, sizeof b, 0);
            if (got > 0) continue;  // drain what was sent before the close
            return got == 0 || errno == ECONNRESET;
        }
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

// The frame of the players' protocol: a 2-byte little-endian length, then
// the body.
inline Bytes frame(const std::string& body) {
    Bytes f(2 + body.size());
    f[0] = static_cast<uint8_t>(body.size());
    f[1] = static_cast<uint8_t>(body.size() >> 8);
    std::copy(body.begin(), body.end(), f.begin() + 2);
    return f;
}

// Frames that a host's handler read, one per stream.
class Received {
public:
    Host::StreamHandler handler() {
        return [this](PeerStream& s) {
            std::array<uint8_t, 2> len;
            if (!s.readExact(len)) return;
            Bytes body(static_cast<std::size_t>(len[0] | len[1] << 8));
            if (!s.readExact(body)) return;
            std::lock_guard lock(mu_);
            frames_.emplace_back(body.begin(), body.end());
            cv_.notify_all();
        };
    }
    std::vector<std::string> wait(std::size_t n, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return frames_.size() >= n; });
        return frames_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> frames_;
};

// Waits for pred with a bounded time-out, checking it over and over.
template <class Pred>
inline bool eventually(Pred pred, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

inline const std::string kFrames = "/tidelurker/1.0.0";

}  // namespace tlk::netstack::test
