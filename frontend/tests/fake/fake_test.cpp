// The fake backend library stands in for tlk_1_0.so: the same export names,
// the defaults of the real answers, and M91 serving real files with the real
// export's answers.
#include "api/backend.h"
#include "api/exports.h"
#include "support/exported_names.h"
#include "support/fake_backend.h"
#include "support/paths.h"
#include "support/spawned_program.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tlk::test {
namespace {

// One library's raw M91 answer.
class RawM91 {
public:
    // RTLD_LOCAL keeps each library's names out of the global symbol scope, so the fake and the
    // real library can be open in one process although both export M91. A library that fails to
    // load is recorded as a test failure here, with the loader's own message, and the constructor
    // goes on.
    explicit RawM91(const std::filesystem::path& library) : handle_(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
        // Looked up on this object's own handle, so two RawM91 objects call two different
        // functions of the same name. Without a handle the pointer stays null and each call
        // answers "(no M91)" instead of crashing.
        fn_ = handle_ ? reinterpret_cast<char* (*)(const char*)>(dlsym(handle_, "M91")) : nullptr;
    }
    // Never unloaded, as the facade never unloads the backend: its
    // process-wide state outlives every caller.
    std::string operator()(const char* path) const {
        if (!fn_) return "(no M91)";
        // The export hands back malloc'ed memory that the caller owns: it is copied into the
        // string first and then freed. A null answer becomes "(null)" so that two libraries can be
        // compared on it too, and std::free accepts null.
        char* raw = fn_(path);
        std::string out = raw ? raw : "(null)";
        std::free(raw);
        return out;
    }

private:
    void* handle_;
    char* (*fn_)(const char*) = nullptr;
};

TEST(FakeLibrary, ExportsTheTableAndEveryNameOfTheRealLibrary) {
    std::set<std::string> table;
    for (const auto& e : api::kExports) table.insert(std::string(e.name));
    std::set<std::string> want{"M17c", "M93c"};
    // With the two names above this makes 103: M1 to M101, M17c and M93c. Comparing sets reports a
    // missing name as well as one too many.
    for (int i = 1; i <= 101; ++i) want.insert("M" + std::to_string(i));
    EXPECT_EQ(table, want);

    // The two libraries are checked in opposite directions. The fake must export each wanted name
    // and may export more, while the real one may export nothing that the table lacks.
    auto fake = exportedNames(fakeLibraryPath());
    for (const auto& name : want) EXPECT_TRUE(fake.contains(name)) << name;
    for (const auto& name : exportedNames(deliverablesDir() / "tlk_1_0.so"))
        EXPECT_TRUE(table.contains(name)) << "the real library exports " << name;
}

TEST(FakeLibrary, DefaultsFollowTheRealAnswers) {
    FakeBackend fake;
    // Starts from the fake's own defaults, whatever an earlier test in this process scripted.
    fake.reset();
    api::Backend backend(fakeLibraryPath().string());
    EXPECT_EQ(backend.game().getAppVersionString().value(),
              QString::fromUtf8("TideLurker 1.1300 - Be patient and calm \u2013 for no one can catch fish in anger!"));
    EXPECT_EQ(backend.game().isFirstRun().value(), false);
    EXPECT_EQ(backend.game().playSound("audio/fish_it.mp3").value(), "OK");
    EXPECT_EQ(backend.game().stopSound().value(), "OK");
    EXPECT_EQ(backend.game().setVolume(50).value(), "OK");
    QString envelope = backend.game().aLoop().value();
    // Compared as text, so the indentation and key order count as well as the values.
    EXPECT_EQ(envelope, "{\n    \"errorId\": 0,\n    \"errorDescription\": \"\",\n    \"Content\": \"\"\n}");
    // The fallback of -1 matters: a missing or non-numeric errorId would otherwise read as 0 and
    // look like success.
    EXPECT_EQ(QJsonDocument::fromJson(envelope.toUtf8()).object().value("errorId").toInt(-1), 0);

    // Scripted answers come first, in order; then the set default.
    fake.push("M56", "PORT-1");
    fake.push("M56", "PORT-2");
    // Setting the default leaves the queued answers in place. Of the four calls below, two use up
    // PORT-1 and PORT-2, and the last two both get PORT-9, because a default is not used up.
    fake.setDefault("M56", "PORT-9");
    EXPECT_EQ(backend.game().gGetHomeCity().value(), "PORT-1");
    EXPECT_EQ(backend.game().gGetHomeCity().value(), "PORT-2");
    EXPECT_EQ(backend.game().gGetHomeCity().value(), "PORT-9");
    EXPECT_EQ(backend.game().gGetHomeCity().value(), "PORT-9");
}

TEST(FakeLibrary, LogsEveryCallWithItsArgumentsAndThread) {
    FakeBackend fake;
    fake.reset();
    api::Backend backend(fakeLibraryPath().string());
    ASSERT_TRUE(backend.game().gAutoRouteShips(std::nullopt));
    // Joined before the log is read, so the second call is complete, its place after the first is
    // fixed, and it carries a thread of its own.
    std::thread([&] { ASSERT_TRUE(backend.game().aLoop()); }).join();
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "M98");
    // The facade puts "last" in front of the caller's argument, and the missing argument is logged
    // as nullopt, which keeps it distinct from an empty string.
    EXPECT_EQ(calls[0].args, (std::vector<std::optional<std::string>>{"last", std::nullopt}));
    EXPECT_EQ(calls[1].name, "M15");
    EXPECT_NE(calls[0].thread, calls[1].thread);
}

