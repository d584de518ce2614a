// The stand-alone node: its entry in child processes with the recorder and a
// test configuration; the built program on paths that end before any
// network; and three nodes of the test build as processes of their own,
// joined on 127.0.0.1 by peers of the test.
#include "child_process.h"

#include "chainmote/player_wallet.h"
#include "chainmote/wallet_api.h"
#include "config/config.h"
#include "inv/inventory_events.h"
#include "p2p/api_layer_service.h"
#include "p2p/network_layer.h"
#include "platform/netstack/peer_id.h"
#include "startup/node.h"
#include "support/fake_network_port.h"
#include "support/log_capture.h"
#include "support/loopback_network.h"
#include "support/program_process.h"
#include "support/recording_upper_layer.h"
#include "support/scripted_sleeper.h"
#include "tdb/store.h"
#include "timer/in_app_timer.h"
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tlk::startup {
namespace {
namespace node_test {

namespace fs = std::filesystem;
using test::StartupRecorder;

// The built-in configuration with another run type, logging from debug on.
void useRunType(const std::string& runType) {
    std::string text = config::ReleaseConfigText();
    for (auto [from, to] : {std::pair<std::string, std::string>{"\"p2pRunType\": \"regular\"",
                                                                "\"p2pRunType\": \"" + runType + "\""},
                            std::pair<std::string, std::string>{"\"logLevel\": \"ERROR\"", "\"logLevel\": \"DEBUG\""}}) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    config::overrideBuiltInTextForTesting(text);
}

int node(const std::vector<std::string>& args, std::shared_ptr<game::Sleeper> sleeper, std::ostream* out = nullptr) {
    std::vector<const char*> argv{"tlk_node"};
    for (const auto& a : args) argv.push_back(a.c_str());
    NodeOptions options;
    options.sleeper = std::move(sleeper);
    options.out = out;
    return runNode(static_cast<int>(argv.size()), argv.data(), options);
}

chainmote::neutrino::ChainService* chainOf(const std::shared_ptr<chainmote::Wallet>& wallet) {
    auto* player = dynamic_cast<chainmote::PlayerWallet*>(wallet.get());
    return player ? player->ChService().get() : nullptr;
}

class Node : public testing::Test {
protected:
    static void SetUpTestSuite() { useForkedChildren(); }
    test::TempDir dir;
};

TEST_F(Node, AnyRunTypeButExactlyRegularIsAPeerOnly) {
    runInChild(dir.path(), [](StartupRecorder& recorder) {
        useRunType("Regular");
        EXPECT_EQ(node({}, std::make_shared<test::ScriptedSleeper>(nullptr, 1)), 0);
        EXPECT_TRUE(recorder.called("StartPeers"));
        EXPECT_FALSE(recorder.called("StartWallet"));
        EXPECT_FALSE(recorder.called("StartGame"));
        EXPECT_FALSE(fs::exists(config::GetConfig()->DbFileName));
        EXPECT_FALSE(fs::exists(kNodePassphraseFile));
    });
}

TEST_F(Node, ARegularNodeWaitsForTheWalletsSyncThenStartsTheGame) {
    runInChild(
        dir.path(),
        [](StartupRecorder& recorder) {
            useRunType("regular");
            test::LogCapture log;
            auto sleeper = std::make_shared<test::ScriptedSleeper>(nullptr, 25);
            int waits = 0;
            std::string address;
            sleeper->onSleep([&] {
                if (waits == 0)
                    address = StartedWallet()->GetChangeDbAddress().value_or(chainmote::WalletAddress{}).BchAddr;
                // The 22nd check finds the chain synced.
                if (++waits == 21) static_cast<test::FakeChainService*>(chainOf(StartedWallet()))->setSynced(true);
            });
            std::ostringstream terminal;
            EXPECT_EQ(node({"-username=bosun"}, sleeper, &terminal), 0);

            const auto calls = recorder.calls();
            const std::vector<std::string> order = {"LoadConstructs", "InstallBoatMaker", "StartWallet",
                                                    "NewServerConfiguration", "StartPeers", "StartTimer",
                                                    "StartGame"};
            std::vector<std::string> seen;
            for (const auto& c : calls)
                if (std::ranges::find(order, c) != order.end()) seen.push_back(c);
            EXPECT_EQ(seen, order);
            EXPECT_EQ(std::ranges::count(calls, "IsWalletFullySynced"), 22);

            const std::string text = log.text();
            std::size_t waitsLogged = 0;
            for (auto at = text.find("Waiting for wallet to synch"); at != std::string::npos;
                 at = text.find("Waiting for wallet to synch", at + 1))
                ++waitsLogged;
            EXPECT_EQ(waitsLogged, 21u);

            // The wallet's receive address first, then a progress line at
            // the first check and every tenth after it (every 10 s),
            // whatever the log level, then one at the sync.
            std::vector<std::string> progress;
            std::istringstream lines(terminal.str());
            for (std::string line; std::getline(lines, line);) progress.push_back(line);
            ASSERT_EQ(progress.size(), 5u) << terminal.str();
            EXPECT_TRUE(address.starts_with("bitcoincash:q")) << address;
            EXPECT_EQ(progress.front(), "receive address: " + address);
            progress.erase(progress.begin());
            for (const auto& line : progress)
                EXPECT_TRUE(line.starts_with("sync: chain peers 1, header height 681400, filter-header height 681400, "
                                             "players' peers "))
                    << line;
            EXPECT_TRUE(progress.back().ends_with("; synced, the game starts")) << progress.back();
            EXPECT_NE(text.find("bosun: "), std::string::npos);

            // The pass phrase file was made for the new database: private.
            struct stat st {};
            ASSERT_EQ(::stat(kNodePassphraseFile, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_TRUE(fs::exists(config::GetConfig()->DbFileName));
        },
        /*synced=*/false);
}

TEST_F(Node, InventoryEventsBeyondTheQueuesSizeAllReturnWhileTheNodeRuns) {
    runInChild(dir.path(), [](StartupRecorder& recorder) {
        useRunType("regular");
        // Two and a half queues' worth: the emitter waits on a full queue
        // until the node's poll drains it.
        constexpr int kEvents = 25'000;
        std::atomic<int> emitted{0};
        std::thread emitter([&] {
            for (int i = 0; i < kEvents; ++i) {
                inv::EmitEvent("rudd", 1, false);
                ++emitted;
            }
        });

        // The poll drains once the timer is past its tenth tick; every sleep
        // of the node returns at once, so the node polls without pause until
        // the emitter is done (or the time is up).
        std::stop_source stop;
        auto sleeper = std::make_shared<test::ScriptedSleeper>(nullptr, std::numeric_limits<int>::max());
        bool ticked = false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        sleeper->onSleep([&] {
            if (!recorder.called("StartTimer")) return;
            if (!ticked) {
                for (int i = 0; i < 11; ++i) timer::Service().tick();
                ticked = true;
            }
            if (emitted.load() == kEvents || std::chrono::steady_clock::now() > limit) stop.request_stop();
        });
        NodeOptions options;
        options.sleeper = sleeper;
        options.stop = stop.get_token();
        const char* argv[] = {"tlk_node", "-username=captain"};
        EXPECT_EQ(runNode(2, argv, options), 0);
        EXPECT_GT(timer::Service().tickCount(), 10);
        EXPECT_EQ(emitted.load(), kEvents);
        if (emitted.load() == kEvents)
            emitter.join();
        else
            emitter.detach();  // still waiting on the queue; the child ends with it
    });
}

// The node's first wait sends this process a signal, then waits for the stop
// as the real sleeper does (bounded: a stop that never comes ends the node
// too, and says so).
class SignallingSleeper final : public game::Sleeper {
public:
    explicit SignallingSleeper(int signal) : signal_(signal) {}
    bool sleepFor(std::chrono::seconds, std::stop_token stop) override {
        if (!sent_.exchange(true)) ::kill(::getpid(), signal_);
        if (real_.sleepFor(std::chrono::seconds(30), stop)) noStop = true;
        return false;
    }
    std::atomic<bool> noStop{false};

private:
    int signal_;
    std::atomic<bool> sent_{false};
    game::RealSleeper real_;
};

// SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closing) alike; after
// the stop the database file alone holds the database.
TEST_F(Node, EachStopSignalEndsTheNodeWithZeroAfterTheStartUpsStop) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        test::TempDir fresh;
        runInChild(fresh.path(), [signal](StartupRecorder& recorder) {
            useRunType("regular");
            auto sleeper = std::make_shared<SignallingSleeper>(signal);
            NodeOptions options;
            options.sleeper = sleeper;
            const char* argv[] = {"tlk_node", "-username=captain"};
            EXPECT_EQ(runNodeUntilSignalled(2, argv, options), 0);
            EXPECT_FALSE(sleeper->noStop);

            // What start-up started, stopped in reverse order.
            const auto calls = recorder.calls();
            const auto game = std::ranges::find(calls, "StartGame");
            ASSERT_NE(game, calls.end());
            std::vector<std::string> stops;
            for (auto c = game; c != calls.end(); ++c)
                if (c->starts_with("Stop")) stops.push_back(*c);
            EXPECT_EQ(stops, (std::vector<std::string>{"StopGame", "StopTimer", "StopPeers", "StopWallet"}));
        });
        EXPECT_EQ(dbFiles(fresh.path()), std::vector<std::string>{"gamedb.dat"});
    }
}

TEST_F(Node, WithoutAUserNameTheLogHasNoPrefix) {
    runInChild(dir.path(), [](StartupRecorder&) {
        useRunType("Regular");
        test::LogCapture log;
        EXPECT_EQ(node({}, std::make_shared<test::ScriptedSleeper>(nullptr, 1)), 0);
        EXPECT_EQ(log.text().find("bob:"), std::string::npos);
        EXPECT_NE(log.text().find("TLK v1.1300: "), std::string::npos);
    });
}

// The node's -username is its log lines' prefix: escaped as messages are and
// cut to 256 bytes before its ":", so that no name splits a line, writes to
// the terminal that shows it, or swells every line. Each name in a node of
// its own, whose app.log is read line by line.
TEST_F(Node, TheUserNameInTheLogsPrefixIsEscapedAndCut) {
    const std::string n256(256, 'n');
    const struct {
        const char* what;
        std::string name;
        std::string prefix;
    } cases[] = {
        {"a line break and escape codes", "cap\n\x1b[31mtain", "cap\\n\\x1B[31mtain:"},
        {"bytes that are not UTF-8", "cap\xff\xc3tain", "cap\\xFF\\xC3tain:"},
        {"C1 controls and DEL", "cap\xc2\x9b\x7ftain", "cap\\u009B\\x7Ftain:"},
        {"10,000 bytes", std::string(10'000, 'n'), n256 + ":"},
        {"256 bytes, kept whole", n256, n256 + ":"},
        {"an escape that would pass 256 bytes", std::string(250, 'n') + "\x1b\x1b", std::string(250, 'n') + "\\x1B:"},
        {"printable UTF-8", "\xc3\x86gir \xe2\x9a\x93", "\xc3\x86gir \xe2\x9a\x93:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir fresh;
        const std::string name = c.name;
        runInChild(fresh.path(), [&name](StartupRecorder&) {
            useRunType("Regular");
            EXPECT_EQ(node({"-username=" + name}, std::make_shared<test::ScriptedSleeper>(nullptr, 1)), 0);
        });
        std::ifstream in(fresh.path() / "app.log", std::ios::binary);
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            ++lines;
            // After the stamp and the tag: the prefix, then the message.
            const auto tagEnd = line.find("] ");
            ASSERT_NE(tagEnd, std::string::npos) << line;
            EXPECT_EQ(line.substr(tagEnd + 2, c.prefix.size() + 1), c.prefix + " ") << line;
            EXPECT_TRUE(utils::IsValidUtf8(line)) << line;
            EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }), 0)
                << line;
        }
        EXPECT_GT(lines, 2);
    }
}

// A new folder holding only the database file and the pass-phrase file of
// `from`, as a player's backup of those two files.
void copyDatabaseAndPassphrase(const fs::path& from, const fs::path& to) {
    fs::create_directories(to / "data" / "db");
    for (const char* file : {"data/db/gamedb.dat", kNodePassphraseFile}) fs::copy_file(from / file, to / file);
}

// Runs a regular node as captain until its first poll; what it printed.
std::string runCaptainOnce() {
    useRunType("regular");
    std::ostringstream terminal;
    EXPECT_EQ(node({"-username=captain"}, std::make_shared<test::ScriptedSleeper>(nullptr, 1), &terminal), 0);
    return terminal.str();
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// After a clean stop the database file alone is the database: that file and
// the pass-phrase file, alone in an empty folder, start the same player with
// the same wallet, and the start says nothing of a new player.
TEST_F(Node, AfterACleanStopTheDatabaseFileAndThePassPhraseRestoreThePlayer) {
    runInChild(dir.path(), [](StartupRecorder&) { std::ofstream("terminal.txt") << runCaptainOnce(); });
    EXPECT_EQ(dbFiles(dir.path()), std::vector<std::string>{"gamedb.dat"});
    std::ifstream printed(dir.path() / "terminal.txt");
    std::string address;
    std::getline(printed, address);
    ASSERT_TRUE(address.starts_with("receive address: bitcoincash:q")) << address;

    test::TempDir copy;
    copyDatabaseAndPassphrase(dir.path(), copy.path());
    runInChild(copy.path(), [&](StartupRecorder&) {
        test::LogCapture log;
        EXPECT_EQ(firstLine(runCaptainOnce()), address);
        ASSERT_TRUE(tdb::CurrentPlayer());
        EXPECT_EQ(tdb::CurrentPlayer()->Username, "captain");
        EXPECT_EQ(log.text().find("holds no player"), std::string::npos);
    });
}

// Killed while running, the node leaves part of its database in the
// write-ahead log: the database file alone then starts a new player, and the
// start says so.
TEST_F(Node, AfterAKillTheDatabaseFileAloneStartsANewPlayerAndSaysSo) {
    EXPECT_EXIT(
        {
            test::ScopedCwd cwd(dir.path());
            test::ScopedFakeChainFactory chains(681400, true);
            bindStartupServices(std::make_shared<StartupRecorder>());
            useRunType("regular");
            auto sleeper = std::make_shared<test::ScriptedSleeper>(nullptr, 10);
            sleeper->onSleep([] { ::kill(::getpid(), SIGKILL); });
            std::ostringstream terminal;
            node({"-username=captain"}, sleeper, &terminal);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    ASSERT_TRUE(fs::exists(dir.path() / "data" / "db" / "gamedb.dat-wal"));

    test::TempDir copy;
    copyDatabaseAndPassphrase(dir.path(), copy.path());
    runInChild(copy.path(), [](StartupRecorder&) {
        test::LogCapture log;
        runCaptainOnce();
        EXPECT_NE(log.text().find("The database exists but holds no player \"captain\": a new player with a new "
                                  "wallet was created. It held no player before: a copy of gamedb.dat taken without "
                                  "its -wal file after a crash lacks what that file held."),
                  std::string::npos)
            << log.text();
    });
}

// A later start that the node refuses once its database is open ends with 1
// and says why, as any refusal does, and first stops what it started and
// closes the database: the database file alone then holds the database.
// Each refusal in a copy of a folder whose database holds "captain", or of
// one whose database holds no player.
TEST_F(Node, ARefusedLaterStartClosesTheDatabaseFirst) {
    runInChild(dir.path(), [](StartupRecorder&) { runCaptainOnce(); });
    test::TempDir noPlayer;
    runInChild(noPlayer.path(), [](StartupRecorder&) {
        ASSERT_TRUE(ValidateInstallation());
        config::LoadConfigFromAssets();
        auto phrase = NodePassphrase(true);
        ASSERT_TRUE(phrase);
        ASSERT_TRUE(tdb::Initialize(*phrase));
        tdb::CloseDatabaseAfterStop();
    });
    struct Case {
        const char* what;
        const fs::path* folder;
        std::vector<std::string> args;
        std::function<void(StartupRecorder&)> setUp;
        const char* said;
    };
    const Case cases[] = {
        {"no name, and no player stored", &noPlayer.path(), {}, nullptr, "No username provided and database is empty"},
        {"a new name the game refuses", &dir.path(), {"-username=abc"}, nullptr, "shorter than 4 characters"},
        {"-peerid for a name not stored", &dir.path(), {"-username=bosun", "-peerid"}, nullptr,
         "run the node once without -peerid"},
        {"the player's wallet cannot be loaded", &dir.path(), {"-username=captain"},
         [](StartupRecorder& r) { r.failCall("LoadWalletFromDatabase"); }, "Unable to make new app due to: made to fail"},
        {"no wallet to start", &dir.path(), {"-username=captain"}, [](StartupRecorder& r) { r.noWallet = true; },
         "There is no wallet assigned to the player"},
        {"the players' network cannot be configured, with the wallet started", &dir.path(), {"-username=captain"},
         [](StartupRecorder& r) { r.failCall("NewServerConfiguration"); }, "Unable to start P2P server due to: made to fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir copy;
        copyDatabaseAndPassphrase(*c.folder, copy.path());
        EXPECT_EXIT(
            {
                test::ScopedCwd cwd(copy.path());
                test::ScopedFakeChainFactory chains(681400, true);
                auto recorder = std::make_shared<StartupRecorder>();
                if (c.setUp) c.setUp(*recorder);
                bindStartupServices(recorder);
                useRunType("regular");
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, STDOUT_FILENO);
                node(c.args, std::make_shared<test::ScriptedSleeper>(nullptr, 1));
                std::_Exit(0);
            },
            testing::ExitedWithCode(1), c.said);
        EXPECT_EQ(dbFiles(copy.path()), std::vector<std::string>{"gamedb.dat"});
    }
}

// The built program, run as a separate process in `dir`: its exit code and
// everything it printed.
struct ProgramRun {
    int code = -1;
    std::string output;
};

ProgramRun runProgram(const fs::path& dir, const std::string& args) {
    const std::string program = (test::binaryDir() / "bin" / "tlk_node").string();
    // Bounded: a program that should have refused and runs instead is
    // killed, and the test fails rather than hangs.
    const std::string command = "cd '" + dir.string() + "' && timeout -s KILL 60 '" + program + "' " + args + " 2>&1";
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(Node, TheProgramRefusesWhatItCannotRunWith) {
    // A malformed command line.
    ProgramRun bad = runProgram(dir.path(), "-no-such-flag");
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.output.find("Usage: tlk_node"), std::string::npos) << bad.output;

    // A file where the data folder goes.
    test::TempDir blocked;
    std::ofstream(blocked.path() / "data") << "x";
    ProgramRun invalid = runProgram(blocked.path(), "-username=captain");
    EXPECT_NE(invalid.code, 0);
    EXPECT_NE(invalid.output.find("Installation not valid, reason:"), std::string::npos) << invalid.output;

    // Pass phrase files it refuses, without printing them: missing while the
    // database exists, too short, readable by the group.
    fs::create_directories(dir.path() / "data" / "db");
    std::ofstream(dir.path() / "data" / "db" / "gamedb.dat") << "stands for an existing database";
    const fs::path phraseFile = dir.path() / kNodePassphraseFile;
    struct Case {
        const char* what;
        const char* content;  // none: no file
        fs::perms perms;
        const char* said;
    };
    const Case cases[] = {
        {"missing", nullptr, fs::perms::owner_read | fs::perms::owner_write, "is missing"},
        {"short", "12345\nsecret-tail", fs::perms::owner_read | fs::perms::owner_write, "5 bytes or fewer"},
        {"group-readable", "secret-phrase-9f2", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
         "make it 0600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(phraseFile);
        if (c.content) {
            std::ofstream(phraseFile) << c.content;
            fs::permissions(phraseFile, c.perms);
        }
        ProgramRun run = runProgram(dir.path(), "-username=captain");
        EXPECT_NE(run.code, 0);
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
    }
}

// A first run that cannot start a player makes neither the pass-phrase file
// nor the database: no name, a name the game refuses, or a peer id, which a
// regular node keeps in its player's settings.
TEST_F(Node, AFirstRunThatCannotStartAPlayerMakesNoFile) {
    struct Case {
        std::string args;
        const char* said;
    };
    const Case cases[] = {
        {"", "No username provided and database is empty"},
        {"-username=bob", "Provided username is empty or shorter than 4 characters."},
        {"-username=" + std::string(257, 'n'), "Provided username is longer than 256 bytes or not valid UTF-8."},
        {"-peerid", "run the node once without -peerid"},
        {"-username=captain -peerid", "run the node once without -peerid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::TempDir fresh;
        ProgramRun run = runProgram(fresh.path(), c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(fresh.path() / kNodePassphraseFile));
        EXPECT_FALSE(fs::exists(fresh.path() / "data" / "db" / "gamedb.dat"));
    }
}

// ---------------------------------------------------------------- processes

// The test build of the node, run in `dir` as a process of its own with its
// configuration document in dir/node.json and everything it prints in
// dir/output.txt.
class NodeProcess : public test::ProgramProcess {
public:
    NodeProcess(const fs::path& dir, const std::string& configText, const std::vector<std::string>& flags)
        : ProgramProcess(withConfig(dir, configText), "tlk_test_node", argsOf(dir, flags), "output.txt") {}

    // The id the node logged as its own.
    std::string loggedPeerId() const {
        const std::string marker = "This peer id is ";
        const std::string text = output();
        const auto at = text.find(marker);
        if (at == std::string::npos) return "";
        const auto from = at + marker.size();
        return text.substr(from, text.find_first_of(" \n", from) - from);
    }

private:
    // dir, once it holds the document the node reads.
    static const fs::path& withConfig(const fs::path& dir, const std::string& configText) {
        fs::create_directories(dir);
        std::ofstream(dir / "node.json") << configText;
        return dir;
    }
    static std::vector<std::string> argsOf(const fs::path& dir, const std::vector<std::string>& flags) {
        std::vector<std::string> args{(dir / "node.json").string()};
        args.insert(args.end(), flags.begin(), flags.end());
        return args;
    }
};

// The last line a program printed.
std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

std::set<std::string> knownPeers(const p2p::networkLayerService& node) {
    std::set<std::string> ids;
    for (const auto& [height, peers] : node.getBucketInfoMap())
        for (const auto& p : peers) ids.insert(p.PeerID.toString());
    return ids;
}

// How many times a chat line with this text came.
std::size_t linesWith(const test::RecordingUpperLayer& upper, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : test::chatLinesIn(upper.received())) n += line.Message == text;
    return n;
}

TEST_F(Node, ThreeNodeProcessesAndTwoPeersOfTheTestOnLoopback) {
    // Runs in a child, as the test's own peers start threads and the other
    // scenarios fork.
    runInChild(dir.path(), [](StartupRecorder&) {
        const fs::path root = fs::current_path();
        const int64_t bootPort = test::freeLoopbackPort();
        ASSERT_GT(bootPort, 0);
        const std::string bootConfig = test::testNodeConfigText(
            {.runType = "bootstrap", .logLevel = "INFO", .listenPort = bootPort, .bootstrap = {}, .regtestPeers = {}});

        // The operator's step: the bootstrap node prints its id and ends,
        // the same id each time, from a key file only the user may read.
        std::string bootId;
        for (int run = 0; run < 2; ++run) {
            NodeProcess peerId(root / "boot", bootConfig, {"-peerid"});
            ASSERT_EQ(peerId.waitForExit(), 0) << peerId.output();
            const std::string printed = lastLine(peerId.output());
            ASSERT_TRUE(netstack::PeerId::parse(printed)) << peerId.output();
            if (run == 0) bootId = printed;
            EXPECT_EQ(printed, bootId);
            fs::remove(root / "boot" / "output.txt");
        }
        struct stat st {};
        ASSERT_EQ(::stat((root / "boot" / p2p::kPrivateKeyFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // The bootstrap node, then two peers-only nodes configured with its id.
        NodeProcess boot(root / "boot", bootConfig, {});
        ASSERT_TRUE(boot.waitForOutput("This peer id is")) << boot.output();
        const std::vector<test::TestBootstrapPeer> joinBoot{{bootId, bootPort}};
        const std::string regularConfig = test::testNodeConfigText(
            {.runType = "Regular", .logLevel = "INFO", .listenPort = 0, .bootstrap = joinBoot, .regtestPeers = {}});
        NodeProcess first(root / "first", regularConfig, {});
        NodeProcess second(root / "second", regularConfig, {});
        for (NodeProcess* n : {&first, &second}) ASSERT_TRUE(n->waitForOutput("KAD-DHT finding peers")) << n->output();
        const std::string firstId = first.loggedPeerId();
        const std::string secondId = second.loggedPeerId();
        ASSERT_TRUE(netstack::PeerId::parse(firstId)) << first.output();
        ASSERT_TRUE(netstack::PeerId::parse(secondId)) << second.output();

        // Two peers of the test join the bootstrap node: one speaks through
        // an api layer (which signs what it sends), one only records.
        p2p::networkLayerService speakerNetwork(test::loopbackNetworkOptions());
        auto speaker = std::make_shared<p2p::apiLayerService>(speakerNetwork);
        ASSERT_TRUE(speaker->Start(test::loopbackServerConfiguration(test::ed25519TestKey(41), "regular", joinBoot)));
        test::RecordingUpperLayer listenerUpper;
        p2p::networkLayerService listener(test::loopbackNetworkOptions());
        listener.SetUpperLayer(&listenerUpper);
        ASSERT_TRUE(listener.Start(test::loopbackServerConfiguration(test::ed25519TestKey(42), "regular", joinBoot)));

        EXPECT_TRUE(test::waitFor(
            [&] {
                const auto ids = knownPeers(speakerNetwork);
                return ids.contains(firstId) && ids.contains(secondId) && ids.contains(listener.GetPeerID());
            },
            std::chrono::seconds(60)))
            << knownPeers(speakerNetwork).size() << " peers known";

        // A chat line reaches the listener once. A second line that came
        // after it means the first had time to come again.
        ASSERT_TRUE(speaker->sendChatMessage(p2p::Chat{{}, "main deck", "ann", "first line"}));
        EXPECT_TRUE(test::waitFor([&] { return linesWith(listenerUpper, "first line") > 0; }, std::chrono::seconds(30)));
        ASSERT_TRUE(speaker->sendChatMessage(p2p::Chat{{}, "main deck", "ann", "second line"}));
        EXPECT_TRUE(
            test::waitFor([&] { return linesWith(listenerUpper, "second line") > 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(linesWith(listenerUpper, "first line"), 1u);

        speaker->ShutDown();
        listener.ShutDown();
        // SIGTERM ends each node with 0, after the start-up's stop.
        for (NodeProcess* n : {&boot, &first, &second}) EXPECT_EQ(n->terminate(), 0) << n->output();
    });
}

}  // namespace node_test
}  // namespace
}  // namespace tlk::startup
