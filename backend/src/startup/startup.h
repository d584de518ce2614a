// The backend's start-up: log, configuration, data folders, the encrypted
// database, the player and the player's wallet, the built-in catalogues, the
// repairs, then every background service in a fixed order; and the stop that
// ends, in reverse order, what start-up started.
//
// The start-up export and the stand-alone node share these pieces. What they
// start beyond the log, the configuration and the database goes through
// StartupServices: the shipped code binds the real services (the defaults),
// tests derive a recorder that passes each call on or answers it itself.
//
// Start-up runs on one thread at a time (runStartup serialises its callers);
// the services it starts run their own tasks from then on.
#pragma once

#include "base/result.h"
#include "p2p/network_layer.h"
#include "p2p/server_configuration.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tlk::chainmote {
class Wallet;
}

namespace tlk::startup {

class StartupServices {
public:
    virtual ~StartupServices() = default;

    // The player step.
    virtual Result<std::shared_ptr<chainmote::Wallet>> LoadWalletFromDatabase(int32_t playerId);
    virtual Result<std::string> NewWalletMnemonicString();
    virtual Result<std::shared_ptr<chainmote::Wallet>> NewWalletFromBip39Seed(const std::string& mnemonic,
                                                                              int32_t playerId);

    // The update service (without its download server) and the catalogues.
    virtual void StartUpdateService();
    virtual bool IsNewVersionFirstRun();
    virtual Status LoadConstructs();
    virtual void LoadBuiltInAssetTypes();

    // Repairs; their results are logged where they happen.
    virtual void RemoveDuplicateInventoryItems();
    virtual void FixRealTokenQuantities();
    virtual void FixInventoryUsedCapacity();
    virtual void FixInventoryLocationUsedCounters();
    virtual void CleanupMarket();

    // The wallet. The boat maker goes in before the wallet starts, since the
    // wallet's chain records deliver shop orders of boats.
    virtual void InstallBoatMaker();
    virtual std::shared_ptr<chainmote::Wallet> CurrentWallet();
    virtual int WalletStatus(chainmote::Wallet& wallet);
    virtual void StartWallet(chainmote::Wallet& wallet);
    virtual Status StopWallet(chainmote::Wallet& wallet);
    virtual void AddMissingTokenAssetTypes();
    virtual bool IsWalletFullySynced(chainmote::Wallet& wallet);

    // The players' network. StartPeers builds the network layer with
    // PeerNetworkOptions: this machine's interfaces, the port mapping on the
    // local network's gateway and the reachability rule; tests give
    // loopback nodes without a mapping.
    virtual Result<p2p::ServerConfiguration> NewServerConfiguration();
    virtual p2p::NetworkLayerOptions PeerNetworkOptions();
    virtual Status StartPeers(const p2p::ServerConfiguration& config);
    virtual void StopPeers();

