/*
 * Checks the seed lists of the networks, the host name each kind of seeder is asked for, and the
 * path of the answers into the address book. The last test runs a DnsSeeder over a stub resolver
 * whose four seeds cover a good answer, a failure, a partly unreadable answer and an empty one.
 * Its callback adds the parsed addresses to a real AddrManager, which is then examined.
 */
#include "platform/bch/dns_seed.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/bch/addr_manager.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {
namespace dns_seed_test {

constexpr uint64_t kRequiredServices = kSFNodeNetwork | kSFNodeCF;

TEST(DnsSeeds, MainAndTestNetworksCarrySeedsFilteringOnesFirstRegtestNone) {
    for (const ChainParams* p : {&MainNetParams(), &TestNet3Params()}) {
        SCOPED_TRACE(p->name);
        ASSERT_FALSE(p->dnsSeeds.empty());
        EXPECT_TRUE(p->dnsSeeds.front().hasFiltering);
        auto firstPlain = std::find_if(p->dnsSeeds.begin(), p->dnsSeeds.end(), [](auto& s) { return !s.hasFiltering; });
        // No filtering seed may follow the first plain one. A list without plain seeds passes too,
        // as the range is then empty.
        EXPECT_TRUE(std::none_of(firstPlain, p->dnsSeeds.end(), [](auto& s) { return s.hasFiltering; }));
    }
    EXPECT_TRUE(RegTestParams().dnsSeeds.empty());
}

TEST(DnsSeeds, FilteringSeedersAreAskedForTheRequiredServices) {
    // The service bits become a hex label, 0x101 giving x101. Asking for kSFNodeNetwork alone
    // keeps the bare name even on a filtering seeder.
    EXPECT_EQ(seedHostName({"seed.example", true}, kRequiredServices), "x101.seed.example");
    EXPECT_EQ(seedHostName({"seed.example", false}, kRequiredServices), "seed.example");
    EXPECT_EQ(seedHostName({"seed.example", true}, kSFNodeNetwork), "seed.example");
}

TEST(DnsSeeds, AnswersReachTheAddressBookWithServicesAndTheirFirstAddressAsSource) {
    ChainParams params = MainNetParams();
    params.dnsSeeds = {{"good.example", true}, {"broken.example", true}, {"plain.example", false}, {"none.example", false}};
    std::mutex mu;
    std::set<std::string> asked;
    NameResolver resolver = [&](const std::string& host) -> Result<std::vector<std::string>> {
        {
            std::lock_guard lock(mu);
            asked.insert(host);
        }
        if (host == "x101.good.example") return std::vector<std::string>{"8.8.8.8", "9.9.9.9"};
        if (host == "plain.example") return std::vector<std::string>{"2a00:1450::1", "garbage"};
        if (host == "none.example") return std::vector<std::string>{};
        return fail("server failure");
    };
    test::TempDir dir;
    auto timers = std::make_shared<ManualTimers>();
    AddrManager book({dir.str(), resolver, timers, "mainnet"});
    int lists = 0;
    {
        // What the light client's peer handler does with each answer.
        DnsSeeder seeder(params, kRequiredServices, resolver,
                         [&](std::vector<NetAddress> addrs) {
                             // Protects the counter and the book update should answers arrive on
                             // several threads.
                             std::lock_guard lock(mu);
                             ++lists;
                             for (auto& a : addrs) a.services = kRequiredServices;
                             // front() needs a non-empty list; the empty and failed answers do not
                             // reach this callback, as the count of two below confirms.
                             book.addAddresses(addrs, addrs.front());
                         },
                         timers->manualClock());
    }
    // Read without the lock, which relies on the seeder's destructor having finished the lookups
    // when the scope closed.
    EXPECT_EQ(asked, (std::set<std::string>{"x101.good.example", "x101.broken.example", "plain.example", "none.example"}));
    EXPECT_EQ(lists, 2);
    // Two addresses from the good seed and one from the plain seed, whose "garbage" entry is
    // dropped.
    EXPECT_EQ(book.numAddresses(), 3u);
    int64_t now = timers->clock().unixSeconds();
    for (const char* key : {"8.8.8.8", "9.9.9.9"}) {
        NetAddress na;
        na.ip = *parseIp(key);
        na.port = 8333;
        auto ka = book.lookup(na);
        ASSERT_TRUE(ka) << key;
        EXPECT_EQ(ka->na.services, kRequiredServices);
        EXPECT_EQ(netAddressKey(ka->src), "8.8.8.8:8333");
        // Seeded addresses are dated three to seven days back, that is 259,200 to 604,800 seconds
        // before the manual clock's time.
        EXPECT_LE(ka->na.timestamp, now - 3 * 86400);
        EXPECT_GE(ka->na.timestamp, now - 7 * 86400);
    }
    NetAddress v6;
    v6.ip = *parseIp("2a00:1450::1");
    v6.port = 8333;
    ASSERT_TRUE(book.lookup(v6));
    EXPECT_EQ(netAddressKey(book.lookup(v6)->src), "[2a00:1450::1]:8333");
}

}  // namespace dns_seed_test
}  // namespace
}  // namespace tlk::bch
