// Network-layer options for nodes inside a test process. Every test that
// starts a network layer builds its options here, so settings that keep
// tests off the machine's real network stay in one place.
#pragma once

#include "p2p/network_layer.h"

namespace tlk::test {

// Listens on 127.0.0.1 only and stops its tasks at ShutDown. Callers set
// dialFrom, timers and the rest as they need.
p2p::NetworkLayerOptions loopbackNetworkOptions();

// The interface list of loopbackNetworkOptions: one interface, 127.0.0.1.
netstack::InterfaceLister loopbackInterfaces();

}  // namespace tlk::test
