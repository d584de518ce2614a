/*
 * Formats version numbers with four decimals, builds the application's title from that text, and
 * compares strictly, so an equal version is not newer.
 */
#include "ver/version.h"

#include <cstdio>

namespace tlk::ver {

bool IsNewerVersion(double version) { return version > kAppVersion; }

std::string ToVersionString(double version) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", version);
    return buf;
}

std::string AppVersionText() {
    return "TideLurker " + ToVersionString(kAppVersion) +
           " - Be patient and calm \u2013 for no one can catch fish in anger!";
}

}  // namespace tlk::ver
