// The deliverable as the frontend sees it: tlk_1_0.so loaded by path, exports
// called by name, answers freed with free().
#include "app/envelope.h"
#include "app/startup_gate.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tlk::app {
namespace {
namespace exports_test {

using Fn0 = char* (*)();

// Loads the library on construction and finds each export by name on every call. A failed load is
// recorded as a test failure and leaves the handle null, so tests can stop on handle() before
// calling anything. The name alone picks the function and the cast is unchecked, so call0 fits
// only exports that take no argument and return a char*.
class Library {
public:
    Library() {
        auto path = test::backendLibraryPath().string();
        // RTLD_NOW resolves undefined symbols during the load, so a missing one shows up here with
        // dlerror() text and not at a later call. RTLD_LOCAL keeps the library's symbols out of
        // global lookup, which leaves dlsym on this handle as the way in.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) ADD_FAILURE() << dlerror();
    }
    // Never unloaded, as the frontend never unloads it: the library's
    // process-wide services outlive every caller, and unloading would drop
    // the only references to them.
    std::string call0(const char* name) {
        auto fn = reinterpret_cast<Fn0>(dlsym(handle_, name));
        if (!fn) {
            ADD_FAILURE() << "missing export " << name;
            return {};
        }
        char* out = fn();
        // The copy must come before free(), since the caller owns the buffer and the string has to
        // outlive it.
        std::string s = out;
        std::free(out);
        return s;
    }
    void* handle() const { return handle_; }

private:
    void* handle_ = nullptr;
};

TEST(SharedLibrary, VersionAndFirstRunThroughDlopen) {
    Library lib;
    ASSERT_NE(lib.handle(), nullptr);
    EXPECT_EQ(lib.call0("M92"),
              "TideLurker 1.1300 - Be patient and calm \xE2\x80\x93 for no one can catch fish in anger!");

    test::TempDir dir;
    // Relative paths below depend on this working directory. Declared after dir, it is destroyed
    // first, before the temporary folder's own destructor runs.
    test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(lib.call0("M90"), "TRUE");
    std::filesystem::create_directories("data/db");
    // The unnamed stream closes at the end of this statement, so the one-byte file is complete
    // before M90 is asked again. Its presence turns the answer from TRUE to FALSE.
    std::ofstream("data/db/gamedb.dat") << "x";
    EXPECT_EQ(lib.call0("M90"), "FALSE");
}

TEST(SharedLibrary, ExportsAnswerFromSeveralThreadsAtOnce) {
    Library lib;
    ASSERT_NE(lib.handle(), nullptr);
    // Sized up front so each thread writes its own element and nothing reallocates.
    std::vector<std::string> answers(8);
    {
        // The jthreads join when this block ends, so the comparison below reads finished answers.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { answers[i] = lib.call0("M92"); });
    }
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
}

// Before start-up, in an empty folder, every export that takes no argument
// answers and the host lives on: the ones that need the started game with
// their own error form. Nothing is written.
TEST(SharedLibrary, ZeroArgumentExportsAnswerBeforeStartUp) {
    Library lib;
    ASSERT_NE(lib.handle(), nullptr);
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    const std::string notStarted(kStartupNotCompleted);
    // The error id differs by export, 20 for M27 but 100 for M42, while M21 and M45 return the
    // bare text without an envelope.
    const std::pair<const char*, std::string> cases[] = {
        {"M27", failure(20, notStarted).toJsonString()},
        {"M42", failure(100, notStarted).toJsonString()},
        {"M21", notStarted},
        {"M23", failure(14, notStarted).toJsonString()},
        {"M26", failure(19, notStarted).toJsonString()},
        {"M45", notStarted},
        {"M54", failure(24, notStarted).toJsonString()},
        {"M90", "TRUE"},
        {"M100", "OK"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(lib.call0(name), want) << name;
    EXPECT_FALSE(lib.call0("M92").empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A folder where the database file should be: not a first run, and no crash.
TEST(SharedLibrary, FirstRunIsFalseWhenTheFileStatusCannotBeRead) {
    Library lib;
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    std::filesystem::create_directories("data");
    // With data/db a plain file, data/db/gamedb.dat cannot exist, yet the expected answer is
    // FALSE, unlike the empty folder that gives TRUE.
    std::ofstream("data/db") << "a file where a folder should be";
    EXPECT_EQ(lib.call0("M90"), "FALSE");
}

TEST(Envelope, SuccessWithoutPayloadHasAllThreeKeys) {
    EXPECT_EQ(success().toJsonString(), "{\n    \"errorId\": 0,\n    \"errorDescription\": \"\",\n    \"Content\": \"\"\n}");
}

// Content travels as an escaped string, not as nested JSON, so a reader parses the envelope first
// and then gets the original text back, newline included.
TEST(Envelope, FailureCarriesIdTextAndEscapedContent) {
    ApiReturnStruct r{43, "Failed \"x\"", "{\"a\":1}\n"};
    EXPECT_EQ(r.toJsonString(),
              "{\n    \"errorId\": 43,\n    \"errorDescription\": \"Failed \\\"x\\\"\",\n    \"Content\": "
              "\"{\\\"a\\\":1}\\n\"\n}");
    auto back = nlohmann::json::parse(r.toJsonString());
    EXPECT_EQ(back["Content"], "{\"a\":1}\n");
}

TEST(Envelope, FallbackTextIsTheFixed77Bytes) {
    EXPECT_EQ(kFallbackText.size(), 77u);
    EXPECT_EQ(kFallbackText, "{errorId:\"9999\",errorDescription:\"Failed to marshal ApiReturnStruct to json\"}");
    // The unquoted errorId key makes this text invalid JSON. Passing false turns exceptions off,
    // so parse returns a discarded value.
    EXPECT_TRUE(nlohmann::json::parse(kFallbackText, nullptr, false).is_discarded());
}

// One optional sign, then decimal digits to the end of the text, within the type's range. Spaces,
// fractions, hex and exponents are refused.
TEST(Envelope, IntegerArgumentsFollowOneRule) {
    struct Row {
        const char* text;
        bool ok;
        int64_t value;
    };
    const Row rows[] = {
        {"0", true, 0},        {"+12", true, 12},   {"-7", true, -7},
        {"9223372036854775807", true, INT64_MAX},   {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},          {"", false, 0},
        {" 1", false, 0},      {"1 ", false, 0},    {"10.5", false, 0},
        {"0x10", false, 0},    {"1e3", false, 0},   {"+", false, 0},
        {"--1", false, 0},     {"12abc", false, 0},
    };
    for (const auto& r : rows) {
        auto v = parseInt64(r.text);
        EXPECT_EQ(v.has_value(), r.ok) << r.text;
        if (r.ok && v) {
            EXPECT_EQ(*v, r.value) << r.text;
        }
    }
    // One above INT32_MAX: it would fit in 64 bits, so the 32-bit parser needs its own range
    // check.
    EXPECT_FALSE(parseInt32("2147483648").has_value());
    EXPECT_EQ(parseInt32("-2147483648").value(), INT32_MIN);
}

TEST(Envelope, ParseFailureIsError99WithTheArgumentAsReceived) {
    auto r = parseIntFailure("12abc");
    EXPECT_EQ(r.errorId, 99);
    EXPECT_EQ(r.errorDescription, "Failed to parse string as int 12abc.");
    EXPECT_EQ(r.content, "");
}

}  // namespace exports_test
}  // namespace
}  // namespace tlk::app

namespace tlk::app {
namespace {
namespace exports_test {

// Only the M* functions leave the library: no SQLite, no C++ symbol.
TEST(SharedLibrary, ExportsOnlyMFunctions) {
    auto cmd = "nm -D --defined-only " + test::backendLibraryPath().string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[1024];
    int exports = 0;
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        // The symbol name follows the last space of an nm line: "0000000000001130 T M92" yields
        // "M92" once the newline is trimmed.
        auto name = s.substr(s.rfind(' ') + 1);
        name.erase(name.find_last_not_of("\n") + 1);
        if (name.starts_with("M")) {
            ++exports;
            continue;
        }
        ADD_FAILURE() << "unexpected export: " << name;
    }
    // A failing nm prints no symbols to object to, so its exit status is checked as well.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_GE(exports, 2);

    // SQLCipher is inside, hidden.
    auto all = "nm " + test::backendLibraryPath().string() + " | grep -c sqlcipher_";
    // Without -D, nm reads the full symbol table, where hidden symbols still appear, so a stripped
    // library would count 0 here.
    FILE* q = popen(all.c_str(), "r");
    ASSERT_NE(q, nullptr);
    int count = 0;
    EXPECT_EQ(fscanf(q, "%d", &count), 1);
    pclose(q);
    EXPECT_GT(count, 0);
}

}  // namespace exports_test
}  // namespace
}  // namespace tlk::app
