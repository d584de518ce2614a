// A chain hub on manual timers against loopback regtest peers, for the tests
// of peer queries and fetches: a hub with the peers' headers and filter
// headers stored, and queries run on a task of their own so the test can move
// the clock while they wait.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "chainmote/neutrino/block_manager.h"
#include "chainmote/neutrino/chain_hub.h"
#include "chainmote/neutrino/log_lines.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

namespace tlk::chainmote::neutrino {

using namespace std::chrono_literals;

// A call run on its own task; when it returns, the manual time it returned at.
class Background {
public:
    Background(const ManualTimers& timers, std::function<void()> fn)
        : started_(timers.now()), thread_([this, &timers, fn = std::move(fn)] {
              fn();
              endedAt_ = timers.now();
              done_.store(true);
          }) {}
    bool done() const { return done_.load(); }
    bool finishes() const { return test::waitFor([&] { return done(); }); }
    // Manual time from the start to the return.
    std::chrono::microseconds took() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(endedAt_ - started_);
    }

private:
    std::chrono::system_clock::time_point started_, endedAt_;
    std::atomic<bool> done_{false};
    std::jthread thread_;
};

// A misbehaviour with the fields set sets.
inline test::RegtestMisbehaviour misbehaving(const std::function<void(test::RegtestMisbehaviour&)>& sets) {
    test::RegtestMisbehaviour m;
    sets(m);
    return m;
}

class HubFixture : public ::testing::Test {
protected:
    static constexpr int64_t kNow = 1'765'000'000;

    HubFixture() : timers(std::make_shared<ManualTimers>(kNow)) {
        db = *kvdb::Db::open((dir.path() / "walletdb.dat").string());
    }
    ~HubFixture() override {
        if (hub) hub->Stop();
        if (HasFailure()) {
            std::lock_guard lock(logs.mu);
            for (const auto& l : logs.lines) std::printf("log: %s\n", l.c_str());
        }
    }

    std::shared_ptr<test::RegtestChain> makeChain(int32_t blocks, std::vector<test::RegtestPayment> payments = {}) {
        return std::make_shared<test::RegtestChain>(blocks, *timers->manualClock(), std::move(payments));
    }
    std::shared_ptr<test::RegtestPeer> startPeer(std::shared_ptr<test::RegtestChain> c,
                                                 const test::RegtestMisbehaviour& m = {}) {
        auto p = std::make_shared<test::RegtestPeer>(std::move(c), 0x105, timers->manualClock());
        p->misbehave(m);
        EXPECT_TRUE(p->start());
        return p;
    }
    static std::string at(const test::RegtestPeer& p) { return "127.0.0.1:" + std::to_string(p.port()); }

    // A hub that is built but not started has no peers and no timers of its own.
    void makeHub(const std::vector<std::string>& peers = {}, bch::ChainParams params = bch::RegTestParams()) {
        ChainHubConfig c;
        c.DataDir = dir.str();
        c.Database = db;
        c.ChainParams = std::move(params);
        c.ConnectPeers = peers;
        ChainHubSettings s;
        s.timers = timers;
        s.clock = timers->manualClock();
        s.disableDNSSeed = true;
        s.filterHeaderSync = false;  // the tests write the filter headers
        if (tune) tune(c, s);
        auto h = ChainHub::NewChainService(std::move(c), std::move(s));
        ASSERT_TRUE(h) << h.error().message();
        hub = std::move(*h);
    }
    // Starts a hub on the first peer, syncs its headers and stores the
    // chain's filter headers, so the best block is the chain's tip.
    void startSynced(const test::RegtestChain& chain, const test::RegtestPeer& first,
                     bch::ChainParams params = bch::RegTestParams()) {
        startSynced(chain, at(first), std::move(params));
    }
    // The same with the first peer dialled at addr (a dialer of the test's
    // maps it to the loopback peer).
    void startSynced(const test::RegtestChain& chain, const std::string& first,
                     bch::ChainParams params = bch::RegTestParams()) {
        makeHub({first}, std::move(params));
        ASSERT_TRUE(hub->Start());
        ASSERT_TRUE(test::waitFor([&] {
            auto tip = hub->BlockHeaders().chainTip();
            return tip && tip->second == static_cast<uint32_t>(chain.tipHeight());
        }));
        std::vector<headerfs::FilterHeaderRecord> recs;
        for (int32_t h = 1; h <= chain.tipHeight(); ++h)
            recs.push_back({chain.hash(h), chain.filterHeader(h), static_cast<uint32_t>(h)});
        ASSERT_TRUE(hub->RegFilterHeaders().writeHeaders(recs));
        ASSERT_TRUE(test::waitFor([&] {
            auto sp = hub->blockManager().SyncPeer();
            return sp && sp->addr() == first;
        }));
    }
    // Connects another peer and waits until the hub lists it.
    std::shared_ptr<ServerPeer> connect(const test::RegtestPeer& p) {
        EXPECT_TRUE(hub->ConnectNode(at(p), false));
        std::shared_ptr<ServerPeer> sp;
        EXPECT_TRUE(test::waitFor([&] { return (sp = hub->PeerByAddr(at(p))) != nullptr; }));
        return sp;
    }
    std::unique_ptr<Background> run(std::function<void()> fn) {
        return std::make_unique<Background>(*timers, std::move(fn));
    }
    // Waits for cond, moving the clock half a second at a time only once cond
    // has not held for a while: for a result that should need little or no
    // manual time, which the test then measures.
    bool patientlyUntil(const std::function<bool()>& cond, int steps = 40) {
        for (int i = 0; i < steps; ++i) {
            if (test::waitFor(cond, 3s)) return true;
            timers->advance(500ms);
        }
        return cond();
    }

    // Changes a fixture's hub configuration before it is built.
    std::function<void(ChainHubConfig&, ChainHubSettings&)> tune;
    LogLines logs;
    test::TempDir dir;
    std::shared_ptr<kvdb::Db> db;
    std::shared_ptr<ManualTimers> timers;
    std::unique_ptr<ChainHub> hub;
};

}  // namespace tlk::chainmote::neutrino
