#include "platform/crypto/ec_key.h"

#include "base/random.h"
#include "platform/crypto/curve_math.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <cstring>

namespace tlk::crypto {
namespace {

static_assert(sizeof(secp256k1_pubkey) == 64);

// One context for the process: the library allows concurrent use of a context
// for signing and verifying once it is set up.
const secp256k1_context* ctx() {
    static const secp256k1_context* c = [] {
        secp256k1_context* x = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
        if (!x) fatal("secp256k1 context unavailable");
        auto seed = random::secureBytes(32);
        if (!secp256k1_context_randomize(x, seed.data())) fatal("secp256k1 context randomisation failed");
        wipe(seed);
        return x;
    }();
    return c;
}

// A default-constructed key holds zeros, which the library takes as an
// illegal argument and answers by ending the process: such a key is refused
// before it gets there.
bool isPlaceholder(const PublicKey& p) {
    return std::all_of(p.raw().begin(), p.raw().end(), [](uint8_t x) { return x == 0; });
}

secp256k1_pubkey toLib(const PublicKey& p) {
    secp256k1_pubkey k;
    std::memcpy(k.data, p.raw().data(), 64);
    return k;
}

PublicKey fromLib(const secp256k1_pubkey& k) {
    std::array<uint8_t, 64> raw;
    std::memcpy(raw.data(), k.data, 64);
    return PublicKey::fromRaw(raw);
}

// RFC 6979 HMAC-SHA256 generator as libsecp256k1 runs it (key material is the
// concatenation of secret key, message and algorithm tag).
class Rfc6979 {
public:
    explicit Rfc6979(std::span<const uint8_t> seed) {
        v_.fill(0x01);
        k_.fill(0x00);
        step(0x00, seed);
        step(0x01, seed);
    }
    ~Rfc6979() {
        wipe(v_);
        wipe(k_);
    }
    void generate(uint8_t out[32]) {
        if (retry_) {
            Bytes in(v_.begin(), v_.end());
            in.push_back(0x00);
            k_ = hmacSha256(k_, in);
            v_ = hmacSha256(k_, v_);
        }
        v_ = hmacSha256(k_, v_);
        std::memcpy(out, v_.data(), 32);
        retry_ = true;
    }

private:
    void step(uint8_t sep, std::span<const uint8_t> seed) {
        Bytes in(v_.begin(), v_.end());
        in.push_back(sep);
        in.insert(in.end(), seed.begin(), seed.end());
        k_ = hmacSha256(k_, in);
        wipe(in);
        v_ = hmacSha256(k_, v_);
    }
    Hash256 v_{}, k_{};
    bool retry_ = false;
};

const uint8_t kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                            0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
const uint8_t kFieldP[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};

bool lessThan(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 32) < 0; }
bool isZero(const uint8_t* a) { return std::all_of(a, a + 32, [](uint8_t x) { return x == 0; }); }

// x mod n for a 256-bit x (one subtraction suffices since 2^256 < 2n).
void reduceModOrder(uint8_t x[32]) {
    if (lessThan(x, kOrder)) return;
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int d = int(x[i]) - int(kOrder[i]) - borrow;
        borrow = d < 0;
        x[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
    }
}

// Quadratic residuosity of a field element.
bool isQuadResidue(const uint8_t y[32]) { return curve::jacobiModP(curve::U256::fromBytes(y)) == 1; }

Hash256 schnorrChallenge(const uint8_t rx[32], const std::array<uint8_t, 33>& pub, const Hash256& msg) {
    uint8_t buf[32 + 33 + 32];
    std::memcpy(buf, rx, 32);
    std::memcpy(buf + 32, pub.data(), 33);
    std::memcpy(buf + 65, msg.data(), 32);
    return sha256(buf);
}

// Whether R is the point a signature names: x equal to rx, y a residue.
bool isSignaturePoint(const secp256k1_pubkey& R, const uint8_t rx[32]) {
    uint8_t rser[65];
    size_t rlen = sizeof rser;
    secp256k1_ec_pubkey_serialize(ctx(), rser, &rlen, &R, SECP256K1_EC_UNCOMPRESSED);
    return std::memcmp(rser + 1, rx, 32) == 0 && isQuadResidue(rser + 33);
}

}  // namespace

PrivateKey::~PrivateKey() { wipe(d_); }

Result<PrivateKey> PrivateKey::fromBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != 32) return fail("private key must be 32 bytes");
    if (!secp256k1_ec_seckey_verify(ctx(), bytes.data())) return fail("private key out of range");
    PrivateKey k;
    std::copy(bytes.begin(), bytes.end(), k.d_.begin());
    return k;
}

