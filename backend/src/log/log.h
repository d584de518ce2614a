// The backend's one process-wide leveled logger.
//
// A line is written to every registered destination when its level is at or
// above the current level; before start-up registers a destination nothing is
// written anywhere. Each line is built whole and written with one write call
// per destination, so lines of different threads never mix. Any thread may
// log at any time; destinations, prefix and level may be changed while others
// log (each is published as a whole).
//
// Line: "<local time stamp> <tag> <prefix> <message>\n", where the message is
// the arguments joined by single blanks with every leading "[" and trailing
// "]" removed, and the stamp is RFC 3339 local time with the "T" replaced by a
// blank and its last two characters dropped. The message is written as one
// line of valid UTF-8: line ends, other control characters and bytes that
// are not UTF-8 become escapes (\n, \r, \t, \xHH, \u00HH), and what goes
// beyond 4 KiB is cut at a character boundary with the marker
// " [... cut, message of N bytes]", N being the message's whole size. The
// prefix (a player's name on the stand-alone node) is escaped alike and cut
// to kMaxPrefixBytes before the ":" that ends it.
#pragma once

#include "base/published.h"
#include "base/result.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tlk::log {

enum Level : int { kSql = -1, kFine = 0, kDebug = 1, kInfo = 2, kWarning = 3, kError = 4 };

// The most bytes of the line prefix, escapes included, before its ":".
inline constexpr std::size_t kMaxPrefixBytes = 256;

// "[SQL]", "[FIN]", "[DEB]", "[INF]", "[WARN]", "[ERR]"; empty outside the table.
std::string_view tagFor(int level);

// RFC 3339 local time with "T" made a blank and the last two characters cut.
std::string formatStamp(std::chrono::system_clock::time_point t);

class Logger {
public:
    Logger();

    void addDestination(int fd);
    void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
    int level() const { return level_.load(std::memory_order_relaxed); }
    void setPrefix(std::string_view prefix);

    bool enabled(int level) const;
    // Whether a line at the level reaches the file that fd writes to (the
    // same open file, or another descriptor of it).
    bool reaches(int fd, int level) const;
    // Writes one finished message at the level (no level or destination test
    // beyond enabled()).
    void write(int level, const std::string& message);
    // The line as it would be written at time t (used by write; tests read it).
    std::string buildLine(int level, const std::string& message, std::chrono::system_clock::time_point t) const;

private:
    Published<std::vector<int>> dests_;
    Published<std::string> prefix_;
    std::atomic<int> level_{kFine};
};

// The process-wide logger.
Logger& l();

// Opens "app.log"-style files: created with mode 0600 when missing, appended to.
Result<int> openAppendOnly(const std::string& path);

namespace detail {

template <class T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };

template <class T>
concept HasLogText = requires(const T& v) {
    { toLogText(v) } -> std::convertible_to<std::string>;
};

template <class T>
void append(std::string& out, const T& v);

template <class T>
void appendOne(std::string& out, const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out += std::string_view(v);
    } else if constexpr (std::is_same_v<D, ::tlk::Error>) {
        out += v.message();
    } else if constexpr (std::is_same_v<D, char>) {
        out += v;
    } else if constexpr (std::is_integral_v<D>) {
        out += std::to_string(v);
    } else if constexpr (std::is_floating_point_v<D>) {
        std::ostringstream os;
        os << v;
        out += os.str();
    } else if constexpr (HasLogText<D>) {
        out += toLogText(v);
    } else if constexpr (requires { v.begin(); v.end(); }) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ' ';
            first = false;
            appendOne(out, e);
        }
        out += ']';
    } else if constexpr (requires { v.has_value(); *v; }) {
        if (v.has_value()) appendOne(out, *v);
        else out += "<nil>";
    } else {
        static_assert(Streamable<D>, "no text form for this log argument");
        std::ostringstream os;
        os << v;
        out += os.str();
    }
}

// Joins the arguments by blanks and trims leading "[" and trailing "]".
template <class... A>
std::string message(const A&... args) {
    std::string out;
    bool first = true;
    ((out += (first ? "" : " "), first = false, appendOne(out, args)), ...);
    std::size_t b = out.find_first_not_of('[');
    if (b == std::string::npos) return {};
    std::size_t e = out.find_last_not_of(']');
    return out.substr(b, e - b + 1);
}

template <class... A>
void emit(int level, const A&... args) {
    auto& lg = l();
    if (!lg.enabled(level)) return;
    lg.write(level, message(args...));
}

}  // namespace detail

template <class... A> void Sql(const A&... a) { detail::emit(kSql, a...); }
template <class... A> void Fine(const A&... a) { detail::emit(kFine, a...); }
template <class... A> void Debug(const A&... a) { detail::emit(kDebug, a...); }
template <class... A> void Info(const A&... a) { detail::emit(kInfo, a...); }
template <class... A> void Warn(const A&... a) { detail::emit(kWarning, a...); }

// An error argument shows its message once: errors record no call stack, so
// a detailed form after the arguments would only say the cause again.
template <class... A>
void Error(const A&... a) {
    detail::emit(kError, a...);
}

inline void SetLogDest(int fd) { l().addDestination(fd); }
inline void SetLogLevel(int level) { l().setLevel(level); }
inline int GetLogLevel() { return l().level(); }
inline void SetLogPrefix(std::string_view prefix) { l().setPrefix(prefix); }

}  // namespace tlk::log
