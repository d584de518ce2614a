#include "support/loopback_network.h"

namespace tlk::test {

netstack::InterfaceLister loopbackInterfaces() {
    return [] {
        return Result<std::vector<netstack::NetInterface>>(
            std::vector<netstack::NetInterface>{{"lo", std::vector{netstack::IpAddress::v4(127, 0, 0, 1)}}});
    };
}

p2p::NetworkLayerOptions loopbackNetworkOptions() {
    p2p::NetworkLayerOptions o;
    o.lister = loopbackInterfaces();
    o.stopTasksOnShutDown = true;
    return o;
}

}  // namespace tlk::test
