// The Noise_XX_25519_ChaChaPoly_SHA256 handshake and its transport ciphers,
// without any I/O: callers hand in and take out whole messages. The peer
// stack frames them (2-byte length) and carries the libp2p payload in them.
//
// Pattern XX:  -> e   <- e, ee, s, es   -> s, se
// ChaChaPoly's 96-bit nonce is 4 zero bytes and the 64-bit counter in
// little-endian order; each direction counts from 0 after the split. The
// counter value 2^64-1 is reserved, so a cipher that reaches it refuses to
// go on. An X25519 result of all zeros (a low-order point) fails the
// handshake. One object belongs to one connection and one thread at a time;
// secrets are wiped when it goes.
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlk::netstack {

using Bytes = std::vector<uint8_t>;
using X25519Key = std::array<uint8_t, 32>;

inline constexpr std::size_t kNoiseTagSize = 16;
inline constexpr std::size_t kNoiseMaxMessage = 65535;
inline constexpr std::size_t kNoiseMaxPlaintext = kNoiseMaxMessage - kNoiseTagSize;

struct X25519KeyPair {
    X25519Key secret{};
    X25519Key pub{};

    static X25519KeyPair generate();
    static X25519KeyPair fromSecret(const X25519Key& secret);
    ~X25519KeyPair();
    X25519KeyPair() = default;
    X25519KeyPair(const X25519KeyPair&) = default;
    X25519KeyPair& operator=(const X25519KeyPair&) = default;
};

// One direction's ChaChaPoly key with its nonce counter.
class NoiseCipher {
public:
    NoiseCipher() = default;
    explicit NoiseCipher(const std::array<uint8_t, 32>& key) : key_(key), hasKey_(true) {}
    ~NoiseCipher();
    NoiseCipher(const NoiseCipher&) = default;
    NoiseCipher& operator=(const NoiseCipher&) = default;

    bool hasKey() const { return hasKey_; }
    uint64_t nonce() const { return nonce_; }
    // Appends the ciphertext (plaintext size + 16) to out.
    Status encrypt(std::span<const uint8_t> ad, std::span<const uint8_t> plaintext, Bytes& out);
    // Appends the plaintext to out; a failed tag leaves the counter where it was.
    Status decrypt(std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext, Bytes& out);

    void setNonceForTesting(uint64_t n) { nonce_ = n; }

private:
    std::array<uint8_t, 32> key_{};
    bool hasKey_ = false;
    uint64_t nonce_ = 0;
};

class NoiseHandshake {
public:
    // prologue: empty for the peer stack; the published test vectors set one.
    // ephemeral: a fixed ephemeral key for the test vectors; fresh otherwise.
    NoiseHandshake(bool initiator, X25519KeyPair localStatic, std::span<const uint8_t> prologue = {},
                   std::optional<X25519KeyPair> ephemeral = std::nullopt);
    ~NoiseHandshake();
    NoiseHandshake(const NoiseHandshake&) = delete;
    NoiseHandshake& operator=(const NoiseHandshake&) = delete;

    // The next handshake message carrying payload, when it is our turn.
    Result<Bytes> writeMessage(std::span<const uint8_t> payload);
    // The payload of the peer's next handshake message.
    Result<Bytes> readMessage(std::span<const uint8_t> message);

    bool done() const { return step_ == 3; }
    bool initiator() const { return initiator_; }
    // The peer's static key, once its message carried it.
    const std::optional<X25519Key>& remoteStatic() const { return rs_; }
    const X25519Key& localStaticPublic() const { return s_.pub; }
    const std::array<uint8_t, 32>& handshakeHash() const { return h_; }

    // After the third message: the ciphers to send and to receive with.
    struct Ciphers {
        NoiseCipher send;
        NoiseCipher receive;
    };
    Result<Ciphers> split() const;

private:
    void mixHash(std::span<const uint8_t> data);
    void mixKey(std::span<const uint8_t> ikm);
    Status mixDh(const X25519KeyPair& local, const X25519Key& remote);
    Status encryptAndHash(std::span<const uint8_t> plaintext, Bytes& out);
    Status decryptAndHash(std::span<const uint8_t> ciphertext, Bytes& out);

    bool initiator_;
    int step_ = 0;  // messages processed so far
    bool failed_ = false;
    X25519KeyPair s_;
    X25519KeyPair e_;
    std::optional<X25519Key> re_;
    std::optional<X25519Key> rs_;
    std::array<uint8_t, 32> h_{};
    std::array<uint8_t, 32> ck_{};
    NoiseCipher cipher_;
};

}  // namespace tlk::netstack
