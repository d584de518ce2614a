// M27, M39, M42: start a fishing session, release catches, end the session.
#include "app/envelope.h"
#include "app/export.h"
#include "app/startup_gate.h"
#include "game/fishing.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "tdb/maps/app_string_map.h"

namespace {

constexpr int64_t kErrSessionStart = 20;
constexpr int64_t kErrSessionEncode = 21;
constexpr int64_t kErrSessionEnd = 100;

// Before start-up there is no session and no store to act on.
std::string notStarted(int64_t errorId) {
    return tlk::app::failure(errorId, std::string(tlk::app::kStartupNotCompleted)).toJsonString();
}

std::string fishingFailure(const std::string& err) {
    tlk::log::Error(err);
    return tlk::app::failure(kErrSessionEnd, err).toJsonString();
}

}  // namespace

// Start: the catch as a bare compact JSON list ("null" without a catch), or
// an envelope with the refusal.
TLK_EXPORT char* M27() {
    return tlk::app::runExport(
        "M27",
        [] {
            if (!tlk::app::startupCompleted()) return notStarted(kErrSessionStart);
            auto& session = tlk::game::GetSession();
            if (auto st = session.StartSession(); !st) {
                auto text = tlk::tdb::maps::AsString("GSessionStart_1", st.error());
                tlk::log::Error(text);
                return tlk::app::failure(kErrSessionStart, text).toJsonString();
            }
            const auto events = session.Events();
            if (events.empty()) return std::string("null");
            auto text = tlk::json::write(tlk::game::toJson(events), tlk::json::Layout::Compact);
            if (!text) {
                auto msg = tlk::tdb::maps::AsString("GSessionStart_2", text.error());
                tlk::log::Error(msg);
                return tlk::app::failure(kErrSessionEncode, msg).toJsonString();
            }
            return *text;
        },
        [](const std::string& err) {
            tlk::log::Error(err);
            return tlk::app::failure(kErrSessionStart, err).toJsonString();
        });
}

// Release: the empty success envelope, or a bare error text for an argument
// that is no integer or a quantity below 1.
TLK_EXPORT char* M39(const char* index, const char* quantity) {
    return tlk::app::runExport(
        "M39",
        [&] {
            if (!tlk::app::startupCompleted()) return std::string(tlk::app::kStartupNotCompleted);
            auto i = tlk::app::parseInt64(tlk::app::arg(index));
            if (!i) return i.error().message();
            auto q = tlk::app::parseInt64(tlk::app::arg(quantity));
            if (!q) return q.error().message();
            if (auto st = tlk::game::GetSession().RemoveItem(*i, *q); !st) return st.error().message();
            return tlk::app::success().toJsonString();
        },
        [](const std::string& err) {
            tlk::log::Error(err);
            return err;
        });
}

// End: grants "caught-a-fish" when there is a catch, then moves the kept
// catches home; 100 with the error when the move fails (the catch stays).
TLK_EXPORT char* M42() {
    return tlk::app::runExport(
        "M42",
        [] {
            if (!tlk::app::startupCompleted()) return notStarted(kErrSessionEnd);
            if (auto st = tlk::game::GetSession().KeepCatch(); !st) {
                return tlk::app::failure(kErrSessionEnd, st.error().message()).toJsonString();
            }
            return tlk::app::success().toJsonString();
        },
        fishingFailure);
}