PublicKey PrivateKey::publicKey() const {
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_create(ctx(), &pk, d_.data())) fatal("public key of an invalid private key");
    return fromLib(pk);
}

Result<PublicKey> PublicKey::parse(std::span<const uint8_t> bytes) {
    if (bytes.size() != 33 && bytes.size() != 65) return fail("public key must be 33 or 65 bytes");
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_parse(ctx(), &pk, bytes.data(), bytes.size())) return fail("invalid public key");
    return fromLib(pk);
}

std::array<uint8_t, 33> PublicKey::compressed() const {
    std::array<uint8_t, 33> out{};
    if (isPlaceholder(*this)) return out;
    size_t len = out.size();
    auto k = toLib(*this);
    secp256k1_ec_pubkey_serialize(ctx(), out.data(), &len, &k, SECP256K1_EC_COMPRESSED);
    return out;
}

std::array<uint8_t, 65> PublicKey::uncompressed() const {
    std::array<uint8_t, 65> out{};
    if (isPlaceholder(*this)) return out;
    size_t len = out.size();
    auto k = toLib(*this);
    secp256k1_ec_pubkey_serialize(ctx(), out.data(), &len, &k, SECP256K1_EC_UNCOMPRESSED);
    return out;
}

Bytes signEcdsa(const PrivateKey& key, const Hash256& msg) {
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_sign(ctx(), &sig, msg.data(), key.bytes().data(), secp256k1_nonce_function_rfc6979,
                              nullptr))
        fatal("ECDSA signing failed");
    Bytes der(72);
    size_t len = der.size();
    secp256k1_ecdsa_signature_serialize_der(ctx(), der.data(), &len, &sig);
    der.resize(len);
    return der;
}

bool verifyEcdsa(const PublicKey& key, std::span<const uint8_t> der, const Hash256& msg) {
    if (isPlaceholder(key)) return false;
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_signature_parse_der(ctx(), &sig, der.data(), der.size())) return false;
    // verify() itself refuses a high S, which is the rule we want.
    auto pk = toLib(key);
    return secp256k1_ecdsa_verify(ctx(), &sig, msg.data(), &pk) == 1;
}

std::array<uint8_t, 64> signSchnorr(const PrivateKey& key, const Hash256& msg) {
    static const uint8_t kAlgo16[16] = {'S', 'c', 'h', 'n', 'o', 'r', 'r', '+',
                                        'S', 'H', 'A', '2', '5', '6', ' ', ' '};
    uint8_t seed[32 + 32 + 16];
    std::memcpy(seed, key.bytes().data(), 32);
    std::memcpy(seed + 32, msg.data(), 32);
    std::memcpy(seed + 64, kAlgo16, 16);
    Rfc6979 rng(seed);
    wipe(seed, sizeof seed);

    uint8_t k[32];
    do {
        rng.generate(k);
    } while (isZero(k) || !lessThan(k, kOrder));

    secp256k1_pubkey r;
    if (!secp256k1_ec_pubkey_create(ctx(), &r, k)) fatal("Schnorr nonce point failed");
    uint8_t rser[65];
    size_t rlen = sizeof rser;
    secp256k1_ec_pubkey_serialize(ctx(), rser, &rlen, &r, SECP256K1_EC_UNCOMPRESSED);
    if (!isQuadResidue(rser + 33) && !secp256k1_ec_seckey_negate(ctx(), k)) fatal("Schnorr nonce negation failed");

    std::array<uint8_t, 64> sig{};
    std::memcpy(sig.data(), rser + 1, 32);
    Hash256 e = schnorrChallenge(rser + 1, key.publicKey().compressed(), msg);
    reduceModOrder(e.data());

    // s = k + e*x mod n
    uint8_t ex[32];
    std::memcpy(ex, key.bytes().data(), 32);
    bool exZero = isZero(e.data());
    if (!exZero && !secp256k1_ec_seckey_tweak_mul(ctx(), ex, e.data())) fatal("Schnorr scalar product failed");
    uint8_t s[32];
    std::memcpy(s, k, 32);
    if (!exZero && !secp256k1_ec_seckey_tweak_add(ctx(), s, ex)) {
        // k + e*x == 0 mod n: s is zero, which a verifier handles as s*G = infinity.
        std::memset(s, 0, 32);
    }
    std::memcpy(sig.data() + 32, s, 32);
    wipe(k, sizeof k);
    wipe(ex, sizeof ex);
    wipe(s, sizeof s);
    return sig;
}

