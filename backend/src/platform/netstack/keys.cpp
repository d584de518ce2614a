/*
 * Reads, writes and uses RSA keys through OpenSSL and Ed25519 keys through libsodium. Both
 * fromProtobuf functions first split the key message into type and data, then branch on the type
 * and validate the data before a key object exists, so the later methods need not check it again.
 * A PrivateKey holds either rsa_ or ed_, and its methods choose the algorithm by whether ed_ is
 * set. OpenSSL reports errors through a per-thread queue, which the code here empties after
 * failures so that old entries do not turn up in a later message.
 */
#include "platform/netstack/keys.h"

#include "platform/crypto/hash.h"
#include "platform/netstack/varint.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <array>
#include <mutex>

namespace tlk::netstack {

// Held through a shared_ptr, so copying a PrivateKey makes no second copy of the secret and the
// wipe runs once, when the last owner goes.
struct PrivateKey::Ed25519Secret {
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};  // seed, then public key
    ~Ed25519Secret() { crypto::wipe(sk); }
};

namespace {

constexpr std::size_t kEd25519PublicBytes = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kEd25519SecretBytes = crypto_sign_SECRETKEYBYTES;

using PkeyPtr = std::shared_ptr<evp_pkey_st>;
// Takes over the caller's reference, so the raw pointer must not be freed afterwards.
PkeyPtr own(EVP_PKEY* k) { return PkeyPtr(k, EVP_PKEY_free); }

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Reads and then empties the thread's error queue, so call it once per failure and before any
// other OpenSSL call. With nothing queued the result is just the given text.
std::string sslError(const char* what) {
    char buf[256];
    // The last entry says what finally failed; decoders leave earlier ones
    // for each format they tried.
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0) return what;
    ERR_error_string_n(e, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

void sodiumReady() {
    static std::once_flag once;
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. Threads that arrive during the first call wait for it to finish.
    std::call_once(once, [] {
        if (sodium_init() < 0) fatal("libsodium cannot start");
    });
}

// The data is a view into the parsed input, which must outlive this struct; callers copy what they
// keep.
struct KeyMessage {
    uint64_t type = 0;
    std::span<const uint8_t> data;
};

// The key message {1 Type, 2 Data}; fields of other numbers are skipped as
// protobuf decoders do, and the last of a repeated field wins.
Result<KeyMessage> parseKeyMessage(std::span<const uint8_t> in, std::size_t limit) {
    if (in.size() > limit) return fail("key message too long (" + std::to_string(in.size()) + " bytes)");
    KeyMessage m;
    bool haveType = false, haveData = false;
    std::size_t pos = 0;
    while (pos < in.size()) {
        auto tag = readUvarint(in, pos);
        if (!tag) return fail("key message truncated");
        // A tag holds the field number above three bits of wire type: 0x08 is field 1 as a varint,
        // 0x12 is field 2 as length-prefixed bytes.
        uint64_t field = *tag >> 3, wire = *tag & 7;
        if (wire == 0) {
            auto v = readUvarint(in, pos);
            if (!v) return fail("key message truncated");
            if (field == 1) m.type = *v, haveType = true;
        } else if (wire == 2) {
            auto len = readUvarint(in, pos);
            // The length is compared with the bytes left, not added to pos, because a huge length
            // could wrap the sum round and pass.
            if (!len || *len > in.size() - pos) return fail("key message truncated");
            if (field == 2) m.data = in.subspan(pos, *len), haveData = true;
            pos += *len;
        } else if (wire == 1 || wire == 5) {
            std::size_t n = wire == 1 ? 8 : 4;
            if (n > in.size() - pos) return fail("key message truncated");
            pos += n;
        } else {
            return fail("key message has an invalid wire type");
        }
        // Skipping is for unknown fields alone. A Type or Data field with the wrong wire type is
        // refused, as is field number 0, which protobuf does not allow.
        if ((field == 1 && wire != 0) || (field == 2 && wire != 2) || field == 0)
            return fail("key message has an invalid field");
    }
    if (!haveType || !haveData) return fail("key message lacks its type or data");
    // An unknown number is still a valid KeyType value, since the enum has a fixed 64-bit base;
    // keyTypeName then prints it as a decimal.
    if (m.type != static_cast<uint64_t>(KeyType::RSA) && m.type != static_cast<uint64_t>(KeyType::Ed25519))
        return fail("unsupported key type: " + keyTypeName(static_cast<KeyType>(m.type)));
    return m;
}

// Writes the fields in fixed order with no extras, because peer ids hash these bytes. A 32-byte
// Ed25519 key gives 08 01 12 20 and then the key, 36 bytes in all. The 16 spare bytes reserved
// cover both tags and both varints, so the vector never reallocates and leaves no stray copy of a
// private key behind.
Bytes keyMessage(KeyType type, std::span<const uint8_t> data) {
    Bytes out;
    out.reserve(data.size() + 16);
    out.push_back(0x08);
    appendUvarint(out, static_cast<uint64_t>(type));
    out.push_back(0x12);
    appendUvarint(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Status checkRsaSize(EVP_PKEY* k) {
    // The PKIX decoder accepts other algorithms too, so the key's own type has to be checked,
    // whatever the message's Type field said.
    if (EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) return fail("key is not an RSA key");
    int bits = EVP_PKEY_get_bits(k);
    if (bits < kMinRsaBits || bits > kMaxRsaBits)
        return fail("RSA key of " + std::to_string(bits) + " bits; 2048 to 8192 are accepted");
    return {};
}

Result<Bytes> pkixOf(EVP_PKEY* k) {
    unsigned char* buf = nullptr;
    // Given a null buffer pointer, OpenSSL allocates the output itself, so it must be released
    // with OPENSSL_free once copied.
    int n = i2d_PUBKEY(k, &buf);
    if (n <= 0) return fail(sslError("cannot encode the RSA public key"));
    Bytes out(buf, buf + n);
    OPENSSL_free(buf);
    return out;
}

// PKIX DER of an RSA key, in its one DER form: a BER variant would give the
// same key a second peer id.
Result<PkeyPtr> parsePkix(std::span<const uint8_t> der) {
    const unsigned char* p = der.data();
    EVP_PKEY* raw = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (!raw) return fail(sslError("invalid PKIX public key"));
    ERR_clear_error();
    auto k = own(raw);
    // The decoder moves p past what it consumed, so any other end position means extra bytes
    // followed the key.
    if (p != der.data() + der.size()) return fail("PKIX public key has trailing bytes");
    if (auto ok = checkRsaSize(k.get()); !ok) return fail(ok.error());
    // Encoding the parsed key again yields the DER form, and any difference from the input exposes
    // another encoding.
    auto again = pkixOf(k.get());
    if (!again) return fail(again.error());
    if (!std::equal(again->begin(), again->end(), der.begin(), der.end()))
        return fail("PKIX public key is not in DER form");
    return k;
}

}  // namespace

std::string keyTypeName(KeyType type) {
    switch (type) {
        case KeyType::RSA: return "RSA";
        case KeyType::Ed25519: return "Ed25519";
        case KeyType::Secp256k1: return "Secp256k1";
        case KeyType::ECDSA: return "ECDSA";
    }
    return std::to_string(static_cast<uint64_t>(type));
}

Result<PublicKey> PublicKey::fromProtobuf(std::span<const uint8_t> message) {
    auto m = parseKeyMessage(message, kMaxPublicKeyMessage);
    if (!m) return fail(m.error());
    // Copied because the parsed data points into the caller's message. For RSA, parsePkix proves
    // these bytes equal to the key's own DER encoding, so they can be stored as they came and
    // compared by operator==.
    Bytes data(m->data.begin(), m->data.end());
    if (m->type == static_cast<uint64_t>(KeyType::Ed25519)) {
        if (data.size() != kEd25519PublicBytes) return fail("Ed25519 public key must be 32 bytes");
        return PublicKey(KeyType::Ed25519, std::move(data), nullptr);
    }
    auto k = parsePkix(data);
    if (!k) return fail(k.error());
    return PublicKey(KeyType::RSA, std::move(data), std::move(*k));
}

Bytes PublicKey::toProtobuf() const { return keyMessage(type_, data_); }

bool PublicKey::verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const {
    if (type_ == KeyType::Ed25519) {
        sodiumReady();
        // The libsodium call takes no signature length and reads 64 bytes, so a shorter signature
        // must be turned away first.
        if (signature.size() != crypto_sign_BYTES) return false;
        return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), data_.data()) == 0;
    }
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and possibly a negative value for
    // an error, so the test is for exactly 1. A mismatch can also leave queued errors, which are
    // cleared below.
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, rsa_.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    ERR_clear_error();
    return ok;
}

// The size is not held to kMinRsaBits here, but fromProtobuf does so: a smaller key works in
// memory, yet its stored message is refused when read back.
Result<PrivateKey> PrivateKey::generateRsa(int bits) {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    if (!raw) return fail(sslError("cannot generate an RSA key"));
    auto k = own(raw);
    auto pkix = pkixOf(k.get());
    if (!pkix) return fail(pkix.error());
    // The public half shares the same OpenSSL key. It takes its copy of k before k is moved into
    // the private key on the next line.
    PublicKey pub(KeyType::RSA, std::move(*pkix), k);
    return PrivateKey(std::move(pub), std::move(k), nullptr);
}

Result<PrivateKey> PrivateKey::fromProtobuf(std::span<const uint8_t> message) {
    auto m = parseKeyMessage(message, kMaxPrivateKeyMessage);
    if (!m) return fail(m.error());
    if (m->type == static_cast<uint64_t>(KeyType::Ed25519)) {
        sodiumReady();
        // This check must come first: the seed is read from the first 32 bytes and the public half
        // is compared from byte 32 on, neither with a length check of its own.
        if (m->data.size() != kEd25519SecretBytes) return fail("Ed25519 private key must be 64 bytes");
        auto secret = std::make_shared<Ed25519Secret>();
        std::array<uint8_t, kEd25519PublicBytes> pk{};
        // Rebuilt from the seed: a stored public half that does not belong to
        // it would make every signature invalid.
        crypto_sign_seed_keypair(pk.data(), secret->sk.data(), m->data.data());
        if (!std::equal(pk.begin(), pk.end(), m->data.begin() + 32))
            return fail("Ed25519 private key does not match its public half");
        PublicKey pub(KeyType::Ed25519, Bytes(pk.begin(), pk.end()), nullptr);
        return PrivateKey(std::move(pub), nullptr, std::move(secret));
    }
    const unsigned char* p = m->data.data();
    EVP_PKEY* raw = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(m->data.size()));
    if (!raw) return fail(sslError("invalid PKCS#1 private key"));
    ERR_clear_error();
    auto k = own(raw);
    if (p != m->data.data() + m->data.size()) return fail("PKCS#1 private key has trailing bytes");
    if (auto ok = checkRsaSize(k.get()); !ok) return fail(ok.error());
    // Confirms that the private and public parts belong together; a damaged stored key could
    // otherwise load and produce signatures that do not verify.
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new(k.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return fail(sslError("RSA private key is inconsistent"));
    auto pkix = pkixOf(k.get());
    if (!pkix) return fail(pkix.error());
    PublicKey pub(KeyType::RSA, std::move(*pkix), k);
    return PrivateKey(std::move(pub), std::move(k), nullptr);
}

Result<Bytes> PrivateKey::toProtobuf() const {
    if (ed_) return keyMessage(KeyType::Ed25519, ed_->sk);
    unsigned char* buf = nullptr;
    int n = i2d_PrivateKey(rsa_.get(), &buf);
    if (n <= 0) return fail(sslError("cannot encode the RSA private key"));
    Bytes out = keyMessage(KeyType::RSA, std::span<const uint8_t>(buf, static_cast<std::size_t>(n)));
    // The temporary DER holds the private key, so it is overwritten before it is freed.
    OPENSSL_clear_free(buf, static_cast<std::size_t>(n));
    return out;
}

Result<Bytes> PrivateKey::sign(std::span<const uint8_t> message) const {
    // No sodiumReady call is needed, because ed_ is set only by fromProtobuf, which has already
    // made it.
    if (ed_) {
        Bytes sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), ed_->sk.data());
        return sig;
    }
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    std::size_t len = 0;
    // The first EVP_DigestSign, with no output buffer, only asks for the largest signature size,
    // 256 bytes for RSA-2048. The second signs and sets len to the size really written, to which
    // the result is trimmed.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, rsa_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
        return fail(sslError("cannot sign"));
    Bytes sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
        return fail(sslError("cannot sign"));
    sig.resize(len);
    return sig;
}

}  // namespace tlk::netstack
