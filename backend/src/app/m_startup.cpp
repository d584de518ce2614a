// Start-up and the exports around it: whether this is a first run (M90), the
// start-up itself (M14), the event poll (M15), the players' network status
// (M18) and its shut-down (M95).
#include "app/envelope.h"
#include "app/export.h"
#include "app/startup_gate.h"
#include "config/config.h"
#include "game/event_poll.h"
#include "log/log.h"
#include "p2p/api_layer.h"
#include "startup/startup.h"
#include "tdb/maps/app_string_map.h"

namespace {

// Runs the start-up and answers the calls around it. M14 sets the start-up flag once runStartup
// succeeds, and M15 refuses to collect events until that flag is set; M90, M18 and M95 do not test
// it. Each export gives runExport a body and a handler that turns an error text into an answer.
// M14 and M15 share the handler here, which logs the error and answers it under 9999.
std::string startupFailure(const std::string& err) {
    tlk::log::Error(err);
    return tlk::app::failure(9999, err).toJsonString();
}

}  // namespace

TLK_EXPORT char* M90() {
    return tlk::app::runExport(
        "M90", [] { return std::string(tlk::config::IsFirstRun() ? "TRUE" : "FALSE"); },
        [](const std::string& err) {
            // No error form: an unexpected failure is not a first run.
            tlk::log::Error(err);
            return std::string("FALSE");
        });
}

TLK_EXPORT char* M14(const char* passphrase, const char* userName) {
    // Both arguments are copied into locals because the lambda below captures by reference.
    std::string phrase = tlk::app::arg(passphrase);
    std::string name = tlk::app::arg(userName);
    return tlk::app::runExport(
        "M14",
        [&] {
            auto answer = tlk::startup::runStartup(phrase, name);
            // A refused start-up keeps the id and text it came with, so 9999 is left to errors
            // that reach the handler.
            if (!answer.ok()) return tlk::app::failure(answer.id, answer.text).toJsonString();
            // Set only after success: a failed first attempt leaves M15 refusing.
            tlk::app::setStartupCompleted(true);
            return tlk::app::success().toJsonString();
        },
        startupFailure);
}

TLK_EXPORT char* M15() {
    return tlk::app::runExport(
        "M15",
        [] {
            if (!tlk::app::startupCompleted())
                return tlk::app::failure(17, std::string(tlk::app::kStartupNotCompleted)).toJsonString();
            auto snapshot = tlk::game::Service().CollectEventsToJson();
            if (!snapshot) {
                // Id 17 also stands for a missing start-up above, so only the text tells the two
                // apart.
                auto text = tlk::tdb::maps::AsString("BackendJsonSerializationErr", snapshot.error().message());
                tlk::log::Error(text);
                return tlk::app::failure(17, text).toJsonString();
            }
            return tlk::app::success(std::move(*snapshot)).toJsonString();
        },
        startupFailure);
}

TLK_EXPORT char* M18() {
    return tlk::app::runExport(
        "M18",
        [] { return tlk::app::success(tlk::p2p::toJson(tlk::p2p::CollectInfo()).dump()).toJsonString(); },
        [](const std::string& err) {
            // The raw error is wrapped in the message for this key, and that same text is logged
            // and answered.
            auto text = tlk::tdb::maps::AsString("AGetNetworkInfo_1", err);
            tlk::log::Error(text);
            return tlk::app::failure(13, text).toJsonString();
        });
}

TLK_EXPORT char* M95() {
    return tlk::app::runExport(
        "M95",
        [] {
            tlk::log::Fine("Shutting down all backend interfaces");
            tlk::startup::ShutDownPeers();
            tlk::log::Fine("Backend closed");
            return std::string("OK");
        },
        [](const std::string& err) {
            tlk::log::Error(err);
            // A failed shut-down also answers "OK"; the log holds the difference.
            return std::string("OK");
        });
}
