// Database exports: the pass-phrase test before start-up (M13), the check of
// a pass phrase against the open database (M94), the wallet backup rows of
// the current player (M17) and the mark that the player has seen them
// (M17c).
#include "app/envelope.h"
#include "app/export.h"
#include "app/game_export.h"
#include "app/startup_gate.h"
#include "config/config.h"
#include "log/log.h"
#include "startup/startup.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/reports.h"
#include "tdb/store.h"

namespace {

constexpr int64_t kErrQuery = 8;
// Set once the player has closed the dialog that showed the recovery words
// (M17c); M79 reads it as ("recovery-words", "shown"), so that the frontend
// shows them after start-up until the player has seen them, whichever run
// created the wallet.
constexpr const char* kRecoveryWordsShown = "recovery-words_shown";

std::string envelopeFailure(const std::string& err) {
    tlk::log::Error(err);
    return tlk::app::failure(9999, err).toJsonString();
}

}  // namespace

TLK_EXPORT char* M13(const char* passphrase) {
    std::string phrase = tlk::app::arg(passphrase);
    return tlk::app::runExport(
        "M13",
        [&] {
            // Refused before any key is derived from it, as start-up refuses it.
            if (phrase.size() > tlk::startup::kMaxPassphraseBytes) {
                std::string text = tlk::tdb::maps::AsString("AInitialize_11");
                tlk::log::Error(text);
                return tlk::app::failure(42, text).toJsonString();
            }
            // The first-run check loads the configuration the test needs. On a
            // first run there is no file to test, and the test must not make one.
            if (tlk::config::IsFirstRun()) return tlk::app::success().toJsonString();
            auto s = tlk::tdb::TestDbConnection(phrase);
            if (s) return tlk::app::success().toJsonString();
            std::string text = tlk::tdb::PassphraseTestFailureText(s.error());
            tlk::log::Error(text);
            return tlk::app::failure(43, text).toJsonString();
        },
        envelopeFailure);
}

TLK_EXPORT char* M94(const char* passphrase) {
    std::string phrase = tlk::app::arg(passphrase);
    return tlk::app::runExport(
        "M94", [&] { return std::string(tlk::tdb::TestPassphrase(phrase) ? "TRUE" : "FALSE"); },
        [](const std::string& err) {
            tlk::log::Error(err);
            return std::string("FALSE");
        });
}

TLK_EXPORT char* M17(const char* playerId) {
    std::string idText = tlk::app::arg(playerId);
    return tlk::app::runExport(
        "M17",
        [&] {
            if (!tlk::app::startupCompleted())
                return tlk::app::failure(kErrQuery, std::string(tlk::app::kStartupNotCompleted)).toJsonString();
            // Only the running player's own backup rows: any other id, or text
            // that is no id at all, matches nothing.
            auto id = tlk::app::parseInt64(idText);
            auto player = tlk::tdb::CurrentPlayer();
            if (!id || !player || *id != player->ID) return tlk::app::success("[]").toJsonString();
            auto rows = tlk::tdb::WalletBackupJson(*id);
            if (!rows) {
                std::string text = "Failed to execute query due to " + rows.error().message();
                tlk::log::Error(text);
                return tlk::app::failure(kErrQuery, text).toJsonString();
            }
            // The rows hold the recovery phrase: never log them.
            return tlk::app::success(std::move(*rows)).toJsonString();
        },
        envelopeFailure);
}

// A window closed while the words are on screen has not shown them: only the
// player's own close marks them seen.
TLK_EXPORT char* M17c() {
    return tlk::app::startedText("M17c", [] {
        tlk::tdb::maps::PlayerConfigurationMap().SetConfiguration(kRecoveryWordsShown, "1");
        return std::string("OK");
    });
}
