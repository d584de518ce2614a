// The logger of the peer layer (peers, address and connection managers, DNS
// seeding, network time). It discards everything until the light client's
// owner installs a sink, as the client's own packages do. Any thread.
#pragma once

#include <functional>
#include <string>

namespace tlk::bch::netlog {

enum class Level { Trace, Debug, Info, Warning, Error };

using Sink = std::function<void(Level, const std::string&)>;

// Replaces the sink; an empty one discards again.
void useLogger(Sink sink);
void write(Level level, const std::string& message);

}  // namespace tlk::bch::netlog
