// Crash safety of the store: a writer process killed with SIGKILL at random
// moments loses no transaction it saw committed, leaves none half-written, and
// the file passes SQLite's integrity check when it is opened again.
//
// The writer is this test program run again with only the child test selected;
// it reports each committed transaction's number through a pipe.
#include "config/config.h"
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::tdb {
namespace {
namespace crash_safety_test {

using namespace models;

const std::string kPhrase = "crash test pass phrase";
constexpr const char* kDirVar = "TLK_CRASH_DIR";
constexpr const char* kFdVar = "TLK_CRASH_FD";
constexpr const char* kFirstVar = "TLK_CRASH_FIRST";

// Two rows per transaction, so a half-written one shows.
std::string keyOf(int64_t tx, char part) { return "crash-" + std::to_string(tx) + "-" + part; }

// The writer. Skipped unless started by CrashSafety below.
TEST(CrashSafetyChild, WritesUntilKilled) {
    const char* dir = std::getenv(kDirVar);
    if (!dir) GTEST_SKIP() << "runs only as the writer of CrashSafety";
    int fd = std::atoi(std::getenv(kFdVar));
    int64_t tx = std::atoll(std::getenv(kFirstVar));
    test::ScopedCwd cwd(dir);
    config::LoadConfigFromAssets();
    ASSERT_TRUE(Initialize(kPhrase));
    // Bounded, in case the parent died before killing us.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        auto db = Open().value();
        db->BeginTran();
        for (char part : {'a', 'b'}) {
            DbTxLog row;
            row.Key = keyOf(tx, part);
            ASSERT_TRUE(db->TxLog.Insert(row));
        }
        ASSERT_TRUE(db->CommitTran());
        ASSERT_EQ(::write(fd, &tx, sizeof tx), static_cast<ssize_t>(sizeof tx));
        ++tx;
    }
}

std::string writerLog(const std::filesystem::path& dir) {
    std::ifstream in(dir / "writer.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Writer {
public:
    Writer(const std::filesystem::path& dir, int64_t first) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_ = fds[0];
        // Everything the child needs is made before fork: after it, only
        // async-signal-safe calls until exec.
        std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=CrashSafetyChild.WritesUntilKilled";
        std::vector<std::string> env = {std::string(kDirVar) + "=" + dir.string(),
                                        std::string(kFdVar) + "=" + std::to_string(fds[1]),
                                        std::string(kFirstVar) + "=" + std::to_string(first)};
        // Not gtest's own settings: an XML report path would be shared.
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("GTEST_")) env.emplace_back(*e);
        std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The writer's own report (a failed check says why it stopped).
        int devnull = ::open((dir / "writer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::fcntl(fds[1], F_SETFD, 0);
            ::dup2(devnull, STDOUT_FILENO);
            ::execve(exe.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(devnull);
        ::close(fds[1]);
    }
    ~Writer() {
        if (pid_ > 0) kill();
        if (read_ >= 0) ::close(read_);
    }
    bool started() const { return pid_ > 0; }

    // Reads the next report; nothing when none came within the time-out or
    // the writer is gone.
    std::optional<int64_t> next(std::chrono::milliseconds timeout) {
        pollfd p{read_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        int64_t tx;
        if (::read(read_, &tx, sizeof tx) != static_cast<ssize_t>(sizeof tx)) return std::nullopt;
        return tx;
    }

    void kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int read_ = -1;
};

TEST(CrashSafety, KilledWriterLosesNoCommittedTransaction) {
    test::TdbFixture fx(kPhrase, false);
    std::mt19937 rng(std::random_device{}());
    std::set<int64_t> committed;
    int64_t next = 1;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            Writer w(fx.dir().path(), next);
            ASSERT_TRUE(w.started());
            // Killed after a random number of its commits, usually in the
            // middle of the next transaction or its commit.
            int commits = std::uniform_int_distribution<int>(1, 12)(rng);
            for (int i = 0; i < commits; ++i) {
                // The first report also waits for the writer's start and its
                // opening of the store, which a sanitizer build on a busy
                // machine can stretch well past 20 s.
                auto tx = w.next(std::chrono::seconds(i == 0 ? 120 : 20));
                ASSERT_TRUE(tx) << "the writer stopped reporting; its output:\n" << writerLog(fx.dir().path());
                committed.insert(*tx);
            }
            w.kill();
            // Reports written just before the kill still count.
            while (auto tx = w.next(std::chrono::milliseconds(0))) committed.insert(*tx);
        }
        next = *committed.rbegin() + 1;

        ASSERT_TRUE(Initialize(kPhrase));
        {
            auto db = Open().value();
            auto check = db->Queryx("PRAGMA integrity_check");
            ASSERT_TRUE(check) << check.error().message();
            ASSERT_EQ(check->rows.size(), 1u);
            EXPECT_EQ(std::get<std::string>(check->rows[0][0]), "ok");
            auto rows = db->TxLog.ToList();
            ASSERT_TRUE(rows) << rows.error().message();
            std::set<std::string> keys;
            std::map<std::string, int> perTx;
            for (const auto& r : *rows) {
                keys.insert(r.Key);
                perTx[r.Key.substr(0, r.Key.size() - 2)]++;
            }
            for (int64_t tx : committed) {
                EXPECT_TRUE(keys.contains(keyOf(tx, 'a')) && keys.contains(keyOf(tx, 'b'))) << "lost " << tx;
            }
            for (const auto& [tx, n] : perTx) EXPECT_EQ(n, 2) << tx << " is half there";
            // A transaction cut before it was reported may still have landed;
            // the next writer starts past it.
            for (const auto& [tx, n] : perTx) next = std::max<int64_t>(next, std::stoll(tx.substr(6)) + 1);
        }
        ResetForTesting();
    }
    EXPECT_GE(committed.size(), 10u);
}

}  // namespace crash_safety_test
}  // namespace
}  // namespace tlk::tdb
