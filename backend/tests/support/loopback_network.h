// Network-layer options for nodes inside a test process. Every test that
// starts a network layer builds its options here, so none maps a port on
// the machine's gateway.
#pragma once

#include "p2p/network_layer.h"

namespace tlk::test {

// Listens on 127.0.0.1 only; no port mapping; counts as reachable, so the
// DHT serves as on a public address (pass nullopt for the reachability
// rule, which finds 127.0.0.1 unreachable); stops its tasks at ShutDown.
// Callers set dialFrom, timers and the rest as they need.
p2p::NetworkLayerOptions loopbackNetworkOptions(std::optional<bool> reachable = true);

// The interface list of loopbackNetworkOptions: one interface, 127.0.0.1.
netstack::InterfaceLister loopbackInterfaces();

}  // namespace tlk::test
