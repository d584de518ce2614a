#include "startup/startup.h"

#include "base/clock.h"
#include "chainmote/token_asset_types.h"
#include "chainmote/wallet_api.h"
#include "config/config.h"
#include "game/boat_world.h"
#include "game/boats.h"
#include "game/game_env_services.h"
#include "game/pdb.h"
#include "game/work_env.h"
#include "game/world_service.h"
#include "gtf/gtf_service.h"
#include "inv/home_city.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "log/log_hold.h"
#include "lottery/lottery_service.h"
#include "market/market_service.h"
#include "p2p/api_layer_service.h"
#include "p2p/network_layer.h"
#include "shop/shop_boats.h"
#include "shop/shop_service.h"
#include "startup/export_gate.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/models/wallet_records.h"
#include "tdb/store.h"
#include "timer/in_app_timer.h"
#include "upd/update_service.h"
#include "utils/utils.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tlk::startup {

namespace {

// What start-up has started, so that the stop ends exactly that.
struct Started {
    std::mutex mu;
    std::shared_ptr<chainmote::Wallet> wallet;
    bool peers = false;
    bool timer = false;
    bool game = false;
    bool lottery = false;
    bool playerTokens = false;
};

Started& started() {
    static auto* s = new Started;
    return *s;
}

std::mutex& servicesMu() {
    static std::mutex mu;
    return mu;
}

std::shared_ptr<StartupServices>& boundServices() {
    static auto* services = new std::shared_ptr<StartupServices>(std::make_shared<StartupServices>());
    return *services;
}

// Start-up runs once at a time; a success is remembered for later calls.
std::mutex& runMu() {
    static std::mutex mu;
    return mu;
}
bool succeeded = false;

StartupAnswer failWith(int64_t id, const std::string& key, const std::string& cause = {}) {
    std::string text = cause.empty() ? tdb::maps::AsString(key) : tdb::maps::AsString(key, cause);
    log::Error(text);
    return {id, std::move(text)};
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Standard output joins the log's writers once per process.
void logToStandardOutput() {
    static std::once_flag once;
    std::call_once(once, [] { log::l().addDestination(STDOUT_FILENO); });
}

}  // namespace

// ---------------------------------------------------------------- real services

Result<std::shared_ptr<chainmote::Wallet>> StartupServices::LoadWalletFromDatabase(int32_t playerId) {
    return chainmote::LoadWalletFromDatabase(playerId);
}
Result<std::string> StartupServices::NewWalletMnemonicString() { return chainmote::NewWalletMnemonicString(); }
Result<std::shared_ptr<chainmote::Wallet>> StartupServices::NewWalletFromBip39Seed(const std::string& mnemonic,
                                                                                   int32_t playerId) {
    return chainmote::NewWalletFromBip39Seed(mnemonic, playerId);
}

void StartupServices::StartUpdateService() { upd::Service().Start(false, upd::PlayerConfigurationStore()); }
bool StartupServices::IsNewVersionFirstRun() { return upd::Service().IsNewVersionFirstRun(); }
Status StartupServices::LoadConstructs() { return startup::LoadConstructs(); }
void StartupServices::LoadBuiltInAssetTypes() { tdb::catalogue::LoadBuiltInAssetTypes(); }

void StartupServices::RemoveDuplicateInventoryItems() { inv::Service().RemoveDuplicateInventoryItems(); }
void StartupServices::FixRealTokenQuantities() { inv::Service().FixRealTokenQuantities(); }
void StartupServices::FixInventoryUsedCapacity() { inv::Service().FixInventoryUsedCapacity(); }
void StartupServices::FixInventoryLocationUsedCounters() {
    if (auto s = tdb::maps::InvLocationMap().FixInventoryLocationUsedCounters(); !s)
        log::Error("Failed to fix the used counters of the inventory locations due to", s.error());
}
void StartupServices::CleanupMarket() { market::Service().Cleanup(); }

void StartupServices::InstallBoatMaker() {
    auto env = game::gameEnv();
    if (!env) env = game::installServiceGameEnv();
    shop::installBoatMaker(game::makeBoatWorld(std::move(env), game::GameDb()));
}
std::shared_ptr<chainmote::Wallet> StartupServices::CurrentWallet() { return chainmote::CurrentWallet(); }
int StartupServices::WalletStatus(chainmote::Wallet& wallet) { return wallet.GetStatus(); }
void StartupServices::StartWallet(chainmote::Wallet& wallet) {
    // A start may undo a stored order before any of these services is first
    // used: what undoing means for each must be known by then.
    market::registerOwnTxUndo();
    shop::registerOwnTxUndo();
    game::registerOwnTxUndo();
    wallet.Start();
}
Status StartupServices::StopWallet(chainmote::Wallet& wallet) { return wallet.Stop(); }
void StartupServices::AddMissingTokenAssetTypes() { chainmote::AddMissingTokenAssetTypes(); }
bool StartupServices::IsWalletFullySynced(chainmote::Wallet& wallet) { return wallet.IsFullySynced(); }

Result<p2p::ServerConfiguration> StartupServices::NewServerConfiguration() { return p2p::NewServerConfiguration(); }
p2p::NetworkLayerOptions StartupServices::PeerNetworkOptions() {
    p2p::NetworkLayerOptions o;
    o.gateways = netstack::localGateways;
    return o;
}
namespace {

// The players' network of this process: the network layer under the api
// layer. Both stay alive once made, even after a shut-down or a failed
// start, since their tasks may still reach them.
struct PeerNetwork {
    std::mutex mu;
    std::vector<std::unique_ptr<p2p::networkLayerService>> networks;
    std::vector<std::shared_ptr<p2p::apiLayerService>> layers;
    std::shared_ptr<p2p::apiLayerService> running;
};

PeerNetwork& peerNetwork() {
    static auto* network = new PeerNetwork;
    return *network;
}

}  // namespace

Status StartupServices::StartPeers(const p2p::ServerConfiguration& config) {
    auto& peers = peerNetwork();
    std::lock_guard g(peers.mu);
    if (peers.running) return {};
    auto& network = peers.networks.emplace_back(std::make_unique<p2p::networkLayerService>(PeerNetworkOptions()));
    auto& api = peers.layers.emplace_back(std::make_shared<p2p::apiLayerService>(*network));
    if (auto s = api->Start(config); !s) return s;
    peers.running = api;
    return {};
}

void StartupServices::StopPeers() {
    auto& peers = peerNetwork();
    std::lock_guard g(peers.mu);
    if (auto api = std::exchange(peers.running, nullptr)) api->ShutDown();
}

void StartupServices::StartTimer(int64_t timeModifier) {
    timer::Service().Start();
    timer::Service().SetTimeModifier(timeModifier);
}
void StartupServices::StopTimer() { timer::Service().Stop(); }
void StartupServices::StartGame(std::function<void(int64_t)> onNewHeight) {
    game::GameService().setOnNewHeight(std::move(onNewHeight));
    game::GameService().Start();
}
void StartupServices::StopGame() { game::GameService().Stop(); }
void StartupServices::RemoveOldFiles() {
    if (auto s = upd::Service().RemoveOldFiles(); !s) log::Error("Failed to remove old update files due to", s.error());
}
void StartupServices::SetFirstRunAfterInstallDone() { upd::Service().SetFirstRunAfterInstallDone(); }
void StartupServices::StartLottery() { lottery::Service().Start(); }
void StartupServices::StopLottery() { lottery::Service().Stop(); }
void StartupServices::StartPlayerTokens() { gtf::Service().Start(); }
void StartupServices::StopPlayerTokens() { gtf::Service().Stop(); }
void StartupServices::OnNewHeight(int64_t) { market::Service().WakeAnnouncementRetry(); }

void bindStartupServices(std::shared_ptr<StartupServices> services) {
    std::lock_guard g(servicesMu());
    boundServices() = services ? std::move(services) : std::make_shared<StartupServices>();
}

StartupServices& Services() {
    std::lock_guard g(servicesMu());
    return *boundServices();
}

// ---------------------------------------------------------------- pieces

Status ValidateInstallation() { return utils::CreateDataDirectories(""); }

Result<NewGame> NewGameInternal(const std::string& name, const std::string& recoveryPhrase) {
    if (tdb::CurrentPlayer()) return NewGame{};
    log::Debug("Starting new game for player:", name);
    NewGame made;
    auto db = tdb::Open();
    if (!db) return fail(db.error());
    auto found = (*db)->Player.Where("username", "=", name).FirstOrDefault();
    if (!found) return fail(found.error());
    tdb::models::DbPlayer player;
    if (*found) {
        player = **found;
    } else {
        player.Username = name;
        player.CommPercentageInt64 = 1;
        player.InsertDate = systemClock()->unixSeconds();
        player.CurrentProffesion = "FISHERMAN";
        player.CurrentEcoSystem = 1;
        if (auto id = (*db)->Player.Insert(player); !id) return fail(id.error());
        made.player = true;
    }
    db->reset();
    tdb::SetCurrentPlayer(player);

    auto& services = Services();
    auto loaded = services.LoadWalletFromDatabase(player.ID);
    if (loaded) return made;
    if (!chainmote::IsWalletDoesNotExists(loaded.error())) return fail(loaded.error());
    std::string phrase = recoveryPhrase;
    if (phrase.empty()) {
        auto made = services.NewWalletMnemonicString();
        if (!made) return fail(": " + made.error().message());
        phrase = std::move(*made);
    }
    auto created = services.NewWalletFromBip39Seed(phrase, player.ID);
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (!created) return fail(": " + created.error().message());
    made.wallet = true;
    return made;
}

std::string MadeOnLaterRunNotice(const std::string& name, const NewGame& made,
                                 const std::vector<std::string>& heldPlayers) {
    if (made.player) {
        std::string text = "The database exists but holds no player \"" + name +
                           "\": a new player with a new wallet was created. ";
        // The likelier cause first: a name typed differently from the
        // stored one. A copy taken without its "-wal" file after a crash
        // lacks what that file held, the player among it.
        if (heldPlayers.empty())
            return text + "It held no player before: a copy of gamedb.dat taken without its -wal file after a crash "
                          "lacks what that file held.";
        constexpr std::size_t kNamed = 5;
        const std::size_t named = std::min(heldPlayers.size(), kNamed);
        text += "A different name makes a new player: the database already holds ";
        for (std::size_t i = 0; i < named; ++i) {
            if (i > 0) text += i + 1 == named && named == heldPlayers.size() ? " and " : ", ";
            text += "\"" + heldPlayers[i] + "\"";
        }
        if (named < heldPlayers.size()) text += " and " + std::to_string(heldPlayers.size() - named) + " more";
        return text + ". Or the database is a copy of gamedb.dat taken without its -wal file after a crash, which "
                      "lacks what that file held.";
    }
    if (made.wallet) return "The database exists but holds no wallet of player \"" + name + "\": a new wallet was created.";
    return {};
}

void LogMadeOnLaterRun(const std::string& name, const NewGame& made) {
    std::vector<std::string> held;
    if (made.player) {
        auto players =
            tdb::WithUnit([](tdb::AppDatabase& db) { return db.Player.Sort("ID", "ASC").ToList(); });
        if (players)
            for (const auto& p : *players)
                if (p.Username != name) held.push_back(p.Username);
    }
    if (auto notice = MadeOnLaterRunNotice(name, made, held); !notice.empty()) log::Error(notice);
}

Status LoadConstructs() {
    return tdb::catalogue::LoadConstructs([] {
        return inv::MigrateSatLakeToHomeCity(tdb::maps::InvLocationMap().GetDefaultLocation().Code);
    });
}

Result<std::string> FirstStoredPlayerName() {
    auto db = tdb::Open();
    if (!db) return fail(db.error());
    auto first = (*db)->Player.FirstOrDefault();
    if (!first) return fail(first.error());
    if (!*first) return fail("no player stored");
    return (*first)->Username;
}

// ---------------------------------------------------------------- shared steps

void LogToStandardOutput() {
    log::l().setLevel(log::kDebug);
    // Lines before the configuration is read wait for its level: the
    // shipped level shows errors only, and the debug lines of start-up
    // (the whole configuration among them) would come first otherwise.
    log::holdUntilLevelKnown();
    logToStandardOutput();
}

void OpenLogFile() {
    if (auto fd = log::openAppendOnly("app.log"))
        log::l().addDestination(*fd);
    else
        log::Error("Failed to setup log file due to", fd.error());
}

void SetLogLevelFromConfiguration() {
    log::releaseHeld(
        std::clamp(config::GetLogLevel(), static_cast<int>(log::kSql), static_cast<int>(log::kError)));
}

LogLevelPending::~LogLevelPending() {
    if (!log::holding()) return;
    config::LoadConfigFromAssets();
    SetLogLevelFromConfiguration();
}

StartupAnswer StartWalletServices(bool requireReady) {
    auto& services = Services();
    services.InstallBoatMaker();
    auto wallet = services.CurrentWallet();
    if (!wallet) return failWith(2, "AInitialize_7");
    if (requireReady && services.WalletStatus(*wallet) != 0) return failWith(3, "AInitialize_8");
    log::Info("Wallet is ready, starting wallet.");
    services.StartWallet(*wallet);
    {
        std::lock_guard g(started().mu);
        started().wallet = wallet;
    }
    services.AddMissingTokenAssetTypes();
    return {};
}

Status StartPeerNetwork(const p2p::ServerConfiguration& config) {
    if (auto s = Services().StartPeers(config); !s) return s;
    std::lock_guard g(started().mu);
    started().peers = true;
    return {};
}

void StartGameServices(int64_t timeModifier) {
    auto& services = Services();
    services.StartTimer(timeModifier);
    {
        std::lock_guard g(started().mu);
        started().timer = true;
    }
    std::shared_ptr<StartupServices> keep;
    {
        std::lock_guard g(servicesMu());
        keep = boundServices();
    }
    // The clock outlives any later binding: it holds the services it got.
    services.StartGame([keep](int64_t height) { keep->OnNewHeight(height); });
    std::lock_guard g(started().mu);
    started().game = true;
}

std::shared_ptr<chainmote::Wallet> StartedWallet() {
    std::lock_guard g(started().mu);
    return started().wallet;
}

// ---------------------------------------------------------------- the sequence

std::optional<StartupAnswer> RefusedGivenName(const std::string& userName) {
    if (userName.size() > tdb::models::kMaxPlayerNameBytes || !utils::IsValidUtf8(userName))
        return StartupAnswer{11, tdb::maps::AsString("AInitialize_12")};
    if (!userName.empty() && userName.size() <= 3) return StartupAnswer{11, tdb::maps::AsString("AInitialize_5")};
    return std::nullopt;
}

Result<bool> PlayerStored(const std::string& name) {
    auto db = tdb::Open();
    if (!db) return fail(db.error());
    auto found = (*db)->Player.Where("username", "=", name).FirstOrDefault();
    if (!found) return fail(found.error());
    return found->has_value();
}

namespace {

// A refused name is logged as every refusal of start-up is.
std::optional<StartupAnswer> refusedGivenName(const std::string& userName) {
    auto refused = RefusedGivenName(userName);
    if (refused) log::Error(refused->text);
    return refused;
}

StartupAnswer startOnce(const std::string& passphrase, const std::string& userName) {
    // 1-3: log to standard output at debug level; refuse a short phrase
    // before anything is opened; then the log file.
    LogToStandardOutput();
    LogLevelPending levelPending;
    if (passphrase.size() <= 5) return failWith(42, "AInitialize_1");
    // The key derivation runs over the whole phrase: refuse a huge one first.
    if (passphrase.size() > kMaxPassphraseBytes) return failWith(42, "AInitialize_11");
    OpenLogFile();

    // 4-7: configuration, folders, log level, run type.
    auto cfg = config::LoadConfigFromAssets();
    if (auto s = ValidateInstallation(); !s) return failWith(11, "AInitialize_2", s.error().message());
    SetLogLevelFromConfiguration();
    if (equalsNoCase(cfg->P2pRunType, "bootstrap")) fatal("This is not and cannot be bootstrap node");

    // 8-9: the pass phrase against an existing file, then the database.
    log::Debug("Checking if first run");
    const bool firstRun = config::IsFirstRun();
    if (firstRun) {
        log::Debug("This is first run");
        // The database is made and keyed with this pass phrase only for a
        // name that can start: a refused first run leaves no file behind.
        if (auto refused = refusedGivenName(userName)) return *refused;
        if (userName.empty()) return failWith(51, "AInitialize_10");
    } else {
        log::Debug("This is not a first run");
        if (auto s = tdb::TestDbConnection(passphrase); !s) {
            std::string text = tdb::PassphraseTestFailureText(s.error());
            log::Error(text);
            return {43, std::move(text)};
        }
    }
    if (auto s = tdb::Initialize(passphrase); !s) return failWith(7, "AInitialize_4", s.error().message());

    // 10-12: the player and the wallet.
    if (auto refused = refusedGivenName(userName)) return *refused;
    std::string name = userName;
    if (name.empty()) {
        auto first = FirstStoredPlayerName();
        if (!first) return failWith(51, "AInitialize_10");
        name = std::move(*first);
    }
    log::Debug("Starting a game for user:", name);
    if (name.size() <= 3) return failWith(11, "AInitialize_5");
    auto made = NewGameInternal(name, "");
    if (!made) return failWith(1, "AInitialize_6", made.error().message());
    if (!firstRun) LogMadeOnLaterRun(name, *made);

    auto& services = Services();
    // 13-14: updates and catalogues. A failed import is retried at the next
    // start: the first run after this installation is not recorded as done.
    services.StartUpdateService();
    bool catalogueImported = true;
    if (services.IsNewVersionFirstRun()) {
        if (auto s = services.LoadConstructs(); !s) {
            log::Error("Failed to load the built-in catalogues due to", s.error());
            catalogueImported = false;
        }
    } else {
        services.LoadBuiltInAssetTypes();
    }

    // 15: repairs.
    services.RemoveDuplicateInventoryItems();
    services.FixRealTokenQuantities();
    services.FixInventoryUsedCapacity();
    services.FixInventoryLocationUsedCounters();
    services.CleanupMarket();

    // 16-17: the wallet.
    if (auto answer = StartWalletServices(true); !answer.ok()) return answer;

    // 18: the players' network; the wallet stops when it cannot start.
    auto serverConfig = services.NewServerConfiguration();
    if (!serverConfig) return failWith(10, "AInitialize_9", serverConfig.error().message());
    if (auto s = StartPeerNetwork(*serverConfig); !s) {
        std::shared_ptr<chainmote::Wallet> wallet;
        {
            std::lock_guard g(started().mu);
            wallet = std::exchange(started().wallet, nullptr);
        }
        if (auto stopped = services.StopWallet(*wallet); !stopped) log::Error("Error during wallet close", stopped.error());
        return failWith(10, "AInitialize_9", s.error().message());
    }

    // 19: the game's clocks and services.
    StartGameServices(cfg->GameTimeSpeedup);
    services.RemoveOldFiles();
    if (catalogueImported) services.SetFirstRunAfterInstallDone();
    services.StartLottery();
    services.StartPlayerTokens();
    {
        std::lock_guard g(started().mu);
        started().lottery = true;
        started().playerTokens = true;
    }
    return {};
}

}  // namespace

StartupAnswer runStartup(const std::string& passphrase, const std::string& userName) {
    std::lock_guard g(runMu());
    if (succeeded) {
        if (tdb::TestPassphrase(passphrase)) return {};
        return failWith(43, "AInitialize_3", "the pass phrase does not open the running game's database");
    }
    // Registered after the sequence, so that the static objects its services
    // use were made before and are destroyed after the stop.
    struct RegisterAfterwards {
        ~RegisterAfterwards() { StopServicesAtExit(); }
    } registerAfterwards;
    auto answer = startOnce(passphrase, userName);
    succeeded = answer.ok();
    return answer;
}

bool startupSucceeded() {
    std::lock_guard g(runMu());
    return succeeded;
}

void ShutDownPeers() {
    bool running = false;
    {
        std::lock_guard g(started().mu);
        running = std::exchange(started().peers, false);
    }
    if (running) Services().StopPeers();
}

void StopStartedServices() {
    auto& services = Services();
    Started snapshot;
    {
        std::lock_guard g(started().mu);
        auto& s = started();
        snapshot.wallet = std::exchange(s.wallet, nullptr);
        snapshot.peers = std::exchange(s.peers, false);
        snapshot.timer = std::exchange(s.timer, false);
        snapshot.game = std::exchange(s.game, false);
        snapshot.lottery = std::exchange(s.lottery, false);
        snapshot.playerTokens = std::exchange(s.playerTokens, false);
    }
    if (snapshot.playerTokens) services.StopPlayerTokens();
    if (snapshot.lottery) services.StopLottery();
    if (snapshot.game) services.StopGame();
    if (snapshot.timer) services.StopTimer();
    if (snapshot.peers) services.StopPeers();
    if (snapshot.wallet)
        if (auto s = services.StopWallet(*snapshot.wallet); !s) log::Error("Error during wallet close", s.error());
}

bool StopAndCloseDatabase(std::chrono::steady_clock::time_point deadline, int ownCalls) {
    CloseExportGate();
    StopStartedServices();
    if (!WaitForExportCalls(deadline, ownCalls)) {
        log::Error("Export calls were still running at the stop; the database stays open");
        return false;
    }
    // A start-up that was under way may have started services since.
    StopStartedServices();
    tdb::CloseDatabaseAfterStop();
    return true;
}

namespace {

// Registered when the library loads, at the first call and after each start-up
// call; the last registered runs first and does the work.
std::atomic<bool> exitStopRan{false};

void stopServicesOnExit(int status, void*) {
    if (exitStopRan.exchange(true)) return;
    const auto deadline = std::chrono::steady_clock::now() + kExitStopBound;
    // Refused from here on; a call of this thread (an export that ended the
    // process) is not waited for. Without a call ever admitted nothing was
    // started: no thread, and no services built only to be stopped.
    if (!CloseExportGate()) return;
    const int ownCalls = ExportCallsOnThisThread();
    // On this stack: the task is joined, or the process ends in this frame.
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    bool closed = false;
    std::thread task;
    try {
        task = std::thread([&] {
            const bool done = StopAndCloseDatabase(deadline, ownCalls);
            {
                std::lock_guard g(mu);
                stopped = true;
                closed = done;
            }
            cv.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to stop them within the bound: end as if it had passed.
    }
    bool inTime = false;
    if (task.joinable()) {
        std::unique_lock lock(mu);
        // Calls still running at the deadline count as a stop not in time.
        inTime = cv.wait_until(lock, deadline, [&] { return stopped; }) && closed;
    }
    if (inTime) {
        task.join();
        return;
    }
    // Tasks still run and would use the static objects the exit destroys.
    if (task.joinable()) task.detach();
    log::Error("The backend's tasks did not stop within", kExitStopBound.count(), "ms; ending the process now");
    if (log::holding()) log::releaseHeld(log::l().level());
    // The file is folded only while no task can write: with the database's
    // locks, which the process keeps to its end. A task that holds them
    // longer leaves the log beside the file, which the next open replays.
    if (!tdb::FoldDatabaseAtExit(kExitFoldTry))
        log::Error("The database's log stays beside its file; the next start reads it, and the next clean stop "
                   "folds it");
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

void StopServicesAtExit() {
    if (::on_exit(stopServicesOnExit, nullptr) != 0) log::Error("Failed to register the stop at exit");
}

}  // namespace tlk::startup
