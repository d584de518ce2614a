// Arbitrary-precision unsigned arithmetic for targets, chain work and the
// difficulty rules, over OpenSSL's BIGNUM. Values are immutable from the
// outside; every operation returns a new value. Safe from any thread (each
// value is owned by one object; scratch space is per thread).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>

struct bignum_st;

namespace tlk::bch {

class BigNum {
public:
    BigNum();
    explicit BigNum(uint64_t v);
    ~BigNum();
    BigNum(const BigNum& o);
    BigNum& operator=(const BigNum& o);
    BigNum(BigNum&& o) noexcept;
    BigNum& operator=(BigNum&& o) noexcept;

    static BigNum fromBigEndian(std::span<const uint8_t> bytes);
    static BigNum fromLittleEndian(std::span<const uint8_t> bytes);
    static BigNum pow2(int bits);

    BigNum operator+(const BigNum& o) const;
    BigNum operator-(const BigNum& o) const;  // the caller keeps it non-negative
    BigNum operator*(const BigNum& o) const;
    BigNum operator/(const BigNum& o) const;  // truncating; division by zero is fatal
    BigNum operator%(const BigNum& o) const;  // remainder of that division
    BigNum operator<<(int n) const;
    BigNum operator>>(int n) const;
    std::strong_ordering operator<=>(const BigNum& o) const;
    bool operator==(const BigNum& o) const { return (*this <=> o) == 0; }

    bool isZero() const;
    int numBits() const;
    // The low 64 bits.
    uint64_t low64() const;
    // 32 bytes big-endian; values above 2^256 keep their low 256 bits.
    std::array<uint8_t, 32> toBigEndian32() const;
    std::string toHex() const;

private:
    bignum_st* bn_;
};

}  // namespace tlk::bch
