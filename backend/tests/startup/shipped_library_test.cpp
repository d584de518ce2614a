// Start-up through the shipped library, loaded by path as the frontend loads
// it, on paths that end before any network; each case in a child process,
// since start-up state lives as long as the process.
#include "child_process.h"

#include "app/envelope.h"
#include "support/export_answer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace tlk::startup {
namespace {
namespace shipped_library_test {

namespace fs = std::filesystem;
using test::take;

class Library {
public:
    Library() : handle_(dlopen(test::backendLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) ADD_FAILURE() << dlerror();
    }
    std::string startUp(const std::string& phrase, const std::string& name) {
        auto fn = reinterpret_cast<char* (*)(const char*, const char*)>(symbol("M14"));
        return fn ? take(fn(phrase.c_str(), name.c_str())) : std::string();
    }
    std::string test(const std::string& phrase) {
        auto fn = reinterpret_cast<char* (*)(const char*)>(symbol("M13"));
        return fn ? take(fn(phrase.c_str())) : std::string();
    }
    std::string call(const char* export_) {
        auto fn = reinterpret_cast<char* (*)()>(symbol(export_));
        return fn ? take(fn()) : std::string();
    }

private:
    void* symbol(const char* name) {
        void* fn = handle_ ? dlsym(handle_, name) : nullptr;
        if (!fn) ADD_FAILURE() << "missing export " << name;
        return fn;
    }
    void* handle_;
};

class ShippedLibrary : public testing::Test {
protected:
    static void SetUpTestSuite() { useForkedChildren(); }
    test::TempDir dir;
};

TEST_F(ShippedLibrary, StartUpRefusalsAndTheExportsAroundIt) {
    runInChild(dir.path(), [](test::StartupRecorder&) {
        Library lib;
        EXPECT_EQ(lib.startUp("12345", "captain"),
                  app::failure(42, "Passphrase is too short. A minimum of 6 characters is required.").toJsonString());
        EXPECT_FALSE(fs::exists("app.log"));
        EXPECT_EQ(lib.call("M15"), app::failure(17, "start-up has not completed").toJsonString());
        EXPECT_EQ(lib.call("M18"),
                  app::success(R"({"status":"OFFLINE","noOfConnectedPeers":0,"hostID":"","listenAddresses":null})")
                      .toJsonString());
        EXPECT_EQ(lib.call("M95"), "OK");
        // No name on a fresh folder: refused before the database is made.
        EXPECT_EQ(lib.startUp("a good pass phrase", ""),
                  app::failure(51, "No username provided and database is empty").toJsonString());
        EXPECT_FALSE(fs::exists("data/db/gamedb.dat"));
    });
    // The next process is a first run still: another phrase passes its test.
    runInChild(dir.path(), [](test::StartupRecorder&) {
        Library lib;
        EXPECT_EQ(lib.call("M90"), "TRUE");
        EXPECT_EQ(lib.test("another pass phrase"), app::success().toJsonString());
    });
}

// The first call of the race below waits on these until OpenSSL, as the
// process ends, starts tearing itself down.
std::atomic<bool> openSslStopping{false};
std::atomic<bool> callStarted{false};

void onOpenSslCleanup() {
    openSslStopping.store(true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!callStarted.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
}

// The process's first export call starts on another thread while main
// returns, just as OpenSSL's own exit clean-up begins, which it registered
// when a library the backend loads set it up. The library's exit stop,
// registered as it loaded, has run by then and closed the gate: the call is
// refused without touching OpenSSL, and the process ends with its status.
// A call that got through would use OpenSSL while it is freed (a new
// mnemonic's random bytes, the pass phrase's key derivation). Many runs, each
// in a child that loads the library afresh.
TEST_F(ShippedLibrary, AFirstCallStartingAsTheProcessEndsIsRefused) {
    // A database file makes these calls test the pass phrase, which derives
    // its key first.
    fs::create_directories(dir.path() / "data" / "db");
    std::ofstream(dir.path() / "data" / "db" / "gamedb.dat") << "stands for an existing database";
    const struct {
        const char* what;
        std::function<void(Library&)> call;
    } firsts[] = {
        {"M1, a new mnemonic from secure random bytes", [](Library& lib) { lib.call("M1"); }},
        {"M13, the pass-phrase test", [](Library& lib) { lib.test("not the database's pass phrase"); }},
        {"M14, the start-up", [](Library& lib) { lib.startUp("not the database's pass phrase", ""); }},
    };
    constexpr int kRuns = 20;
    for (const auto& first : firsts) {
        for (int run = 0; run < kRuns; ++run) {
            EXPECT_EXIT(
                {
                    test::ScopedCwd cwd(dir.path());
                    const int null = ::open("/dev/null", O_WRONLY);
                    ::dup2(null, STDOUT_FILENO);
                    OPENSSL_atexit(onOpenSslCleanup);
                    // On this frame, which the exit does not unwind.
                    Library lib;
                    std::thread([&first, &lib] {
                        while (!openSslStopping.load()) std::this_thread::yield();
                        callStarted.store(true);
                        first.call(lib);
                    }).detach();
                    std::exit(0);
                },
                testing::ExitedWithCode(0), "")
                << first.what << ", run " << run;
        }
    }
}

}  // namespace shipped_library_test
}  // namespace
}  // namespace tlk::startup
