// The process ending after start-up, with or without the network's
// shut-down export first: each case is a child that returns through exit()
// while the backend's tasks still run, so that the static objects they use
// are torn down behind them unless their stop comes first.
#include "child_process.h"

#include "app/envelope.h"
#include "config/config.h"
#include "log/log.h"
#include "startup/export_gate.h"
#include "support/export_answer.h"
#include "support/loopback_network.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern "C" {
char* M14(const char* passphrase, const char* userName);
char* M92();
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

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A stop that never ends, as a task stuck on the network would make it.
class HangingStop : public test::StartupRecorder {
public:
    void StopPeers() override {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
};

// Writes to the player's row over and over, each write on its own.
void writeForEver() {
    for (int64_t n = 1;; ++n)
        (void)tdb::WithUnit([n](tdb::AppDatabase& db) {
            return db.Player.Set("XpCounter", n).Where("Username", "=", "captain").UpdateWithNoListeners();
        });
}

// Holds a transaction with a write in it, and so the database's write lock,
// for ever.
void holdATransaction(std::atomic<bool>& holding) {
    auto db = tdb::Open().value();
    db->BeginTran();
    (void)db->Player.Set("XpCounter", 5).Where("Username", "=", "captain").UpdateWithNoListeners();
    holding.store(true);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// An exit whose stop hangs ends at the bound with its status, whatever else
// still uses the database. A task that writes now and then lets the exit
// take the database's locks: the exit folds the file and ends holding them,
// so the file alone holds the database. A task that holds a transaction
// keeps them: the exit waits for them no longer than its try and ends with
// the log beside the file. Either way the next start finds the player, and
// its clean stop leaves the file alone.
TEST_F(ExitAfterStartup, AnExitPastItsBoundFoldsTheDatabaseWhenItsLocksComeFree) {
    const struct {
        const char* what;
        bool writerHolds;
        std::vector<std::string> files;
        const char* said;
    } cases[] = {
        {"a task writing over and over", false, {"gamedb.dat"}, nullptr},
        {"a task holding a transaction", true, {"gamedb.dat", "gamedb.dat-shm", "gamedb.dat-wal"},
         "The database's log stays beside its file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir fresh;
        EXPECT_EXIT(
            {
                test::ScopedCwd cwd(fresh.path());
                // A hang is a failure, not a test that never ends.
                ::alarm(30);
                test::ScopedFakeChainFactory chains(681400, true);
                bindStartupServices(std::make_shared<HangingStop>());
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, STDOUT_FILENO);
                if (test::take(M14(kPhrase, "captain")) != app::success().toJsonString()) std::_Exit(100);
                std::atomic<bool> holding{false};
                if (c.writerHolds)
                    std::thread([&holding] { holdATransaction(holding); }).detach();
                else
                    std::thread(writeForEver).detach();
                if (c.writerHolds && !test::waitFor([&] { return holding.load(); })) std::_Exit(101);
                std::exit(7);
            },
            testing::ExitedWithCode(7), "");
        const std::string log = fileText(fresh.path() / "app.log");
        EXPECT_NE(log.find("The backend's tasks did not stop within 3000 ms"), std::string::npos);
        EXPECT_EQ(log.find("The database's log stays beside its file") != std::string::npos, c.said != nullptr);
        EXPECT_EQ(dbFiles(fresh.path()), c.files);

        EXPECT_EXIT(
            {
                test::ScopedCwd cwd(fresh.path());
                test::ScopedFakeChainFactory chains(681400, true);
                bindStartupServices(std::make_shared<test::StartupRecorder>());
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, STDOUT_FILENO);
                if (test::take(M14(kPhrase, "")) != app::success().toJsonString()) std::_Exit(100);
                if (!tdb::CurrentPlayer() || tdb::CurrentPlayer()->Username != "captain") std::_Exit(101);
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
        EXPECT_EQ(dbFiles(fresh.path()), std::vector<std::string>{"gamedb.dat"});
    }
}

// A process that returns from main after start-up, without the shut-down
// export: its database file alone is the database, as a player copying only
// that file for a backup finds it.
TEST_F(ExitAfterStartup, TheDatabaseFileAloneHoldsThePlayerAfterMainReturns) {
    EXPECT_EXIT(
        {
            test::ScopedCwd cwd(dir.path());
            test::ScopedFakeChainFactory chains(681400, true);
            bindStartupServices(std::make_shared<test::StartupRecorder>());
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            if (test::take(M14(kPhrase, "captain")) != app::success().toJsonString()) std::_Exit(100);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(dbFiles(dir.path()), std::vector<std::string>{"gamedb.dat"});

    test::TempDir copy;
    fs::create_directories(copy.path() / "data" / "db");
    fs::copy_file(dir.path() / "data" / "db" / "gamedb.dat", copy.path() / "data" / "db" / "gamedb.dat");
    runInChild(copy.path(), [](test::StartupRecorder&) {
        EXPECT_EQ(test::take(M14(kPhrase, "")), app::success().toJsonString());
        ASSERT_TRUE(tdb::CurrentPlayer());
        EXPECT_EQ(tdb::CurrentPlayer()->Username, "captain");
    });
    EXPECT_EQ(fileText(copy.path() / "app.log").find("holds no player"), std::string::npos);
}

// The process ends while the start-up export is held open on another
// thread: the exit refuses a later call, stops the services and then waits
// for the start-up to answer before it closes the database (which removes
// its log file), and ends with its status within the bound.
TEST_F(ExitAfterStartup, AnExitWaitsForTheCallsUnderWayAndRefusesLaterOnes) {
    const fs::path answered = dir.path() / "answered.txt";
    const fs::path seen = dir.path() / "seen.txt";
    EXPECT_EXIT(
        {
            test::ScopedCwd cwd(dir.path());
            test::ScopedFakeChainFactory chains(681400, true);
            auto held = std::make_shared<test::HeldStartup>();
            bindStartupServices(held);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            std::thread([&] { writeText(answered, test::take(M14(kPhrase, "captain"))); }).detach();
            if (!held->waitHeld()) std::_Exit(100);
            std::thread([held, &seen] {
                // Answered until the exit closes the gate.
                std::string refusal;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while ((refusal = test::take(M92())) != startup::kGameStopping &&
                       std::chrono::steady_clock::now() < limit)
                    std::this_thread::yield();
                // Once the services are stopped, an exit that did not wait
                // would close the database within moments; this one must
                // leave it open while the call is held.
                const bool stopped = test::waitFor([&] { return held->called("StopWallet"); });
                const bool closed = test::waitFor([] { return !fs::exists("data/db/gamedb.dat-wal"); },
                                                  std::chrono::milliseconds(500));
                writeText(seen, refusal + "\n" + (stopped ? "stopped" : "running") + "\n" +
                                    (closed ? "closed while held" : "open while held"));
                held->release();
            }).detach();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(fileText(seen), std::string(startup::kGameStopping) + "\nstopped\nopen while held");
    EXPECT_EQ(fileText(answered), app::success().toJsonString());
    EXPECT_EQ(fileText(dir.path() / "app.log").find("did not stop"), std::string::npos);
    EXPECT_EQ(dbFiles(dir.path()), std::vector<std::string>{"gamedb.dat"});
}

}  // namespace exit_test
}  // namespace
}  // namespace tlk::startup
