// M99 (play a sound), M100 (stop all sounds), M101 (set the volume). Each
// answers "OK" whatever happens; failures are only logged.
#include "app/envelope.h"
#include "app/export.h"
#include "log/log.h"
#include "sounds/sound_service.h"

namespace {
std::string ok(const std::string&) { return "OK"; }
}  // namespace

TLK_EXPORT char* M99(const char* path) {
    return tlk::app::runExport(
        "M99",
        [&] {
            tlk::sounds::Service().Play(tlk::app::arg(path));
            return std::string("OK");
        },
        ok);
}

TLK_EXPORT char* M100() {
    return tlk::app::runExport(
        "M100",
        [] {
            tlk::sounds::Service().StopAll();
            return std::string("OK");
        },
        ok);
}

TLK_EXPORT char* M101(const char* level) {
    return tlk::app::runExport(
        "M101",
        [&] {
            auto parsed = tlk::app::parseInt64(tlk::app::arg(level));
            if (!parsed) {
                tlk::log::Error(parsed.error());
                return std::string("OK");
            }
            tlk::sounds::Service().SetVolume(*parsed);
            return std::string("OK");
        },
        ok);
}
