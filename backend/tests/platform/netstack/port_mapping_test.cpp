// Port mapping against fake gateways on 127.0.0.1: a UPnP IGD served over
// HTTP (reached through its description URL, so no multicast) and a NAT-PMP
// responder, each recording what it is asked. No test touches the
// machine's own gateway, and nothing dials the external addresses.
#include "platform/netstack/port_mapping.h"
#include "platform/netstack/reachability.h"

#include "net_harness.h"
#include "support/log_capture.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tlk::netstack {
namespace {
namespace port_mapping_test {

using namespace std::chrono_literals;
using test::eventually;

// The client has to walk down the nested devices to the WANIPConnection service and post to its
// controlURL. That path must stay equal to the POST route in FakeIgd. It carries no host or port,
// so it is resolved against the description's own URL and works with a port picked at run time.
constexpr const char* kDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>
<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>)";

// The body is inserted as it is, without escaping, so callers pass finished XML.
std::string soap(const std::string& body) {
    return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
           R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)" +
           body + "</s:Body></s:Envelope>";
}

// A UPnP gateway that maps, refuses, or never answers.
class FakeIgd {
public:
    // Refuse fails AddPortMapping alone and answers other actions as Map does. Silent holds every
    // control request until release(), though the description is still served, so discovery
    // succeeds and the time-out falls on the control call.
    enum class Mode { Map, Refuse, Silent };
    // The external address goes into the reply unchecked, which lets a test hand out a private or
    // malformed one.
    FakeIgd(Mode mode, std::string external) : mode_(mode), external_(std::move(external)) {
        server_.Get("/rootDesc.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kDescription, "text/xml");
        });
        server_.Post("/ctl/IPConn", [this](const httplib::Request& req, httplib::Response& res) {
            // The header has the form "service-type#Action", usually in quotes, and is cut down to
            // the bare action, such as AddPortMapping. Without a '#', find gives npos, npos + 1
            // wraps to 0, and the whole value is kept.
            std::string action = req.get_header_value("SOAPAction");
            action = action.substr(action.find('#') + 1);
            if (!action.empty() && action.back() == '"') action.pop_back();
            {
                // Recorded before the mode is looked at, so refused and unanswered requests count
                // too. The block ends the lock before the Silent branch takes the same
                // non-recursive mutex.
                std::lock_guard lock(mu_);
                calls_.push_back(action);
            }
            if (mode_ == Mode::Silent) {
                std::unique_lock lock(mu_);
                // The flag in the predicate lets a request that arrives after release() pass at
                // once instead of waiting for a notification that has already gone.
                cv_.wait(lock, [&] { return released_; });
                return;
            }
            if (mode_ == Mode::Refuse && action == "AddPortMapping") {
                // SOAP over HTTP reports a fault with status 500, and the UPnP error code travels
                // in the fault's detail.
                res.status = 500;
                res.set_content(soap(R"(<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>)"
                                     R"(<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>718</errorCode>)"
                                     R"(<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail></s:Fault>)"),
                                "text/xml");
                return;
            }
            const std::string u = R"(xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1")";
            if (action == "GetExternalIPAddress")
                res.set_content(soap("<u:GetExternalIPAddressResponse " + u + "><NewExternalIPAddress>" + external_ +
                                     "</NewExternalIPAddress></u:GetExternalIPAddressResponse>"),
                                "text/xml");
            else
                res.set_content(soap("<u:" + action + "Response " + u + "></u:" + action + "Response>"), "text/xml");
        });
        // Binding happens before the thread starts, so port_ is set, and url() usable, once the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FakeIgd() {
        // Handlers blocked in Silent mode must be let go first; otherwise the server thread could
        // not finish and join() would hang. Joining here also ends the use of mu_ and cv_ before
        // they are destroyed.
        release();
        server_.stop();
        thread_.join();
    }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml"; }
    // Returns a copy made under the lock, so a test can inspect it while server threads go on
    // appending.
    std::vector<std::string> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Locks through calls(), so it must not be called with mu_ held.
    std::size_t count(const std::string& action) {
        auto c = calls();
        return static_cast<std::size_t>(std::count(c.begin(), c.end(), action));
    }

private:
    Mode mode_;
    std::string external_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::string> calls_;
};

std::vector<std::unique_ptr<NatGateway>> upnpOnly(const std::string& url) {
    std::vector<std::unique_ptr<NatGateway>> g;
    // The 2000 ms here is the figure expected in the "did not answer within 2000 ms" log line
    // below; change both together. The vector is filled by push_back because unique_ptr cannot be
    // copied out of an initializer list.
    g.push_back(makeUpnpGateway(UpnpOptions{url, 2000ms}));
    return g;
}

