#include "log/log.h"
#include "log/log_hold.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tlk::log {
namespace {

// Captures what the process-wide logger writes: a file that stays open (a
// destination can never be removed, so it must outlive the test).
class Capture {
public:
    Capture() {
        char name[] = "/tmp/tlk-log-XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ < 0) std::abort();
        unlink(name);
    }
    int writeEnd() const { return fd_; }
    std::string drain() {
        std::string out;
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(fd_, buf, sizeof buf, at)) > 0) {
            out.append(buf, n);
            at += n;
        }
        return out;
    }

private:
    int fd_;
};

TEST(LogMessage, JoinsArgumentsAndTrimsBrackets) {
    EXPECT_EQ(detail::message("a", 1, std::string("b"), true), "a 1 b true");
    EXPECT_EQ(detail::message("[[x", "y]]"), "x y");
    EXPECT_EQ(detail::message(), "");
    EXPECT_EQ(detail::message(std::vector<int>{1, 2}), "1 2");
    EXPECT_EQ(detail::message("n", std::vector<int>{1, 2}), "n [1 2");
    EXPECT_EQ(detail::message(::tlk::Error("boom")), "boom");
}

TEST(LogStamp, DropsTheLastTwoCharactersOfRfc3339) {
    setenv("TZ", "UTC", 1);
    tzset();
    auto t = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14T22:13:20Z
    EXPECT_EQ(formatStamp(t), "2023-11-14 22:13:2");
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(formatStamp(t), "2023-11-14 23:13:20+01:");
    unsetenv("TZ");
    tzset();
}

TEST(LogLine, LayoutAndNoArguments) {
    Logger lg;
    auto t = std::chrono::system_clock::from_time_t(1700000000);
    std::string stamp = formatStamp(t);
    EXPECT_EQ(lg.buildLine(kInfo, "hello 1", t), stamp + " [INF] TLK v1.1300: hello 1\n");
    EXPECT_EQ(lg.buildLine(kWarning, "", t), stamp + " [WARN] TLK v1.1300: \n");
    EXPECT_EQ(lg.buildLine(7, "x", t), stamp + "  TLK v1.1300: x\n");
    lg.setPrefix("bob:");
    EXPECT_EQ(lg.buildLine(kSql, "q", t), stamp + " [SQL] bob: q\n");
}

// Whatever a message holds, a call writes one line of valid UTF-8: control
// characters and stray bytes become escapes, so no argument can end the
// line early or start a forged one.
TEST(LogLine, ControlCharactersAndStrayBytesAreEscaped) {
    Logger lg;
    auto t = std::chrono::system_clock::from_time_t(1700000000);
    const std::string head = formatStamp(t) + " [ERR] TLK v1.1300: ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x01\x1b[2J\r\n2023-11-14 22:13:2 [ERR] TLK v1.1300: forged", "\\x01\\x1B[2J\\r\\n2023-11-14 22:13:2 [ERR] TLK v1.1300: forged"},
        {std::string("nul\0x\x7f", 6), "nul\\x00x\\x7F"},
        {"bad \xff\xfe \xc3\x28", "bad \\xFF\\xFE \\xC3("},
        {"c1 \xc2\x85 and \xc3\xa4 \xe2\x82\xac \xf0\x9f\x90\x9f", "c1 \\u0085 and \xc3\xa4 \xe2\x82\xac \xf0\x9f\x90\x9f"},
        {"backslash \\n stays", "backslash \\n stays"},
    };
    for (const auto& [message, written] : cases) {
        const std::string line = lg.buildLine(kError, message, t);
        EXPECT_EQ(line, head + written + "\n");
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
}

