/*
 * Implements compact-size encoding and the bounds-checked reads of ByteReader. Reads go through le
 * or bytes, which test the remaining length before they move the position. compactSizeLength and
 * ByteWriter::compactSize must keep the same thresholds, because sizes computed ahead of writing
 * depend on them.
 */
#include "platform/bch/serialize.h"

namespace tlk::bch {

std::size_t compactSizeLength(uint64_t n) {
    if (n < 0xFD) return 1;
    if (n <= 0xFFFF) return 3;
    if (n <= 0xFFFFFFFF) return 5;
    return 9;
}

void ByteWriter::compactSize(uint64_t n) {
    if (n < 0xFD) {
        u8(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
        u8(0xFD);
        u16(static_cast<uint16_t>(n));
    } else if (n <= 0xFFFFFFFF) {
        u8(0xFE);
        u32(static_cast<uint32_t>(n));
    } else {
        u8(0xFF);
        u64(n);
    }
}

// A failed read leaves pos_ where it was. n must be at most 8, the width of the result.
Result<uint64_t> ByteReader::le(int n) {
    if (remaining() < static_cast<std::size_t>(n)) return fail("unexpected end of data");
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
}

Result<uint8_t> ByteReader::u8() {
    auto v = le(1);
    if (!v) return fail(v.error());
    return static_cast<uint8_t>(*v);
}
Result<uint16_t> ByteReader::u16() {
    auto v = le(2);
    if (!v) return fail(v.error());
    return static_cast<uint16_t>(*v);
}
Result<uint32_t> ByteReader::u32() {
    auto v = le(4);
    if (!v) return fail(v.error());
    return static_cast<uint32_t>(*v);
}
Result<uint64_t> ByteReader::u64() { return le(8); }

// min is the smallest value that needs the prefix found: fd 10 00 encodes 16, which fits in one
// byte, so it is refused. A failure after the prefix leaves the reader past it.
Result<uint64_t> ByteReader::compactSize() {
    auto first = u8();
    if (!first) return fail(first.error());
    uint64_t n = *first;
    uint64_t min = 0;
    if (*first == 0xFD) {
        auto v = le(2);
        if (!v) return v;
        n = *v;
        min = 0xFD;
    } else if (*first == 0xFE) {
        auto v = le(4);
        if (!v) return v;
        n = *v;
        min = 0x10000;
    } else if (*first == 0xFF) {
        auto v = le(8);
        if (!v) return v;
        n = *v;
        min = 0x100000000ULL;
    }
    if (n < min) return fail("non-canonical compact size");
    return n;
}

Result<std::span<const uint8_t>> ByteReader::bytes(std::size_t n) {
    if (remaining() < n) return fail("unexpected end of data");
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
}

Result<Bytes> ByteReader::varBytes() {
    auto n = compactSize();
    if (!n) return fail(n.error());
    // Compared in 64 bits before the cast to size_t. It also guarantees that bytes() succeeds, so
    // s is used unchecked.
    if (*n > remaining()) return fail("length exceeds the remaining data");
    auto s = bytes(static_cast<std::size_t>(*n));
    return Bytes(s->begin(), s->end());
}

}  // namespace tlk::bch
