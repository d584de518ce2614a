// The common frame of the exports that need the started game: start-up (and,
// for the game exports, the game's environment) is checked first (until then
// the export touches nothing and answers its own "not started" form),
// exceptions become the error answer, and results become "OK" or their
// error's text.
#pragma once

#include <string>
#include <utility>

#include "app/envelope.h"
#include "app/export.h"
#include "app/startup_gate.h"
#include "base/result.h"
#include "game/work_env.h"
#include "log/log.h"
#include "platform/json/writer.h"

namespace tlk::app {

// Runs body() once start-up has completed; otherwise answers notStarted.
// For exports whose services need no game environment.
template <class Body>
char* startedExport(const char* name, const std::string& notStarted, Body&& body) {
    return runExport(
        name,
        [&]() -> std::string {
            if (!startupCompleted()) return notStarted;
            return body();
        },
        [](const std::string& error) {
            log::Error(error);
            return error;
        });
}

// A bare-text export: the start-up text until start-up has completed.
template <class Body>
char* startedText(const char* name, Body&& body) {
    return startedExport(name, std::string(kStartupNotCompleted), std::forward<Body>(body));
}

// The document in the layout, or the encoder's error text.
inline std::string jsonText(const nlohmann::ordered_json& document, json::Layout layout) {
    auto text = json::write(document, layout);
    return text ? *text : text.error().message();
}

// Runs body(env) once the game is started; otherwise answers notStarted.
template <class Body>
char* gameExport(const char* name, const std::string& notStarted, Body&& body) {
    return startedExport(name, notStarted, [&]() -> std::string {
        auto env = game::gameEnv();
        if (!env) return notStarted;
        return body(*env);
    });
}

// An envelope export: body() answers the envelope once start-up has
// completed; before, and for an escaping failure, the envelope carries errorId.
template <class Body>
char* envelopeExport(const char* name, int64_t errorId, Body&& body) {
    return runExport(
        name,
        [&]() -> std::string {
            if (!startupCompleted()) return failure(errorId, std::string(kStartupNotCompleted)).toJsonString();
            ApiReturnStruct result = body();
            return result.toJsonString();
        },
        [errorId](const std::string& error) {
            log::Error(error);
            return failure(errorId, error).toJsonString();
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
