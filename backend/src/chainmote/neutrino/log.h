// The light chain client's package logger. It discards everything until the
// wallet installs a sink with UseLogger; the texts the client logs are format
// strings already filled in. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tlk::chainmote::neutrino {

enum class LogLevel { Trace, Debug, Info, Warning, Error, Critical };

using LogSink = std::function<void(LogLevel, const std::string&)>;

// Replaces the package's sink, which gets the lines at least as severe as
// least; an empty one discards again.
void UseLogger(LogSink sink, LogLevel least = LogLevel::Trace);

namespace log {

// Whether a line at this level reaches a sink.
bool enabled(LogLevel level);
void write(LogLevel level, const std::string& message);
// Builds the line only when something will read it.
template <class F>
void at(LogLevel level, F&& text) {
    if (enabled(level)) write(level, text());
}

// A text a peer chose (user agent, reject reason) made safe for a log line:
// control characters escaped, cut to 256 bytes.
std::string peerText(std::string_view text);

}  // namespace log
}  // namespace tlk::chainmote::neutrino
