// The connection manager with injected dialers and ManualTimers. Ordinary
// public addresses are routed to loopback test peers, so nothing leaves
// 127.0.0.1.
#include "platform/bch/conn_manager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>

#include "platform/bch/peer.h"
#include "support/regtest_chain.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

namespace tlk::bch {
namespace {
namespace conn_manager_test {

using namespace std::chrono_literals;
using test::waitFor;

NetAddress addr(const std::string& ip, uint16_t port = 18444) {
    NetAddress na;
    na.ip = *parseIp(ip);
    na.port = port;
    return na;
}

// A connected socket pair: one end for the manager, the other kept here.
std::shared_ptr<Connection> pairedConnection(std::vector<std::shared_ptr<Connection>>& farEnds) {
    // Each descriptor is handed to its own Connection. farEnds is changed without a lock here, so
    // callers hold whichever mutex guards it.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    farEnds.push_back(std::make_shared<Connection>(fds[1]));
    return std::make_shared<Connection>(fds[0]);
}

TEST(ConnManager, KeepsEightOutboundPeersAndReplacesALostOne) {
    auto timers = std::make_shared<ManualTimers>();
    auto chain = std::make_shared<test::RegtestChain>(5, *timers->manualClock());
    test::RegtestPeer remote(chain, 0x105, timers->manualClock());
    ASSERT_TRUE(remote.start());

    // Guards the address counter and both vectors, which the callbacks change while the test body
    // reads them.
    std::mutex mu;
    int nextAddress = 0;
    std::vector<std::shared_ptr<Peer>> peers;
    std::vector<std::shared_ptr<ConnReq>> reqs;
    ConnManagerConfig cfg;
    cfg.timers = timers;
    // Twelve addresses in distinct /16 groups, all served by the one test peer.
    cfg.getNewAddress = [&]() -> Result<NetAddress> {
        std::lock_guard lock(mu);
        // Eight first connections and one replacement use nine of the twelve addresses, so the
        // supply does not run dry in this test.
        if (nextAddress == 12) return fail("no valid connect address");
        return addr("8." + std::to_string(10 + nextAddress++) + ".0.1");
    };
    // The requested address is ignored: groups are judged on the request while the traffic goes to
    // loopback.
    cfg.dial = [&](const NetAddress&) { return dialTcp("127.0.0.1", remote.port()); };
    cfg.onConnection = [&](std::shared_ptr<ConnReq> req, std::shared_ptr<Connection> conn) {
        PeerConfig pc;
        pc.chainParams = RegTestParams();
        pc.services = kSFNodeCF;
        pc.timers = timers;
        auto peer = Peer::newOutbound(pc, req->addrText());
        ASSERT_TRUE(peer);
        (*peer)->associateConnection(conn);
        // Both vectors grow under one lock, so the same index in peers and reqs means the same
        // connection.
        std::lock_guard lock(mu);
        peers.push_back(*peer);
        reqs.push_back(req);
    };
    auto cm = ConnManager::create(cfg);
    cm->start();
    auto handshaken = [&] {
        std::lock_guard lock(mu);
        // Requiring a live connection as well as the verack drops a lost peer from the count,
        // though it stays in the vector.
        return std::count_if(peers.begin(), peers.end(), [](auto& p) { return p->verAckReceived() && p->connected(); });
    };
    ASSERT_TRUE(waitFor([&] { return handshaken() == 8; }));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(nextAddress, 8);
        std::set<std::string> groups;
        for (auto& r : reqs) groups.insert(groupKey(r->addr()));
        EXPECT_EQ(groups.size(), 8u);
    }

    uint64_t lost;
    {
        std::lock_guard lock(mu);
        lost = reqs[0]->id();
    }
    // The id was copied out first because mu must be free here: the replacement's callbacks need
    // it.
    cm->disconnect(lost);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mu);
        // Nine is the eight original entries, the lost one included, plus its replacement.
        return peers.size() == 9;
    }));
    // The lost peer learns of its closed connection on its own reading thread.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mu);
        return !peers[0]->connected();
    }));
    ASSERT_TRUE(waitFor([&] { return handshaken() == 8; }));
    {
        std::lock_guard lock(mu);
        // The old request is not dialled again; the ninth address shows that a fresh one took its
        // place.
        EXPECT_EQ(reqs[0]->state(), ConnReq::State::Disconnected);
        EXPECT_EQ(nextAddress, 9);
    }
    // The manager stops before the peers are closed, so it cannot replace them and the loop can
    // walk the vector without the lock.
    cm->stop();
    for (auto& p : peers) {
        p->disconnect();
        p->waitForDisconnect();
    }
}

