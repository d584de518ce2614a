/*
 * Frames multistream lines as a varint length, the text and a newline, and takes them back out of
 * a growing buffer. While a message is incomplete the reader returns an empty optional and leaves
 * the buffer alone, so the caller appends more bytes and calls again. Bytes after a complete
 * message stay for the next call.
 */
#include "platform/netstack/multistream.h"

#include "platform/netstack/varint.h"

#include <algorithm>

namespace tlk::netstack {

void appendMultistreamMessage(std::vector<uint8_t>& out, std::string_view text) {
    // The length counts the newline: "na" becomes 03 6E 61 0A.
    appendUvarint(out, text.size() + 1);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back('\n');
}

Result<std::optional<std::string>> takeMultistreamMessage(std::vector<uint8_t>& buf) {
    std::size_t pos = 0;
    auto len = readUvarint(buf, pos);
    if (!len) {
        // Two bytes of varint already say more than the limit allows.
        if (buf.size() >= 2) return fail("multistream: message length too large");
        return std::optional<std::string>{};
    }
    if (*len > kMaxMultistreamLine) return fail("multistream: message of " + std::to_string(*len) + " bytes is too long");
    if (*len == 0) return fail("multistream: empty message");
    if (buf.size() - pos < *len) return std::optional<std::string>{};
    auto first = buf.begin() + static_cast<std::ptrdiff_t>(pos);
    auto last = first + static_cast<std::ptrdiff_t>(*len);
    if (*(last - 1) != '\n') return fail("multistream: message not ended by a newline");
    // Copied out before the erase, which invalidates both iterators.
    std::string text(first, last - 1);
    buf.erase(buf.begin(), last);
    return std::optional<std::string>(std::move(text));
}

}  // namespace tlk::netstack