// Follows one mapping through its life: the first attempt adds it, advancing the clock makes a
// second attempt that adds it again without deleting, and destroying the mapper deletes it. The
// inner scope places that destruction before the last checks, while the gateway is still up to
// receive the request.
TEST(PortMapping, UpnpMapsRenewsAndRemoves) {
    FakeIgd igd(FakeIgd::Mode::Map, "203.0.114.7");
    auto timers = std::make_shared<ManualTimers>();
    std::vector<std::optional<PortMapping>> heard;
    std::mutex mu;
    {
        PortMapper mapper(upnpOnly(igd.url()), timers, PortMapper::Options{4001, 3600s},
                          [&](const std::optional<PortMapping>& m) {
                              std::lock_guard lock(mu);
                              // heard and mu are declared outside the mapper's scope, so they
                              // outlive any callback it makes, and the lock allows for one on
                              // another thread.
                              heard.push_back(m);
                          });
        ASSERT_TRUE(eventually([&] { return mapper.attempts() == 1; }));
        auto m = mapper.mapping();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->external.toString(), "203.0.114.7");
        EXPECT_EQ(m->externalPort, 4001);
        EXPECT_EQ(mappedAddress(*m).toString(), "/ip4/203.0.114.7/tcp/4001");
        EXPECT_EQ(igd.count("AddPortMapping"), 1u);

        // Renewed at half the lease.
        timers->advance(1800s);
        ASSERT_TRUE(eventually([&] { return mapper.attempts() == 2; }));
        EXPECT_EQ(igd.count("AddPortMapping"), 2u);
        EXPECT_EQ(igd.count("DeletePortMapping"), 0u);
    }
    EXPECT_EQ(igd.count("DeletePortMapping"), 1u);
    std::lock_guard lock(mu);
    // One report for each of the two attempts, both holding a mapping; the removal at destruction
    // is not reported.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0] && heard[1]);
}

TEST(PortMapping, UpnpFailuresLeaveNoMappingAndALogLine) {
    struct Case {
        FakeIgd::Mode mode;
        std::string external;
        // A fragment the log must contain, which also labels the case when a check fails.
        std::string logged;
    };
    const std::vector<Case> cases{
        {FakeIgd::Mode::Refuse, "203.0.114.7", "refused the mapping"},
        {FakeIgd::Mode::Silent, "203.0.114.7", "did not answer within 2000 ms"},
        {FakeIgd::Mode::Map, "192.168.1.1", "not a public one"},
        {FakeIgd::Mode::Map, "300.1.2.3", "malformed external address"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, begun before the mapper exists, so it catches the first
        // attempt and no line from an earlier case can match.
        tlk::test::LogCapture log;
        FakeIgd igd(c.mode, c.external);
        // These timers are never advanced, so no renewal adds a second attempt. The gateway's
        // time-out still passes, as it runs on real time.
        PortMapper mapper(upnpOnly(igd.url()), std::make_shared<ManualTimers>(), PortMapper::Options{4001, 3600s});
        // Within the time-out and a margin, the attempt is over.
        ASSERT_TRUE(eventually([&] { return mapper.attempts() == 1; }, 5s)) << c.logged;
        EXPECT_FALSE(mapper.mapping());
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.logged;
        // A mapping made with an unusable external address is taken back.
        if (c.mode == FakeIgd::Mode::Map) {
            // The mapper is still alive at this point, so the deletion comes from the failed
            // attempt itself and not from the destructor.
            EXPECT_EQ(igd.count("DeletePortMapping"), 1u);
        }
        // The mapper is destroyed before igd, so a request still held in Silent mode is let go
        // here rather than in the gateway's destructor.
        igd.release();
    }
}

// A NAT-PMP responder on 127.0.0.1:5351, the protocol's fixed port.
class FakeNatPmp {
public:
    // If the port is taken, bound_ stays false and no thread starts; the test has to check bound()
    // before relying on answers.
    explicit FakeNatPmp(std::array<uint8_t, 4> external) : external_(external) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5351);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // A receive time-out of 100,000 microseconds (100 ms) makes serve() look at its stop token
        // regularly. Without it, recvfrom could block for good and the destructor would never
        // finish joining.
        timeval tv{0, 100'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (bound_) thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~FakeNatPmp() {
        // Assigning an empty jthread requests a stop and joins the old thread, so the socket is
        // closed after its last use.
        thread_ = {};
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Lifetimes of the mapping requests, in order (0 removes).
    std::vector<uint32_t> lifetimes() {
        std::lock_guard lock(mu_);
        return lifetimes_;
    }

private:
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            uint8_t in[16];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const auto n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A receive time-out gives n = -1 and is caught here as well, which leads back to the
            // stop check. The first byte is the protocol version, 0 for NAT-PMP.
            if (n < 2 || in[0] != 0) continue;
            // The common reply header: version 0, the request's opcode plus 128 (opcode 2 is
            // answered as 130), a two-byte result of 0 for success, and four bytes of gateway
            // uptime, here 1 second.
            std::vector<uint8_t> out{0, static_cast<uint8_t>(128 + in[1]), 0, 0, 0, 0, 0, 1};
            // Opcode 0 asks for the external address, which makes a 12-byte reply.
            if (in[1] == 0) {
                out.insert(out.end(), external_.begin(), external_.end());
            } else if (n >= 12) {
                // Echoing these eight bytes grants exactly the port and lifetime asked for, in a
                // 16-byte reply.
                out.insert(out.end(), in + 4, in + 12);  // private port, public port, lifetime
                std::lock_guard lock(mu_);
                // The lifetime is big-endian: 3600 arrives as 00 00 0E 10, and 14 * 256 + 16 =
                // 3600. It is stored before the reply goes out, so a client that has its answer is
                // already in the list.
                lifetimes_.push_back(uint32_t(in[8]) << 24 | uint32_t(in[9]) << 16 | uint32_t(in[10]) << 8 | in[11]);
            }
            ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    std::array<uint8_t, 4> external_;
    int fd_ = -1;
    bool bound_ = false;
    std::mutex mu_;
    std::vector<uint32_t> lifetimes_;
    std::jthread thread_;
};

// As in the UPnP test, but the evidence is the list of requested lifetimes: 3600 for the mapping,
// 3600 for the renewal at 1800 s, and 0 for the removal when the mapper goes out of scope.
TEST(PortMapping, NatPmpMapsRenewsAndRemoves) {
    FakeNatPmp nat({203, 0, 114, 9});
    if (!nat.bound()) GTEST_SKIP() << "127.0.0.1:5351 is taken (another NAT-PMP test runs)";
    auto timers = std::make_shared<ManualTimers>();
    std::vector<std::unique_ptr<NatGateway>> g;
    g.push_back(makeNatPmpGateway(NatPmpOptions{IpAddress::v4(127, 0, 0, 1), 2000ms}));
    {
        PortMapper mapper(std::move(g), timers, PortMapper::Options{4002, 3600s});
        ASSERT_TRUE(eventually([&] { return mapper.attempts() == 1; }));
        auto m = mapper.mapping();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->external.toString(), "203.0.114.9");
        EXPECT_EQ(m->externalPort, 4002);
        timers->advance(1800s);
        ASSERT_TRUE(eventually([&] { return mapper.attempts() == 2; }));
    }
    EXPECT_EQ(nat.lifetimes(), (std::vector<uint32_t>{3600, 3600, 0}));
}

