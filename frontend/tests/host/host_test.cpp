// The host program TideLurker, run as a child process from a folder of its
// own with a stand-in App.so, and the export table of the real App.so.
#include "support/exported_names.h"
#include "support/paths.h"
#include "support/spawned_program.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tlk::test {
namespace {

struct HostRun {
    int exitCode = -1;
    QString stderrText;
};

class Host : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        std::filesystem::copy_file(deliverablesDir() / "TideLurker", folder() / "TideLurker");
    }

    std::filesystem::path folder() const { return dir.path().toStdString(); }

    void installApp(const std::filesystem::path& library) { std::filesystem::copy_file(library, folder() / "App.so"); }

    HostRun run(const QString& mode, const QStringList& args = {}) {
        QProcess host;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("TLK_TEST_APP_MODE", mode);
        env.insert("TLK_TEST_APP_RECORD", QString::fromStdString((folder() / "args.txt").string()));
        host.setProcessEnvironment(env);
        host.start(QString::fromStdString((folder() / "TideLurker").string()), args);
        bool finished = host.waitForFinished(60000);
        EXPECT_TRUE(finished) << "the host did not end";
        if (!finished) host.kill();
        HostRun r;
        r.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -2;
        r.stderrText = QString::fromUtf8(host.readAllStandardError());
        return r;
    }

    QTemporaryDir dir;
};

TEST_F(Host, RunsTheEntryThenTheLoopAndReturnsItsExitCode) {
    installApp(testHostAppPath());
    HostRun r = run("exit7", {"--alpha", "\xCE\xB2"});
    EXPECT_EQ(r.exitCode, 7) << r.stderrText.toStdString();
    QFile record(QString::fromStdString((folder() / "args.txt").string()));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    QList<QByteArray> args = record.readAll().split('\n');
    ASSERT_GE(args.size(), 3);
    EXPECT_TRUE(args[0].endsWith("TideLurker"));
    EXPECT_EQ(args[1], "--alpha");
    EXPECT_EQ(args[2], "\xCE\xB2");
}

TEST_F(Host, EndsWhenTheLastWindowCloses) {
    installApp(testHostAppPath());
    HostRun r = run("close");
    EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
}

TEST_F(Host, WithoutAppItExitsOneWithTheLoadersText) {
    HostRun r = run("exit7");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.stderrText.contains("App.so")) << r.stderrText.toStdString();
    EXPECT_TRUE(r.stderrText.contains("No such file")) << r.stderrText.toStdString();
}

TEST_F(Host, WithAnAppLackingTheEntryItExitsOne) {
    installApp(fakeLibraryPath());  // a library, but no entry
    HostRun r = run("exit7");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.stderrText.contains("tlk_app_main")) << r.stderrText.toStdString();
}

// The game as a player runs it: the host in a folder of its own with the
// real App, which the stand-in App loads and whose start it plays (see
// support/host_app), over a backend library.
class HostGame : public testing::Test {
protected:
    struct Game {
        QTemporaryDir dir;
        std::unique_ptr<RunningProgram> program;
        std::filesystem::path folder() const { return dir.path().toStdString(); }
    };

    // Starts the game in a new folder over `backend`; with a login, it plays
    // a first run's start up to the game's layout.
    static std::unique_ptr<Game> start(const std::filesystem::path& backend, bool login, bool isolatedNetwork) {
        auto game = std::make_unique<Game>();
        EXPECT_TRUE(game->dir.isValid());
        std::filesystem::copy_file(deliverablesDir() / "TideLurker", game->folder() / "TideLurker");
        std::filesystem::copy_file(testHostAppPath(), game->folder() / "App.so");
        RunningProgram::Options options;
        options.dir = game->folder();
        options.isolatedNetwork = isolatedNetwork;
        options.env = {{"TLK_TEST_APP_MODE", "game"},
                       {"TLK_TEST_APP_RECORD", (game->folder() / "args.txt").string()},
                       {"TLK_TEST_GAME_APP", (deliverablesDir() / "App.so").string()},
                       {"TLK_BACKEND_LIB", backend.string()},
                       {"TLK_TEST_LOGIN", login ? "captain\tharbour lights at dusk" : ""},
                       {"XDG_CONFIG_HOME", (game->folder() / "config").string()}};
        game->program = std::make_unique<RunningProgram>((game->folder() / "TideLurker").string(),
                                                         std::vector<std::string>{}, options);
        EXPECT_TRUE(game->program->started());
        return game;
    }
};

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::string signalName(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

std::string stopLine(int signal) { return "TideLurker: " + signalName(signal) + ": the game closes"; }

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each signal ends the game as closing its window does: the window gets its
// close (which stops the poll), the game says why it closes, and the host
// ends with 0. The fake backend keeps no database: this is the quit path.
TEST_F(HostGame, EachStopSignalClosesTheWindowAndEndsWithZero) {
    for (int signal : kStopSignals) {
        SCOPED_TRACE(signalName(signal));
        auto game = start(fakeLibraryPath(), false, false);
        ASSERT_TRUE(game->program->waitForOutput("window shown", std::chrono::seconds(60)))
            << game->program->out() << game->program->err();
        game->program->signal(signal);
        const SpawnedRun run = game->program->finish(std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, 0) << "ended by signal " << run.endSignal << "\n" << run.err;
        EXPECT_NE(run.err.find(stopLine(signal)), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("main window closed"), std::string::npos) << run.out;
    }
}

// The real backend in an empty folder, logged in as a new player: each
// signal, at several moments after the login (its services just started;
// after the first poll, which shows the game's layout), ends the game with
// 0 after the backend's stop, which folds the database into its file. The
// game runs in a network of its own, so that its light client and players'
// network reach nothing beyond this machine.
TEST_F(HostGame, StopSignalsAfterTheLoginLeaveTheDatabaseFolded) {
    if (!isolatedNetworkAvailable()) GTEST_SKIP() << "this system gives a child no network of its own";
    const std::chrono::milliseconds moments[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(3500)};
    for (int signal : kStopSignals) {
        for (auto moment : moments) {
            SCOPED_TRACE(signalName(signal) + " " + std::to_string(moment.count()) + " ms after the login");
            auto game = start(deliverablesDir() / "tlk_1_0.so", true, true);
            ASSERT_TRUE(game->program->waitForOutput("logged in", std::chrono::seconds(120)))
                << game->program->out() << game->program->err();
            game->program->readFor(moment);
            game->program->signal(signal);
            const SpawnedRun run = game->program->finish(std::chrono::seconds(60));
            EXPECT_EQ(run.exitCode, 0) << "ended by signal " << run.endSignal << "\n" << run.err;
            EXPECT_NE(run.err.find(stopLine(signal)), std::string::npos) << run.err;
            EXPECT_NE(run.out.find("main window closed"), std::string::npos) << run.out;
            EXPECT_EQ(fileText(game->folder() / "app.log").find("did not stop within"), std::string::npos);
            std::vector<std::string> files;
            for (const auto& e : std::filesystem::directory_iterator(game->folder() / "data" / "db"))
                files.push_back(e.path().filename().string());
            std::ranges::sort(files);
            EXPECT_EQ(files, std::vector<std::string>{"gamedb.dat"});
        }
    }
}

TEST(AppLibrary, ExportsOnlyItsEntry) {
    auto names = exportedNames(deliverablesDir() / "App.so");
    EXPECT_EQ(names, std::set<std::string>{"tlk_app_main"});
}

}  // namespace
}  // namespace tlk::test
