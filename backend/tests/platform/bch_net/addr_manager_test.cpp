/*
 * Exercises the address book through its public calls: what it accepts, how it counts attempts and
 * successes, what it writes to peers.json and how it resolves hosts. The fixture gives every
 * manager of one test the same temporary directory, manual clock and stub resolver, so a second
 * manager started after the first has stopped reads what that one saved. Log lines are captured to
 * tell a clean load from a rejected file. The last two tests need no book and check the group keys
 * and the host and port text forms.
 */
#include "platform/bch/addr_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/bch/net_log.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {
namespace addr_manager_test {

using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so ip must be a valid literal.
NetAddress addr(const std::string& ip, uint16_t port = 8333, uint64_t services = 0x101) {
    NetAddress na;
    na.ip = *parseIp(ip);
    na.port = port;
    na.services = services;
    return na;
}

std::string v4(int a, int b, int c, int d) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

class AddrManagerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::vector<std::string> logged;
    // Guards logged inside the logger callback, which may run on a thread of the manager.
    std::mutex logMu;

    void SetUp() override {
        netlog::useLogger([this](netlog::Level, const std::string& m) {
            std::lock_guard lock(logMu);
            logged.push_back(m);
        });
    }
    // The logger captures this fixture, so it is taken out before the members it writes to are
    // destroyed.
    void TearDown() override { netlog::useLogger(nullptr); }

    std::unique_ptr<AddrManager> make(std::string network = "mainnet") {
        AddrManager::Options o;
        o.dataDir = dir.str();
        o.timers = timers;
        o.network = std::move(network);
        // The seed.example answer puts an unparsable entry first, so a lookup succeeds only if it
        // skips on to 9.9.9.9.
        o.resolver = [](const std::string& host) -> Result<std::vector<std::string>> {
            if (host == "seed.example") return std::vector<std::string>{"not an ip", "9.9.9.9"};
            if (host == "empty.example") return std::vector<std::string>{};
            return fail("no such host");
        };
        return std::make_unique<AddrManager>(std::move(o));
    }
};

TEST_F(AddrManagerTest, BookSurvivesARestartThroughPeersJson) {
    auto am = make();
    am->start();
    am->addAddresses({addr("8.8.8.8"), addr("2a00:1450:4001:81b::200e", 18333)}, addr("1.1.1.1"));
    am->attempt(addr("8.8.8.8"));
    timers->advance(1min);
    am->good(addr("8.8.8.8"));
    am->setServices(addr("8.8.8.8"), 0x105);
    auto before = am->lookup(addr("8.8.8.8"));
    // Only one minute has passed on the manual clock, so the file checked next comes from stop()
    // and not from the ten-minute saver.
    am->stop();
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "peers.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "peers.json.tmp"));

    auto again = make();
    again->start();
    EXPECT_EQ(again->numAddresses(), 2u);
    auto after = again->lookup(addr("8.8.8.8"));
    ASSERT_TRUE(after && before);
    EXPECT_EQ(after->na, before->na);
    EXPECT_EQ(netAddressKey(after->src), "1.1.1.1:8333");
    EXPECT_EQ(after->lastSuccess, before->lastSuccess);
    EXPECT_TRUE(after->tried);
    EXPECT_TRUE(again->lookup(addr("2a00:1450:4001:81b::200e", 18333)));
}

TEST_F(AddrManagerTest, BookIsSavedEveryTenMinutes) {
    auto am = make();
    am->start();
    am->addAddress(addr("8.8.8.8"), addr("1.1.1.1"));
    // Advancing before the saver has registered its timer would start the interval late, and the
    // file would not appear at the expected second.
    ASSERT_TRUE(test::waitFor([&] { return timers->pending() == 1; }));  // the saver sleeps
    timers->advance(kBookSaveInterval - 1s);
    EXPECT_FALSE(std::filesystem::exists(am->filePath()));
    timers->advance(1s);
    EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(am->filePath()); }));
}

