// The wire encoding's building blocks: little-endian integers and the
// compact-size length prefix, written to a growing buffer or read from a
// bounded span. Readers never read past their span and refuse non-canonical
// compact sizes. Plain values; one thread per reader or writer.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tlk::bch {

using Bytes = std::vector<uint8_t>;

// Bytes that writeCompactSize uses for n: 1, 3, 5 or 9.
std::size_t compactSizeLength(uint64_t n);

class ByteWriter {
public:
    void u8(uint8_t v) { buf_.push_back(v); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void compactSize(uint64_t n);
    void bytes(std::span<const uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
    // compact-size length followed by the bytes
    void varBytes(std::span<const uint8_t> b) {
        compactSize(b.size());
        bytes(b);
    }
    Bytes& buffer() { return buf_; }
    Bytes take() { return std::move(buf_); }

private:
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    Bytes buf_;
};

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool atEnd() const { return pos_ == data_.size(); }

    Result<uint8_t> u8();
    Result<uint16_t> u16();
    Result<uint32_t> u32();
    Result<uint64_t> u64();
    Result<uint64_t> compactSize();
    // A view of the next n bytes (valid while the underlying data lives).
    Result<std::span<const uint8_t>> bytes(std::size_t n);
    // compact-size length, then that many bytes; the length is checked
    // against what remains before anything is allocated.
    Result<Bytes> varBytes();

private:
    Result<uint64_t> le(int n);
    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace tlk::bch
