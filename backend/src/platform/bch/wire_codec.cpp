/*
 * Encodes and decodes the primitive fields that message payloads are built from: little-endian
 * integers, compact sizes and length-prefixed strings. The reader moves one position through a
 * borrowed span, so fields must be read in wire order. Failures come back as Result errors, and a
 * read made of several parts may already have moved the position when it fails, which leaves the
 * reader out of step with the data.
 */
#include "platform/bch/wire_codec.h"

#include "platform/bch/protocol_violation.h"

#include "platform/bch/text_util.h"

namespace tlk::bch {

// Must keep the same thresholds as WireWriter::compactSize: 252 takes 1 byte, 253 takes 3 and
// 65536 takes 5.
size_t compactSizeLength(uint64_t n) {
    if (n < 0xfd) return 1;
    if (n <= 0xffff) return 3;
    if (n <= 0xffffffff) return 5;
    return 9;
}

void WireWriter::compactSize(uint64_t n) {
    if (n < 0xfd) {
        u8(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
        u8(0xfd);
        u16(static_cast<uint16_t>(n));
    } else if (n <= 0xffffffff) {
        u8(0xfe);
        u32(static_cast<uint32_t>(n));
    } else {
        u8(0xff);
        u64(n);
    }
}

namespace {
std::unexpected<Error> shortRead() { return fail("unexpected end of data"); }
}  // namespace

// The span points into the reader's input and is valid only as long as that buffer. When too few
// bytes are left, the position stays put.
Result<std::span<const uint8_t>> WireReader::bytes(size_t n) {
    if (n > remaining()) return shortRead();
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
}

Result<uint8_t> WireReader::u8() {
    if (remaining() < 1) return shortRead();
    return data_[pos_++];
}

// Checks the length before touching data_, then builds the value from the lowest byte up: 01 02
// read as u16 gives 0x0201.
#define TLK_READ_LE(T, N)                                                    \
    if (remaining() < N) return shortRead();                                 \
    uint64_t v = 0;                                                          \
    for (int i = 0; i < N; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i); \
    pos_ += N;                                                               \
    return static_cast<T>(v);

Result<uint16_t> WireReader::u16() { TLK_READ_LE(uint16_t, 2) }
Result<uint32_t> WireReader::u32() { TLK_READ_LE(uint32_t, 4) }
Result<uint64_t> WireReader::u64() { TLK_READ_LE(uint64_t, 8) }
Result<int32_t> WireReader::i32() { TLK_READ_LE(int32_t, 4) }
Result<int64_t> WireReader::i64() { TLK_READ_LE(int64_t, 8) }
#undef TLK_READ_LE

Result<uint16_t> WireReader::u16be() {
    if (remaining() < 2) return shortRead();
    uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

Result<uint64_t> WireReader::compactSize() {
    auto first = u8();
    if (!first) return first;
    uint64_t v;
    uint64_t min;
    if (*first < 0xfd) return *first;
    if (*first == 0xfd) {
        auto r = u16();
        if (!r) return std::unexpected(r.error());
        v = *r;
        min = 0xfd;
    } else if (*first == 0xfe) {
        auto r = u32();
        if (!r) return std::unexpected(r.error());
        v = *r;
        min = 0x10000;
    } else {
        auto r = u64();
        if (!r) return std::unexpected(r.error());
        v = *r;
        min = 0x100000000ull;
    }
    // min is the smallest value that needs this prefix, and it passes itself: fd fd 00 reads as
    // 253, while fd fc 00 is refused because 252 fits in one byte.
    if (v < min) return fail(cat("non-canonical varint ", hexOf(v, 1), " - discriminant ", hexOf(*first, 2), " must encode a value greater than ", hexOf(min, 1)));
    return v;
}

Result<uint64_t> WireReader::count(size_t minItemSize, uint64_t max) {
    auto n = compactSize();
    if (!n) return n;
    if (*n > max) return fail(Error(cat("too many items: ", *n, " (max ", max, ")"), kErrProtocolViolation));
    // Dividing avoids the overflow that *n * minItemSize could have. With 100 bytes left and
    // 36-byte items a count of 3 fails, since 100 / 36 is 2.
    if (minItemSize > 0 && *n > remaining() / minItemSize) return fail(Error("unexpected end of data", kErrProtocolViolation));
    return n;
}

Result<std::vector<uint8_t>> WireReader::varBytes(uint64_t max) {
    auto n = compactSize();
    if (!n) return std::unexpected(n.error());
    if (*n > max) return fail(cat("byte string of ", *n, " bytes is larger than the max allowed size of ", max));
    // bytes() refuses a length beyond the input, so the copy below never allocates more than was
    // received.
    auto b = bytes(static_cast<size_t>(*n));
    if (!b) return std::unexpected(b.error());
    return std::vector<uint8_t>(b->begin(), b->end());
}

Result<std::string> WireReader::varString(uint64_t max) {
    auto b = varBytes(max);
    if (!b) return std::unexpected(b.error());
    return std::string(b->begin(), b->end());
}

}  // namespace tlk::bch
