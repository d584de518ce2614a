// Multiaddrs against @multiformats/multiaddr's verdicts, and the local
// address filter.
#include "platform/netstack/ip_address.h"
#include "platform/netstack/multiaddr.h"

#include "vectors.h"

#include <gtest/gtest.h>

namespace tlk::netstack {
namespace {
namespace multiaddr_test {

using tlk::test::netstackVectors;
using tlk::test::unhex;

TEST(Multiaddr, TextAndBytesAsJs) {
    int accepted = 0;
    for (const auto& v : netstackVectors()["multiaddrText"]) {
        std::string text = v["text"];
        auto m = Multiaddr::parse(text);
        if (v.contains("error")) {
            EXPECT_FALSE(m) << text << " parsed as " << m->toString();
            continue;
        }
        ++accepted;
        ASSERT_TRUE(m) << text << ": " << m.error().message();
        EXPECT_EQ(crypto::toHex(m->bytes()), v["bytes"]) << text;
        EXPECT_EQ(m->toString(), v["string"]) << text;
        auto back = Multiaddr::fromBytes(unhex(v["bytes"]));
        ASSERT_TRUE(back) << text << ": " << back.error().message();
        EXPECT_EQ(back->toString(), v["string"]);
        EXPECT_EQ(*back, *m);
    }
    EXPECT_GT(accepted, 15);
}

TEST(Multiaddr, NamedFailuresOfTheTable) {
    const char* bad[] = {"/IP4/10.0.0.5/tcp/1", "/ip4/300.1.1.1/tcp/1", "/ip4/1.2.3.4/tcp/70000",
                         "/ip4/1.2.3.4/tcp/1/p2p/QmBad0lI"};
    for (const char* t : bad) EXPECT_FALSE(Multiaddr::parse(t)) << t;
}

// Bytes from peers: what JS refuses we refuse; we also refuse what JS reads
// past the end of, protocols we do not speak, and ids that are no ids.
TEST(Multiaddr, BytesFromPeers) {
    for (const auto& v : netstackVectors()["multiaddrBytes"]) {
        auto m = Multiaddr::fromBytes(unhex(v["bytes"]));
        if (v.contains("error")) {
            EXPECT_FALSE(m) << v["bytes"];
        } else if (m) {
            EXPECT_EQ(m->toString(), v["string"]) << v["bytes"];
        }
    }
    struct Case {
        const char* hex;
        bool ok;
    };
    const Case cases[] = {
        {"c003", false},          // tls: not ours, the address is skipped
        {"3605616263", false},    // dns4 length past the end
        {"a503021220", false},    // p2p with a two-byte multihash
        {"362f2f", false},        // a "/" inside a host name would not print back
        {"8400" "7f000001", true},  // ip4 code as a two-byte varint: read, written minimal
    };
    for (const auto& c : cases) EXPECT_EQ(Multiaddr::fromBytes(unhex(c.hex)).has_value(), c.ok) << c.hex;
    EXPECT_EQ(crypto::toHex(Multiaddr::fromBytes(unhex("84007f000001"))->bytes()), "047f000001");
    EXPECT_FALSE(Multiaddr::fromBytes(crypto::Bytes(kMaxMultiaddrBytes + 1, 0x04)));
}

TEST(Multiaddr, PeerIdIsTheLastP2pComponent) {
    std::string relayed = "/ip4/1.2.3.4/tcp/1/p2p/12D3KooWM7PXg7o8eFQWqvJPharJv9eiQhU3wxTCpeMdNZdTVKXC"
                          "/p2p-circuit/p2p/" +
                          netstackVectors()["ed25519"]["peerId"].get<std::string>();
    auto m = Multiaddr::parse(relayed);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->peerId());
    EXPECT_EQ(m->peerId()->toString(), netstackVectors()["ed25519"]["peerId"]);
    EXPECT_FALSE(Multiaddr::parse("/ip4/1.2.3.4/tcp/1")->peerId());
}

TEST(IpAddress, UsableLocalAddresses) {
    struct Case {
        const char* text;
        bool usable;
    };
    const Case cases[] = {
        {"127.0.0.1", false},   {"127.255.0.9", false}, {"169.254.10.1", false}, {"224.0.0.251", false},
        {"::1", false},         {"fe80::1", false},     {"febf::1", false},      {"ff02::fb", false},
        {"::ffff:127.0.0.1", false},
        {"192.168.1.20", true}, {"10.0.0.5", true},     {"172.16.0.1", true},    {"224.0.1.1", true},
        {"8.8.8.8", true},      {"fd00::1", true},      {"2001:db8::1", true},   {"fec0::1", true},
        {"ff05::2", true},
    };
    for (const auto& c : cases) {
        auto a = IpAddress::parse(c.text);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(isUsableLocalAddress(*a), c.usable) << c.text;
    }
}

TEST(IpAddress, TextForms) {
    EXPECT_EQ(IpAddress::parse("::ffff:10.1.2.3")->toString(), "10.1.2.3");
    EXPECT_TRUE(IpAddress::parse("::ffff:10.1.2.3")->isV4());
    EXPECT_EQ(IpAddress::parse("2001:DB8:0:0:1:0:0:1")->toString(), "2001:db8::1:0:0:1");
    EXPECT_FALSE(IpAddress::parse("10.1.2"));
    EXPECT_FALSE(IpAddress::parse("host.example"));
}

}  // namespace multiaddr_test
}  // namespace
}  // namespace tlk::netstack