// The message part of a line holds at most 4 KiB, escapes included, cut at a
// character boundary and marked with the message's whole size.
TEST(LogLine, LongMessagesAreCutAtACharacterBoundary) {
    Logger lg;
    auto t = std::chrono::system_clock::from_time_t(1700000000);
    const std::string head = formatStamp(t) + " [INF] TLK v1.1300: ";
    auto messageOf = [&](const std::string& line) { return line.substr(head.size(), line.size() - head.size() - 1); };

    EXPECT_EQ(messageOf(lg.buildLine(kInfo, std::string(4096, 'a'), t)), std::string(4096, 'a'));
    EXPECT_EQ(messageOf(lg.buildLine(kInfo, std::string(4097, 'a'), t)),
              std::string(4096, 'a') + " [... cut, message of 4097 bytes]");
    // "a" and 2,047 two-byte characters fill 4,095 bytes; the next would split.
    std::string wide = "a";
    for (int i = 0; i < 3000; ++i) wide += "\xc3\xa4";
    std::string kept = "a";
    for (int i = 0; i < 2047; ++i) kept += "\xc3\xa4";
    EXPECT_EQ(messageOf(lg.buildLine(kInfo, wide, t)), kept + " [... cut, message of 6001 bytes]");
    // Escapes count: 2,048 line feeds fill the part exactly.
    std::string escapes(2049, '\n');
    std::string fourK;
    for (int i = 0; i < 2048; ++i) fourK += "\\n";
    EXPECT_EQ(messageOf(lg.buildLine(kInfo, escapes, t)), fourK + " [... cut, message of 2049 bytes]");

    const std::string huge(50u << 20, 'h');
    const std::string line = lg.buildLine(kInfo, huge, t);
    EXPECT_LT(line.size(), 4096u + 200u);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(LogTags, Table) {
    const std::vector<std::pair<int, std::string>> rows = {
        {kSql, "[SQL]"}, {kFine, "[FIN]"}, {kDebug, "[DEB]"}, {kInfo, "[INF]"},
        {kWarning, "[WARN]"}, {kError, "[ERR]"}, {-2, ""}, {5, ""}};
    for (const auto& [level, tag] : rows) EXPECT_EQ(tagFor(level), tag) << level;
}

// The process-wide logger: nothing before a destination exists, then the
// level filter, then the error detail. One test, because destinations can
// only be added.
TEST(ProcessLogger, DestinationsLevelsAndErrorDetail) {
    SetLogLevel(kSql);
    Error("nobody hears this");  // no destination yet: nothing, and no crash

    Capture cap;
    SetLogDest(cap.writeEnd());
    SetLogLevel(kError);
    Info("hidden");
    Warn("hidden");
    Error("Failed to setup log file due to", ::tlk::Error("disk full"));
    SetLogLevel(kSql);
    Sql("SELECT 1");
    Fine("fine");
    std::string out = cap.drain();
    SetLogLevel(kError);

    std::vector<std::string> lines;
    for (size_t p = 0, n; (n = out.find('\n', p)) != std::string::npos; p = n + 1) lines.push_back(out.substr(p, n - p));
    ASSERT_EQ(lines.size(), 3u) << out;
    std::regex errLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\S+ \[ERR\] TLK v1\.1300: Failed to setup log file due to disk full$)");
    EXPECT_TRUE(std::regex_match(lines[0], errLine)) << lines[0];
    EXPECT_NE(lines[1].find("[SQL] TLK v1.1300: SELECT 1"), std::string::npos);
    EXPECT_NE(lines[2].find("[FIN] TLK v1.1300: fine"), std::string::npos);
}

// A line reaches a file through any descriptor of it, not through another
// file, and not below the level: a fatal error is then not printed twice.
TEST(ProcessLogger, ReachesTheFileOfAnyOfItsDescriptors) {
    Capture logged, other;
    Logger lg;
    lg.setLevel(kError);
    lg.addDestination(logged.writeEnd());
    const int sameFile = ::dup(logged.writeEnd());
    ASSERT_GE(sameFile, 0);
    EXPECT_TRUE(lg.reaches(logged.writeEnd(), kError));
    EXPECT_TRUE(lg.reaches(sameFile, kError));
    EXPECT_FALSE(lg.reaches(other.writeEnd(), kError));
    EXPECT_FALSE(lg.reaches(sameFile, kWarning));
    EXPECT_FALSE(lg.reaches(-1, kError));
    ::close(sameFile);
}

