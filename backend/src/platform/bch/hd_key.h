// BIP32 hierarchical deterministic keys: the master key from a seed, private
// and public child derivation, the public form, and the xprv/xpub (tprv/tpub)
// text forms. Values are plain data; private key bytes are wiped when an
// ExtendedKey is destroyed. Any thread.
#pragma once

#include "base/result.h"
#include "platform/bch/chain_params.h"
#include "platform/crypto/ec_key.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tlk::bch {

constexpr uint32_t kHardenedKeyStart = 0x80000000;

// A default-constructed key is an empty placeholder: it prints as "" and
// derives nothing.
class ExtendedKey {
public:
    // BIP32 master key; the network decides the text form's version bytes.
    static Result<ExtendedKey> fromSeed(std::span<const uint8_t> seed, const ChainParams& params);
    // Parses an xprv/xpub/tprv/tpub text of the given network.
    static Result<ExtendedKey> parse(std::string_view text, const ChainParams& params);

    bool isPrivate() const { return priv_.has_value(); }
    Result<ExtendedKey> child(uint32_t index) const;
    // The public form (a public key stays as it is).
    ExtendedKey neuter() const;

    crypto::PublicKey publicKey() const { return pub_; }
    // Fails for a public extended key.
    Result<crypto::PrivateKey> privateKey() const;
    std::array<uint8_t, 20> pubKeyHash() const;

    uint8_t depth() const { return depth_; }
    uint32_t childNumber() const { return childNumber_; }
    const std::array<uint8_t, 32>& chainCode() const { return chainCode_; }
    const ChainParams& params() const { return *params_; }

    // Base58Check text (xprv for private keys, xpub for public ones).
    std::string String() const;

private:
    const ChainParams* params_ = nullptr;
    uint8_t depth_ = 0;
    std::array<uint8_t, 4> parentFingerprint_{};
    uint32_t childNumber_ = 0;
    std::array<uint8_t, 32> chainCode_{};
    std::optional<crypto::PrivateKey> priv_;
    crypto::PublicKey pub_;
};

}  // namespace tlk::bch
