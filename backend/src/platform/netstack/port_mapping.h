// Port mapping on the local NAT gateway, so that peers outside can dial a
// node behind a home router: UPnP IGD (miniupnpc) and NAT-PMP (libnatpmp).
//
// A NatGateway speaks one protocol to one gateway. Each request ends within
// its time-out (2 s): NAT-PMP is driven here with its own deadline; a UPnP
// call, whose library waits longer on a silent gateway, runs in a thread of
// its own that is left to finish while the caller goes on (and joined when
// the gateway goes). The external address a gateway reports is taken only
// when it is a valid public address; otherwise the mapping counts as
// failed.
//
// PortMapper maps the host's TCP listen port through the first gateway that
// works, renews the mapping before its lease ends and removes it when it
// stops. Failures are logged and change nothing else. Renewal runs on the
// injected timer facility, the gateway requests in a thread of the
// mapper's. Any thread may call.
#pragma once

#include "base/result.h"
#include "base/timers.h"
#include "platform/netstack/ip_address.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::netstack {

struct PortMapping {
    IpAddress external;
    uint16_t externalPort = 0;
    std::chrono::seconds lease{0};
};

class NatGateway {
public:
    virtual ~NatGateway() = default;
    virtual std::string_view name() const = 0;
    // Maps the same external TCP port to internalPort on this machine.
    virtual Result<PortMapping> map(uint16_t internalPort, std::chrono::seconds lease) = 0;
    virtual Status unmap(uint16_t internalPort, const PortMapping& mapping) = 0;
};

struct UpnpOptions {
    // The gateway's description; empty: found by multicast discovery.
    std::string descriptionUrl;
    std::chrono::milliseconds timeout{2000};
};
std::unique_ptr<NatGateway> makeUpnpGateway(UpnpOptions options = {});

struct NatPmpOptions {
    // The gateway to ask (port 5351, as the protocol fixes); empty: the
    // default route's gateway.
    std::optional<IpAddress> gateway;
    std::chrono::milliseconds timeout{2000};
};
std::unique_ptr<NatGateway> makeNatPmpGateway(NatPmpOptions options = {});

// The local network's gateways, in the order they are tried: UPnP found by
// discovery, then NAT-PMP at the default route's gateway.
std::vector<std::unique_ptr<NatGateway>> localGateways();

class PortMapper {
public:
    struct Options {
        uint16_t port = 0;
        std::chrono::seconds lease{std::chrono::hours(1)};
    };
    // Heard after every attempt (the first, each renewal) with the mapping
    // that holds, if any.
    using Listener = std::function<void(const std::optional<PortMapping>&)>;

    // Starts mapping at once, in the background.
    PortMapper(std::vector<std::unique_ptr<NatGateway>> gateways, std::shared_ptr<Timers> timers, Options options,
               Listener listener = {});
    // Removes the mapping (waiting for the gateway at most its time-out).
    ~PortMapper();
    PortMapper(const PortMapper&) = delete;
    PortMapper& operator=(const PortMapper&) = delete;

    std::optional<PortMapping> mapping() const;
    // Attempts finished so far (the first and every renewal).
    std::size_t attempts() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tlk::netstack
