// The choice of the inbound connection that makes room for a newcomer: the
// ranges connections count in, each protection in turn against a crowd that
// beats the connection on every other mark, and the choice among the rest.
#include "platform/netstack/eviction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tlk::netstack {
namespace {
namespace eviction_test {

using namespace std::chrono_literals;

const auto t0 = std::chrono::system_clock::time_point(1'700'000'000s);
const Bytes kKey(32, 0x11);

CountingAddress ip(const std::string& a) { return {asio::ip::make_address(a), std::nullopt, std::nullopt}; }

PeerId peer(uint8_t n) {
    Bytes b{0x12, 0x20};
    b.resize(34, n);
    return *PeerId::fromBytes(b);
}

CountingAddress relayed(std::optional<std::string> relayIp, uint8_t relay, uint8_t who) {
    return {relayIp ? std::optional(asio::ip::make_address(*relayIp)) : std::nullopt, peer(relay), peer(who)};
}

uint64_t keyed(const CountingAddress& a) { return keyedRange(kKey, countingRange(a)); }

TEST(Eviction, ConnectionsShareARangeByTheirCountingAddress) {
    const struct {
        const char* what;
        CountingAddress a, b;
        bool same;
    } cases[] = {
        {"one IPv4 /24", ip("198.51.100.7"), ip("198.51.100.250"), true},
        {"two IPv4 /24s", ip("198.51.100.7"), ip("198.51.101.7"), false},
        {"one IPv6 /32", ip("2001:db8:1:2::1"), ip("2001:db8:ffff:3::9"), true},
        {"the /64s of one /56", ip("2001:db8:0:100::1"), ip("2001:db8:0:1ff::1"), true},
        {"two IPv6 /32s", ip("2001:db8::1"), ip("2001:db9::1"), false},
        {"mapped IPv4 is IPv4", ip("::ffff:198.51.100.7"), ip("198.51.100.9"), true},
        {"the families never meet", ip("0.0.0.0"), ip("::"), false},
        {"a relayed pair is a range of its own", relayed(std::nullopt, 1, 2), relayed(std::nullopt, 1, 3), false},
        {"the same pair is one range", relayed(std::nullopt, 1, 2), relayed(std::nullopt, 1, 2), true},
        {"relay and peer are not interchangeable", relayed(std::nullopt, 1, 2), relayed(std::nullopt, 2, 1), false},
        {"a pair meets no address", relayed(std::nullopt, 1, 2), CountingAddress{}, false},
        {"an address vouched for counts as that address", relayed("198.51.100.7", 1, 2), ip("198.51.100.9"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(countingRange(c.a) == countingRange(c.b), c.same) << c.what;
}

// Forty crowd connections, each from a range of its own, connected at
// 100 s + i and with an accepted frame at 200 s + i, beside one connection
// H that each row gives marks. With no mark H is the one to go: it is the
// youngest and has sent nothing. Each protection alone keeps it, and only
// while it beats the crowd on that mark.
TEST(Eviction, EachProtectionKeepsWhatItShieldsAndTheRestGoFromTheFullestRange) {
    constexpr std::size_t kCrowd = 40;
    std::vector<EvictionCandidate> crowd;
    std::vector<uint64_t> crowdKeys;
    for (std::size_t i = 0; i < kCrowd; ++i) {
        crowd.push_back({ip("10.0." + std::to_string(i) + ".1"), t0 + 100s + std::chrono::seconds(i),
                         t0 + 200s + std::chrono::seconds(i), false});
        crowdKeys.push_back(keyed(crowd.back().from));
    }
    std::ranges::sort(crowdKeys, std::greater<>());
    const uint64_t fourth = crowdKeys[kProtectedByKeyedRange - 1];
    // The first address made from n = 0, 1, … whose range the key ranks
    // below (or, favoured, above) every one the crowd's protection takes.
    const auto pick = [&](const std::function<CountingAddress(int)>& make, bool favoured = false) {
        for (int n = 0; n < 1000; ++n)
            if (favoured ? keyed(make(n)) > crowdKeys.front() : keyed(make(n)) < fourth) return make(n);
        ADD_FAILURE() << "no address fits";
        return make(0);
    };
    const auto byIp = [](std::string prefix) {
        return [prefix](int n) { return ip(prefix + std::to_string(n) + ".1"); };
    };
    const CountingAddress plain = pick(byIp("203.0."));
    const CountingAddress favoured = pick(byIp("203.0."), true);
    const auto young = t0 + 139s + 500ms;
    const auto h = [&](CountingAddress at, std::optional<int> frame = std::nullopt,
                       std::optional<std::chrono::system_clock::time_point> connected = std::nullopt,
                       bool kept = false) {
        return EvictionCandidate{std::move(at), connected.value_or(young),
                                 frame ? std::optional(t0 + std::chrono::seconds(*frame)) : std::nullopt, kept};
    };
    // Two more of the crowd in one range (or not), younger than it, with
    // frames at 210 s and 211 s: neither recent nor old enough to be shielded.
    const auto pair = [&](CountingAddress a, CountingAddress b) {
        return std::vector<EvictionCandidate>{{std::move(a), young + 200ms, t0 + 210s, false},
                                              {std::move(b), young + 300ms, t0 + 211s, false}};
    };
    // Two more in H's range, with newer frames still: without the shield of
    // recent frames that range would be the fullest, and H its idlest.
    const auto newest = [&](const CountingAddress& a) {
        std::vector<EvictionCandidate> out;
        for (uint32_t k = 1; k <= 2; ++k) {
            auto b = a;
            b.ip = asio::ip::make_address_v4(a.ip->to_v4().to_uint() + k);
            out.push_back({b, young + std::chrono::milliseconds(100 * k), t0 + 300s + std::chrono::seconds(k), false});
        }
        return out;
    };
    const CountingAddress sharedV4 = pick(byIp("198.51."));
    auto sameV4 = sharedV4;
    sameV4.ip = asio::ip::make_address_v4(sharedV4.ip->to_v4().to_uint() + 1);
    const CountingAddress v6 = pick([](int n) { return ip("2001:" + std::to_string(n) + "::1"); });
    auto sameV6 = v6;
    {
        auto bytes = v6.ip->to_v6().to_bytes();
        bytes[4] ^= 0xff;  // another /40, the same /32
        sameV6.ip = asio::ip::address_v6(bytes);
    }
    const CountingAddress pairP = pick([](int n) { return relayed(std::nullopt, 200, static_cast<uint8_t>(n)); });
    const CountingAddress pairQ = pick([](int n) { return relayed(std::nullopt, 200, static_cast<uint8_t>(100 + n)); });
    const CountingAddress viaRelay = pick([](int n) { return relayed("192.0." + std::to_string(n) + ".9", 200, 7); });
    auto viaRelayToo = viaRelay;
    viaRelayToo.peer = peer(8);

    enum class Victim { H, Crowd, First };
    const struct {
        const char* what;
        EvictionCandidate h;
        std::vector<EvictionCandidate> extra;
        Victim victim;
    } rows[] = {
        {"no mark: the one longest without a frame goes", h(plain), {}, Victim::H},
        {"a range the key favours", h(favoured), {}, Victim::Crowd},
        {"the newest accepted frames, in the fullest range", h(plain, 300), newest(plain), Victim::Crowd},
        {"an accepted frame older than eight of the crowd's", h(plain, 150), {}, Victim::H},
        {"connected longest", h(plain, std::nullopt, t0 + 50s), {}, Victim::Crowd},
        {"connected long, but not in the older half", h(plain, std::nullopt, t0 + 120s + 500ms), {}, Victim::H},
        {"kept", h(plain, std::nullopt, {}, true), {}, Victim::Crowd},
        {"two in one IPv4 /24 go before an idler one", h(plain), pair(sharedV4, sameV4), Victim::First},
        {"two in one IPv6 /32 go before an idler one", h(plain), pair(v6, sameV6), Victim::First},
        {"two relayed peers, each a range with its relay", h(plain), pair(pairP, pairQ), Victim::H},
        {"two relayed peers counted at their relay's address", h(plain), pair(viaRelay, viaRelayToo), Victim::First},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<EvictionCandidate> all = crowd;
        all.insert(all.end(), row.extra.begin(), row.extra.end());
        all.push_back(row.h);
        const auto victim = chooseEviction(all, kKey);
        ASSERT_TRUE(victim);
        switch (row.victim) {
            case Victim::H: EXPECT_EQ(*victim, all.size() - 1); break;
            case Victim::Crowd: EXPECT_LT(*victim, kCrowd); break;
            case Victim::First: EXPECT_EQ(*victim, kCrowd); break;
        }
        // The crowd's own shields hold whatever H does: its newest frames.
        for (std::size_t i = kCrowd - kProtectedByRecentFrame; i < kCrowd; ++i) EXPECT_NE(*victim, i);
    }
}

TEST(Eviction, NoneGoesWhenEveryOneIsKeptOrProtected) {
    const auto c = [](const char* a, int connected, bool kept) {
        return EvictionCandidate{ip(a), t0 + std::chrono::seconds(connected), std::nullopt, kept};
    };
    const std::vector<EvictionCandidate> kept{c("198.51.100.1", 0, true), c("198.51.100.2", 1, true)};
    EXPECT_EQ(chooseEviction(kept, kKey), std::nullopt);
    // Four connections: the protection by range takes them all.
    const std::vector<EvictionCandidate> few{c("198.51.100.1", 0, false), c("198.51.101.1", 1, false),
                                             c("198.51.102.1", 2, false), c("198.51.103.1", 3, false)};
    EXPECT_EQ(chooseEviction(few, kKey), std::nullopt);
    auto five = few;
    five.push_back(c("198.51.104.1", 4, false));
    EXPECT_TRUE(chooseEviction(five, kKey));
}

// The key decides which ranges the first protection favours: under another
// key other connections stay, so no peer can learn which range to come from.
TEST(Eviction, TheKeyDecidesWhichRangesAreFavoured) {
    std::vector<EvictionCandidate> quiet;
    for (int i = 0; i < 16; ++i)
        quiet.push_back({ip("10.1." + std::to_string(i) + ".1"), t0 + std::chrono::seconds(i), std::nullopt, false});
    // Evicted one by one until none can go, the protection by range keeps
    // four; which four depends on the key alone.
    const auto survivors = [&](const Bytes& key) {
        auto left = quiet;
        while (auto v = chooseEviction(left, key)) left.erase(left.begin() + static_cast<std::ptrdiff_t>(*v));
        std::vector<std::string> out;
        for (const auto& c : left) out.push_back(c.from.ip->to_string());
        std::ranges::sort(out);
        return out;
    };
    const auto first = survivors(kKey);
    EXPECT_EQ(first.size(), kProtectedByKeyedRange);
    EXPECT_EQ(survivors(kKey), first);
    std::set<std::vector<std::string>> seen{first};
    for (uint8_t k = 1; k <= 8; ++k) seen.insert(survivors(Bytes(32, k)));
    EXPECT_GT(seen.size(), 4u);
}

}  // namespace eviction_test
}  // namespace
}  // namespace tlk::netstack
