/*
 * Derives BIP32 key trees and converts their nodes to and from Base58Check text. A node comes from
 * a seed, from a parent's child() or from parse(), and holds a public key, a chain code and,
 * unless neutered, the private key. Whether the private key is present decides which derivations
 * are possible and which version is written. Buffers that held key material are wiped before they
 * go out of use.
 */
#include "platform/bch/hd_key.h"

#include "platform/bch/base58.h"
#include "platform/crypto/hash.h"

#include <cstring>

namespace tlk::bch {
namespace {

struct Versions {
    uint32_t priv, pub;
};

// BIP32 version bytes: the main network's xprv/xpub, tprv/tpub elsewhere.
Versions versionsOf(const ChainParams& p) {
    // Every name other than "mainnet" shares the second pair, so the text cannot tell those
    // networks apart.
    if (p.name == "mainnet") return {0x0488ADE4, 0x0488B21E};
    return {0x04358394, 0x043587CF};
}

void putU32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t getU32BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

Result<ExtendedKey> ExtendedKey::fromSeed(std::span<const uint8_t> seed, const ChainParams& params) {
    if (seed.size() < 16 || seed.size() > 64) return fail("seed length must be between 128 and 512 bits");
    static const char kKey[] = "Bitcoin seed";
    // The left 32 bytes become the private key, the right 32 the chain code.
    auto i = crypto::hmacSha512(crypto::asBytes(kKey), seed);
    auto priv = crypto::PrivateKey::fromBytes(std::span(i).first(32));
    if (!priv) {
        crypto::wipe(i);
        return fail("unusable seed");  // the chance is below 1 in 2^127
    }
    ExtendedKey k;
    // Only the pointer is kept and children copy it, so params must outlive every key derived from
    // this one.
    k.params_ = &params;
    std::memcpy(k.chainCode_.data(), i.data() + 32, 32);
    k.pub_ = priv->publicKey();
    k.priv_ = std::move(*priv);
    crypto::wipe(i);
    return k;
}

Result<ExtendedKey> ExtendedKey::child(uint32_t index) const {
    if (!params_) return fail("empty extended key");
    // Depth is stored in one byte; one more level after 255 would wrap to 0 and look like a master
    // key.
    if (depth_ == 0xFF) return fail("cannot derive a key with more than 255 indices in its path");
    const bool hardened = index >= kHardenedKeyStart;
    // A hardened child hashes the private key itself, so the public half is not enough to reach
    // it.
    if (hardened && !priv_) return fail("cannot derive a hardened key from a public key");
    uint8_t data[37];
    if (hardened) {
        // The zero byte pads the 32-byte private key to the 33 bytes of a compressed public key,
        // so either form fills 37 bytes with the index.
        data[0] = 0;
        std::memcpy(data + 1, priv_->bytes().data(), 32);
    } else {
        auto c = pub_.compressed();
        std::memcpy(data, c.data(), 33);
    }
    putU32BE(data + 33, index);
    auto i = crypto::hmacSha512(chainCode_, data);
    crypto::wipe(data, sizeof data);
    // A view into i, not a copy: i may be wiped only after tweakAdd has used it.
    auto tweak = std::span<const uint8_t>(i).first(32);

    ExtendedKey k;
    k.params_ = params_;
    k.depth_ = static_cast<uint8_t>(depth_ + 1);
    // The fingerprint is the first four bytes of this key's pubKeyHash(), and is the same whether
    // or not the private key is held.
    auto fp = crypto::hash160(pub_.compressed());
    std::memcpy(k.parentFingerprint_.data(), fp.data(), 4);
    k.childNumber_ = index;
    std::memcpy(k.chainCode_.data(), i.data() + 32, 32);
    if (priv_) {
        auto p = crypto::tweakAdd(*priv_, tweak);
        crypto::wipe(i);
        if (!p) return fail("invalid child key at index " + std::to_string(index));  // BIP32: try the next index
        k.pub_ = p->publicKey();
        k.priv_ = std::move(*p);
    } else {
        // Adding the tweak to the public key gives the same child public key as the private
        // branch, so a neutered parent can follow all non-hardened indices.
        auto p = crypto::tweakAdd(pub_, tweak);
        crypto::wipe(i);
        if (!p) return fail("invalid child key at index " + std::to_string(index));
        k.pub_ = *p;
    }
    return k;
}

// The chain code stays, so the result can still derive non-hardened children.
ExtendedKey ExtendedKey::neuter() const {
    ExtendedKey k = *this;
    k.priv_.reset();
    return k;
}

Result<crypto::PrivateKey> ExtendedKey::privateKey() const {
    if (!priv_) return fail("not a private extended key");
    return *priv_;
}

std::array<uint8_t, 20> ExtendedKey::pubKeyHash() const { return crypto::hash160(pub_.compressed()); }

std::string ExtendedKey::String() const {
    if (!params_) return "";  // default-constructed placeholder
    // The layout is version 4, depth 1, fingerprint 4, child number 4, chain code 32 and key 33
    // bytes, 78 in all. parse() reads the same offsets.
    uint8_t buf[78];
    auto v = versionsOf(*params_);
    putU32BE(buf, priv_ ? v.priv : v.pub);
    buf[4] = depth_;
    std::memcpy(buf + 5, parentFingerprint_.data(), 4);
    putU32BE(buf + 9, childNumber_);
    std::memcpy(buf + 13, chainCode_.data(), 32);
    if (priv_) {
        buf[45] = 0;
        std::memcpy(buf + 46, priv_->bytes().data(), 32);
    } else {
        auto c = pub_.compressed();
        std::memcpy(buf + 45, c.data(), 33);
    }
    auto s = base58CheckEncode(buf);
    crypto::wipe(buf, sizeof buf);
    return s;
}

Result<ExtendedKey> ExtendedKey::parse(std::string_view text, const ChainParams& params) {
    auto raw = base58CheckDecode(text);
    if (!raw) return fail(raw.error().wrap("extended key"));
    // Checked before any field is read, since the fixed offsets below reach up to byte 77.
    if (raw->size() != 78) {
        crypto::wipe(*raw);
        return fail("extended key: wrong length");
    }
    const uint8_t* b = raw->data();
    auto v = versionsOf(params);
    uint32_t version = getU32BE(b);
    ExtendedKey k;
    k.params_ = &params;
    k.depth_ = b[4];
    std::memcpy(k.parentFingerprint_.data(), b + 5, 4);
    k.childNumber_ = getU32BE(b + 9);
    std::memcpy(k.chainCode_.data(), b + 13, 32);
    // Failures from here on are collected in st instead of returned, so that the wipe of the
    // decoded bytes below runs on every path.
    Status st;
    if (version == v.priv) {
        if (b[45] != 0) st = fail("extended key: bad private key prefix");
        else if (auto p = crypto::PrivateKey::fromBytes(std::span(b + 46, 32)); !p) st = fail(p.error());
        else {
            // The text of a private key carries no public key, so it is computed here; child() and
            // pubKeyHash() rely on it being set.
            k.pub_ = p->publicKey();
            k.priv_ = std::move(*p);
        }
    } else if (version == v.pub) {
        if (auto p = crypto::PublicKey::parse(std::span(b + 45, 33)); !p) st = fail(p.error());
        else k.pub_ = *p;
    } else {
        st = fail("extended key: version of another network or kind");
    }
    crypto::wipe(*raw);
    if (!st) return fail(st.error());
    return k;
}

}  // namespace tlk::bch
