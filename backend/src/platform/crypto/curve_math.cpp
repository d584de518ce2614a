#include "platform/crypto/curve_math.h"

#include "base/result.h"

#include <algorithm>
#include <utility>

namespace tlk::crypto::curve {
namespace {

U256 sqrTimes(U256 a, int times) {
    while (times-- > 0) a = mulModP(a, a);
    return a;
}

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

// (a * b) mod p for a, b < p. p = 2^256 - 0x1000003D1, so the high half of
// the product folds back in multiplied by that small constant.
U256 mulModP(const U256& a, const U256& b) {
    constexpr uint64_t c = 0x1000003D1;
    uint64_t t[8] = {};
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        unsigned __int128 carry = 0;
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            carry += static_cast<unsigned __int128>(a.w[i]) * b.w[j] + t[i + j];
            t[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        t[i + 4] = static_cast<uint64_t>(carry);
    }
    U256 r;
    unsigned __int128 acc = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<unsigned __int128>(t[i + 4]) * c + t[i];
        r.w[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    // acc < 2^34 is left over: fold it in, and fold once more if that wraps
    // (r is then tiny, so the second fold cannot wrap).
    U256 fold;
    const unsigned __int128 f = acc * c;
    fold.w[0] = static_cast<uint64_t>(f);
    fold.w[1] = static_cast<uint64_t>(f >> 64);
    if (r.add(fold)) r.add(U256{{c, 0, 0, 0}});
    if (r >= kFieldP) r.sub(kFieldP);
    return r;
}

// a^((p+1)/4), the square root of a that is itself a quadratic residue when
// a has a root at all (p = 3 mod 4); the caller checks by squaring. The chain
// builds a^(2^k - 1) for growing k, as (p+1)/4 is mostly runs of ones.
U256 residueRoot(const U256& a) {
    const U256 x2 = mulModP(sqrTimes(a, 1), a);
    const U256 x3 = mulModP(sqrTimes(x2, 1), a);
    const U256 x6 = mulModP(sqrTimes(x3, 3), x3);
    const U256 x9 = mulModP(sqrTimes(x6, 3), x3);
    const U256 x11 = mulModP(sqrTimes(x9, 2), x2);
    const U256 x22 = mulModP(sqrTimes(x11, 11), x11);
    const U256 x44 = mulModP(sqrTimes(x22, 22), x22);
    const U256 x88 = mulModP(sqrTimes(x44, 44), x44);
    const U256 x176 = mulModP(sqrTimes(x88, 88), x88);
    const U256 x220 = mulModP(sqrTimes(x176, 44), x44);
    const U256 x223 = mulModP(sqrTimes(x220, 3), x3);
    U256 t = mulModP(sqrTimes(x223, 23), x22);
    t = mulModP(sqrTimes(t, 6), x2);
    return sqrTimes(t, 2);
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
