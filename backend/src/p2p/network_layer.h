// The network layer of the peer network: the part that finds this machine's
// listen addresses. The interface lister is a constructor parameter: the
// system's (which drops loopback and link-local addresses) in production,
// a table in tests, so that nodes in one process can listen on 127.0.0.1.
// Const operations; any thread may call them.
#pragma once

#include "base/result.h"
#include "platform/netstack/ip_address.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::p2p {

struct IPInfo {
    std::string IPStr;      // the address in its usual text form
    std::string IPVersion;  // "ip4" for an address with an IPv4 form, else "ip6"
};

class networkLayerService {
public:
    explicit networkLayerService(netstack::InterfaceLister lister = netstack::systemInterfaces)
        : lister_(std::move(lister)) {}

    // The lister's addresses in interface and address order. An interface
    // whose addresses cannot be read is logged and skipped; a lister that
    // fails as a whole is an error, since there is nothing to listen on.
    Result<std::vector<IPInfo>> GetLocalIps() const;
    // "/<ip version>/<address>/<protocol>/<port>" for every local address.
    Result<std::vector<std::string>> getMultiAddress(int64_t port, std::string_view protocol) const;

private:
    netstack::InterfaceLister lister_;
};

}  // namespace tlk::p2p
