#include "startup/node.h"

#include "base/random.h"
#include "chainmote/neutrino/chain_service.h"
#include "chainmote/wallet_api.h"
#include "config/config.h"
#include "game/event_poll.h"
#include "log/log.h"
#include "p2p/api_layer.h"
#include "platform/netstack/peer_id.h"
#include "startup/export_gate.h"
#include "startup/startup.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <thread>

namespace tlk::startup {

namespace {

constexpr std::chrono::seconds kSyncCheck{1};
constexpr std::chrono::seconds kPollInterval{3};
constexpr std::size_t kNewPassphraseLength = 32;
// A progress line every this many sync checks (10 s).
constexpr int kProgressEvery = 10;

constexpr const char* kNoPeerIdWithoutPlayer =
    "This folder holds no player, and a regular node's peer id is kept in its player's settings: run the node "
    "once without -peerid to make the player, then ask for its id";

constexpr const char* kUsage =
    "Usage: tlk_node [-username NAME] [-peerid]\n"
    "  -username NAME  the player a regular node runs (default: the first stored player)\n"
    "  -peerid         print this node's peer id and end\n";

// 32 characters from the secure source, drawn without bias from letters and
// digits.
std::string newPassphrase() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string phrase;
    while (phrase.size() < kNewPassphraseLength) {
        for (uint8_t b : random::secureBytes(64)) {
            // 248 is the largest multiple of 62 below 256.
            if (b >= 248 || phrase.size() == kNewPassphraseLength) continue;
            phrase.push_back(kAlphabet[b % kAlphabet.size()]);
        }
    }
    return phrase;
}

Result<std::string> makePassphraseFile() {
    const int fd = ::open(kNodePassphraseFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::string("cannot create ") + kNodePassphraseFile + ": " + std::strerror(errno));
    std::string phrase = newPassphrase();
    const std::string line = phrase + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(kNodePassphraseFile);
        return fail(std::string("cannot write ") + kNodePassphraseFile);
    }
    return phrase;
}

// A refusal once the database is open: what start-up started is stopped
// and the database closed first, as at a clean stop, so that the file alone
// holds it; then the process ends with the message.
[[noreturn]] void refuseWithDatabaseOpen(const std::string& message) {
    StopAndCloseDatabase(std::chrono::steady_clock::now() + kExitStopBound, ExportCallsOnThisThread());
    fatal(message);
}

}  // namespace

std::string SyncProgressLine(chainmote::Wallet& wallet) {
    auto chain = wallet.ChService();
    const int32_t chainPeers = chain ? chain->PeerCount() : 0;
    const auto tips = chain ? chain->Tips() : chainmote::neutrino::ChainTips{};
    const auto height = [](int32_t h) { return h < 0 ? std::string("unknown") : std::to_string(h); };
    const std::string reason = chain ? chain->SyncReason() : std::string();
    return "sync: chain peers " + std::to_string(chainPeers) + ", header height " + height(tips.Headers) +
           ", filter-header height " + height(tips.FilterHeaders) + ", players' peers " +
           std::to_string(p2p::CollectInfo().noOfConnectedPeers) + (reason.empty() ? "" : "; " + reason);
}

std::string ReceiveAddressLine(chainmote::Wallet& wallet) {
    auto address = wallet.GetChangeDbAddress();
    return "receive address: " + (address ? address->BchAddr : "unknown (" + address.error().message() + ")");
}

