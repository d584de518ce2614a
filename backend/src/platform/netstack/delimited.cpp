/*
 * Reads and writes messages that carry their length in front as a varint, once for blocking
 * streams and once as coroutines. Both readers fetch the prefix byte by byte, let lengthOf() judge
 * it after each one, and then read exactly that many body bytes. Both writers send the buffer that
 * framed() builds. The two forms have to stay in step, as they speak the same format.
 */
#include "platform/netstack/delimited.h"

#include "platform/netstack/varint.h"

#include <array>

namespace tlk::netstack {

namespace {

// The length once prefix[0..used) holds a whole varint; an error when it
// cannot become one or the length is over max; nullopt while incomplete.
Result<std::optional<std::size_t>> lengthOf(std::span<const uint8_t> prefix, std::size_t max) {
    // Needs at least one byte in prefix. A set high bit means more follow: for 300 the bytes are
    // 0xAC 0x02, so the first call answers nullopt and the second 44 + 2 * 128 = 300.
    if (prefix.back() & 0x80) {
        if (prefix.size() == 10) return fail("the message length is not a valid varint");
        return std::optional<std::size_t>{};
    }
    std::size_t pos = 0;
    auto length = readUvarint(prefix, pos);
    if (!length) return fail("the message length is not a valid varint");
    // Compared before the cast below, so that a length too large for size_t cannot be cut down to
    // one that passes.
    if (*length > max)
        return fail("a message of " + std::to_string(*length) + " bytes is over the limit of " + std::to_string(max));
    return std::optional<std::size_t>(static_cast<std::size_t>(*length));
}

Bytes framed(std::span<const uint8_t> message) {
    Bytes out;
    // Ten bytes are the longest varint of a 64-bit number.
    out.reserve(message.size() + 10);
    appendUvarint(out, message.size());
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

}  // namespace

Result<Bytes> readDelimited(PeerStream& s, std::size_t max) {
    std::array<uint8_t, 10> prefix{};
    std::optional<std::size_t> length;
    for (std::size_t used = 0; !length;) {
        // One byte at a time, since reading more could take bytes of the body. used++ makes the
        // new byte part of first(used) below; lengthOf() fails on an unfinished tenth byte, so the
        // array is not overrun.
        if (auto r = s.readExact(std::span(prefix).subspan(used++, 1)); !r) return std::unexpected(r.error());
        auto l = lengthOf(std::span(prefix).first(used), max);
        if (!l) return std::unexpected(l.error());
        length = *l;
    }
    Bytes body(*length);
    if (!body.empty())
        if (auto r = s.readExact(body); !r) return std::unexpected(r.error());
    return body;
}

Status writeDelimited(PeerStream& s, std::span<const uint8_t> message) { return s.write(framed(message)); }

asio::awaitable<Result<Bytes>> readDelimited(ByteStream& s, std::size_t max) {
    std::array<uint8_t, 10> prefix{};
    std::optional<std::size_t> length;
    for (std::size_t used = 0; !length;) {
        if (auto r = co_await readExact(s, std::span(prefix).subspan(used++, 1)); !r) co_return std::unexpected(r.error());
        auto l = lengthOf(std::span(prefix).first(used), max);
        if (!l) co_return std::unexpected(l.error());
        length = *l;
    }
    Bytes body(*length);
    if (!body.empty())
        if (auto r = co_await readExact(s, body); !r) co_return std::unexpected(r.error());
    co_return body;
}

asio::awaitable<Status> writeDelimited(ByteStream& s, std::span<const uint8_t> message) {
    // The named buffer lives in the coroutine frame, so it outlasts the suspended write, which
    // only holds a span of it.
    const Bytes out = framed(message);
    co_return co_await s.write(out);
}

}  // namespace tlk::netstack
