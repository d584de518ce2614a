// The makers waiting for the verdict on a frame of theirs, counted at the
// address their copy came from: one address sending its own copies of
// refused frames pushes out only its own, so an honest maker waiting from
// elsewhere still counts once its frame is accepted.
#include "p2p/verified_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tlk::p2p {
namespace {
namespace verified_ids_test {

using netstack::CountingAddress;
using netstack::PeerId;

PeerId peer(uint8_t n) {
    std::vector<uint8_t> b{0x12, 0x20};
    b.resize(34, n);
    return *PeerId::fromBytes(b);
}

CountingAddress ip(const std::string& a) { return {asio::ip::make_address(a), std::nullopt, std::nullopt}; }

TEST(VerifiedIds, OneAddressPushesOutOnlyItsOwnWaitingMakers) {
    const PeerId honest = peer(1), flooder = peer(2);
    const CountingAddress honestAt = ip("198.51.100.7");
    std::vector<CountingAddress> many;
    for (std::size_t i = 0; i < kMaxVerifiedIdsKept / kMaxWaitingPerAddress; ++i)
        many.push_back(ip("203.0." + std::to_string(i) + ".9"));
    const struct {
        const char* what;
        std::vector<CountingAddress> from;  // taken in turn
        std::size_t ids;
        bool honestCounts, firstFloodWaits;
    } rows[] = {
        {"one address", {ip("203.0.113.9")}, 2 * kMaxVerifiedIdsKept, true, false},
        {"one address beside the honest maker's", {ip("198.51.100.8")}, 2 * kMaxVerifiedIdsKept, true, false},
        {"one relayed pair", {{std::nullopt, peer(3), flooder}}, 2 * kMaxVerifiedIdsKept, true, false},
        {"the honest maker's own address", {honestAt}, kMaxWaitingPerAddress, false, true},
        // Past the bound in all, whoever waited longest goes.
        {"enough addresses to fill the list", many, kMaxVerifiedIdsKept, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        VerifiedIds v;
        EXPECT_FALSE(v.acceptedOrWait("honest", honest, honestAt));
        for (std::size_t i = 0; i < row.ids; ++i)
            EXPECT_FALSE(v.acceptedOrWait("flood" + std::to_string(i), flooder, row.from[i % row.from.size()]));
        EXPECT_EQ(v.accept("honest"), row.honestCounts ? std::vector{honest} : std::vector<PeerId>{});
        EXPECT_EQ(v.accept("flood" + std::to_string(row.ids - 1)), std::vector{flooder}) << "the newest wait";
        EXPECT_EQ(v.accept("flood0"), row.firstFloodWaits ? std::vector{flooder} : std::vector<PeerId>{});
        EXPECT_TRUE(v.acceptedOrWait("honest", honest, honestAt)) << "accepted before";
    }
}

}  // namespace verified_ids_test
}  // namespace
}  // namespace tlk::p2p
