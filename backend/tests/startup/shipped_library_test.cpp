// Start-up through the shipped library, loaded by path as the frontend loads
// it, on paths that end before any network; each case in a child process,
// since start-up state lives as long as the process.
#include "child_process.h"

#include "app/envelope.h"
#include "support/export_answer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace shipped_library_test
}  // namespace
}  // namespace tlk::startup
