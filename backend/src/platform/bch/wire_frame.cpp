/*
 * Wraps payloads in message frames and takes frames back out of a byte stream that arrives in
 * arbitrary pieces. A caller feeds bytes to the decoder and then calls next() until it returns no
 * frame, since one feed can complete several. next() parses the header, waits for the announced
 * length, then compares the checksum, which is the first four bytes of the payload's double
 * SHA-256. Over-limit lengths and checksum mismatches are reported with kErrProtocolViolation.
 */
#include "platform/bch/wire_frame.h"

#include <cstring>

#include "platform/bch/protocol_violation.h"
#include "platform/bch/text_util.h"

namespace tlk::bch {

Result<FrameHeader> parseFrameHeader(std::span<const uint8_t> h, const std::array<uint8_t, 4>& magic) {
    if (h.size() < kFrameHeaderSize) return fail("unexpected end of data");
    if (std::memcmp(h.data(), magic.data(), 4) != 0)
        return fail(cat("received message from other network [", crypto::toHex(h.subspan(0, 4)), "]"));
    FrameHeader out;
    size_t len = 0;
    while (len < kCommandSize && h[4 + len] != 0) ++len;
    for (size_t i = 0; i < kCommandSize; ++i) {
        uint8_t c = h[4 + i];
        // Bytes before the first NUL must be printable and the rest all NUL, so "tx", a NUL and
        // then "x" is refused. A command that fills all 12 bytes has no NUL.
        if (i < len ? (c < 0x20 || c > 0x7e) : c != 0) return fail("invalid command in message header");
    }
    out.command.assign(reinterpret_cast<const char*>(h.data() + 4), len);
    // The length sits at offset 16, after 4 bytes of magic and 12 of command; the checksum follows
    // at 20.
    out.length = static_cast<uint32_t>(h[16]) | static_cast<uint32_t>(h[17]) << 8 | static_cast<uint32_t>(h[18]) << 16 |
                 static_cast<uint32_t>(h[19]) << 24;
    std::memcpy(out.checksum.data(), h.data() + 20, 4);
    size_t limit = maxPayloadFor(out.command);
    if (out.length > limit)
        return fail(Error(cat("payload exceeds max length - header indicates ", out.length,
                              " bytes, but max payload size for messages of type [", out.command, "] is ", limit),
                          kErrProtocolViolation));
    return out;
}

Status checkPayload(const FrameHeader& header, std::span<const uint8_t> payload) {
    if (payload.size() != header.length) return fail("payload length does not match its header");
    auto sum = crypto::sha256d(payload);
    if (std::memcmp(sum.data(), header.checksum.data(), 4) != 0)
        return fail(Error(cat("payload checksum failed - header indicates ", crypto::toHex(header.checksum),
                              ", but actual checksum is ", crypto::toHex(std::span<const uint8_t>(sum.data(), 4))),
                          kErrProtocolViolation));
    return {};
}

std::vector<uint8_t> encodeFrame(const std::array<uint8_t, 4>& magic, const std::string& command,
                                 std::span<const uint8_t> payload) {
    // The vector starts zeroed, which supplies the command's NUL padding. A command longer than 12
    // bytes is cut to 12.
    std::vector<uint8_t> out(kFrameHeaderSize);
    std::memcpy(out.data(), magic.data(), 4);
    std::memcpy(out.data() + 4, command.data(), std::min(command.size(), kCommandSize));
    uint32_t len = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<uint8_t>(len >> (8 * i));
    auto sum = crypto::sha256d(payload);
    std::memcpy(out.data() + 20, sum.data(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> encodeMessage(const std::array<uint8_t, 4>& magic, const Message& m) {
    return encodeFrame(magic, commandOf(m), encodePayload(m));
}

void FrameDecoder::feed(std::span<const uint8_t> bytes) {
    // Drop consumed bytes once they dominate, so many small frames in one
    // read do not each move the whole buffer.
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
        // The unread tail is at most about as long as the consumed part here, so the cost of
        // moving it stays in proportion to bytes already handled.
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos_));
        pos_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

Result<std::optional<Frame>> FrameDecoder::next() {
    if (!header_) {
        if (buffered() < kFrameHeaderSize) return std::optional<Frame>{};
        auto h = parseFrameHeader(std::span(buf_.data() + pos_, kFrameHeaderSize), magic_);
        if (!h) return std::unexpected(h.error());
        // Kept across calls, so a header is parsed once however slowly its payload arrives. After
        // the step below, buffered() counts payload bytes only.
        header_ = *h;
        pos_ += kFrameHeaderSize;
    }
    if (buffered() < header_->length) return std::optional<Frame>{};
    std::span<const uint8_t> payload(buf_.data() + pos_, header_->length);
    // A failure leaves header_ and pos_ as they are, so calling next() again reports the same
    // error.
    if (auto ok = checkPayload(*header_, payload); !ok) return std::unexpected(ok.error());
    // The payload is copied out because a later feed() may move or reallocate buf_.
    Frame f{header_->command, std::vector<uint8_t>(payload.begin(), payload.end())};
    pos_ += header_->length;
    header_.reset();
    if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    return std::optional<Frame>(std::move(f));
}

}  // namespace tlk::bch
