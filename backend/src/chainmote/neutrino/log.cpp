#include "chainmote/neutrino/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tlk::chainmote::neutrino {
namespace {

// A plain lock rather than an atomic shared_ptr: the latter's lock bit is
// invisible to the thread sanitizer, which then reports every replacement.
constexpr int kNone = static_cast<int>(LogLevel::Critical) + 1;

struct Sink {
    std::shared_mutex mu;
    std::shared_ptr<const LogSink> fn;
    // The least severe level written; past Critical while no sink is set.
    std::atomic<int> least{kNone};
};

Sink& sink() {
    static Sink& s = *new Sink();
    return s;
}

std::shared_ptr<const LogSink> current() {
    std::shared_lock lock(sink().mu);
    return sink().fn;
}

}  // namespace

void UseLogger(LogSink s, LogLevel least) {
    auto fn = s ? std::make_shared<const LogSink>(std::move(s)) : nullptr;
    std::unique_lock lock(sink().mu);
    sink().least.store(fn ? static_cast<int>(least) : kNone);
    sink().fn = std::move(fn);
}

namespace log {

bool enabled(LogLevel level) { return static_cast<int>(level) >= sink().least.load(std::memory_order_relaxed); }

void write(LogLevel level, const std::string& message) {
    if (!enabled(level)) return;
    if (auto s = current()) (*s)(level, message);
}

std::string peerText(std::string_view text) {
    constexpr size_t kMax = 256;
    std::string out;
    for (unsigned char c : text.substr(0, kMax)) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace log
}  // namespace tlk::chainmote::neutrino