Result<std::string> NodePassphrase(bool firstRun) {
    struct stat st {};
    if (::lstat(kNodePassphraseFile, &st) != 0) {
        if (errno == ENOENT && firstRun) return makePassphraseFile();
        if (errno == ENOENT)
            return fail(std::string(kNodePassphraseFile) + " is missing; the database it keys exists already");
        return fail(std::string("cannot read ") + kNodePassphraseFile + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail(std::string(kNodePassphraseFile) + " is not a regular file");
    if (st.st_uid != ::geteuid()) return fail(std::string(kNodePassphraseFile) + " belongs to another user");
    if ((st.st_mode & 077) != 0)
        return fail(std::string(kNodePassphraseFile) + " may be read or written by others; make it 0600");
    const int fd = ::open(kNodePassphraseFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot read ") + kNodePassphraseFile + ": " + std::strerror(errno));
    std::string text(4096, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n < 0) {
        OPENSSL_cleanse(text.data(), text.size());
        return fail(std::string("cannot read ") + kNodePassphraseFile);
    }
    std::string phrase = text.substr(0, std::min(static_cast<std::size_t>(n), text.find('\n')));
    OPENSSL_cleanse(text.data(), text.size());
    if (phrase.size() <= 5) {
        OPENSSL_cleanse(phrase.data(), phrase.size());
        return fail(std::string(kNodePassphraseFile) + " holds a pass phrase of 5 bytes or fewer");
    }
    return phrase;
}

int runNode(int argc, const char* const* argv, const NodeOptions& options) {
    std::ostream& out = options.out ? *options.out : std::cout;
    std::shared_ptr<game::Sleeper> sleeper = options.sleeper ? options.sleeper : std::make_shared<game::RealSleeper>();

    LogToStandardOutput();
    LogLevelPending levelPending;
    OpenLogFile();
    auto flags = config::ParseFlags(argc, argv);
    if (!flags) {
        out << flags.error().message() << "\n" << kUsage;
        return 2;
    }
    if (!flags->Username.empty()) log::l().setPrefix(flags->Username + ":");
    if (auto s = ValidateInstallation(); !s) fatal("Installation not valid, reason: " + s.error().message());
    auto cfg = config::LoadConfigFromAssets();
    SetLogLevelFromConfiguration();

    auto& services = Services();
    // Only exactly "regular" runs the game; any other run type is a peer only.
    const bool regular = cfg->P2pRunType == "regular";
    if (regular) {
        const bool firstRun = config::IsFirstRun();
        // Refusals of a first run come before the pass-phrase file and the
        // database are made, so that nothing is left behind.
        if (firstRun && flags->PeerId) fatal(kNoPeerIdWithoutPlayer);
        if (firstRun && flags->Username.empty()) fatal(tdb::maps::AsString("AInitialize_10"));
        if (auto refused = firstRun ? RefusedGivenName(flags->Username) : std::nullopt) fatal(refused->text);
        auto phrase = NodePassphrase(firstRun);
        if (!phrase) fatal(phrase.error().message());
        auto opened = tdb::Initialize(*phrase);
        OPENSSL_cleanse(phrase->data(), phrase->size());
        if (!opened) fatal(tdb::maps::AsString("AInitialize_4", opened.error().message()));
        std::string name = flags->Username;
        if (name.empty()) {
            auto first = FirstStoredPlayerName();
            if (!first) refuseWithDatabaseOpen(tdb::maps::AsString("AInitialize_10"));
            name = std::move(*first);
        } else if (!firstRun) {
            // A stored player runs whatever its name; a new one follows the
            // game's rule, and -peerid makes none.
            auto stored = PlayerStored(name);
            if (!stored) refuseWithDatabaseOpen(tdb::maps::AsString("AInitialize_6", stored.error().message()));
            if (!*stored && flags->PeerId) refuseWithDatabaseOpen(kNoPeerIdWithoutPlayer);
            if (auto refused = *stored ? std::nullopt : RefusedGivenName(name)) refuseWithDatabaseOpen(refused->text);
        }
        auto made = NewGameInternal(name, "");
        if (!made) refuseWithDatabaseOpen(tdb::maps::AsString("AInitialize_6", made.error().message()));
        if (!firstRun) LogMadeOnLaterRun(name, *made);
        if (!flags->PeerId) {
            if (auto s = services.LoadConstructs(); !s) log::Error("Failed to load the built-in catalogues due to", s.error());
            if (auto started = StartWalletServices(false); !started.ok()) refuseWithDatabaseOpen(started.text);
            // With the header, before the network's first words: where the
            // player pays this node's wallet. The recovery phrase stays in
            // the database.
            out << ReceiveAddressLine(*StartedWallet()) << std::endl;
        }
    }

    auto serverConfig = services.NewServerConfiguration();
    if (!serverConfig) {
        std::string refusal = tdb::maps::AsString("AInitialize_9", serverConfig.error().message());
        if (regular) refuseWithDatabaseOpen(refusal);
        fatal(refusal);
    }
    if (flags->PeerId) {
        out << netstack::PeerId::fromPublicKey(serverConfig->PublicKey).toString() << std::endl;
        if (regular) tdb::CloseDatabaseAfterStop();
        return 0;
    }
    if (auto s = StartPeerNetwork(*serverConfig); !s) log::Error("Unable to start P2P server due to:", s.error());

    bool running = true;
    if (regular) {
        auto wallet = StartedWallet();
        // The terminal shows the progress whatever the log level: the
        // shipped level shows errors only, and a wait without a word looks
        // like a hang.
        for (int checks = 0; running && !services.IsWalletFullySynced(*wallet); ++checks) {
            if (checks % kProgressEvery == 0) out << SyncProgressLine(*wallet) << std::endl;
            log::Debug("Waiting for wallet to synch");
            running = sleeper->sleepFor(kSyncCheck, options.stop);
        }
        if (running) {
            out << SyncProgressLine(*wallet) << "; synced, the game starts" << std::endl;
            StartGameServices(cfg->GameTimeSpeedup);
        }
    }
    // Nobody reads the events here; polling drains them so that their
    // producers never wait on a full queue.
    while (running && sleeper->sleepFor(kPollInterval, options.stop))
        if (regular) (void)game::Service().CollectEventsToJson();

    // Export calls (of the test build) end with the stop; the database file
    // alone then holds everything.
    StopAndCloseDatabase(std::chrono::steady_clock::now() + kExitStopBound, ExportCallsOnThisThread());
    return 0;
}

int runNodeUntilSignalled(int argc, const char* const* argv, NodeOptions options) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);

    std::stop_source stop;
    std::atomic<bool> nodeEnded{false};
    std::thread watcher([&stop, &nodeEnded, signals] {
        int received = 0;
        sigwait(&signals, &received);
        // The wake-up below is not a request to stop.
        if (!nodeEnded.load()) stop.request_stop();
    });
    options.stop = stop.get_token();
    const int code = runNode(argc, argv, options);

    // A node that ended by itself (-peerid, a malformed command line) wakes
    // the watcher with a signal of its own.
    nodeEnded.store(true);
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return code;
}

}  // namespace tlk::startup