TEST_F(AddrManagerTest, CorruptOrForeignFileGivesAnEmptyBookAndALogLine) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not json", "{\"version\":1,\"netw"},
        {"not an object", "[1,2,3]"},
        {"wrong version", R"({"version":7,"network":"mainnet","addresses":[]})"},
        {"another network", R"({"version":1,"network":"testnet3","addresses":[]})"},
        {"wrong types", R"({"version":1,"network":"mainnet","addresses":[{"addr":5}]})"},
        {"too large", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto path = dir.path() / "peers.json";
        std::ofstream(path) << text;
        // The empty text marks the size case: the file is grown to 17 MiB without holding that
        // much text in the table.
        if (text.empty()) std::filesystem::resize_file(path, 17 * 1024 * 1024);
        // Emptied before start() so that the single expected line belongs to this case alone.
        logged.clear();
        auto am = make();
        am->start();
        EXPECT_EQ(am->numAddresses(), 0u);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("peers.json"), std::string::npos);
        // The book works and replaces the bad file.
        am->addAddress(addr("8.8.8.8"), addr("1.1.1.1"));
        am->stop();
        logged.clear();
        // A silent load with one address shows that stop() overwrote the bad file with a valid
        // one.
        auto again = make();
        again->start();
        EXPECT_EQ(again->numAddresses(), 1u);
        EXPECT_TRUE(logged.empty());
        again->stop();
    }
}

TEST_F(AddrManagerTest, UnreachableAddressesAndPortZeroAreIgnored) {
    auto am = make();
    const char* ignored[] = {"0.0.0.0",     "127.0.0.1",  "10.1.2.3",       "172.16.5.4", "192.168.1.1",
                             "100.64.0.1",  "169.254.1.1", "192.0.2.1",     "198.51.100.7", "203.0.113.9",
                             "198.18.0.1",  "198.19.255.1", "224.0.0.1",    "240.0.0.1",  "255.255.255.255",
                             "::",          "::1",         "fc00::1",        "fd12::1",    "fe80::1",
                             "ff02::1",     "2001:db8::1"};
    for (const char* ip : ignored) {
        am->addAddress(addr(ip), addr("1.1.1.1"));
        EXPECT_FALSE(am->lookup(addr(ip))) << ip;
    }
    // The IP itself is routable, as the loop below shows, so only the port can cause the refusal.
    am->addAddress(addr("8.8.8.8", 0), addr("1.1.1.1"));
    EXPECT_EQ(am->numAddresses(), 0u);
    for (const char* ip : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "2a00:1450::1"}) {
        am->addAddress(addr(ip), addr("1.1.1.1"));
        EXPECT_TRUE(am->lookup(addr(ip))) << ip;
    }
}

TEST_F(AddrManagerTest, CapsHoldPerSourceGroupAndInTotal) {
    auto am = make();
    // One source group may fill at most 1,000 places, whichever address of it tells us.
    for (int i = 0; i < 1200; ++i) am->addAddress(addr(v4(20, i / 250, i % 250, 1)), addr(v4(30, 1, i % 200, 1)));
    EXPECT_EQ(am->numAddresses(), kMaxAddressesPerSourceGroup);
    // 25 groups of sources with 1,000 each still stop at 20,000.
    for (int g = 1; g < 25; ++g)
        for (int i = 0; i < 1000; ++i)
            am->addAddress(addr(v4(40 + g, i / 250, i % 250, 1)), addr(v4(60 + g, 0, 0, 1)));
    // The loop offers 24,000 more addresses under first octets 41 to 64, none of them seen before.
    // With the 1,000 already held that makes 25,000, of which 5,000 find no room.
    EXPECT_EQ(am->numAddresses(), kMaxBookAddresses);
    EXPECT_FALSE(am->needMoreAddresses());
}

