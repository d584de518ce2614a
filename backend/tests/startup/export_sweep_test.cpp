// Every export of the library against hostile arguments: a null pointer, the
// empty text, bytes that are not UTF-8 and a text of 1 MiB in every argument.
// Once through the shipped library loaded by path before start-up, once in
// process after a successful start-up. Nothing may crash or hang, every
// answer must be in its export's form, and before start-up each export
// answers its fixed text whatever it is given.
//
// One row per export. The row's entry point is the in-process function; the
// same row, bound by name, calls the shipped library. A new export joins the
// table with one row (the library's export list is checked against it).
#include "child_process.h"

#include "app/envelope.h"
#include "app/startup_gate.h"
#include "support/exports.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tlk::startup {
namespace {

namespace fs = std::filesystem;

// The answer forms of the exports.
enum class Form {
    Envelope,        // the result envelope, always
    Ok,              // "OK" or the error's text
    Boolean,         // "TRUE" or "FALSE"
    View,            // a bare JSON document or the error's text
    Text,            // a bare text or the error's text
    ViewOrEnvelope,  // the view on success, the envelope on failure
    EnvelopeOrText,  // the envelope on success, the error's text on failure
};

using AnyFn = void (*)();
// Calls an entry point with the same argument in every position.
using Caller = char* (*)(AnyFn fn, const char* arg);

template <class... A>
Caller callerFor(char* (*)(A...)) {
    return [](AnyFn fn, [[maybe_unused]] const char* arg) -> char* {
        return reinterpret_cast<char* (*)(A...)>(fn)(((void)sizeof(A), arg)...);
    };
}

struct Row {
    const char* name;
    AnyFn fn;
    Caller call;
    Form form;
    // The answer before start-up, whatever the arguments; none: only the form.
    std::optional<std::string> beforeStartUp;
    bool mayBeEmpty = false;     // "" is a regular answer (no such entry, no view)
    bool stopsServices = false;  // called after every other export
};

struct Flags {
    bool mayBeEmpty = false;
    bool stopsServices = false;
};

template <class F>
Row row(const char* name, F* fn, Form form, std::optional<std::string> before, Flags flags = {}) {
    return {name, reinterpret_cast<AnyFn>(fn), callerFor(fn), form, std::move(before), flags.mayBeEmpty,
            flags.stopsServices};
}

std::string gate(int64_t errorId) {
    return app::failure(errorId, std::string(app::kStartupNotCompleted)).toJsonString();
}

constexpr Flags kEmpty{true, false};
constexpr Flags kLast{false, true};

// Every export but the start-up itself (M14), whose cases run in the
// start-up tests.
std::vector<Row> exportTable() {
    using enum Form;
    const std::string no(app::kStartupNotCompleted);
    const std::string noWallet = "player wallet not initialized, check if you are running regular node";
    return {
        row("M1", M1, Envelope, std::nullopt),
        row("M2", M2, Envelope, app::failure(6, "Player 0 does not exists!").toJsonString()),
        row("M3", M3, Envelope, app::failure(7, noWallet).toJsonString()),
        row("M4", M4, Envelope,
            app::failure(2, "There is no wallet assigned to the player, create one.").toJsonString()),
        row("M5", M5, Envelope, app::success().toJsonString(), kLast),
        row("M6", M6, Envelope, gate(30)),
        row("M7", M7, Envelope, gate(31)),
        row("M8", M8, Text, noWallet),
        row("M9", M9, Text, noWallet),
        row("M10", M10, View, noWallet),
        row("M11", M11, View, noWallet),
        row("M12", M12, Ok, noWallet, kLast),
        row("M13", M13, Envelope, app::success().toJsonString()),  // a first run: nothing to test
        row("M15", M15, Envelope, gate(17)),
        row("M16", M16, View, "", kEmpty),
        row("M17", M17, Envelope, gate(8)),
        row("M18", M18, Envelope,
            app::success(R"({"status":"OFFLINE","noOfConnectedPeers":0,"hostID":"","listenAddresses":null})")
                .toJsonString()),
        row("M19", M19, Envelope, gate(12)),
        row("M20", M20, Envelope, app::success().toJsonString()),
        row("M21", M21, View, no),
        row("M22", M22, Ok, no),
        row("M23", M23, Envelope, gate(14)),
        row("M24", M24, Envelope, gate(16)),
        row("M25", M25, Envelope, gate(18)),
        row("M26", M26, Envelope, gate(19)),
        row("M27", M27, ViewOrEnvelope, gate(20)),
        row("M28", M28, View, no),
        row("M29", M29, Envelope, gate(29)),
        row("M30", M30, View, "null"),
        row("M31", M31, Ok, no),
        row("M32", M32, View, no),
        row("M33", M33, Ok, no),
        row("M34", M34, Ok, no),
        row("M35", M35, Boolean, "FALSE"),
        row("M36", M36, Text, no),
        row("M37", M37, Envelope, gate(25)),
        row("M38", M38, Envelope, gate(26)),
        row("M39", M39, EnvelopeOrText, no),
        row("M40", M40, Ok, no),
        row("M41", M41, Ok, no),
        row("M42", M42, Envelope, gate(100)),
        row("M43", M43, View, no),
        row("M44", M44, View, no),
        row("M45", M45, View, no, kEmpty),
        row("M46", M46, View, no, kEmpty),
        row("M47", M47, View, no, kEmpty),
        row("M48", M48, Envelope, gate(22)),
        row("M49", M49, Envelope, gate(22)),
        row("M50", M50, Envelope, gate(22)),
        row("M51", M51, Envelope, gate(22)),
        row("M52", M52, Envelope, gate(23)),
        row("M53", M53, Envelope, gate(23)),
        row("M54", M54, Envelope, gate(24)),
        row("M55", M55, Ok, no),
        row("M56", M56, Text, "", kEmpty),
        row("M57", M57, Boolean, "FALSE"),
        row("M58", M58, View, "", kEmpty),
        row("M59", M59, View, "null"),
        row("M60", M60, View, "null"),
        row("M61", M61, View, "null"),
        row("M62", M62, Ok, no),
        row("M63", M63, Ok, no),
        row("M64", M64, Ok, no),
        row("M65", M65, View, "null"),
        row("M66", M66, View, "null"),
        row("M67", M67, Ok, "OK"),
        row("M68", M68, Ok, "OK"),
        row("M69", M69, Ok, no),
        row("M70", M70, Ok, no),
        row("M71", M71, Ok, no),
        row("M72", M72, Ok, no),
        row("M73", M73, Ok, no),
        row("M74", M74, View, no),
        row("M75", M75, Ok, no),
        row("M76", M76, Ok, no),
        row("M77", M77, Text, "", kEmpty),
        row("M78", M78, Ok, no),
        row("M79", M79, Boolean, "FALSE"),
        row("M80", M80, Ok, no),
        row("M81", M81, View, "null"),
        row("M82", M82, View, no),
        row("M83", M83, View, no),
        row("M84", M84, View, no),
        row("M85", M85, View, no),
        row("M86", M86, View, no),
        row("M87", M87, View, no),
        row("M88", M88, View, "null"),
        row("M89", M89, View, no),
        row("M90", M90, Boolean, "TRUE"),  // the folder holds no database
        row("M91", M91, Text, std::nullopt, kEmpty),
        row("M92", M92, Text, std::nullopt),
        row("M93", M93, View, no),
        row("M93c", M93c, Ok, no),
        row("M94", M94, Boolean, "FALSE"),
        row("M95", M95, Ok, "OK", kLast),
        row("M96", M96, Ok, no),
        row("M97", M97, View, no),
        row("M98", M98, Ok, no),
        row("M99", M99, Ok, "OK"),
        row("M100", M100, Ok, "OK"),
        row("M101", M101, Ok, "OK"),
    };
}

struct Argument {
    const char* what;
    const char* text;
};

const std::string& oneMebibyte() {
    static const std::string text(std::size_t{1} << 20, 'a');
    return text;
}

std::vector<Argument> hostileArguments() {
    return {{"null", nullptr},
            {"empty", ""},
            // a bad continuation byte, bytes never used in UTF-8, an encoded surrogate
            {"invalid UTF-8", "\xc3\x28\xff\xfe\xed\xa0\x80"},
            {"1 MiB", oneMebibyte().c_str()}};
}

bool isEnvelope(const std::string& answer) {
    auto j = nlohmann::ordered_json::parse(answer, nullptr, false);
    if (!j.is_object() || j.size() != 3) return false;
    auto it = j.begin();
    if (it.key() != "errorId" || !it->is_number_integer()) return false;
    ++it;
    if (it.key() != "errorDescription" || !it->is_string()) return false;
    ++it;
    if (it.key() != "Content" || !it->is_string()) return false;
    // Written exactly as the envelope writes itself.
    return app::ApiReturnStruct{j["errorId"].get<int64_t>(), j["errorDescription"].get<std::string>(),
                                j["Content"].get<std::string>()}
               .toJsonString() == answer;
}

bool looksLikeEnvelope(const std::string& answer) { return answer.starts_with("{\n    \"errorId\""); }

// A bare answer that begins as a document must be one.
bool bareDocumentParses(const std::string& answer) {
    if (answer != "null" && !answer.starts_with("{") && !answer.starts_with("[")) return true;
    return nlohmann::json::accept(answer);
}

// Whether the answer has its export's form; the reason when not.
std::optional<std::string> formFault(const Row& r, const std::string& answer) {
    if (answer.empty()) {
        if (r.mayBeEmpty) return std::nullopt;
        return "an empty answer";
    }
    switch (r.form) {
        case Form::Envelope:
            if (!isEnvelope(answer)) return "not an envelope";
            break;
        case Form::Boolean:
            if (answer != "TRUE" && answer != "FALSE") return "neither TRUE nor FALSE";
            break;
        case Form::Ok:
        case Form::Text:
            if (looksLikeEnvelope(answer)) return "an envelope where a bare text belongs";
            break;
        case Form::View:
            if (looksLikeEnvelope(answer)) return "an envelope where a view belongs";
            if (!bareDocumentParses(answer)) return "a view that does not parse";
            break;
        case Form::ViewOrEnvelope:
            if (looksLikeEnvelope(answer) ? !isEnvelope(answer) : !nlohmann::json::accept(answer))
                return "neither a view nor an envelope";
            break;
        case Form::EnvelopeOrText:
            if (looksLikeEnvelope(answer) && !isEnvelope(answer)) return "a broken envelope";
            break;
    }
    return std::nullopt;
}

// A call that does not come back ends the child with the export's name.
char hungExport[16] = "";
extern "C" void onHang(int) {
    const char prefix[] = "export did not answer in time: ";
    (void)!::write(2, prefix, sizeof prefix - 1);
    (void)!::write(2, hungExport, std::strlen(hungExport));
    (void)!::write(2, "\n", 1);
    std::_Exit(3);
}

constexpr unsigned kSecondsPerCall = 60;

std::string callOnce(const Row& r, AnyFn fn, const Argument& a) {
    std::snprintf(hungExport, sizeof hungExport, "%s", r.name);
    ::alarm(kSecondsPerCall);
    char* out = r.call(fn, a.text);
    ::alarm(0);
    if (!out) {
        ADD_FAILURE() << r.name << " with " << a.what << " answered a null pointer";
        return {};
    }
    std::string text = out;
    std::free(out);
    return text;
}

// Calls each row with each argument, the service-stopping rows last; `before`
// compares with the rows' answers before start-up. Runs in a child, whose
// standard output (the log, which repeats some arguments whole) is dropped;
// failures go to its error output.
void sweep(const std::vector<Row>& table, const std::function<AnyFn(const Row&)>& resolve, bool before,
           const std::function<void()>& beforeTheLast = {}) {
    std::fflush(stdout);
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ::signal(SIGALRM, onHang);
    const auto arguments = hostileArguments();
    for (bool last : {false, true}) {
        if (last && beforeTheLast) beforeTheLast();
        for (const Row& r : table) {
            if (r.stopsServices != last) continue;
            AnyFn fn = resolve(r);
            if (!fn) continue;
            for (const Argument& a : arguments) {
                const std::string answer = callOnce(r, fn, a);
                const std::string shown = answer.substr(0, 200);
                if (auto fault = formFault(r, answer)) {
                    ADD_FAILURE() << r.name << " with " << a.what << ": " << *fault << ": " << shown;
                }
                if (before && r.beforeStartUp) {
                    EXPECT_EQ(answer, *r.beforeStartUp) << r.name << " with " << a.what;
                }
                // After start-up every export reaches its service.
                if (!before) {
                    EXPECT_EQ(answer.find(app::kStartupNotCompleted), std::string::npos)
                        << r.name << " with " << a.what;
                }
            }
        }
    }
}

// The names the shipped library exports.
std::set<std::string> libraryExports() {
    std::set<std::string> names;
    const auto cmd = "nm -D --defined-only " + test::backendLibraryPath().string();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        auto name = s.substr(s.rfind(' ') + 1);
        name.erase(name.find_last_not_of('\n') + 1);
        names.insert(name);
    }
    ::pclose(p);
    return names;
}

