/*
 * Turns keys into 256-bit ids and compares ids byte by byte from the most significant end, so the
 * first differing byte settles both prefix length and order.
 */
#include "platform/netstack/kad_id.h"

#include "platform/crypto/hash.h"

#include <bit>

namespace tlk::netstack {

KadId kadIdOf(std::span<const uint8_t> key) { return crypto::sha256(key); }

int commonPrefixLength(const KadId& a, const KadId& b) {
    // If byte 2 is the first to differ, with XOR 0x10, the result is 16 + 3 = 19.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (uint8_t x = a[i] ^ b[i]) return static_cast<int>(i * 8) + std::countl_zero(x);
    return 256;
}

KadId kadDistance(const KadId& a, const KadId& b) {
    KadId d;
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = a[i] ^ b[i];
    return d;
}

bool kadCloser(const KadId& a, const KadId& b, const KadId& target) {
    for (std::size_t i = 0; i < target.size(); ++i) {
        const uint8_t da = a[i] ^ target[i];
        const uint8_t db = b[i] ^ target[i];
        if (da != db) return da < db;
    }
    // Equal ids are not closer than each other, which keeps this a strict ordering fit for
    // sorting.
    return false;
}

}  // namespace tlk::netstack
