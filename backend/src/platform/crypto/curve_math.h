// The one piece of secp256k1 arithmetic that the Bitcoin Cash Schnorr scheme
// needs and the library's public interface does not offer: the Jacobi symbol
// modulo the field prime, which tells whether a point's y is a quadratic
// residue. Numbers are 256-bit unsigned values in four 64-bit limbs, least
// significant first. It runs in variable time, so it is only for public
// values (a point that a signature publishes anyway). Safe from any thread.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>

namespace tlk::crypto::curve {

struct U256 {
    std::array<uint64_t, 4> w{};

    static constexpr U256 fromBytes(const uint8_t b[32]) {
        U256 x;
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 8; ++j) x.w[3 - i] = x.w[3 - i] << 8 | b[8 * i + j];
        return x;
    }
    void toBytes(uint8_t b[32]) const {
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 8; ++j) b[8 * i + j] = static_cast<uint8_t>(w[3 - i] >> (56 - 8 * j));
    }
    bool isZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
    bool isOne() const { return w[0] == 1 && (w[1] | w[2] | w[3]) == 0; }
    auto operator<=>(const U256& o) const {
        for (int i = 3; i > 0; --i)
            if (w[i] != o.w[i]) return w[i] <=> o.w[i];
        return w[0] <=> o.w[0];
    }
    bool operator==(const U256&) const = default;
    // Wrapping difference; the borrow out is returned.
    bool sub(const U256& o) {
        uint64_t borrow = 0;
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const uint64_t d = w[i] - o.w[i] - borrow;
            borrow = (w[i] < o.w[i]) || (w[i] == o.w[i] && borrow);
            w[i] = d;
        }
        return borrow != 0;
    }
    void shr(int k) {
        while (k >= 64) {
            w = {w[1], w[2], w[3], 0};
            k -= 64;
        }
        if (k == 0) return;
        #pragma GCC unroll 4
        for (int i = 0; i < 3; ++i) w[i] = w[i] >> k | w[i + 1] << (64 - k);
        w[3] >>= k;
    }
    int trailingZeros() const {
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            if (w[i]) return 64 * i + std::countr_zero(w[i]);
        return 256;
    }
};

// The field prime p = 2^256 - 2^32 - 977.
inline constexpr U256 kFieldP{{0xFFFFFFFEFFFFFC2Full, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
                               0xFFFFFFFFFFFFFFFFull}};

// The Jacobi symbol (a/p) for a < p: 1 for a non-zero residue, -1 for a
// non-residue, 0 for zero.
int jacobiModP(const U256& a);

}  // namespace tlk::crypto::curve
