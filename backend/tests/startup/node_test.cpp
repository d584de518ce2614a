// The stand-alone node: its entry in child processes with the recorder and a
// test configuration, and the built program on paths that end before any
// network.
#include "child_process.h"

#include "chainmote/player_wallet.h"
#include "chainmote/wallet_api.h"
#include "config/config.h"
#include "startup/node.h"
#include "support/log_capture.h"
#include "support/scripted_sleeper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tlk::startup {
namespace {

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

int node(const std::vector<std::string>& args, std::shared_ptr<game::Sleeper> sleeper) {
    std::vector<const char*> argv{"tlk_node"};
    for (const auto& a : args) argv.push_back(a.c_str());
    NodeOptions options;
    options.sleeper = std::move(sleeper);
    return runNode(static_cast<int>(argv.size()), argv.data(), options);
}

chainmote::neutrino::ChainService* chainOf(const std::shared_ptr<chainmote::Wallet>& wallet) {
    auto* player = dynamic_cast<chainmote::PlayerWallet*>(wallet.get());
    return player ? player->ChService() : nullptr;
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
            auto sleeper = std::make_shared<test::ScriptedSleeper>(nullptr, 6);
            int waits = 0;
            sleeper->onSleep([&] {
                // The third check finds the chain synced.
                if (++waits == 2) static_cast<test::FakeChainService*>(chainOf(StartedWallet()))->setSynced(true);
            });
            EXPECT_EQ(node({"-username=bob"}, sleeper), 0);

            const auto calls = recorder.calls();
            const std::vector<std::string> order = {"LoadConstructs", "InstallBoatMaker", "StartWallet",
                                                    "NewServerConfiguration", "StartPeers", "StartTimer",
                                                    "StartGame"};
            std::vector<std::string> seen;
            for (const auto& c : calls)
                if (std::ranges::find(order, c) != order.end()) seen.push_back(c);
            EXPECT_EQ(seen, order);
            EXPECT_EQ(std::ranges::count(calls, "IsWalletFullySynced"), 3);

            const std::string text = log.text();
            std::size_t waitsLogged = 0;
            for (auto at = text.find("Waiting for wallet to synch"); at != std::string::npos;
                 at = text.find("Waiting for wallet to synch", at + 1))
                ++waitsLogged;
            EXPECT_EQ(waitsLogged, 2u);
            EXPECT_NE(text.find("bob: "), std::string::npos);

            // The pass phrase file was made for the new database: private.
            struct stat st {};
            ASSERT_EQ(::stat(kNodePassphraseFile, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_TRUE(fs::exists(config::GetConfig()->DbFileName));
        },
        /*synced=*/false);
}

TEST_F(Node, WithoutAUserNameTheLogHasNoPrefix) {
    runInChild(dir.path(), [](StartupRecorder&) {
        useRunType("Regular");
        test::LogCapture log;
        EXPECT_EQ(node({}, std::make_shared<test::ScriptedSleeper>(nullptr, 1)), 0);
        EXPECT_EQ(log.text().find("bob:"), std::string::npos);
        EXPECT_NE(log.text().find("TLK v1.0: "), std::string::npos);
    });
}

// The built program, run as a separate process in `dir`: its exit code and
// everything it printed.
struct ProgramRun {
    int code = -1;
    std::string output;
};

ProgramRun runProgram(const fs::path& dir, const std::string& args) {
    const std::string program = (test::binaryDir() / "bin" / "tlk_node").string();
    const std::string command = "cd '" + dir.string() + "' && '" + program + "' " + args + " 2>&1";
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

}  // namespace
}  // namespace tlk::startup
