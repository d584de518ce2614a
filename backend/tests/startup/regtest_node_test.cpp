// The test build of the node on a local regtest chain: tlk_test_node with a
// regtest document syncs from tlk_regtest_peer, each a process of its own,
// and its wallet hands out regtest addresses.
#include "platform/bch/address.h"
#include "platform/bch/chain_params.h"
#include "support/fake_network_port.h"
#include "support/loopback_network.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tlk::startup {
namespace {

namespace fs = std::filesystem;

// A program of build/bin run in `dir`, its standard input a pipe of the
// test, everything it prints in dir/NAME.txt. Killed when the object goes,
// and with the process that started it.
class Program {
public:
    Program(const fs::path& dir, const std::string& name, std::vector<std::string> args) : out_(dir / (name + ".txt")) {
        fs::create_directories(dir);
        const std::string program = (test::binaryDir() / "bin" / name).string();
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string where = dir.string();
        const std::string output = out_.string();
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        // Only async-signal-safe calls between fork and exec.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd < 0 || ::chdir(where.c_str()) != 0 || ::dup2(in[0], 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
                ::_exit(126);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        in_ = in[1];
    }
    ~Program() {
        closeInput();
        if (pid_ > 0 && !code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool say(const std::string& line) {
        const std::string text = line + "\n";
        return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    std::string output() const {
        std::ifstream in(out_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The first match of pattern's group 1 in the output, waiting up to limit.
    std::optional<std::string> waitForMatch(const std::string& pattern, std::chrono::seconds limit) const {
        const std::regex re(pattern);
        std::optional<std::string> found;
        test::waitFor(
            [&] {
                std::smatch m;
                const std::string text = output();
                if (std::regex_search(text, m, re)) found = m[1].str();
                return found.has_value();
            },
            limit);
        return found;
    }
    std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(30)) {
        test::waitFor(
            [&] {
                if (code_ || pid_ <= 0) return true;
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            limit);
        return code_;
    }
    std::optional<int> terminate() {
        if (pid_ > 0 && !code_) ::kill(pid_, SIGTERM);
        return waitForExit();
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
    int in_ = -1;
    std::optional<int> code_;
};

TEST(RegtestNode, SyncsFromThePeerProgramAndHandsOutRegtestAddresses) {
    test::TempDir dir;
    constexpr int kBlocks = 300;
    Program peer(dir.path() / "peer", "tlk_regtest_peer", {"-listen", "127.0.0.1:0", "-blocks", std::to_string(kBlocks)});
    const auto port = peer.waitForMatch(R"(port (\d+)\n)", std::chrono::seconds(60));
    ASSERT_TRUE(port) << peer.output();
    ASSERT_TRUE(peer.say("tip"));
    ASSERT_EQ(peer.waitForMatch(R"(\ntip (\d+)\n)", std::chrono::seconds(10)), std::to_string(kBlocks)) << peer.output();

    const std::string config = test::testNodeConfigText(
        {.runType = "regular", .logLevel = "INFO", .listenPort = 0, .bootstrap = {}, .regtestPeers = {"127.0.0.1:" + *port}});
    fs::create_directories(dir.path() / "node");
    std::ofstream(dir.path() / "node" / "node.json") << config;
    Program node(dir.path() / "node", "tlk_test_node", {"node.json", "-exports", "-username=captain"});

    // The wallet's best block reaches the peer's tip; M3 is asked again
    // each time it answered.
    int asked = 0;
    const std::regex height(R"re(currentBlockHeight\\?":(\d+))re");
    const bool reached = test::waitFor(
        [&] {
            const std::string text = node.output();
            int answered = 0;
            std::string last;
            for (std::size_t at = text.find("export M3 "); at != std::string::npos; at = text.find("export M3 ", at + 1)) {
                ++answered;
                last = text.substr(at, text.find('\n', at) - at);
            }
            std::smatch m;
            if (std::regex_search(last, m, height) && m[1].str() == std::to_string(kBlocks)) return true;
            if (answered == asked) asked += node.say("M3") ? 1 : 0;
            return false;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(reached) << node.output();

    ASSERT_TRUE(node.say("M8"));
    const auto address = node.waitForMatch(R"(export M8 (\S+))", std::chrono::seconds(30));
    ASSERT_TRUE(address) << node.output();
    EXPECT_TRUE(bch::DecodeAddress(*address, bch::RegTestParams())) << *address;
    EXPECT_FALSE(bch::DecodeAddress(*address, bch::MainNetParams())) << *address;
    EXPECT_FALSE(bch::DecodeAddress(*address, bch::TestNet3Params())) << *address;

    node.closeInput();
    EXPECT_EQ(node.terminate(), 0) << node.output();
    // The peer program ends by itself at the end of its input.
    peer.closeInput();
    EXPECT_EQ(peer.waitForExit(), 0) << peer.output();
}

// A node alone on loopback: its only chain peer and its bootstrap entry are
// ports nobody listens on. It prints its progress, answers the network
// status as offline with 0 players, and within 40 s of its first progress
// line logs why the chain cannot be reached; at the level "ERROR" nothing
// below an error reaches its log.
TEST(RegtestNode, ANodeAloneOnLoopbackSaysWhatItLacks) {
    test::TempDir dir;
    const std::string config = test::testNodeConfigText(
        {.runType = "regular",
         .logLevel = "ERROR",
         .listenPort = 0,
         .bootstrap = {{test::peerIdOf(test::ed25519TestKey(90)).toString(), test::freeLoopbackPort()}},
         .regtestPeers = {"127.0.0.1:" + std::to_string(test::freeLoopbackPort())}});
    fs::create_directories(dir.path() / "node");
    std::ofstream(dir.path() / "node" / "node.json") << config;
    Program node(dir.path() / "node", "tlk_test_node", {"node.json", "-exports", "-username=captain"});

    const std::string progress = "sync: chain peers 0, header height 0, filter-header height 0, players' peers 0";
    ASSERT_TRUE(node.waitForMatch("(" + progress + ")\n", std::chrono::seconds(60))) << node.output();
    const auto unreachable =
        node.waitForMatch(R"((\[ERR\] .*no Bitcoin Cash peers reachable: the configured peer does not answer)\n)",
                          std::chrono::seconds(40));
    EXPECT_TRUE(unreachable) << node.output();

    ASSERT_TRUE(node.say("M18"));
    EXPECT_EQ(node.waitForMatch(R"re(export M18 .*status\\?":\\?"(\w+))re", std::chrono::seconds(30)), "OFFLINE")
        << node.output();
    EXPECT_EQ(node.waitForMatch(R"re(export M18 .*noOfConnectedPeers\\?":(\d+))re", std::chrono::seconds(5)), "0")
        << node.output();

    const std::string text = node.output();
    std::size_t lines = 0;
    for (auto at = text.find(progress); at != std::string::npos; at = text.find(progress, at + 1)) ++lines;
    EXPECT_GE(lines, 3u) << "a line every 10 s over more than 30 s";
    for (const char* tag : {"[DEB]", "[INF]", "[WARN]"}) EXPECT_EQ(text.find(tag), std::string::npos) << tag << text;

    node.closeInput();
    EXPECT_EQ(node.terminate(), 0) << node.output();
}

}  // namespace
}  // namespace tlk::startup
