// Message framing of the peer-to-peer protocol: a 24-byte header (network
// magic, NUL-padded command, payload length, checksum) before each payload.
// The length is checked against the command's own limit before any payload
// byte is buffered. FrameDecoder is fed from one reading thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/bch/wire_messages.h"

namespace tlk::bch {

inline constexpr size_t kFrameHeaderSize = 24;
inline constexpr size_t kCommandSize = 12;

struct FrameHeader {
    std::string command;
    uint32_t length = 0;
    std::array<uint8_t, 4> checksum{};
};

struct Frame {
    std::string command;
    std::vector<uint8_t> payload;
};

// Header checks: magic, a well-formed command (printable ASCII, then only
// NULs) and the length limit of that command.
Result<FrameHeader> parseFrameHeader(std::span<const uint8_t> header24, const std::array<uint8_t, 4>& magic);
Status checkPayload(const FrameHeader& header, std::span<const uint8_t> payload);

std::vector<uint8_t> encodeFrame(const std::array<uint8_t, 4>& magic, const std::string& command,
                                 std::span<const uint8_t> payload);
std::vector<uint8_t> encodeMessage(const std::array<uint8_t, 4>& magic, const Message& m);

// Incremental decoder over a byte stream. After an error the stream is out of
// step and the connection must be dropped.
class FrameDecoder {
public:
    explicit FrameDecoder(const std::array<uint8_t, 4>& magic) : magic_(magic) {}
    void feed(std::span<const uint8_t> bytes);
    // Next whole frame, nothing while more bytes are needed, or an error.
    Result<std::optional<Frame>> next();
    size_t buffered() const { return buf_.size() - pos_; }

private:
    std::array<uint8_t, 4> magic_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;  // consumed bytes at the front of buf_, dropped lazily
    std::optional<FrameHeader> header_;
};

}  // namespace tlk::bch
