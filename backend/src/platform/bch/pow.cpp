/*
 * Converts targets between their compact 32-bit form and big numbers, and builds chain work, the
 * header check and the next target on those conversions. The compact form keeps at most three
 * leading bytes, so bigToCompact() rounds down.
 */
#include "platform/bch/pow.h"

#include "platform/bch/text_util.h"

namespace tlk::bch {

// The top byte gives the length in bytes, the low 23 bits the leading digits: 0x1d00ffff is 0xffff
// shifted left by 8 * (29 - 3) = 208 bits.
BigNum compactToBig(uint32_t bits, bool* negative, bool* overflow) {
    uint32_t size = bits >> 24;
    uint32_t word = bits & 0x007fffff;
    BigNum n;
    if (size <= 3) {
        n = BigNum(word >> (8 * (3 - size)));
    } else {
        n = BigNum(word) << static_cast<int>(8 * (size - 3));
    }
    if (negative) *negative = word != 0 && (bits & 0x00800000) != 0;
    // Overflow means more than 256 bits: 0xffff at size 33 still fits, 0x10000 does not.
    if (overflow) *overflow = word != 0 && (size > 34 || (word > 0xff && size > 33) || (word > 0xffff && size > 32));
    return n;
}

// 0x80 has size 1 and first gives 0x800000; that sets the sign bit, so it becomes 0x8000 with size
// 2, or 0x02008000.
uint32_t bigToCompact(const BigNum& n) {
    int size = (n.numBits() + 7) / 8;
    uint32_t compact;
    if (size <= 3) {
        compact = static_cast<uint32_t>(n.low64() << (8 * (3 - size)));
    } else {
        compact = static_cast<uint32_t>((n >> (8 * (size - 3))).low64());
    }
    // The mantissa's top bit is the sign: move a set one into the exponent.
    if (compact & 0x00800000) {
        compact >>= 8;
        ++size;
    }
    return compact | (static_cast<uint32_t>(size) << 24);
}

BigNum calcWork(uint32_t bits) {
    bool neg = false;
    BigNum t = compactToBig(bits, &neg);
    if (neg || t.isZero()) return BigNum(0);
    return BigNum::pow2(256) / (t + BigNum(1));
}

BigNum powLimitOf(const ChainParams& params) { return BigNum::fromBigEndian(params.powLimit); }

Status checkProofOfWork(const BlockHash& headerHash, uint32_t bits, const BigNum& ceiling) {
    bool neg = false, over = false;
    BigNum target = compactToBig(bits, &neg, &over);
    if (neg || over || target.isZero())
        return fail(cat("block target difficulty of ", hexOf(bits), " is too low"));
    if (target > ceiling)
        return fail(cat("block target difficulty of ", target.toHex(), " is higher than max of ", ceiling.toHex()));
    BigNum h = BigNum::fromLittleEndian(headerHash);
    if (h > target)
        return fail(cat("block hash of ", h.toHex(), " is higher than expected max of ", target.toHex()));
    return {};
}

// On schedule the exponent is 0 and the target stays; one half-life late gives 65536, a shift of
// 1, and doubles it.
uint32_t asertNextBits(uint32_t anchorBits, int64_t timeDiff, int64_t heightDiff, const BigNum& powLimit,
                       int64_t targetSpacing, int64_t halfLife) {
    BigNum anchorTarget = compactToBig(anchorBits);
    // Fixed point with 16 fractional bits; the division truncates towards
    // zero and the shift below floors, as the algorithm specifies.
    const int64_t exponent = ((timeDiff - targetSpacing * (heightDiff + 1)) * 65536) / halfLife;
    const int64_t shifts = exponent >> 16;
    // The low 16 bits of a negative exponent still give a positive fraction: -32768 becomes shift
    // -1 and fraction 0.5.
    const uint64_t frac = static_cast<uint64_t>(exponent) & 0xffff;
    // 2^frac approximated by a cubic, error below 0.013 %.
    const uint64_t factor =
        65536 + ((195766423245049ull * frac + 971821376ull * frac * frac + 5127ull * frac * frac * frac + (1ull << 47)) >> 48);
    BigNum next = anchorTarget * BigNum(factor);
    if (shifts < 0) {
        // A 256-bit target times the 17-bit factor is below 2^273, so shifts beyond 600 leave
        // zero, which the check below raises to 1.
        next = -shifts > 600 ? BigNum(0) : next >> static_cast<int>(-shifts);
    } else {
        // A huge shift only matters in that the result exceeds the limit.
        if (shifts > 512) return bigToCompact(powLimit);
        next = next << static_cast<int>(shifts);
    }
    next = next >> 16;
    if (next.isZero()) return bigToCompact(BigNum(1));
    if (next > powLimit) return bigToCompact(powLimit);
    return bigToCompact(next);
}

}  // namespace tlk::bch
