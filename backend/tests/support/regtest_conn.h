// A blocking peer-to-peer connection over a TCP socket for tests: framed
// messages out, frames in with a bounded wait. One reader thread and any
// number of writers (writes are serialised).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/bch/wire_frame.h"

namespace tlk::test {

class WireConn {
public:
    WireConn(int fd, const std::array<uint8_t, 4>& magic) : fd_(fd), magic_(magic), decoder_(magic) {}
    ~WireConn();
    WireConn(const WireConn&) = delete;
    WireConn& operator=(const WireConn&) = delete;

    // Connects to 127.0.0.1:port.
    static Result<std::unique_ptr<WireConn>> dial(uint16_t port, const std::array<uint8_t, 4>& magic);

    Status send(const bch::Message& m);
    Status sendRaw(std::span<const uint8_t> bytes);
    // The next frame, or an error on time-out, close or a framing fault.
    Result<bch::Frame> readFrame(std::chrono::milliseconds timeout);
    // The next decodable message, skipping commands we do not speak.
    Result<bch::Message> read(std::chrono::milliseconds timeout);
    // Unblocks a reader and refuses further traffic.
    void shutdown();

private:
    int fd_;
    std::array<uint8_t, 4> magic_;
    bch::FrameDecoder decoder_;
    std::mutex writeMu_;
};

}  // namespace tlk::test
