/*
 * Runs a three-message key exchange in which writeMessage and readMessage alternate; step_ tells
 * whose turn it is and which keys the message carries. Two running values tie the messages
 * together: h_, a hash of what has been sent so far, which each encryption authenticates, and ck_,
 * which takes in each Diffie-Hellman result and yields the next cipher. Both sides must mix the
 * same bytes in the same order, or the next tag does not verify. After the third message split()
 * derives one cipher per direction from ck_. An error inside a message is final: failed_ stays set
 * and later calls refuse.
 */
#include "platform/netstack/noise.h"

#include "platform/crypto/hash.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace tlk::netstack {
namespace {

constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
// Refusing at this value also keeps ++nonce_ from wrapping to 0 and repeating a nonce under the
// same key.
constexpr uint64_t kReservedNonce = ~uint64_t{0};

// libsodium has to be initialised before its random and key functions are used, and several
// threads may make their first key at the same time, hence call_once.
void noiseSodiumReady() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) fatal("libsodium cannot start");
    });
}

using Hash = std::array<uint8_t, 32>;

// Authenticates a followed by b, so that hkdf2 can join two pieces without copying them into one
// buffer.
Hash hmac(std::span<const uint8_t> key, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    crypto_auth_hmacsha256_update(&st, a.data(), a.size());
    if (!b.empty()) crypto_auth_hmacsha256_update(&st, b.data(), b.size());
    Hash out;
    crypto_auth_hmacsha256_final(&st, out.data());
    crypto::wipe(&st, sizeof st);
    return out;
}

// HKDF with two outputs, as Noise defines it over HMAC-SHA-256.
std::pair<Hash, Hash> hkdf2(const Hash& ck, std::span<const uint8_t> ikm) {
    // Extract, then expand: ck keys the HMAC over ikm, and temp keys out1 over the byte 1 and out2
    // over out1 followed by the byte 2. The order of the pair matters: mixKey takes the first as
    // the new chaining key and the second as the cipher key.
    Hash temp = hmac(ck, ikm);
    const uint8_t one = 1, two = 2;
    Hash out1 = hmac(temp, std::span(&one, 1));
    Hash out2 = hmac(temp, out1, std::span(&two, 1));
    crypto::wipe(temp);
    return {out1, out2};
}

// The counter starts at byte 4: n = 258 (0x0102) gives b[4] = 2 and b[5] = 1, all other bytes 0.
std::array<uint8_t, 12> nonceBytes(uint64_t n) {
    std::array<uint8_t, 12> b{};
    for (int i = 0; i < 8; ++i) b[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    return b;
}

}  // namespace

X25519KeyPair X25519KeyPair::generate() {
    noiseSodiumReady();
    X25519Key secret;
    randombytes_buf(secret.data(), secret.size());
    X25519KeyPair kp = fromSecret(secret);
    crypto::wipe(secret);
    return kp;
}

X25519KeyPair X25519KeyPair::fromSecret(const X25519Key& secret) {
    noiseSodiumReady();
    X25519KeyPair kp;
    kp.secret = secret;
    crypto_scalarmult_base(kp.pub.data(), kp.secret.data());
    return kp;
}

// Pairs are passed and stored by value, so each copy clears its own secret.
X25519KeyPair::~X25519KeyPair() { crypto::wipe(secret); }

NoiseCipher::~NoiseCipher() { crypto::wipe(key_); }

Status NoiseCipher::encrypt(std::span<const uint8_t> ad, std::span<const uint8_t> plaintext, Bytes& out) {
    if (!hasKey_) {
        // Before the first mixKey the text passes through unchanged and the counter stays put; the
        // payload of the first handshake message travels this way.
        out.insert(out.end(), plaintext.begin(), plaintext.end());
        return {};
    }
    if (nonce_ == kReservedNonce) return fail("noise: nonce counter exhausted");
    // out may already hold earlier parts of the message, so the ciphertext starts at its old end.
    // The resize can move the storage, so neither input may point into out.
    const std::size_t at = out.size();
    out.resize(at + plaintext.size() + kNoiseTagSize);
    auto nonce = nonceBytes(nonce_);
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + at, &len, plaintext.data(), plaintext.size(), ad.data(),
                                              ad.size(), nullptr, nonce.data(), key_.data());
    ++nonce_;
    return {};
}

