// The process ending after start-up, with or without the network's
// shut-down export first: each case is a child that returns through exit()
// while the backend's tasks still run, so that the static objects they use
// are torn down behind them unless their stop comes first.
#include "child_process.h"

#include "app/envelope.h"
#include "config/config.h"
#include "log/log.h"
#include "support/export_answer.h"
#include "support/loopback_network.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" {
char* M14(const char* passphrase, const char* userName);
char* M95();
}

namespace tlk::startup {
namespace {
namespace exit_test {

namespace fs = std::filesystem;

constexpr const char* kPhrase = "harbour lights at dusk";

// The players' network stands in for every task of the backend: a thread
// that logs in a loop from its start. It ends when the network is stopped,
// unless the test made it deaf to that.
class LoggingPeers : public test::StartupRecorder {
public:
    explicit LoggingPeers(bool deaf) : deaf_(deaf) {}
    ~LoggingPeers() override { stopThread(); }

    Status StartPeers(const p2p::ServerConfiguration&) override {
        task_ = std::thread([this] {
            while (!stop_.load()) {
                log::Error("KAD-DHT peer search failed");
                logged_.store(true);
            }
        });
        return {};
    }
    void StopPeers() override {
        if (deaf_) {
            // Never comes back, as a task stuck on the network would.
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        stopThread();
    }
    bool logged() const { return logged_.load(); }

private:
    void stopThread() {
        stop_.store(true);
        if (task_.joinable()) task_.join();
    }

    bool deaf_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> logged_{false};
    std::thread task_;
};

// Starts the game in a child working in dir, the log's standard output
// thrown away, then ends it through exit(status) with the logging task
// running.
void startThenExit(const fs::path& dir, bool deaf, int status) {
    test::ScopedCwd cwd(dir);
    test::ScopedFakeChainFactory chains(681400, true);
    auto peers = std::make_shared<LoggingPeers>(deaf);
    bindStartupServices(peers);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    const std::string answer = test::take(M14(kPhrase, "captain"));
    if (answer != app::success().toJsonString()) {
        std::fprintf(stderr, "start-up failed: %s\n", answer.c_str());
        std::_Exit(100);
    }
    if (!test::waitFor([&] { return peers->logged(); })) std::_Exit(101);
    std::exit(status);
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ExitAfterStartup : public testing::Test {
protected:
    static void SetUpTestSuite() { useForkedChildren(); }
    test::TempDir dir;
};

// The tasks stop before the log they write to is destroyed; the process
// then ends as it would have, static objects and all.
TEST_F(ExitAfterStartup, ATaskLoggingWhileMainReturnsIsStoppedFirst) {
    for (int run = 0; run < 3; ++run) {
        test::TempDir fresh;
        EXPECT_EXIT(startThenExit(fresh.path(), false, 0), testing::ExitedWithCode(0), "") << run;
        EXPECT_EQ(fileText(fresh.path() / "app.log").find("did not stop"), std::string::npos);
    }
}

// A task that does not stop: the process ends at the bound, with the
// status it was ending with and its log written, without tearing down what
// the task still uses.
TEST_F(ExitAfterStartup, ATaskThatDoesNotStopEndsTheProcessAtTheBound) {
    EXPECT_EXIT(startThenExit(dir.path(), true, 7), testing::ExitedWithCode(7), "");
    EXPECT_NE(fileText(dir.path() / "app.log").find("The backend's tasks did not stop within 3000 ms"),
              std::string::npos);
}

// The real players' network on 127.0.0.1 with no peer to find, so that its
// peer search fails and logs while the process ends; some children shut the
// network down first, as the export does, the others do not.
TEST_F(ExitAfterStartup, StartsThatEndWithAndWithoutTheShutDownExport) {
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        const bool shutDownFirst = run % 4 == 3;
        test::TempDir fresh;
        EXPECT_EXIT(
            {
                test::ScopedCwd cwd(fresh.path());
                test::ScopedFakeChainFactory chains(681400, true);
                config::overrideBuiltInTextForTesting(test::testNodeConfigText(
                    {.runType = "regular", .logLevel = "DEBUG", .listenPort = 0, .bootstrap = {}, .regtestPeers = {}}));
                auto recorder = std::make_shared<test::StartupRecorder>();
                recorder->realPeers = true;
                bindStartupServices(recorder);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, STDOUT_FILENO);
                if (test::take(M14(kPhrase, "captain")) != app::success().toJsonString()) std::_Exit(100);
                if (shutDownFirst && test::take(M95()) != "OK") std::_Exit(101);
                std::exit(0);
            },
            testing::ExitedWithCode(0), "")
            << "run " << run << (shutDownFirst ? " with" : " without") << " the shut-down export";
    }
}

}  // namespace exit_test
}  // namespace
}  // namespace tlk::startup
