// The listen addresses the network status reports: "/ip4/<address>/tcp/<port>"
// with no peer id, carrying the bound port where the configured one is 0.
#include "p2p/network_layer.h"

#include "support/loopback_network.h"

#include <gtest/gtest.h>

namespace tlk::p2p {
namespace {
namespace listen_address_test {

TEST(ListenAddresses, ConfiguredPortOrTheBoundOneWithoutPeerId) {
    const int64_t freePort = test::freeLoopbackPort();
    ASSERT_NE(freePort, 0);
    struct Case {
        const char* name;
        int64_t configured;
    };
    for (const Case c : {Case{"port 0", 0}, Case{"configured port", freePort}}) {
        networkLayerService layer(test::loopbackNetworkOptions());
        auto config = test::loopbackServerConfiguration(*netstack::PrivateKey::generateRsa(), "regular", {});
        config.ListenPort = c.configured;
        ASSERT_TRUE(layer.Start(config)) << c.name;
        const auto addrs = layer.ListenAddresses();
        ASSERT_EQ(addrs.size(), 1u) << c.name;
        const std::string prefix = "/ip4/127.0.0.1/tcp/";
        ASSERT_TRUE(addrs[0].starts_with(prefix)) << addrs[0];
        const std::string port = addrs[0].substr(prefix.size());
        EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << c.name << ": " << addrs[0];
        if (c.configured != 0)
            EXPECT_EQ(port, std::to_string(c.configured)) << c.name;
        else
            EXPECT_NE(port, "0") << c.name;
        layer.ShutDown();
    }
}

}  // namespace listen_address_test
}  // namespace
}  // namespace tlk::p2p
