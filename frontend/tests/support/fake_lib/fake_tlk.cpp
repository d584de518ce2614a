// fake_tlk.so: a stand-in for tlk_1_0.so in frontend tests. It exports the
// same names with the same signatures (from the facade's export table); each
// export answers the next scripted answer of its queue, else its default, and
// logs the call. M91 serves files from a list of folders the way the built
// export serves its tree. Tests steer it through the fake_* functions (found
// by dlsym on the same handle), a child process through the script file named
// by TLK_FAKE_SCRIPT. Every answer is allocated with malloc, as the real
// library's are.
#include "api/exports.h"

#include <nlohmann/json.hpp>

#include <locale.h>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using tlk::api::AnswerForm;
using tlk::api::kExportCount;
using tlk::api::kExports;

namespace {

using Answer = std::optional<std::string>;  // nullopt: answer a null pointer

constexpr std::string_view kVersion =
    "TideLurker 1.1300 - Be patient and calm \xE2\x80\x93 for no one can catch fish in anger!";
constexpr std::string_view kSuccessEnvelope =
    "{\n    \"errorId\": 0,\n    \"errorDescription\": \"\",\n    \"Content\": \"\"\n}";

struct ExportState {
    std::deque<Answer> queue;
    std::optional<Answer> fallback;  // replaces the built-in default
    int delayMs = 0;
};

struct Call {
    std::string name;
    std::vector<Answer> args;
    std::string thread;
};

struct State {
    std::mutex mutex;
    std::array<ExportState, kExportCount> exports;
    std::vector<Call> calls;
    std::vector<std::string> folders;
    std::vector<std::string> misses;
};

int indexOf(std::string_view name) {
    for (std::size_t i = 0; i < kExportCount; ++i)
        if (kExports[i].name == name) return static_cast<int>(i);
    return -1;
}

std::string builtInDefault(std::size_t i) {
    std::string_view name = kExports[i].name;
    if (name == "M92") return std::string(kVersion);
    switch (kExports[i].form) {
        case AnswerForm::Envelope:
            return std::string(kSuccessEnvelope);
        case AnswerForm::Ok:
            return "OK";
        case AnswerForm::Boolean:
            return "FALSE";
        case AnswerForm::View:
        case AnswerForm::Text:
            return "";
    }
    return "";
}

// Script lines: "push <name> <answer>", "default <name> <answer>",
// "nullpush <name>", "folder <path>"; "\n", "\t" and "\\" are unescaped in answers.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

void loadScript(State& st, const char* file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb, name;
        words >> verb >> name;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        if (verb == "folder") {
            st.folders.push_back(name);
            continue;
        }
        int i = indexOf(name);
        if (i < 0) continue;
        if (verb == "push") st.exports[i].queue.emplace_back(unescape(rest));
        if (verb == "nullpush") st.exports[i].queue.emplace_back(std::nullopt);
        if (verb == "default") st.exports[i].fallback = Answer(unescape(rest));
    }
}

State& state() {
    static State* st = [] {
        auto* s = new State();  // never destroyed: exports may run during exit
        if (const char* script = std::getenv("TLK_FAKE_SCRIPT"); script && *script) loadScript(*s, script);
        return s;
    }();
    return *st;
}

char* dup(std::string_view text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) std::abort();
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Unicode simple lower-casing of UTF-8, as the built export applies to paths;
// invalid bytes stay as they are.
std::string lowerCase(std::string_view text) {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        unsigned char c = byte(0);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        bool valid = n != 0 && i + n <= text.size();
        for (std::size_t k = 1; valid && k < n; ++k) {
            valid = (byte(k) & 0xC0) == 0x80;
            cp = (cp << 6) | (byte(k) & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += text[i++];
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
        } else {
            cp = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
            if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            }
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i += n;
    }
    return out;
}