// Permanent requests against a dialer that the test can switch between refusing and connecting.
// Each dial is recorded in seconds since t0, so the retry schedule can be checked exactly on the
// manual clock.
class PermanentRequestTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::mutex mu;
    std::vector<int64_t> dialTimes;
    std::atomic<bool> dialFails{true};
    std::atomic<int> connections{0};
    std::vector<std::shared_ptr<Connection>> farEnds;
    std::shared_ptr<ConnManager> cm;
    // Read from timers, so it must stay declared after that member.
    int64_t t0 = timers->clock().unixSeconds();

    void SetUp() override {
        ConnManagerConfig cfg;
        cfg.timers = timers;
        cfg.dial = [this](const NetAddress&) -> Result<std::shared_ptr<Connection>> {
            std::lock_guard lock(mu);
            // Recorded before the outcome is chosen, so refused dials count too.
            dialTimes.push_back(timers->clock().unixSeconds() - t0);
            if (dialFails) return fail("connection refused");
            return pairedConnection(farEnds);
        };
        cfg.onConnection = [this](std::shared_ptr<ConnReq>, std::shared_ptr<Connection>) { ++connections; };
        cm = ConnManager::create(cfg);
    }

    size_t dials() {
        std::lock_guard lock(mu);
        return dialTimes.size();
    }
    // Waits until the n-th dial has happened and its outcome is handled.
    void awaitDial(size_t n, size_t timersPending) {
        // The dial count alone is not enough: it rises before a failed dial has set its retry
        // timer, and advancing the clock in that gap would start the delay late.
        ASSERT_TRUE(waitFor([&] { return dials() == n && timers->pending() == timersPending; }));
    }
};

TEST_F(PermanentRequestTest, FailedDialsBackOffFromFiveSecondsToFiveMinutes) {
    auto req = std::make_shared<ConnReq>(addr("5.5.5.5"), true);
    cm->connect(req);
    EXPECT_EQ(dials(), 0u);  // held until the manager runs
    cm->start();
    awaitDial(1, 1);
    // The delay doubles from 5 and is capped at 300, since 160 doubled would be 320.
    std::vector<int64_t> gaps = {5, 10, 20, 40, 80, 160, 300, 300};
    for (size_t i = 0; i < gaps.size(); ++i) {
        // Stops one second short to prove that the retry is not early; the last second then sets
        // off dial i + 2, the first dial having needed no delay.
        timers->advance(std::chrono::seconds(gaps[i] - 1));
        EXPECT_EQ(dials(), i + 1);
        timers->advance(1s);
        awaitDial(i + 2, 1);
    }
    std::lock_guard lock(mu);
    // The gaps add up to 915 seconds, so no delay has drifted.
    EXPECT_EQ(dialTimes.back(), 5 + 10 + 20 + 40 + 80 + 160 + 300 + 300);
}

TEST_F(PermanentRequestTest, DisconnectedRequestComesBackRemovedOneDoesNot) {
    dialFails = false;
    auto req = std::make_shared<ConnReq>(addr("5.5.5.5"), true);
    cm->start();
    cm->connect(req);
    ASSERT_TRUE(waitFor([&] { return connections == 1; }));
    EXPECT_EQ(req->state(), ConnReq::State::Connected);

    cm->disconnect(req->id());
    EXPECT_EQ(req->state(), ConnReq::State::Disconnected);
    {
        std::lock_guard lock(mu);
        std::array<uint8_t, 1> b;
        EXPECT_FALSE(farEnds.back()->readSome(b));  // the manager closed it
    }
    // A lost connection waits the same first five seconds as a failed dial: nothing at four, a new
    // dial at five.
    timers->advance(4s);
    EXPECT_EQ(dials(), 1u);
    timers->advance(1s);
    ASSERT_TRUE(waitFor([&] { return connections == 2; }));

    cm->remove(req->id());
    EXPECT_EQ(req->state(), ConnReq::State::Removed);
    // An hour is well past the longest retry delay of 300 seconds, so a surviving retry would show
    // up as a third dial.
    timers->advance(1h);
    EXPECT_EQ(timers->pending(), 0u);
    EXPECT_EQ(dials(), 2u);
}

TEST_F(PermanentRequestTest, StopEndsEveryTaskAndTimer) {
    dialFails = false;
    auto kept = std::make_shared<ConnReq>(addr("5.5.5.5"), true);
    cm->start();
    cm->connect(kept);
    ASSERT_TRUE(waitFor([&] { return connections == 1; }));
    dialFails = true;
    auto failing = std::make_shared<ConnReq>(addr("6.6.6.6"), true);
    cm->connect(failing);
    // The two dials are one for each request, and the pending timer is the retry of the refused
    // one.
    awaitDial(2, 1);  // a retry is waiting
    cm->stop();
    EXPECT_EQ(timers->pending(), 0u);
    {
        std::lock_guard lock(mu);
        std::array<uint8_t, 1> b;
        // The refused dial made no socket pair, so this far end belongs to the kept request, whose
        // connection stop() has closed.
        EXPECT_FALSE(farEnds.back()->readSome(b));
    }
    // A request handed over after stop() must not dial, so the count stays at two.
    cm->connect(std::make_shared<ConnReq>(addr("7.7.7.7"), true));
    timers->advance(1h);
    EXPECT_EQ(dials(), 2u);
}

}  // namespace conn_manager_test
}  // namespace
}  // namespace tlk::bch
