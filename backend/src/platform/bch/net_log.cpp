/*
 * Keeps one process-wide sink behind a published pointer; a null pointer stands for no sink, and
 * write() then drops the message.
 */
#include "platform/bch/net_log.h"

#include "base/published.h"

namespace tlk::bch::netlog {

namespace {
Published<Sink>& sink() {
    static Published<Sink>& s = *new Published<Sink>();
    return s;
}
}  // namespace

void useLogger(Sink s) { sink().store(s ? std::make_shared<const Sink>(std::move(s)) : nullptr); }

void write(Level level, const std::string& message) {
    if (auto s = sink().load()) (*s)(level, message);
}

}  // namespace tlk::bch::netlog
