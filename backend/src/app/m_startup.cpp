// M90: is this the first run (no database file yet)?
#include "app/export.h"
#include "config/config.h"
#include "log/log.h"

TLK_EXPORT char* M90() {
    return tlk::app::runExport(
        "M90", [] { return std::string(tlk::config::IsFirstRun() ? "TRUE" : "FALSE"); },
        [](const std::string& err) {
            // No error form: an unexpected failure is not a first run.
            tlk::log::Error(err);
            return std::string("FALSE");
        });
}
