// An established TCP connection to a peer, and the default ways of making
// one: the dialer (asio, bounded by a connect time-out) and the system's name
// resolver. One thread may read while another writes; close() may come from
// any thread and ends both, so a blocked reader or writer returns at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/bch/net_address.h"
#include "platform/bch/wire_messages.h"

namespace tlk::bch {

class Connection {
public:
    // Takes ownership of a connected stream socket.
    explicit Connection(int fd, std::string remote = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // At least one byte, or an error when the stream ended or failed.
    Result<size_t> readSome(std::span<uint8_t> buf);
    Status writeAll(std::span<const uint8_t> bytes);
    void close();
    bool closed() const { return closed_.load(); }
    const std::string& remote() const { return remote_; }

private:
    int fd_;
    std::string remote_;
    std::atomic<bool> closed_{false};
};

using Dialer = std::function<Result<std::shared_ptr<Connection>>(const NetAddress&)>;

inline constexpr std::chrono::seconds kDefaultConnectTimeout{5};

// Dials ip:port over TCP, giving up after the time-out.
Result<std::shared_ptr<Connection>> dialTcp(const std::string& ip, uint16_t port,
                                            std::chrono::milliseconds timeout = kDefaultConnectTimeout);
// A plain dial of the address over its own network kind.
Dialer defaultDialer();
// The system's host look-up; IP literals come back as they are.
NameResolver systemResolver();

}  // namespace tlk::bch