    // The game's clocks and services.
    virtual void StartTimer(int64_t timeModifier);
    virtual void StopTimer();
    // onNewHeight runs on the world clock's thread at each new height.
    virtual void StartGame(std::function<void(int64_t)> onNewHeight);
    virtual void StopGame();
    virtual void RemoveOldFiles();
    virtual void SetFirstRunAfterInstallDone();
    virtual void StartLottery();
    virtual void StopLottery();
    virtual void StartPlayerTokens();
    virtual void StopPlayerTokens();
    // Called at each new height: wakes the retry of unconfirmed market
    // announcements.
    virtual void OnNewHeight(int64_t height);
};

// The services start-up uses from now on (the real ones unless a test bound
// a recorder). Bind before start-up runs.
void bindStartupServices(std::shared_ptr<StartupServices> services);
StartupServices& Services();

// Creates "data", "data/chain" and "data/db" (and "data/app") in the working
// directory, private to the user; the first failure is returned.
Status ValidateInstallation();

// What the new-game step made: nothing for a stored player with a wallet.
struct NewGame {
    bool player = false;
    bool wallet = false;
};

// Makes sure the current player and the player's wallet exist: the stored
// player named `name`, or a new one, and its wallet, or a new wallet from
// `recoveryPhrase` (a fresh one when empty). Nothing changes once a current
// player is set.
Result<NewGame> NewGameInternal(const std::string& name, const std::string& recoveryPhrase);

// What a start that is not a first run says when it made a player or a
// wallet all the same (empty when it made neither). A new player comes of a
// name other than those the database holds (`heldPlayers`, named in the
// text), or of a copy of the database that lacks the player.
std::string MadeOnLaterRunNotice(const std::string& name, const NewGame& made,
                                 const std::vector<std::string>& heldPlayers);
// Logs that notice at error level, with the players stored besides `name`.
void LogMadeOnLaterRun(const std::string& name, const NewGame& made);

// Reloads the built-in catalogues and moves the lake to a home city when the
// default location is one.
Status LoadConstructs();

// The first player stored, for a start without a user name.
Result<std::string> FirstStoredPlayerName();

// Whether a player of that name is stored.
Result<bool> PlayerStored(const std::string& name);

// An answer of the start-up export: 0 is success, else the error id and text.
struct StartupAnswer {
    int64_t id = 0;
    std::string text;
    bool ok() const { return id == 0; }
};

// Steps the start-up export and the node share. The services they start are
// ended by StopStartedServices.
// The log at debug level, to standard output (added once per process);
// lines below the error level are held until the configured level is known.
void LogToStandardOutput();
// "app.log" joins the log's writers; start-up goes on without it.
void OpenLogFile();
// The configured level; the held lines at or above it are written.
void SetLogLevelFromConfiguration();
// Held lines never stay held: a start-up that ends before it read the
// configuration's level sets it on the way out.
struct LogLevelPending {
    LogLevelPending() = default;
    LogLevelPending(const LogLevelPending&) = delete;
    LogLevelPending& operator=(const LogLevelPending&) = delete;
    ~LogLevelPending();
};
// The boat maker, then the current wallet's services (with requireReady, only
// a wallet whose status is ready) and the token asset types.
StartupAnswer StartWalletServices(bool requireReady);
Status StartPeerNetwork(const p2p::ServerConfiguration& config);
// The cool-down timer, then the game service with its world clock.
void StartGameServices(int64_t timeModifier);
// The wallet whose services start-up started, or none.
std::shared_ptr<chainmote::Wallet> StartedWallet();

// The refusal of a name given for a new player, if any (not logged): 4 to
// kMaxPlayerNameBytes bytes of valid UTF-8. The empty name passes: it starts
// the first stored player. A given name goes out with every chat line and
// must fit its frame.
std::optional<StartupAnswer> RefusedGivenName(const std::string& userName);

// The key derivation runs over the whole pass phrase: an upper bound on it.
// (The user name's is tdb::models::kMaxPlayerNameBytes.)
inline constexpr std::size_t kMaxPassphraseBytes = 1024;

// The whole start-up as the export runs it. A further call after a success
// runs nothing and answers success only for the open database's phrase.
StartupAnswer runStartup(const std::string& passphrase, const std::string& userName);

// Whether runStartup has succeeded in this process.
bool startupSucceeded();

// Shuts the players' network down if start-up started it.
void ShutDownPeers();

// Ends, in reverse order, what start-up started: player tokens, lottery,
// game service and its clock, timer, players' network, wallet. Safe to call
// more than once and after a failed start-up.
void StopStartedServices();

// The clean stop: refuses later export calls, stops what start-up started,
// waits until `deadline` for the export calls under way (but the `ownCalls`
// of the calling thread), stops what a start-up under way started meanwhile,
// then folds the database's log into its file and closes it, so that the
// file alone holds the database. False when calls still ran at the
// deadline; the database then stays open.
bool StopAndCloseDatabase(std::chrono::steady_clock::time_point deadline, int ownCalls);

// The process may end (main returns, exit is called) while the services
// start-up started still run, whether or not the players' network was shut
// down first, and while exports run on other threads; their tasks use the
// log, the database and the settings. The process's exit therefore runs
// StopAndCloseDatabase first, before static objects are destroyed. When that
// has not ended within kExitStopBound, the exit waits for it no longer: the
// held log lines are written, the database's log is folded into its file if
// its locks come free within kExitFoldTry (tdb::FoldDatabaseAtExit), and the
// process ends at once with its exit status, without destroying static
// objects. The library registers this stop when it loads, and runStartup
// again after each call that ran the sequence; an exit before any export
// call was admitted only closes the gate.
inline constexpr std::chrono::milliseconds kExitStopBound{3000};
inline constexpr std::chrono::milliseconds kExitFoldTry{100};
void StopServicesAtExit();

}  // namespace tlk::startup
