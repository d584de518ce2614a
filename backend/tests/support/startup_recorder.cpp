/*
 * Wraps the real start-up services so that tests can see which calls were made and make chosen
 * ones fail. A call is usually recorded by name first, then fails or is skipped if the test asked
 * for that, and otherwise goes on to the base class. Some calls take their answer from fields the
 * test sets instead. The mutex guards the recorded names and the failures, and is let go before a
 * real service runs.
 */
#include "support/startup_recorder.h"

#include "chainmote/wallet_api.h"
#include "p2p/network_layer.h"
#include "support/loopback_network.h"

#include <algorithm>

namespace tlk::test {

using startup::StartupServices;

// Returns a copy, so the caller can go through it while more calls are being recorded.
std::vector<std::string> StartupRecorder::calls() const {
    std::lock_guard g(mu_);
    return calls_;
}

bool StartupRecorder::called(const std::string& name) const {
    std::lock_guard g(mu_);
    return std::ranges::find(calls_, name) != calls_.end();
}

// The failure holds for each later call of that name, not just the next one, and a second text
// replaces the first. The name must be spelled exactly as the method is.
void StartupRecorder::failCall(const std::string& name, std::string text) {
    std::lock_guard g(mu_);
    failing_[name] = std::move(text);
}

// A call made to fail is still recorded, as the name is added before the failure is looked up. An
// empty result means go on to the real service.
std::optional<std::string> StartupRecorder::record(const std::string& name) {
    std::lock_guard g(mu_);
    calls_.push_back(name);
    auto it = failing_.find(name);
    if (it == failing_.end()) return std::nullopt;
    return it->second;
}

// Calls with an answer: the made-up failure, or the real service's answer.
#define TLK_PASS_OR_FAIL(name, ...)                          \
    if (auto failure = record(#name)) return fail(*failure); \
    return StartupServices::name(__VA_ARGS__)
// Calls without one: nothing when made to fail.
#define TLK_PASS_OR_SKIP(name, ...)          \
    if (record(#name)) return;               \
    StartupServices::name(__VA_ARGS__)

// The macro turns its first argument into the recorded name, so the name given to failCall() is
// the method's own. It also contains the return statements.
Result<std::shared_ptr<chainmote::Wallet>> StartupRecorder::LoadWalletFromDatabase(int32_t playerId) {
    TLK_PASS_OR_FAIL(LoadWalletFromDatabase, playerId);
}
Result<std::string> StartupRecorder::NewWalletMnemonicString() {
    // A requested failure wins over a mnemonic set by the test.
    if (auto failure = record("NewWalletMnemonicString")) return fail(*failure);
    if (mnemonic) return *mnemonic;
    return StartupServices::NewWalletMnemonicString();
}
Result<std::shared_ptr<chainmote::Wallet>> StartupRecorder::NewWalletFromBip39Seed(const std::string& mnemonic,
                                                                                   int32_t playerId) {
    TLK_PASS_OR_FAIL(NewWalletFromBip39Seed, mnemonic, playerId);
}
void StartupRecorder::StartUpdateService() { TLK_PASS_OR_SKIP(StartUpdateService); }
bool StartupRecorder::IsNewVersionFirstRun() {
    // The result of record() is dropped: this call returns a plain bool with no room for an error,
    // so failCall() does not affect it.
    record("IsNewVersionFirstRun");
    return StartupServices::IsNewVersionFirstRun();
}
Status StartupRecorder::LoadConstructs() { TLK_PASS_OR_FAIL(LoadConstructs); }
void StartupRecorder::LoadBuiltInAssetTypes() { TLK_PASS_OR_SKIP(LoadBuiltInAssetTypes); }
void StartupRecorder::RemoveDuplicateInventoryItems() { TLK_PASS_OR_SKIP(RemoveDuplicateInventoryItems); }
void StartupRecorder::FixRealTokenQuantities() { TLK_PASS_OR_SKIP(FixRealTokenQuantities); }
void StartupRecorder::FixInventoryUsedCapacity() { TLK_PASS_OR_SKIP(FixInventoryUsedCapacity); }
void StartupRecorder::FixInventoryLocationUsedCounters() { TLK_PASS_OR_SKIP(FixInventoryLocationUsedCounters); }
void StartupRecorder::CleanupMarket() { TLK_PASS_OR_SKIP(CleanupMarket); }
void StartupRecorder::InstallBoatMaker() { TLK_PASS_OR_SKIP(InstallBoatMaker); }
std::shared_ptr<chainmote::Wallet> StartupRecorder::CurrentWallet() {
    record("CurrentWallet");
    // With noWallet set, the real service is not asked at all.
    return noWallet ? nullptr : StartupServices::CurrentWallet();
}
int StartupRecorder::WalletStatus(chainmote::Wallet& wallet) {
    record("WalletStatus");
    // What counts is whether a status is set, not its value, so a set status of 0 still replaces
    // the real one.
    return walletStatus ? *walletStatus : StartupServices::WalletStatus(wallet);
}
void StartupRecorder::StartWallet(chainmote::Wallet& wallet) { TLK_PASS_OR_SKIP(StartWallet, wallet); }
Status StartupRecorder::StopWallet(chainmote::Wallet& wallet) { TLK_PASS_OR_FAIL(StopWallet, wallet); }
void StartupRecorder::AddMissingTokenAssetTypes() { TLK_PASS_OR_SKIP(AddMissingTokenAssetTypes); }
bool StartupRecorder::IsWalletFullySynced(chainmote::Wallet& wallet) {
    record("IsWalletFullySynced");
    return StartupServices::IsWalletFullySynced(wallet);
}
Result<p2p::ServerConfiguration> StartupRecorder::NewServerConfiguration() {
    TLK_PASS_OR_FAIL(NewServerConfiguration);
}
p2p::NetworkLayerOptions StartupRecorder::PeerNetworkOptions() {
    record("PeerNetworkOptions");
    // The real service's options are never used here; the peer network gets the loopback options
    // in their place.
    return loopbackNetworkOptions();
}
Status StartupRecorder::StartPeers(const p2p::ServerConfiguration& config) {
    if (auto failure = record("StartPeers")) return fail(*failure);
    // Without realPeers this reports success though no peers were started, so start-up carries on
    // as usual.
    return realPeers ? StartupServices::StartPeers(config) : Status{};
}
void StartupRecorder::StopPeers() {
    record("StopPeers");
    // Must see the same realPeers value as StartPeers() did, or started peers are left running.
    // Unlike most calls without an answer, it cannot be skipped through failCall().
    if (realPeers) StartupServices::StopPeers();
}
void StartupRecorder::StartTimer(int64_t timeModifier) { TLK_PASS_OR_SKIP(StartTimer, timeModifier); }
void StartupRecorder::StopTimer() { TLK_PASS_OR_SKIP(StopTimer); }
void StartupRecorder::StartGame(std::function<void(int64_t)> onNewHeight) {
    // When skipped, the callback is not handed on, so the real game never reports a height through
    // it.
    TLK_PASS_OR_SKIP(StartGame, std::move(onNewHeight));
}
// If this is made to fail, the real StopGame() is not reached, and a game started earlier is not
// stopped by this call.
void StartupRecorder::StopGame() { TLK_PASS_OR_SKIP(StopGame); }
void StartupRecorder::RemoveOldFiles() { TLK_PASS_OR_SKIP(RemoveOldFiles); }
void StartupRecorder::SetFirstRunAfterInstallDone() { TLK_PASS_OR_SKIP(SetFirstRunAfterInstallDone); }
void StartupRecorder::StartLottery() { TLK_PASS_OR_SKIP(StartLottery); }
void StartupRecorder::StopLottery() { TLK_PASS_OR_SKIP(StopLottery); }
void StartupRecorder::StartPlayerTokens() { TLK_PASS_OR_SKIP(StartPlayerTokens); }
void StartupRecorder::StopPlayerTokens() { TLK_PASS_OR_SKIP(StopPlayerTokens); }
void StartupRecorder::OnNewHeight(int64_t height) {
    // Counted instead of recorded, so called("OnNewHeight") stays false. The count rises before
    // the real handling, so a new count does not mean that handling is finished.
    ++newHeights;
    StartupServices::OnNewHeight(height);
}

#undef TLK_PASS_OR_FAIL
#undef TLK_PASS_OR_SKIP

}  // namespace tlk::test