// Lines logged before the configured level is known wait for it: only those
// at or above it are written, in their order and with their own time, after
// an error line, which is never held.
TEST(ProcessLogger, LinesBeforeTheLevelIsKnownWaitForIt) {
    Capture cap;
    SetLogDest(cap.writeEnd());
    struct Case {
        int configured;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {kError, {"[ERR] TLK v1.1300: no config"}},
        {kWarning, {"[ERR] TLK v1.1300: no config", "[WARN] TLK v1.1300: careful"}},
        {kDebug,
         {"[ERR] TLK v1.1300: no config", "[DEB] TLK v1.1300: the whole configuration", "[INF] TLK v1.1300: info",
          "[WARN] TLK v1.1300: careful", "[DEB] TLK v1.1300: after"}},
    };
    std::size_t seen = 0;
    const auto newLines = [&] {
        const std::string out = cap.drain().substr(seen);
        seen += out.size();
        std::vector<std::string> lines;
        for (size_t p = 0, n; (n = out.find('\n', p)) != std::string::npos; p = n + 1) {
            const auto line = out.substr(p, n - p);
            lines.push_back(line.substr(line.find('[')));
        }
        return lines;
    };
    for (const auto& c : cases) {
        SetLogLevel(kDebug);
        holdUntilLevelKnown();
        Debug("the whole configuration");
        Info("info");
        Warn("careful");
        Error("no config");
        EXPECT_TRUE(holding());
        releaseHeld(c.configured);
        EXPECT_FALSE(holding());
        EXPECT_EQ(GetLogLevel(), c.configured);
        Debug("after");
        EXPECT_EQ(newLines(), c.written) << "level " << c.configured;
    }

    // Beyond its bound the hold drops lines and says how many.
    SetLogLevel(kDebug);
    holdUntilLevelKnown();
    for (std::size_t i = 0; i < kMaxHeldLines + 5; ++i) Debug("line");
    releaseHeld(kDebug);
    const auto lines = newLines();
    EXPECT_EQ(lines.size(), kMaxHeldLines + 1);
    EXPECT_EQ(lines.back(), "[WARN] TLK v1.1300: 5 lines logged before the log level was known were dropped");
    SetLogLevel(kError);
}

TEST(ProcessLogger, ConcurrentLinesNeverMix) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Logger lg;
    lg.addDestination(fds[1]);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&lg, t] {
            for (int i = 0; i < 50; ++i) lg.write(kInfo, std::string(100, char('a' + t)));
        });
    std::string out;
    std::jthread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    });
    threads.clear();
    close(fds[1]);
    reader.join();
    close(fds[0]);
    int lines = 0;
    for (size_t p = 0, n; (n = out.find('\n', p)) != std::string::npos; p = n + 1, ++lines) {
        std::string body = out.substr(n - 100, 100);
        EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
    }
    EXPECT_EQ(lines, 200);
}

}  // namespace
}  // namespace tlk::log

namespace tlk::log {
namespace {

// The log file is private to the player and keeps what earlier runs wrote.
TEST(LogFile, CreatedPrivateAndAppendedTo) {
    char dir[] = "/tmp/tlk-logfile-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/app.log";
    {
        int fd = openAppendOnly(path).value();
        ASSERT_EQ(::write(fd, "a much longer first line\n", 25), 25);
        close(fd);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        int fd = openAppendOnly(path).value();
        ASSERT_EQ(::write(fd, "second\n", 7), 7);
        close(fd);
    }
    char buf[64] = {};
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(read(fd, buf, sizeof buf), 32);
    close(fd);
    EXPECT_STREQ(buf, "a much longer first line\nsecond\n");
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_FALSE(openAppendOnly("/nonexistent-dir/app.log"));
}

}  // namespace
}  // namespace tlk::log
