// Identity keys and peer ids against js-libp2p's vectors, and the bounds on
// keys that peers send.
#include "platform/netstack/keys.h"
#include "platform/netstack/peer_id.h"

#include "vectors.h"

#include <gtest/gtest.h>

namespace tlk::netstack {
namespace {
namespace keys_test {

using tlk::test::netstackVectors;
using tlk::test::unhex;

class OracleKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(OracleKeys, SerialiseIdentifyAndSignAsJsDoes) {
    const auto& v = netstackVectors()[GetParam()];
    auto priv = PrivateKey::fromProtobuf(unhex(v["private"]));
    ASSERT_TRUE(priv) << priv.error().message();
    EXPECT_EQ(crypto::toHex(*priv->toProtobuf()), v["private"]);
    EXPECT_EQ(crypto::toHex(priv->publicKey().toProtobuf()), v["public"]);

    auto pub = PublicKey::fromProtobuf(unhex(v["public"]));
    ASSERT_TRUE(pub) << pub.error().message();
    EXPECT_EQ(*pub, priv->publicKey());

    auto id = PeerId::fromPublicKey(*pub);
    EXPECT_EQ(crypto::toHex(id.bytes()), v["peerIdBytes"]);
    EXPECT_EQ(id.toString(), v["peerId"]);
    auto parsed = PeerId::parse(v["peerId"].get<std::string>());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, id);
    EXPECT_TRUE(parsed->matches(*pub));

    for (const auto& s : v["signatures"]) {
        auto msg = unhex(s["msg"]);
        auto sig = unhex(s["sig"]);
        EXPECT_TRUE(pub->verify(msg, sig));
        EXPECT_EQ(crypto::toHex(*priv->sign(msg)), s["sig"]);  // both schemes are deterministic
        sig[sig.size() / 2] ^= 1;
        EXPECT_FALSE(pub->verify(msg, sig));
        msg.push_back(0);
        EXPECT_FALSE(pub->verify(msg, unhex(s["sig"])));
    }
}

INSTANTIATE_TEST_SUITE_P(Js, OracleKeys, ::testing::Values("rsa", "ed25519"));

TEST(Keys, FormsOfTheTwoKeyTypes) {
    const auto& v = netstackVectors();
    // Type 0 is written: the message is proto2 with required fields.
    EXPECT_EQ(v["rsa"]["public"].get<std::string>().substr(0, 18), "080012a60230820122");
    EXPECT_EQ(unhex(v["rsa"]["public"]).size(), 299u);
    EXPECT_EQ(v["rsa"]["peerId"].get<std::string>().substr(0, 2), "Qm");
    EXPECT_EQ(v["rsa"]["peerId"].get<std::string>().size(), 46u);
    EXPECT_EQ(v["ed25519"]["private"].get<std::string>().substr(0, 8), "08011240");
    EXPECT_EQ(unhex(v["ed25519"]["private"]).size(), 68u);
    EXPECT_EQ(v["ed25519"]["peerId"].get<std::string>().substr(0, 8), "12D3KooW");
}

TEST(Keys, GeneratedRsaKeyRoundTripsAndSigns) {
    auto k = PrivateKey::generateRsa();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->type(), KeyType::RSA);
    auto msg = k->toProtobuf();
    auto again = PrivateKey::fromProtobuf(*msg);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), k->publicKey());
    auto id = PeerId::fromPublicKey(k->publicKey());
    EXPECT_EQ(id.bytes().size(), 34u);
    EXPECT_EQ(id.toString().substr(0, 2), "Qm");
    auto sig = k->sign(crypto::asBytes("hello"));
    EXPECT_TRUE(again->publicKey().verify(crypto::asBytes("hello"), *sig));
    EXPECT_FALSE(again->publicKey().verify(crypto::asBytes("hellO"), *sig));
    EXPECT_FALSE(again->publicKey().verify(crypto::asBytes("hello"), {}));
}

