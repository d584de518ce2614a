// The listen addresses the network status reports: "/ip4/<address>/tcp/<port>"
// with no peer id, carrying the bound port where the configured one is 0.
#include "p2p/network_layer.h"

#include "support/loopback_network.h"

#include <gtest/gtest.h>

#include <optional>

namespace tlk::p2p {
namespace {
namespace listen_address_test {

TEST(ListenAddresses, ConfiguredPortOrTheBoundOneWithoutPeerId) {
    struct Case {
        const char* name;
        bool configured;
    };
    for (const Case c : {Case{"port 0", false}, Case{"configured port", true}}) {
        std::optional<networkLayerService> layer;
        // A port found free can be taken by another program before the layer
        // binds it: only then is a configured port tried again with another.
        int64_t configured = 0;
        Status started;
        for (int attempt = 0; attempt < 5; ++attempt) {
            configured = c.configured ? test::freeLoopbackPort() : 0;
            ASSERT_FALSE(c.configured && configured == 0);
            layer.emplace(test::loopbackNetworkOptions());
            auto config = test::loopbackServerConfiguration(*netstack::PrivateKey::generateRsa(), "regular", {});
            config.ListenPort = configured;
            started = layer->Start(config);
            if (started || !c.configured) break;
            if (started.error().message().find("Address already in use") == std::string::npos) break;
        }
        ASSERT_TRUE(started) << c.name << ": " << started.error().message();
        const auto addrs = layer->ListenAddresses();
        ASSERT_EQ(addrs.size(), 1u) << c.name;
        const std::string prefix = "/ip4/127.0.0.1/tcp/";
        ASSERT_TRUE(addrs[0].starts_with(prefix)) << addrs[0];
        const std::string port = addrs[0].substr(prefix.size());
        EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << c.name << ": " << addrs[0];
        if (c.configured)
            EXPECT_EQ(port, std::to_string(configured)) << c.name;
        else
            EXPECT_NE(port, "0") << c.name;
        layer->ShutDown();
    }
}

}  // namespace listen_address_test
}  // namespace
}  // namespace tlk::p2p
