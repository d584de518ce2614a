/*
 * Wraps OpenSSL's BIGNUM so that each object owns one number and frees it in its destructor.
 * Operators write into a fresh BigNum and leave their operands alone, and a failure reported by
 * OpenSSL there goes to fatal instead of back to the caller. Multiplication, division and
 * remainder borrow scratch space from a per-thread context. The fixed-width readers go through a
 * 32-byte big-endian form.
 */
#include "platform/bch/big_num.h"

#include <openssl/bn.h>

#include <algorithm>
#include <vector>

#include "base/result.h"

namespace tlk::bch {

namespace {

BN_CTX* ctx() {
    // A BN_CTX must not be used by two threads at once, so each thread makes its own on first use
    // and frees it when it ends.
    thread_local struct Holder {
        BN_CTX* c = BN_CTX_new();
        ~Holder() { BN_CTX_free(c); }
    } h;
    return h.c;
}

void check(int ok) {
    if (!ok) fatal("big number arithmetic failed");
}

}  // namespace

BigNum::BigNum() : bn_(BN_new()) {
    if (!bn_) fatal("out of memory");
}
BigNum::BigNum(uint64_t v) : BigNum() { check(BN_set_word(bn_, v)); }
BigNum::~BigNum() { BN_free(bn_); }
BigNum::BigNum(const BigNum& o) : bn_(BN_dup(o.bn_)) {
    if (!bn_) fatal("out of memory");
}
BigNum& BigNum::operator=(const BigNum& o) {
    if (this != &o) check(BN_copy(bn_, o.bn_) != nullptr);
    return *this;
}
// The pointer changes owner and the source receives a new number, so the two destructors free
// different ones.
BigNum::BigNum(BigNum&& o) noexcept : bn_(o.bn_) { o.bn_ = BN_new(); }
BigNum& BigNum::operator=(BigNum&& o) noexcept {
    // The old value passes to the source object, which frees it later; moving an object onto
    // itself changes nothing.
    std::swap(bn_, o.bn_);
    return *this;
}

BigNum BigNum::fromBigEndian(std::span<const uint8_t> bytes) {
    BigNum r;
    check(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), r.bn_) != nullptr);
    return r;
}

BigNum BigNum::fromLittleEndian(std::span<const uint8_t> bytes) {
    BigNum r;
    check(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), r.bn_) != nullptr);
    return r;
}

BigNum BigNum::pow2(int bits) {
    BigNum r;
    // Sets one bit in a zero value, so pow2(8) is 256. A negative count makes BN_set_bit fail and
    // ends in fatal.
    check(BN_set_bit(r.bn_, bits));
    return r;
}

BigNum BigNum::operator+(const BigNum& o) const {
    BigNum r;
    check(BN_add(r.bn_, bn_, o.bn_));
    return r;
}
BigNum BigNum::operator-(const BigNum& o) const {
    BigNum r;
    // BIGNUM is signed, so a larger o does not fail here but gives a negative value, and
    // toBigEndian32 would then write only its magnitude.
    check(BN_sub(r.bn_, bn_, o.bn_));
    return r;
}
BigNum BigNum::operator*(const BigNum& o) const {
    BigNum r;
    check(BN_mul(r.bn_, bn_, o.bn_, ctx()));
    return r;
}
BigNum BigNum::operator/(const BigNum& o) const {
    if (BN_is_zero(o.bn_)) fatal("big number division by zero");
    BigNum r;
    check(BN_div(r.bn_, nullptr, bn_, o.bn_, ctx()));
    return r;
}

BigNum BigNum::operator%(const BigNum& o) const {
    if (BN_is_zero(o.bn_)) fatal("big number division by zero");
    BigNum r;
    check(BN_div(nullptr, r.bn_, bn_, o.bn_, ctx()));
    return r;
}
BigNum BigNum::operator<<(int n) const {
    BigNum r;
    check(BN_lshift(r.bn_, bn_, n));
    return r;
}
BigNum BigNum::operator>>(int n) const {
    BigNum r;
    check(BN_rshift(r.bn_, bn_, n));
    return r;
}
std::strong_ordering BigNum::operator<=>(const BigNum& o) const {
    int c = BN_cmp(bn_, o.bn_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}
bool BigNum::isZero() const { return BN_is_zero(bn_); }
int BigNum::numBits() const { return BN_num_bits(bn_); }
uint64_t BigNum::low64() const {
    std::array<uint8_t, 32> b = toBigEndian32();
    uint64_t v = 0;
    // Bytes 24 to 31 are the lowest eight. BN_get_word would not do, as it returns all ones for a
    // value wider than one word.
    for (int i = 24; i < 32; ++i) v = (v << 8) | b[i];
    return v;
}
std::array<uint8_t, 32> BigNum::toBigEndian32() const {
    std::array<uint8_t, 32> out{};
    int n = BN_num_bytes(bn_);
    // Zero has a length of 0 bytes; the minimum of one keeps a real buffer, and then nothing is
    // copied and the output stays all zero.
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(n, 1)));
    BN_bn2bin(bn_, buf.data());
    size_t len = static_cast<size_t>(n);
    size_t take = std::min<size_t>(len, 32);
    // Aligns the value to the right end: 0x0102 fills out[30] and out[31]. For 2^256, which has 33
    // bytes, the leading 01 is dropped and the result is zero.
    std::copy(buf.begin() + static_cast<long>(len - take), buf.begin() + static_cast<long>(len), out.end() - static_cast<long>(take));
    return out;
}
std::string BigNum::toHex() const {
    // OpenSSL allocates this string, so OPENSSL_free must release it. A null result becomes an
    // empty text instead of a fatal error.
    char* s = BN_bn2hex(bn_);
    std::string r(s ? s : "");
    OPENSSL_free(s);
    return r;
}

}  // namespace tlk::bch
