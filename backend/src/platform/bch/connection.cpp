// Asio's handler fences trip GCC's thread-sanitizer warning; the io_context
// here runs on the dialing thread alone, so nothing crosses threads through
// them. (Before any include: the warning is placed in the standard headers.)
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "platform/bch/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstring>

#include "platform/bch/text_util.h"

namespace tlk::bch {

Connection::Connection(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}

Connection::~Connection() {
    close();
    ::close(fd_);
}

Result<size_t> Connection::readSome(std::span<uint8_t> buf) {
    for (;;) {
        // buf must not be empty: a zero-length recv returns 0, which the code below takes for the
        // end of the stream.
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n > 0) return static_cast<size_t>(n);
        // A close() from another thread wakes recv with 0 or an error; testing closed_ before
        // errno reports both the same way.
        if (n == 0 || closed_) return fail("connection closed");
        if (errno != EINTR) return fail(cat("read: ", std::strerror(errno)));
    }
}

Status Connection::writeAll(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        if (closed_) return fail("connection closed");
        // Without MSG_NOSIGNAL a send to a peer that has gone would raise SIGPIPE, which by
        // default ends the process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(cat("write: ", std::strerror(errno)));
        }
        // send may take only part of the data. With 1000 bytes given and 600 taken, the next round
        // sends the last 400.
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

void Connection::close() {
    // The descriptor stays open until destruction, so a thread still inside
    // recv or send never sees it reused; shutdown wakes both of them.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

Result<std::shared_ptr<Connection>> dialTcp(const std::string& ip, uint16_t port, std::chrono::milliseconds timeout) {
    asio::error_code ec;
    auto addr = asio::ip::make_address(ip, ec);
    if (ec) return fail(cat("dial ", ip, ": ", ec.message()));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::ip::tcp::endpoint ep(addr, port);
    // would_block marks "no answer yet": the handler overwrites it, so finding it after run_for
    // means the time ran out.
    asio::error_code result = asio::error::would_block;
    socket.async_connect(ep, [&](const asio::error_code& e) { result = e; });
    io.run_for(timeout);
    if (result == asio::error::would_block) {
        socket.close(ec);
        return fail(cat("dial ", ep.address().to_string(), ":", port, ": connection timed out"));
    }
    if (result) return fail(cat("dial ", ep.address().to_string(), ":", port, ": ", result.message()));
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // asio connects with the descriptor in non-blocking mode. readSome and writeAll return EAGAIN
    // as a failure, so blocking mode must be back before the descriptor is handed over.
    socket.non_blocking(false, ec);
    std::string remote = ep.address().is_v6() ? cat("[", ep.address().to_string(), "]:", port)
                                              : cat(ep.address().to_string(), ":", port);
    // Gives up asio's ownership, so the socket's destructor does not close the descriptor that the
    // Connection now owns. The error code checked next is that of release alone; it overwrites
    // those of the two option calls.
    int fd = socket.release(ec);
    if (ec) return fail(cat("dial ", remote, ": ", ec.message()));
    return std::make_shared<Connection>(fd, std::move(remote));
}

Dialer defaultDialer() {
    return [](const NetAddress& na) { return dialTcp(ipText(na.ip), na.port); };
}

NameResolver systemResolver() {
    return [](const std::string& host) -> Result<std::vector<std::string>> {
        // A literal needs no look-up and is returned exactly as written.
        if (parseIp(host)) return std::vector<std::string>{host};
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        asio::error_code ec;
        auto results = resolver.resolve(host, "", ec);
        if (ec) return fail(cat("lookup ", host, ": ", ec.message()));
        std::vector<std::string> out;
        for (const auto& r : results) {
            auto a = r.endpoint().address();
            std::string text = a.is_v4() ? a.to_string() : a.to_v6().to_string();
            // Keeps the first occurrence of each address, in the resolver's order.
            if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
        }
        return out;
    };
}

}  // namespace tlk::bch
