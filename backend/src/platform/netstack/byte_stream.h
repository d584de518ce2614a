// The byte streams the peer stack layers on each other: a TCP socket, then
// the secure connection over it. Operations are asio coroutines on the
// stream's executor; a stream takes one reader and one writer at a time.
// Bytes that a layer read ahead of what it used (a pipelined proposal, the
// first Noise message) stay in the stream and come out of the next read.
#pragma once

#include "base/result.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tlk::netstack {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // At least one byte, or an error (the peer's end of stream included).
    virtual asio::awaitable<Result<std::size_t>> readSome(std::span<uint8_t> out) = 0;
    virtual asio::awaitable<Status> write(std::span<const uint8_t> data) = 0;
    // Closes both directions; pending operations end with an error.
    virtual void close() = 0;
    // Puts bytes back in front of what the next read returns.
    void unread(std::span<const uint8_t> bytes);
    // The far end's address and port, when the stream runs over TCP.
    virtual std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const { return std::nullopt; }

protected:
    // Serves unread bytes first; 0 when there are none.
    std::size_t takeUnread(std::span<uint8_t> out);

private:
    std::vector<uint8_t> unread_;
};

// Reads until out is full; an error (end of stream included) otherwise.
asio::awaitable<Status> readExact(ByteStream& s, std::span<uint8_t> out);

class TcpStream final : public ByteStream {
public:
    explicit TcpStream(asio::ip::tcp::socket socket);
    asio::awaitable<Result<std::size_t>> readSome(std::span<uint8_t> out) override;
    asio::awaitable<Status> write(std::span<const uint8_t> data) override;
    void close() override;
    std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const override { return endpoint_; }
    // The peer's address as "ip:port", for log lines.
    const std::string& remote() const { return remote_; }

private:
    asio::ip::tcp::socket socket_;
    std::optional<asio::ip::tcp::endpoint> endpoint_;
    std::string remote_;
};

}  // namespace tlk::netstack
