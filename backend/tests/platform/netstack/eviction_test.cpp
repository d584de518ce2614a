// The choice of the inbound connection that makes room for a newcomer: the
// address ranges it counts in, what is never taken, and the order it takes
// the rest in.
#include "platform/netstack/eviction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tlk::netstack {
namespace {
namespace eviction_test {

using namespace std::chrono_literals;

TEST(Eviction, AddressesShareARangeByTheirLeadingBits) {
    const auto range = [](const char* a) { return addressRange(asio::ip::make_address(a)); };
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"198.51.100.7", "198.51.100.250", true},
        {"198.51.100.7", "198.51.101.7", false},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2:bbbb::9", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:198.51.100.7", "198.51.100.9", true},  // mapped IPv4 is IPv4
        {"0.0.0.0", "::", false},                        // the families never meet
    };
    for (const auto& c : cases) EXPECT_EQ(range(c.a) == range(c.b), c.same) << c.a << " " << c.b;
}

TEST(Eviction, ChoosesFromTheFullestRangeTheConnectionLongestWithoutAFrame) {
    const auto t0 = std::chrono::system_clock::time_point(1'700'000'000s);
    const auto at = [&](const char* a, int connected, std::optional<int> frame = std::nullopt, bool kept = false) {
        EvictionCandidate c{asio::ip::make_address(a), t0 + std::chrono::seconds(connected), std::nullopt, kept};
        if (frame) c.lastFrame = t0 + std::chrono::seconds(*frame);
        return c;
    };
    struct Case {
        const char* name;
        std::vector<EvictionCandidate> inbound;
        std::size_t pool;
        std::optional<std::size_t> victim;
    };
    const std::vector<Case> cases{
        {"the fullest range, not the oldest connection",
         {at("203.0.113.1", 0), at("198.51.100.1", 5), at("198.51.100.2", 3), at("198.51.100.3", 9)}, 8, 2},
        {"a frame counts as newer than connecting",
         {at("198.51.100.1", 0, 50), at("198.51.100.2", 10), at("198.51.100.3", 0, 30)}, 2, 1},
        {"kept connections are never taken, however idle",
         {at("198.51.100.1", 0, std::nullopt, true), at("198.51.100.2", 10), at("203.0.113.1", 1, std::nullopt, true)},
         8, 1},
        {"every one kept", {at("198.51.100.1", 0, std::nullopt, true), at("198.51.100.2", 1, std::nullopt, true)}, 2,
         std::nullopt},
        // Pool 4: the two most recent frames shield their connections; the
        // older frame does not, and it is older than the newest connection.
        {"recent frames shield half the pool, no more",
         {at("198.51.100.1", 0, 100), at("198.51.100.2", 0, 90), at("198.51.100.3", 0, 10), at("198.51.100.4", 50)}, 4,
         2},
        {"an idler connection in a smaller range is spared",
         {at("203.0.113.1", 0), at("198.51.100.1", 0, 100), at("198.51.100.2", 0, 90)}, 2, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseEviction(c.inbound, c.pool), c.victim) << c.name;
}

}  // namespace eviction_test
}  // namespace
}  // namespace tlk::netstack