Status NoiseCipher::decrypt(std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext, Bytes& out) {
    if (!hasKey_) {
        out.insert(out.end(), ciphertext.begin(), ciphertext.end());
        return {};
    }
    // Must come before the subtraction below, which would wrap around for a shorter input. Exactly
    // 16 bytes is valid and gives an empty plaintext.
    if (ciphertext.size() < kNoiseTagSize) return fail("noise: message shorter than its tag");
    if (nonce_ == kReservedNonce) return fail("noise: nonce counter exhausted");
    const std::size_t at = out.size();
    out.resize(at + ciphertext.size() - kNoiseTagSize);
    auto nonce = nonceBytes(nonce_);
    unsigned long long len = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data() + at, &len, nullptr, ciphertext.data(),
                                                  ciphertext.size(), ad.data(), ad.size(), nonce.data(),
                                                  key_.data()) != 0) {
        // Takes back the room made for the plaintext, so the caller's buffer is as long as before
        // the call.
        out.resize(at);
        return fail("noise: decryption failed");
    }
    ++nonce_;
    return {};
}

NoiseHandshake::NoiseHandshake(bool initiator, X25519KeyPair localStatic, std::span<const uint8_t> prologue,
                               std::optional<X25519KeyPair> ephemeral)
    : initiator_(initiator), s_(std::move(localStatic)), e_(ephemeral ? *ephemeral : X25519KeyPair::generate()) {
    noiseSodiumReady();
    static_assert(kProtocolName.size() == 32, "the name is the initial hash only when it is 32 bytes");
    std::memcpy(h_.data(), kProtocolName.data(), 32);
    ck_ = h_;
    // Mixed in even when empty, since hashing h_ with no data still changes it and the peer does
    // the same. Prologues that differ show up as a failed tag in the second message.
    mixHash(prologue);
}

// The key pairs and cipher_ clear themselves in their own destructors; only these two are plain
// arrays.
NoiseHandshake::~NoiseHandshake() {
    crypto::wipe(ck_);
    crypto::wipe(h_);
}

// The new h_ is SHA-256 over the old h_ followed by data, so the order of calls counts as much as
// their content.
void NoiseHandshake::mixHash(std::span<const uint8_t> data) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, h_.data(), h_.size());
    crypto_hash_sha256_update(&st, data.data(), data.size());
    crypto_hash_sha256_final(&st, h_.data());
}

void NoiseHandshake::mixKey(std::span<const uint8_t> ikm) {
    auto [ck, k] = hkdf2(ck_, ikm);
    ck_ = ck;
    // The new cipher counts from 0 again, which the fresh key allows.
    cipher_ = NoiseCipher(k);
    crypto::wipe(ck);
    crypto::wipe(k);
}

// The two sides pass different halves and reach the same secret: for es the initiator uses its e_
// with rs_, the responder its s_ with re_.
Status NoiseHandshake::mixDh(const X25519KeyPair& local, const X25519Key& remote) {
    X25519Key shared;
    // libsodium refuses a result of all zeros: the peer sent a low-order point.
    if (crypto_scalarmult(shared.data(), local.secret.data(), remote.data()) != 0)
        return fail("noise: the peer's key is a low-order point");
    mixKey(shared);
    crypto::wipe(shared);
    return {};
}

Status NoiseHandshake::encryptAndHash(std::span<const uint8_t> plaintext, Bytes& out) {
    const std::size_t at = out.size();
    if (auto r = cipher_.encrypt(h_, plaintext, out); !r) return r;
    // Only the new ciphertext is mixed in, not what out held before. It was sealed with the h_
    // from before this step, and the reader repeats both in the same order.
    mixHash(std::span(out).subspan(at));
    return {};
}

Status NoiseHandshake::decryptAndHash(std::span<const uint8_t> ciphertext, Bytes& out) {
    if (auto r = cipher_.decrypt(h_, ciphertext, out); !r) return r;
    mixHash(ciphertext);
    return {};
}

