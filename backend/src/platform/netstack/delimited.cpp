#include "platform/netstack/delimited.h"

#include "platform/netstack/varint.h"

#include <array>

namespace tlk::netstack {

Result<Bytes> readDelimited(PeerStream& s, std::size_t max) {
    std::array<uint8_t, 10> prefix{};
    std::size_t used = 0;
    std::optional<uint64_t> length;
    while (!length) {
        if (used == prefix.size()) return fail("the message length is not a valid varint");
        if (auto r = s.readExact(std::span(prefix).subspan(used, 1)); !r) return std::unexpected(r.error());
        if (prefix[used++] & 0x80) continue;
        std::size_t pos = 0;
        length = readUvarint(std::span(prefix).first(used), pos);
        if (!length) return fail("the message length is not a valid varint");
    }
    if (*length > max)
        return fail("a message of " + std::to_string(*length) + " bytes is over the limit of " + std::to_string(max));
    Bytes body(static_cast<std::size_t>(*length));
    if (!body.empty())
        if (auto r = s.readExact(body); !r) return std::unexpected(r.error());
    return body;
}

Status writeDelimited(PeerStream& s, std::span<const uint8_t> message) {
    Bytes framed;
    framed.reserve(message.size() + 10);
    appendUvarint(framed, message.size());
    framed.insert(framed.end(), message.begin(), message.end());
    return s.write(framed);
}

}  // namespace tlk::netstack
