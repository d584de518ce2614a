#include "chainmote/neutrino/log.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace tlk::chainmote::neutrino {
namespace {

std::atomic<std::shared_ptr<const LogSink>>& sink() {
    static std::atomic<std::shared_ptr<const LogSink>> s;
    return s;
}

}  // namespace

void UseLogger(LogSink s) { sink().store(s ? std::make_shared<const LogSink>(std::move(s)) : nullptr); }

namespace log {

bool enabled() { return sink().load() != nullptr; }

void write(LogLevel level, const std::string& message) {
    if (auto s = sink().load()) (*s)(level, message);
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
