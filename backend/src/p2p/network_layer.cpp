#include "p2p/network_layer.h"

#include "log/log.h"

namespace tlk::p2p {

Result<std::vector<IPInfo>> networkLayerService::GetLocalIps() const {
    auto interfaces = lister_();
    if (!interfaces) return fail(interfaces.error());
    std::vector<IPInfo> out;
    for (const auto& i : *interfaces) {
        if (!i.addresses) {
            log::Info("Failed to obtain address due to", i.addresses.error());
            continue;
        }
        for (const auto& a : *i.addresses) out.push_back({a.toString(), a.isV4() ? "ip4" : "ip6"});
    }
    return out;
}

Result<std::vector<std::string>> networkLayerService::getMultiAddress(int64_t port, std::string_view protocol) const {
    auto ips = GetLocalIps();
    if (!ips) return fail(ips.error());
    std::vector<std::string> out;
    out.reserve(ips->size());
    for (const auto& ip : *ips)
        out.push_back("/" + ip.IPVersion + "/" + ip.IPStr + "/" + std::string(protocol) + "/" + std::to_string(port));
    return out;
}

}  // namespace tlk::p2p
