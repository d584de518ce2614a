// The frame of the players' peer network and the message it carries.
//
// A frame is a 2-byte signed little-endian body length, then a body of six
// script data pushes: kind (00, type), sender id, broadcast flag (00, 0/1),
// height (signed 16-bit little-endian), payload, and the message id. The id
// is Hash160 of the payload followed by the sender id; a receiver recomputes
// it, so a frame cannot carry a message under another message's id.
//
// Plain data with no I/O; any thread may use a RawMessage it owns.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tlk::p2p {

// Height of a new message, of floods and of direct sends.
inline constexpr int kDefaultBroadcastHeight = 16000;
// The length field is signed 16-bit, so no body may be longer.
inline constexpr std::size_t kMaxFrameBody = 32'767;
inline constexpr std::size_t kMessageIdSize = 20;

// A message as it travelled the network; the game may log its id and hand it
// back to Broadcast to pass it on.
struct RawMessage {
    int MessageType = 0;
    std::vector<uint8_t> SenderId;  // peer id bytes
    bool IsBroadcast = false;
    bool IsForward = false;  // local only: a received broadcast being passed on
    int BroadcastHeight = kDefaultBroadcastHeight;
    std::vector<uint8_t> Payload;
    std::vector<uint8_t> MessageHash;  // 20 bytes once known
    bool IsNew = false;                // made on this node
    // Local only: the layer above found the message well formed and made by
    // SenderId (origin signature, or for a direct frame the secure channel).
    bool IsVerified = false;

    // The id: the one stored, else (for a new message) Hash160 of payload
    // and sender, stored on first use. A received message without an id ends
    // the process.
    const std::vector<uint8_t>& GetMessageHash();
    // The id as 40 lower-case hex digits, by the same rule (without storing).
    std::string GetMessageHashAsString() const;

    // The whole frame, length field included; an error when the body would
    // not fit the length field (the message is then never sent).
    Result<std::vector<uint8_t>> ToByteArray();
};

// Hash160(payload ‖ sender).
std::vector<uint8_t> computeMessageId(std::span<const uint8_t> payload, std::span<const uint8_t> sender);

// A frame body (after the length field) as a received message. Besides the
// layout it checks that the sender is a peer id and that the id element is
// the message's own id.
Result<RawMessage> RawMessageFromByteArray(std::span<const uint8_t> body);

}  // namespace tlk::p2p