TEST(PortMapping, SilentNatPmpGatewayGivesUpWithinItsTimeOut) {
    tlk::test::LogCapture log;
    // Nothing answers on this address's port 5351.
    std::vector<std::unique_ptr<NatGateway>> g;
    g.push_back(makeNatPmpGateway(NatPmpOptions{IpAddress::v4(127, 0, 0, 3), 300ms}));
    PortMapper mapper(std::move(g), std::make_shared<ManualTimers>(), PortMapper::Options{4003, 3600s});
    ASSERT_TRUE(eventually([&] { return mapper.attempts() == 1; }, 5s));
    EXPECT_FALSE(mapper.mapping());
    EXPECT_NE(log.text().find("Port mapping through NAT-PMP failed"), std::string::npos);
}

// A node counts as reachable through a public interface address, through a mapping whose external
// address is public, or through the bootstrap flag alone.
TEST(Reachability, FollowsTheInterfacesAndTheMapping) {
    const auto priv = IpAddress::v4(192, 168, 1, 20);
    const auto pub = IpAddress::v4(81, 2, 3, 4);
    const auto mapped = [](IpAddress ext) { return std::optional<PortMapping>(PortMapping{ext, 4001, 3600s}); };
    struct Case {
        std::vector<IpAddress> interfaces;
        std::optional<PortMapping> mapping;
        bool bootstrap;
        bool reachable;
    };
    const std::vector<Case> cases{
        {{priv, IpAddress::v4(10, 0, 0, 2)}, std::nullopt, false, false},
        {{priv, pub}, std::nullopt, false, true},
        {{*IpAddress::parse("2a01:4f8::1")}, std::nullopt, false, true},
        {{*IpAddress::parse("fd00::1")}, std::nullopt, false, false},
        {{priv}, mapped(IpAddress::v4(81, 9, 9, 9)), false, true},
        {{priv}, mapped(IpAddress::v4(10, 1, 1, 1)), false, false},
        {{priv}, mapped(IpAddress::v4(100, 64, 0, 1)), false, false},
        {{priv}, mapped(IpAddress::v4(0, 0, 0, 0)), false, false},
        {{priv}, std::nullopt, true, true},
    };
    // The index is printed on failure and counts the rows from 0.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(isReachable(cases[i].interfaces, cases[i].mapping, cases[i].bootstrap), cases[i].reachable) << i;
}

}  // namespace port_mapping_test
}  // namespace
}  // namespace tlk::netstack