class ExportSweep : public testing::Test {
protected:
    static void SetUpTestSuite() { useForkedChildren(); }
    test::TempDir dir;
};

TEST_F(ExportSweep, TheTableCoversEveryExportOfTheLibrary) {
    std::set<std::string> table = {"M14"};
    for (const Row& r : exportTable()) EXPECT_TRUE(table.insert(r.name).second) << "twice: " << r.name;
    EXPECT_EQ(libraryExports(), table);
}

TEST_F(ExportSweep, ShippedLibraryBeforeStartUp) {
    runInChild(dir.path(), [](test::StartupRecorder&) {
        void* lib = ::dlopen(test::backendLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        sweep(exportTable(),
              [lib](const Row& r) {
                  auto fn = reinterpret_cast<AnyFn>(::dlsym(lib, r.name));
                  if (!fn) ADD_FAILURE() << "missing export " << r.name;
                  return fn;
              },
              true);
        // Nothing before start-up writes a file, whatever it is given.
        std::vector<std::string> written;
        for (const auto& e : fs::recursive_directory_iterator(".")) written.push_back(e.path().string());
        EXPECT_TRUE(written.empty()) << written.front();
    });
}

TEST_F(ExportSweep, InProcessAfterStartUp) {
    runInChild(dir.path(), [](test::StartupRecorder&) {
        char* started = M14("hostile arguments test", "captain");
        ASSERT_NE(started, nullptr);
        ASSERT_EQ(std::string(started), app::success().toJsonString());
        std::free(started);
        sweep(exportTable(), [](const Row& r) { return r.fn; }, false, [] {
            // The game still answers its poll before its services stop.
            char* poll = M15();
            const std::string text = poll;
            std::free(poll);
            auto j = nlohmann::json::parse(text, nullptr, false);
            EXPECT_TRUE(j.is_object() && j.value("errorId", -1) == 0) << text.substr(0, 200);
        });
    });
}

}  // namespace
}  // namespace tlk::startup