TEST_F(AddrManagerTest, AttemptsAndSuccessesFollowTheClock) {
    auto am = make();
    auto na = addr("8.8.8.8");
    am->addAddress(na, addr("1.1.1.1"));
    int64_t t0 = timers->clock().unixSeconds();
    am->attempt(na);
    timers->advance(90s);
    am->attempt(na);
    auto ka = am->lookup(na);
    ASSERT_TRUE(ka);
    EXPECT_EQ(ka->attempts, 2);
    // The second attempt overwrites the time of the first, while lastSuccess stays 0 until good()
    // is called.
    EXPECT_EQ(ka->lastAttempt, t0 + 90);
    EXPECT_EQ(ka->lastSuccess, 0);
    timers->advance(30s);
    am->good(na);
    ka = am->lookup(na);
    // good() clears the attempt count and stamps its own time, 90 + 30 = 120 seconds after t0.
    EXPECT_EQ(ka->attempts, 0);
    EXPECT_EQ(ka->lastSuccess, t0 + 120);
    EXPECT_TRUE(ka->tried);
    EXPECT_EQ(am->getAddress()->na.ip, na.ip);
}

TEST_F(AddrManagerTest, HostsBecomeAddresses) {
    auto am = make();
    // The stub resolver would answer "no such host" for this text, so success means that a literal
    // IP is parsed without a lookup.
    auto literal = am->hostToNetAddress("8.8.4.4", 8333, 1);
    ASSERT_TRUE(literal);
    EXPECT_EQ(netAddressKey(*literal), "8.8.4.4:8333");
    auto named = am->hostToNetAddress("seed.example", 18333, 0);
    ASSERT_TRUE(named);
    EXPECT_EQ(netAddressKey(*named), "9.9.9.9:18333");
    // An empty answer gets a message naming the host, whereas a resolver error is passed on
    // unchanged.
    EXPECT_EQ(am->hostToNetAddress("empty.example", 1, 0).error().message(), "no addresses found for empty.example");
    EXPECT_EQ(am->hostToNetAddress("nowhere.example", 1, 0).error().message(), "no such host");
    // Resolving a host does not put it in the book, which is still empty here.
    EXPECT_FALSE(am->getAddress());
}

TEST(GroupKey, OneGroupPerSixteenBitsOfIpv4ThirtyTwoOfIpv6AndOneForLocal) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"8.8.8.8", "8.8.0.0/16"},
        {"8.8.200.1", "8.8.0.0/16"},
        {"8.9.8.8", "8.9.0.0/16"},
        {"2a00:1450:4001:81b::200e", "2a00:1450::/32"},
        {"2a00:1450:ffff::1", "2a00:1450::/32"},
        {"2a00:1451::1", "2a00:1451::/32"},
        {"127.0.0.1", "local"},
        {"127.8.9.1", "local"},
        {"::1", "local"},
        {"10.0.0.1", "unroutable"},
    };
    for (const auto& [ip, key] : cases) EXPECT_EQ(groupKey(addr(ip)), key) << ip;
}

TEST(NetAddressText, KeysAndHostPortSplitting) {
    EXPECT_EQ(netAddressKey(addr("8.8.8.8", 8333)), "8.8.8.8:8333");
    EXPECT_EQ(netAddressKey(addr("2a00:1450::1", 8333)), "[2a00:1450::1]:8333");
    EXPECT_EQ(*splitHostPort("[2a00:1450::1]:8333"), std::make_pair(std::string("2a00:1450::1"), std::string("8333")));
    EXPECT_EQ(*splitHostPort("seed.example:18333"), std::make_pair(std::string("seed.example"), std::string("18333")));
    EXPECT_EQ(splitHostPort("seed.example").error().message(), kMissingPortError);
    EXPECT_EQ(splitHostPort("seed.example:").error().message(), kMissingPortError);
    // Without brackets the colon before the port cannot be told from those of the IPv6 address, so
    // the text is refused.
    EXPECT_FALSE(splitHostPort("2a00::1:8333"));
}

}  // namespace addr_manager_test
}  // namespace
}  // namespace tlk::bch