Result<Bytes> NoiseHandshake::writeMessage(std::span<const uint8_t> payload) {
    // Steps 0 and 2 are the initiator's to write and step 1 the responder's; readMessage has the
    // mirrored test. A call out of turn leaves failed_ alone, so the handshake can still go on.
    if (failed_ || done() || (step_ % 2 == 0) != initiator_) return fail("noise: not our turn to write");
    Bytes out;
    auto run = [&]() -> Status {
        switch (step_) {
            case 0:  // -> e
                out.insert(out.end(), e_.pub.begin(), e_.pub.end());
                mixHash(e_.pub);
                break;
            case 1:  // <- e, ee, s, es
                out.insert(out.end(), e_.pub.begin(), e_.pub.end());
                mixHash(e_.pub);
                // This first shared secret gives the first cipher, so the static key after it is
                // sealed while the ephemeral one above went in the clear.
                if (auto r = mixDh(e_, *re_); !r) return r;
                if (auto r = encryptAndHash(s_.pub, out); !r) return r;
                if (auto r = mixDh(s_, *re_); !r) return r;
                break;
            default:  // -> s, se
                // Still under the cipher of the second message, whose payload used counter 0, so
                // this key takes counter 1. The payload below gets a new cipher and counts from 0.
                if (auto r = encryptAndHash(s_.pub, out); !r) return r;
                if (auto r = mixDh(s_, *re_); !r) return r;
        }
        // With an empty payload the three messages are 32, 96 (32 + 48 + 16) and 64 (48 + 16)
        // bytes long.
        return encryptAndHash(payload, out);
    };
    if (auto r = run(); !r) {
        failed_ = true;
        return std::unexpected(r.error());
    }
    // The size is known only once h_ and ck_ have moved on, so a message over the limit ends the
    // handshake.
    if (out.size() > kNoiseMaxMessage) {
        failed_ = true;
        return fail("noise: handshake message too long");
    }
    ++step_;
    return out;
}

Result<Bytes> NoiseHandshake::readMessage(std::span<const uint8_t> msg) {
    if (failed_ || done() || (step_ % 2 == 0) == initiator_) return fail("noise: not our turn to read");
    Bytes payload;
    // A size of 32 means a key in the clear, 48 one sealed with its tag. msg moves past what was
    // taken, so the payload is what remains at the end.
    auto takeKey = [&](std::size_t size, Bytes& plain) -> Status {
        if (msg.size() < size) return fail("noise: handshake message too short");
        plain.clear();
        if (size == 32) {
            plain.assign(msg.begin(), msg.begin() + 32);
            mixHash(plain);
        } else if (auto r = decryptAndHash(msg.first(size), plain); !r) {
            return r;
        }
        msg = msg.subspan(size);
        return {};
    };
    auto toKey = [](const Bytes& b) {
        X25519Key k;
        std::memcpy(k.data(), b.data(), 32);
        return k;
    };
    auto run = [&]() -> Status {
        Bytes key;
        const std::size_t sealed = 32 + kNoiseTagSize;
        switch (step_) {
            case 0:  // -> e
                if (auto r = takeKey(32, key); !r) return r;
                re_ = toKey(key);
                break;
            case 1:  // <- e, ee, s, es
                if (auto r = takeKey(32, key); !r) return r;
                re_ = toKey(key);
                if (auto r = mixDh(e_, *re_); !r) return r;
                if (auto r = takeKey(sealed, key); !r) return r;
                rs_ = toKey(key);
                if (auto r = mixDh(e_, *rs_); !r) return r;
                break;
            default:  // -> s, se
                if (auto r = takeKey(sealed, key); !r) return r;
                rs_ = toKey(key);
                if (auto r = mixDh(e_, *rs_); !r) return r;
        }
        return decryptAndHash(msg, payload);
    };
    if (auto r = run(); !r) {
        failed_ = true;
        // rs_ is set before the payload's tag is checked, so it is dropped here and remoteStatic()
        // does not report a key its sender has not proved to hold.
        rs_.reset();
        return std::unexpected(r.error());
    }
    ++step_;
    return payload;
}

Result<NoiseHandshake::Ciphers> NoiseHandshake::split() const {
    if (!done() || failed_) return fail("noise: the handshake is not done");
    // Both sides derive the same k1 and k2; k1 protects what the initiator sends, so the responder
    // swaps them. Take the ciphers once per connection: a second call gives the same keys with
    // counters back at 0.
    auto [k1, k2] = hkdf2(ck_, {});
    Ciphers c{NoiseCipher(initiator_ ? k1 : k2), NoiseCipher(initiator_ ? k2 : k1)};
    crypto::wipe(k1);
    crypto::wipe(k2);
    return c;
}

}  // namespace tlk::netstack