// The paths of the real export's own tests: the fake's folder mode answers
// exactly as the built library does.
TEST(FakeLibrary, FolderModeAnswersAsTheBuiltExport) {
    FakeBackend fake;
    fake.reset();
    fake.serveAssets();
    // Both sides are called raw, past the facade, so that encoded contents and error texts are
    // compared exactly as the exports return them.
    RawM91 fakeM91(fakeLibraryPath());
    RawM91 realM91(deliverablesDir() / "tlk_1_0.so");
    // Variations on letter case, folders, missing files, dot segments, doubled, leading and
    // trailing slashes, a non-ASCII name in UTF-8, the empty string and a null pointer.
    const char* paths[] = {"strings/app_strings.json",
                           "Strings/APP_STRINGS.json",
                           "font/Roboto-Bold.TTF",
                           "audio",
                           "audio/none.mp3",
                           "",
                           "../x",
                           "./x",
                           "a//b",
                           "/x",
                           "audio/",
                           "audio/../strings/app_strings.json",
                           "AUDIO/FISH_IT.MP3",
                           "\xC3\x84udio",
                           nullptr};
    for (const char* path : paths) EXPECT_EQ(fakeM91(path), realM91(path)) << (path ? path : "(null)");
    // Fixed texts pin the answers themselves, since the loop above would also pass if both sides
    // shared an unexpected one. "Audio" comes back as "audio": the path is lowercased before it is
    // reported.
    EXPECT_EQ(fakeM91("a//b"), "open a//b: file does not exist");
    EXPECT_EQ(fakeM91("Audio"), "read audio: is a directory");

    api::Backend backend(fakeLibraryPath().string());
    // Read in binary mode, to be compared byte for byte with what the facade decodes from the
    // export's answer.
    std::ifstream in(sourceDir() / "backend/assets/audio/fish_it.mp3", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(backend.game().getImageResource("audio/fish_it.mp3").value().toStdString(), bytes.str());

    // Starts over so that the list of misses at the end belongs to the two requests below.
    fake.reset();
    fake.serveAssets();
    EXPECT_FALSE(backend.game().getImageResource("icons/x.png"));
    fake.push("M91", "eA==");  // a scripted answer wins over the folders
    EXPECT_EQ(backend.game().getImageResource("icons/y.png").value(), "x");
    // "eA==" is base64 for the single byte "x". The scripted answer replied before the folders
    // were searched, so icons/y.png does not count as a miss.
    EXPECT_EQ(fake.assetMisses(), std::vector<std::string>{"icons/x.png"});
}

// Run only as the child of ScriptFileStepsAChildProcess, with its script.
TEST(FakeScriptChild, DISABLED_AnswersFromTheScript) {
    // Expects the script's steps in turn: the pushed title once, then the default title. The null
    // pushed for M15 must reach the caller as a failed call, not as an empty text.
    api::Backend backend(fakeLibraryPath().string());
    EXPECT_EQ(backend.game().getAppVersionString().value(), "first\ttitle");
    EXPECT_EQ(backend.game().getAppVersionString().value(), "steady\ntitle");
    EXPECT_FALSE(backend.game().aLoop());
    EXPECT_TRUE(backend.game().getJsonResource("strings/app_strings.json"));  // served from the folder
}

TEST(FakeLibrary, ScriptFileStepsAChildProcess) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString script = dir.filePath("script.txt");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The doubled backslashes put a literal backslash and letter into the file, which the fake
    // turns into a tab or a newline. A real newline there would end the script line early.
    file.write("# a child's answers\n"
               "push M92 first\\ttitle\n"
               "default M92 steady\\ntitle\n"
               "nullpush M15\n"
               "folder " + QByteArray::fromStdString((sourceDir() / "backend/assets").string()) + "\n");
    // Closing flushes the buffered text to disk before the child opens the file.
    file.close();

    // Runs this same test binary again, in a fresh process that finds the script through its
    // environment. The first flag is needed because the child's test is disabled in ordinary runs,
    // and the filter keeps the child from running this test and starting children of its own.
    const auto child = runProgram(QCoreApplication::applicationFilePath().toStdString(),
                                  {"--gtest_also_run_disabled_tests", "--gtest_filter=FakeScriptChild.*"},
                                  {{"TLK_FAKE_SCRIPT", script.toStdString()}}, std::chrono::seconds(60));
    EXPECT_EQ(child.exitCode, 0) << child.out;
}

}  // namespace
}  // namespace tlk::test
