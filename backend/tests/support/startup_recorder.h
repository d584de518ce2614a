// Start-up's services for tests: each call is recorded by name, in order, and
// passed on to the real service unless the test made it fail or answer
// itself. The players' network is answered here (started, stopped) unless a
// test asks for the real one, which then listens on 127.0.0.1 only; nothing
// in start-up dials out otherwise.
#pragma once

#include "startup/startup.h"
#include "support/hold_point.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tlk::test {

class StartupRecorder : public startup::StartupServices {
public:
    // Calls made so far, by method name (the world clock's height calls
    // are only counted, in newHeights).
    std::vector<std::string> calls() const;
    bool called(const std::string& name) const;

    // The named calls answer an error with this text (or, for calls without
    // an answer, do nothing).
    void failCall(const std::string& name, std::string text = "made to fail");
    // CurrentWallet answers none; WalletStatus answers `status`.
    bool noWallet = false;
    std::optional<int> walletStatus;
    // NewWalletMnemonicString answers this phrase when set.
    std::optional<std::string> mnemonic;
    // StartPeers and StopPeers run the real players' network (on 127.0.0.1).
    bool realPeers = false;
    std::atomic<int> newHeights{0};

    Result<std::shared_ptr<chainmote::Wallet>> LoadWalletFromDatabase(int32_t playerId) override;
    Result<std::string> NewWalletMnemonicString() override;
    Result<std::shared_ptr<chainmote::Wallet>> NewWalletFromBip39Seed(const std::string& mnemonic,
                                                                      int32_t playerId) override;
    void StartUpdateService() override;
    bool IsNewVersionFirstRun() override;
    Status LoadConstructs() override;
    void LoadBuiltInAssetTypes() override;
    void RemoveDuplicateInventoryItems() override;
    void FixRealTokenQuantities() override;
    void FixInventoryUsedCapacity() override;
    void FixInventoryLocationUsedCounters() override;
    void CleanupMarket() override;
    void InstallBoatMaker() override;
    std::shared_ptr<chainmote::Wallet> CurrentWallet() override;
    int WalletStatus(chainmote::Wallet& wallet) override;
    void StartWallet(chainmote::Wallet& wallet) override;
    Status StopWallet(chainmote::Wallet& wallet) override;
    void AddMissingTokenAssetTypes() override;
    bool IsWalletFullySynced(chainmote::Wallet& wallet) override;
    Result<p2p::ServerConfiguration> NewServerConfiguration() override;
    // Loopback options without a port mapping, for tests that start the
    // real network (StartupServices::StartPeers from a starter).
    p2p::NetworkLayerOptions PeerNetworkOptions() override;
    Status StartPeers(const p2p::ServerConfiguration& config) override;
    void StopPeers() override;
    void StartTimer(int64_t timeModifier) override;
    void StopTimer() override;
    void StartGame(std::function<void(int64_t)> onNewHeight) override;
    void StopGame() override;
    void RemoveOldFiles() override;
    void SetFirstRunAfterInstallDone() override;
    void StartLottery() override;
    void StopLottery() override;
    void StartPlayerTokens() override;
    void StopPlayerTokens() override;
    void OnNewHeight(int64_t height) override;

private:
    // Records the call; the failure text when the test made it fail.
    std::optional<std::string> record(const std::string& name);

    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> failing_;
};

// Holds the start-up export open in its last step (the player-token
// service's start) until released, as a slow machine may: the export is
// under way on its thread meanwhile. Each wait is bounded.
class HeldStartup : public StartupRecorder {
public:
    void StartPlayerTokens() override {
        point_.hold();
        StartupRecorder::StartPlayerTokens();
    }
    // Whether start-up has come into the held step (bounded wait).
    bool waitHeld() { return point_.waitHeld(); }
    void release() { point_.release(); }

private:
    HoldPoint point_{std::chrono::seconds(30), std::chrono::seconds(60)};
};

}  // namespace tlk::test
