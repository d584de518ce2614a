/*
 * Checks keys, signatures, HMAC, mnemonics, extended keys and the CashAddr codec against vectors
 * from other implementations. A typical test decodes hex from the shared vector document, runs our
 * code, and compares the resulting bytes or text exactly. It then damages the input in one place
 * and expects a refusal, so that a verifier or parser that accepts too much fails as well. The
 * tests share no mutable state and can run in any order.
 */
#include "platform/bch/bip39.h"
#include "platform/bch/cashaddr.h"
#include "platform/bch/hd_key.h"
#include "platform/crypto/ec_key.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <set>

namespace tlk::bch {
namespace {
namespace keys_test {

using test::bchVectors;
using test::unhex;

// Turns 64 hex digits into a fixed 32-byte value. The copy does not check the length, so the text
// must describe exactly 32 bytes.
crypto::Hash256 hash32(const std::string& h) {
    crypto::Hash256 r;
    auto b = unhex(h);
    std::copy(b.begin(), b.end(), r.begin());
    return r;
}

TEST(Signatures, SchnorrAndEcdsaAreByteEqualToTheOracleAndVerifyBothWays) {
    for (const auto& v : bchVectors()["signatures"]) {
        auto key = crypto::PrivateKey::fromBytes(unhex(v["key"])).value();
        auto msg = hash32(v["msg"]);
        auto pub = crypto::PublicKey::parse(unhex(v["pub"])).value();
        // The public key derived from the private one must equal the parsed one, or the later
        // checks would mix two key pairs.
        EXPECT_EQ(key.publicKey(), pub);

        auto schnorr = crypto::signSchnorr(key, msg);
        // Byte equality is possible only because the nonce is derived deterministically; a random
        // nonce would give a different valid signature each time.
        EXPECT_EQ(crypto::toHex(schnorr), v["schnorr"].get<std::string>());
        auto ecdsa = crypto::signEcdsa(key, msg);
        EXPECT_EQ(crypto::toHex(ecdsa), v["ecdsa"].get<std::string>());

        // The oracle's own bytes verify with our code, and stop verifying
        // when the message, the signature or the key changes.
        auto theirSchnorr = unhex(v["schnorr"]), theirEcdsa = unhex(v["ecdsa"]);
        EXPECT_TRUE(crypto::verifySchnorr(pub, theirSchnorr, msg));
        EXPECT_TRUE(crypto::verifyEcdsa(pub, theirEcdsa, msg));
        auto otherMsg = msg;
        // Flipping a single bit is enough, since the signature commits to the whole message hash.
        otherMsg[5] ^= 1;
        EXPECT_FALSE(crypto::verifySchnorr(pub, theirSchnorr, otherMsg));
        EXPECT_FALSE(crypto::verifyEcdsa(pub, theirEcdsa, otherMsg));
        // A Schnorr signature is 64 bytes, R's x followed by s, so byte 40 lies inside s.
        theirSchnorr[40] ^= 1;
        EXPECT_FALSE(crypto::verifySchnorr(pub, theirSchnorr, msg));
        // Adding the tweak 1 to the private key gives a valid but different key. The signature is
        // decoded from the vector again below, because theirSchnorr is already damaged.
        auto otherKey = crypto::tweakAdd(key, hash32(std::string(63, '0') + "1")).value().publicKey();
        EXPECT_FALSE(crypto::verifySchnorr(otherKey, unhex(v["schnorr"]), msg));
        // Schnorr and ECDSA signatures are not interchangeable by length.
        EXPECT_FALSE(crypto::verifySchnorr(pub, theirEcdsa, msg));
    }
}

// libauth's signatures, and its verdicts on signatures that must be refused:
// R negated (right x, y not a residue), x past the order or the field, x on
// no point, s zero or the order.
TEST(Signatures, SchnorrSignsAndJudgesAsTheOracleDoes) {
    const auto& doc = test::schnorrVectors();
    // A floor on the vector count, so that a cut-down file cannot pass unnoticed.
    ASSERT_GE(doc["sign"].size(), 40u);
    for (const auto& v : doc["sign"]) {
        auto key = crypto::PrivateKey::fromBytes(unhex(v["key"])).value();
        EXPECT_EQ(crypto::toHex(crypto::signSchnorr(key, hash32(v["msg"]))), v["sig"].get<std::string>());
    }
    int valid = 0;
    for (const auto& v : doc["verify"]) {
        auto pub = crypto::PublicKey::parse(unhex(v["pub"])).value();
        // The verdict itself is compared, so accepting a bad signature and refusing a good one
        // both fail.
        EXPECT_EQ(crypto::verifySchnorr(pub, unhex(v["sig"]), hash32(v["msg"])), v["valid"].get<bool>())
            << v["why"].get<std::string>() << " " << v["sig"].get<std::string>();
        valid += v["valid"].get<bool>();
    }
    // Requires enough accepted signatures among the vectors; with refusals alone, a verifier that
    // refuses everything would pass.
    EXPECT_GE(valid, 40);
}

// RFC 4231 cases 2 and 6: a short key, and a key longer than the block that
// is hashed first.
TEST(Hmac, Rfc4231Vectors) {
    // 131 bytes exceed the block of both hashes, 64 bytes for SHA-256 and 128 for SHA-512, so the
    // key is hashed first in both functions.
    const std::vector<uint8_t> longKey(131, 0xaa);
    const auto longMsg = crypto::asBytes("Test Using Larger Than Block-Size Key - Hash Key First");
    EXPECT_EQ(crypto::toHex(crypto::hmacSha256(crypto::asBytes("Jefe"), crypto::asBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(crypto::toHex(crypto::hmacSha256(longKey, longMsg)),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(crypto::toHex(crypto::hmacSha512(longKey, longMsg)),
              "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
              "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598");
}

TEST(Signatures, RefuseHighSAndOutOfRangeValues) {
    const auto& v = bchVectors()["signatures"][0];
    auto pub = crypto::PublicKey::parse(unhex(v["pub"])).value();
    auto msg = hash32(v["msg"]);
    // Schnorr with r >= p or s >= n.
    auto sig = unhex(v["schnorr"]);
    auto bad = sig;
    // Filling the first half with 0xFF makes r larger than the field prime while s stays valid.
    std::fill(bad.begin(), bad.begin() + 32, 0xFF);
    EXPECT_FALSE(crypto::verifySchnorr(pub, bad, msg));
    bad = sig;
    // Now r is intact and s is above the group order.
    std::fill(bad.begin() + 32, bad.end(), 0xFF);
    EXPECT_FALSE(crypto::verifySchnorr(pub, bad, msg));
    std::fill(bad.begin(), bad.end(), 0);
    EXPECT_FALSE(crypto::verifySchnorr(pub, bad, msg));

    // ECDSA with S replaced by n - S (same signature, high form) is refused.
    auto der = unhex(v["ecdsa"]);
    // DER lays the signature out as 0x30, length, 0x02, lenR, R, 0x02, lenS, S. With lenR = 33, R
    // fills bytes 4 to 36, lenS is byte 38 and S starts at byte 39.
    std::size_t lenR = der[3], sAt = 6 + lenR, lenS = der[sAt - 1];
    // S is brought to exactly 32 bytes, dropping a DER sign byte or restoring stripped zeros, so
    // that it lines up with n in the subtraction.
    std::vector<uint8_t> s(der.begin() + sAt, der.begin() + sAt + lenS);
    while (s.size() > 32) s.erase(s.begin());
    while (s.size() < 32) s.insert(s.begin(), 0);
    const uint8_t n[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                           0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
    std::vector<uint8_t> high(32);
    int borrow = 0;
    // Subtracts byte by byte from the least significant end. For example, 0x41 - 0x50 is -15,
    // which is stored as 241 with a borrow of 1 for the next byte.
    for (int i = 31; i >= 0; --i) {
        int d = int(n[i]) - s[i] - borrow;
        borrow = d < 0;
        high[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
    }
    high.insert(high.begin(), 0);  // high S has its top bit set: DER needs a zero byte
    std::vector<uint8_t> highDer{0x30, 0, 0x02, static_cast<uint8_t>(lenR)};
    highDer.insert(highDer.end(), der.begin() + 4, der.begin() + 4 + lenR);
    highDer.push_back(0x02);
    highDer.push_back(static_cast<uint8_t>(high.size()));
    highDer.insert(highDer.end(), high.begin(), high.end());
    // The outer length excludes its own two header bytes and can be filled in only once both
    // integers are in place. With lenR = 32 the total is 71 bytes and the field holds 69.
    highDer[1] = static_cast<uint8_t>(highDer.size() - 2);
    EXPECT_FALSE(crypto::verifyEcdsa(pub, highDer, msg));
    // The untouched signature still verifies, so the refusal above comes from the high S and not
    // from the key or message.
    EXPECT_TRUE(crypto::verifyEcdsa(pub, der, msg));

    // A private key must lie between 1 and n - 1, so zero and n itself are the nearest refused
    // values.
    EXPECT_FALSE(crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, 0)));
    EXPECT_FALSE(crypto::PrivateKey::fromBytes(std::vector<uint8_t>(n, n + 32)));
    std::vector<uint8_t> xAboveP(33, 0xFF);
    xAboveP[0] = 0x02;
    // The prefix byte is valid, but the x coordinate of 32 bytes of 0xFF is not below the field
    // prime.
    EXPECT_FALSE(crypto::PublicKey::parse(xAboveP));
    // Has a valid prefix byte but is one byte short of the 33 of a compressed key.
    EXPECT_FALSE(crypto::PublicKey::parse(std::vector<uint8_t>(32, 0x02)));
}

TEST(Bip39, WordListIsTheStandardOne) {
    const auto& words = bip39::englishWords();
    std::string joined;
    // Each word is followed by a newline, the last one too; the expected digest depends on that
    // exact text.
    for (const char* w : words) joined += std::string(w) + "\n";
    EXPECT_EQ(crypto::toHex(crypto::sha256(crypto::asBytes(joined))),
              bchVectors()["bip39WordListSha256"].get<std::string>());
    // The comparison goes through string_view because comparing two char pointers would order them
    // by address.
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end(),
                               [](const char* a, const char* b) { return std::string_view(a) < b; }));
}

TEST(Bip39, MnemonicsSeedsAndMasterKeysMatchTheOracle) {
    for (const auto& v : bchVectors()["bip39"]) {
        auto m = bip39::entropyToMnemonic(unhex(v["entropy"]));
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, v["mnemonic"].get<std::string>());
        EXPECT_TRUE(bip39::validateMnemonic(*m));
        // The passphrase is mixed into the seed, so the expected seeds and master keys hold only
        // for this one.
        auto seed = bip39::mnemonicToSeed(*m, "TREZOR");
        EXPECT_EQ(crypto::toHex(seed), v["seed"].get<std::string>());
        EXPECT_EQ(ExtendedKey::fromSeed(seed, MainNetParams())->String(), v["xprv"].get<std::string>());
    }
}

TEST(Bip39, ValidationRefusesTyposCountsChecksumsAndSpacing) {
    const std::string good = bchVectors()["bip39"][8]["mnemonic"];  // 24 words of 0x00..
    ASSERT_TRUE(bip39::validateMnemonic(good));
    std::string typo = good;
    // Replaces the seven letters of the first word, "abandon", with a misspelling; the rest stays
    // valid.
    typo.replace(0, 7, "abandn");
    // "abandon" is word number 0, so the last word now supplies zero checksum bits, which do not
    // match the hash of the entropy. The count and the words themselves stay valid.
    std::string lastChanged = good.substr(0, good.rfind(' ')) + " abandon";
    struct Case {
        std::string text, error;
    };
    // The doubled and the trailing space each produce an empty word, which is reported as unknown.
    // The empty text gets that message too, so an unknown word takes precedence over a wrong
    // count. Dropping the first word leaves 23 known words and reaches the count check.
    std::vector<Case> cases = {
        {"", "invalid mnemonic: a word is not in the word list"},
        {typo, "invalid mnemonic: a word is not in the word list"},
        {"abandon  " + good.substr(8), "invalid mnemonic: a word is not in the word list"},
        {good + " ", "invalid mnemonic: a word is not in the word list"},
        {"Abandon" + good.substr(7), "invalid mnemonic: a word is not in the word list"},
        {good.substr(good.find(' ') + 1), "invalid mnemonic: wrong number of words"},
        {lastChanged, "invalid mnemonic: checksum mismatch"},
    };
    for (const auto& c : cases) {
        auto r = bip39::validateMnemonic(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    auto fresh = bip39::newMnemonic();
    ASSERT_TRUE(fresh);
    // 23 spaces separate 24 words.
    EXPECT_EQ(std::count(fresh->begin(), fresh->end(), ' '), 23);
    EXPECT_TRUE(bip39::validateMnemonic(*fresh));
    EXPECT_NE(*fresh, *bip39::newMnemonic());
}

TEST(Bip32, TestVectorsOneAndTwo) {
    for (const auto& set : bchVectors()["bip32"]) {
        auto master = ExtendedKey::fromSeed(unhex(set["seed"]), MainNetParams()).value();
        for (const auto& k : set["keys"]) {
            std::string path = k["path"];
            ExtendedKey key = master;
            // Skips the leading "m/". The path "m" has length 1, so the loop does not run and the
            // key stays the master key.
            std::size_t pos = 2;
            while (pos < path.size()) {
                std::size_t end = path.find('/', pos);
                std::string part = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                // stoul stops at the apostrophe, so "0'" gives 0 and the next line adds the
                // hardened offset. For "m/0'/1" the loop derives child kHardenedKeyStart first and
                // then child 1.
                uint32_t idx = static_cast<uint32_t>(std::stoul(part));
                if (part.back() == '\'') idx += kHardenedKeyStart;
                key = key.child(idx).value();
                pos = end == std::string::npos ? path.size() : end + 1;
            }
            EXPECT_EQ(key.String(), k["xprv"].get<std::string>()) << path;
            EXPECT_EQ(key.neuter().String(), k["xpub"].get<std::string>()) << path;
            auto parsed = ExtendedKey::parse(k["xprv"].get<std::string>(), MainNetParams());
            ASSERT_TRUE(parsed) << path;
            EXPECT_EQ(parsed->String(), key.String());
            auto pub = ExtendedKey::parse(k["xpub"].get<std::string>(), MainNetParams()).value();
            EXPECT_FALSE(pub.isPrivate());
            // Public derivation agrees with private derivation on normal indexes.
            EXPECT_EQ(pub.child(7)->String(), key.child(7)->neuter().String());
            // Hardened derivation needs the private key, so a public key must refuse it.
            EXPECT_FALSE(pub.child(kHardenedKeyStart));
        }
    }
    // A main-network key text is not a test-network key.
    auto x = bchVectors()["bip32"][0]["keys"][0]["xprv"].get<std::string>();
    EXPECT_FALSE(ExtendedKey::parse(x, TestNet3Params()));
    // Any other last character breaks the checksum of the key text.
    x.back() = x.back() == 'a' ? 'b' : 'a';
    EXPECT_FALSE(ExtendedKey::parse(x, MainNetParams()));
}

TEST(CashAddr, EncodesTheFormatExamplesAndDecodesThemBack) {
    for (const auto& v : bchVectors()["cashaddr"]) {
        std::string prefix = v["prefix"], text = v["address"];
        // The version byte holds the type above its three low size bits: script hash is type 1,
        // giving 8, and key hash is type 0. Size bits of zero mean a 20-byte hash.
        std::vector<uint8_t> payload{static_cast<uint8_t>(v["type"] == "p2sh" ? 8 : 0)};
        auto h = unhex(v["hash"]);
        payload.insert(payload.end(), h.begin(), h.end());
        EXPECT_EQ(cashaddr::encode(prefix, payload), text);
        // The default prefix "other" must be ignored here, because the text carries its own.
        auto d = cashaddr::decode(text, "other");
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(d->prefix, prefix);
        EXPECT_EQ(d->payload, payload);
        // Without its prefix under the right default, upper case, and with a
        // changed character.
        std::string bare = text.substr(text.find(':') + 1);
        EXPECT_TRUE(cashaddr::decode(bare, prefix));
        // The prefix is part of the checksum, so the same characters fail under another network's
        // prefix.
        EXPECT_FALSE(cashaddr::decode(bare, prefix == "bchtest" ? "bitcoincash" : "bchtest"));
        std::string upper = text;
        for (auto& c : upper) c = static_cast<char>(std::toupper(c));
        EXPECT_TRUE(cashaddr::decode(upper, "other"));
        std::string changed = text;
        // Picks a replacement that is sure to differ and is still in the alphabet, so the checksum
        // has to catch it.
        changed.back() = changed.back() == 'q' ? 'p' : 'q';
        EXPECT_FALSE(cashaddr::decode(changed, "other"));
    }
}

}  // namespace keys_test
}  // namespace
}  // namespace tlk::bch

namespace tlk::bch {
namespace {
namespace keys_test {

// A zero public key (the default) is an illegal argument to the curve library,
// whose handler ends the process: every operation must answer a failure.
TEST(Signatures, ZeroPublicKeyFailsInsteadOfEndingTheProcess) {
    const auto& v = bchVectors()["signatures"][0];
    // Default-constructed, so it holds no valid point.
    const crypto::PublicKey zero;
    auto msg = hash32(v["msg"]);
    EXPECT_FALSE(crypto::verifyEcdsa(zero, unhex(v["ecdsa"]), msg));
    EXPECT_FALSE(crypto::verifySchnorr(zero, unhex(v["schnorr"]), msg));
    std::vector<uint8_t> one(32, 0);
    one[31] = 1;
    EXPECT_FALSE(crypto::tweakAdd(zero, one));
    EXPECT_EQ(zero.compressed(), (std::array<uint8_t, 33>{}));
    EXPECT_EQ(zero.uncompressed(), (std::array<uint8_t, 65>{}));
    auto pub = crypto::PublicKey::parse(unhex(v["pub"])).value();
    EXPECT_FALSE(zero == pub);
    // A real key still verifies after the refused calls.
    EXPECT_TRUE(crypto::verifySchnorr(pub, unhex(v["schnorr"]), msg));
}

TEST(Bip32, EmptyPlaceholderKeyIsHarmless) {
    // A default-constructed key must answer each call with an empty or failed result, since it has
    // neither key material nor a network.
    ExtendedKey empty;
    EXPECT_EQ(empty.String(), "");
    EXPECT_FALSE(empty.child(0));
    EXPECT_FALSE(empty.isPrivate());
    EXPECT_EQ(empty.publicKey().compressed(), (std::array<uint8_t, 33>{}));
}

}  // namespace keys_test
}  // namespace
}  // namespace tlk::bch
