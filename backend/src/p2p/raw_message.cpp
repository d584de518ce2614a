/*
 * Turns a message into a length-prefixed frame and back, with an id that ties payload to sender.
 * The body is a run of script-style pushes, written through the binary builder and split again by
 * a small parser that accepts only data pushes. Encoding fills in the id of a new message first;
 * decoding recomputes it and rejects a body whose id differs. The decoder takes the body alone, so
 * the caller strips the two length bytes beforehand.
 */
#include "p2p/raw_message.h"

#include "platform/crypto/hash.h"
#include "platform/netstack/peer_id.h"
#include "utils/utils.h"

#include <array>

namespace tlk::p2p {

namespace {

// In order: kind, sender, broadcast flag, height, payload, id. The decoder finds them by position
// alone.
constexpr std::size_t kFrameElements = 6;

// One script operation's data, if it is a push. Reads nothing past the end.
Result<std::vector<std::span<const uint8_t>>> splitPushes(std::span<const uint8_t> body) {
    std::vector<std::span<const uint8_t>> elements;
    std::size_t at = 0;
    while (at < body.size()) {
        const uint8_t op = body[at++];
        // An empty push (0x00) is skipped too, so a body with an empty field falls short of six
        // elements and is refused.
        if (op == 0x00 || op > 0x4E) continue;  // not a push: yields no element
        std::size_t len = op;
        std::size_t lenBytes = op == 0x4C ? 1 : op == 0x4D ? 2 : op == 0x4E ? 4 : 0;
        if (lenBytes) {
            if (body.size() - at < lenBytes) return fail("malformed push in message: length runs past the end");
            len = 0;
            // Lengths are little-endian: 0x4D 0x2C 0x01 gives 0x2C + (0x01 << 8) = 300.
            for (std::size_t i = 0; i < lenBytes; ++i) len |= std::size_t{body[at + i]} << (8 * i);
            at += lenBytes;
        }
        // Since at never passes body.size(), the subtraction cannot wrap, whereas at + len might
        // with a huge length.
        if (body.size() - at < len) return fail("malformed push in message: data runs past the end");
        // These are views into body, not copies, so they hold only while the caller's buffer
        // lives.
        elements.push_back(body.subspan(at, len));
        at += len;
    }
    return elements;
}

}  // namespace

// Kind, flag and height stay out of the hash, so a message keeps its id when its height changes.
std::vector<uint8_t> computeMessageId(std::span<const uint8_t> payload, std::span<const uint8_t> sender) {
    std::vector<uint8_t> data(payload.begin(), payload.end());
    data.insert(data.end(), sender.begin(), sender.end());
    auto id = crypto::hash160(data);
    return {id.begin(), id.end()};
}

const std::vector<uint8_t>& RawMessage::GetMessageHash() {
    // Computed once and kept: later edits to Payload or SenderId don't alter it.
    if (MessageHash.empty()) {
        if (!IsNew) fatal("oooh, this message should have hash already");
        MessageHash = computeMessageId(Payload, SenderId);
    }
    return MessageHash;
}

std::string RawMessage::GetMessageHashAsString() const {
    if (!MessageHash.empty()) return crypto::toHex(MessageHash);
    if (!IsNew) fatal("oooh, this message should have hash already");
    // Being const, this computes the id afresh and leaves MessageHash empty.
    return crypto::toHex(computeMessageId(Payload, SenderId));
}

Result<std::vector<uint8_t>> RawMessage::ToByteArray() {
    const auto& id = GetMessageHash();
    auto b = utils::NewBinaryBuilder();
    const std::array<uint8_t, 2> kind{0x00, static_cast<uint8_t>(MessageType & 0xFF)};
    const std::array<uint8_t, 2> flag{0x00, static_cast<uint8_t>(IsBroadcast ? 1 : 0)};
    // Sent as 16-bit two's complement, low byte first: -1 becomes FF FF, and the decoder's int16_t
    // cast restores it.
    const auto h = static_cast<uint16_t>(static_cast<int16_t>(BroadcastHeight));
    const std::array<uint8_t, 2> height{static_cast<uint8_t>(h & 0xFF), static_cast<uint8_t>(h >> 8)};
    b.AddData(kind);
    b.AddData(SenderId);
    b.AddData(flag);
    b.AddData(height);
    b.AddData(Payload);
    b.AddData(id);
    const auto& body = b.ToBinary();
    if (body.size() > kMaxFrameBody)
        return fail("message too long for a frame: body of " + std::to_string(body.size()) + " bytes, at most " +
                    std::to_string(kMaxFrameBody));
    std::vector<uint8_t> frame;
    frame.reserve(body.size() + 2);
    frame.push_back(static_cast<uint8_t>(body.size() & 0xFF));
    frame.push_back(static_cast<uint8_t>(body.size() >> 8));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Result<RawMessage> RawMessageFromByteArray(std::span<const uint8_t> body) {
    auto elements = splitPushes(body);
    if (!elements) return fail(elements.error());
    const auto& e = *elements;
    if (e.size() != kFrameElements)
        return fail("bad message to parse with total elements: " + std::to_string(e.size()));
    if (e[0].size() < 2 || e[2].size() < 2 || e[3].size() < 2)
        return fail("bad message: kind, broadcast flag and height need two bytes each");
    auto sender = netstack::PeerId::fromBytes(e[1]);
    if (!sender) return fail(sender.error());

    RawMessage m;
    m.MessageType = e[0][1];
    m.SenderId.assign(e[1].begin(), e[1].end());
    m.IsBroadcast = e[2][1] == 1;
    m.BroadcastHeight = static_cast<int16_t>(static_cast<uint16_t>(e[3][0] | (e[3][1] << 8)));
    m.Payload.assign(e[4].begin(), e[4].end());
    // The id is ours to check: taking it as sent would let anyone replay a
    // message under a fresh id, or block one by sending junk under its id.
    auto id = computeMessageId(m.Payload, m.SenderId);
    if (e[5].size() != kMessageIdSize || !std::equal(id.begin(), id.end(), e[5].begin()))
        return fail("bad message id: it is not the hash of payload and sender");
    m.MessageHash = std::move(id);
    // The id is already set, so GetMessageHash returns it without reaching its fatal branch.
    m.IsNew = false;
    return m;
}

}  // namespace tlk::p2p
