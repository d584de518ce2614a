#include "platform/bch/gcs.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/bch/wire_codec.h"

namespace tlk::bch {

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Maps a hash uniformly onto [0, f) without a division.
inline uint64_t fastRange(uint64_t h, uint64_t f) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(h) * f) >> 64);
}

class BitWriter {
public:
    void bit(bool b) {
        if (used_ == 0) out_.push_back(0);
        if (b) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) % 8;
    }
    void bits(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
    int used_ = 0;
};

class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& d) : d_(d) {}
    bool bit(bool& b) {
        if (pos_ >= d_.size() * 8) return false;
        b = (d_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return true;
    }
    bool bits(int n, uint64_t& v) {
        if (pos_ + static_cast<size_t>(n) > d_.size() * 8) return false;
        v = 0;
        for (int i = 0; i < n; ++i) {
            bool b = false;
            bit(b);
            v = (v << 1) | (b ? 1 : 0);
        }
        return true;
    }

private:
    const std::vector<uint8_t>& d_;
    size_t pos_ = 0;
};

// Reads one Golomb-Rice coded delta; false at the end of the stream.
bool readDelta(BitReader& r, uint8_t p, uint64_t& delta) {
    uint64_t q = 0;
    bool b = false;
    while (true) {
        if (!r.bit(b)) return false;
        if (!b) break;
        ++q;
    }
    uint64_t rem;
    if (!r.bits(p, rem)) return false;
    delta = (q << p) | rem;
    return true;
}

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
    return matchAny(key, {std::vector<uint8_t>(item.begin(), item.end())});
}

bool GcsFilter::matchAny(const SipKey& key, const std::vector<std::vector<uint8_t>>& items) const {
    if (n_ == 0 || items.empty()) return false;
    auto wanted = hashedSorted(key, static_cast<uint64_t>(n_) * m_, items);
    BitReader r(data_);
    uint64_t value = 0;
    size_t wi = 0;
    for (uint32_t i = 0; i < n_; ++i) {
        uint64_t delta;
        if (!readDelta(r, p_, delta)) return false;
        value += delta;
        while (wi < wanted.size() && wanted[wi] < value) ++wi;
        if (wi == wanted.size()) return false;
        if (wanted[wi] == value) return true;
    }
    return false;
}

BlockHash GcsFilter::hash() const { return crypto::sha256d(nBytes()); }

BlockHash filterHeader(const BlockHash& filterHash, const BlockHash& prevHeader) {
    uint8_t buf[64];
    std::memcpy(buf, filterHash.data(), 32);
    std::memcpy(buf + 32, prevHeader.data(), 32);
    return crypto::sha256d(buf);
}

}  // namespace tlk::bch