// A clean relative path: no empty, "." or ".." part (the root itself is ".").
bool validPath(std::string_view path) {
    if (path == ".") return true;
    if (path.empty()) return false;
    for (std::size_t start = 0;;) {
        std::size_t end = path.find('/', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// M91 from the folders, with the built export's answers; st.mutex is held.
std::string serveAsset(State& st, const char* arg) {
    std::string path = lowerCase(arg ? arg : "");
    if (validPath(path)) {
        for (const auto& folder : st.folders) {
            std::filesystem::path full = std::filesystem::path(folder) / path;
            std::error_code ec;
            if (std::filesystem::is_regular_file(full, ec)) {
                std::ifstream in(full, std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                return base64(bytes.str());
            }
        }
        for (const auto& folder : st.folders) {
            std::error_code ec;
            if (std::filesystem::is_directory(std::filesystem::path(folder) / path, ec)) {
                st.misses.push_back(path);
                return "read " + path + ": is a directory";
            }
        }
    }
    st.misses.push_back(path);
    return "open " + path + ": file does not exist";
}

char* answer(std::size_t i, std::initializer_list<const char*> args) {
    State& st = state();
    int delay = 0;
    Answer out;
    {
        std::lock_guard lock(st.mutex);
        Call call{std::string(kExports[i].name), {}, {}};
        for (const char* a : args) call.args.push_back(a ? Answer(a) : std::nullopt);
        call.thread = std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        st.calls.push_back(std::move(call));
        ExportState& ex = st.exports[i];
        delay = ex.delayMs;
        if (!ex.queue.empty()) {
            out = std::move(ex.queue.front());
            ex.queue.pop_front();
        } else if (ex.fallback) {
            out = *ex.fallback;
        } else if (kExports[i].name == "M91") {
            out = serveAsset(st, *args.begin());
        } else {
            out = builtInDefault(i);
        }
    }
    // Holds this call only, so other exports go on meanwhile.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return out ? dup(*out) : nullptr;
}

nlohmann::json textOrNull(const Answer& a) { return a ? nlohmann::json(*a) : nlohmann::json(nullptr); }

}  // namespace

#define TLK_FAKE_API extern "C" __attribute__((visibility("default")))

#define TLK_FAKE_PARAMS_0
#define TLK_FAKE_PARAMS_1 const char* a0
#define TLK_FAKE_PARAMS_2 TLK_FAKE_PARAMS_1, const char* a1
#define TLK_FAKE_PARAMS_3 TLK_FAKE_PARAMS_2, const char* a2
#define TLK_FAKE_PARAMS_4 TLK_FAKE_PARAMS_3, const char* a3
#define TLK_FAKE_PARAMS_5 TLK_FAKE_PARAMS_4, const char* a4
#define TLK_FAKE_PARAMS_6 TLK_FAKE_PARAMS_5, const char* a5
#define TLK_FAKE_ARGS_0
#define TLK_FAKE_ARGS_1 a0
#define TLK_FAKE_ARGS_2 TLK_FAKE_ARGS_1, a1
#define TLK_FAKE_ARGS_3 TLK_FAKE_ARGS_2, a2
#define TLK_FAKE_ARGS_4 TLK_FAKE_ARGS_3, a3
#define TLK_FAKE_ARGS_5 TLK_FAKE_ARGS_4, a4
#define TLK_FAKE_ARGS_6 TLK_FAKE_ARGS_5, a5

#define TLK_FAKE_EXPORT(name, argc, form)                                                        \
    TLK_FAKE_API char* name(TLK_FAKE_PARAMS_##argc) {                                            \
        return answer(static_cast<std::size_t>(tlk::api::Export::name), {TLK_FAKE_ARGS_##argc}); \
    }
TLK_BACKEND_EXPORTS(TLK_FAKE_EXPORT)
#undef TLK_FAKE_EXPORT

// Forgets every scripted answer, default, delay, folder, miss and logged call.
TLK_FAKE_API void fake_reset() {
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.exports = {};
    st.calls.clear();
    st.folders.clear();
    st.misses.clear();
}

// Queues one answer of the export (null: answer a null pointer). 0 on
// success, -1 for an unknown export name.
TLK_FAKE_API int fake_push(const char* name, const char* text) {
    int i = indexOf(name ? name : "");
    if (i < 0) return -1;
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.exports[i].queue.push_back(text ? Answer(text) : std::nullopt);
    return 0;
}

// The answer of the export once its queue is empty (null: a null pointer).
TLK_FAKE_API int fake_set_default(const char* name, const char* text) {
    int i = indexOf(name ? name : "");
    if (i < 0) return -1;
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.exports[i].fallback = text ? Answer(text) : std::nullopt;
    return 0;
}

// Every later call of the export waits this long before it answers.
TLK_FAKE_API int fake_delay(const char* name, int milliseconds) {
    int i = indexOf(name ? name : "");
    if (i < 0) return -1;
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.exports[i].delayMs = milliseconds;
    return 0;
}

// The calls so far, oldest first, as a JSON array of
// {"export", "args" (texts or null), "thread"}; malloc'd, the caller frees it.
TLK_FAKE_API char* fake_calls() {
    State& st = state();
    std::lock_guard lock(st.mutex);
    nlohmann::json list = nlohmann::json::array();
    for (const Call& c : st.calls) {
        nlohmann::json args = nlohmann::json::array();
        for (const Answer& a : c.args) args.push_back(textOrNull(a));
        list.push_back({{"export", c.name}, {"args", args}, {"thread", c.thread}});
    }
    return dup(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// M91 serves from these folders (one path per line), in order.
TLK_FAKE_API void fake_asset_folders(const char* folders) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.folders.clear();
    std::istringstream lines(folders ? folders : "");
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) st.folders.push_back(line);
}

// The paths M91 could not serve from its folders, as a JSON array; malloc'd.
TLK_FAKE_API char* fake_asset_misses() {
    State& st = state();
    std::lock_guard lock(st.mutex);
    return dup(nlohmann::json(st.misses).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
