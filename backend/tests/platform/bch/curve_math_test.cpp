/*
 * Compares jacobiModP with OpenSSL's BN_kronecker over edge values and a fixed pseudo-random set
 * below the field prime. Samples are made once, converted to big-endian bytes for OpenSSL, and
 * judged by both sides.
 */
#include "platform/crypto/curve_math.h"
#include "platform/crypto/hash.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <vector>

namespace tlk::crypto::curve {
namespace {
namespace curve_math_test {

// OpenSSL's big numbers are the reference.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn toBn(const U256& x) {
    uint8_t b[32];
    x.toBytes(b);
    // Both sides use big-endian bytes here. The null argument makes OpenSSL allocate the number,
    // and Bn frees it.
    return Bn(BN_bin2bn(b, 32, nullptr));
}

std::string hexOf(const U256& x) {
    std::array<uint8_t, 32> b;
    x.toBytes(b.data());
    return toHex(b);
}

// Random values below the modulus, and values at its edges.
std::vector<U256> samples(const U256& mod) {
    // Words run from least to most significant, so {1, 0, 0, 0} is the number one.
    std::vector<U256> out{U256{{1, 0, 0, 0}}, U256{{2, 0, 0, 0}}, U256{{7, 0, 0, 0}}};
    U256 m1 = mod, m2 = mod;
    m1.sub(U256{{1, 0, 0, 0}});
    m2.sub(U256{{2, 0, 0, 0}});
    out.push_back(m1);
    out.push_back(m2);
    out.push_back(U256{{0, 0, 0, 1ull << 63}});
    out.push_back(U256{{~0ull, ~0ull, 0, 0}});
    // The constant seed gives the same samples in each run, so a failure can be repeated.
    std::mt19937_64 rng(12);
    for (int i = 0; i < 300; ++i) {
        U256 x{{rng(), rng(), rng(), rng()}};
        if (i % 3 == 0) x.w[3] = mod.w[3];  // near the modulus
        // One subtraction is enough for the field prime, which is larger than half of 2^256.
        if (x >= mod) x.sub(mod);
        if (!x.isZero()) out.push_back(x);
    }
    return out;
}

TEST(CurveMath, JacobiSymbolsMatchBigNumbers) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    auto p = toBn(kFieldP);
    int residues = 0;
    const auto xs = samples(kFieldP);
    for (const U256& a : xs) {
        const int j = jacobiModP(a);
        EXPECT_EQ(j, BN_kronecker(toBn(a).get(), p.get(), ctx.get())) << hexOf(a);
        residues += j == 1;
    }
    // About half of the values are residues: both outcomes are exercised.
    EXPECT_GT(residues, 100);
    EXPECT_LT(residues, static_cast<int>(xs.size()) - 100);
    // Samples leave out zero, whose symbol is 0, so it is checked here.
    EXPECT_EQ(jacobiModP(U256{}), 0);
}

}  // namespace curve_math_test
}  // namespace
}  // namespace tlk::crypto::curve
