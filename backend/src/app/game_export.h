// The common frame of the game exports: the started game and its environment
// are checked first (until then the export touches nothing and answers its
// own "not started" form), exceptions become the error answer, and results
// become "OK" or their error's text.
#pragma once

#include <string>

#include "app/export.h"
#include "app/startup_gate.h"
#include "base/result.h"
#include "game/work_env.h"
#include "log/log.h"

namespace tlk::app {

// Runs body(env) once the game is started; otherwise answers notStarted.
template <class Body>
char* gameExport(const char* name, const std::string& notStarted, Body&& body) {
    return runExport(
        name,
        [&]() -> std::string {
            auto env = startupCompleted() ? game::gameEnv() : nullptr;
            if (!env) return notStarted;
            return body(*env);
        },
        [](const std::string& error) {
            log::Error(error);
            return error;
        });
}

// "OK" or the error's text; the export's own answer while not started.
template <class Body>
char* statusExport(const char* name, Body&& body) {
    return gameExport(name, std::string(kStartupNotCompleted), [&](game::GameEnv& env) -> std::string {
        Status s = body(env);
        return s ? std::string("OK") : s.error().message();
    });
}

}  // namespace tlk::app
