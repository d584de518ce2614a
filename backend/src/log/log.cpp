#include "log/log.h"
#include "log/log_hold.h"

#include "base/utf8.h"
#include "ver/version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tlk::log {

std::string_view tagFor(int level) {
    switch (level) {
        case kSql: return "[SQL]";
        case kFine: return "[FIN]";
        case kDebug: return "[DEB]";
        case kInfo: return "[INF]";
        case kWarning: return "[WARN]";
        case kError: return "[ERR]";
        default: return "";
    }
}

std::string formatStamp(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::string s = buf;
    long off = tm.tm_gmtoff;
    if (off == 0) {
        s += 'Z';
    } else {
        char zone[32];
        char sign = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
        s += zone;
    }
    // The stamp has always dropped its last two characters; keep the layout
    // that existing logs and readers know.
    s.resize(s.size() - 2);
    return s;
}

Logger::Logger()
    : dests_(std::make_shared<const std::vector<int>>()),
      // The version the window's title shows, so that a log line names it.
      prefix_(std::make_shared<const std::string>("TLK v" + ver::ToVersionString(ver::kAppVersion) + ":")) {}

void Logger::addDestination(int fd) {
    dests_.update([fd](const std::shared_ptr<const std::vector<int>>& cur) {
        auto next = std::make_shared<std::vector<int>>(*cur);
        next->push_back(fd);
        return std::shared_ptr<const std::vector<int>>(std::move(next));
    });
}

bool Logger::enabled(int level) const { return level >= this->level() && !dests_.load()->empty(); }

bool Logger::reaches(int fd, int level) const {
    if (!enabled(level)) return false;
    struct stat target {};
    if (::fstat(fd, &target) != 0) return false;
    for (int dest : *dests_.load()) {
        struct stat st {};
        if (dest == fd || (::fstat(dest, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino))
            return true;
    }
    return false;
}

namespace {

// The most bytes of a message one line holds, escapes included.
constexpr std::size_t kMaxMessageBytes = 4096;

void appendHexEscape(std::string& out, const char* form, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, form, value);
    out += buf;
}

// Appends text escaped, at most limit bytes of it (escapes included, cut
// between two characters or escapes); false when it was cut. Messages and
// the prefix quote outside text (export arguments, peers' data, a player's
// name): a control byte written raw could end the line and forge the next
// one, or drive the terminal that shows it.
bool appendEscaped(std::string& out, std::string_view text, std::size_t limit) {
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string piece;
        char32_t cp = 0;
        std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            appendHexEscape(piece, "\\x%02X", static_cast<unsigned char>(text[i]));
            n = 1;
        } else if (cp == '\n') {
            piece = "\\n";
        } else if (cp == '\r') {
            piece = "\\r";
        } else if (cp == '\t') {
            piece = "\\t";
        } else if (cp < 0x20 || cp == 0x7F) {
            appendHexEscape(piece, "\\x%02X", static_cast<unsigned>(cp));
        } else if (cp >= 0x80 && cp <= 0x9F) {
            appendHexEscape(piece, "\\u%04X", static_cast<unsigned>(cp));
        } else {
            piece.assign(text.substr(i, n));
        }
        if (written + piece.size() > limit) return false;
        out += piece;
        written += piece.size();
        i += n;
    }
    return true;
}

// A huge argument would otherwise grow the log by its size.
void appendLogText(std::string& out, std::string_view message) {
    if (appendEscaped(out, message, kMaxMessageBytes)) return;
    out += " [... cut, message of ";
    out += std::to_string(message.size());
    out += " bytes]";
}

// The prefix as every line carries it: escaped as messages are, and cut to
// kMaxPrefixBytes before its closing ":", which it keeps.
std::string linePrefix(std::string_view prefix) {
    const bool colon = prefix.ends_with(':');
    if (colon) prefix.remove_suffix(1);
    std::string out;
    appendEscaped(out, prefix, kMaxPrefixBytes);
    if (colon) out += ':';
    return out;
}

}  // namespace

void Logger::setPrefix(std::string_view prefix) { prefix_.store(std::make_shared<const std::string>(linePrefix(prefix))); }

std::string Logger::buildLine(int level, const std::string& message, std::chrono::system_clock::time_point t) const {
    std::string line = formatStamp(t);
    line += ' ';
    line += tagFor(level);
    line += ' ';
    line += *prefix_.load();
    line += ' ';
    appendLogText(line, message);
    line += '\n';
    return line;
}

namespace {

struct HeldLine {
    int level;
    std::string message;
    std::chrono::system_clock::time_point at;
};

struct Hold {
    std::atomic<bool> active{false};
    std::mutex mu;
    std::vector<HeldLine> lines;
    std::size_t dropped = 0;
};

Hold& hold() {
    static Hold& h = *new Hold();
    return h;
}

// Set on the thread that writes the held lines out: their own time, and no
// holding of them again.
thread_local const std::chrono::system_clock::time_point* releasedAt = nullptr;

}  // namespace

void holdUntilLevelKnown() {
    std::lock_guard lock(hold().mu);
    hold().active.store(true);
}

bool holding() { return hold().active.load(); }

void releaseHeld(int level) {
    auto& h = hold();
    std::lock_guard lock(h.mu);
    l().setLevel(level);
    for (const auto& line : h.lines) {
        if (line.level < level) continue;
        releasedAt = &line.at;
        l().write(line.level, line.message);
        releasedAt = nullptr;
    }
    if (h.dropped > 0 && kWarning >= level) {
        const auto now = std::chrono::system_clock::now();
        releasedAt = &now;
        l().write(kWarning, std::to_string(h.dropped) + " lines logged before the log level was known were dropped");
        releasedAt = nullptr;
    }
    h.lines.clear();
    h.lines.shrink_to_fit();
    h.dropped = 0;
    h.active.store(false);
}

void Logger::write(int level, const std::string& message) {
    auto& h = hold();
    if (this == &l() && !releasedAt && level < kError && h.active.load()) {
        std::lock_guard lock(h.mu);
        if (h.active.load()) {
            if (h.lines.size() < kMaxHeldLines) h.lines.push_back({level, message, std::chrono::system_clock::now()});
            else ++h.dropped;
            return;
        }
        // Waited for a release: the level it set holds.
        if (level < this->level()) return;
    }
    auto dests = dests_.load();
    if (dests->empty()) return;
    std::string line = buildLine(level, message, releasedAt ? *releasedAt : std::chrono::system_clock::now());
    for (int fd : *dests) {
        // One write per destination; a failed write is ignored.
        ssize_t r;
        do {
            r = ::write(fd, line.data(), line.size());
        } while (r < 0 && errno == EINTR);
    }
}

Logger& l() {
    static Logger& logger = *new Logger();
    return logger;
}

Result<int> openAppendOnly(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
    return fd;
}

}  // namespace tlk::log
