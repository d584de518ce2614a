// Byte-level reading and writing of the Bitcoin wire format: little-endian
// integers, compact sizes and length-prefixed byte strings. The reader checks
// every length against the bytes left before it allocates, so hostile input
// fails cleanly. Plain values; one object per thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace tlk::bch {

class WireWriter {
public:
    void u8(uint8_t v) { buf_.push_back(v); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void i32(int32_t v) { le(static_cast<uint32_t>(v), 4); }
    void i64(int64_t v) { le(static_cast<uint64_t>(v), 8); }
    void u16be(uint16_t v) {
        buf_.push_back(static_cast<uint8_t>(v >> 8));
        buf_.push_back(static_cast<uint8_t>(v));
    }
    void compactSize(uint64_t n);
    void bytes(std::span<const uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
    void varBytes(std::span<const uint8_t> b) {
        compactSize(b.size());
        bytes(b);
    }
    void varString(const std::string& s) {
        varBytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    }

    const std::vector<uint8_t>& data() const { return buf_; }
    std::vector<uint8_t> take() { return std::move(buf_); }
    void reserve(size_t n) { buf_.reserve(n); }

private:
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> buf_;
};

class WireReader {
public:
    explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

    size_t remaining() const { return data_.size() - pos_; }
    size_t position() const { return pos_; }
    bool atEnd() const { return pos_ == data_.size(); }

    Result<uint8_t> u8();
    Result<uint16_t> u16();
    Result<uint32_t> u32();
    Result<uint64_t> u64();
    Result<int32_t> i32();
    Result<int64_t> i64();
    Result<uint16_t> u16be();
    // Non-canonical encodings are refused, like the reference node does.
    Result<uint64_t> compactSize();
    // A count of items each at least minItemSize bytes long: refused when the
    // remaining bytes cannot hold it, before anything is allocated.
    Result<uint64_t> count(size_t minItemSize, uint64_t max);
    Result<std::span<const uint8_t>> bytes(size_t n);
    template <size_t N>
    Result<std::array<uint8_t, N>> array() {
        auto b = bytes(N);
        if (!b) return std::unexpected(b.error());
        std::array<uint8_t, N> out{};
        std::copy(b->begin(), b->end(), out.begin());
        return out;
    }
    Result<std::vector<uint8_t>> varBytes(uint64_t max);
    Result<std::string> varString(uint64_t max);

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace tlk::bch
