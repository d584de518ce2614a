// The export boundary: every M* function takes NUL-terminated UTF-8 texts and
// answers one text allocated with malloc, which the caller frees. Exceptions
// never leave an export: runExport turns any escaping exception into the
// export's error answer. Every call passes the export gate
// (startup/export_gate.h), which the process's exit closes.
#pragma once

#include "startup/export_gate.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#define TLK_EXPORT extern "C" __attribute__((visibility("default")))

namespace tlk::app {

// A null argument reads as the empty text; the text is copied.
inline std::string arg(const char* p) { return p ? std::string(p) : std::string(); }

// Copies an answer into a new malloc'd NUL-terminated buffer (owned by the caller).
char* answer(std::string_view text);

// Runs body (which returns the answer text); an exception that escapes it is
// logged and answered with onError(what). Once the process is ending, body
// is not run: the call answers onError(kGameStopping).
template <class Body, class OnError>
char* runExport(const char* name, Body&& body, OnError&& onError) {
    startup::ExportCall call;
    try {
        if (!call.admitted()) return answer(onError(std::string(startup::kGameStopping)));
        return answer(body());
    } catch (const std::exception& e) {
        return answer(onError(std::string(name) + ": " + e.what()));
    } catch (...) {
        return answer(onError(std::string(name) + ": unknown failure"));
    }
}

}  // namespace tlk::app
