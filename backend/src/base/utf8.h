// Decoding of UTF-8 text one code point at a time, shared by every place that
// must tell valid text from stray bytes (lower-casing, JSON strings, error
// texts that quote outside input). Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace tlk {

// The length of the valid UTF-8 sequence at text[i] (1 to 4), with its code
// point in cp; 0 when the bytes there are not valid UTF-8 (a stray or
// truncated sequence, an overlong form, a surrogate, or beyond U+10FFFF).
// i must be below text.size().
constexpr std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = b(0);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(k) & 0x3F);
    }
    constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    return n;
}

}  // namespace tlk
