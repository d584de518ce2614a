// The test build of the node on a local regtest chain: tlk_test_node with a
// regtest document syncs from tlk_regtest_peer, each a process of its own,
// its wallet hands out regtest addresses, and a payment the program funds
// and mines reaches its balance.
#include "platform/bch/address.h"
#include "platform/bch/chain_params.h"
#include "support/fake_network_port.h"
#include "support/loopback_network.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

namespace tlk::startup {
namespace {
namespace regtest_node_test {

namespace fs = std::filesystem;
using test::ProgramProcess;

// Asks the node for its wallet information (M3) until the latest answer's
// best block height and balance in satoshis satisfy done; each question
// waits for the answer to the one before.
struct WalletInfoPoll {
    ProgramProcess& node;
    int asked = 0;

    bool until(const std::function<bool(int64_t height, int64_t balance)>& done, std::chrono::seconds limit) {
        const std::regex height(R"re(currentBlockHeight\\*":(\d+))re");
        const std::regex balance(R"re(balanceInSatoshi\\*":(\d+))re");
        return test::waitFor(
            [&] {
                const std::string text = node.output();
                int answered = 0;
                std::string last;
                for (auto at = text.find("export M3 "); at != std::string::npos; at = text.find("export M3 ", at + 1)) {
                    ++answered;
                    last = text.substr(at, text.find('\n', at) - at);
                }
                std::smatch h, b;
                if (answered == asked && std::regex_search(last, h, height) && std::regex_search(last, b, balance) &&
                    done(std::stoll(h[1].str()), std::stoll(b[1].str())))
                    return true;
                if (answered == asked) asked += node.say("M3") ? 1 : 0;
                return false;
            },
            limit);
    }
};

TEST(RegtestNode, SyncsFromThePeerProgramAndHandsOutRegtestAddresses) {
    test::TempDir dir;
    constexpr int kBlocks = 300;
    ProgramProcess peer(dir.path() / "peer", "tlk_regtest_peer",
                        {"-listen", "127.0.0.1:0", "-blocks", std::to_string(kBlocks)}, "tlk_regtest_peer.txt");
    const auto port = peer.waitForMatch(R"(port (\d+)\n)", std::chrono::seconds(60));
    ASSERT_TRUE(port) << peer.output();
    ASSERT_TRUE(peer.say("tip"));
    ASSERT_EQ(peer.waitForMatch(R"(\ntip (\d+)\n)", std::chrono::seconds(10)), std::to_string(kBlocks)) << peer.output();

    const std::string config = test::testNodeConfigText(
        {.runType = "regular", .logLevel = "INFO", .listenPort = 0, .bootstrap = {}, .regtestPeers = {"127.0.0.1:" + *port}});
    fs::create_directories(dir.path() / "node");
    std::ofstream(dir.path() / "node" / "node.json") << config;
    ProgramProcess node(dir.path() / "node", "tlk_test_node", {"node.json", "-exports", "-username=captain"},
                        "tlk_test_node.txt");

    // The wallet's best block reaches the peer's tip.
    WalletInfoPoll info{node};
    EXPECT_TRUE(info.until([](int64_t height, int64_t) { return height == kBlocks; }, std::chrono::seconds(120)))
        << node.output();

    ASSERT_TRUE(node.say("M8"));
    const auto address = node.waitForMatch(R"(export M8 (\S+))", std::chrono::seconds(30));
    ASSERT_TRUE(address) << node.output();
    EXPECT_TRUE(bch::DecodeAddress(*address, bch::RegTestParams())) << *address;
    EXPECT_FALSE(bch::DecodeAddress(*address, bch::MainNetParams())) << *address;
    EXPECT_FALSE(bch::DecodeAddress(*address, bch::TestNet3Params())) << *address;

    // The program funds the address from a mature coinbase, the next block
    // carries the payment, and the wallet's light client sees both.
    ASSERT_TRUE(peer.say("fund " + *address + " 250000"));
    ASSERT_TRUE(peer.waitForMatch(R"(\nfunded ([0-9a-f]{64})\n)", std::chrono::seconds(10))) << peer.output();
    ASSERT_TRUE(peer.say("mine 1"));
    ASSERT_TRUE(peer.waitForOutput("\ntip " + std::to_string(kBlocks + 1) + "\n", std::chrono::seconds(10)))
        << peer.output();
    EXPECT_TRUE(info.until([](int64_t height, int64_t balance) { return height == kBlocks + 1 && balance == 250000; },
                           std::chrono::seconds(60)))
        << node.output();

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
    ProgramProcess node(dir.path() / "node", "tlk_test_node", {"node.json", "-exports", "-username=captain"},
                        "tlk_test_node.txt");

    const std::string progress = "sync: chain peers 0, header height 0, filter-header height 0, players' peers 0";
    // Once the client has looked for its peer for 30 s, the line says so.
    ASSERT_TRUE(node.waitForMatch("(" + progress + "; no chain peers reachable)\n", std::chrono::seconds(60)))
        << node.output();
    const auto unreachable =
        node.waitForMatch(R"((\[ERR\] .*no Bitcoin Cash peers reachable: the configured peer does not answer)\n)",
                          std::chrono::seconds(40));
    EXPECT_TRUE(unreachable) << node.output();

    ASSERT_TRUE(node.say("M18"));
    EXPECT_EQ(node.waitForMatch(R"re(export M18 .*status\\*":\\*"(\w+))re", std::chrono::seconds(30)), "OFFLINE")
        << node.output();
    EXPECT_EQ(node.waitForMatch(R"re(export M18 .*noOfConnectedPeers\\*":(\d+))re", std::chrono::seconds(5)), "0")
        << node.output();

    const std::string text = node.output();
    std::size_t lines = 0;
    for (auto at = text.find(progress); at != std::string::npos; at = text.find(progress, at + 1)) ++lines;
    EXPECT_GE(lines, 3u) << "a line every 10 s over more than 30 s";
    for (const char* tag : {"[DEB]", "[INF]", "[WARN]"}) EXPECT_EQ(text.find(tag), std::string::npos) << tag << text;

    node.closeInput();
    EXPECT_EQ(node.terminate(), 0) << node.output();
}

}  // namespace regtest_node_test
}  // namespace
}  // namespace tlk::startup
