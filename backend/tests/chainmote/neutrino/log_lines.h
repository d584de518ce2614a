// Collects the light client's package log lines for a test, from
// construction until destruction.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "chainmote/neutrino/log.h"

namespace tlk::chainmote::neutrino {

struct LogLines {
    LogLines() {
        UseLogger([this](LogLevel, const std::string& line) {
            std::lock_guard lock(mu);
            lines.push_back(line);
        });
    }
    ~LogLines() { UseLogger({}); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    bool has(const std::string& text) { return !first({text}).empty(); }
    // The first line holding any of texts.
    std::string first(const std::vector<std::string>& texts) {
        std::lock_guard lock(mu);
        for (const auto& l : lines)
            for (const auto& t : texts)
                if (l.find(t) != std::string::npos) return l;
        return {};
    }

    std::mutex mu;
    std::vector<std::string> lines;
};

}  // namespace tlk::chainmote::neutrino
