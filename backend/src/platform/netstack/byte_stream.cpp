/*
 * Keeps bytes that were read too early and serves them again, and puts a TCP socket behind the
 * stream interface. A layer hands bytes back with unread(); TcpStream::readSome() empties that
 * store through takeUnread() before it turns to the socket, which keeps the byte order. Failed
 * reads and writes come back as error results, since redirect_error puts them in ec instead of
 * throwing.
 */
#include "platform/netstack/byte_stream.h"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace tlk::netstack {

// Of two calls, the bytes of the later one are read first.
void ByteStream::unread(std::span<const uint8_t> bytes) {
    unread_.insert(unread_.begin(), bytes.begin(), bytes.end());
}

std::size_t ByteStream::takeUnread(std::span<uint8_t> out) {
    const std::size_t n = std::min(out.size(), unread_.size());
    if (n == 0) return 0;
    std::memcpy(out.data(), unread_.data(), n);
    unread_.erase(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(n));
    if (unread_.empty()) unread_.shrink_to_fit();
    return n;
}

asio::awaitable<Status> readExact(ByteStream& s, std::span<uint8_t> out) {
    // Progress depends on readSome() giving at least one byte per success. An empty out succeeds
    // without reading.
    while (!out.empty()) {
        auto n = co_await s.readSome(out);
        if (!n) co_return std::unexpected(n.error());
        out = out.subspan(*n);
    }
    co_return Status{};
}

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    std::error_code ec;
    // Asked once and stored, as a closed socket can no longer tell. Both fields depend on ec, so
    // they are set before set_option overwrites it.
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) endpoint_ = ep;
    remote_ = ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

asio::awaitable<Result<std::size_t>> TcpStream::readSome(std::span<uint8_t> out) {
    // Returns the kept bytes at once, even when they do not fill out.
    if (std::size_t n = takeUnread(out)) co_return n;
    std::error_code ec;
    std::size_t n = co_await socket_.async_read_some(asio::buffer(out.data(), out.size()),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec == asio::error::eof ? std::string("connection closed by the peer") : ec.message());
    co_return n;
}

asio::awaitable<Status> TcpStream::write(std::span<const uint8_t> data) {
    std::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
    co_return Status{};
}

void TcpStream::close() {
    std::error_code ec;
    // Errors are dropped: the peer may already be gone, and the socket is closed either way.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
}

}  // namespace tlk::netstack