// Key messages as a hostile peer could send them.
TEST(Keys, RefusesBadKeyMessages) {
    const auto& v = netstackVectors();
    auto rsaPub = unhex(v["rsa"]["public"]);
    auto edPub = unhex(v["ed25519"]["public"]);
    auto weak = PrivateKey::generateRsa(1024);
    ASSERT_TRUE(weak);

    auto withType = [](crypto::Bytes m, uint8_t type) { m[1] = type; return m; };
    auto trailing = rsaPub;  // PKIX with a byte after it, length fixed up
    trailing[3] += 1, trailing.push_back(0);
    auto unknownField = edPub;
    unknownField.insert(unknownField.end(), {0x18, 0x05});  // field 3, skipped
    auto ecPkix = unhex(  // a P-256 key in PKIX
        "3059301306072a8648ce3d020106082a8648ce3d03010703420004"
        "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
    crypto::Bytes ed31{0x08, 0x01, 0x12, 0x1f};
    ed31.resize(4 + 31, 7);
    crypto::Bytes ecMsg{0x08, 0x00, 0x12, static_cast<uint8_t>(ecPkix.size())};
    ecMsg.insert(ecMsg.end(), ecPkix.begin(), ecPkix.end());

    struct Case {
        const char* name;
        crypto::Bytes message;
        const char* error;  // part of the error text; nullptr when accepted
    };
    std::vector<Case> cases = {
        {"secp256k1 type", withType(edPub, 2), "unsupported key type: Secp256k1"},
        {"ECDSA type", withType(edPub, 3), "unsupported key type: ECDSA"},
        {"type 9", withType(edPub, 9), "unsupported key type: 9"},
        {"truncated", crypto::Bytes(rsaPub.begin(), rsaPub.end() - 1), "truncated"},
        {"length past the end", {0x08, 0x01, 0x12, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}, "truncated"},
        {"no data", {0x08, 0x01}, "lacks"},
        {"no type", crypto::Bytes(edPub.begin() + 2, edPub.end()), "lacks"},
        {"empty", {}, "lacks"},
        {"too long", crypto::Bytes(kMaxPublicKeyMessage + 1, 0), "too long"},
        {"varint past 64 bits", {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, "truncated"},
        {"Ed25519 of 31 bytes", ed31, "must be 32 bytes"},
        {"RSA of 1024 bits", weak->publicKey().toProtobuf(), "1024 bits"},
        {"EC key as RSA", ecMsg, "not an RSA key"},
        {"PKIX with trailing bytes", trailing, "trailing"},
        {"data as a varint", {0x08, 0x01, 0x10, 0x01}, "invalid field"},
        {"unknown field skipped", unknownField, nullptr},
    };
    for (const auto& c : cases) {
        auto k = PublicKey::fromProtobuf(c.message);
        if (!c.error) {
            EXPECT_TRUE(k) << c.name;
            continue;
        }
        ASSERT_FALSE(k) << c.name;
        EXPECT_NE(k.error().message().find(c.error), std::string::npos) << c.name << ": " << k.error().message();
    }
}

TEST(Keys, RefusesBadPrivateKeys) {
    const auto& v = netstackVectors();
    auto ed = unhex(v["ed25519"]["private"]);
    auto mismatched = ed;
    mismatched.back() ^= 1;  // public half no longer the seed's
    EXPECT_FALSE(PrivateKey::fromProtobuf(mismatched));
    EXPECT_FALSE(PrivateKey::fromProtobuf(crypto::Bytes(ed.begin(), ed.end() - 1)));
    auto weak = PrivateKey::generateRsa(1024);
    auto weakMsg = weak->toProtobuf();
    auto r = PrivateKey::fromProtobuf(*weakMsg);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("1024 bits"), std::string::npos);
    auto rsa = unhex(v["rsa"]["private"]);
    rsa[rsa.size() - 10] ^= 0x55;  // a broken CRT value
    EXPECT_FALSE(PrivateKey::fromProtobuf(rsa));
    EXPECT_FALSE(PrivateKey::fromProtobuf(crypto::Bytes(kMaxPrivateKeyMessage + 1, 0)));
}

TEST(PeerIds, ParseAsJsDoes) {
    for (const auto& v : netstackVectors()["peerIds"]) {
        std::string text = v["text"];
        auto id = PeerId::parse(text);
        if (v.contains("error")) {
            EXPECT_FALSE(id) << text;
            continue;
        }
        ASSERT_TRUE(id) << text << ": " << id.error().message();
        EXPECT_EQ(crypto::toHex(id->bytes()), v["bytes"]) << text;
        EXPECT_EQ(id->toString(), text);
    }
    // The built-in bootstrap id: an inline Ed25519 key, 38 bytes.
    auto builtIn = PeerId::parse("12D3KooWM7PXg7o8eFQWqvJPharJv9eiQhU3wxTCpeMdNZdTVKXC");
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->bytes().size(), 38u);
}

TEST(PeerIds, RefuseBytesThatAreNoId) {
    auto good = unhex(netstackVectors()["peerIds"][1]["bytes"]);
    struct Case {
        const char* name;
        crypto::Bytes bytes;
    };
    auto wrongLen = good;
    wrongLen[1] = 0x21;
    auto otherHash = good;
    otherHash[0] = 0x13;  // sha2-512 code
    std::vector<Case> cases = {
        {"empty", {}},
        {"short", {0x12}},
        {"length mismatch", wrongLen},
        {"sha2-512", otherHash},
        {"inline key that is no key", {0x00, 0x03, 0x08, 0x01, 0x12}},
        {"too long", crypto::Bytes(60, 0)},
    };
    for (const auto& c : cases) EXPECT_FALSE(PeerId::fromBytes(c.bytes)) << c.name;
    EXPECT_FALSE(PeerId::parse(std::string(200, 'Q')));
}

}  // namespace keys_test
}  // namespace
}  // namespace tlk::netstack
