/*
 * Builds, parses and queries compact probabilistic sets of byte strings. Items are hashed with a
 * keyed SipHash, mapped onto the range [0, N * M), sorted, and stored as Golomb-Rice coded
 * differences. A query maps its own items the same way and walks the decoded values in ascending
 * order, so the key, P and M must be those the filter was built with. The last functions hash a
 * serialized filter and chain that hash to the previous header.
 */
#include "platform/bch/gcs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "platform/bch/wire_codec.h"

namespace tlk::bch {

namespace {

// b must lie between 1 and 63; a shift by 64 would be undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters.
uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Maps a hash uniformly onto [0, f) without a division.
inline uint64_t fastRange(uint64_t h, uint64_t f) {
    // Takes the upper half of the 128-bit product: h = 2^63 with f = 10 gives 5. The result keeps
    // the order of the hashes and stays below f.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(h) * f) >> 64);
}

// Packs bits from the highest bit of each byte down. The unused low bits of the last byte stay
// zero.
class BitWriter {
public:
    void bit(bool b) {
        if (used_ == 0) out_.push_back(0);
        if (b) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) % 8;
    }
    // Writes the low n bits of v, highest first. Bits above them are ignored, which lets build
    // pass a whole difference and get just its remainder.
    void bits(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
    int used_ = 0;
};

// Reads the Golomb-Rice stream through a 64-bit window rather than bit by
// bit: a run of unary ones is counted with one instruction and the P
// remainder bits come out of the same window. A wallet matches its scripts
// against every block filter, so this loop is the hot one.
class RiceReader {
public:
    explicit RiceReader(std::span<const uint8_t> d) : d_(d.data()), size_(d.size()), bits_(d.size() * 8) {}

    // One coded value; false when the stream ends inside it.
    bool next(uint8_t p, uint64_t& value) {
        uint64_t q = 0;
        for (;;) {
            if (pos_ >= bits_) return false;
            const uint64_t w = window();
            // At least 57 bits of the window come from the stream while that many remain.
            const size_t avail = std::min<size_t>(57, bits_ - pos_);
            const size_t ones = static_cast<size_t>(std::countl_one(w));
            // The count is capped at avail because bits beyond it are not known to be stream data.
            // A run of 60 ones in a long stream adds 57 here and 3 in the next round.
            if (ones >= avail) {
                // Only ones so far (or the stream ends): keep counting.
                q += avail;
                pos_ += avail;
                continue;
            }
            q += ones;
            pos_ += ones + 1;
            // pos_ cannot have passed bits_, since ones was below avail, so the subtraction does
            // not wrap.
            if (bits_ - pos_ < p) return false;
            uint64_t rem = 0;
            // P = 0 has no remainder, and a shift by 64 would be undefined. With P = 19, up to 37
            // ones leave the remainder inside the current window; a longer run loads a new one at
            // pos_, which is already past the closing zero.
            if (p > 0) {
                // The remainder usually sits in the same window.
                const uint64_t src = ones + 1 + p <= 57 ? w << (ones + 1) : window();
                rem = src >> (64 - p);
            }
            pos_ += p;
            value = (q << p) | rem;
            return true;
        }
    }

private:
    // The 64 bits from pos_, big-endian, zero past the end of the stream.
    uint64_t window() const {
        const size_t byte = pos_ >> 3;
        uint64_t w = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&w, d_ + byte, 8);
            if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
        } else {
            // Near the end an 8-byte load would read past the data. Three bytes left land at
            // shifts 56, 48 and 40, with zeros below.
            for (size_t i = byte; i < size_; ++i) w |= static_cast<uint64_t>(d_[i]) << (56 - 8 * (i - byte));
        }
        // Drops the bits of the first byte that were already consumed, up to 7 of them, which is
        // why only 57 are sure to be real.
        return w << (pos_ & 7);
    }

    const uint8_t* d_;
    size_t size_;
    size_t bits_;
    size_t pos_ = 0;
};

