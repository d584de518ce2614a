// The host program TideLurker, run as a child process from a folder of its
// own with a stand-in App.so, and the export table of the real App.so.
#include "support/exported_names.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <set>
#include <string>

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

TEST(AppLibrary, ExportsOnlyItsEntry) {
    auto names = exportedNames(deliverablesDir() / "App.so");
    EXPECT_EQ(names, std::set<std::string>{"tlk_app_main"});
}

}  // namespace
}  // namespace tlk::test
