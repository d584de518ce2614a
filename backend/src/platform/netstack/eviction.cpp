#include "platform/netstack/eviction.h"

#include <algorithm>
#include <map>

namespace tlk::netstack {

static_assert(kIpv4RangeBits % 8 == 0 && kIpv4RangeBits <= 32);
static_assert(kIpv6RangeBits % 8 == 0 && kIpv6RangeBits <= 128);

Bytes addressRange(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return addressRange(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()));
    // The family leads, so no IPv4 range equals an IPv6 one.
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        Bytes out{4};
        out.insert(out.end(), b.begin(), b.begin() + kIpv4RangeBits / 8);
        return out;
    }
    const auto b = address.to_v6().to_bytes();
    Bytes out{6};
    out.insert(out.end(), b.begin(), b.begin() + kIpv6RangeBits / 8);
    return out;
}

std::optional<std::size_t> chooseEviction(std::span<const EvictionCandidate> inbound, std::size_t pool) {
    std::vector<bool> safe(inbound.size());
    std::vector<std::size_t> framed;
    for (std::size_t i = 0; i < inbound.size(); ++i) {
        safe[i] = inbound[i].kept;
        if (!safe[i] && inbound[i].lastFrame) framed.push_back(i);
    }
    // The most recent frames protect their connections, half the pool at most.
    const std::size_t shielded = std::min(pool / 2, framed.size());
    std::partial_sort(framed.begin(), framed.begin() + static_cast<std::ptrdiff_t>(shielded), framed.end(),
                      [&](std::size_t a, std::size_t b) { return *inbound[a].lastFrame > *inbound[b].lastFrame; });
    for (std::size_t k = 0; k < shielded; ++k) safe[framed[k]] = true;

    std::vector<Bytes> ranges(inbound.size());
    std::map<Bytes, std::size_t> perRange;
    for (std::size_t i = 0; i < inbound.size(); ++i) {
        if (inbound[i].from) ranges[i] = addressRange(*inbound[i].from);
        ++perRange[ranges[i]];
    }
    const auto idleSince = [&](std::size_t i) { return inbound[i].lastFrame.value_or(inbound[i].connectedAt); };
    std::optional<std::size_t> victim;
    for (std::size_t i = 0; i < inbound.size(); ++i) {
        if (safe[i]) continue;
        if (!victim) {
            victim = i;
            continue;
        }
        const std::size_t here = perRange[ranges[i]], there = perRange[ranges[*victim]];
        if (here > there || (here == there && idleSince(i) < idleSince(*victim))) victim = i;
    }
    return victim;
}

}  // namespace tlk::netstack
