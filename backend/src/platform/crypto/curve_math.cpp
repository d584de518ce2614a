#include "platform/crypto/curve_math.h"

#include <utility>

namespace tlk::crypto::curve {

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

}  // namespace tlk::crypto::curve
