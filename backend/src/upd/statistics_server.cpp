/*
 * Serves the files of one folder over HTTP and keeps download counters as decimal text in the
 * update store. Start creates the folder, registers the route, binds the port and runs the accept
 * loop on its own thread. A request reaches handle, which reduces the path to one file name,
 * counts it, and then answers with the filled-in statistics page or streams the file. Counter
 * updates share one process-wide mutex, since each is a read, a parse and a write. Stop ends the
 * loop and joins the thread, and the destructor calls it so that the thread cannot outlive the
 * state it uses.
 */
#include "upd/statistics_server.h"

#include "log/log.h"
#include "upd/update_service.h"
#include "utils/utils.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tlk::upd {

namespace {

// Serialises the counters' read-and-write-back.
std::mutex lock;

constexpr const char* kNotFound = "404 page not found";

constexpr const char* kStatsPage = R"(<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>TideLurker download stats</title>
<style>body{font-family:sans-serif;background:#0b2233;color:#e8f1f5}.box{display:inline-block;margin:1em;padding:1em 2em;border:1px solid #4c7a96;border-radius:8px;text-align:center}.n{font-size:2em}</style>
</head>
<body>
<h1>TideLurker download stats</h1>
<div class="box"><h2>Page visits</h2><div class="n">#pagevisits</div></div>
<div class="box"><h2>Windows</h2><div class="n">#windownloads</div></div>
<div class="box"><h2>Linux</h2><div class="n">#linuxdownloads</div></div>
<div class="box"><h2>Macos downloads</h2><div class="n">#macosdownloads</div></div>
</body>
</html>
)";

// The last element of the request path once cleaned of ".", ".." and
// repeated slashes, so a name never leads out of the downloads folder.
std::string lastElement(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // With "<=" the empty piece after a trailing slash is visited too and then dropped. After the
    // last piece start is size() + 1, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is ignored: "/downloads/a/../b" yields "b", and
            // "/downloads/.." leaves no parts, so the name is empty and handle answers 404.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return parts.empty() ? std::string() : parts.back();
}

// Text that does not parse, the empty string included, counts as 0, so counting can start from a
// key that holds nothing yet.
int64_t counterValue(const std::string& text) {
    auto v = utils::ParseInt64(text);
    return v ? *v : 0;
}

void replaceFirst(std::string& text, std::string_view marker, const std::string& value) {
    if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string FormatCounter(const std::string& value) {
    const int64_t v = counterValue(value);
    std::string digits = std::to_string(v);
    // The sign is taken off first so that grouping counts digits only.
    const bool negative = digits.front() == '-';
    if (negative) digits.erase(0, 1);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the number of digits from it to the end is a multiple
        // of three: in "12345" that is index 2, giving "12,345". The i > 0 test keeps "123" from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

struct StatisticsServer::Impl {
    std::shared_ptr<StoreUpdateInfo> store;
    std::string dir;
    httplib::Server server;
    std::thread thread;

    // The loop does not stop at the first hit, so a name holding two of the words raises both
    // counters. The match is case-sensitive, and a name with none of the words changes nothing.
    void count(const std::string& name) {
        std::lock_guard guard(lock);
        for (auto [word, key] : {std::pair{"macos", "mac_os_download_count"}, {"linux", "linux_os_download_count"},
                                 {"windows", "windows_os_download_count"}, {"dummyimage", "game_site_visits"}}) {
            if (name.find(word) == std::string::npos) continue;
            const int64_t n = counterValue(store->GetUpdateInfo(key));
            // The counter stays at INT64_MAX once there, because adding one would be signed
            // overflow.
            store->SetUpdateInfo(key, std::to_string(n == INT64_MAX ? n : n + 1));
        }
    }

    // The inserted values hold only digits, commas and a minus sign, so no value can be mistaken
    // for a marker still to be replaced.
    std::string page() {
        std::string html = kStatsPage;
        replaceFirst(html, "#pagevisits", FormatCounter(store->GetUpdateInfo("game_site_visits")));
        replaceFirst(html, "#windownloads", FormatCounter(store->GetUpdateInfo("windows_os_download_count")));
        replaceFirst(html, "#linuxdownloads", FormatCounter(store->GetUpdateInfo("linux_os_download_count")));
        replaceFirst(html, "#macosdownloads", FormatCounter(store->GetUpdateInfo("mac_os_download_count")));
        return html;
    }

    void notFound(httplib::Response& res) {
        res.status = 404;
        res.set_content(kNotFound, "text/plain; charset=utf-8");
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        log::Debug("got request for a file", utils::Excerpt(req.path, 200));
        const std::string name = lastElement(req.path);
        if (name.empty() || name == "\\") return notFound(res);
        const std::string path = dir + "/" + name;
        const bool stats = name.find("stats") != std::string::npos;
        struct stat st {};
        // Only a missing file ends the request early. After any other stat error the request is
        // counted and the open below decides. A stats name needs no file at all.
        const bool mayExist = ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
        if (!stats && !mayExist) return notFound(res);
        count(name);
        if (stats) {
            res.set_content(page(), "text/html");
            return;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Type and size come from the open descriptor, so they describe the file really being sent
        // even if the path was replaced after the stat above. A folder can be opened read-only
        // too, hence the regular-file test.
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            return notFound(res);
        }
        // From here the response owns fd: the second callback closes it when the response is done
        // with, so no path after this call may close it.
        res.set_content_provider(
            static_cast<size_t>(st.st_size), "application/octet-stream",
            [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                // Each call sends at most 64 KiB and the library asks again from the new offset: a
                // file of 200,000 bytes takes four calls. pread takes that offset directly, so no
                // file position has to be kept.
                std::vector<char> buf(std::min<size_t>(length, 1 << 16));
                const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
                // A file that shrank after fstat reads 0 bytes here; returning false ends the
                // response, as the announced length can no longer be met.
                if (n <= 0) return false;
                return sink.write(buf.data(), static_cast<size_t>(n));
            },
            [fd](bool) { ::close(fd); });
    }
};

StatisticsServer::StatisticsServer(std::shared_ptr<StoreUpdateInfo> store, std::string downloadsDir)
    : impl_(std::make_unique<Impl>()) {
    impl_->store = std::move(store);
    impl_->dir = std::move(downloadsDir);
}

StatisticsServer::~StatisticsServer() { Stop(); }

Result<int> StatisticsServer::Start(const std::string& host, int port) {
    // A joinable thread is the mark of a started server, for Start and Stop alike.
    if (impl_->thread.joinable()) return fail("the download server runs already");
    if (!impl_->store) return fail("Store provider not set at update service!");
    std::string prefix;
    // Creates each parent in turn, for "a/b" first "a" and then "a/b", since mkdir makes one level
    // only. A leading slash gives an empty prefix, which is skipped.
    for (size_t start = 0; start <= impl_->dir.size();) {
        size_t end = impl_->dir.find('/', start);
        if (end == std::string::npos) end = impl_->dir.size();
        prefix = impl_->dir.substr(0, end);
        start = end + 1;
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0755) == 0) {
            log::Debug("Creating a directory:", prefix);
        } else if (errno != EEXIST) {
            return fail("cannot create " + prefix + ": " + std::strerror(errno));
        }
    }
    impl_->server.Get(R"(/downloads/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    });
    int bound = port;
    if (port == 0) {
        bound = impl_->server.bind_to_any_port(host);
        if (bound <= 0) return fail("cannot listen on " + host);
    } else if (!impl_->server.bind_to_port(host, port)) {
        return fail("cannot listen on " + host + ":" + std::to_string(port));
    }
    log::Debug("Starting http download server @", host + ":" + std::to_string(bound));
    // The port is bound before the thread starts, so a bind failure is returned to the caller
    // instead of being lost on the thread.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Stop() only takes effect once the accept loop runs; wait for it (briefly).
    for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void StatisticsServer::Stop() {
    // Makes Stop harmless when repeated, before Start or after a failed Start, which the
    // destructor relies on.
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

}  // namespace tlk::upd
