// The wallet exports over a real wallet and the real light client, after a
// real start-up: stopping, replacing and starting the wallet again (M2, M4,
// M5), alone and from several threads beside the exports that read the
// wallet, and the reset of the scan (M12) before the chain is synced. Each
// scenario runs in a child process (child_process.h); a wallet whose threads
// outlive it ends the child.
#include "child_process.h"

#include "app/envelope.h"
#include "chainmote/neutrino/chain_service.h"
#include "chainmote/player_wallet.h"
#include "chainmote/wallet_chain.h"
#include "support/export_answer.h"
#include "support/exports.h"
#include "support/regtest_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tlk::startup {
namespace {
namespace wallet_lifecycle_test {

using namespace std::chrono_literals;
using test::take;

constexpr const char* kPhrase = "harbour lights at dusk";
// A valid 24-word recovery phrase.
constexpr const char* kRecovery =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
    "winner thank year wave sausage worth title";

int64_t errorIdOf(const std::string& answer) {
    auto j = nlohmann::json::parse(answer, nullptr, false);
    return j.is_object() && j.contains("errorId") && j["errorId"].is_number_integer() ? j["errorId"].get<int64_t>()
                                                                                     : -1;
}

// Wallets built from now on get the shipped light client over the regtest
// chain, with these peers only (no address look-up, no DNS seeds).
void useRealLightClient(std::vector<std::string> peers) {
    chainmote::SetChainServiceFactory([peers](const chainmote::neutrino::ChainServiceConfig& wallet) {
        auto c = wallet;
        c.ChainParams = &bch::RegTestParams();
        c.ConnectPeers = peers;
        return chainmote::neutrino::NewChainService(c);
    });
}

// A loopback port that nothing listens on.
std::string closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

std::shared_ptr<chainmote::PlayerWallet> currentPlayerWallet() {
    return std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
}

class WalletLifecycle : public testing::Test {
protected:
    static void SetUpTestSuite() { useForkedChildren(); }
    test::TempDir dir;
};

TEST_F(WalletLifecycle, ReplacingStoppedAndRunningWalletsKeepsTheProcessAlive) {
    runInChild(dir.path(), [](test::StartupRecorder&) {
        auto chain = std::make_shared<test::RegtestChain>(20, *systemClock());
        auto peer = std::make_shared<test::RegtestPeer>(chain);
        ASSERT_TRUE(peer->start());
        useRealLightClient({"127.0.0.1:" + std::to_string(peer->port())});
        const std::string ok = app::success().toJsonString();

        ASSERT_EQ(errorIdOf(take(M14(kPhrase, "captain"))), 0);
        ASSERT_NE(currentPlayerWallet(), nullptr);
        // One thread: the started wallet stopped and replaced, the new one
        // started, stopped and replaced, by a new phrase and a given one.
        EXPECT_EQ(take(M5()), ok);
        EXPECT_EQ(take(M2("")), ok);
        EXPECT_EQ(take(M4()), ok);
        EXPECT_EQ(take(M5()), ok);
        EXPECT_EQ(take(M2("")), ok);
        EXPECT_EQ(take(M4()), ok);
        EXPECT_EQ(take(M5()), ok);
        EXPECT_EQ(take(M2(kRecovery)), ok);

        // Four threads replacing, starting and stopping the wallet, beside
        // one reading it through the status, address, balance, view and
        // loop exports, for a few seconds.
        std::atomic<bool> bad{false};
        std::set<std::string> odd;
        std::mutex oddMu;
        // An envelope with one of these ids; any id when none are given.
        auto expectEnvelope = [&](const char* what, const std::string& answer, std::set<int64_t> ids) {
            const int64_t id = errorIdOf(answer);
            if (ids.empty() ? id >= 0 : ids.contains(id)) return;
            bad = true;
            std::lock_guard lock(oddMu);
            odd.insert(std::string(what) + ": " + answer.substr(0, 200));
        };
        const auto until = std::chrono::steady_clock::now() + 3s;
        std::atomic<int> rounds{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                const std::function<void()> calls[] = {
                    // Refused while another thread's wallet runs (errorId 6).
                    [&] { expectEnvelope("M2 new", take(M2("")), {0, 6}); },
                    [&] { expectEnvelope("M2 phrase", take(M2(kRecovery)), {0, 6}); },
                    [&] { expectEnvelope("M4", take(M4()), {0}); },
                    [&] { expectEnvelope("M5", take(M5()), {0}); },
                };
                for (int i = t; std::chrono::steady_clock::now() < until || i < t + 4; ++i) calls[i % 4]();
                ++rounds;
            });
        std::thread reader([&] {
            while (rounds.load() < 4) {
                expectEnvelope("M3", take(M3()), {0, 7});
                (void)take(M8());
                (void)take(M10());
                (void)take(M11());
                expectEnvelope("M15", take(M15()), {});
            }
        });
        for (auto& t : threads) t.join();
        reader.join();
        EXPECT_FALSE(bad.load()) << *odd.begin();

        // Whatever wallet is current now still follows the chain once started.
        EXPECT_EQ(take(M5()), ok);
        EXPECT_EQ(take(M4()), ok);
        auto wallet = currentPlayerWallet();
        ASSERT_NE(wallet, nullptr);
        EXPECT_TRUE(wallet->IsStarted());
        EXPECT_TRUE(test::waitFor([&] { return wallet->IsFullySynced(); }, 60s));
        EXPECT_EQ(wallet->ChService()->BestBlock()->Height, chain->tipHeight());
        EXPECT_EQ(take(M5()), ok);
    });
}

TEST_F(WalletLifecycle, AResetBeforeTheChainIsSyncedAnswersAtOnce) {
    runInChild(dir.path(), [](test::StartupRecorder&) {
        useRealLightClient({closedPort()});
        ASSERT_EQ(errorIdOf(take(M14(kPhrase, "captain"))), 0);
        auto wallet = currentPlayerWallet();
        ASSERT_NE(wallet, nullptr);

        // No rescan runs before full sync, so nothing takes the rewind yet;
        // the answer does not wait for it.
        auto answer = std::async(std::launch::async, [] { return take(M12()); });
        ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
        EXPECT_EQ(answer.get(), "OK");
        EXPECT_FALSE(wallet->IsFullySynced());
        EXPECT_FALSE(wallet->IsRescanRunning());
        EXPECT_EQ(wallet->DbWallet().LastScannedBlockHeight, chainmote::GetStartingBlockHeight());

        // The waiting rewind ends with the wallet's other tasks.
        auto stopped = std::async(std::launch::async, [] { return take(M5()); });
        ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(stopped.get(), app::success().toJsonString());
        EXPECT_FALSE(wallet->IsStarted());
    });
}

}  // namespace wallet_lifecycle_test
}  // namespace
}  // namespace tlk::startup
