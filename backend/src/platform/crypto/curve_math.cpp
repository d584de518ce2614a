#include "platform/crypto/curve_math.h"

#include "base/result.h"

#include <algorithm>
#include <utility>

namespace tlk::crypto::curve {
namespace {

// x / 2^k mod n for x < n and 0 < k < 64: add the multiple of n that clears
// the low k bits (n is odd), then shift them out.
void divPow2ModOrder(U256& x, int k) {
    // -n^-1 mod 2^64 by Newton's iteration.
    static constexpr uint64_t kNegInv = [] {
        uint64_t inv = kOrderN.w[0];
        for (int i = 0; i < 6; ++i) inv *= 2 - kOrderN.w[0] * inv;
        return 0 - inv;
    }();
    const uint64_t t = (x.w[0] * kNegInv) & ((uint64_t{1} << k) - 1);
    uint64_t r[5];
    unsigned __int128 carry = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        carry += static_cast<unsigned __int128>(t) * kOrderN.w[i] + x.w[i];
        r[i] = static_cast<uint64_t>(carry);
        carry >>= 64;
    }
    r[4] = static_cast<uint64_t>(carry);
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) x.w[i] = r[i] >> k | r[i + 1] << (64 - k);
    // (x + t*n) / 2^k < 2n.
    if (x >= kOrderN) x.sub(kOrderN);
}

}  // namespace

// By the binary algorithm: far fewer steps than the exponentiation that
// Euler's criterion needs.
int jacobiModP(const U256& a) {
    U256 x = a, m = kFieldP;
    int t = 1;
    while (!x.isZero()) {
        const int z = x.trailingZeros();
        x.shr(z);
        // (2/m) is -1 when m is 3 or 5 mod 8.
        if ((z & 1) && ((m.w[0] & 7) == 3 || (m.w[0] & 7) == 5)) t = -t;
        if (x < m) {
            // Quadratic reciprocity: both odd.
            std::swap(x, m);
            if ((x.w[0] & 3) == 3 && (m.w[0] & 3) == 3) t = -t;
        }
        x.sub(m);  // both odd: the difference is even
    }
    return m.isOne() ? t : 0;
}

// a^-1 mod n for 0 < a < n, by the binary extended Euclidean algorithm with
// x1 * a = u and x2 * a = v (mod n) kept throughout.
U256 inverseModOrder(const U256& a) {
    U256 u = a, v = kOrderN, x1{{1, 0, 0, 0}}, x2;
    for (;;) {
        if (u.isZero()) fatal("inverse of zero");
        for (int z = u.trailingZeros(); z > 0; z -= 63) {
            const int k = std::min(z, 63);
            u.shr(k);
            divPow2ModOrder(x1, k);
        }
        if (u.isOne()) return x1;
        if (u < v) {
            std::swap(u, v);
            std::swap(x1, x2);
        }
        u.sub(v);  // both odd: the difference is even
        if (x1.sub(x2)) x1.add(kOrderN);
    }
}

}  // namespace tlk::crypto::curve