namespace {

// R = s*G - e*P in two library multiplications and a sum; only for the
// degenerate inputs the single-multiplication path below cannot express.
bool verifyByParts(const PublicKey& key, const uint8_t rx[32], const uint8_t s[32], const Hash256& e) {
    secp256k1_pubkey parts[2];
    int n = 0;
    if (!isZero(s)) {
        if (!secp256k1_ec_pubkey_create(ctx(), &parts[n], s)) return false;
        ++n;
    }
    if (!isZero(e.data())) {
        uint8_t negE[32];
        std::memcpy(negE, e.data(), 32);
        if (!secp256k1_ec_seckey_negate(ctx(), negE)) return false;
        parts[n] = toLib(key);
        if (!secp256k1_ec_pubkey_tweak_mul(ctx(), &parts[n], negE)) return false;
        ++n;
    }
    if (n == 0) return false;  // R would be the point at infinity
    secp256k1_pubkey R = parts[0];
    if (n == 2) {
        const secp256k1_pubkey* ptrs[2] = {&parts[0], &parts[1]};
        if (!secp256k1_ec_pubkey_combine(ctx(), &R, ptrs, 2)) return false;  // infinity
    }
    return isSignaturePoint(R, rx);
}

}  // namespace

// R = s*G - e*P in one double multiplication, borrowed from public key
// recovery: for the point K with x = k (k = K.x mod n), recovery computes
// (s'*K - m'*G) / k. With K = P, s' = -e*k and m' = -s*k that is exactly R, and
// the library's multiplication shares its doublings between G and P where
// computing s*G and e*P apart costs two multiplications.
bool verifySchnorr(const PublicKey& key, std::span<const uint8_t> sig, const Hash256& msg) {
    if (sig.size() != 64 || isPlaceholder(key)) return false;
    const uint8_t* rx = sig.data();
    const uint8_t* s = sig.data() + 32;
    if (!lessThan(rx, kFieldP) || !lessThan(s, kOrder)) return false;
    const auto pub = key.compressed();
    Hash256 e = schnorrChallenge(rx, pub, msg);
    reduceModOrder(e.data());

    uint8_t k[32];
    std::memcpy(k, pub.data() + 1, 32);
    const bool kAboveOrder = !lessThan(k, kOrder);
    reduceModOrder(k);
    if (isZero(k) || isZero(e.data())) return verifyByParts(key, rx, s, e);
    const int recid = (pub[0] == 0x03 ? 1 : 0) | (kAboveOrder ? 2 : 0);

    uint8_t compact[64];
    uint8_t* sPrime = compact + 32;
    uint8_t mPrime[32] = {};
    std::memcpy(compact, k, 32);
    std::memcpy(sPrime, k, 32);
    if (!secp256k1_ec_seckey_tweak_mul(ctx(), sPrime, e.data()) || !secp256k1_ec_seckey_negate(ctx(), sPrime))
        return false;
    if (!isZero(s)) {
        std::memcpy(mPrime, k, 32);
        if (!secp256k1_ec_seckey_tweak_mul(ctx(), mPrime, s) || !secp256k1_ec_seckey_negate(ctx(), mPrime))
            return false;
    }
    secp256k1_ecdsa_recoverable_signature rsig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx(), &rsig, compact, recid)) return false;
    secp256k1_pubkey R;
    if (!secp256k1_ecdsa_recover(ctx(), &R, &rsig, mPrime)) return false;  // R is the point at infinity
    return isSignaturePoint(R, rx);
}

Result<PrivateKey> tweakAdd(const PrivateKey& key, std::span<const uint8_t> tweak) {
    if (tweak.size() != 32) return fail("tweak must be 32 bytes");
    std::array<uint8_t, 32> d = key.bytes();
    if (!secp256k1_ec_seckey_tweak_add(ctx(), d.data(), tweak.data())) {
        wipe(d);
        return fail("invalid key tweak");
    }
    auto r = PrivateKey::fromBytes(d);
    wipe(d);
    return r;
}

Result<PublicKey> tweakAdd(const PublicKey& key, std::span<const uint8_t> tweak) {
    if (tweak.size() != 32) return fail("tweak must be 32 bytes");
    if (isPlaceholder(key)) return fail("invalid public key");
    auto pk = toLib(key);
    if (!secp256k1_ec_pubkey_tweak_add(ctx(), &pk, tweak.data())) return fail("invalid key tweak");
    return fromLib(pk);
}

}  // namespace tlk::crypto
