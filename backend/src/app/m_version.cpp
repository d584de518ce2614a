// M92: the version text.
#include "app/export.h"
#include "ver/version.h"

// Answers the application's version text, or the error's own text on failure.
TLK_EXPORT char* M92() {
    return tlk::app::runExport("M92", [] { return tlk::ver::AppVersionText(); },
                               [](const std::string& err) { return err; });
}
