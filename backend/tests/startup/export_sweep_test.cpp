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
#include "support/instrumented.h"
#include "support/temp_dir.h"
#include "utils/utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tlk::startup {
namespace {
namespace export_sweep_test {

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
// Calls an entry point with one argument per position.
using Caller = char* (*)(AnyFn fn, const char* const* args);

template <class... A, std::size_t... I>
char* invoke(AnyFn fn, [[maybe_unused]] const char* const* args, std::index_sequence<I...>) {
    return reinterpret_cast<char* (*)(A...)>(fn)(args[I]...);
}

template <class... A>
Caller callerFor(char* (*)(A...)) {
    return [](AnyFn fn, const char* const* args) -> char* {
        return invoke<A...>(fn, args, std::index_sequence_for<A...>{});
    };
}

struct Row {
    const char* name;
    AnyFn fn;
    Caller call;
    std::size_t arity;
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

template <class... A>
constexpr std::size_t arityOf(char* (*)(A...)) {
    return sizeof...(A);
}

template <class F>
Row row(const char* name, F* fn, Form form, std::optional<std::string> before, Flags flags = {}) {
    return {name, reinterpret_cast<AnyFn>(fn), callerFor(fn), arityOf(fn), form, std::move(before), flags.mayBeEmpty,
            flags.stopsServices};
}

const std::string kPassphraseTooLong =
    app::failure(42, "Passphrase is too long. At most 1024 bytes are allowed.").toJsonString();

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
        // A first run: nothing to test, but a phrase too long to derive a key from.
        row("M13", M13, Envelope, app::success().toJsonString()),
        row("M15", M15, Envelope, gate(17)),
        row("M16", M16, View, "", kEmpty),
        row("M17", M17, Envelope, gate(8)),
        row("M17c", M17c, Ok, no),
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

constexpr unsigned kSecondsPerCall = 60 * test::kSlowdown;

std::string callWith(const Row& r, AnyFn fn, const std::vector<const char*>& args, const std::string& what) {
    std::snprintf(hungExport, sizeof hungExport, "%s", r.name);
    ::alarm(kSecondsPerCall);
    char* out = r.call(fn, args.data());
    ::alarm(0);
    if (!out) {
        ADD_FAILURE() << r.name << " with " << what << " answered a null pointer";
        return {};
    }
    std::string text = out;
    std::free(out);
    return text;
}

// The same argument in every position.
std::string callOnce(const Row& r, AnyFn fn, const Argument& a) {
    return callWith(r, fn, std::vector<const char*>(std::max<std::size_t>(r.arity, 1), a.text), a.what);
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
                    EXPECT_EQ(answer, a.text && std::strlen(a.text) > 1024 && std::string_view(r.name) == "M13"
                                          ? kPassphraseTooLong
                                          : *r.beforeStartUp)
                        << r.name << " with " << a.what;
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

// What the frontend might send, one text per position: a hostile text in one
// position then meets the checks of the others as a real call would.
const std::map<std::string, std::vector<std::string>>& plausibleArguments() {
    static const std::map<std::string, std::vector<std::string>> args = {
        {"M2", {"fog spot notable"}},  // refused: a wallet made here would replace the player's
        {"M6", {"bitcoincash:qr6m7j9njldwwzlg9v7v53unlr4jkmx6eylep8ekg2", "1000"}},
        {"M7", {"bitcoincash:qr6m7j9njldwwzlg9v7v53unlr4jkmx6eylep8ekg2", std::string(64, 'a'), "1"}},
        {"M13", {"hostile arguments test"}},
        {"M16", {"b1_b2_1000"}},
        {"M17", {"1"}},
        {"M19", {"ahoy", ""}},
        {"M20", {"Main Deck"}},
        {"M22", {"FE_100"}},
        {"M24", {"FE_100", "1"}},
        {"M25", {"FE_100"}},
        {"M28", {"SAT-LAKE"}},
        {"M29", {"SAT-LAKE", "rudd", "1"}},
        {"M30", {"SAT-LAKE", "rudd"}},
        {"M31", {"SAT-LAKE", "rudd"}},
        {"M33", {"rudd"}},
        {"M34", {"rudd"}},
        {"M35", {"rudd"}},
        {"M37", {"rudd"}},
        {"M38", {"rudd", "1"}},
        {"M39", {"0", "1"}},
        {"M40", {"SAT-LAKE", "rudd", "1"}},
        {"M41", {"SAT-LAKE", "FE", "rudd", "1"}},
        {"M43", {"SAT-LAKE"}},
        {"M44", {"SAT-LAKE", "rudd"}},
        {"M48", {"SAT-LAKE", "rudd", "1", "3000"}},
        {"M49", {"1"}},
        {"M50", {"SAT-LAKE", "rudd", "1", "3000"}},
        {"M51", {"1"}},
        {"M52", {"1"}},
        {"M53", {"1"}},
        {"M55", {"FE"}},
        {"M59", {"FE"}},
        {"M60", {"FE", "mine"}},
        {"M61", {"b1"}},
        {"M62", {"FE", "mine"}},
        {"M63", {"FE", "mine"}},
        {"M64", {"FE", "mine"}},
        {"M65", {"FE"}},
        {"M66", {"FE"}},
        {"M67", {"FE"}},
        {"M68", {"FE"}},
        {"M69", {"FE", "fishing-boat"}},
        {"M70", {"FE", "mine"}},
        {"M71", {"b1", "engine", "1", "vehicle-engine-lvl-1"}},
        {"M72", {"b1", "engine", "1", "vehicle-engine-lvl-1"}},
        {"M73", {"b1"}},
        {"M74", {"b1"}},
        {"M75", {"b1"}},
        {"M76", {"1"}},
        {"M78", {"b1", "FE"}},
        {"M79", {"a", "b"}},
        {"M80", {"FISHERMAN"}},
        {"M82", {"FE"}},
        {"M83", {"FE"}},
        {"M84", {"FE"}},
        {"M85", {"FE"}},
        {"M86", {"FE"}},
        {"M87", {"b1"}},
        {"M91", {"strings/app_strings.json"}},
        {"M93", {"fish", "Golden trout", "https://x.io", "1000", "a fish", "1"}},
        {"M94", {"hostile arguments test"}},
        {"M96", {"b1_b2_1000"}},
        {"M97", {"b1_b2_1000"}},
        {"M98", {"last", "FE"}},
        {"M99", {"audio/none.mp3"}},
        {"M101", {"50"}},
    };
    return args;
}

// The ways to place a hostile text: alone in each position with plausible
// texts in the others, then in every position at once.
struct Placement {
    std::string what;
    std::optional<std::size_t> position;  // none: every position
    std::vector<const char*> args;
};

std::vector<Placement> placements(const Row& r, const char* hostile, const std::string& what) {
    std::vector<Placement> out;
    if (r.arity == 0) return out;
    const auto& plausible = plausibleArguments().at(r.name);
    for (std::size_t i = 0; i < r.arity; ++i) {
        Placement p{what + " in position " + std::to_string(i + 1), i, {}};
        for (std::size_t j = 0; j < r.arity; ++j) p.args.push_back(i == j ? hostile : plausible[j].c_str());
        out.push_back(std::move(p));
    }
    if (r.arity > 1) out.push_back({what + " in every position", std::nullopt, std::vector<const char*>(r.arity, hostile)});
    return out;
}

// Runs `each` for every row with arguments, the service-stopping rows last.
void forEachRowWithArguments(const std::function<void(const Row&)>& each) {
    const auto table = exportTable();
    for (bool last : {false, true}) {
        for (const Row& r : table) {
            if (r.stopsServices == last && r.arity > 0) each(r);
        }
    }
}

void dropStandardOutput() {
    std::fflush(stdout);
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ::signal(SIGALRM, onHang);
}

void startUp() {
    char* started = M14("hostile arguments test", "captain");
    ASSERT_NE(started, nullptr);
    ASSERT_EQ(std::string(started), app::success().toJsonString());
    std::free(started);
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
    for (const Row& r : exportTable()) {
        EXPECT_TRUE(table.insert(r.name).second) << "twice: " << r.name;
        auto it = plausibleArguments().find(r.name);
        EXPECT_EQ(it == plausibleArguments().end() ? 0 : it->second.size(), r.arity)
            << "plausible arguments of " << r.name;
    }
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

// Answers quote outside text only in part and as valid UTF-8: an argument of
// 1 MiB or with bytes that are not UTF-8, in any position, gets an answer of
// valid UTF-8 under 4 KiB. The message M19 echoes and views whose size comes
// from stored data are the exceptions.
TEST_F(ExportSweep, AnswersStayShortAndValidUtf8AfterStartUp) {
    runInChild(dir.path(), [](test::StartupRecorder&) {
        dropStandardOutput();
        startUp();
        constexpr std::size_t kMaxAnswer = 4096;
        for (const Argument& hostile : hostileArguments()) {
            if (!hostile.text || !*hostile.text) continue;
            forEachRowWithArguments([&](const Row& r) {
                for (const Placement& p : placements(r, hostile.text, hostile.what)) {
                    const std::string answer = callWith(r, r.fn, p.args, p.what);
                    if (auto fault = formFault(r, answer)) {
                        ADD_FAILURE() << r.name << " with " << p.what << ": " << *fault << ": "
                                      << utils::Excerpt(answer, 200);
                    }
                    EXPECT_TRUE(utils::IsValidUtf8(answer))
                        << r.name << " with " << p.what << ": not UTF-8: " << utils::Excerpt(answer, 200);
                    const bool echoesMessage = std::string_view(r.name) == "M19" && p.position == 0;
                    // The market view lists every listable asset of the catalogue, whatever
                    // the location; an unknown location only leaves its code and label empty.
                    const bool storedView = std::string_view(r.name) == "M43";
                    if (!echoesMessage && !storedView) {
                        EXPECT_LT(answer.size(), kMaxAnswer)
                            << r.name << " with " << p.what << ": " << utils::Excerpt(answer, 200);
                    }
                }
            });
        }
    });
}

// No call adds more than a few lines to the log, whatever its argument.
// M14 sets the log up and is left out.
TEST_F(ExportSweep, LogGrowsBoundedByHugeArgumentsAfterStartUp) {
    runInChild(dir.path(), [](test::StartupRecorder&) {
        dropStandardOutput();
        startUp();
        // Every export copies its arguments a few times, and under the thread
        // checker each copy of 50 MiB costs seconds: there 5 MiB, still a
        // thousand times the longest log line.
        const std::size_t hugeSize = std::size_t{test::kInstrumented ? 5 : 50} << 20;
        // A block this large is mapped afresh for each copy and every one of
        // its pages faults in (a quarter of a second per copy on a slow VM);
        // kept on the heap, the freed blocks are reused. This child only.
        (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(4 * hugeSize));
        (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(16 * hugeSize));
        const std::string huge(hugeSize, 'a');
        constexpr std::uintmax_t kMaxGrowth = 8 * 1024;
        std::error_code ec;
        forEachRowWithArguments([&](const Row& r) {
            for (const Placement& p : placements(r, huge.c_str(), std::to_string(hugeSize >> 20) + " MiB")) {
                const auto before = fs::file_size("app.log", ec);
                (void)callWith(r, r.fn, p.args, p.what);
                const auto after = fs::file_size("app.log", ec);
                EXPECT_LE(after - before, kMaxGrowth) << r.name << " with " << p.what;
            }
        });
    });
}

}  // namespace export_sweep_test
}  // namespace
}  // namespace tlk::startup