// Ascending order serves both users: build needs differences that are not negative, and matchAny
// needs to merge in one pass.
std::vector<uint64_t> hashedSorted(const SipKey& key, uint64_t f, const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint64_t> out;
    out.reserve(items.size());
    for (const auto& it : items) out.push_back(fastRange(sipHash24(key, it), f));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

uint64_t sipHash24(const SipKey& key, std::span<const uint8_t> data) {
    const uint64_t k0 = le64(key.data()), k1 = le64(key.data() + 8);
    uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
    uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
    const size_t n = data.size();
    const uint8_t* p = data.data();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t m = le64(p + i);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last block carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below. For 11 bytes that is one full block, then three bytes and 11 << 56.
    uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
    for (size_t j = 0; i + j < n; ++j) last |= static_cast<uint64_t>(p[i + j]) << (8 * j);
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int r = 0; r < 4; ++r) sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

SipKey filterKey(const BlockHash& blockHash) {
    SipKey k{};
    std::memcpy(k.data(), blockHash.data(), 16);
    return k;
}

Result<GcsFilter> GcsFilter::build(uint8_t p, uint64_t m, const SipKey& key,
                                   const std::vector<std::vector<uint8_t>>& items) {
    if (p > 32) return fail("P is too big to fit in uint32");
    // Duplicates must go before N is fixed, because N sets the hash range as well as the element
    // count.
    std::set<std::vector<uint8_t>> unique(items.begin(), items.end());
    if (unique.size() > 0xffffffffull) return fail("N is too big to fit in uint32");
    GcsFilter f;
    f.p_ = p;
    f.m_ = m;
    f.n_ = static_cast<uint32_t>(unique.size());
    if (f.n_ == 0) return f;
    std::vector<std::vector<uint8_t>> list(unique.begin(), unique.end());
    auto values = hashedSorted(key, static_cast<uint64_t>(f.n_) * m, list);
    BitWriter w;
    uint64_t last = 0;
    for (uint64_t v : values) {
        // With P = 19 a difference of 1200000 has quotient 2 and remainder 151424: the bits 110,
        // then the remainder in 19 bits.
        uint64_t delta = v - last;
        last = v;
        for (uint64_t q = delta >> p; q > 0; --q) w.bit(true);
        w.bit(false);
        w.bits(delta, p);
    }
    f.data_ = w.take();
    return f;
}

Result<GcsFilter> GcsFilter::fromNBytes(uint8_t p, uint64_t m, std::span<const uint8_t> bytes) {
    if (p > 32) return fail("P is too big to fit in uint32");
    WireReader r(bytes);
    auto n = r.compactSize();
    if (!n) return std::unexpected(n.error());
    if (*n > 0xffffffffull) return fail("N is too big to fit in uint32");
    // Every element takes at least P + 1 bits: refuse counts the data cannot hold.
    if (*n > r.remaining() * 8 / (p + 1u)) return fail("filter data is too short for its element count");
    GcsFilter f;
    f.p_ = p;
    f.m_ = m;
    f.n_ = static_cast<uint32_t>(*n);
    // Whatever follows the count is kept as it is; the codes are decoded only when matching.
    auto rest = r.bytes(r.remaining());
    f.data_.assign(rest->begin(), rest->end());
    return f;
}

std::vector<uint8_t> GcsFilter::nBytes() const {
    WireWriter w;
    w.compactSize(n_);
    w.bytes(data_);
    return w.take();
}

bool GcsFilter::match(const SipKey& key, std::span<const uint8_t> item) const {
    if (n_ == 0) return false;
    const uint64_t wanted = fastRange(sipHash24(key, item), static_cast<uint64_t>(n_) * m_);
    RiceReader r(data_);
    uint64_t value = 0;
    for (uint32_t i = 0; i < n_; ++i) {
        uint64_t delta;
        // A stream that ends before N values counts as no match.
        if (!r.next(p_, delta)) return false;
        value += delta;
        // Values never decrease, so the first one at or above the wanted value settles the answer.
        // Equality can also come from a different item with the same mapped value, so true means
        // "probably in the set".
        if (value >= wanted) return value == wanted;
    }
    return false;
}

bool GcsFilter::matchAny(const SipKey& key, const std::vector<std::vector<uint8_t>>& items) const {
    if (n_ == 0 || items.empty()) return false;
    // Merges two ascending sequences, so the filter is decoded once however many items are asked
    // for. With wanted {5, 9} and values 7, 9, the 5 is skipped at 7 and the 9 matches.
    auto wanted = hashedSorted(key, static_cast<uint64_t>(n_) * m_, items);
    RiceReader r(data_);
    uint64_t value = 0;
    size_t wi = 0;
    for (uint32_t i = 0; i < n_; ++i) {
        uint64_t delta;
        if (!r.next(p_, delta)) return false;
        value += delta;
        while (wi < wanted.size() && wanted[wi] < value) ++wi;
        // All wanted values lie below the current one, and later ones are no smaller.
        if (wi == wanted.size()) return false;
        if (wanted[wi] == value) return true;
    }
    return false;
}

BlockHash GcsFilter::hash() const { return crypto::sha256d(nBytes()); }

BlockHash filterHeader(const BlockHash& filterHash, const BlockHash& prevHeader) {
    // Each header commits to the one before it, so a change in one filter changes all headers
    // after it.
    uint8_t buf[64];
    std::memcpy(buf, filterHash.data(), 32);
    std::memcpy(buf + 32, prevHeader.data(), 32);
    return crypto::sha256d(buf);
}

}  // namespace tlk::bch
