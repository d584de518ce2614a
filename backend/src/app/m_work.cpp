// Factory auto-work exports: M67 switches a city's factory to restarting its
// work by itself, M68 switches it off. Both answer "OK" always; a text that is
// not a city's code changes nothing and is only logged.
#include "app/export.h"
#include "app/startup_gate.h"
#include "game/work_env.h"
#include "game/work_facility.h"
#include "log/log.h"

namespace {

template <class Op>
char* autoWork(const char* name, const char* city, Op op) {
    return tlk::app::runExport(
        name,
        [&] {
            if (!tlk::app::startupCompleted()) {
                tlk::log::Error(name, tlk::app::kStartupNotCompleted);
            } else if (auto env = tlk::game::gameEnv()) {
                if (auto ok = op(*env, tlk::app::arg(city)); !ok) tlk::log::Error(name, ok.error().message());
            } else {
                tlk::log::Error(name, "called before the game started");
            }
            return std::string("OK");
        },
        [](const std::string& error) {
            tlk::log::Error(error);
            return std::string("OK");
        });
}

}  // namespace

TLK_EXPORT char* M67(const char* city) { return autoWork("M67", city, tlk::game::SetAutoWork); }

TLK_EXPORT char* M68(const char* city) { return autoWork("M68", city, tlk::game::UnSetAutoWork); }
