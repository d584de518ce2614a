// The test build of the node on a local regtest chain: tlk_test_node with a
// regtest document syncs from tlk_regtest_peer, each a process of its own,
// its wallet hands out regtest addresses, and a payment the program funds
// and mines reaches its balance.
#include "platform/bch/address.h"
#include "platform/bch/chain_params.h"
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
        const std::regex height(R"re(currentBlockHeight\\?":(\d+))re");
        const std::regex balance(R"re(balanceInSatoshi\\?":(\d+))re");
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

}  // namespace regtest_node_test
}  // namespace
}  // namespace tlk::startup
