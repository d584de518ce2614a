#include "platform/netstack/eviction.h"

#include "platform/crypto/hash.h"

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

Bytes countingRange(const CountingAddress& at) {
    if (at.ip) return addressRange(*at.ip);
    if (!at.relay || !at.peer) return {};
    // Tagged apart from the address families; the relay's id carries its
    // length, so no two pairs run together.
    Bytes out{'r', static_cast<uint8_t>(at.relay->bytes().size())};
    out.insert(out.end(), at.relay->bytes().begin(), at.relay->bytes().end());
    out.insert(out.end(), at.peer->bytes().begin(), at.peer->bytes().end());
    return out;
}

uint64_t keyedRange(std::span<const uint8_t> key, std::span<const uint8_t> range) {
    const auto mac = crypto::hmacSha256(key, range);
    uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | mac[i];
    return v;
}

std::optional<std::size_t> chooseEviction(std::span<const EvictionCandidate> inbound, std::span<const uint8_t> key) {
    struct Entry {
        std::size_t index;
        Bytes range;
        uint64_t keyed;
    };
    std::vector<Entry> open;
    for (std::size_t i = 0; i < inbound.size(); ++i) {
        if (inbound[i].kept) continue;
        Bytes range = countingRange(inbound[i].from);
        const uint64_t keyed = keyedRange(key, range);
        open.push_back({i, std::move(range), keyed});
    }
    const auto at = [&](const Entry& e) -> const EvictionCandidate& { return inbound[e.index]; };
    // Moves the first n of those that pass `eligible`, in the order `before`
    // gives, out of the running.
    const auto protect = [&](std::size_t n, auto eligible, auto before) {
        auto end = std::partition(open.begin(), open.end(), [&](const Entry& e) { return !eligible(e); });
        const auto candidates = static_cast<std::size_t>(open.end() - end);
        n = std::min(n, candidates);
        std::partial_sort(end, end + static_cast<std::ptrdiff_t>(n), open.end(), before);
        open.erase(end, end + static_cast<std::ptrdiff_t>(n));
    };
    const auto always = [](const Entry&) { return true; };
    const auto olderFirst = [&](const Entry& a, const Entry& b) { return at(a).connectedAt < at(b).connectedAt; };

    // 1. Ranges the peers cannot choose to be favoured (ties: the older).
    protect(kProtectedByKeyedRange, always, [&](const Entry& a, const Entry& b) {
        return a.keyed != b.keyed ? a.keyed > b.keyed : olderFirst(a, b);
    });
    // 2. The connections with the most recent accepted frames.
    protect(kProtectedByRecentFrame, [&](const Entry& e) { return at(e).lastFrame.has_value(); },
            [&](const Entry& a, const Entry& b) { return *at(a).lastFrame > *at(b).lastFrame; });
    // 3. Half of the rest: those connected longest.
    protect(open.size() / 2, always, olderFirst);

    // From the range holding the most of what is left, the connection
    // longest without an accepted frame.
    std::map<Bytes, std::size_t> perRange;
    for (const auto& e : open) ++perRange[e.range];
    const auto idleSince = [&](const Entry& e) { return at(e).lastFrame.value_or(at(e).connectedAt); };
    const Entry* victim = nullptr;
    for (const auto& e : open) {
        if (!victim) {
            victim = &e;
            continue;
        }
        const std::size_t here = perRange[e.range], there = perRange[victim->range];
        if (here > there || (here == there && idleSince(e) < idleSince(*victim))) victim = &e;
    }
    if (!victim) return std::nullopt;
    return victim->index;
}

}  // namespace tlk::netstack
